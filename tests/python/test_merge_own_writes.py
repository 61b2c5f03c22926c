"""A source is the writes its own load keeps, and its writes stand or fall together against
the sources taken before it, never against each other: a value with members below it stays
whole with them, an empty table line that its load keeps nothing of pushes nothing out, and a
group array meeting only standing group arrays is combined into them however many agreed.
Each shape through every way into a merge, in every order of the sources."""

import itertools

import pytest

from merge_doors import DOORS, outcome, own, winner


def data(text):
    return f"@DATA(\n  {text}\n)"


def doors_for(count):
    return [d for d in DOORS if d.takes(count)]


def precedence(strategy, weights):
    """The order in which the sources are taken: heavier first, earlier on equal weights."""
    count = len(weights)
    if strategy == "secondary_wins":
        return list(range(count))[::-1]
    if strategy == "weighted_priority":
        return sorted(range(count), key=lambda i: (-weights[i], i))
    return list(range(count))


# A value and members below it, both kept by their own load, against another source's member:
# the taken-first source's own store, whole, in every order.
# {text with a value and a member below it, text of another source's member}
VALUE_AND_MEMBERS = [
    ("a = 5\n  a: x = 6", "a: x = 7"),
    ("a = [1, 2]\n  a: x = 6", "a: x = 7"),
    ("a = 5\n  a: x = 6", "a: y = 7"),
    ("a = t:(1, 2)\n  a.x: y = 6", "a.x: y = 7"),
]


@pytest.mark.parametrize("door", doors_for(2), ids=repr)
@pytest.mark.parametrize("strategy", ["weighted_priority", "primary_wins", "secondary_wins"])
@pytest.mark.parametrize("whole,member", VALUE_AND_MEMBERS)
def test_a_value_and_its_own_members_stand_together(door, strategy, whole, member, tmp_path):
    for texts in itertools.permutations([data(whole), data(member)]):
        for wanted in ([0.3, 0.7], [0.7, 0.3]):
            weights = door.weights(2, wanted)
            first = winner(strategy, weights)
            if texts[first] == data(member) and member.startswith("a: y"):
                # The value meets the member below it and falls; its own member stands
                # beside the other.
                want = own(data("a: y = 7, x = 6"))
            else:
                want = own(texts[first])
            got = outcome(door, list(texts), strategy, "concat_dedup", tmp_path, wanted)
            assert got == ("store", want), (texts, weights)


# An empty table line writes only what its own load keeps: `a:` nothing, `a.b:` an object at
# `a`. What it does not keep meets nothing, under every strategy and in every order.
# {the line, the other source, what every merge gives (None: the winner's own store)}
EMPTY_LINES = [
    ("a:", "a = 5", "a = 5"),
    ("a:", "a = [1]", "a = [1]"),
    ("a:", "a = []", "a = []"),
    ("a:", "a = {}", "a = {}"),
    ("a:", "a:: 1", "a:: 1"),
    ("a.b:", "a = {}", "a = {}"),
    ("a.b:", "a: c = 1", "a: c = 1"),
    ("a.b:", "a = 5", None),
]


@pytest.mark.parametrize("door", doors_for(2), ids=repr)
@pytest.mark.parametrize("strategy", ["weighted_priority", "primary_wins", "secondary_wins", "throw_on_conflict"])
@pytest.mark.parametrize("line,other,merged", EMPTY_LINES)
def test_an_empty_table_line_writes_what_its_load_keeps(door, strategy, line, other, merged, tmp_path):
    for texts in itertools.permutations([data(line), data(other)]):
        got = outcome(door, list(texts), strategy, "concat_dedup", tmp_path, [0.3, 0.7])
        if merged is not None:
            assert got == ("store", own(data(merged))), texts
        elif strategy == "throw_on_conflict":
            assert got == ("conflict", ["DATA.a"]), texts
        else:
            assert got == ("store", own(texts[winner(strategy, door.weights(2, [0.3, 0.7]))])), texts


# Three to five group arrays, some agreeing: every one is combined into what stands, the
# first-taken source's items first, however many agreed before it.
GROUPS = [
    ["b:: 1", "b:: 1", "b:: 2"],
    ["b:: 1", "b:: 2", "b:: 1, 2", "b:: 3"],
    ["b:: 1", "b:: 1", "b:: 1", "b:: 2", "b:: 3"],
]


def items_of(text):
    return [int(i) for i in text.split("::")[1].split(",")]


@pytest.mark.parametrize("strategy,weights", [("primary_wins", None), ("secondary_wins", None),
                                              ("weighted_priority", [0.1, 0.25, 0.5, 0.7, 0.9])])
@pytest.mark.parametrize("sources", GROUPS, ids=lambda s: " | ".join(s))
def test_every_agreeing_group_array_is_combined(sources, strategy, weights, tmp_path):
    count = len(sources)
    orders = list(itertools.permutations(range(count)))
    doors = [d for d in doors_for(count) if count <= 3 or d.name == "merge_strings"]
    for n, order in enumerate(orders):
        texts = [data(sources[i]) for i in order]
        for door in doors if n % 7 == 0 else doors[:1]:
            door_weights = door.weights(count, weights[:count] if weights else [1.0] * count)
            want = []
            for i in precedence(strategy, door_weights):
                want += [item for item in items_of(sources[order[i]]) if item not in want]
            got = outcome(door, texts, strategy, "concat_dedup", tmp_path,
                          weights[:count] if weights else None)
            assert got[0] == "store" and got[1]["b"] == ("array", want), (door, texts)


# Sources that agree on a value, each with members of its own below it, meet only where those
# members do: the same source twice merges to its own store, also under throw_on_conflict, and
# an agreeing value does not push out the members its own source wrote below it.
# {the sources, what every merge gives in every order (None: a conflict at DATA.a.x, else the
# winner's member)}
AGREEING_VALUES = [
    (["a = 5\n  a: x = 6", "a = 5\n  a: x = 6"], "a = 5\n  a: x = 6"),
    (["a = 5\n  a: x = 6", "a = 5\n  a: x = 6", "a = 5\n  a: x = 6"], "a = 5\n  a: x = 6"),
    (["a = 5\n  a: x = 6", "a = 5"], "a = 5\n  a: x = 6"),
    (["a = [1, 2]\n  a.x: y = 6", "a = [1, 2]\n  a: z = 1"], "a = [1, 2]\n  a.x: y = 6\n  a: z = 1"),
    (["a = 5\n  a: x = 6", "a = 5\n  a: x = 7"], None),
]


@pytest.mark.parametrize("strategy", ["weighted_priority", "primary_wins", "secondary_wins", "throw_on_conflict"])
@pytest.mark.parametrize("sources,merged", AGREEING_VALUES)
def test_members_below_an_agreeing_value_meet_only_one_another(sources, merged, strategy, tmp_path):
    count = len(sources)
    for texts in set(itertools.permutations([data(s) for s in sources])):
        for door in doors_for(count):
            got = outcome(door, list(texts), strategy, "concat_dedup", tmp_path, [0.7, 0.3, 0.5][:count])
            if merged is not None:
                assert got == ("store", own(data(merged))), (door, texts)
            elif strategy == "throw_on_conflict":
                assert got[0] == "conflict" and "DATA.a.x" in got[1], (door, texts)
            else:
                first = precedence(strategy, door.weights(count, [0.7, 0.3, 0.5][:count]))[0]
                assert got[0] == "store" and got[1]["a.x"] == own(texts[first])["a.x"], (door, texts)
