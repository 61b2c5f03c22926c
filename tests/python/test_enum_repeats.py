"""Repeated enum names, field names and field values are found alike in a short ENUMS section
and in a long one (the analysis compares a few names pair by pair and many through a map):
the same findings, in the same order, naming the same first definitions."""
import pytest

from failure_text import failure
from tallowcrest.zelk import ZelkDatabase, ZelkMerger


def one_enum(leading, rest):
    """An enum `Color` whose fields are F0..F{leading-1}, one a line from line 3, then `rest`."""
    return ("@ENUMS(\n  Color {\n" + "".join(f"    F{i},\n" for i in range(leading)) + rest
            + "  }\n)\n@DATA(a = 1)")


def many_enums(count, last):
    """Enums E0..E{count-1}, one a line from line 2, then `last`."""
    return "@ENUMS(\n" + "".join(f"  E{i} {{ A }}\n" for i in range(count)) + last + ")\n@DATA(a = 1)"


# (source for a count of leading names, the findings, the place of the first finding, where
# its name was first defined or None)
CASES = [
    pytest.param(lambda n: one_enum(n, "    f1\n"), lambda n: ["Field 'f1' is defined multiple times in enum 'Color'"],
                 lambda n: (n + 3, 5), (4, 5), id="field name in another case"),
    pytest.param(lambda n: one_enum(n, "    Red = 1,\n    Blue = 1\n"),
                 lambda n: ["Field 'Red' has value 1 which is already used by 'F1' in enum 'Color'",
                            "Field 'Blue' has value 1 which is already used by 'F1' in enum 'Color'"],
                 lambda n: (n + 3, 5), None, id="field values"),
    pytest.param(lambda n: one_enum(n, "    Red,\n    Red,\n    Red = 0,\n    Blue = 0\n"),
                 lambda n: ["Field 'Red' is defined multiple times in enum 'Color'"] * 2
                 + ["Field 'Blue' has value 0 which is already used by 'F0' in enum 'Color'"],
                 lambda n: (n + 4, 5), (lambda n: (n + 3, 5)), id="a repeated name's value counts for nothing"),
    pytest.param(lambda n: many_enums(n, "  e1 { B }\n"), lambda n: ["Enum 'e1' is defined multiple times"],
                 lambda n: (n + 2, 3), (3, 3), id="enum name in another case"),
]


def expected_text(findings):
    return "Semantic analysis failed: [" + ", ".join(f'"{f}"' for f in findings) + "]"


@pytest.mark.parametrize("count", [3, 20], ids=["few", "many"])
@pytest.mark.parametrize("source, findings, place, first", CASES)
def test_repeats_in_a_short_and_a_long_section(tmp_path, count, source, findings, place, first):
    text_of = source(count)
    path = tmp_path / "app.zelk"
    path.write_text(text_of)
    line, column = place(count)
    first_place = first(count) if callable(first) else first
    doors = {
        "load_str": (lambda: ZelkDatabase.load_str(text_of), "the source"),
        "load": (lambda: ZelkDatabase.load(str(path)), str(path)),
        "merge": (lambda: ZelkMerger().merge_strings([("base", "@DATA(z = 1)", 1.0), ("env", text_of, 1.0)]), "env"),
    }
    for door, (call, where) in doors.items():
        text = failure(call)
        assert expected_text(findings(count)) in text, (door, text)
        assert f"\n  in {where}, line {line}, column {column}" in text, (door, text)
        if first_place is None:
            assert "first defined" not in text, (door, text)
        else:
            assert f"\n  first defined at line {first_place[0]}, column {first_place[1]}" in text, (door, text)
