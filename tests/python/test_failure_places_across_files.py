"""A failure names the file its line and column are in: a lambda runs in the file that wrote
it, wherever the function calling it lives; a missing file named by an imported file is
reported at that file's line; a table passed where a value goes says so, with its DATA path."""

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

# `apply` calls its lambda on line 3, column 10.
LIB = "@ENUMS(Color { Red = 1 })\n@QUICKFUNCS(\n~apply<int>(f<any>, v<int>) => global {\n  return f(v)\n}\n)\n"


def main_with(lambda_text):
    """The lambda is written on line 5 of main.zelk."""
    return (f'@IMPORTS(l from "lib.zelk")\n@ENUMS(Color {{ Red = 6 }})\n@QUICKFUNCS(\n'
            f"~loc<int>() {{ return 30 }}\n~run<int>() {{ let f = {lambda_text}\n  return l.apply(f, 0)\n}}\n)\n"
            "@DATA(\nx = run()\n)\n")


def load(path):
    return ZelkDatabase.load(path)


def merge(path):
    return ZelkMerger().merge_files([path])


@pytest.mark.parametrize("door", [load, merge])
@pytest.mark.parametrize("lambda_text,column", [("(k) => 10 / k", 33), ("(k) => { let q = 10 / k\n return q }", 43)])
def test_a_lambda_failing_inside_an_imported_function_names_the_file_that_wrote_it(tmp_path, door, lambda_text,
                                                                                   column):
    main = write(tmp_path, {"lib.zelk": LIB, "main.zelk": main_with(lambda_text)})
    with pytest.raises(ZelkError) as failure:
        door(main)
    # The library is named as main.zelk's @IMPORTS wrote it; each call on the way is named.
    assert (f"Division by zero at Line 5, Column {column} in {main} (called from lib.zelk, line 4, column 10; "
            f"called from {main}, line {6 + lambda_text.count(chr(10))}, column 10)") in str(failure.value)


# The lambda's names are those of the file that wrote it: its own function and enum, not the
# library's (which has an enum of that name and no such function).
@pytest.mark.parametrize("lambda_text,expected", [("(k) => k + loc()", 30), ("(k) => k + Color.Red", 6)])
def test_a_lambda_run_by_an_imported_function_reads_its_own_files_names(tmp_path, lambda_text, expected):
    with load(write(tmp_path, {"lib.zelk": LIB, "main.zelk": main_with(lambda_text)})) as db:
        assert db.get_int("x") == expected


# ---- a missing file named by an imported file ---------------------------------------------

@pytest.mark.parametrize("door", [load, merge])
def test_a_missing_file_imported_by_an_imported_file_is_placed_in_that_file(tmp_path, door):
    files = {
        "lib.zelk": '@QUICKFUNCS(~one<int>() => global { return 1 })\n\n@IMPORTS(\n  m from "missing.zelk"\n)\n',
        "main.zelk": '@IMPORTS(\n  l from "lib.zelk"\n)\n@DATA(x = 1)\n',
    }
    main = write(tmp_path, files)
    with pytest.raises(ZelkError) as failure:
        door(main)
    assert f"in {tmp_path / 'lib.zelk'}, line 4, column 3\n  imported by {main}, line 2" in str(failure.value)


def test_a_missing_file_deep_in_a_chain_names_the_file_and_its_importer(tmp_path):
    files = {
        "b.zelk": '@IMPORTS(m from "missing.zelk")\n',
        "a.zelk": '@QUICKFUNCS(~one<int>() => global { return 1 })\n@IMPORTS(b from "b.zelk")\n',
        "main.zelk": '@IMPORTS(a from "a.zelk")\n@DATA(x = 1)\n',
    }
    with pytest.raises(ZelkError) as failure:
        load(write(tmp_path, files))
    assert f"in {tmp_path / 'b.zelk'}, line 1, column 10\n  imported by {tmp_path / 'a.zelk'}, line 2" \
        in str(failure.value)


# ---- a table passed where a value goes -----------------------------------------------------

SINK = ('@QUICKFUNCS(~f<string>(a<string>, b<string>) {{ return a + b }})\n@DATA(\n  region = "eu"\n'
        "  out = f({argument}, region)\n{data})\n")


@pytest.mark.parametrize("data,argument,kind", [
    ('  sink: bucket = "b"\n', "sink.bucket", "a table"),
    ('  sink.inner: bucket = "b"\n', "sink.inner", "a table"),
    ('  sink:: { bucket = "b" }\n', "sink.bucket", "a group array"),
])
@pytest.mark.parametrize("door", ["load", "load_str", "merge_strings"])
def test_a_table_passed_as_an_argument_is_named_with_its_data_path(tmp_path, data, argument, kind, door):
    text = SINK.format(argument=argument, data=data)
    with pytest.raises(ZelkError) as failure:
        if door == "load":
            load(write(tmp_path, {"main.zelk": text}))
        elif door == "load_str":
            ZelkDatabase.load_str(text)
        else:
            ZelkMerger().merge_strings([("a", text, 1.0)])
    message = str(failure.value)
    assert f"'sink' is {kind} of DATA" in message
    assert "(at DATA.out, line 4, column 11)" in message


def test_an_enum_miss_that_names_no_data_keeps_its_message():
    text = SINK.format(argument="Nope.bucket", data="")
    with pytest.raises(ZelkError, match=r"Enum 'Nope' field 'bucket' not found\"\]"):
        ZelkDatabase.load_str(text)


# A lambda made by a function of a file imported from another folder, failing where a function
# of a third file calls it: both files are named as the @IMPORTS that brought them in wrote them,
# folders included, however the lambda reached the call (held in a variable, an object's member,
# a list's item, a parameter).
@pytest.mark.parametrize("door", [load, merge])
@pytest.mark.parametrize("call, line, column", [
    ("let f = c.mk()\n  return f(n)", 4, 10),
    ("let o = {h: c.mk()}\n  return o.h(n)", 4, 10),
    ("return [c.mk()][0](n)", 3, 41),
    ("return app(c.mk(), n)", 4, 38),
])
def test_a_lambda_of_a_file_in_another_folder_names_both_files_as_written(tmp_path, door, call, line, column):
    main = write(tmp_path, {
        "deep/c.zelk": "@QUICKFUNCS(\n  ~mk<any>() { return (x) => x / 0L }\n)\n",
        "sub/lib.zelk": '@IMPORTS(c from "../deep/c.zelk")\n@QUICKFUNCS(\n'
                        f"  ~run<any>(n<any>) {{ {call} }}\n  ~app<any>(f<any>, n<any>) {{ return f(n) }}\n)\n",
        "main.zelk": '@IMPORTS(lib from "sub/lib.zelk")\n@DATA(\n  v = lib.run(1L)\n)\n',
    })
    with pytest.raises(ZelkError) as failure:
        door(main)
    assert "Division by zero at Line 2, Column 32 in ../deep/c.zelk (called from sub/lib.zelk, " \
           f"line {line}, column {column}; called from {main}, line 3, column 7)" in str(failure.value), \
        str(failure.value)
