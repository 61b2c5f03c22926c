"""An analysis finding names where it stands: the exception's detail gives the line and
column of the entry at fault, and a repeated name also where it was first defined. The
finding's own text comes first, unchanged."""
import pytest

from failure_text import failure
from tallowcrest.zelk import ZelkDatabase, ZelkMerger

MODES = ["", "@CONFIG(error_handling -> continue)\n", "@CONFIG(error_handling -> recover)\n"]


# (source after any CONFIG line, a part of the finding's own text, its place, the place of
# the first definition or None)
CASES = [
    pytest.param("@DATA(\n  a = 1,\n  b = 2,\n  a = 3\n)", "Flat property 'a' is defined more than once",
                 (4, 3), (2, 3), id="repeated flat property"),
    pytest.param("@DATA(\n  o = { k = 1 }\n  x = 2\n  o = { k = 2 }\n)", "Flat property 'o' is defined more than once",
                 (4, 3), (2, 3), id="repeated object property"),
    pytest.param("@DATA(\n  t: a = 1,\n     b = 2,\n     a = 3\n)", "Property 'a' is defined more than once in table path 't'",
                 (4, 6), (2, 6), id="repeated table member"),
    pytest.param("@DATA(\n  s.t: a = 1\n  s.t: b = 1\n)", "Table property path 's.t' is defined multiple times",
                 (3, 3), (2, 3), id="repeated dotted table path"),
    pytest.param("@DATA(\n  g:: { a = 1 }\n  g:: { a = 2 }\n)", "Group array path 'g' is defined multiple times",
                 (3, 3), (2, 3), id="repeated group array path"),
    pytest.param("@DATA(a = 1,\n  a = 2\n)", "Flat property 'a' is defined more than once",
                 (2, 3), (1, 7), id="repeat of a name on the first line"),
    pytest.param("@DATA(\n  o = {\n    k = 1,\n    k = 2\n  }\n)", "Duplicate property 'k' in object",
                 (4, 5), (3, 5), id="repeated object key"),
    pytest.param("@DATA(\n  x = 1\n  port<int> = \"80\"\n)", "Property 'port' is declared as <int>",
                 (3, 3), None, id="declared type against a string"),
    pytest.param("@DATA(\n  x = 1\n  ports = [80, \"443\"]\n)", "contains mixed types",
                 (3, 16), None, id="mixed array"),
    pytest.param("@ENUMS(\n  Color { Red }\n)\n@DATA(\n  a = 1\n  c = Color.Blue\n)",
                 "Enum value 'Color.Blue' not found in property 'c'", (6, 7), None, id="missing enum value"),
    pytest.param("@DATA(\n  a = 1\n  c = nofunc(1)\n)", "Function 'nofunc' not found in property 'c'",
                 (3, 7), None, id="missing function"),
    pytest.param("@ENUMS(\n  Color { Red, Green }\n  Size { S }\n  Color { Blue }\n)\n@DATA(a = 1)",
                 "Enum 'Color' is defined multiple times", (4, 3), (2, 3), id="repeated enum"),
    pytest.param("@ENUMS(\n  Color {\n    Red,\n    Red\n  }\n)\n@DATA(a = 1)",
                 "Field 'Red' is defined multiple times in enum 'Color'", (4, 5), (3, 5), id="repeated enum field"),
    pytest.param("@QUICKFUNCS(\n  ~f<int>() => global { return 1 }\n  ~f<int>() => global { return 2 }\n)\n@DATA(a = f())",
                 "Function 'f' is defined multiple times", (3, 3), (2, 3), id="repeated function"),
    pytest.param("@QUICKFUNCS(\n  ~f() => global { return 1 }\n)\n@DATA(a = 1)",
                 "Function 'f' must specify a return type", (2, 3), None, id="function without return type"),
    pytest.param("@QUICKFUNCS(\n  ~f<int>() => global {\n    return g()\n  }\n)\n@DATA(a = f())",
                 "Function 'g' is not defined in @QUICKFUNCS", (3, 12), None, id="call of a missing function"),
    pytest.param("@QUICKFUNCS(\n  ~f<int>() => global {\n    return Math.nope(1)\n  }\n)\n@DATA(a = f())",
                 "Static object 'Math' has no method 'nope'", (3, 12), None, id="missing static method"),
]


def shift(place, lines):
    return None if place is None else (place[0] + lines, place[1])


@pytest.mark.parametrize("mode", MODES, ids=["halt", "continue", "recover"])
@pytest.mark.parametrize("source, finding, place, first", CASES)
def test_a_finding_names_its_line_and_column(mode, source, finding, place, first):
    lines = mode.count("\n")
    text = failure(lambda: ZelkDatabase.load_str(mode + source))
    assert text.startswith("[zelk:load_str] Semantic analysis failed: ["), text
    assert finding in text
    line, column = shift(place, lines)
    assert f"\n  in the source, line {line}, column {column}" in text, text
    if first is None:
        assert "first defined" not in text
    else:
        line, column = shift(first, lines)
        assert f"\n  first defined at line {line}, column {column}" in text, text


@pytest.mark.parametrize("source, finding, place, first", CASES[:3])
def test_every_door_names_the_place(tmp_path, source, finding, place, first):
    path = tmp_path / "app.zelk"
    path.write_text(source)
    expected = f"in {path}, line {place[0]}, column {place[1]}"
    doors = {
        "load": lambda: ZelkDatabase.load(str(path)),
        "merge": lambda: ZelkMerger().merge_files([str(path)]),
    }
    for door, call in doors.items():
        text = failure(call)
        assert finding in text and expected in text, (door, text)
        assert f"first defined at line {first[0]}, column {first[1]}" in text, (door, text)
    text = failure(lambda: ZelkMerger().merge_strings([("base", "@DATA(z = 1)", 1.0), ("env", source, 1.0)]))
    assert f"in env, line {place[0]}, column {place[1]}" in text, text


def test_many_repeats_stay_bounded_and_name_the_first():
    source = "@DATA(\n  a = 0,\n" + "".join(f"  a = {i},\n" for i in range(1, 5000)) + ")"
    text = failure(lambda: ZelkDatabase.load_str(source))
    assert "\n  in the source, line 3, column 3" in text
    assert "\n  first defined at line 2, column 3" in text
    # The summary lists a bounded number of findings and counts the rest.
    assert len(text) < 20000
