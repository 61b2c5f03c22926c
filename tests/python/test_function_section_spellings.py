"""A source's functions are read once where its data is read apart from the tree: whatever way
the QUICKFUNCS section is written, a load gives what the whole compile gives, values, kinds,
errors and log lines alike."""

import contextlib
import io
import json
import pickle
import re

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError

FUNCS = "~twice<int>(n<int>) => global { return n * 2 }\n~tag<string>(s<string>) => global { return s + \"!\" }\n"
DATA = "@DATA(\n  a = twice(2)\n  svc: port = twice(4), host = \"h\", label = tag(\"x\")\n  b = 1\n)\n"


def outcome(source, whole):
    before = ZelkDatabase._whole_road(whole)
    try:
        with contextlib.redirect_stderr(io.StringIO()) as log:
            try:
                db = ZelkDatabase.load_str(source)
                document = db.to_json()
                result = ("loaded", document, [(k, db.get_type(k)) for k in json.loads(document)])
            except ZelkError as error:
                result = ("error", str(error))
    finally:
        ZelkDatabase._whole_road(before)
    # The time at the head of each line, and the durations a debug log tells, differ from run
    # to run.
    return result, [re.sub(r"\d+\.\d+ ?ms", "ms", line.split("] ", 1)[-1]) for line in log.getvalue().splitlines()]


# The section as it is most often written, and its neighbours: in another letter case, after
# a BOM or a comment, with comments inside, after DATA, twice, with its ')' missing, one that
# does not read, and under a debug mode whose parser writes lines of its own.
@pytest.mark.parametrize("source", [
    "@QUICKFUNCS(\n" + FUNCS + ")\n" + DATA,
    "@quickfuncs(\n" + FUNCS + ")\n" + DATA,
    "\ufeff@QuickFuncs (\n" + FUNCS + ")\n" + DATA,
    "// helpers\n@QUICKFUNCS(\n// doubled\n" + FUNCS + "/* tagged */\n)\n" + DATA,
    DATA + "@QUICKFUNCS(\n" + FUNCS + ")\n",
    "@QUICKFUNCS(\n" + FUNCS + ")\n@QUICKFUNCS(\n~other<int>() => global { return 1 }\n)\n" + DATA,
    "@QUICKFUNCS(\n" + FUNCS + "\n" + DATA,
    "@QUICKFUNCS(\n~broken<int>(n<int> => global { return n }\n" + FUNCS + ")\n" + DATA,
    '@CONFIG(debug_mode -> "regular")\n@QUICKFUNCS(\n' + FUNCS + ")\n" + DATA,
    '@CONFIG(debug_mode -> "verbose")\n@QUICKFUNCS(\n' + FUNCS + ")\n" + DATA,
    '@CONFIG(error_handling -> Recover)\n@QUICKFUNCS(\n' + FUNCS + ")\n" + DATA,
    # A string the section after DATA writes with an unknown escape is warned of once, where
    # it stands; a marker's text in a comment of DATA, before a string of its own, is no
    # section and writes no warning.
    DATA + "@QUICKFUNCS(\n~odd<string>() => global { return \"a\\qb\" }\n" + FUNCS + ")\n",
    DATA.replace("b = 1", "b = 1 // see @ENUMS \"Level\\Low\"") + "@QUICKFUNCS(\n" + FUNCS + ")\n",
])
def test_functions_load_as_the_whole_compile_loads_them_however_their_section_is_written(source):
    assert outcome(source, whole=False) == outcome(source, whole=True)


# The sections written after DATA in every spelling and state (a fault in a function or an
# enum, a string or a comment left open, a section twice, an import, a marker's text in a
# string or a comment of DATA or after it, an unknown escape), after entries of every kind the
# read counts (calls computed where they stand or not, references, enum values, faults), as
# many as take the read past its sample: the load gives what the whole compile gives.
AFTER_FUNCS = st.sampled_from([
    "~f<int>(n<int>) => global { return n * 2 }", "~g<int>(n<int>) { return n + k0 }",
    "~h<string>(s<string>) => global { return s + \"!\" }", "~bad<int>(n<int> => global { return n }",
    "~u<string>() => global { return \"open }", "/* open comment", "~w<int>() => global { return 1 } \"@DATA(\"",
    "~q<string>() => global { return \"a\\qb\" }"])
