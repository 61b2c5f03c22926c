"""What evaluating costs: reading, passing and capturing a value is O(1) whatever it holds
(containers are shared, copied only when changed), while every node evaluated, every regex
step and every compile counts against the load's budget, so ordinary work on large lists
loads and runaway work ends within seconds with the budget's message.

Each program runs in a child under a time bound and an address-space bound: a regression
hangs or exhausts memory, and must fail its test, not the run."""

import json
import subprocess
import sys
import textwrap

import pytest

from test_evaluation_budgets import load_in_child

STEPS_BUDGET = "one load may take at most"
VALUES_BUDGET = "the copies and built-in calls of one load may touch at most"


def big_list(name, count):
    return f"{name} = [{', '.join(map(str, range(count)))}]"


def program(functions, data):
    return f"@QUICKFUNCS(\n{functions}\n)\n@DATA(\n{data}\n)"


# ---- ordinary work on large lists loads --------------------------------------------------

CONCAT = ("~f<int>() => global {\n let a0 = Array.range(1, 10000).reverse()\n"
          + "".join(f" let a{i} = a{i - 1}.concat(a{i - 1})\n" for i in range(1, 8))
          + " return a7.sort().length()\n}")
TEN_LENGTHS = "~f<int>() => global { return " + " + ".join(["big.length()"] * 10) + " }"
HUNDRED_GETS = ("~f<int>() => global {\n let a = Array.range(0, 99999)\n return "
                + " + ".join(f"a.get({i})" for i in range(100)) + "\n}")
LAMBDA_LOOP = ("~f<int>() => global {\n let a = Array.range(0, 99999)\n"
               " let loop = (i, acc) => i >= 100 ? acc : loop(i + 1, acc + a.get(i))\n"
               " return loop(0, 0)\n}")
PASSED_LAMBDA_LOOP = ("~f<int>() => global {\n let a = Array.range(0, 99999)\n"
                      " let loop = (g, xs, i, acc) => i >= 100 ? acc : g(g, xs, i + 1, acc + xs.get(i))\n"
                      " return loop(loop, a, 0, 0)\n}")

ORDINARY = {
    "a sort of 1,280,000 concatenated items": (program(CONCAT, "v = f()"), {"v": "1280000"}),
    "a DATA list read by 100 values": (
        program("~f<int>() => global { return big.length() }",
                big_list("big", 100000) + "\n" + "\n".join(f"v{i} = f()" for i in range(100))),
        {"v0": "100000", "v99": "100000"}),
    "a DATA list passed to 100 calls": (
        program("~f<int>(a<array>) => global { return a.length() }",
                big_list("big", 100000) + "\n" + "\n".join(f"v{i} = f(big)" for i in range(100))),
        {"v0": "100000", "v99": "100000"}),
    "ten lengths of a million items": (program(TEN_LENGTHS, big_list("big", 1000000) + "\nv = f()"),
                                      {"v": "10000000"}),
    "a hundred gets in one expression": (program(HUNDRED_GETS, "v = f()"), {"v": "4950"}),
    "a recursive lambda loop over 100,000 items": (program(LAMBDA_LOOP, "v = f()"), {"v": "4950"}),
    "a lambda passed itself and the list": (program(PASSED_LAMBDA_LOOP, "v = f()"), {"v": "4950"}),
    "a million-item list passed to sixty calls": (
        program("~f<int>(a<array>) => global { return a.length() }",
                big_list("big", 1000000) + "\n" + "\n".join(f"v{i} = f(big)" for i in range(60))),
        {"v0": "1000000", "v59": "1000000"}),
}


@pytest.mark.parametrize("source, values", ORDINARY.values(), ids=ORDINARY.keys())
def test_ordinary_work_on_large_lists_loads(source, values):
    outcome = load_in_child(source, read=list(values), timeout=120)
    assert outcome.get("error") is None, outcome.get("error", "")[:500]
    assert outcome["values"] == values


def test_a_change_to_a_shared_list_reaches_no_other_holder():
    functions = ("~f<array>(a<array>) => global {\n let b = a\n let c = b.set(0, 9).push(7)\n"
                 " let d = (x) => x.push(8)\n return [a, b, c, d(a), a]\n}")
    outcome = load_in_child(program(functions, "big = [1, 2]\nv = f(big)"), read=["v", "big"])
    assert outcome["values"] == {"v": "[[1,2],[1,2],[9,2,7],[1,2,8],[1,2]]", "big": "[1,2]"}


# ---- runaway work ends with the budget's message -----------------------------------------

def doubling(leaf, levels, op="+"):
    """g0 returns `leaf`; each g_i returns g_{i-1}() `op` g_{i-1}()."""
    calls = [f"~g0<any>() => global {{ return {leaf} }}"]
    calls += [f"~g{i}<any>() => global {{ return g{i - 1}() {op} g{i - 1}() }}" for i in range(1, levels + 1)]
    return "\n".join(calls)


SUM = " + ".join(["1"] * 20000)
CONJUNCTION = " && ".join(["1 < 2"] * 10000)
RUNAWAY = {
    "a sum of literals, doubled": (program(doubling(SUM, 16), "v = g16()"), STEPS_BUDGET),
    "a conjunction of comparisons, doubled": (program(doubling(CONJUNCTION, 16, "&&"), "v = g16()"), STEPS_BUDGET),
    "a default that adds literals, for 20,000 values": (
        program(f"~f<int>(x<int> = {SUM}) => global {{ return x }}", "\n".join(f"v{i} = f()" for i in range(20000))),
        STEPS_BUDGET),
    "a backtracking word-boundary scan, doubled": (
        program(doubling('r:("\\\\b(a|aa)*c").test("' + "a" * 27 + '")', 10, "||"), "v = g10()"), VALUES_BUDGET),
    "a recursive lambda that branches": (
        program("~f<int>() => global {\n let h = (g, n) => n <= 0 ? 1 : g(g, n - 1) + g(g, n - 1)\n"
                " return h(h, 40)\n}", "v = f()"), STEPS_BUDGET),
}


