"""A declared type holds for every value it is given: a DATA entry's annotation checks a literal
as it checks the same value computed by a function that declares its result."""

import contextlib
import io

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger


def outcome(call, name):
    """The store's JSON of `name`, or the error's text."""
    with contextlib.redirect_stderr(io.StringIO()):
        try:
            return call().get_json(name)
        except ZelkError as e:
            return str(e)


# (annotation, value, the value's own type, whether the annotation refuses it). An array or
# tuple literal is typed by its items, and an item takes what a value of its element type takes.
ANNOTATED = [
    ("array<string>", "[1, 2]", "array<int>", True),
    ("array<int>", '["a", "b"]', "array<string>", True),
    ("array<bool>", "[1.5]", "array<double>", True),
    ("tuple<int, string>", 't:("a", 1)', "tuple<string,int>", True),
    ("tuple<int, string>", 't:(1, "a", true)', "tuple<int,string,bool>", True),
    ("array<int>", "[1, 2]", "array<int>", False),
    ("array<long>", "[1, 2]", "array<int>", False),
    ("array<double>", "[1, 2]", "array<int>", False),
    ("array<any>", '["a"]', "array<string>", False),
    ("array<string>", "[]", "array", False),
    ("tuple<int, string>", 't:(1, "a")', "tuple<int,string>", False),
    ("tuple<double, string>", 't:(1, "a")', "tuple<int,string>", False),
]


@pytest.mark.parametrize("annotation, value, own_type, refused", ANNOTATED)
def test_an_annotation_checks_a_literal_as_it_checks_a_computed_value(tmp_path, annotation, value, own_type, refused):
    code = f"@QUICKFUNCS(\n  ~f<{own_type}>() {{ return {value} }}\n)\n"
    sources = {
        "literal": f"@DATA(\n  ok = 1\n  x<{annotation}> = {value}\n)\n",
        "table": f"@DATA(\n  ok = 1\n  t: x<{annotation}> = {value}\n)\n",
        "computed": code + f"@DATA(\n  ok = 1\n  x<{annotation}> = f()\n)\n",
    }
    for spelling, source in sources.items():
        name = "t.x" if spelling == "table" else "x"
        doors = {
            "load_str": lambda: ZelkDatabase.load_str(source),
            "load": lambda: ZelkDatabase.load(write(tmp_path / spelling, {"main.zelk": source})),
            "merge_strings": lambda: ZelkMerger().merge_strings([("base", "@DATA(y = 1)", 1.0), ("s", source, 1.0)]),
        }
        for door, call in doors.items():
            got = outcome(call, name)
            if not refused:
                assert not got.startswith("[zelk"), (spelling, door, got)
            else:
                assert f"'{name}'" in got and f"declared as <{annotation.replace(' ', '')}> but" in got, (door, got)
                assert f"value is <{own_type}>" in got, (spelling, door, got)
