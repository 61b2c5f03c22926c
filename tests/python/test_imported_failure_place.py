"""A failure inside a function of an imported file names that file with its position, and the
place of the call into it: the line and column belong to the imported file, not to the file
that was loaded."""

import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

# `per` divides on line 6, column 10 of the helpers file.
HELPERS = ("@QUICKFUNCS(\n~one<int>() => global { return 1 }\n\n\n"
           "~per<int>(t<int>, n<int>) => global { let q = 1\n"
           "return t / n }\n)\n")
HERE = "Division by zero at Line 6, Column 10"

# The loaded file's text -> the file and line the call into the helpers is made from.
CALLERS = {
    # From DATA.
    "data": ('@IMPORTS(h from "h.zelk")\n@DATA(\n  a = 1\n  x = h.per(100, 0)\n)\n', "app.zelk", 4),
    # From a function of the loaded file.
    "function": ('@IMPORTS(h from "h.zelk")\n@QUICKFUNCS(\n~calc<int>() {\n return h.per(100, 0) }\n)\n'
                 "@DATA(x = calc())\n", "app.zelk", 4),
    # From a lambda of a function of the loaded file.
    "lambda": ('@IMPORTS(h from "h.zelk")\n@QUICKFUNCS(\n~g<int>() {\n let f = (v) => h.per(v, 0)\n return f(3) }\n)\n'
               "@DATA(x = g())\n", "app.zelk", 4),
    # From a function of another imported file: the innermost file is named.
    "chain": ('@IMPORTS(m from "m.zelk")\n@DATA(x = m.go())\n', "m.zelk", 4),
}
MIDDLE = '@IMPORTS(h from "h.zelk")\n@QUICKFUNCS(\n~go<int>() => global {\n return h.per(1, 0) }\n)\n'


def write(folder, app):
    (folder / "h.zelk").write_text(HELPERS)
    (folder / "m.zelk").write_text(MIDDLE)
    (folder / "app.zelk").write_text(app)
    return str(folder / "app.zelk")


def by_load(path):
    ZelkDatabase.load(path)


def by_merge(path):
    ZelkMerger().merge_files([path])


@pytest.mark.parametrize("door", [by_load, by_merge])
@pytest.mark.parametrize("caller", CALLERS)
def test_a_failure_in_an_imported_function_names_its_file(tmp_path, door, caller):
    app, calling_file, calling_line = CALLERS[caller]
    with pytest.raises(ZelkError) as failure:
        door(write(tmp_path, app))
    text = str(failure.value)
    # An imported file is named as its @IMPORTS wrote it; the loaded file by its path.
    assert f"{HERE} in h.zelk (called from " in text
    called_from = re.search(r"\(called from ([^)]*)\)", text).group(1)
    loaded = calling_file == "app.zelk"
    assert called_from.startswith(str(tmp_path / calling_file) if loaded else calling_file), called_from
    assert f", line {calling_line}, column " in called_from


def test_a_failure_in_the_loaded_files_own_function_names_no_other_file(tmp_path):
    path = write(tmp_path, "@QUICKFUNCS(\n~own<int>(n<int>) {\n return 1 / n }\n)\n@DATA(x = own(0))\n")
    with pytest.raises(ZelkError) as failure:
        ZelkDatabase.load(path)
    text = str(failure.value)
    assert "Division by zero at Line 3, Column 11" in text
    assert "called from" not in text and "h.zelk" not in text
