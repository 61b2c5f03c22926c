# Set-up, build and test from a fresh clone: `make demo` and `make test` install what is
# missing (Debian -dev packages, the package with its test extras), build once and run.
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# The interpreter every step runs. PYTHON= given: that one. Otherwise python3 when it runs
# inside a virtual environment; else a virtual environment in the checkout (.venv), made on
# first use, because Debian's own python3 refuses pip installs outside one.
VENV := .venv
ifeq ($(origin PYTHON),undefined)
  ifeq ($(shell python3 -c 'import sys; print(sys.prefix != sys.base_prefix)' 2>/dev/null),True)
    PYTHON := python3
  else
    PYTHON := $(CURDIR)/$(VENV)/bin/python
    OWN_VENV := $(PYTHON)
    # cmake, ninja and ctest installed into the environment are found by the steps below.
    export PATH := $(CURDIR)/$(VENV)/bin:$(PATH)
  endif
endif

# Everything the core links or will link, and Python with its headers and venv support;
# installing is idempotent and skipped when present.
APT_PACKAGES := build-essential pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev \
  libfmt-dev libhowardhinnant-date-dev libtsl-ordered-map-dev libsimdjson-dev \
  libtomlplusplus-dev libre2-dev libicu-dev libtbb-dev libargon2-dev libssl-dev \
  libcurl4-openssl-dev libbz2-dev liblzma-dev zlib1g-dev python3 python3-dev python3-venv

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere still hits.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)

BUILD_DIR := build
STAMP := $(BUILD_DIR)/.installed

.PHONY: all deps system-deps python-deps build test test-cpp test-python demo bench hot-code clean fuzz fuzz-deps fuzz-build fuzz-seeds sanitize-tests sanitize-python

all: build

deps: system-deps python-deps

system-deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(CURDIR)/$(VENV)/bin/python: | system-deps
	@echo "Creating a virtual environment in $(VENV)/ for the build and the tests"
	python3 -m venv $(VENV)

python-deps: $(OWN_VENV)
	@$(PYTHON) -c "import scikit_build_core, pytest" 2>/dev/null && command -v cmake >/dev/null && command -v ninja >/dev/null \
	  || $(PYTHON) -m pip install -q "scikit-build-core>=0.10" "cmake>=3.24" ninja "pytest>=7"

# One configure and build (scikit-build-core, into build/) makes the extension and the C++
# tests together; pip then installs the package from it. -v lets the build's own progress
# show.
build: deps
	@echo "Building the C++ core and the extension into $(BUILD_DIR)/: a first build takes a few minutes" \
	  "(3-6 on 4 cores), later ones only rebuild what changed."
	$(PYTHON) -m pip install -v --no-build-isolation '.[test]'
	@touch $(STAMP)

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(CMAKE_BUILD_PARALLEL_LEVEL)

test-python: build
	$(PYTHON) -m pytest -q tests/python

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(CMAKE_BUILD_PARALLEL_LEVEL)
	$(PYTHON) -m pytest -q tests/python

demo: build
	$(PYTHON) examples/demo.py

bench: build
	@$(PYTHON) -c "import orjson, yaml, omegaconf, tomli_w" 2>/dev/null || $(PYTHON) -m pip install -q orjson PyYAML omegaconf tomli_w
	@for b in $(BUILD_DIR)/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	$(PYTHON) bench/run.py

# The order of the extension's start-up code (cmake/hot_code_order.txt), traced under
# callgrind; valgrind is installed on first use. Not part of the build: the list is kept in
# the repository and regenerated when the load's code has changed much.
hot-code: build
	@command -v valgrind >/dev/null || { $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq valgrind; }
	$(PYTHON) bench/hot_code.py

# Fuzzing, apart from `make test` and never run by CI: clang and libFuzzer are installed on
# first use, fuzz/*_fuzz.cpp are built against the core under ASan and UBSan (build-fuzz/),
# and each harness runs FUZZ_SECONDS seconds from a copy of its seeds (fuzz/corpus/). The
# first finding fails the target; libFuzzer leaves the input in build-fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_DIR := build-fuzz
FUZZ_PACKAGES := clang libfuzzer-14-dev

