"""What a failure says about its own place: a load that went on past syntax errors and failed
later names the failure's own place first and the syntax errors after it; an unresolved
reference names its line and column; a warning about an imported file's CONFIG key names the
file."""

import contextlib
import io

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger
from failure_text import failure

MODES = ["continue", "recover"]


# The analysis or the resolution fails after the parse went past a syntax error: the
# exception tells the failure where it is, then the syntax errors.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, lines", [
    ("  a = 1,\n  b = 2 $,\n  a = 3",
     ["[zelk:load_str] Semantic analysis failed: [\"Flat property 'a' is defined more than once in @DATA. Each flat "
      "property name must be unique.\"]",
      "  in the source, line 5, column 3",
      "  first defined at line 3, column 3",
      "  past a syntax error at line 4, column 9: Unexpected token in DATA section: '$'"]),
    ("  a = 1,\n  b = 2 $, ;\n  a = 3",
     ["[zelk:load_str] Semantic analysis failed: [\"Flat property 'a' is defined more than once in @DATA. Each flat "
      "property name must be unique.\"]",
      "  in the source, line 5, column 3",
      "  first defined at line 3, column 3",
      "  past 2 syntax errors, the first at line 4, column 9: Unexpected token in DATA section: '$'",
      "  (1 more report on standard error)"]),
    ("  a = 1 $,\n  e = nope",
     ["[zelk:load_str] Value resolution failed: [\"Unresolved reference 'nope' at DATA.e (line 4, column 7)\"]",
      "  past a syntax error at line 3, column 9: Unexpected token in DATA section: '$'"]),
])
def test_a_later_failure_names_its_own_place_first(mode, body, lines):
    text = f"@CONFIG(error_handling -> {mode})\n@DATA(\n{body}\n)"
    assert failure(lambda: ZelkDatabase.load_str(text)).splitlines() == lines


def test_halt_still_names_the_syntax_error():
    text = "@DATA(\n  a = 1 $,\n  b = 2,\n  a = 3\n)"
    assert failure(lambda: ZelkDatabase.load_str(text)).splitlines()[0] == (
        "[zelk:load_str] Parse failed: Unexpected token in DATA section: '$' (line 2, column 9)")


def quiet(call):
    with contextlib.redirect_stderr(io.StringIO()):
        return call()


def through_file(tmp_path, text):
    path = tmp_path / "src.zelk"
    path.write_text(text)
    return lambda: ZelkDatabase.load(str(path))


DOORS = {
    "load_str": lambda tmp_path, text: lambda: ZelkDatabase.load_str(text),
    "load": through_file,
    "merge_strings": lambda tmp_path, text: lambda: ZelkMerger().merge_strings([("a", text, 1.0)]),
}


# A reference to nothing is told with the line and column where it is written, in every
# spelling of an entry, whether or not the source computes values.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("functions", ["", "@QUICKFUNCS(\n  ~one<int>() { return 1 }\n)\n"], ids=["literal", "computed"])
@pytest.mark.parametrize("entry, path, column", [
    ("e = nope", "e", 7),
    ("o = { k = nope }", "o.k", 13),
    ("arr = [1, nope]", "arr[1]", 13),
    ("t: e = nope", "t.e", 10),
    ("g:: 1, nope", "g[1]", 10),
])
def test_an_unresolved_reference_names_its_place(door, functions, entry, path, column, tmp_path):
    text = f"{functions}@DATA(\n  first = 1\n  {entry}\n)\n"
    line = text.count("\n", 0, text.index(entry)) + 1
    message = failure(DOORS[door](tmp_path, text))
    assert f"Unresolved reference 'nope' at DATA.{path} (line {line}, column {column})" in message


# A CONFIG key no rule reads is told with the imported file it is written in.
def test_an_imported_files_unknown_config_key_names_the_file(tmp_path):
    lib = tmp_path / "lib.zelk"
    lib.write_text('@CONFIG(colour -> "x")\n@DATA(v = 1)\n')
    main = tmp_path / "main.zelk"
    main.write_text('@IMPORTS(\n  lib from "lib.zelk"\n)\n@DATA(\n  x = 1\n)\n')
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        ZelkDatabase.load(str(main))
    assert f"{lib}:1:9: unknown CONFIG key 'colour'" in log.getvalue()


# A DLM module the parser does not know is quoted as the source wrote it, with its place, in
# every mode: a load that halts stops at the version check, before the section's own checks.
@pytest.mark.parametrize("mode", ["halt", "continue", "recover"])
@pytest.mark.parametrize("module, said", [
    ("DEncryptor.chacha21", "Invalid DLM module: DEncryptor.chacha21 (line 6, column 3)"),
    ("DCompresor.gzip", "Invalid DLM module: DCompresor.gzip (line 6, column 3)"),
    ("DAudit", "Unknown module type: DAudit\"]\n  in the source, line 6, column 3"),
])
def test_an_unknown_dlm_module_is_quoted_as_written(mode, module, said):
    text = f"@CONFIG(error_handling -> {mode})\n@DATA(\n  a = 1\n)\n@DLM(\n  {module}\n)"
    message = failure(lambda: ZelkDatabase.load_str(text))
    assert said in message
    assert "ParseError" not in message