AFTER_SECTIONS = st.lists(st.one_of(
    st.tuples(st.sampled_from(["@QUICKFUNCS(", "@quickfuncs(", "@QuickFuncs (", "@QUICKFUNCS (\n"]),
              st.lists(AFTER_FUNCS, max_size=3), st.sampled_from([")", "", "/* x */)"])).map(
        lambda t: t[0] + "\n" + "\n".join(t[1]) + "\n" + t[2] + "\n"),
    st.sampled_from(["@ENUMS(\n Level { Low, High }\n)\n", "@enums(\n Level { Low, High }\n)\n",
                     "@ENUMS(\n Level { Low, \n)\n", "@ENUMS(\n)\n", "@IMPORTS(\n)\n", "// trailing @QUICKFUNCS\n",
                     "/* @ENUMS( */\n", "\"@ENUMS\"\n"]),
), max_size=3)
AFTER_ENTRIES = st.sampled_from([
    "k{i} = f({i})", "k{i} = g({i})", "k{i} = h(\"x\")", "k{i} = {i}", "k{i} = f(k0)", "k{i} = Level.High",
    "k{i} = [1, f(2)]", "t{i}: a = f(1), b = 2", "k{i} = \"@QUICKFUNCS(\"", "k{i} = 1 // @ENUMS \"x\\q\"",
    "k{i} = nope({i})", "k{i} = f(\"x\")", "k{i} = ", "k{i} = a.f(1)", "k{i} = f(f({i}))"])


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.sampled_from(["", "\ufeff", "@CONFIG(error_handling -> Continue)\n", "@CONFIG(error_handling -> Recover)\n",
                        "@ENUMS(\n Level { Low, High }\n)\n", "// c\n"]),
       st.lists(AFTER_ENTRIES, min_size=1, max_size=6), st.integers(1, 90), AFTER_SECTIONS, st.booleans())
def test_sections_after_data_load_as_the_whole_compile_loads_them(head, kinds, count, after, crlf):
    entries = "".join(f"  {kinds[i % len(kinds)].format(i=i)}\n" for i in range(count))
    source = head + "@DATA(\n" + entries + ")\n" + "".join(after)
    if crlf:
        source = source.replace("\n", "\r\n")
    assert outcome(source, whole=False) == outcome(source, whole=True)


# The same through each door a source's text is loaded by: the unknown escapes of a section
# after DATA, and none for a marker's text in a comment, are told as the whole compile tells them.
ESCAPES_AFTER_DATA = (DATA.replace("b = 1", "b = 1 // see @ENUMS \"Level\\Low\"")
                      + "@QUICKFUNCS(\n~odd<string>() => global { return \"a\\qb\" }\n" + FUNCS + ")\n")
OTHER = "@DATA(\n  z = 1\n)\n"


def _from_file(source, folder):
    path = folder / "escapes.zelk"
    path.write_text(source, encoding="utf-8")
    return ZelkDatabase.load(str(path))


@pytest.mark.parametrize("door", [
    lambda source, folder: ZelkDatabase.load_str(source),
    _from_file,
    lambda source, folder: ZelkDatabase.load_str(source).merge_with(ZelkDatabase.load_str(OTHER))[0],
    lambda source, folder: pickle.loads(pickle.dumps(ZelkDatabase.load_str(source))),
], ids=["load_str", "load", "merge_with", "pickled"])
def test_escapes_after_data_are_told_alike_through_every_door(door, tmp_path):
    def run(whole):
        before = ZelkDatabase._whole_road(whole)
        try:
            with contextlib.redirect_stderr(io.StringIO()) as log:
                document = door(ESCAPES_AFTER_DATA, tmp_path).to_json()
        finally:
            ZelkDatabase._whole_road(before)
        return document, [line.split("] ", 1)[-1] for line in log.getvalue().splitlines() if "escape" in line]

    assert run(False) == run(True)
