"""Bounds on what evaluating a source may cost: the size of the values resolution computes,
the number of calls and statements one load runs, the size of joined texts and filled arrays,
and searches that stay linear whatever the text and the needle hold.

Every blow-up runs in a child under a time bound and a 4 GiB address-space bound: a regression
hangs or exhausts memory, and must fail its test, not the run."""

import json
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent("""
    import json, resource, sys, time
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[2]) << 20, int(sys.argv[2]) << 20))
    from tallowcrest.zelk import ZelkDatabase, ZelkError
    started = time.perf_counter()
    try:
        db = ZelkDatabase.load_str(sys.stdin.read())
        outcome = {"values": {path: db.get_json(path) for path in json.loads(sys.argv[1])}}
    except ZelkError as error:
        outcome = {"error": str(error)}
    outcome["seconds"] = time.perf_counter() - started
    print(json.dumps(outcome))
""")


def load_in_child(source, read=(), timeout=60, memory_mib=4096):
    """Loads `source` in a child limited to `memory_mib` of address space; gives
    {"values": {path: json}} or {"error": text}, and "seconds"."""
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(list(read)), str(memory_mib)], input=source,
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def function(body, data="x = f(1)"):
    joined = "~g<any>(a<any>) => global { return a + a }"
    return f"@QUICKFUNCS(\n{joined}\n~f<int>(n<int>) => global {{\n{body}\n}}\n)\n@DATA({data})"


# ---- the values resolution computes -------------------------------------------------------

def doubling_references(levels, fan=2):
    items = lambda i: ", ".join([f"a{i + 1}"] * fan)
    return "@DATA(" + "  ".join(f"a{i} = [{items(i)}]" for i in range(levels)) + f"  a{levels} = 1)"


def test_references_that_double_stop_at_the_bound_naming_the_value():
    # 8^10 values asked for, within the depth a DATA value may have; the bound refuses the
    # first value past it, within a second or so.
    outcome = load_in_child(doubling_references(10, fan=8))
    assert "is too large: the values one load computes may hold at most 1000000 values" in outcome["error"]
    assert "The value computed at DATA.a" in outcome["error"]
    assert outcome["seconds"] < 5


def test_references_within_the_bound_resolve():
    outcome = load_in_child(doubling_references(12), read=["a0[1][0][1][0][1][0][1][0][1][0][1][0]", "a11"])
    assert outcome["values"] == {"a0[1][0][1][0][1][0][1][0][1][0][1][0]": "1", "a11": "[1,1]"}


def test_text_copied_by_references_counts_in_bytes():
    # Two hundred names of one 1 MiB text would copy 200 MiB three times over.
    names = "  ".join(f"b{i} = s" for i in range(200))
    outcome = load_in_child(f'@DATA(s = "{"a" * (1 << 20)}"  {names})')
    assert "is too large" in outcome["error"]
    assert "134217728 bytes of text" in outcome["error"]


# ---- the calls and statements one load runs ---------------------------------------------

def branching(name, levels):
    """Functions `{name}0` .. `{name}{levels}`, each calling the next twice: 2^(levels+1) - 1 calls."""
    calls = [f"~{name}{i}<int>(n<int>) => global {{ return {name}{i + 1}(n) + {name}{i + 1}(n) }}" for i in range(levels)]
    return "\n".join(calls) + f"\n~{name}{levels}<int>(n<int>) => global {{ return n }}"


def test_calls_that_branch_exhaust_one_budget_for_the_load_naming_the_function_and_path():
    # g0 takes 2^19 - 1 calls, as many statements and the nodes of their expressions (about
    # 2.6 million steps, a quarter of the budget); f0 would take 2^41 - 1 calls, all within
    # the depth limit. The budget is the load's: f0 gets what three values of g0 left, and
    # the value after it is left unresolved.
    fits = "  ".join(f"x{i} = g0({i})" for i in range(3))
    source = f"@QUICKFUNCS(\n{branching('g', 18)}\n{branching('f', 40)}\n)\n@DATA({fits}  y = f0(1)  z = g0(1))"
    outcome = load_in_child(source)
    errors = outcome["error"]
    assert "Execution of 'f0' at DATA.y failed: Invalid operation at " in errors
    assert "Evaluation budget exhausted in 'f" in errors
    assert "one load may take at most 10000000 steps (calls, statements and expression nodes)" in errors
    assert "Left unresolved once the evaluation budget was spent (1 entry): DATA.z" in errors
    assert "DATA.x2" not in errors


# ---- joined texts and built arrays -------------------------------------------------------

