"""A call whose arguments are literals of any kind loads alike whichever road the load takes,
wherever the call stands: a flat entry, a table's member, an inline object's member, an
array's item, a tuple's element (alone, inside an array, as a table's member), an object's
member as a group array's item or as a tuple's element, and those nested in each other. The arguments range over
every literal kind the language writes (numbers, texts, timestamps with an offset, dates,
colours, enum values, objects, arrays, tuples, nested in each other) and over arguments the
load refuses, and the calls stand beside and among literal entries of the same names and
beside array items of the same or another kind."""

import pickle

import pytest

from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkMerger
from test_literal_route import CONFIGS, outcome_with_log

HEADER = """@ENUMS(
  Level { Low, High }
)
@QUICKFUNCS(
~tw<int>(v<int>) => global { return v * 2 }
~one<int>(x<any>) => global { return 1 }
~show<string>(x<any>) => global { return $"{x}" }
~look<string>(x<any>) => global { return x.debug() }
~same<any>(x<any>) => global { return x }
~pair<int>(a<any>, b<any>) => global { return 2 }
)
"""

# Arguments of every literal kind, each once as the only argument and once beside another.
arguments = st.sampled_from([
    "1", "-7L", "2.5", "1.5f", "1e3", "\"text\"", "true", "null", "2024-01-15T10:30:00+02:00",
    "2024-01-15T10:30:00Z", "2024-02-29", "#FF8800", "Level.High", "{ a = 1, b = [1, 2] }", "[1, 2]", "[]",
    "t:(1, \"x\")", "{ }", "b:(\"aGk=\")", "{ a = Level.Low, b = t:(1, [2, \"x\"]) }", "[Level.High, 1]",
    "[1, \"x\", null]", "[[1], { a = 2 }]", "t:(1, 2,)", "[1, 2,]",
    # An enum value or a date that does not exist; a key written twice, an empty tuple, a
    # colour not in its one form, which a literal value could not hold.
    "Level.Nope", "2024-02-30", "{ a = 1, a = 2 }", "t:()", "[#FF88]",
])
calls = st.one_of(
    st.integers(-3, 40).map(lambda n: f"tw({n})"),
    st.tuples(st.sampled_from(["one", "show", "look", "same"]), arguments).map(lambda c: f"{c[0]}({c[1]})"),
    st.tuples(arguments, arguments).map(lambda a: f"pair({a[0]}, {a[1]})"),
)
int_calls = st.one_of(st.integers(-3, 40).map(lambda n: f"tw({n})"), arguments.map(lambda a: f"one({a})"))

# (an entry's first name, the entry) for the call `c` in each layout.
LAYOUTS = [
    lambda c, i: (f"k{i}", f"k{i} = {c}"),
    lambda c, i: (f"t{i}", f"t{i}: a = 1, b = {c}"),
    lambda c, i: (f"t{i}", f"t{i}.b: x = {c}"),
    lambda c, i: (f"o{i}", f"o{i} = {{ a = {c}, b = {{ c = {c} }} }}"),
    lambda c, i: (f"t{i}", f"t{i}: a = {{ x = {c} }}"),
    lambda c, i: (f"p{i}", f"p{i} = t:(1, {c})"),
    lambda c, i: (f"t{i}", f"t{i}: a = 1, b = t:(1, {c})"),
    lambda c, i: (f"a{i}", f"a{i} = [{{ x = {c} }}, {{ x = 1 }}]"),
    lambda c, i: (f"a{i}", f"a{i} = [[{c}], [{c}]]"),
    lambda c, i: (f"g{i}", f"g{i}:: [{c}], [{c}]"),
    lambda c, i: (f"g{i}", f"g{i}:: t:({c}, 1), t:(2, 3)"),
    lambda c, i: (f"o{i}", f"o{i} = {{ a = [{c}, {c}], b = t:({c}) }}"),
    lambda c, i: (f"p{i}", f"p{i} = t:({{ a = {c} }})"),
    lambda c, i: (f"t{i}", f"t{i}: a = [t:({{ x = {c} }}, 1)]"),
    lambda c, i: (f"g{i}", f"g{i}:: t:(1, {{ a = {c} }}), t:(2, {{ a = 1 }})"),
]
INT_LAYOUTS = [  # where the call's value must agree in kind with the items beside it
    lambda c, i: (f"a{i}", f"a{i} = [1, {c}]"),
    lambda c, i: (f"a{i}", f"a{i} = [t:(1, {c}), t:(2, 3)]"),
    lambda c, i: (f"g{i}", f"g{i}:: {{ a = {c} }}, {{ a = 1 }}"),
    lambda c, i: (f"g{i}", f"g{i}:: {c}, 2"),
    lambda c, i: (f"t{i}", f"t{i}: a = [{c}, 2]"),
]
# Beside an item of a kind of its own: the call's value agrees with it or the load refuses the array.
KIND_LAYOUTS = [
    lambda c, i: (f"a{i}", f"a{i} = [\"s\", {c}]"),
    lambda c, i: (f"a{i}", f"a{i} = [null, {c}]"),
    lambda c, i: (f"a{i}", f"a{i} = [{c}, 2L]"),
    lambda c, i: (f"g{i}", f"g{i}:: {c}, \"s\""),
]

