"""An imported file read, parsed and analysed by an earlier load may be taken again, never
told apart: a load gives the same store, the same failure and the same log lines whether the
files it imports were kept from an earlier load or are made anew
(`ZelkDatabase._forget_kept_imports` makes them anew)."""

import contextlib
import io
import json
import os
import pickle
import re
import subprocess
import sys
import threading

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkMerger

import test_literal_route
from test_literal_route import in_folder, outcome, through_encrypted_build, through_file


def outcome_with_log(source, whole=False, load=ZelkDatabase.load_str):
    # Debugging lines tell how long each step took, which differs from run to run.
    result, lines = test_literal_route.outcome_with_log(source, whole, load)
    return result, [re.sub(r"\d+\.\d+ ?ms", "(time)", line) for line in lines]


HELPERS = {
    "inner.zelk": "@QUICKFUNCS(\n~mk<int>(n<int>) => global { return n + 1 }\n"
                  "~label<string>() => global { return host }\n)\n",
    "outer.zelk": "@IMPORTS(\n  i from \"inner.zelk\"\n)\n@QUICKFUNCS(\n~mk<int>(n<int>) => global "
                  "{ return i.mk(n) * 10 }\n)\n",
    "kinds.zelk": "@ENUMS(\n  Level { Low, High = 5 }\n)\n@QUICKFUNCS(\n~mk<int>(n<int>) => global { return n }\n"
                  "~hidden<int>() => admin { return 1 }\n)\n",
    "broken.zelk": "@QUICKFUNCS(\n~mk<int>(n<int>) => global { return n + }\n)\n",
    "unsound.zelk": "@QUICKFUNCS(\n~mk<int>(n<int>) => global { let n = 1\n return n }\n)\n",
    # Its own CONFIG goes on past the syntax error, which the import tells as a warning.
    "recovering.zelk": "@CONFIG(error_handling -> Continue)\n@QUICKFUNCS(\n~mk<int>(n<int>) => global "
                       "{ return n }\n)\n@DATA(\n  a = \n  b = 2\n)\n",
    "empty.zelk": "\n",
    # Reading its modules writes lines to the process-wide log.
    "sealed.zelk": "@DLM(\n  DEncryptor.aes256\n)\n@QUICKFUNCS(\n~mk<int>(n<int>) => global { return n }\n)\n",
    # Unknown escapes are told at the end of the load, in a function and in the file's DATA.
    "escapes.zelk": "@QUICKFUNCS(\n~mk<int>(n<int>) => global { let s = \"a\\qb\"\n return n + 1 }\n)\n"
                    "@DATA(\n  z = \"c\\wd\"\n)\n",
    # Its CONFIG's values that do not validate are told as the file is read.
    "misconfigured.zelk": "@CONFIG(compatibility_mode -> tolerant, error_handling -> Nope)\n@QUICKFUNCS(\n"
                          "~mk<int>(n<int>) => global { return n }\n)\n",
    # The same, its marker in lower case after its functions.
    "misconfigured_late.zelk": "@QUICKFUNCS(\n~mk<int>(n<int>) => global { return n }\n)\n"
                               "@config(features -> \"data, nope\")\n",
}
DATA = "@DATA(\n  host = \"h\"\n  x = h.mk(2)\n  y = 3\n)\n"


def importing(name, data=DATA, alias="h"):
    return f"@IMPORTS(\n  {alias} from \"{name}\"\n)\n" + data


def write_helpers(folder):
    for name, text in HELPERS.items():
        (folder / name).write_text(text, encoding="utf-8")


def loader(folder, door):
    """The load of `door`: load_str from the folder, or load of a file in it."""
    def from_file(text):
        (folder / "main.zelk").write_text(text, encoding="utf-8")
        return ZelkDatabase.load(str(folder / "main.zelk"))
    return ZelkDatabase.load_str if door == "load_str" else from_file


@pytest.mark.parametrize("source", [
    importing("inner.zelk"),
    importing("inner.zelk", DATA.replace("h.mk(2)", "h.label()")),
    importing("outer.zelk"),
    importing("kinds.zelk", DATA.replace("y = 3", "y = h.Level.High")),
    importing("broken.zelk"),
    importing("unsound.zelk"),
    importing("recovering.zelk"),
    importing("empty.zelk", DATA.replace("h.mk(2)", "2")),
    importing("sealed.zelk"),
    importing("escapes.zelk"),
    importing("misconfigured.zelk"),
    importing("misconfigured_late.zelk"),
    "@IMPORTS(\n  h from \"inner.zelk\"\n  g from \"./inner.zelk\"\n  o from \"outer.zelk\"\n)\n"
    + DATA.replace("y = 3", "y = o.mk(3)"),
])
@pytest.mark.parametrize("mode", ["", "@CONFIG(error_handling -> Continue)\n"])
@pytest.mark.parametrize("whole", [False, True], ids=["chosen road", "whole road"])
@pytest.mark.parametrize("door", ["load_str", "load"])
def test_a_load_taking_kept_imports_is_the_load_that_makes_them(tmp_path, source, mode, whole, door):
    write_helpers(tmp_path)
    load = loader(tmp_path, door)
    with in_folder(tmp_path if door == "load_str" else tmp_path.parent):
        ZelkDatabase._forget_kept_imports()
        made = outcome_with_log(mode + source, whole, load)
        assert outcome_with_log(mode + source, whole, load) == made
        assert outcome_with_log(mode + source, whole, load) == made


