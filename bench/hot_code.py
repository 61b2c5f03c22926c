"""Writes cmake/hot_code_order.txt: the extension's functions that a service's start-up runs.

Run with `make hot-code` (it installs valgrind on first use). A fresh interpreter imports the
module and does what a service does once at start-up (loads of a small and of a 5 KB source
from text, from a file and from JSON, a few reads), under callgrind; every function of the
module that ran is listed, as the section `-ffunction-sections` gives it, sorted by name (the
order within a group matters little: a start-up runs all of it, and a sorted list changes
only where the code did). The functions of the import and of the first load of a 5 KB
literal source (service tables written by hand and as `to_zelk` writes them, an API
description nested five levels) come first: that load runs only a part of the start-up's
code, and with its functions side by side it maps in a few neighbouring pages instead of
pages spread over the whole start-up's code. The functions that a first load of a 5 KB source with a function
call, a reference and an enum among its literal entries runs besides follow, sorted too: they
come after the others so that a start-up of literal data alone keeps its pages as few. Last
come the functions that only a load of many entries runs, in each layout, computed and
written out (a probe meeting another key's tag, a block grown again, the road of many calls
and the built-in methods the benchmarks' functions call): left among the unlisted code, each
of them maps in a window of pages of its own at the first large load, which counts in that
load's peak (up to 0.9 MB at a load of 1 MB of computed services). The extension's link
lays those sections out together in that order (see CMakeLists.txt), so the pages of code a
start-up and a large load need lie side by side.

The list only orders code: a function missing from it (new since the list was made) still
links, one far from the rest; regenerate the list when the load's code has moved a lot.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
OUT = os.path.join(ROOT, "cmake", "hot_code_order.txt")

# What the traced interpreter runs; argv[1] is a folder with the sources in it. The first
# load of a process: the import, then loads of literal data, written by hand and as to_zelk
# writes it (with its CONFIG header and dotted tables, which take a road of their own), of
# service tables and of an API description nested five levels.
FIRST_LOAD = r"""
import os, sys
from tallowcrest.zelk import ZelkDatabase
folder = sys.argv[1]
def read(name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read()
ZelkDatabase.load_str(read("services.zelk"))
ZelkDatabase.load_str(read("written.zelk"))
ZelkDatabase.load_str(read("nested.zelk"))
"""

# The rest of a service's start-up.
START_UP = FIRST_LOAD + r"""
for text in ("@DATA(\n a = 1\n)\n", read("varied.zelk")):
    ZelkDatabase.load_str(text)
db = ZelkDatabase.load(os.path.join(folder, "services.zelk"))
for key in db.get_keys("")[:3]:
    db.get_type(key)
    db.get_json(key)
db.to_json()
ZelkDatabase.from_json(read("services.json"))
"""

# A start-up whose configuration computes some of its values.
COMPUTED_START_UP = START_UP + r"""
ZelkDatabase.load_str(read("computed.zelk"))
"""

# Then loads of many entries, from text and from a file: each layout of the benchmarks' shapes
# (every service computed, inline and as tables, every entry or group-array item a call, a
# few computed entries), and its literal twin.
MANY_ENTRIES = COMPUTED_START_UP + r"""
for name in sorted(os.listdir(folder)):
    if name.startswith("many_"):
        ZelkDatabase.load_str(read(name))
        ZelkDatabase.load(os.path.join(folder, name)).close()
"""

# Large enough that its keys meet on their tags in the store's index and its blocks grow
# past their first sizes, as a load of a megabyte does.
MANY_ENTRIES_BYTES = 256 * 1024

HEADER = """\
# The extension's functions that a start-up runs (import, first loads, first reads), then
# those a load of many entries runs besides, one section a line: the link lays them out
# together in that order. Written by `make hot-code`
# (bench/hot_code.py); lines that name no section, like these, are ignored.
"""

NAME_LINE = re.compile(r"^(ob|cob|fn|cfn)=\((\d+)\)(?: (.*))?$")


def write_sources(folder: str) -> None:
    sys.path.insert(0, HERE)
    import run  # the benchmarks' generated sources

    for name, make in (("services", None), ("varied", run.make_varied)):
        data = run.sized(5 * 1024, make)
        with open(os.path.join(folder, f"{name}.zelk"), "w", encoding="utf-8") as f:
            f.write(run.to_zelk(data))
        if name == "services":
            with open(os.path.join(folder, f"{name}.json"), "w", encoding="utf-8") as f:
                f.write(run.json.dumps(run.plain(data)))
            from tallowcrest.zelk import ZelkDatabase

            with open(os.path.join(folder, "written.zelk"), "w", encoding="utf-8") as f:
                f.write(ZelkDatabase.from_json(run.json.dumps(run.plain(data))).to_zelk())
            import layout_shapes

            with open(os.path.join(folder, "nested.zelk"), "w", encoding="utf-8") as f:
                f.write(ZelkDatabase.from_json(run.json.dumps(layout_shapes.api_description(5 * 1024))).to_zelk())
            with open(os.path.join(folder, "computed.zelk"), "w", encoding="utf-8") as f:
                f.write(run.with_few_computed(run.to_zelk(data)))
            for i, shape in enumerate(layout_shapes.shapes(MANY_ENTRIES_BYTES)):
                for kind, text in (("computed", shape.source), ("literal", shape.twin)):
                    with open(os.path.join(folder, f"many_{i:02}_{kind}.zelk"), "w", encoding="utf-8") as f:
                        f.write(text)


def functions_run(profile: str, module: str) -> set:
    """The raw symbol names of the functions of `module` that have a cost in the callgrind
    output `profile` (names are given once, then referred to by number)."""
    objects, names = {}, {}
    current_object = None
    symbols = set()
    with open(profile, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = NAME_LINE.match(line.rstrip("\n"))
            if not m:
                continue
            kind, number, name = m.groups()
            table = objects if kind in ("ob", "cob") else names
            if name:
                table[number] = name
            if kind == "ob":
                current_object = objects[number]
            elif kind == "fn" and current_object and os.path.basename(current_object) == module:
                symbols.add(names[number])
    return symbols


def unstripped_package(folder: str) -> str:
    """A copy of the installed package in `folder` whose module is the build's own, which
    keeps its symbols (the installed one is stripped); returns the module's file name."""
    import tallowcrest.zelk as package

    module = os.path.basename(package._zelk.__file__)
    built = os.path.join(ROOT, "build", module)
    if not os.path.exists(built):
        sys.exit(f"hot_code: {built} is missing; run `make build` first")
    target = os.path.join(folder, "tallowcrest", "zelk")
    shutil.copytree(os.path.dirname(package.__file__), target, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(built, os.path.join(target, module))
    return module


def sections_of_symbols() -> dict:
    """Function symbol -> the section it lies in, read from the objects the module is linked
    from (a constructor's or destructor's aliases share one section; a clone or a cold part
    has a section of its own)."""
    build = os.path.join(ROOT, "build")
    objects = [os.path.join(build, "libzelk_core.a")]
    for folder, _, files in os.walk(os.path.join(build, "CMakeFiles", "_zelk.dir")):
        objects += [os.path.join(folder, f) for f in files if f.endswith(".o")]
    table = subprocess.run(["objdump", "-t", *objects], check=True, capture_output=True, text=True).stdout
    sections = {}
    for line in table.splitlines():
        # "address flags section\tsize name": only defined functions.
        head, _, rest = line.partition("\t")
        fields = head.split()
        if len(fields) < 3 or fields[-2] != "F" or not fields[-1].startswith(".text"):
            continue
        name = rest.split()[-1] if rest.split() else ""
        sections.setdefault(name, fields[-1])
    return sections


def traced_functions(folder: str, module: str, program: str) -> set:
    """The functions of `module` that `program` runs, traced under callgrind."""
    profile = os.path.join(folder, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={profile}",
                    sys.executable, "-c", program, folder],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, PYTHONPATH=folder))
    return functions_run(profile, module)


def main() -> None:
    with tempfile.TemporaryDirectory() as folder:
        write_sources(folder)
        module = unstripped_package(folder)
        first_load = traced_functions(folder, module, FIRST_LOAD)
        literal = traced_functions(folder, module, START_UP)
        computed = traced_functions(folder, module, COMPUTED_START_UP)
        many = traced_functions(folder, module, MANY_ENTRIES)
    section_of = sections_of_symbols()
    groups, placed = [], set()
    for symbols in (first_load, literal, computed, many):
        group = sorted({section_of[symbol] for symbol in symbols if symbol in section_of} - placed)
        groups.append(group)
        placed.update(group)
    if not groups[0]:
        sys.exit("hot_code: callgrind reported no function of the module (is it stripped?)")
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(HEADER)
        f.write("\n".join(section for group in groups for section in group) + "\n")
    print(f"{OUT}: {len(groups[0])} functions of the first load, then {len(groups[1])} of the rest of the "
          f"start-up, then {len(groups[2])} of the computed values' load, then {len(groups[3])} of the loads "
          f"of many entries")


if __name__ == "__main__":
    main()