entries = st.lists(st.one_of(
    st.tuples(st.sampled_from(LAYOUTS), calls),
    st.tuples(st.sampled_from(INT_LAYOUTS), int_calls),
    st.tuples(st.sampled_from(KIND_LAYOUTS), calls),
    st.tuples(st.just(lambda c, i: (f"k{i}", f"k{i} = {c}")), st.sampled_from(["3", "\"s\"", "[1, 2]"])),
), min_size=1, max_size=6)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(entries, st.lists(st.integers(0, 7), min_size=6, max_size=6), st.sampled_from(CONFIGS))
def test_calls_with_literal_arguments_load_alike_in_every_layout(written, numbers, config):
    # Entries numbered from a small pool, so that some share their first name.
    lines = [layout(call, numbers[i % len(numbers)])[1] for i, (layout, call) in enumerate(written)]
    # Grouped data may not be followed by a flat property: flat ones first.
    flat = [line for line in lines if "=" in line.split(":", 1)[0] and ":" not in line.split("=", 1)[0]]
    grouped = [line for line in lines if line not in flat]
    source = config + HEADER + "@DATA(\n  before = 1\n" + "".join(f"  {e}\n" for e in flat + grouped) + ")\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# A table whose calls are all computed where they stand leaves the tree, so the tree no
# longer tells whether it meets another write of its first name: a later table replacing one
# of its paths by a value (or by another such table's value), an earlier one it replaces, or
# a group array below it, alone or among more entries of its first name at paths apart from
# them than are compared pair by pair. The store must hold what the whole road's flattening keeps.
@pytest.mark.parametrize("apart", [0, 8])
@pytest.mark.parametrize("entries", [
    "t.c: a = tw(1)\n  t: c = 1",
    "t.c: a = 1, b = tw(1)\n  t: c = 1",
    "a.b.c: a = [1, tw(1)]\n  a.b: c = 1",
    "t.c: a = tw(1)\n  t: c = tw(2)",
    "t: c = 1\n  t.c: a = tw(1)",
    "t: c = tw(1)\n  t.c: a = tw(2)",
    "t: c = { x = 1 }\n  t.c.x: a = tw(1)",
    "t.c: a = tw(1)\n  t: c = { x = 1 }, d = 2",
    "t: c = 1, d = tw(1)\n  t.c:: 1, 2",
    "t.c:: 1, 2\n  t: c = tw(1)",
])
@pytest.mark.parametrize("config", CONFIGS)
def test_tables_computed_where_they_stand_meeting_other_writes_load_alike(entries, config, apart):
    root = entries.split(".", 1)[0].split(":", 1)[0]
    beside = "".join(f"  {root}.k{i}: x = {i}\n" for i in range(apart))
    source = config + HEADER + f"@DATA(\n  before = 1\n{beside}  {entries}\n)\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# Entries of one first name, in every order: tables (some with members computed where they
# stand), tables at dotted paths and group arrays under it, whose members are
# scalars, objects or arrays named like the paths below them, beside an inline object or a
# value of that first name, and among entries of that name at paths apart from all others,
# up to more entries of it than are compared pair by pair. Whether any two writes meet (a
# table over a group array's path, a member under a later table, a table written twice) the
# load stores what the whole road's flattening keeps, through every door.
one_name_paths = st.lists(st.sampled_from(["a", "b", "x"]), max_size=2).map(lambda s: ".".join(["r", *s]))
one_name_values = st.sampled_from(["1", "\"s\"", "{ x = 1, a = 2 }", "{ b = { x = 3 } }", "[1, 2]", "[{ a = 1 }]",
                                   "tw(3)", "[1, tw(2)]", "{ a = tw(1) }", "tw(\"x\")"])
