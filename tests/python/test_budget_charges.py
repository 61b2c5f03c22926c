"""What the evaluation budget charges: the work each step does, all of it and only it.

Walks that compare, hash or write text count its bytes, so a small list standing for
gigabytes of text cannot hang a load; calls that read a few items (a slice, a search that
finds its item early, a length) are charged what they read and build, so ordinary programs
over large lists load; a pattern's compile is charged by its size, so a source gets the same
answer on every run; and once the budget is spent, the load says so once.

Each program runs in a child under a time bound and an address-space bound: a regression
hangs or exhausts memory, and must fail its test, not the run."""

import json
import re
import subprocess
import sys
import textwrap
import time

import pytest

from test_evaluation_budgets import load_in_child
from test_evaluation_work import DOOR_CHILD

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


# ---- calls charged what they read and build ----------------------------------------------

def big_list(name, count):
    return f"{name} = [{', '.join(map(str, range(count)))}]"


def entries(count, value):
    return "\n".join(f"p{i} = {value.format(i=i)}" for i in range(count))


# Each reads a few items of a 100,000-item list (or a 10,000-key object) in 300 or 10,000
# entries: some thousands of items of real work, which a charge for the whole receiver at
# every call made tens of millions and refused.
FEW_ITEMS = {
    "slice": ("~page<array>(i<int>) => global { return big.slice(i * 10, i * 10 + 10) }",
              big_list("big", 100000), entries(300, "page({i})"), {"p299": "[2990,2991,2992,2993,2994,2995,2996,2997,2998,2999]"}),
    "Array.slice": ("~page<array>(i<int>) => global { return Array.slice(big, i * 10, i * 10 + 10) }",
                    big_list("big", 100000), entries(300, "page({i})"), {"p299": "[2990,2991,2992,2993,2994,2995,2996,2997,2998,2999]"}),
    "Random.choice": ("~pick<int>(i<int>) => global { return Random.choice(big) * 0 + i }",
                      big_list("big", 100000), entries(300, "pick({i})"), {"p299": "299"}),
    "indexOf finding the first item": ("~find<int>(i<int>) => global { return big.indexOf(0) + i }",
                                       big_list("big", 100000), entries(300, "find({i})"), {"p299": "299"}),
    "contains finding the first item": ("~find<bool>(i<int>) => global { return big.contains(0) }",
                                        big_list("big", 100000), entries(300, "find({i})"), {"p299": "true"}),
    "second": ("~second<int>(i<int>) => global { return big.second() + i }",
               big_list("big", 100000), entries(300, "second({i})"), {"p299": "300"}),
    "count of an object": ("~keys<int>(i<int>) => global { return obj.count() + i }",
                           "obj = {" + ", ".join(f"k{i} = {i}" for i in range(10000)) + "}",
                           entries(10000, "keys({i})"), {"p9999": "19999"}),
}


@pytest.mark.parametrize("functions, big, data, values", FEW_ITEMS.values(), ids=FEW_ITEMS.keys())
def test_calls_that_read_a_few_items_are_charged_for_those(functions, big, data, values):
    outcome = load_in_child(program(functions, big + "\n" + data), read=list(values), timeout=60)
    assert outcome.get("error") is None, outcome.get("error", "")[:500]
    assert outcome["values"] == values


