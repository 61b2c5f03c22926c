"""Where the time of one load goes, measured: the load runs in a loop in a fresh interpreter
under `perf record` (user-space cycles), and each sample is laid to the source file of the
core whose object defines the function it fell in (read from build/libzelk_core.a), so the
split follows the code as it is today and needs no list of names kept by hand. Beside it, the
share of the load's CPU time spent in the kernel (first-touch page faults, for the most part)
and the page faults a load takes.

The installed extension is stripped; the profile loads the same build's unstripped copy
(build/_zelk.abi3.so, checked by its build id) from a folder of its own. Where perf, the
build or its symbols are missing, `PhaseProfile.available` says why and the bench prints the
other figures without the split.
"""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

import tallowcrest.zelk

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BUILD = os.path.join(ROOT, "build")

# The child: the text read, one warm load, then loads for about `seconds`; it prints the loads
# run, their user and system CPU seconds and their minor page faults.
CHILD = """
import os, resource, sys, time
sys.path.insert(0, sys.argv[1])
from tallowcrest.zelk import ZelkDatabase
kind, path, seconds = sys.argv[2], sys.argv[3], float(sys.argv[4])
text = open(path, encoding="utf-8").read()
call = ZelkDatabase.load_str if kind == "load_str" else ZelkDatabase.from_json
os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
call(text)
r0, t0, n = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter(), 0
while n < 3 or time.perf_counter() - t0 < seconds:
    call(text)
    n += 1
r1 = resource.getrusage(resource.RUSAGE_SELF)
print(n, r1.ru_utime - r0.ru_utime, r1.ru_stime - r0.ru_stime, r1.ru_minflt - r0.ru_minflt)
"""

ALLOCATION = {"malloc", "free", "cfree", "realloc", "calloc", "_int_malloc", "_int_free", "_int_realloc",
              "malloc_consolidate", "unlink_chunk", "tcache_init", "_int_free_merge_chunk", "_int_free_create_chunk",
              "_int_free_maybe_consolidate", "_ZdlPv", "_ZdlPvm", "_Znwm", "_ZdaPv", "_Znam"}

PAGE = os.sysconf("SC_PAGE_SIZE")
Split = collections.namedtuple("Split", "parts hottest kernel faults_per_load")


def _build_id(path):
    out = subprocess.run(["readelf", "-n", path], capture_output=True, text=True).stdout
    found = re.search(r"Build ID: ([0-9a-f]+)", out)
    return found.group(1) if found else None


def _short(demangled):
    """A function's name without its parameters and template arguments."""
    out, depth = [], 0
    for ch in demangled.replace("(anonymous namespace)::", "").split(" [clone")[0]:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    words = [w for w in "".join(out).split() if w not in ("const", "&", "&&")]
    return (words[-1] if words else demangled).removeprefix("zelk::")