# Every door to a load gives the same database with the imports kept as without: the file
# is named by its full path, since a merge of strings compiles them from a folder of its own.
@pytest.mark.parametrize("door", [
    lambda source, folder: ZelkDatabase.load_str(source),
    through_file,
    lambda source, folder: pickle.loads(pickle.dumps(ZelkDatabase.load_str(source))),
    lambda source, folder: ZelkDatabase.load_str(source).merge_with(ZelkDatabase.load_str("@DATA(\n  y = 4\n)\n"))[0],
    lambda source, folder: ZelkMerger().merge_strings([("main", source, 1.0), ("other", "@DATA(\n  y = 4\n)\n", 1.0)]),
    through_encrypted_build,
], ids=["load_str", "load", "pickle", "merge_with", "merge_strings", "encrypted"])
@pytest.mark.parametrize("helper", ["inner.zelk", "outer.zelk", "kinds.zelk", "escapes.zelk", "misconfigured.zelk",
                                    "misconfigured_late.zelk"])
def test_every_door_gives_the_same_database_with_imports_kept(tmp_path, door, helper):
    write_helpers(tmp_path)
    source = importing(str(tmp_path / helper), DATA.replace("y = 3", "y = h.Level.High") if helper == "kinds.zelk"
                       else DATA)

    def seen():
        with contextlib.redirect_stderr(io.StringIO()) as log:
            db = door(source, tmp_path)
        document = db.to_json()
        return (document, [(key, db.get_type(key)) for key in json.loads(document)], db.to_zelk(),
                test_literal_route.log_lines(log.getvalue()))
    ZelkDatabase._forget_kept_imports()
    made = seen()
    assert seen() == made
    assert seen() == made


def rewrite_keeping_stat(path, text):
    # The same size and modification time: only the bytes tell the change.
    before = os.stat(path)
    path.write_text(text, encoding="utf-8")
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    after = os.stat(path)
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)


# A file changed between two loads is read as it is now, though its size and time are the
# same: the file imported, a file it imports, a file turning broken, and back.
@pytest.mark.parametrize("source, changed, old, new", [
    (importing("inner.zelk"), "inner.zelk", "n + 1", "n + 7"),
    (importing("outer.zelk"), "inner.zelk", "n + 1", "n + 7"),
    (importing("outer.zelk"), "outer.zelk", "* 10", "* 20"),
    (importing("inner.zelk"), "inner.zelk", "n + 1", "n + ("),
    (importing("broken.zelk"), "broken.zelk", "n + }", "n + 1"),
    (importing("recovering.zelk"), "recovering.zelk", "a = \n", "a =1\n"),
    (importing("recovering.zelk"), "recovering.zelk", "Continue", "Halt    "),
])
@pytest.mark.parametrize("whole", [False, True], ids=["chosen road", "whole road"])
def test_a_file_changed_between_loads_is_read_as_it_is_now(tmp_path, source, changed, old, new, whole):
    write_helpers(tmp_path)
    path = tmp_path / changed
    with in_folder(tmp_path):
        ZelkDatabase._forget_kept_imports()
        before = outcome_with_log(source, whole)
        assert old in HELPERS[changed]
        rewrite_keeping_stat(path, HELPERS[changed].replace(old, new, 1))
        after = outcome_with_log(source, whole)
        ZelkDatabase._forget_kept_imports()
        assert after == outcome_with_log(source, whole)
        assert after != before
        rewrite_keeping_stat(path, HELPERS[changed])
        assert outcome_with_log(source, whole) == before


# Importers whose settings read the same helper differently each get their own reading,
# in whatever order they load it.
IMPORTERS = [
    importing("inner.zelk"),
    "@CONFIG(features -> \"imports, data\")\n" + importing("inner.zelk"),
    "@CONFIG(error_handling -> Recover)\n" + importing("inner.zelk"),
    "@CONFIG(compatibility_mode -> best_effort)\n" + importing("inner.zelk"),
    "@CONFIG(debug_mode -> regular)\n" + importing("inner.zelk"),
    importing("unsound.zelk"),
    "@CONFIG(error_handling -> Continue)\n" + importing("unsound.zelk"),
]