TOO_LARGE = {
    "text doubled with +": 'let mut s = "abcdefgh"\n' + " s = s + s\n" * 40 + " return s.length()",
    "text doubled with +=": 'let mut s = "abcdefgh"\n' + " s += s\n" * 40 + " return s.length()",
    "text doubled by interpolation": 'let mut s = "abcdefgh"\n' + ' s = $"{s}{s}"\n' * 40 + " return s.length()",
    # Typed arrays cannot be added; values of any type can. 5,202,601 values, twice.
    "array joined with +": "return g(Array.fill(Array.fill(1, 2000), 2600)).length()",
    "fill of fills": "return Array.fill(Array.fill(Array.fill(1, 10000), 10000), 10000).length()",
    "repeat of fills": "return Array.repeat([Array.fill(1, 10000)], 1000).length()",
    "fill of a long text": 'return Array.fill("".padLeft(1048576, "a"), 10000).length()',
}


@pytest.mark.parametrize("body", TOO_LARGE.values(), ids=TOO_LARGE.keys())
def test_builders_stop_at_the_result_bounds(body):
    outcome = load_in_child(function(body))
    assert "Result too large (limit 16777216 bytes)" in outcome["error"] or \
        "Result too large (limit 10000000)" in outcome["error"]


# A result exactly at a bound is built; one past it is refused.
AT_THE_BOUND = {
    "text": ('let h = "".padLeft(8388608, "a")\n return (h + h).length()', "16777216"),
    "text past it": ('let h = "".padLeft(8388608, "a")\n return (h + h + "b").length()', None),
    "interpolation": ('let h = "".padLeft(8388607, "a")\n return $"{h}-{h}-".length()', "16777216"),
    "interpolation past it": ('let h = "".padLeft(8388607, "a")\n return $"{h}--{h}-".length()', None),
    "nested fill": ("return Array.fill(Array.fill(1, 99), 1000).length()", "1000"),
}


@pytest.mark.parametrize("body, length", AT_THE_BOUND.values(), ids=AT_THE_BOUND.keys())
def test_results_up_to_the_bound_are_built(body, length):
    outcome = load_in_child(function(body), read=["x"] if length else [])
    if length:
        assert outcome["values"] == {"x": length}
    else:
        assert "Result too large" in outcome["error"]


# ---- searching ---------------------------------------------------------------------------

# 1 MiB of "a" searched for half a megabyte of "a" and one "b": a search that compares the
# whole needle at each position takes minutes; a linear one, milliseconds.
SEARCHES = {
    "contains": ("hay.contains(needle)", "false"),
    "indexOf": ("hay.indexOf(needle)", "-1"),
    "lastIndexOf": ("hay.lastIndexOf(rneedle)", "-1"),
    "replace": ('hay.replace(needle, "x").length()', "1048576"),
    "split": ("hay.split(needle).length()", "1"),
    "Array.fromString": ("Array.fromString(hay, needle).length()", "1"),
    "indexOf, found at the end": ('(hay + "b").indexOf(needle)', "524288"),
    "lastIndexOf, found at the start": ('("b" + hay).lastIndexOf(rneedle)', "0"),
    "replace, found": ('(hay + "b").replace(needle, "x").length()', "524289"),
}


@pytest.mark.parametrize("call, expected", SEARCHES.values(), ids=SEARCHES.keys())
def test_searches_with_long_needles_are_linear(call, expected):
    body = (' let hay = "".padLeft(1048576, "a")\n'
            ' let needle = "".padLeft(524288, "a") + "b"\n'
            ' let rneedle = "b" + "".padLeft(524288, "a")\n'
            f" return {call}")
    source = f"@QUICKFUNCS(\n~f<any>(n<int>) => global {{\n{body}\n}}\n)\n@DATA(x = f(1))"
    outcome = load_in_child(source, read=["x"])
    assert outcome["values"] == {"x": expected}
    assert outcome["seconds"] < 2


# Short and long needles, overlapping and repeated matches, found where a naive search finds them.
MATCHES = [
    ('"abcabcabc".indexOf("cab")', "2"),
    ('"abcabcabc".lastIndexOf("cab")', "5"),
    ('"aaaa".replace("aa", "b")', '"bb"'),
    ('"xaaay".split("aa")', '["x","ay"]'),
    ('"abababababababababab-abababababababababab".lastIndexOf("abababababababababab")', "21"),
    ('"abababababababababab-abababababababababab".indexOf("bababababababababab")', "1"),
    ('"abababababababababab-abababababababababab".split("abababababababababab")', '["","-",""]'),
    ('"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa".lastIndexOf("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")', "1"),
    ('"ab".lastIndexOf("abc")', "-1"),
    ('"ab".contains("")', "true"),
]


def test_searches_find_what_they_should():
    data = "  ".join(f"x{i} = f({i})" for i in range(len(MATCHES)))
    cases = "\n".join(f"  if: n == {i} {{ return {call} }}" for i, (call, _) in enumerate(MATCHES))
    source = f"@QUICKFUNCS(\n~f<any>(n<int>) => global {{\n{cases}\n  return 0\n}}\n)\n@DATA({data})"
    outcome = load_in_child(source, read=[f"x{i}" for i in range(len(MATCHES))])
    assert outcome["values"] == {f"x{i}": expected for i, (_, expected) in enumerate(MATCHES)}
