"""Shapes where the order of the sources, or of one source's lines, once decided whether a merge
succeeds or what it keeps. Each path is decided from every source's writes at once: every
order of the list gives the same store, or every order refuses, through every way into a
merge."""

import itertools

import pytest

from merge_doors import DOORS, outcome, own


def data(text):
    return f"@DATA(\n  {text}\n)"


def every_order(door, sources, strategy, array_strategy, tmp_path):
    """The outcome of each order of `sources` ((text, weight) pairs) through `door`."""
    for order in itertools.permutations(sources):
        texts, weights = [data(t) for t, _ in order], [w for _, w in order]
        yield order, outcome(door, texts, strategy, array_strategy, tmp_path, weights)


def doors_for(count, weighted=False):
    """The doors that take `count` sources (and weights the caller names, when `weighted`)."""
    return [d for d in DOORS if d.takes(count) and (not weighted or d.fixed_weights is None)]


# A list written beside a group array of the same items, before it, is replaced by the array
# in its source's own load; the array stands beside what another source writes below its
# path, so no order refuses.
@pytest.mark.parametrize("door", doors_for(2), ids=repr)
@pytest.mark.parametrize("below", ["a: y = 1", "a = { y = 1 }"])
def test_a_list_its_own_group_array_replaced_meets_nothing_below(door, below, tmp_path):
    sources = [("a = [1, 2]\n  a:: 1, 2", 1.0), (below, 1.0)]
    for order, got in every_order(door, sources, "throw_on_conflict", "concat", tmp_path):
        assert got == ("store", own(data("a:: 1, 2\n  a: y = 1"))), order


# Pairs that meet refuse the merge whatever else the sources write: an object without members
# meets a list, though each agrees with a group array of the list's items.
@pytest.mark.parametrize("door", doors_for(3), ids=repr)
def test_every_order_refuses_a_pair_that_meets(door, tmp_path):
    sources = [("a:: 1, 2", 1.0), ("a = {}", 1.0), ("a = [1, 2]", 1.0)]
    for order, got in every_order(door, sources, "throw_on_conflict", "concat_dedup", tmp_path):
        assert got == ("conflict", ["DATA.a"]), order


# Under weighted_priority a write that does not stand decides nothing: the heaviest value
# pushes out both group arrays, which are never combined; a value beaten by a member below
# its path does not push out the lighter group array there.
# {sources with their weights, the store every order gives}
WEIGHED = [
    ([("a:: 1", 0.1), ('a:: "s"', 0.2), ("a = 5", 0.9)], "a = 5"),
    ([("b:: 1", 0.25), ("b = 5", 0.8), ("b: x = 1", 1.0)], "b:: 1\n  b: x = 1"),
]


@pytest.mark.parametrize("door", doors_for(3, weighted=True), ids=repr)
@pytest.mark.parametrize("array_strategy", ["replace", "concat_dedup"])
@pytest.mark.parametrize("sources, expected", WEIGHED)
def test_the_heaviest_standing_write_decides(door, array_strategy, sources, expected, tmp_path):
    for order, got in every_order(door, sources, "weighted_priority", array_strategy, tmp_path):
        assert got == ("store", own(data(expected))), order