class PhaseProfile:
    def __init__(self):
        self.available = self._set_up()

    def _set_up(self):
        """True, or the reason the split is left out."""
        if not shutil.which("perf") or not shutil.which("nm") or not shutil.which("readelf"):
            return "perf, nm or readelf is not installed"
        built = os.path.join(BUILD, "_zelk.abi3.so")
        archive = os.path.join(BUILD, "libzelk_core.a")
        installed = tallowcrest.zelk._zelk.__file__
        if not (os.path.exists(built) and os.path.exists(archive)):
            return "build/_zelk.abi3.so or build/libzelk_core.a is missing"
        if _build_id(built) != _build_id(installed):
            return "build/_zelk.abi3.so is not the installed extension's build"
        self.folder = tempfile.mkdtemp(prefix="zelk-phases-")
        package = os.path.join(self.folder, "tallowcrest", "zelk")
        shutil.copytree(os.path.dirname(installed), package,
                        ignore=shutil.ignore_patterns("__pycache__", "_zelk*.so"))
        shutil.copy(built, package)
        # Each symbol the core defines, to the object (source file) that defines it; a symbol
        # several objects define (inline and template code) is told by its class instead.
        self.objects = collections.defaultdict(set)
        obj = None
        for line in subprocess.run(["nm", "--defined-only", archive], capture_output=True, text=True).stdout.splitlines():
            if line.endswith(":"):
                obj = line[:-1].removesuffix(".o")
            elif line and obj:
                parts = line.split()
                if len(parts) == 3 and parts[1] in "TtWw":
                    self.objects[parts[2]].add(obj)
        probe = subprocess.run(["perf", "record", "-q", "-e", "cycles:u", "-o", os.path.join(self.folder, "probe"),
                                "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            shutil.rmtree(self.folder, ignore_errors=True)
            return "perf record does not run here: " + (probe.stderr.strip().splitlines() or ["?"])[-1]
        return True

    def close(self):
        if self.available is True:
            shutil.rmtree(self.folder, ignore_errors=True)

    def _label(self, dso, symbol, names):
        if dso.startswith("_zelk"):
            objects = self.objects.get(symbol)
            if objects and len(objects) == 1:
                return next(iter(objects))
            if not objects:
                return "the binding"
            name = _short(names.get(symbol, symbol))
            if name.startswith("std::"):
                return "standard containers (inline)"
            return name.rsplit("::", 1)[0] + " (inline)" if "::" in name else "inline code of several files"
        if symbol in ALLOCATION or dso.startswith("libstdc++") and symbol.startswith(("_Znw", "_Zdl", "_Zna", "_Zda")):
            return "malloc/free"
        if re.match(r"_*(mem|str)(cmp|cpy|move|set|len|chr)", symbol):
            return "memcmp/memmove (libc)"
        if dso.startswith("libsimdjson"):
            return "simdjson"
        return dso.split(".so")[0] + " (other)"

    def split(self, kind, text, seconds=0.5):
        """The split of `kind` ("load_str" or "from_json") of `text`, or None where perf failed."""
        path = os.path.join(self.folder, "source")
        data = os.path.join(self.folder, "perf.data")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        run = subprocess.run(["perf", "record", "-q", "-e", "cycles:u", "-F", "1999", "-o", data, "--",
                              sys.executable, "-c", CHILD, self.folder, kind, path, str(seconds)],
                             capture_output=True, text=True)
        if run.returncode != 0 or not run.stdout.split():
            return None
        loads, user, system, faults = run.stdout.split()
        report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "--no-demangle",
                                 "--sort", "dso,sym", "-g", "none", "--percent-limit", "0"],
                                capture_output=True, text=True).stdout
        rows = []
        for line in report.splitlines():
            found = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[.\]\s+(\S+)", line)
            if found:
                rows.append((float(found.group(1)), found.group(2), found.group(3)))
        # Only the load's own code counts: the interpreter and its start-up are left out.
        rows = [r for r in rows if not r[1].startswith(("python", "libpython", "ld-linux", "[unknown]", "[kernel"))]
        total = sum(r[0] for r in rows) or 1.0
        names = dict(zip([r[2] for r in rows[:40]], subprocess.run(
            ["c++filt"], input="\n".join(r[2] for r in rows[:40]), capture_output=True, text=True).stdout.splitlines()))
        parts = collections.Counter()
        for share, dso, symbol in rows:
            parts[self._label(dso, symbol, names)] += share / total
        hottest = [(_short(names.get(s, s)), share / total) for share, _, s in rows[:3]]
        cpu = float(user) + float(system)
        return Split(parts.most_common(), hottest, float(system) / cpu if cpu else 0.0, int(faults) / int(loads))


def describe(split, parts=5):
    """One line of a split: the largest parts, the hottest functions, the kernel's share."""
    shown = ", ".join(f"{label} {share:.0%}" for label, share in split.parts[:parts])
    hot = ", ".join(f"{name} {share:.0%}" for name, share in split.hottest)
    touched = split.faults_per_load * PAGE / 2**20
    return (f"{shown}; hottest {hot}; kernel {split.kernel:.0%} of the CPU, {split.faults_per_load:,.0f} page faults"
            + (f" ({touched:.1f} MiB first touched)" if touched >= 0.1 else "") + " a load")
