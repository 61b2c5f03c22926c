# Set-up, build and test from a fresh clone: `make demo` and `make test` install what is
# missing (Debian -dev packages, the package with its test extras), build once and run.
PYTHON ?= python3
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Everything the core links or will link; installing is idempotent and skipped when present.
APT_PACKAGES := build-essential pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev \
  libfmt-dev libhowardhinnant-date-dev libtsl-ordered-map-dev libsimdjson-dev \
  libtomlplusplus-dev libre2-dev libicu-dev libtbb-dev libargon2-dev libssl-dev \
  libcurl4-openssl-dev libbz2-dev liblzma-dev zlib1g-dev

# ccache keys on paths relative to the checkout, so a fresh clone elsewhere still hits.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc)

BUILD_DIR := build
STAMP := $(BUILD_DIR)/.installed

.PHONY: all deps system-deps python-deps build test test-cpp test-python demo bench clean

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

python-deps:
	@$(PYTHON) -c "import scikit_build_core, pytest" 2>/dev/null && command -v cmake >/dev/null && command -v ninja >/dev/null \
	  || $(PYTHON) -m pip install -q "scikit-build-core>=0.10" "cmake>=3.24" ninja "pytest>=7"

# One configure and build (scikit-build-core, into build/) makes the extension and the C++
# tests together; pip then installs the package from it.
build: deps
	$(PYTHON) -m pip install -q --no-build-isolation '.[test]'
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
	@$(PYTHON) -c "import orjson, yaml, omegaconf" 2>/dev/null || $(PYTHON) -m pip install -q orjson PyYAML omegaconf
	@for b in $(BUILD_DIR)/*_bench; do [ -x "$$b" ] && "$$b"; done; true
	$(PYTHON) bench/run.py

clean:
	rm -rf $(BUILD_DIR)
