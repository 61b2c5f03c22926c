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


# ---- a failed import is told at its declaration, in the file the fault is in ---------------

CONTINUE = '@CONFIG(\n  error_handling -> "continue"\n)\n'


def refusal_of(folder, files):
    for name, text in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)
    with pytest.raises(ZelkError) as failure:
        ZelkDatabase.load(str(folder / "main.zelk"))
    return str(failure.value)


# A CONFIG finding of an imported file is placed in that file, with the chain that imports it.
@pytest.mark.parametrize("mode", ["halt", "continue"])
def test_a_config_fault_of_an_imported_file_is_placed_in_it(tmp_path, mode):
    text = refusal_of(tmp_path, {
        "lib.zelk": '@CONFIG(\n  debug_mode -> "off"\n\n  version -> "99.0.0"\n)\n@QUICKFUNCS(\n  ~f<int>() { return 1 }\n)\n',
        "mid.zelk": '@IMPORTS(\n  l from "lib.zelk"\n)\n',
        "main.zelk": f'@CONFIG(\n  error_handling -> "{mode}"\n)\n@IMPORTS(\n  m from "mid.zelk"\n)\n@DATA(\n  x = 1\n)\n',
    })
    assert (f"in {tmp_path / 'lib.zelk'}, line 4, column 3\n  imported by {tmp_path / 'mid.zelk'}, line 2\n"
            f"  imported by {tmp_path / 'main.zelk'}, line 5") in text, text


BAD = '@QUICKFUNCS(\n  ~f<int>() { return nope() }\n)\n'
ONE = '@QUICKFUNCS(\n  ~f<int>() { return 1 }\n)\n'

# Each way an import fails: the files, the alias read in DATA as `{alias}.f()`, the line of
# its declaration in main.zelk, and a piece of why it failed.
FAILED_IMPORTS = {
    "a cycle": ({"a.zelk": '@IMPORTS(\n  b from "b.zelk"\n)\n' + ONE, "b.zelk": '@IMPORTS(\n  a from "a.zelk"\n)\n'},
                '  a from "a.zelk"\n', "a", 5, "Circular dependency detected: a.zelk -> b.zelk -> a.zelk"),
    "a file importing itself": ({"s.zelk": '@IMPORTS(\n  s from "s.zelk"\n)\n' + ONE}, '  b from "s.zelk"\n', "b", 5,
                                "Circular dependency detected: s.zelk -> s.zelk"),
    "its own CONFIG": ({"lib.zelk": '@CONFIG(\n  version -> "99.0.0"\n)\n' + ONE}, '  l from "lib.zelk"\n', "l", 5,
                       "Unsupported version: 99.0.0"),
    # Its own features read the ENUMS section; the analysis takes the importer's.
    "a section the features leave out": ({"lib.zelk": '@CONFIG(\n  features -> "advanced"\n)\n@ENUMS(\n  E { A }\n)\n' + ONE},
                                         '  l from "lib.zelk"\n', "l", 6, "ENUMS section requires 'enums' feature"),
    "the same failed file again": ({"bad.zelk": BAD}, '  a from "bad.zelk"\n  b from "./bad.zelk"\n', "b", 6,
                                   "Function 'nope' is not defined"),
    "a file whose import failed before": ({"bad.zelk": BAD, "n.zelk": '@IMPORTS(\n  z from "bad.zelk"\n)\n' + ONE},
                                          '  a from "bad.zelk"\n  b from "n.zelk"\n', "b", 6,
                                          "Function 'nope' is not defined"),
    "a nested file": ({"bad.zelk": BAD, "n.zelk": '@IMPORTS(\n  z from "bad.zelk"\n)\n' + ONE},
                      '  b from "n.zelk"\n', "b", 5, "Function 'nope' is not defined"),
}


@pytest.mark.parametrize("files, imports, alias, line, why", FAILED_IMPORTS.values(), ids=FAILED_IMPORTS.keys())
def test_a_name_of_a_failed_import_says_it_failed_and_why(tmp_path, files, imports, alias, line, why):
    config = CONTINUE
    if alias == "l" and "ENUMS" in files["lib.zelk"]:
        config = '@CONFIG(\n  error_handling -> "continue"\n  features -> "imports, quickfuncs"\n)\n'
    main = config + f"@IMPORTS(\n{imports})\n@DATA(\n  x = {alias}.f()\n)\n"
    text = refusal_of(tmp_path, {**files, "main.zelk": main})
    assert f"Import '{alias}' failed (line {line}), so '{alias}.f' is unresolved in property 'x' — " in text, text
    told = text.split(f"Import '{alias}' failed (line {line})")[1].split('"')[0]
    assert why in told, text
    assert "import it with @IMPORTS" not in text, text


# A failure two files deep names every call on the way, each with its place.
def test_a_failure_deep_in_an_import_chain_names_every_call(tmp_path):
    text = refusal_of(tmp_path, {
        "x/c.zelk": "@QUICKFUNCS(\n  ~g<int>() {\n    return 10 / 0\n  }\n)\n",
        "x/b.zelk": '@IMPORTS(\n  c from "c.zelk"\n)\n@QUICKFUNCS(\n  ~f<int>() { return c.g() }\n)\n',
        "main.zelk": '@IMPORTS(\n  b from "x/b.zelk"\n)\n@DATA(\n  x = b.f()\n)\n',
    })
    assert ("Division by zero at Line 3, Column 15 in c.zelk (called from x/b.zelk, line 5, column 22; "
            f"called from {tmp_path / 'main.zelk'}, line 5, column 7)") in text, text


# A library the importer's features stop the reading of (a section they leave out, which
# the parser refuses without a place) is named as the file at fault, with each importer: not
# placed at the import's line as though the importer were.
@pytest.mark.parametrize("section", ['@DLM(\n  DCompressor.gzip\n)\n', '@ENUMS(\n  E { A }\n)\n'])
def test_a_library_the_features_refuse_is_named_as_the_file_at_fault(tmp_path, section):
    text = refusal_of(tmp_path, {
        "x/lib.zelk": section + ONE,
        "x/mid.zelk": '\n@IMPORTS(\n  l from "lib.zelk"\n)\n@QUICKFUNCS(\n  ~g<int>() { return l.f() }\n)\n',
        "main.zelk": '@CONFIG(\n  features -> "imports, quickfuncs"\n)\n@IMPORTS(\n  m from "x/mid.zelk"\n)\n'
                     "@DATA(\n  x = m.g()\n)\n",
    })
    name = section[1:section.index("(")]
    assert (f"@{name} is not allowed with current feature settings\"]\n  in {tmp_path / 'x' / 'lib.zelk'}\n"
            f"  imported by {tmp_path / 'x' / 'mid.zelk'}, line 3\n  imported by {tmp_path / 'main.zelk'}, line 5\n"
            ) in text, text
