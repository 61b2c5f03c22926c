"""Loads one after another in a process, each with its own ENUMS, functions and CONFIG: what a
load builds once and keeps (the method maps, the interpreter's stack, the registered enums)
must not carry one load's state into the next. Each source's values are its own, through a
load and through a merge, whatever ran before it."""

import json

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkMerger


def chain(depth):
    """f0 returns its argument; each f_i calls f_{i-1}: a call chain `depth` deep."""
    functions = ["~f0<int>(n<int>) => global { return n }"]
    functions += [f"~f{i}<int>(n<int>) => global {{ return f{i - 1}(n) + 1 }}" for i in range(1, depth + 1)]
    return "\n".join(functions)


def source(level_names, scale, depth, config=""):
    return (
        f"{config}"
        f"@ENUMS(\n  Level {{ {', '.join(level_names)} }}\n)\n"
        f"@QUICKFUNCS(\n{chain(depth)}\n"
        f"~scaled<int>(n<int>) => global {{ return n * {scale} }}\n"
        f'~label<string>(s<string>) => global {{ return s.toUpper() + "{scale}" }}\n)\n'
        "@DATA(\n"
        "  base = 7\n"
        "  same = base\n"
        "  level = Level.High\n"
        f"  deep = f{depth}(1)\n"
        "  times = scaled(base)\n"
        '  name = label("svc")\n'
        "  port = 8000\n"
        ")\n"
    )


# Two sources whose enums, functions, call depth and CONFIG all differ.
SOURCES = {
    "shallow": (source(["Low", "High"], 2, 1), {"level": {"enum_name": "Level", "field_name": "High", "value": 1}, "deep": 2, "times": 14, "name": "SVC2"}),
    "deep": (
        source(["Off", "Low", "Mid", "High"], 3, 400, '@CONFIG(version -> "1.0.0", error_handling -> "continue")\n'),
        {"level": {"enum_name": "Level", "field_name": "High", "value": 3}, "deep": 401, "times": 21, "name": "SVC3"},
    ),
}


def own_values(db, expected):
    data = json.loads(db.to_json())
    assert {key: data[key] for key in expected} == expected
    assert (data["base"], data["same"], data["port"]) == (7, 7, 8000)


@pytest.mark.parametrize("order", [["shallow", "deep", "shallow", "deep"], ["deep", "shallow", "deep", "shallow"]])
def test_each_load_in_a_row_gives_its_own_values(order):
    for name in order:
        text, expected = SOURCES[name]
        own_values(ZelkDatabase.load_str(text), expected)


def computed(values):
    """The values the functions computed (the merged ENUMS section decides an enum's number)."""
    return {key: value for key, value in values.items() if key != "level"}


def test_each_source_of_a_merge_is_computed_with_its_own_functions():
    # Each source is compiled on its own and the results merged: the second source's values
    # win where both write, and each was computed with its own functions.
    (shallow, shallow_values), (deep, deep_values) = SOURCES["shallow"], SOURCES["deep"]
    merged = ZelkMerger().with_strategy("secondary_wins").merge_strings([("a", shallow, 0.5), ("b", deep, 0.5)])
    own_values(merged, computed(deep_values))
    merged = ZelkMerger().with_strategy("secondary_wins").merge_strings([("b", deep, 0.5), ("a", shallow, 0.5)])
    own_values(merged, computed(shallow_values))
