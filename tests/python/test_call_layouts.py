"""A call whose arguments are literals of any kind loads alike whichever road the load takes,
wherever the call stands: a flat entry, a table's member, an inline object's member, an
array's item, a tuple's element (alone, inside an array, as a table's member), an object's
member as a group array's item or as a tuple's element, and those nested in each other. The arguments range over
every literal kind the language writes (numbers, texts, timestamps with an offset, dates,
colours, enum values, objects, arrays, tuples, nested in each other) and over arguments the
load refuses, and the calls stand beside and among literal entries of the same names and
beside array items of the same or another kind."""

import pytest

from hypothesis import HealthCheck, given, settings, strategies as st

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
# a group array below it. The store must hold what the whole road's flattening keeps.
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
def test_tables_computed_where_they_stand_meeting_other_writes_load_alike(entries, config):
    source = config + HEADER + f"@DATA(\n  before = 1\n  {entries}\n)\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)