one_name_entries = st.one_of(
    st.tuples(one_name_paths, st.lists(st.tuples(st.sampled_from(["a", "b", "x"]), one_name_values), max_size=3,
                                       unique_by=lambda m: m[0])).map(
        lambda e: f"{e[0]}: " + ", ".join(f"{k} = {v}" for k, v in e[1])),
    st.tuples(one_name_paths, st.one_of(st.lists(st.sampled_from(["1", "tw(1)"]), min_size=1, max_size=2),
                                        st.lists(st.sampled_from(["{ x = 1 }", "{ a = { b = 2 } }", "{ x = tw(1) }"]),
                                                 min_size=1, max_size=2))).map(lambda e: f"{e[0]}:: {', '.join(e[1])}"),
)
apart_entries = st.sampled_from(["r.k{}: x = 1", "r.k{}: x = tw(1)", "r.k{}.y: x = [1]", "r.k{}: x = 2",
                                 "r.k{}:: 1, 2"])
ONE_NAME_DOORS = {
    "load_str": ZelkDatabase.load_str,
    "pickle": lambda source: pickle.loads(pickle.dumps(ZelkDatabase.load_str(source))),
    "merge_strings": lambda source: ZelkMerger().merge_strings([("main", source, 1.0),
                                                                 ("other", "@DATA(\n  a = 2\n)\n", 1.0)]),
}


@st.composite
def one_name_sections(draw):
    meeting = draw(st.lists(one_name_entries, min_size=1, max_size=3))
    # Up to the pairs compared one by one, and past them.
    apart = [draw(apart_entries).format(i) for i in range(draw(st.sampled_from([0, 1, 5, 6, 7, 8, 10])))]
    return draw(st.permutations(meeting + apart))


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(one_name_sections(), st.sampled_from(["", "r = 1\n", "r = { a = tw(1) }\n", "s = 1\n"]),
       st.sampled_from(CONFIGS), st.sampled_from(sorted(ONE_NAME_DOORS)))
def test_many_writes_of_one_first_name_load_alike(written, flat, config, door):
    source = config + HEADER + "@DATA(\n  before = 1\n  " + flat + "".join(f"  {e}\n" for e in written) + ")\n"
    load = ONE_NAME_DOORS[door]
    assert outcome_with_log(source, load=load) == outcome_with_log(source, whole=True, load=load)


# Thousands of calls with arguments in one section: what the read holds of them (the calls,
# their argument tokens, the values built of them) outgrows the lists a few entries make,
# and the values are handed to the store writer as it writes thousands of keys. A value that
# fails or that no store holds may come last, after every other was computed. Each loads as
# the whole road loads it, log lines included.
LARGE_LAYOUTS = {
    "entries": "k{i} = tw({i})",
    "table members": "t{i}: a = tw({i}), b = \"x\", c = show(\"{i}, (q) \\\"z\\\"\")",
    "inline objects": "o{i} = {{ a = [tw(1), tw({i})], b = t:(show(-{i}), Level.Low) }}",
    "group arrays": "g{i}:: {{ x = tw({i}) }}, {{ x = 1 }}",
    "tuples in arrays": "a{i} = [t:(tw({i}), pair(\"a,b\", [{i}, -1])), t:(tw(1), 2)]",
}
LARGE_HEADER = HEADER.removesuffix(")\n") + "~nan<double>(x<double>) => global { return x * 1e999 - x * 1e999 }\n" \
    "~boom<int>(n<int>) => global { return n / 0 }\n)\n"


@pytest.mark.parametrize("last", ["", "z = nan(1.0)", "z: a = 1, b = boom(1)", "z = [tw(1), tw(\"s\")]"])
@pytest.mark.parametrize("layout", sorted(LARGE_LAYOUTS))
@pytest.mark.parametrize("config", CONFIGS[::2])
def test_thousands_of_calls_load_alike_whatever_comes_last(layout, last, config):
    entries = "".join(f"  {LARGE_LAYOUTS[layout].format(i=i)}\n" for i in range(3000))
    source = config + LARGE_HEADER + f"@DATA(\n{entries}  {last}\n)\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)