fuzz-deps: system-deps
	@missing=""; for p in $(FUZZ_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

fuzz-build: fuzz-deps python-deps
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_DIR) -G Ninja
	cmake --build $(FUZZ_DIR)

# Rewrites the committed seed corpora from the sources listed in fuzz/make_seeds.cpp.
fuzz-seeds: fuzz-build
	$(FUZZ_DIR)/make_fuzz_seeds fuzz/corpus

fuzz: fuzz-build
	@set -e; for harness in $(FUZZ_DIR)/*_fuzz; do \
	  name=$$(basename $$harness _fuzz); corpus=$(FUZZ_DIR)/corpus/$$name; \
	  mkdir -p $$corpus; if [ -d fuzz/corpus/$$name ]; then cp -n fuzz/corpus/$$name/* $$corpus/ 2>/dev/null || true; fi; \
	  echo "== $$name: $(FUZZ_SECONDS) s"; \
	  (cd $(FUZZ_DIR) && ./$${name}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 \
	    -print_final_stats=1 corpus/$$name); \
	done

# A few GoogleTest files built against the same sanitized core (see fuzz/CMakeLists.txt) and run.
sanitize-tests: fuzz-build
	cmake --build $(FUZZ_DIR) --target sanitized_tests
	@set -e; for t in $(FUZZ_DIR)/*_test; do \
	  echo "== $$(basename $$t)"; $$t --gtest_brief=1; \
	done

# The Python tests against the extension built under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-sanitize/), apart from `make test` and slower: run it
# before closing a change to the core. The interpreter itself is not built so, so the
# sanitizer runtimes are preloaded into it, and leaks (the interpreter's own, at its exit)
# are not looked for; a limit on a test child's address space gives way to the sanitizer's
# own limit on resident memory (tests/python/sanitizer_sitecustomize.py), the tests that
# measure memory or mapped code are skipped (ZELK_SANITIZED=1), and a library
# header's known reports are passed over (cmake/ubsan_suppressions.txt). SANITIZE_TESTS
# picks the test files or folders (all by default). The sanitizers' reports, a test child's
# too, are written to build-sanitize/report.<pid>; those that hold a finding are shown at the
# end and fail the target.
SANITIZE_DIR := build-sanitize
SANITIZE_TESTS ?= tests/python
SANITIZE_CXX ?= g++
SANITIZE_SITE := $(CURDIR)/$(SANITIZE_DIR)/site

sanitize-python: python-deps
	CXX=$(SANITIZE_CXX) cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DZELK_SANITIZE=ON -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCH=OFF \
	  -DPython_EXECUTABLE=$(PYTHON)
	cmake --build $(SANITIZE_DIR) --target _zelk
	rm -rf $(SANITIZE_SITE) && mkdir -p $(SANITIZE_SITE)/tallowcrest
	cp -r python/tallowcrest/zelk $(SANITIZE_SITE)/tallowcrest/
	cp $(SANITIZE_DIR)/_zelk*.so docs/language.md $(SANITIZE_SITE)/tallowcrest/zelk/
	cp tests/python/sanitizer_sitecustomize.py $(SANITIZE_SITE)/sitecustomize.py
	rm -f $(SANITIZE_DIR)/report.*
	@export LD_PRELOAD="$$($(SANITIZE_CXX) -print-file-name=libasan.so) $$($(SANITIZE_CXX) -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:hard_rss_limit_mb=6144:log_path=$(CURDIR)/$(SANITIZE_DIR)/report \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/cmake/ubsan_suppressions.txt:log_path=$(CURDIR)/$(SANITIZE_DIR)/report \
	  PYTHONPATH=$(SANITIZE_SITE) ZELK_SANITIZED=1; set -x; \
	$(PYTHON) -c "import tallowcrest.zelk._zelk as m, sys; sys.exit(not m.__file__.startswith('$(SANITIZE_SITE)/'))" && \
	$(PYTHON) -m pytest -q -p no:cacheprovider $(SANITIZE_TESTS); status=$$?; \
	set +x; for report in $(SANITIZE_DIR)/report.*; do \
	  if [ -e "$$report" ] && grep -q -e "ERROR: " -e "runtime error" "$$report"; then \
	    echo "== $$report"; cat "$$report"; status=1; \
	  fi; \
	done; exit $$status

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(SANITIZE_DIR)
