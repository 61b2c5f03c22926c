"""What the evaluation budget charges: the work each step does, all of it and only it.

Walks that compare, hash or write text count its bytes, so a small list standing for
gigabytes of text cannot hang a load; calls that read a few items (a slice, a search that
finds its item early, a length) are charged what they read and build, so ordinary programs
over large lists load; a pattern's compile is charged by its size, so a source gets the same
answer on every run; and once the budget is spent, the load says so once.

Each program runs in a child under a time bound and an address-space bound: a regression
hangs or exhausts memory, and must fail its test, not the run."""

import json
import subprocess
import sys
import textwrap

import pytest

from test_evaluation_budgets import load_in_child

TEXT_BUDGET = "the copies and built-in calls of one load may touch at most 2147483648 bytes of text"
VALUES_BUDGET = "the copies and built-in calls of one load may touch at most 30000000 values"
BUDGET = "Evaluation budget exhausted in '"


def program(functions, data):
    return f"@QUICKFUNCS(\n{functions}\n)\n@DATA(\n{data}\n)"


def doubling(leaf, levels):
    """g0 returns `leaf` (reading `a` and `b`); each g_i calls g_{i-1} twice: 2^levels leaves."""
    calls = [f"~g0<any>(a<any>, b<any>) => global {{ return {leaf} }}"]
    calls += [f"~g{i}<any>(a<any>, b<any>) => global {{ return [g{i - 1}(a, b), g{i - 1}(a, b)] }}"
              for i in range(1, levels + 1)]
    return "\n".join(calls)


# ---- walks over texts inside items ------------------------------------------------------

# Two 12 MiB texts differing in their last byte, in two-item lists: every comparison or hash
# of the lists reads 24 MiB while counting two items. 2^16 leaves would read terabytes.
TEXTS = (' let h = "".padLeft(6291456, "a")\n let x = h + h\n'
         ' let y = h + "".padLeft(6291455, "a") + "b"\n')
TEXT_WALKS = {
    "hashCode": "a.hashCode()",
    "distinct": "a.distinct().length()",
    "==": "a == b",
    "equals": "a.equals(b)",
    "contains": "[a].contains(b)",
    "Array.unique": "Array.unique([a, b]).length()",
    "containsValue": '{"k": a}.containsValue(b)',
}


@pytest.mark.parametrize("leaf", TEXT_WALKS.values(), ids=TEXT_WALKS.keys())
def test_walks_count_the_text_they_compare_or_hash(leaf):
    body = TEXTS + " return g16([x, y], [x, x])"
    source = program(doubling(leaf, 16) + f"\n~f<any>() => global {{\n{body}\n}}", "v = f()")
    outcome = load_in_child(source, timeout=60, memory_mib=2048)
    assert BUDGET in outcome["error"] and TEXT_BUDGET in outcome["error"]
    assert outcome["seconds"] < 20


def test_walks_over_texts_within_the_budget_give_their_answers():
    body = (TEXTS + ' let a = [x, y]\n let b = [x, x]\n'
            ' return {"eq": a == b, "equals": a.equals([x, y]), "in": [a].contains(b),'
            ' "distinct": [x, y, x].distinct().length(), "value": {"k": a}.containsValue([x, y]),'
            ' "hash": a.hashCode() == [x, y].hashCode()}')
    outcome = load_in_child(program(f"~f<any>() => global {{\n{body}\n}}", "v = f()"), read=["v"],
                            memory_mib=2048)
    expected = {"eq": False, "equals": True, "in": False, "distinct": 2, "value": True, "hash": True}
    assert json.loads(outcome["values"]["v"]) == expected