@pytest.mark.parametrize("door", ["load", "merge_strings", "encrypted build"])
def test_pages_of_a_large_list_load_through_every_entry(tmp_path, door):
    functions, big, data, values = FEW_ITEMS["slice"]
    done = subprocess.run([sys.executable, "-c", DOOR_CHILD, door, str(tmp_path), json.dumps(list(values))],
                          input=program(functions, big + "\n" + data), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert json.loads(done.stdout) == {"values": values}


def test_a_list_built_by_push_is_charged_each_copy_once():
    # 52 rounds of 100 pushes: 5,200 items and about 13.5 million item copies, under the
    # budget's 30 million when each push is charged the list it builds, and not before.
    body = (" let inner = (a, j) => j >= 100 ? a : inner(a.push(j), j + 1)\n"
            " let outer = (a, i) => i >= 52 ? a : outer(inner(a, 0), i + 1)\n"
            " return outer([], 0).length()")
    outcome = load_in_child(program(f"~f<int>() => global {{\n{body}\n}}", "v = f()"), read=["v"])
    assert outcome.get("error") is None, outcome.get("error", "")[:500]
    assert outcome["values"] == {"v": "5200"}


def test_a_search_is_still_charged_every_item_it_visits():
    # indexOf of an item that is not there, 2^10 times over a million items: a billion
    # comparisons, refused within seconds.
    calls = ["~s0<int>(a<array>) => global { return a.indexOf(-1) }"]
    calls += [f"~s{i}<int>(a<array>) => global {{ return s{i - 1}(a) + s{i - 1}(a) }}" for i in range(1, 11)]
    body = " return s10(Array.range(0, 999999))"
    outcome = load_in_child(program("\n".join(calls) + f"\n~f<int>() => global {{\n{body}\n}}", "v = f()"))
    assert "Evaluation budget exhausted in 'Array.indexOf'" in outcome["error"]
    assert VALUES_BUDGET in outcome["error"]
    assert outcome["seconds"] < 20


# ---- texts shared, as containers are ---------------------------------------------------

SIXTEEN_MIB = ' let h = "".padLeft(8388608, "a")\n let t = h + h\n'
READS = {
    # 512 calls each passed a 16 MiB text: 8 GiB if each pass copied it.
    "a 16 MiB text passed to 512 calls": (
        "\n".join(["~r0<int>(s<string>) => global { return s.length() == 16777216 ? 1 : 0 }"]
                  + [f"~r{i}<int>(s<string>) => global {{ return r{i - 1}(s) + r{i - 1}(s) }}" for i in range(1, 10)]),
        SIXTEEN_MIB + " return r9(t)", "512"),
    # 2,000 lengths of a 1 MB text in one expression.
    "2,000 lengths of a 1 MB text": (
        "", ' let t = "".padLeft(1000000, "a")\n return ' + " + ".join(["t.length()"] * 2000), "2000000000"),
    # A loop of 40,000 rounds, each reading a 64 KiB text twice.
    "a text read in a loop of 40,000 rounds": (
        "", ' let h = "".padLeft(65536, "a")\n'
            " let inner = (acc, j) => j >= 400 ? acc : inner(acc + (h.length() == 65536 && !h.isEmpty() ? 1 : 0), j + 1)\n"
            " let outer = (acc, i) => i >= 100 ? acc : outer(acc + inner(0, 0), i + 1)\n"
            " return outer(0, 0)", "40000"),
}


@pytest.mark.parametrize("functions, body, value", READS.values(), ids=READS.keys())
def test_reading_a_text_costs_one_unit_whatever_it_holds(functions, body, value):
    source = program(functions + f"\n~f<int>() => global {{\n{body}\n}}", "v = f()")
    outcome = load_in_child(source, read=["v"], memory_mib=2048)
    assert outcome.get("error") is None, outcome.get("error", "")[:500]
    assert outcome["values"] == {"v": value}
    assert outcome["seconds"] < 20


@pytest.mark.parametrize("leaf, kind", [('(s + "x").length()', "string"), ('$"{s}x".length()', "string"),
                                        ('("x" + s).length()', "string"), ("s == s ? 1 : 0", "string"),
                                        ("s <= s ? 1 : 0", "any")])
def test_texts_built_from_a_shared_text_are_charged_their_bytes(leaf, kind):
    # Passing the 8 MiB text is free, so 2^16 texts built from it (or comparisons of it) are
    # where the work is: half a terabyte of copying, refused within seconds.
    calls = [f"~g0<int>(s<{kind}>) => global {{ return {leaf} }}"]
    calls += [f"~g{i}<int>(s<{kind}>) => global {{ return g{i - 1}(s) + g{i - 1}(s) }}" for i in range(1, 17)]
    source = program("\n".join(calls) + f"\n~f<int>() => global {{\n{SIXTEEN_MIB} return g16(h)\n}}", "v = f()")
    outcome = load_in_child(source, timeout=60, memory_mib=2048)
    assert BUDGET in outcome["error"] and TEXT_BUDGET in outcome["error"]
    assert outcome["seconds"] < 20


def test_a_text_shared_by_many_holders_stays_as_each_wrote_it():
    body = (' let a = "abc"\n let b = a\n let c = b + "d"\n let o = {"k": a}\n let p = o.set("k", c)\n'
            ' return [a, b, c, o.get("k"), p.get("k"), a.toUpper(), a]')
    outcome = load_in_child(program(f"~f<any>() => global {{\n{body}\n}}", "s = \"xyz\"\nv = f()\nw = s"),
                            read=["v", "w", "s"])
    assert outcome["values"] == {"v": '["abc","abc","abcd","abc","abcd","ABC","abc"]', "w": '"xyz"', "s": '"xyz"'}

# ---- one report once the budget is spent --------------------------------------------------

def test_the_spent_budget_is_reported_once_with_the_entries_it_left():
    # w spends the budget; the references and calls after it are left, named in one line.
    spend = ["~g0<int>() => global { return " + " + ".join(["1"] * 20000) + " }"]
    spend += [f"~g{i}<int>() => global {{ return g{i - 1}() + g{i - 1}() }}" for i in range(1, 17)]
    functions = "\n".join(spend) + "\n~h<int>(n<int>) => global { return n }"
    data = ("base = 1\nw = g16()\n" + "\n".join(f"r{i} = base" for i in range(150))
            + "\n" + "\n".join(f"c{i} = h({i})" for i in range(5)))
    errors = load_in_child(program(functions, data), timeout=60)["error"]
    assert "Execution of 'g16' at DATA.w failed" in errors
    assert errors.count(BUDGET) == 1
    assert errors.count("Left unresolved once the evaluation budget was spent (155 entries): DATA.r0, DATA.r1,") == 1
    assert "DATA.r98, DATA.r99 and 55 more" in errors
    assert "DATA.r100" not in errors and "DATA.c4" not in errors


# ---- one answer for one source ---------------------------------------------------------

DETERMINISM_CHILD = textwrap.dedent("""
    import json, sys
    from tallowcrest.zelk import ZelkDatabase, ZelkError
    source = sys.stdin.read()
    errors = []
    for _ in range(2):
        try:
            ZelkDatabase.load_str(source)
            errors.append(None)
        except ZelkError as error:
            errors.append(str(error))
    print(json.dumps(errors))
""")


def test_pattern_compiles_are_charged_alike_on_every_run():
    # Entries that each compile forty patterns, more than the cache keeps, until the budget
    # runs out: the entry it runs out in depends on what compiling is charged. Charged by
    # time, it moved from run to run; and a second load in the same process found the
    # patterns cached. Charged by size, both loads end at the same place.
    patterns = [f"(\\\\w{{200}}|x{i})+y" for i in range(40)]
    leaf = " || ".join(f'r:("{p}").test("z")' for p in patterns)
    functions = f"~t<bool>(n<int>) => global {{ return {leaf} }}"
    source = program(functions, "\n".join(f"v{i} = t({i})" for i in range(400)))
    done = subprocess.run([sys.executable, "-c", DETERMINISM_CHILD], input=source, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    first, second = json.loads(done.stdout)
    assert first is not None and BUDGET in first
    assert first == second


# ---- every built-in over a container or a text ------------------------------------------

# Receivers: `x` in each call. Small ones hold 10 items, 10 keys or 10 bytes (letters,
# spaces or a blob's); large ones 100,000 items, 10,000 keys or 1,000,000 bytes.
RECEIVERS = {
    "array": ("Array.range(0, 9)", "Array.range(0, 99999)"),
    "object": ("small", "large"),
    "text": ('"".padLeft(10, "a")', '"".padLeft(1000000, "a")'),
    "spaces": ('"".padLeft(10, " ")', '"".padLeft(1000000, " ")'),
    "blob": ('b:("QUFBQUFBQUFBQQ==")', 'b:("' + "QUFB" * 333334 + '")'),
}
OBJECTS = ("small = {" + ", ".join(f"k{i} = {i}" for i in range(10)) + "}\n"
           "large = {" + ", ".join(f"k{i} = {i}" for i in range(10000)) + "}")

# Calls that read a few items or bytes (found at once, read by position, counted), or whose
# result is small: charged alike on a small and on a large receiver.
READ_A_FEW = {
    "array": ["x.length()", "x.isEmpty()", "x.isNotEmpty()", "x.get(5)", "x.first()", "x.last()", "x.second()",
              "x.third()", "x.contains(0)", "x.indexOf(0)", "x.containsAny(0)", "x.slice(3, 8)", "x.type()",
              "x.isNull()", "x.clone()", "x.defaultIfNull(1)", "Array.slice(x, 3, 8)",
              "Array.contains(x, 0)", "Array.indexOf(x, 0)", "Random.choice(x)", "Random.choices(x, 3)"],
    "object": ['x.get("k5")', 'x.has("k5")', "x.count()", "x.containsValue(0)", "x.type()", "x.isEmpty()"],
    "text": ["x.length()", "x.isEmpty()", "x.isNotEmpty()", 'x.defaultIfEmpty("b")', "x.size()",
             'x.startsWith("aa")', 'x.endsWith("a")', "x.substring(2, 5)", "x.charAt(3)", "x.type()",
             'x.equals("b")', "x.clone()", "x.toString()", "Array.of(x)", "Array.of(x, x)"],
}

# Calls that read or build as much as the receiver holds: charged by it, so 4,096 of them on
# a large receiver spend the budget.
READ_IT_ALL = {
    "array": ["x.set(1, 0)", "x.push(1)", "x.pop()", "x.shift()", "x.unshift(1)", "x.slice(0, 99999)",
              "x.reverse()", "x.sort()", "x.concat([1])", "x.filter(0)", "x.flatten()", "x.distinct()",
              "x.count(0)", "x.max()", "x.min()", "x.sum()", "x.average()", 'x.join(",")', "x.contains(-1)",
              "x.indexOf(-1)", "x.lastIndexOf(0)", "x.toArray()", "x.hashCode()", "x.json()", "x.toBytes()",
              # Written as a short text, but looked through whole for a function first.
              "x.toString()", '$"{x}"', '"" + x.toString()',
              "x.size()", "x.equals(x)", "Array.sort(x)", "Array.unique(x)", "Array.reverse(x)", "Array.sum(x)",
              "Array.filter(x, 0)", "Array.flatten(x)", "Array.concat(x, [1])", "Array.repeat(x, 2)",
              "Random.shuffle(x)", "Random.sample(x, 3)", "Random.weighted(x, x)", "Array.min(x)", "Array.max(x)",
              "Array.average(x)", "Array.lastIndexOf(x, -1)", 'Qel.Format("{0}", x)', 'Qel.Join(",", x)'],
    "object": ['x.set("j", 1)', 'x.add("j", 1)', 'x.remove("k5")', 'x.merge({"z": 1})', "x.keys()", "x.values()",
               "x.entries()", "x.toArray()", "x.containsValue(-1)", "x.hashCode()", "x.json()", "x.equals(x)"],
    "text": ['x.contains("b")', 'x.indexOf("b")', 'x.lastIndexOf("b")', 'x.replace("b", "c")', 'x.split("b")',
             "x.toUpper()", "x.toLower()", "x.trim()", "x.isBlank()", "x.hashCode()", "x.json()", "x.equals(x)",
             "x.substring(x.length() - 5, 5)", "x.charAt(x.length() - 5)", 'Array.fromString(x, "b")',
             # Every byte a match: replaced by nothing, by as much, by more.
             'x.replace("a", "")', 'x.replace("a", "b")', 'x.replace("a", "bb")', 'r:("a").replace(x, "")',
             'r:("a").replace(x, "b")', 'r:("a").replace(x, "bb")', 'r:("a").matchAll(x)', 'r:("a").split(x)',
             'r:("b").match(x)', 'r:("b").split(x)', 'x.padLeft(2 * x.length(), "b")',
             'x.padRight(2 * x.length(), "b")'],
    # Trimming reads every space of a text of spaces, whatever it keeps.
    "spaces": ["x.trim()", "x.isBlank()"],
    # A blob keeps its Base64 text, and every call decodes all of it, whatever it answers.
    "blob": ["x.size()", "x.mimeType()", "x.slice(0, 1)", "x.toHex()", "x.toBytes()", "x.isValid()"],
}


def calls_program(rows, levels, large):
    """One DATA entry per (kind, call): 2^levels calls of it on the receiver, each result
    kept for a statement."""
    functions, data = [], []
    for n, (kind, call) in enumerate(rows):
        functions.append(f"~c{n}_0<int>(x<any>) => global {{\n let r = {call}\n return 1\n}}")
        functions += [f"~c{n}_{i}<int>(x<any>) => global {{ return c{n}_{i - 1}(x) + c{n}_{i - 1}(x) }}"
                      for i in range(1, levels + 1)]
        receiver = RECEIVERS[kind][1 if large else 0]
        functions.append(f"~f{n}<int>() => global {{ return c{n}_{levels}({receiver}) }}")
        data.append(f"v{n} = f{n}()")
    objects = OBJECTS + "\n" if any(kind == "object" for kind, _ in rows) else ""
    return program("\n".join(functions), objects + "\n".join(data))


FEW_ROWS = [(kind, call) for kind, calls in READ_A_FEW.items() for call in calls]
ALL_ROWS = [(kind, call) for kind, calls in READ_IT_ALL.items() for call in calls]


@pytest.mark.parametrize("large", [False, True], ids=["small receivers", "large receivers"])
def test_calls_that_read_a_few_items_cost_alike_on_any_receiver(large):
    outcome = load_in_child(calls_program(FEW_ROWS, 12, large), read=[f"v{n}" for n in range(len(FEW_ROWS))],
                            memory_mib=2048)
    assert outcome.get("error") is None, outcome.get("error", "")[:1000]
    assert set(outcome["values"].values()) == {"4096"}
    assert outcome["seconds"] < 20


def test_calls_that_read_everything_cost_nothing_much_on_a_small_receiver():
    outcome = load_in_child(calls_program(ALL_ROWS, 12, False), read=[f"v{n}" for n in range(len(ALL_ROWS))])
    assert outcome.get("error") is None, outcome.get("error", "")[:1000]
    assert set(outcome["values"].values()) == {"4096"}


@pytest.mark.parametrize("kind, call", ALL_ROWS, ids=[f"{kind}: {call}" for kind, call in ALL_ROWS])
def test_calls_that_read_everything_are_charged_by_it_on_a_large_receiver(kind, call):
    outcome = load_in_child(calls_program([(kind, call)], 12, True), memory_mib=2048)
    assert BUDGET in outcome.get("error", ""), outcome.get("error") or outcome
    assert TEXT_BUDGET in outcome["error"] or VALUES_BUDGET in outcome["error"]
    assert outcome["seconds"] < 20


def test_a_long_chain_of_cheap_calls_ends_within_the_bound():
    # 2^24 calls of each: the step budget ends the first within seconds, and the rest are
    # left unresolved.
    outcome = load_in_child(calls_program(FEW_ROWS, 24, True), memory_mib=2048)
    assert "one load may take at most 10000000 steps" in outcome["error"]
    assert outcome["seconds"] < 20


# ---- calls that read little, at the budget's edge ------------------------------------------

# Each leaf of a doubling program is charged the work of one call, and that charge alone
# decides: 2^levels leaves fit the budget and load, twice as many are refused. A join walks
# every item of its receiver; a call that reads little of its receiver still reads all of its
# text arguments' bytes; a result's new items are charged the text they hold.
EDGES = {
    # Twice: once looking for a function in them, once writing them.
    "join walks its items": (' let a = Array.fill("", 10000)\n let b = 0\n', 'a.join("").length()', 10,
                             VALUES_BUDGET),
    "a cheap call's text argument": (' let a = "x"\n let h = "".padLeft(6291456, "a")\n let b = h + h\n',
                                     "a.startsWith(b)", 7, TEXT_BUDGET),
    "split's new items": (' let h = "".padLeft(6291456, "a")\n let a = h + "," + h\n let b = 0\n',
                          'a.split(",").length()', 6, TEXT_BUDGET),
    # A regex match restarts the search and reads its groups out: a text of 100,000 one-byte
    # matches is charged as 400,000 values, and the items built as 200,000 more.
    "matchAll's matches": (' let a = "".padLeft(100000, "a")\n let b = 0\n', 'r:("a").matchAll(a).length()', 5,
                           VALUES_BUDGET),
    "a regex split's matches": (' let a = "".padLeft(100000, "a")\n let b = 0\n', 'r:("a").split(a).length()', 5,
                                VALUES_BUDGET),
}


@pytest.mark.parametrize("setup, leaf, levels, budget", EDGES.values(), ids=EDGES.keys())
def test_calls_that_read_little_are_charged_at_the_budgets_edge(setup, leaf, levels, budget):
    def run(levels):
        body = setup + f" return g{levels}(a, b).length()"
        source = program(doubling(leaf, levels) + f"\n~f<any>() => global {{\n{body}\n}}", "v = f()")
        return load_in_child(source, read=["v"], timeout=60, memory_mib=2048)

    within = run(levels)
    assert within.get("error") is None, within.get("error", "")[:500]
    assert within["values"] == {"v": "2"}
    past = run(levels + 1)
    assert BUDGET in past["error"] and budget in past["error"]
    assert past["seconds"] < 20


# ---- texts built by appending ------------------------------------------------------------

def line(n):
    return f"host-{n}.example.org\n"


def built_lines(steps, inner=100, grow="append"):
    """f builds `steps` lines of host names by passing the text down two lambdas that call
    themselves (`inner` lines in each round of the outer one), each line appended with +,
    joined on with `join`, interpolated after the text or prepended."""
    piece = '"host-" + (base + j).toString() + ".example.org\\n"'
    grown = {"append": f"s + {piece}", "join": f'[s, "host-", base + j, ".example.org\\n"].join("")',
             "interpolate": '$"{s}host-{base + j}.example.org\\n"',
             "prepend": f"{piece} + s"}[grow]
    body = (f" let add = (s, base, j) => j >= {inner} ? s : add({grown}, base, j + 1)\n"
            f" let round = (s, i) => i >= {steps // inner} ? s : round(add(s, i * {inner}, 0), i + 1)\n"
            ' let t = round("", 0)\n'
            " return { length: t.length(), head: t.substring(0, 38),"
            " tail: t.endsWith(\"host-" + str(steps - 1) + ".example.org\\n\") }")
    return program(f"~f<any>() => global {{\n{body}\n}}", "v = f()")


# Appending costs the bytes appended, not the text built so far: loops of a thousand to a
# hundred thousand steps load in time linear in what they build.
@pytest.mark.parametrize("grow", ["append", "join", "interpolate"])
@pytest.mark.parametrize("steps, inner", [(1000, 100), (10000, 100), (40000, 100), (100000, 250)])
def test_a_text_built_line_by_line_loads(steps, inner, grow):
    outcome = load_in_child(built_lines(steps, inner, grow), read=["v"], memory_mib=2048)
    assert outcome.get("error") is None, outcome.get("error", "")[:500]
    length = sum(len(line(n)) for n in range(steps))
    assert json.loads(outcome["values"]["v"]) == {"length": length, "head": (line(0) + line(1))[:38], "tail": True}
    assert outcome["seconds"] < 10


@pytest.mark.parametrize("door", ["load", "merge_strings", "encrypted build"])
def test_a_text_built_line_by_line_loads_through_every_entry(tmp_path, door):
    started = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", DOOR_CHILD, door, str(tmp_path), '["v"]'],
                          input=built_lines(40000), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    length = sum(len(line(n)) for n in range(40000))
    assert json.loads(json.loads(done.stdout)["values"]["v"]) == {"length": length, "head": (line(0) + line(1))[:38],
                                                                  "tail": True}
    assert time.perf_counter() - started < 10


def fan_out(leaf_step, levels, base):
    """Each g_i calls g_{i-1} twice with a text it grew from its own: every call but the
    first at each level builds on a text another call already extended."""
    calls = ["~g0<int>(s<string>) => global { return s.length() }"]
    calls += [f"~g{i}<int>(s<string>) => global {{ return g{i - 1}({leaf_step}) + g{i - 1}({leaf_step}) }}"
              for i in range(1, levels + 1)]
    return program("\n".join(calls) + f'\n~f<int>() => global {{ return g{levels}({base}) }}', "v = f()")


# What copies a text at every step is still charged the copies, and refused.
RUNAWAY_TEXTS = {
    "prepending 40,000 lines": built_lines(40000, grow="prepend"),
    "a 1 MB text grown twice at each of 16 levels": fan_out('s + "x"', 16, '"".padLeft(1000000, "a")'),
    "a text doubled twice at each of 14 levels": fan_out("s + s", 14, '"".padLeft(1000, "a")'),
}


@pytest.mark.parametrize("source", RUNAWAY_TEXTS.values(), ids=RUNAWAY_TEXTS.keys())
def test_texts_copied_at_every_step_are_refused(source):
    outcome = load_in_child(source, timeout=60, memory_mib=2048)
    assert outcome.get("error", "").count(BUDGET) == 1, outcome
    assert TEXT_BUDGET in outcome["error"]
    assert outcome["seconds"] < 20


def load_with_holders(body, w):
    """Loads f (of `body`, which may read the DATA entry `w`) as v, between w and u = w: the
    value of each, to show that f's work left w as written."""
    return load_in_child(program(f"~f<any>() => global {{\n{body}\n}}", f"{w}\nv = f()\nu = w"),
                         read=["v", "w", "u"])


def test_a_text_grown_in_place_never_changes_for_its_other_holders():
    # a extends s's bytes; b, grown from s again, must not see a's; the list keeps every
    # prefix of a text grown in a loop; a DATA text appended to stays as written.
    body = (' let s = "ab"\n let a = s + "c"\n let b = s + "d"\n let c = a + "e"\n let d = a + a\n'
            ' let keep = (t, i, acc) => i >= 3 ? acc.push(t) : keep(t + i.toString(), i + 1, acc.push(t))\n'
            ' let mut m = "m"\n m += "n"\n let n = m\n m += "o"\n'
            ' let j = [a, "f"].join("")\n let k = [a, "g"].join("-")\n let l = [j, "h"].join("")\n'
            ' let p = $"{a}i"\n let q = $"{a}{a}"\n let r = $"{p}{1 + 1}\\{0\\}"\n'
            ' return [s, a, b, c, d, s + s + s, keep("x", 0, []).join("|"), keep("x", 1, []).join("|"), n, m, w + "!", w,'
            ' a, j, k, l, [a].join("-"), [].join("-"), p, q, r, $"{a}"]')
    outcome = load_with_holders(body, 'w = "xyz"')
    assert json.loads(outcome["values"]["v"]) == [
        "ab", "abc", "abd", "abce", "abcabc", "ababab", "x|x0|x01|x012", "x|x1|x12",
        "mn", "mno", "xyz!", "xyz", "abc", "abcf", "abc-g", "abcfh", "abc", "", "abci", "abcabc", "abci2{0}", "abc"]
    assert outcome["values"]["w"] == outcome["values"]["u"] == '"xyz"'


# ---- what the log and the output keep -----------------------------------------------------

# Loads with standard output and error counted rather than kept: written text is the work to
# bound.
OUTPUT_CHILD = textwrap.dedent("""
    import json, resource, sys, time
    resource.setrlimit(resource.RLIMIT_AS, (2048 << 20, 2048 << 20))
    from tallowcrest.zelk import ZelkDatabase, ZelkError

    class Counted:
        def __init__(self):
            self.written = 0
        def write(self, text):
            self.written += len(text)
            return len(text)
        def flush(self):
            pass

    real, sys.stdout, sys.stderr = sys.stdout, Counted(), Counted()
    printed, logged = sys.stdout, sys.stderr
    started = time.perf_counter()
    try:
        ZelkDatabase.load_str(sys.stdin.read())
        outcome = {}
    except ZelkError as error:
        outcome = {"error": str(error)}
    outcome["seconds"] = time.perf_counter() - started
    outcome["printed"], outcome["logged"] = printed.written, logged.written
    sys.stdout = sys.stderr = real
    print(json.dumps(outcome))
""")


def writes_program(statement, levels):
    """2^levels runs of `statement` on a 1 MB text `x`."""
    calls = [f"~w0<int>(x<string>) => global {{\n {statement}\n return 1\n}}"]
    calls += [f"~w{i}<int>(x<string>) => global {{ return w{i - 1}(x) + w{i - 1}(x) }}" for i in range(1, levels + 1)]
    return program("\n".join(calls) + '\n~f<int>() => global { return w%d("".padLeft(1000000, "a")) }' % levels,
                   "v = f()")


# A log line and a printed line are charged the bytes they write, so 4,096 or 16,384 of a
# 1 MB text end in one budget report, within seconds and well within memory.
@pytest.mark.parametrize("statement", ["log: x", "Qel.Print(x)", "Qel.PrintLine(x)", "Qel.LogInfo(x)",
                                       'Qel.Trace(x, "t")'])
@pytest.mark.parametrize("levels", [12, 14])
def test_writing_a_large_text_over_and_over_is_refused(statement, levels):
    done = subprocess.run([sys.executable, "-c", OUTPUT_CHILD], input=writes_program(statement, levels),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    outcome = json.loads(done.stdout)
    assert outcome.get("error", "").count(BUDGET) == 1, outcome
    assert TEXT_BUDGET in outcome["error"]
    assert outcome["seconds"] < 20
    # What was written before the refusal is a small part of the text budget.
    assert outcome["printed"] + outcome["logged"] < 256 << 20


@pytest.mark.parametrize("statement", ["log: x", "Qel.Print(x)", "Qel.LogInfo(x)"])
def test_a_few_large_lines_are_written(statement):
    done = subprocess.run([sys.executable, "-c", OUTPUT_CHILD], input=writes_program(statement, 4),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    outcome = json.loads(done.stdout)
    assert "error" not in outcome, outcome["error"][:500]
    assert outcome["printed"] == (16 * 1000001 if statement == "Qel.Print(x)" else 0)
    assert (outcome["logged"] > 16 * 1000000) == (statement == "Qel.LogInfo(x)")


# ---- a value computed apart from the tree spends the budget once --------------------------

# `burn` recurses through a lambda, `rec` through 40 functions each calling the next twice.
BURNERS = ("~burn<int>(n<int>) => global {\n let h = (k) => k <= 0 ? 1 : h(k - 1) + h(k - 1)\n return h(n)\n}\n"
           "~rec<int>(n<int>) => global { return r40(n) }\n~r0<int>(n<int>) => global { return n }\n"
           + "\n".join(f"~r{i}<int>(n<int>) => global {{ return r{i - 1}(n) + r{i - 1}(n) }}" for i in range(1, 41)))

# Tables whose literal members the load stores as it reads them, with a member that spends
# the step budget: computed apart from the tree (in the table's tree alone, or as a call
# taken out of it), then the source compiled whole to report the failure as it reads there.
SPENT_APART = {
    "a member beside a literal": "t: x = burn(40), y = 2",
    "members on their own lines": "t: y = 2\n  x = burn(40)",
    "a call taken out of its table": "t: x = rec(40), y = 2",
    "a nested table": 'a: name = "svc"\na.db: url = burn(40)',
    # Computed apart before v, the call found less of the budget spent when it began than
    # the whole road does: it ran out at another step of the same call.
    "between values computed in the tree": "v = burn(3)\nt: x = rec(40), y = 2\n  w = burn(2)\n  u = v",
}
WHERE_IT_RAN_OUT = re.compile(r"at Line \d+, Column \d+: Evaluation budget exhausted in '[^']*'")

SPENT_CHILD = textwrap.dedent("""
    import json, resource, sys, time
    resource.setrlimit(resource.RLIMIT_AS, (2048 << 20, 2048 << 20))
    from tallowcrest.zelk import ZelkDatabase, ZelkError
    source = sys.stdin.read()
    outcome = {}
    # Each road's time is the least of three loads, so a busy machine's pause in one load is
    # not taken for work done twice.
    for road, whole in (("whole", True), ("default", False)):
        seconds = []
        for _ in range(3):
            before = ZelkDatabase._whole_road(whole)
            started = time.perf_counter()
            try:
                ZelkDatabase.load_str(source)
                outcome[road] = {"error": None}
            except ZelkError as error:
                outcome[road] = {"error": str(error)}
            finally:
                ZelkDatabase._whole_road(before)
            seconds.append(time.perf_counter() - started)
        outcome[road]["seconds"] = min(seconds)
    print(json.dumps(outcome))
""")


@pytest.mark.parametrize("case", SPENT_APART)
def test_a_budget_spent_apart_is_reported_without_running_again(case):
    done = subprocess.run([sys.executable, "-c", SPENT_CHILD], input=program(BURNERS, SPENT_APART[case]),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    outcome = json.loads(done.stdout)
    whole, default = outcome["whole"], outcome["default"]
    assert "one load may take at most 10000000 steps" in whole["error"]
    # The report is the whole road's (to the step the budget ran out at, where the call began
    # with as much of it spent), once; the work is done once (running it again took twice the
    # whole road's time).
    if case == "between values computed in the tree":
        assert WHERE_IT_RAN_OUT.sub("", default["error"]) == WHERE_IT_RAN_OUT.sub("", whole["error"])
    else:
        assert default["error"] == whole["error"]
    assert default["error"].count(BUDGET) == 1
    assert default["seconds"] < 1.5 * whole["seconds"] + 0.2, outcome


@pytest.mark.parametrize("door", ["load", "merge_strings", "encrypted build"])
def test_a_budget_spent_apart_is_spent_once_through_every_entry(tmp_path, door):
    def run(data):
        started = time.perf_counter()
        done = subprocess.run([sys.executable, "-c", DOOR_CHILD, door, str(tmp_path), "[]"],
                              input=program(BURNERS, data), capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr[-2000:]
        return json.loads(done.stdout)["error"], time.perf_counter() - started

    # A value of its own, computed in the tree alone, is the measure of one run.
    alone, once = run("x = burn(40)")
    apart, seconds = run("t: x = burn(40), y = 2")
    assert apart.count(BUDGET) == 1 and apart == alone.replace("DATA.x", "DATA.t.x")
    assert seconds < 1.5 * once + 0.3


# ---- lists grown by push, walks for text, long date formats: through every entry ---------

# The door child under a 4 GiB address-space bound, timed by itself.
BOUNDED_DOOR_CHILD = textwrap.dedent("""
    import resource, time
    resource.setrlimit(resource.RLIMIT_AS, (4096 << 20, 4096 << 20))
    started = time.perf_counter()
""") + DOOR_CHILD


def through_door(tmp_path, door, source, read=(), timeout=60):
    """Runs `source` through `door` in a bounded child: its outcome and the child's seconds."""
    started = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", BOUNDED_DOOR_CHILD, door, str(tmp_path), json.dumps(list(read))],
                          input=source, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout), time.perf_counter() - started


def pushed(rounds, inner, item="j"):
    """f pushes `rounds` x `inner` items onto one list through two lambdas that call
    themselves, the way a program keeps the items it maps."""
    body = (f" let add = (a, base, j) => j >= {inner} ? a : add(a.push({item}), base, j + 1)\n"
            f" let round = (a, i) => i >= {rounds} ? a : round(add(a, i * {inner}, 0), i + 1)\n"
            " let a = round([], 0)\n"
            ' return {"length": a.length(), "first": a.first(), "last": a.last()}')
    return program(f"~f<any>() => global {{\n{body}\n}}", "v = f()")


# Pushing costs the items pushed, not the list built so far: 20,000 objects mapped in rounds
# of 500 and 100,000 numbers in rounds of 250 load (each push copying the list was
# quadratic, and refused at 7,000 objects).
PUSHES = {
    "20,000 objects": (pushed(40, 500, '{"id": base + j, "name": "n"}'),
                       {"length": 20000, "first": {"id": 0, "name": "n"}, "last": {"id": 19999, "name": "n"}}),
    "100,000 numbers": (pushed(400, 250, "base + j"), {"length": 100000, "first": 0, "last": 99999}),
}


@pytest.mark.parametrize("door", ["load", "merge_strings", "encrypted build"])
@pytest.mark.parametrize("case", PUSHES)
def test_a_list_built_by_push_loads_through_every_entry(tmp_path, door, case):
    source, expected = PUSHES[case]
    outcome, seconds = through_door(tmp_path, door, source, ["v"])
    assert "error" not in outcome, outcome["error"][:500]
    assert json.loads(outcome["values"]["v"]) == expected
    assert seconds < 15


def test_a_list_grown_in_place_never_changes_for_its_other_holders():
    # b pushes onto a after c did; d pushes onto a twice over; the list keeps every prefix of
    # a list grown in a loop; set, concat, unshift and pop of a grown list leave it as it was.
    body = (' let a = [1, 2]\n let c = a.push(3)\n let b = a.push(4)\n let d = a.push(a.push(5))\n'
            ' let e = c.push(6)\n let f = c.set(0, 9)\n let g = e.concat([7])\n let h = e.unshift(0)\n'
            ' let keep = (l, i, acc) => i >= 3 ? acc.push(l) : keep(l.push(i), i + 1, acc.push(l))\n'
            ' return {"a": a, "b": b, "c": c, "d": d.json(), "e": e, "f": f, "g": g, "h": h, "keep": keep([], 0, []),'
            ' "popped": e.pop().push(8), "e_again": e, "length": a.length(), "equal": c.equals([1, 2, 3]),'
            ' "flat": [a, c].flatten(), "w": w.push(2), "w_again": w}')
    outcome = load_with_holders(body, "w = [1]")
    assert json.loads(outcome["values"]["v"]) == {
        "a": [1, 2], "b": [1, 2, 4], "c": [1, 2, 3], "d": "[1,2,[1,2,5]]", "e": [1, 2, 3, 6], "f": [9, 2, 3],
        "g": [1, 2, 3, 6, 7], "h": [0, 1, 2, 3, 6], "keep": [[], [0], [0, 1], [0, 1, 2]], "popped": [1, 2, 3, 8],
        "e_again": [1, 2, 3, 6], "length": 2, "equal": True, "flat": [1, 2, 1, 2, 3], "w": [1, 2], "w_again": [1]}
    assert outcome["values"]["w"] == outcome["values"]["u"] == "[1]"


def test_a_list_grown_in_place_by_entries_stays_as_each_entry_wrote_it():
    # Entries that push onto one DATA list, and onto each other's results, in turn; a list a
    # lambda captured, one an object holds, and one pushed onto after a shift.
    source = program("~g<any>(a<array>, n<int>) => global { return a.push(n) }\n"
                     "~f<any>() => global {\n let a = [1, 2]\n let cap = () => a\n let o = {\"k\": a}\n"
                     " let b = a.push(3)\n let s = b.shift().push(4)\n let c = a.push(5)\n"
                     " return [cap(), o.get(\"k\"), b, s, c, b.concat(c), c.concat(b)]\n}",
                     "w = [7]\nx = g(w, 3)\ny = g(w, 4)\nz = g(x, 5)\nz2 = g(x, 6)\nv = f()\nu = w\nxx = x")
    outcome = load_in_child(source, read=["w", "x", "y", "z", "z2", "u", "xx", "v"])
    assert outcome["values"] == {"w": "[7]", "x": "[7,3]", "y": "[7,4]", "z": "[7,3,5]", "z2": "[7,3,6]", "u": "[7]",
                                 "xx": "[7,3]",
                                 "v": '[[1,2],[1,2],[1,2,3],[2,3,4],[1,2,5],[1,2,3,1,2,5],[1,2,5,1,2,3]]'}


# 2^13 texts of a 100,000-item list: each writes little ("[...]" or one item's text) but
# looks at every item for a function first, so the walk is what the budget is charged.
WRITTEN_LISTS = {
    "toString": "x.toString().length()",
    "interpolation": '$"{x}".length()',
    "join of a list holding it": '[x].join(",").length()',
    "concatenation": '("" + x.toString()).length()',
}


def written_list(leaf, levels):
    calls = [f"~w0<int>(x<array>) => global {{ return {leaf} }}"]
    calls += [f"~w{i}<int>(x<array>) => global {{ return w{i - 1}(x) + w{i - 1}(x) }}" for i in range(1, levels + 1)]
    return program("\n".join(calls) + f"\n~f<int>() => global {{ return w{levels}(Array.range(0, 99999)) }}",
                   "v = f()")


@pytest.mark.parametrize("leaf", WRITTEN_LISTS.values(), ids=WRITTEN_LISTS.keys())
def test_writing_a_large_list_as_text_is_charged_the_walk(leaf):
    outcome = load_in_child(written_list(leaf, 13), timeout=60)
    assert outcome.get("error", "").count(BUDGET) == 1, outcome
    assert VALUES_BUDGET in outcome["error"]
    assert outcome["seconds"] < 20
    # A few of them load.
    few = load_in_child(written_list(leaf, 3), read=["v"])
    assert few.get("error") is None, few.get("error", "")[:500]


# A 1 MB pattern of %c writes 12 MB a call, of %Y 2 MB: 2^9 calls are refused within seconds.
LONG_FORMATS = {"%c": "%c", "%Y": "%Y", "%Y-%m-%d": "%Y-%m-%d "}


def formatted(pattern, levels, size=1000000):
    times = size // len(pattern)
    calls = ["~d0<int>(p<string>) => global { return DateTime.format(DateTime.create(2024, 3, 10), p).length() }"]
    calls += [f"~d{i}<int>(p<string>) => global {{ return d{i - 1}(p) + d{i - 1}(p) }}" for i in range(1, levels + 1)]
    body = f' return d{levels}("".padLeft({times}, "x").replace("x", "{pattern}"))'
    return program("\n".join(calls) + f"\n~f<int>() => global {{\n{body}\n}}", "v = f()")


@pytest.mark.parametrize("pattern", LONG_FORMATS.values(), ids=LONG_FORMATS.keys())
def test_formatting_a_long_pattern_is_charged_what_it_writes(pattern):
    outcome = load_in_child(formatted(pattern, 9), timeout=60)
    assert outcome.get("error", "").count(BUDGET) == 1, outcome
    assert "DateTime.format" in outcome["error"]
    assert outcome["seconds"] < 20
    # One call of it, and 4,096 of a short pattern, load.
    one = load_in_child(formatted(pattern, 0), read=["v"])
    assert one.get("error") is None, one.get("error", "")[:500]
    short = load_in_child(formatted(pattern, 12, size=40), read=["v"])
    assert short.get("error") is None, short.get("error", "")[:500]


RUNAWAYS = {"a large list written as text": written_list("x.toString().length()", 13),
            "a 1 MB %c pattern": formatted("%c", 9)}


@pytest.mark.parametrize("door", ["load", "merge_strings", "encrypted build"])
@pytest.mark.parametrize("case", RUNAWAYS)
def test_walks_and_formats_are_refused_through_every_entry(tmp_path, door, case):
    outcome, seconds = through_door(tmp_path, door, RUNAWAYS[case])
    assert outcome.get("error", "").count(BUDGET) == 1, outcome
    assert seconds < 20
