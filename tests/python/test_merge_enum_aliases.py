"""An imported enum value is named by its alias, the enum and the field, and a merge compares
it by that name: one field under one alias is one value, while the same field imported under
two aliases, or from two files declaring an enum of one name, is two (each reads back its own
enum name), so throw_on_conflict refuses it. A conflict names both values and the sources that
give them, in every door and order."""

import json
import pickle

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

from merge_doors import write_all

FLAGS = "@ENUMS(FlagState { Off, Rollout, On })"
# Another file declaring an enum of the same name: the same text in another file, and one
# whose fields are numbered otherwise.
TWIN = FLAGS
OTHER = "@ENUMS(FlagState { Off = 0, On = 1, Rollout = 2 })"


def source(alias, file, field):
    return f'@IMPORTS({alias} from "./{file}")\n@DATA(checkout_v2.state: flag = {alias}.FlagState.{field})'


def run(door, paths):
    merger = ZelkMerger().with_strategy("throw_on_conflict")
    if door == "merge_strings":
        return merger.merge_strings([(f"s{i}", open(p).read(), 0.5) for i, p in enumerate(paths)])
    if door == "merge_files":
        return merger.merge_files(paths)
    if door == "merge_files_weighted":
        return merger.merge_files_weighted([(p, 0.5) for p in paths])
    first, second = (ZelkDatabase.load(p) for p in paths)
    if door == "merge_with of pickled stores":
        first, second = (pickle.loads(pickle.dumps(db)) for db in (first, second))
    return first.merge_with(second, strategy="throw_on_conflict")[0]


FILE_DOORS = ["merge_strings", "merge_files", "merge_files_weighted"]
STORE_DOORS = ["merge_with", "merge_with of pickled stores"]


@pytest.fixture
def folder(tmp_path, monkeypatch):
    # A text source's imports are found from the working folder, a file's from its own.
    monkeypatch.chdir(tmp_path)
    for name, text in [("flags.zelk", FLAGS), ("twin.zelk", TWIN), ("other.zelk", OTHER)]:
        (tmp_path / name).write_text(text)
    return tmp_path


def labels(door, paths):
    return [f"s{i}" if door == "merge_strings" else ("self", "other")[i] if door in STORE_DOORS else p
            for i, p in enumerate(paths)]


@pytest.mark.parametrize("door", FILE_DOORS + STORE_DOORS)
def test_one_field_under_one_alias_is_one_value(folder, door):
    paths = write_all(folder, [source("f", "flags.zelk", "Rollout"), source("f", "flags.zelk", "Rollout")])
    db = run(door, paths)
    assert json.loads(db.get_json("checkout_v2.state.flag")) == {
        "enum_name": "f.FlagState", "field_name": "Rollout", "value": 1}


# (first source's alias, file and field; second's): what makes two values.
TWO_VALUES = [
    (("f", "flags.zelk", "Rollout"), ("f", "flags.zelk", "On")),  # two fields under one alias
    (("f", "flags.zelk", "Rollout"), ("ff", "flags.zelk", "Rollout")),  # one field under two aliases
    (("f", "flags.zelk", "Rollout"), ("ff", "flags.zelk", "On")),
    (("f", "flags.zelk", "Rollout"), ("g", "other.zelk", "Rollout")),  # two files, one enum name
    (("f", "flags.zelk", "Rollout"), ("g", "twin.zelk", "Rollout")),
]


@pytest.mark.parametrize("door", FILE_DOORS + STORE_DOORS)
@pytest.mark.parametrize("first, second", TWO_VALUES)
@pytest.mark.parametrize("swap", [False, True])
def test_two_values_conflict_naming_both(folder, door, first, second, swap):
    spelled = [first, second][::-1] if swap else [first, second]
    paths = write_all(folder, [source(*s) for s in spelled])
    with pytest.raises(ZelkError) as e:
        run(door, paths)
    a, b = labels(door, paths)
    values = [f"{alias}.FlagState.{field}" for alias, _, field in spelled]
    assert str(e.value).endswith(
        f"Conflict between source[0] ('{a}') and source[1] ('{b}') (ThrowOnConflict) at DATA.checkout_v2.state.flag: "
        f"{values[0]} from source[0] against {values[1]} from source[1]"), str(e.value)
    # Merged otherwise, the winner's value stands with its own enum name.
    merged = ZelkMerger().with_strategy("primary_wins").merge_files(paths)
    assert json.loads(merged.get_json("checkout_v2.state.flag"))["enum_name"] == f"{spelled[0][0]}.FlagState"


# What a conflict shows of other writes: a text, a group array, members below, kept short.
def test_conflict_names_what_each_source_writes():
    cases = [
        ('x = "a"', 'x = "b"', 'DATA.x: "a" from source[0] against "b" from source[1]'),
        ("x:: 1, 2", "x = 3", "DATA.x: the group array [1,2] from source[0] against 3 from source[1]"),
        ("x = 1", "x.y: z = 2", "DATA.x: 1 from source[0] against members below it from source[1]"),
        (f'x = "{"é" * 40}"', 'x = "b"', f'DATA.x: "{"é" * 29}… from source[0] against "b" from source[1]'),
    ]
    for first, second, tail in cases:
        with pytest.raises(ZelkError) as e:
            ZelkMerger().with_strategy("throw_on_conflict").merge_strings(
                [("a", f"@DATA({first})", 0.5), ("b", f"@DATA({second})", 0.5)])
        assert str(e.value).endswith(tail), str(e.value)