@pytest.mark.parametrize("order", [IMPORTERS, IMPORTERS[::-1]], ids=["forward", "backward"])
def test_importers_with_other_settings_each_read_the_helper_their_way(tmp_path, order):
    write_helpers(tmp_path)
    with in_folder(tmp_path):
        made = []
        for source in order:
            ZelkDatabase._forget_kept_imports()
            made.append(outcome_with_log(source))
        assert len({str(m[0]) for m in made}) > 2
        # Each twice in a row: the second load may take what the first kept.
        for _ in range(2):
            twice = [outcome_with_log(source) for source in order for _ in range(2)]
            assert twice == [m for m in made for _ in range(2)]


def test_loads_on_many_threads_take_kept_imports_alike(tmp_path):
    write_helpers(tmp_path)
    sources = [importing("inner.zelk"), importing("outer.zelk"), importing("unsound.zelk"),
               "@CONFIG(features -> \"imports, data\")\n" + importing("inner.zelk")]
    paths = []
    for i, source in enumerate(sources):
        paths.append(tmp_path / f"main_{i}.zelk")
        paths[-1].write_text(source, encoding="utf-8")
    load = ZelkDatabase.load
    expected = []
    for path in paths:
        ZelkDatabase._forget_kept_imports()
        expected.append(outcome(str(path), load=load))
    failures = []

    def run(offset):
        for round_ in range(12):
            which = (offset + round_) % len(paths)
            if outcome(str(paths[which]), load=load) != expected[which]:
                failures.append(which)
            if round_ % 5 == offset % 5:
                ZelkDatabase._forget_kept_imports()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


# A helper's CONFIG values that do not validate are told each time the helper is read, and it is
# read on every load: a marker in any spelling the section reader takes keeps the helper from
# being kept, and the road a load takes writes the block once, where the whole road writes it.
MARKERS = {
    "upper": "@CONFIG(features -> \"data, nope\")\n",
    "lower": "@config(features -> \"data, nope\")\n",
    "title": "@Config(features -> \"data, nope\")\n",
    "mixed, a blank before the bracket": "@cOnFiG (features -> \"data, nope\")\n",
    "after a byte-order mark": "\ufeff@config(features -> \"data, nope\")\n",
    "after a comment": "// settings\n@Config(features -> \"data, nope\")\n",
}
TOLD_HELPER = "@QUICKFUNCS(\n~mk<int>(n<int>) => global { return n + 1 }\n)\n"
FRESH_LOAD = """
import json, sys
import test_kept_imports
print(json.dumps(test_kept_imports.outcome_with_log(sys.stdin.read())))
"""


def told_helper_files(folder, marker):
    (folder / "first.zelk").write_text(marker + TOLD_HELPER, encoding="utf-8")
    # The marker after the functions: CONFIG is read wherever it stands.
    (folder / "last.zelk").write_text(TOLD_HELPER + marker.lstrip("\ufeff"), encoding="utf-8")


@pytest.mark.parametrize("marker", MARKERS.values(), ids=MARKERS.keys())
@pytest.mark.parametrize("helper", ["first.zelk", "last.zelk"])
def test_a_helpers_config_warnings_are_told_once_on_every_load(tmp_path, marker, helper):
    told_helper_files(tmp_path, marker)
    source = importing(helper)
    with in_folder(tmp_path):
        fresh = subprocess.run([sys.executable, "-c", FRESH_LOAD], input=source, capture_output=True, text=True,
                               timeout=60, cwd=tmp_path, env={**os.environ, "PYTHONPATH": os.path.dirname(__file__)})
        assert fresh.returncode == 0, fresh.stderr
        expected = json.loads(fresh.stdout)
        assert sum(line.startswith("Config validation warnings") for line in expected[1]) == 1
        ZelkDatabase._forget_kept_imports()
        for whole in (False, True, False, True):
            assert json.loads(json.dumps(outcome_with_log(source, whole))) == expected


# A source importing more files than a process keeps (some give way within one load) loads
# alike made, kept and made again.
def test_a_source_importing_more_files_than_are_kept_loads_alike(tmp_path):
    count = 1100
    for i in range(count):
        (tmp_path / f"h{i}.zelk").write_text(
            f"@QUICKFUNCS(\n~f<int>(a<int>) => global {{ return a + {i} }}\n)\n", encoding="utf-8")
    source = ("@IMPORTS(\n" + "".join(f"  h{i} from \"h{i}.zelk\"\n" for i in range(count)) + ")\n"
              "@DATA(\n  a = h0.f(1)\n  b = h1099.f(2)\n  c = 3\n)\n")
    with in_folder(tmp_path):
        ZelkDatabase._forget_kept_imports()
        made = outcome_with_log(source)
        assert made[0][0] == "loaded"
        assert outcome_with_log(source) == made
        assert outcome_with_log(source, whole=True) == made
        ZelkDatabase._forget_kept_imports()
        assert outcome_with_log(source) == made