@pytest.mark.parametrize("source, budget", RUNAWAY.values(), ids=RUNAWAY.keys())
def test_runaway_work_ends_within_seconds_naming_the_budget(source, budget):
    outcome = load_in_child(source, timeout=60, memory_mib=1024)
    assert "Evaluation budget exhausted in '" in outcome["error"]
    assert budget in outcome["error"]
    assert outcome["seconds"] < 10


# Sixty lists, each holding the one before twice: 60 steps build a tree of 2^60 leaves,
# since the items are shared. Every walk over it counts what it visits, so none runs on.
def shared_tree(levels):
    return " let a0 = [1.5]\n" + "".join(f" let a{i} = [a{i - 1}, a{i - 1}]\n" for i in range(1, levels + 1))


SHARED_TREE = shared_tree(60)
WALKS = {
    "==": "return a60 == a60",
    "contains": "return [a60].contains(a60)",
    "equals": "return a60.equals(a60)",
    "distinct": "return [a60, a60].distinct().length()",
    "json": "return a60.json().length()",
    "hashCode": "return a60.hashCode()",
    "size": "return a60.size()",
    "toBytes": "return a60.toBytes().length()",
    "Qel.Print": "Qel.Print(a60)\n return 1",
    "Qel.Log": "Qel.Log(a60)\n return 1",
    "Qel.Format": 'return Qel.Format("{0}", a60).length()',
}


@pytest.mark.parametrize("walk", WALKS.values(), ids=WALKS.keys())
def test_walks_over_a_shared_tree_end_within_seconds(walk):
    source = program("~f<any>() => global {\n" + SHARED_TREE + " " + walk + "\n}", "v = f()")
    outcome = load_in_child(source, read=["v"], timeout=60, memory_mib=2048)
    assert "Evaluation budget exhausted in '" in outcome["error"] or "Result too large" in outcome["error"]
    assert outcome["seconds"] < 10


def test_walks_over_shared_items_give_their_answers():
    body = shared_tree(10) + (' return {"eq": a10 == a10, "in": [a9].contains(a9), "json": a3.json(),'
                              ' "distinct": [a2, a2, a1].distinct().length()}')
    outcome = load_in_child(program("~f<any>() => global {\n" + body + "\n}", "v = f()"), read=["v"])
    a3 = [1.5]
    for _ in range(3):
        a3 = [a3, a3]
    expected = {"eq": True, "in": True, "json": json.dumps(a3, separators=(",", ":")), "distinct": 2}
    assert json.loads(outcome["values"]["v"]) == expected


def test_patterns_compiled_again_and_again_count_their_compiles():
    # Forty slow patterns cycled through the cache: every call compiles.
    patterns = [f"(\\\\w{{200}}|x{i})+y" for i in range(40)]
    leaf = " || ".join(f'r:("{p}").test("z")' for p in patterns)
    outcome = load_in_child(program(doubling(leaf, 10), "v = g10()"), timeout=60, memory_mib=2048)
    assert "Evaluation budget exhausted in '" in outcome["error"]
    assert outcome["seconds"] < 10


def test_after_the_budget_is_spent_later_values_fail_at_once():
    # The first value spends the budget; each later one would share a million items. None
    # of them runs, and the load ends without holding them.
    spend = doubling(SUM, 16)
    functions = spend + "\n~f<int>(a<array>) => global { return a.length() }"
    data = big_list("big", 1000000) + "\nw = g16()\n" + "\n".join(f"v{i} = f(big)" for i in range(60))
    outcome = load_in_child(program(functions, data), timeout=60, memory_mib=1024)
    errors = outcome["error"]
    assert "Execution of 'g16' at DATA.w failed" in errors
    assert outcome["seconds"] < 10


# ---- the same facts through every entry -------------------------------------------------

DOOR_CHILD = textwrap.dedent("""
    import json, os, sys
    from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger
    door, folder, read, source = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.stdin.read()
    path = os.path.join(folder, "s.zelk")
    try:
        if door == "load_str":
            db = ZelkDatabase.load_str(source)
        elif door == "merge_strings":
            db = ZelkMerger().merge_strings([("a", "@DATA(\\n other = 1\\n)", 1.0), ("b", source, 1.0)])
        else:
            with open(path, "w") as file:
                file.write(("@DLM(DEncryptor.aes256)\\n" if door == "encrypted build" else "") + source)
            db = ZelkDatabase.load(path)
        print(json.dumps({"values": {p: db.get_json(p) for p in read}}))
    except ZelkError as error:
        print(json.dumps({"error": str(error)}))
""")

DOOR_CASES = {
    "a passed list loads": (ORDINARY["a DATA list passed to 100 calls"][0], ["v0", "v99"]),
    "a doubled sum ends": (RUNAWAY["a sum of literals, doubled"][0], []),
}


@pytest.mark.parametrize("case", DOOR_CASES.keys())
@pytest.mark.parametrize("door", ["load_str", "load", "merge_strings", "encrypted build"])
def test_sharing_and_the_step_budget_hold_through_every_entry(tmp_path, door, case):
    source, read = DOOR_CASES[case]
    done = subprocess.run([sys.executable, "-c", DOOR_CHILD, door, str(tmp_path), json.dumps(read)], input=source,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    outcome = json.loads(done.stdout)
    if read:
        assert outcome == {"values": {path: "100000" for path in read}}
    else:
        assert STEPS_BUDGET in outcome["error"]
