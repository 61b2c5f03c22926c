"""A source's functions are read once where its data is read apart from the tree: whatever way
the QUICKFUNCS section is written, a load gives what the whole compile gives, values, kinds,
errors and log lines alike."""

import contextlib
import io
import json
import re

import pytest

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
