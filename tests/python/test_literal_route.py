"""A DATA section of literal values gives the same store whichever way the load goes.

Literal data may be stored without the work computed values need; `ZelkDatabase._whole_road`
makes every load take the whole way, and a QUICKFUNCS section sends part of the data through
it. So each generated source is loaded as written, with an empty QUICKFUNCS section after it
and the whole way, and the outcomes must agree: the same keys in the same order, the same
values and kinds, or the same refusal.
"""

import contextlib
import io
import json
import os
import pickle
import re
import sys

import pytest

from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

from store_routes import whole_way

PROPERTY = settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.too_slow])

# A small pool, so that entries meet: repeated keys, tables over scalars, group arrays over
# tables. Keywords and type words are there to be refused (or taken) alike on both ways.
plain_names = st.sampled_from(["a", "b", "c", "srv", "db", "x_1", "port", "name-2"])
names = st.one_of(*[plain_names] * 9, st.sampled_from(["Int", "true", "if", "data", "Color"]))
paths = st.lists(names, min_size=1, max_size=3).map(".".join)

strings = st.text(st.characters(codec="utf-8", exclude_characters="\r"), max_size=10).map(
    lambda t: json.dumps(t, ensure_ascii=False).replace("\\u0000", "\\0"))
literals = st.sampled_from(["null", "true", "false", "0", "-0", "2147483647", "2147483648", "-2147483649",
                            "9223372036854775807", "12L", "1.5f", "3.4e38f", "1e999", "-1e999", "0.1", "1e3", "2.0",
                            "0x1F", "#fff", "#A1B2C3", "2024-02-29", "2024-01-02T03:04:05Z", "b:(\"aGk=\")",
                            "r:(\"a+\")"])
odd_literals = st.sampled_from(["9223372036854775808", "0b101", "1_000", "#12345", "2023-02-29", "'single'", "1e",
                                "--1", "\"unterminated", "Color.Red", "a", "srv.port"])
well_formed = st.one_of(*[literals] * 6, *[st.integers(-(2**40), 2**40).map(str)] * 4,
                        *[st.floats(allow_nan=False, allow_infinity=False).map(repr)] * 4, *[strings] * 5)
# A fault in one leaf fails the whole source, so odd literals are kept rare.
any_scalar = st.one_of(*[well_formed] * 19, odd_literals)


def values(scalars, max_leaves=8):
    return st.recursive(
        scalars,
        lambda inner: st.one_of(
            st.lists(inner, max_size=4).map(lambda xs: "[" + ", ".join(xs) + "]"),
            st.lists(inner, min_size=1, max_size=3).map(lambda xs: "t:(" + ", ".join(xs) + ")"),
            st.lists(st.tuples(names, inner), max_size=3).map(
                lambda ms: "{ " + ", ".join(f"{k} = {v}" for k, v in ms) + " }"),
        ),
        max_leaves=max_leaves)


def members(scalars, min_size=1):
    return st.lists(st.tuples(names, values(scalars, 4)), min_size=min_size, max_size=3).map(
        lambda ms: ", ".join(f"{k} = {v}" for k, v in ms))


def entries(scalars):
    return st.one_of(
        *[st.tuples(names, values(scalars)).map(lambda e: f"{e[0]} = {e[1]}")] * 2,
        st.tuples(paths, members(scalars)).map(lambda e: f"{e[0]}: {e[1]}"),
        st.tuples(paths, st.lists(values(scalars, 4), min_size=1, max_size=3)).map(
            lambda e: f"{e[0]}:: {', '.join(e[1])}"),
        st.tuples(names, members(scalars, 0)).map(lambda e: f"{e[0]} = {{ {e[1]} }}"),
    )


def sources(scalars, broken_entries=()):
    entry = st.one_of(entries(scalars), st.sampled_from(broken_entries)) if broken_entries else entries(scalars)
    return st.tuples(st.lists(entry, max_size=6), st.sampled_from([",\n", "\n"])).map(
        lambda s: "@DATA(\n" + "".join(f"  {e}{s[1]}" for e in s[0]) + ")\n")


PART_WAY = "@QUICKFUNCS(\n)\n"


@contextlib.contextmanager
def in_folder(folder):
    # A string source imports relative to the working folder (an absolute path is written to
    # the log as a warning, which keeps a source off the mixed way).
    before = os.getcwd()
    os.chdir(folder)
    try:
        yield
    finally:
        os.chdir(before)


def outcome(source, whole=False, load=ZelkDatabase.load_str):
    if whole:
        with whole_way():
            return outcome(source, load=load)
    try:
        db = load(source)
    except ZelkError as error:
        return ("error", str(error))
    document = db.to_json()
    kinds = [(key, db.get_type(key)) for key in json.loads(document)]
    return ("loaded", document, kinds, db.to_zelk())


@PROPERTY
@given(sources(any_scalar, ["a =", "= 1", "b = [1, 2", "c = { d = 1", "a.b", "x = 1 2"]))
def test_literal_data_loads_alike_with_and_without_computed_values(source):
    assert outcome(source) == outcome(source + PART_WAY) == outcome(source, whole=True)


# The same in the error modes that go on past faults, for sources that read whole (a section
# after a syntax fault may change where recovery takes the broken entry to end): keys that
# meet, keywords as names and values the analysis refuses are kept or dropped alike.
@PROPERTY
@given(sources(well_formed), st.sampled_from(["Continue", "Recover"]))
def test_literal_data_recovers_alike_with_and_without_computed_values(source, mode):
    configured = f"@CONFIG(error_handling -> {mode})\n" + source
    assert outcome(configured) == outcome(configured + PART_WAY) == outcome(configured, whole=True)


# The literal way keeps a table of the names it met, which grows as names come: a name met
# again after the table grew (around its first sizes and far past them) must still meet its
# first entry, whichever way the two entries overlap, or the store would keep both.
@pytest.mark.parametrize("roots", [10, 47, 48, 49, 97, 3000])
@pytest.mark.parametrize("later", ["k0: w = 1", "k0.v:: 2", "k0 = 5", "k0.v.deep: x = 1", "LAST: v = 7", "LAST.v:: 1"])
def test_names_met_again_after_many_others_load_alike(roots, later):
    filler = "\n".join(f"  k{i}: v = {i}" for i in range(roots))
    source = f"@DATA(\n{filler}\n  {later.replace('LAST', f'k{roots - 1}')}\n)\n"
    assert outcome(source) == outcome(source + PART_WAY) == outcome(source, whole=True)


# Writes that meet above a dotted path: a value, a group array or a table at a path above a
# table's or group array's, before it or after it, next to it or apart, with the path written
# with blanks or a comment between its names, and the same path written twice. The literal
# way keeps only the tables read last for the paths above, and must store what the others do.
@pytest.mark.parametrize("entries", [
    "t: b = { x = 1 }\n  t.b.c:: 2",
    "t.b.c:: 2\n  t: b = { x = 1 }",
    "t: x = 1\n  u: y = 2\n  t.v: z = 3",
    "t.v: z = 3\n  t: x = 1",
    "a.b:: 1\n  a.b.c: x = 1",
    "a . b: x = 1\n  a.b.c: y = 2",
    "a /* c */ . b: x = 1\n  a.b: y = 2",
    "a.b: x = 1\n  a . b: y = 2",
    "g:: 1\n  g:: 2",
    "a.b.c.d: x = 1\n  a.b: c = { d = { e = 1 } }",
    "a.b: c = { d = { e = 1 } }\n  a.b.c.d: x = 1",
    "s.t: k = 1\n  s.t.m.n: x = 1\n  s.t.m.o: x = 2\n  s.u: k = 2\n  s.u.m.n: x = 3\n  s.t.m: k = 3",
    "s.t: k = 1\n  s.t.m.n: x = 1\n  s.t.m.o: x = 2\n  s.u.m.n:: 3\n  s: t = 4",
    "s.t: k = 1\n  s.t.m: n = 1\n  s.t.m.o.p: x = 2\n  s.t.m.o: q = { p = 1 }",
])
@pytest.mark.parametrize("config", ["", "@CONFIG(\n  version -> \"1.0.0\"\n)\n"], ids=["", "config"])
def test_writes_meeting_above_a_dotted_path_load_alike(entries, config):
    source = f"{config}@DATA(\n  {entries}\n)\n"
    assert outcome(source) == outcome(source + PART_WAY) == outcome(source, whole=True)


# An inline object naming a key twice, wherever it stands: a flat property's value, a table
# member's, a group array's item, inside a list or another object, or inside a tuple (whose
# items are no keys of the store), after entries that fill the store's sample or not.
@pytest.mark.parametrize("entry", [
    "o = { a = 1, a = 2 }",
    "t: m = { a = 1, b = { c = 1, c = 2 } }",
    "g:: { a = 1, a = 2 }, { a = 3 }",
    "t: m = [{ a = 1 }, { a = 1, a = 2 }]",
    "t: m = t:({ a = 1, a = 2 }, 1)",
    "o = { a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, i = 9, j = 10, k = 11, l = 12, m = 13, n = 14, "
    "o = 15, p = 16, q = 17, a = 18 }",
])
@pytest.mark.parametrize("before", [0, 600])
def test_inline_objects_naming_a_key_twice_load_alike(entry, before):
    filler = "".join(f"  e{i}: x = {i}, y = \"s{i}\"\n" for i in range(before))
    flat, grouped = (entry, "") if entry.startswith("o =") else ("", entry)
    source = f"@DATA(\n  {flat}\n{filler}  {grouped}\n)\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# The literal way holds the entries of the first 16 KB of text and sizes the store from
# them: a source ending before that, about there or far after it, read from its text or from
# its tokens (a CONFIG section after DATA), whose last entry is computed (read as a literal
# up to its operator), repeats a table, spoils a list or splits a table, stores what the
# whole way stores.
@pytest.mark.parametrize("entries", [10, 560, 600, 3000])
@pytest.mark.parametrize("last", ["last = e1.x", "last = 1 + 2", "e0: w = 1", "bad = [1, \"a\"]", "t: a = 1, b = e1.x",
                                  "t: a = 1"])
@pytest.mark.parametrize("config", ["", "@CONFIG(\n  version -> \"1.0.0\"\n)\n"], ids=["", "config after"])
def test_sources_around_the_sample_that_sizes_the_store_load_alike(entries, last, config):
    filler = "".join(f"  e{i}: x = {i}, y = \"s{i}\"\n" for i in range(entries))
    source = f"@DATA(\n{filler}  {last}\n)\n{config}"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# Entries that read literal ones by name take those to the tree with them, and a read finding
# most of a source going there (those too whose calls take a call as argument) gives it to the
# whole road: before, about when or long after it has read enough to weigh that, whatever reads
# the names, with the functions first or not, read from the text or (a CONFIG section first)
# from the tokens, and whatever comes last (a name no entry bears, a repeated entry, a flat
# entry after grouped ones).
@pytest.mark.parametrize("pairs", [20, 32, 33, 300])
@pytest.mark.parametrize("pair", ["x{i} = {i}\n  k{i} = twice(x{i})", "x{i} = {i}\n  k{i} = x{i}",
                                  "k{i} = [1, x{i}]\n  x{i} = {i}", "x{i} = {i}\n  k{i} = {{ a = DATA.x{i} }}",
                                  "x{i}: v = {i}\n  t{i}: a = 1, b = x{i}",
                                  "k{i} = twice(twice({i}))\n  x{i}: a = 1, b = [twice(twice(1))]"])
@pytest.mark.parametrize("last", ["", "z = nowhere", "x1 = 5", "g: a = 1\n  f = 2"])
@pytest.mark.parametrize("head", ["", "@CONFIG(error_handling -> Continue)\n", "functions first"])
def test_entries_reading_literal_ones_by_name_load_as_the_whole_way_loads_them(pairs, pair, last, head):
    twice = "@QUICKFUNCS(\n~twice<int>(n<int>) => global { return n * 2 }\n)\n"
    body = "".join("  " + pair.format(i=i) + "\n" for i in range(pairs))
    data = f"@DATA(\n{body}  {last}\n)\n"
    source = twice + data if head == "functions first" else head + data + twice
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# Entries reading others at the head of a section, then literal entries or calls of literals:
# up to ten such pairs the read keeps on, past them it gives the section to the whole road;
# either way the load, log lines included, is the whole road's, through every door.
HEAD_DOORS = {
    "load_str": ZelkDatabase.load_str,
    "pickle": lambda source: pickle.loads(pickle.dumps(ZelkDatabase.load_str(source))),
    "merge_strings": lambda source: ZelkMerger().merge_strings([("main", source, 1.0),
                                                                 ("other", "@DATA(\n  zz = 2\n)\n", 1.0)]),
}


@pytest.mark.parametrize("readers", [4, 10, 11, 12])
@pytest.mark.parametrize("reader", ["b{i} = a{i}", "b{i} = twice(a{i})", "b{i} = [Level.High, Level.Low]",
                                    "b{i} = {{ v = [a{i}] }}"])
@pytest.mark.parametrize("rest", ["k{i} = {{ host = \"h{i}\", port = {i} }}", "k{i} = twice({i})",
                                  "k{i} = twice({i})\n  s{i} = \"v{i}\""])
@pytest.mark.parametrize("head", ["", "@CONFIG(error_handling -> Continue)\n", "functions first"])
@pytest.mark.parametrize("door", sorted(HEAD_DOORS))
def test_a_few_entries_reading_others_at_the_head_load_as_the_whole_way_loads_them(readers, reader, rest, head, door):
    functions = "@ENUMS(\n  Level { Low, High }\n)\n@QUICKFUNCS(\n~twice<int>(n<int>) => global { return n * 2 }\n)\n"
    pairs = "".join(f"  a{i} = {i}\n  " + reader.format(i=i) + "\n" for i in range(readers))
    body = pairs + "".join("  " + rest.format(i=i) + "\n" for i in range(150))
    data = f"@DATA(\n{body})\n"
    source = functions + data if head == "functions first" else head + data + functions
    load = HEAD_DOORS[door]
    assert outcome_with_log(source, load=load) == outcome_with_log(source, whole=True, load=load)


# A path is at most 64 names long. A longer one is refused by a load that halts on errors and
# dropped by one that goes on, the same way on both ways, whether it is a table's or a group
# array's and whatever comes before it.
@pytest.mark.parametrize("mode", ["", "@CONFIG(error_handling -> Continue)\n", "@CONFIG(error_handling -> Recover)\n"])
@pytest.mark.parametrize("names", [64, 65])
@pytest.mark.parametrize("entry", ["{}: x = 1", "{}:: 1", "a = 1\n  {}: x = 1"])
def test_the_longest_path_is_the_same_on_both_ways(mode, names, entry):
    path = ".".join(f"n{i}" for i in range(names))
    source = f"{mode}@DATA(\n  {entry.format(path)}\n)\n"
    found = outcome(source)
    assert found == outcome(source + PART_WAY) == outcome(source, whole=True)
    if names == 64:
        assert found[0] == "loaded"
    elif not mode:
        line = source.count("\n") - 1  # the path's, before the section's close
        assert found == ("error", f"[zelk:load_str] Parse failed: Path 'n0' has more than 64 segments "
                                  f"(line {line}, column 248)")


# Literal entries beside computed ones: the literal entries may be stored on their own while
# only the computed entries (and what they read) take the whole way. Each generated source is
# loaded as it comes and the whole way, and the outcomes, log lines included, must agree. The
# computed values call functions (one of them reads DATA values by name, one indexes a value
# by a string, one reads a name nothing defines), name other entries (by their whole path or
# their last name, which may be ambiguous), use an enum or fail. A table whose members are partly computed may keep
# its literal members apart too.
HEADER = """@ENUMS(
  Level { Low, High }
)
@QUICKFUNCS(
~twice<int>(n<int>) => global { return n * 2 }
~port_plus<int>(n<int>) => global { return port + n }
~pick<any>(k<string>) => global { return srv[k] }
~lost<int>() => global { return nowhere }
)
"""
computed = st.sampled_from(["twice(4)", "twice(port)", "port_plus(1)", "a", "srv.port", "DATA.b", "port", "Level.High",
                            "1 + 2", "nosuch(1)", "twice(\"x\")", "x_1", "c", "[twice(1), 2]", "{ k = twice(2) }",
                            "pick(\"port\")", "lost()", "nowhere", "twice(b)"])
mixed_scalar = st.one_of(*[well_formed] * 12, *[computed] * 4)


def log_lines(text):
    # The time at the head of each line differs from run to run.
    return [line.split("] ", 1)[-1] for line in text.splitlines()]


def outcome_with_log(source, whole=False, load=ZelkDatabase.load_str):
    # The log is written to Python's sys.stderr, wherever that leads (under pytest, into its
    # capture, not to the file descriptor), so it is read there.
    with contextlib.redirect_stderr(io.StringIO()) as log:
        result = outcome(source, whole, load)
    lines = log_lines(log.getvalue())
    assert lines, "the load wrote no log line"
    return result, lines


CONFIGS = ["", "@CONFIG(version -> \"1.0.0\")\n", "@CONFIG(error_handling -> Continue)\n",
           "@CONFIG(error_handling -> Recover)\n"]


@PROPERTY
@given(sources(mixed_scalar, ["a =", "x = 1 2", "q = true ? 1 : 2"]), st.sampled_from(CONFIGS))
def test_computed_entries_among_literal_ones_load_as_the_whole_way_loads_them(source, config):
    mixed = config + HEADER + source
    assert outcome_with_log(mixed) == outcome_with_log(mixed, whole=True)


# Where the computed entries stand, and a section marker's text inside a string, change
# nothing the load shows: each source loads as the whole way loads it.
@pytest.mark.parametrize("source", [
    "@DATA(\n  a = 1\n  t: b = \"@ENUMS(\"\n)\n",
    "@DATA(\n  a = 1\n  t: b = 2\n  u: c = twice(a)\n)\n" + HEADER,
    HEADER + "@DATA(\n  a = 1\n  t: b = 2\n  u: c = twice(a)\n)\n",
    "@DATA(\n  a = 1\n  t: b = [[[[[[[[[[[[1]]]]]]]]]]]]\n  u: c = [[[[[[[[[[[[[1]]]]]]]]]]]]]\n)\n",
    "@DATA(\n  x = 1\n  t: port = 1\n  u: port = 2\n  v: p = port\n)\n",
    "@DATA(\n  x = 1\n  t: port = 1\n)\n" + HEADER,
    "@ENUMS(\n)\n@DATA(\n  t: port = 1\n  t.u: v = 2\n)\n",
    "@QUICKFUNCS(\n)\n@DATA(\n)\n",
    # Tables whose members are partly computed: a member reads a literal one beside it (by its
    # name, its path, or through a function), a string names the table, a failure lists the
    # names looked among, the same table path or first name comes again, a member repeats.
    HEADER + "@DATA(\n  t: a = 1, b = twice(a), c = 3\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = twice(t.c), c = 3\n)\n",
    HEADER + "@DATA(\n  srv: host = \"h\", port = 80, label = pick(\"port\"), x = port_plus(1)\n)\n",
    HEADER + "@DATA(\n  srv: host = \"srv\", p = twice(2)\n  u: k = \"srv\"\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = lost(), c = 3\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = twice(nowhere), c = [1, 2]\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = twice(2)\n  t: c = 3\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = twice(2)\n  t.u: c = 3\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = twice(2), a = 5\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = twice(2) c = 3, d = Level.High,\n  u: e = { f = twice(1) }, g = [1]\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b = twice(2) 3, c = 4\n)\n",
    HEADER + "@DATA(\n  t: a = 1, b<int> = twice(2), c = 4\n)\n",
    # A function calls a method on literal entries, by name and by dotted path.
    "@QUICKFUNCS(\n~len<int>() => global { return items.length() + t.list.length() }\n)\n"
    "@DATA(\n  items = [1, 2, 3]\n  n = len()\n  t: list = [4]\n)\n",
    # A function writes to the log while the values are resolved: its line stands there.
    "@QUICKFUNCS(\n~lg<int>(n<int>) => global { Qel.Log($\"hi {n}\")\n return n }\n)\n"
    "@DATA(\n  t: a = 1, b = lg(1)\n  u: c = lg(2), d = 3\n)\n",
])
def test_computed_entries_anywhere_load_as_the_whole_way_loads_them(source):
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# A source with other sections beside DATA is read from its text without a list of its
# tokens: the tokens of an entry read as literal are gone once read, and an entry that a
# computed value or a function turns out to read is lexed again from where it begins. Each
# such entry (with comments, escapes, a line break inside a value, a byte-counted column after
# a multi-byte letter, tabs and CRLF line ends), functions after DATA, many entries before the
# one that reads back, and the sources the text read gives up on (a lexical error after DATA,
# a second DATA section, a CONFIG marker in a string) load as the whole way loads them.
MANY = "".join(f"  e{i}: x = {i}, y = \"s{i}\"\n" for i in range(1500))


@pytest.mark.parametrize("source", [
    HEADER + "@DATA(\n  t: a = 1, b = 2 // note\n  u: c = \"x\\\"y\", d = [1,\n    2] /* two */\n"
    "  v = twice(t.a)\n  w = u.d\n)\n",
    "@DATA(\n  a = 1\n  t: x = 2\n  n = total()\n  u: y = 3\n)\n"
    "@QUICKFUNCS(\n~total<int>() => global { return t.x + a }\n)\n",
    HEADER + "@DATA(\n  s = \"\u00e9\u00e9\", b = 2, c = \"\u00e9\"\n  d = twice(b)\n)\n",
    HEADER.replace("\n", "\r\n") + "@DATA(\r\n\tt: a = 1,\tb = { k = [1, { m = 2 }] }\r\n\tn = twice(t.a)\r\n)\r\n",
    HEADER + "@DATA(\n" + MANY + "  last = twice(e5.x)\n  more = e1499.y\n)\n",
    HEADER + "@DATA(\n" + MANY + "  t: a = 1, b = twice(e7.x), c = e3\n)\n",
    HEADER + "@DATA(\n  t: a = 1, /* c */ b = twice(a) // d\n  , c = 3\n  u: d = t.c\n)\n",
    HEADER + "@DATA(\n  a = twice(1)\n)\n@QUICKFUNCS(\n~f<int>() => global { return \"open }\n)\n",
    "@ENUMS(\n  Level { Low }\n)\n@DATA(\n  a = Level.Low\n)\n@DATA(\n  b = 2\n)\n",
    HEADER + "@DATA(\n  a = \"@CONFIG(\"\n  b = twice(2)\n)\n",
    HEADER + "@DATA(\n  a = 1\n  b = twice(a)\n)\n@DLM(\n  DCompressor.gzip\n)\n",
], ids=["read again", "functions after", "multi-byte column", "crlf and tabs", "many before", "many, apart",
        "comments apart", "lexical error after", "two sections", "config in a string", "dlm after"])
def test_sources_read_from_their_text_with_other_sections_load_as_the_whole_way_loads_them(source):
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# The entries a function reads back are lexed again from where they begin: comments inside
# them are no tokens of theirs (a comment counted would push the entry's last token out), and
# raw strings and lists over several lines and strings with escapes come back whole, with the function
# declared before DATA or after it, through a string and a large file.
READ_BACK = [
    # (the entries read back, what the function shows of them)
    ("  t: a = 1, // one\n    b = /* two */ 2, c = [3, /* three */ 4]\n",
     ["t.b.toString()", "t.c.length().toString()", "t.c.last().toString()"]),
    ("  t: a = 1, /* x */ b = 2 /* y */ /* z */, /* w */ c = 3\n",
     ["t.a.toString()", "t.b.toString()", "t.c.toString()"]),
    ("  t: a = `C:\\dir\n  more`, b = \"x\\\"y\", c = [1,\n    // inside\n    2]\n",
     ["t.a", "t.b", "t.c.last().toString()"]),
    ("  t: a = { k = /* c */ [1, 2 /* d */], m = { n = 2 } }, b = r:(\"a/*b\") // e\n",
     ["t.a.k.last().toString()", "t.a.m.n.toString()", "t.b.toString()"]),
]


def read_back_sources(entries, readers, before=""):
    """The entries and a function reading them back, declared before DATA and after it."""
    shown = ' + "|" + '.join(readers)
    funcs = f"@QUICKFUNCS(\n~shown<string>() => global {{ return {shown} }}\n)\n"
    data = f"@DATA(\n  n = shown()\n{before}{entries})\n"
    return funcs + data, data + funcs


@pytest.mark.parametrize("entries, readers", READ_BACK)
def test_entries_read_back_with_comments_and_long_values_load_as_the_whole_way_loads_them(tmp_path, entries, readers):
    for many in ("", MANY):
        for source in read_back_sources(entries, readers, many):
            whole = outcome_with_log(source, whole=True)
            assert whole[0][0] == "loaded", whole[0]
            assert outcome_with_log(source) == whole
            if many:
                path = tmp_path / "big.zelk"
                path.write_text(source)
                by_file = outcome_with_log(str(path), load=ZelkDatabase.load)
                assert by_file[0] == whole[0]


# A DATA-only source read straight from its text up to a computed entry goes on from that
# entry, the entries before it already stored: the last entries may compute, name earlier
# ones, share a first name or a table path with them, repeat a name, or follow grouped data
# as a flat property, and the load shows what the whole way shows.
at_end_values = st.sampled_from(["1 + 2", "a", "srv.port", "port", "x_1", "[1, 2 + 3]", "{ k = 1 + 1 }", "nowhere",
                                 "7", "\"text\""])
at_end = st.one_of(st.tuples(names, at_end_values).map(lambda e: f"{e[0]} = {e[1]}"),
                   st.tuples(paths, names, at_end_values).map(lambda e: f"{e[0]}: {e[1]} = {e[2]}, w = 1"))


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sources(well_formed), st.lists(at_end, min_size=1, max_size=3))
def test_computed_entries_at_the_end_load_as_the_whole_way_loads_them(source, last):
    source = source.removesuffix(")\n") + "".join(f"  {e}\n" for e in last) + ")\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


@pytest.mark.parametrize("source", [
    "@DATA(\n  a = 1\n  t: x = 2\n  u: y = 1 + 2, z = 3\n)\n",
    "@DATA(\n  a = 1\n  t: x = 2\n  u: y = t.x\n)\n",
    "@DATA(\n  a = 1\n  t: x = 2\n  t.v: y = 1 + 2\n)\n",
    "@DATA(\n  a = 1\n  t: x = 2\n  b = 1 + 2\n)\n",
    "@DATA(\n  a = 1\n  t: x = 2\n  u: y = 1 + 2\n  a = 5\n)\n",
    "@DATA(\n  a = 1 // one\n  t: x = 2 /* two */\n  u: y = 1 + 2 // three\n  w: q = \"x\"\n)\n",
    "@DATA(\n  a = 1\n  t: x = 2\n  u: y = 1 + 2\n  w: q = \"unterminated\n)\n",
    "@DATA(\n  a = 1\n  t: x = 2\n  u: y = nowhere\n)\n",
    "@DATA(\n  t: x = 2\n  t.v: y = 3\n  w: z = 1\n  u: y = t\n)\n",
    "@DATA(\r\n  a = 1\r\n  t: x = \"é\"\r\n\tw: z = 1\r\n  u: y = a, k = x\r\n)\r\n",
    # Texts with escapes, read again from the text in the entries read and the entries after.
    "@DATA(\n  a = \"q\\\" \\u00e9\"\n  t: x = 2\n  u: y = a, z = \"e\\\"s\\tc\", r = r:(\"a\\\\d+\\\"\")\n)\n",
])
def test_a_computed_entry_after_literal_ones_loads_as_the_whole_way_loads_it(tmp_path, source):
    whole = outcome_with_log(source, whole=True)
    assert outcome_with_log(source) == whole
    if whole[0][0] == "loaded":
        # The file and pickling doors, each against itself on the whole way.
        def seen(text, door, whole=False):
            if whole:
                with whole_way():
                    return seen(text, door)
            path = tmp_path / "source.zelk"
            path.write_bytes(text.encode("utf-8"))
            if door == "load":
                db = ZelkDatabase.load(str(path))
            else:
                db = pickle.loads(pickle.dumps(ZelkDatabase.load_str(text)))
            return db.to_json(), db.to_zelk()
        for door in "load", "pickle":
            assert seen(source, door) == seen(source, door, whole=True)


# Every door to a load of a source with computed entries among literal ones gives what the
# whole way gives: a file load, a string load, a pickled database brought back, a merge.
DOORS_SOURCE = HEADER + ("@DATA(\n  a = 1\n  b = twice(a)\n  c = Level.High\n  t: x = [1, 2], y = { k = \"v\" }\n"
                         "  u: z = port_plus(1)\n  port = 5\n  v: w = 1, x = twice(3), y = \"y\"\n)\n")


# Members of tables written as calls of the source's own functions with literal arguments,
# as most configurations compute their values, among literal members and entries: the
# functions compute plain values, call each other, use an enum, a static object or a lambda,
# read DATA values by name (or call one that does), fail, or give a list; the arguments are
# of every literal kind, of the wrong type or number; the calls also stand inside arrays,
# objects, tuples and group arrays, and other entries read the members they compute.
CALLS_HEADER = """@ENUMS(
  Level { Low, High }
)
@QUICKFUNCS(
~twice<int>(n<int>) => global { return n * 2 }
~shout<string>(s<string>) => global { return s.toUpper() + "!" }
~half<double>(x<double>) => global { return x / 2.0 }
~neg<bool>(b<bool>) => global { return !b }
~next<int>(n<int>) => global { return twice(n) + Level.High }
~reads<int>(n<int>) => global { return n + port }
~via<int>(n<int>) => global { return reads(n) }
~boom<int>(n<int>) => global { return n / 0 }
~pair<any>(n<int>) => global { return [n, n] }
~lam<int>(n<int>) => global { let f = (x) => x + 1
 return f(n) }
~big<double>(x<double>) => global { return Math.max(x, 1.0) }
~nan<double>(x<double>) => global { return x * 1e999 - x * 1e999 }
)
"""
ints = st.sampled_from(["1", "-3", "2147483647", "7L"])
numbers = st.one_of(ints, st.sampled_from(["1.5", "2.5f", "1e3"]))
texts = st.sampled_from(["\"svc\"", "\"\"", "\"a b\""])
well_typed_calls = st.one_of(
    *[st.tuples(st.sampled_from(["twice", "next", "lam", "reads", "via", "pair"]), ints)] * 3,
    st.tuples(st.just("shout"), texts), st.tuples(st.sampled_from(["half", "big"]), numbers),
    st.tuples(st.just("neg"), st.sampled_from(["true", "false"]))).map(lambda c: f"{c[0]}({c[1]})")
# A failing call fails the whole source, so those are kept rare: a failure, an unknown
# function, arguments of the wrong type or number.
ill_calls = st.builds(lambda f, args: f"{f}({', '.join(args)})",
                      st.sampled_from(["twice", "shout", "neg", "boom", "nan", "nosuch"]),
                      st.lists(st.one_of(numbers, texts, st.sampled_from(["true", "null"])), max_size=2))
calls = st.tuples(st.integers(0, 24), well_typed_calls, ill_calls).map(lambda c: c[2] if c[0] == 0 else c[1])
member_names = st.sampled_from(["label", "port", "a", "b"])
int_calls = st.sampled_from(["twice", "next", "lam"]).flatmap(lambda f: ints.map(lambda n: f"{f}({n})"))


def held(call, int_call):
    """A call held in each layout a value may hold one: an array's item (of one kind, so an int
    call beside an int), an inline object's member, a tuple's element (alone, inside an object,
    another tuple or an array), an object inside an array."""
    return st.one_of(
        int_call.map(lambda c: f"[{c}, 2]"), call.map(lambda c: f"{{ k = {c} }}"), call.map(lambda c: f"t:({c}, 2)"),
        call.map(lambda c: f"{{ k = t:(1, {c}), m = {c} }}"), call.map(lambda c: f"t:({c}, t:(\"s\", {c}), [1, 2])"),
        call.map(lambda c: f"[t:({c}, 1)]"), int_call.map(lambda c: f"[{{ k = {c} }}]"))


# Every value a call may stand in, written as a table's member, a flat entry or a group
# array's item: the call itself most often, else held in another value.
call_members = st.one_of(*[calls] * 3, well_formed, held(calls, int_calls))
table_calls = st.tuples(st.sampled_from(["svc", "db", "t", "port", "a.b", "svc.x"]),
                        st.lists(st.tuples(member_names, call_members), min_size=1, max_size=4,
                                 unique_by=lambda m: m[0])).map(
    lambda e: (e[0], f"{e[0]}: " + ", ".join(f"{k} = {v}" for k, v in e[1])))
group_calls = st.tuples(st.sampled_from(["g", "svc.list"]), st.lists(
    st.one_of(*[int_calls] * 2, ints, held(int_calls, int_calls)), min_size=1, max_size=3)).map(
    lambda e: (e[0], f"{e[0]}:: " + ", ".join(e[1])))
call_entries = st.lists(st.one_of(*[table_calls] * 3, group_calls), min_size=1, max_size=5, unique_by=lambda e: e[0]).map(
    lambda es: [e[1] for e in es])
flat_calls = st.lists(st.tuples(st.sampled_from(["x", "y", "z", "port", "svc", "let"]), st.one_of(
    calls, well_formed, *[st.sampled_from(["svc.label", "label", "port", "t.b", "DATA.db.port", "a"])] * 3,
    *[held(calls, int_calls)] * 2)),
    max_size=3, unique_by=lambda e: e[0]).map(lambda es: [f"{k} = {v}" for k, v in es])


@PROPERTY
@given(flat_calls, call_entries, st.sampled_from(CONFIGS))
def test_calls_with_literal_arguments_load_as_the_whole_way_loads_them(flat, grouped, config):
    source = config + CALLS_HEADER + "@DATA(\n" + "".join(f"  {e}\n" for e in flat + grouped) + ")\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# The members such calls compute, read by other values: by their last name (one candidate,
# or one of several), by their path, from an interpolated text, by a function; and calls
# whose value is NaN, which no store holds (the load fails once it said it compiled).
@pytest.mark.parametrize("source", [
    "@DATA(\n  x = label\n  t: label = 5\n  svc: label = twice(1)\n)\n",
    "@DATA(\n  x = label\n  svc: label = twice(1), host = \"h\"\n)\n",
    "@DATA(\n  x = svc.label\n  svc: label = shout(\"a\"), host = \"h\"\n  db: label = twice(2)\n)\n",
    "@DATA(\n  x = $\"{svc.label}-x\"\n  svc: label = shout(\"a\"), host = \"h\"\n)\n",
    "@DATA(\n  svc: port = twice(1), host = \"h\"\n  db: r = reads(1), n = twice(2)\n)\n",
    "@DATA(\n  svc: port = twice(1), host = \"h\"\n  db: r = via(1), n = next(2), b = boom(1)\n)\n",
    "@DATA(\n  svc: port = twice(1), x = nan(1.0)\n)\n",
    "@DATA(\n  x = nan()\n  g:: 1\n)\n",
    "@DATA(\n  g:: 2147483647\n  svc.x: port = 0.0\n  svc: port = nan()\n)\n",
    # Flat entries that are calls: read by name, by a function, from a text; sharing their
    # name with a table or another entry; NaN; after grouped data.
    "@DATA(\n  p = twice(1)\n  q = p\n  r = twice(2)\n)\n",
    "@DATA(\n  port = twice(1)\n  r = reads(1)\n)\n",
    "@DATA(\n  p = shout(\"a\")\n  q = $\"{p}-x\"\n)\n",
    "@DATA(\n  p = twice(1)\n  p.q: r = 1\n)\n",
    "@DATA(\n  p = twice(1)\n  p = 3\n)\n",
    "@DATA(\n  p = nan(1.0)\n  q = twice(2)\n)\n",
    "@DATA(\n  g:: 1\n  p = twice(1)\n)\n",
    "@DATA(\n  let = twice(1)\n  mut = shout(\"a\")\n  int = twice(2)\n)\n",
    # Tables of one first name, each with calls (`svc:` and `svc.limits:`): all taken, one
    # not takeable, read by a name, beside a literal table, a flat property or a group array
    # of that name, a member or a path written twice, a deeper path, a NaN among them.
    "@DATA(\n  svc: host = \"h\", port = twice(1)\n  svc.limits: cpu = 1, label = shout(\"a\")\n  x = 1\n)\n",
    "@DATA(\n  svc: host = \"h\", port = twice(1)\n  svc.limits: cpu = 1, label = reads(2)\n)\n",
    "@DATA(\n  svc: host = \"h\", port = twice(1)\n  svc.limits: cpu = 1, label = shout(\"a\")\n  y = svc.limits.cpu\n)\n",
    "@DATA(\n  svc: host = \"h\", port = twice(1)\n  svc.limits: cpu = 1\n  svc.more: z = half(3)\n)\n",
    "@DATA(\n  svc = 5\n  svc.limits: cpu = 1, label = twice(2)\n  svc.x: port = twice(1)\n)\n",
    "@DATA(\n  svc.limits: cpu = 1, label = twice(2)\n  svc:: twice(1), 2\n)\n",
    "@DATA(\n  svc: port = twice(1)\n  svc: port = twice(2)\n)\n",
    "@DATA(\n  svc: port = twice(1), port = 3\n  svc.port: x = twice(2)\n)\n",
    "@DATA(\n  svc.a.b: port = twice(1), h = 1\n  svc.a: c = twice(2)\n  svc: d = neg(true)\n)\n",
    "@DATA(\n  svc: port = twice(1)\n  svc.limits: x = nan(1.0)\n)\n",
    # Group arrays whose items are calls: beside literals of their type or of another, a
    # call giving another kind than its type declares, two of one name, read by a name,
    # under a dotted path, a NaN.
    "@DATA(\n  g:: twice(1), 2, twice(3)\n  h:: half(1.0), 2.0\n  s:: shout(\"a\"), \"b\"\n)\n",
    "@DATA(\n  g:: twice(1), 2.5\n)\n",
    "@DATA(\n  g:: twice(2147483647), twice(5000000000)\n)\n",
    "@DATA(\n  g:: twice(1)\n  g:: twice(2)\n)\n",
    "@DATA(\n  y = g\n  g:: twice(1), 2\n)\n",
    "@DATA(\n  svc.list:: twice(1), next(2)\n  svc.more:: neg(true)\n)\n",
    "@DATA(\n  g:: half(1.0), nan(1.0)\n)\n",
    # Inline objects holding calls: nested, beside arrays and literals of every plain kind, a
    # key written twice, read by a name or a path, an array of two kinds, a value no store
    # holds, a reserved name, a table of the same first name, deeper than a value may be.
    "@DATA(\n  o = { a = 1, b = twice(2), c = { d = \"x\", e = shout(\"y\"), f = [1, 2] }, g = true },\n"
    "  p = { h = half(1.0), i = 2.5f, j = 7L }\n)\n",
    "@DATA(\n  o = { a = 1, a = twice(2) }\n)\n",
    "@DATA(\n  o = { a = 1, b = twice(2) }\n  y = o.b\n  z = a\n)\n",
    "@DATA(\n  o = { a = [1, 2.5], b = twice(2) }\n  p = { a = 1e400, b = twice(2) }\n)\n",
    "@DATA(\n  o = { a = 1, b = nan(1.0) }\n)\n",
    "@DATA(\n  let = { a = 1, b = twice(2) }\n)\n",
    "@DATA(\n  o = { b = twice(2) }\n  o.c: d = 1\n)\n",
    "@DATA(\n  o = { a = { b = { c = { d = { e = { f = { g = { h = { i = { j = { k = { l = { m = twice(1) } } } } } } } } } } } } }\n)\n",
    "@DATA(\n  o = { a = [[1], [2]], b = twice(1), c = t:(1, 2), d = null, e = #ff0000 }\n)\n",
])
def test_members_computed_by_calls_and_read_elsewhere_load_as_the_whole_way_loads_them(source):
    assert outcome_with_log(CALLS_HEADER + source) == outcome_with_log(CALLS_HEADER + source, whole=True)


# With the functions first, entries and table members that are calls (or objects, tuples and
# group arrays of calls and literals) are read as the text comes and their tokens are not kept:
# each one left to the tree after all (read by a name, sharing its name, calling a function
# that reads DATA, all of them where an import, a logging helper or functions after DATA keep
# calls in the tree) is lexed again from where it begins, with its comments, escapes, line
# breaks and CRLF ends; a call whose function uses an enum declared after DATA is kept whole.
FLAT_SHAPES = ("  k = twice(2)\n  s = shout(\"a\\\"b\\tc\") // after\n  o = { a = 1, /* in */ b = twice(3),\n"
               "    c = t:(shout(\"\\u00e9\"), [1, 2]) }\n")
GROUP_SHAPES = "  g:: twice(4), 5\n  h:: half(1.5), /* x */ 2.5\n"
TABLES_APART = ("  svc: host = \"h\", port = twice(1), /* c */ label = shout(\"a\\\"b\")\n"
                "  svc.limits: cpu = 1, label = next(2)\n  db: x = half(2.5), y = [1]\n")
LEVELS = "@ENUMS(\n  Level { Low, High }\n)\n"
LOGGING = "~say<int>() => global { Qel.Log(\"hi\")\n return 1 }\n"


def shaped(flat="", grouped="", header=CALLS_HEADER, after="", before=""):
    return header + "@DATA(\n" + before + FLAT_SHAPES + flat + GROUP_SHAPES + grouped + ")\n" + after


@pytest.mark.parametrize("source", [
    shaped(),
    shaped("  r = k\n  q = o\n  z = s\n  w = g\n"),
    shaped("  r = k\n").replace("\n", "\r\n"),
    shaped("  o.d: e = 1\n"),
    shaped("  k = 3\n", "  g:: 6\n"),
    shaped().replace("twice(", "reads("),
    shaped("  n = nan(1.0)\n"),
    shaped("  b = boom(1)\n"),
    shaped("  r = k\n  q = e1499\n", before="".join(f"  e{i} = {i}\n" for i in range(1500))),
    shaped(header=CALLS_HEADER.replace("@QUICKFUNCS(\n", "@QUICKFUNCS(\n" + LOGGING)),
    shaped("  r = k\n", header="", after=CALLS_HEADER.replace("@QUICKFUNCS(\n", "@QUICKFUNCS(\n" + LOGGING)),
    shaped("  r = k\n", header="", after=CALLS_HEADER),
    shaped(after="@IMPORTS(\n  lib from \"lib.zelk\"\n)\n"),
    shaped(grouped=TABLES_APART),
    shaped("  r = port\n  w = cpu\n", TABLES_APART),
    shaped(grouped=TABLES_APART.replace("twice(", "reads(")),
    shaped(grouped=TABLES_APART, after="@IMPORTS(\n  lib from \"lib.zelk\"\n)\n"),
    shaped("  n = next(1)\n", TABLES_APART, header=CALLS_HEADER.replace(LEVELS, ""), after=LEVELS),
    shaped(header="@IMPORTS(\n  lib from \"lib.zelk\"\n)\n" + CALLS_HEADER),
], ids=["all taken", "read by names", "crlf", "names shared", "names repeated", "reading functions", "nan",
        "failing", "many before", "logging helper first", "logging helper after", "functions after", "import after",
        "tables apart", "tables apart read by names", "tables apart, a reading function",
        "tables apart, an import after", "an enum after", "import first"])
def test_calls_read_as_the_text_comes_load_as_the_whole_way_loads_them(tmp_path, source):
    (tmp_path / "lib.zelk").write_text("@QUICKFUNCS(\n~inc<int>(n<int>) => global { return n + 1 }\n)\n")
    with in_folder(tmp_path):
        assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# Calls whose budget runs out, beside calls that fit: the whole way reports them all.
def test_calls_that_spend_the_budget_load_as_the_whole_way_loads_them():
    branching = "\n".join(f"~f{i}<int>(n<int>) => global {{ return f{i + 1}(n) + f{i + 1}(n) }}" for i in range(24))
    source = (f"@QUICKFUNCS(\n{branching}\n~f24<int>(n<int>) => global {{ return n }}\n"
              "~one<int>(n<int>) => global { return n }\n)\n"
              "@DATA(\n  t: a = 1, b = one(2), c = f0(1), d = one(3)\n  u: e = one(4)\n)\n")
    mixed = outcome_with_log(source)
    assert mixed == outcome_with_log(source, whole=True)
    assert "Evaluation budget exhausted" in mixed[0][1]


# A call computed apart gets its literal arguments as values and gives its value straight to
# the store: each literal kind as an argument (a long, a float, scientific notation, escapes,
# null, the keywords true and false, a colour, a date, a timestamp, an enum value, an object,
# an array, a tuple) and each kind of value back (a long, a float, null, a text, a value of
# another kind than declared), and those one step beside: an argument or a value of the wrong
# kind, too many arguments, and NaN, which no store keeps; the whole way reports those. Each
# call stands as a flat entry, a table's member, an inline object's member, a group array's
# item, an array's item, a tuple's element and a member of a group array's object, read from
# a string and a file.
KINDS_HEADER = """@ENUMS(
  Level { Low, High }
)
@QUICKFUNCS(
~int_of<int>(n<int>) => global { return n }
~long_of<long>(n<long>) => global { return n }
~float_of<float>(x<float>) => global { return x }
~double_of<double>(x<double>) => global { return x }
~text_of<string>(s<string>) => global { return s }
~bool_of<bool>(b<bool>) => global { return b }
~none<string>() => global { return null }
~pass<string>(x<any>) => global { return x }
~pass_int<int>(x<any>) => global { return x }
~nan<double>(x<double>) => global { return x * 1e999 - x * 1e999 }
)
"""


@pytest.mark.parametrize("call", [
    "int_of(-3)", "int_of(2147483647)", "long_of(7L)", "long_of(9223372036854775807)", "long_of(3)",
    "float_of(2.5f)", "float_of(1.5)", "double_of(1e3)", "double_of(-0.0)", "double_of(1e999)", "double_of(7)",
    'text_of("a\\"b\\tc\\u00e9")', 'text_of("")', "text_of(null)", "bool_of(true)", "bool_of(false)", "none()",
    "pass(3)", "pass(2.5f)", "pass(null)", 'pass_int("s")', "pass_int(7L)", "nan(1.0)", "int_of(1.5)",
    'int_of("1")', "int_of(1, 2)", "pass(#FF8800)", "pass(2024-02-29)", "pass(2024-01-15T10:30:00+02:00)",
    "pass(2024-01-15T10:30:00.5Z)", "int_of(2024-02-29)", "int_of(Level.High)", "pass(Level.Low)", "int_of({ a = 1 })",
    "text_of([1, 2])", "pass(t:(1, [Level.High]))", "pass_int({ a = [1] })",
])
@pytest.mark.parametrize("layout", ["  x = {}\n", "  t: a = {}, b = 1\n", "  o = {{ k = {} }}\n", "  g:: {}\n",
                                    "  a = [{}]\n", "  t: a = 1, b = t:(1, {})\n", "  g:: {{ k = {} }}, {{ k = 1 }}\n"])
def test_calls_computed_apart_take_and_give_values_of_every_kind_as_the_whole_way(tmp_path, call, layout):
    source = KINDS_HEADER + "@DATA(\n  before = 1\n" + layout.format(call) + ")\n"
    for load in (ZelkDatabase.load_str, lambda text: through_file(text, tmp_path)):
        assert outcome_with_log(source, load=load) == outcome_with_log(source, whole=True, load=load)


def through_file(source, folder):
    path = folder / "source.zelk"
    path.write_text(source, encoding="utf-8")
    return ZelkDatabase.load(str(path))


# Helpers that bind names equal to keys (a parameter `port`, a local `host`, a lambda's `a`, a
# helper named `srv`) beside one that reads `port` from DATA: only the free name keeps entries
# on the general road.
BOUND_SOURCE = ("@QUICKFUNCS(\n~mk<int>(port<int>) => global { let host = 2\n let g = (a) => a + host\n"
                " return g(port) }\n~srv<int>() => global { return 1 }\n~reads<int>() => global { return port }\n)\n"
                "@DATA(\n  a = 1\n  host = \"h\"\n  port = 5\n  m = mk(3)\n  r = reads()\n"
                "  srv: host = \"s\", port = 8\n  t: x = [1, 2], a = 3\n)\n")


def through_encrypted_build(source, folder):
    path = folder / "built.zelk"
    path.write_text("@DLM(\n  DEncryptor.aes256\n)\n" + source, encoding="utf-8")
    with contextlib.redirect_stderr(open(os.devnull, "w")):
        ZelkDatabase.load(str(path))
        return ZelkDatabase.load_encrypted(str(folder / "built.zelk.enc"))


CALLS_SOURCE = CALLS_HEADER + ("@DATA(\n  port = 5\n  svc: host = \"h\", label = shout(\"svc\"), p = twice(3), w = half(1)\n"
                               "  k = twice(4)\n  m = shout(\"m\")\n  o = { a = 1, b = twice(5), c = { d = [1, 2] } }\n"
                               "  db: on = neg(false), n = next(1), r = reads(2), l = [twice(1)]\n  g:: twice(2), 3\n)\n")


# A function that writes to the log while a table's computed member is resolved.
LOGGING_SOURCE = ("@QUICKFUNCS(\n~lg<int>(n<int>) => global { Qel.Log($\"hi {n}\")\n return n }\n)\n"
                  "@DATA(\n  a = 1\n  t: b = 1, c = lg(1)\n  u: d = lg(2), e = 3\n)\n")


# The same line in every spelling of the value that calls it, with the function before DATA
# or after it: it stands where the whole road writes it.
LOGGING_FUNCTION = "@QUICKFUNCS(\n~lg<int>(n<int>) => global { Qel.Log($\"hi {n}\")\n return n }\n)\n"


@pytest.mark.parametrize("entries", [
    "  x = lg(1)\n  y = 2\n",
    "  t: a = 1, b = lg(1)\n",
    "  t.u: a = 1, b = lg(1)\n  t: c = 3\n",
    "  g:: 1, lg(2)\n",
    "  o = { a = 1, b = lg(1) }\n",
    "  l = [1, lg(1)]\n  t: a = lg(2), b = 3\n",
], ids=["flat", "table", "dotted path", "group array", "inline object", "list and table"])
@pytest.mark.parametrize("function_first", [True, False], ids=["function first", "data first"])
def test_a_function_writing_to_the_log_writes_where_the_whole_road_does(entries, function_first):
    data = "@DATA(\n  z = 0\n" + entries + ")\n"
    source = LOGGING_FUNCTION + data if function_first else data + LOGGING_FUNCTION
    mixed = outcome_with_log(source)
    assert any("hi " in line for line in mixed[1])
    assert mixed == outcome_with_log(source, whole=True)


# A table whose calls are all computed where they stand, whose path a later table writes a value over.
OVERLAID_SOURCE = HEADER + "@DATA(\n  a = 1\n  t.c: x = twice(1), y = 2\n  t: c = 1, d = twice(2)\n)\n"


@pytest.mark.parametrize("source", [DOORS_SOURCE, BOUND_SOURCE, CALLS_SOURCE, LOGGING_SOURCE,
                                    shaped("  r = k\n", TABLES_APART), OVERLAID_SOURCE],
                         ids=["computed", "bound names", "calls", "logging", "calls read as the text comes",
                              "a table apart overlaid"])
@pytest.mark.parametrize("door", [
    lambda source, folder: ZelkDatabase.load_str(source),
    through_file,
    lambda source, folder: pickle.loads(pickle.dumps(ZelkDatabase.load_str(source))),
    lambda source, folder: ZelkDatabase.load_str(source).merge_with(ZelkDatabase.load_str("@DATA(\n  a = 2\n)\n"))[0],
    lambda source, folder: ZelkMerger().merge_strings([("main", source, 1.0), ("other", "@DATA(\n  a = 2\n)\n", 1.0)]),
    through_encrypted_build,
], ids=["load_str", "load", "pickle", "merge_with", "merge_strings", "encrypted"])
def test_computed_entries_among_literal_ones_load_alike_through_every_door(tmp_path, door, source):
    def seen():
        with contextlib.redirect_stderr(io.StringIO()) as log:
            db = door(source, tmp_path)
        document = db.to_json()
        return (document, [(key, db.get_type(key)) for key in json.loads(document)], db.get_keys(), db.to_zelk(),
                log_lines(log.getvalue()))
    mixed = seen()
    with whole_way():
        assert mixed == seen()


# Helpers whose parameters, locals, lambda parameters and own names are the keys' names: a
# name a body binds reads no DATA value, a name it does not bind (or binds only later, or
# only inside a branch) reads one, and either way the load is the whole way's.
bound = st.sampled_from(["a", "b", "port", "srv", "c"])
body_reads = st.sampled_from(["{p}", "{l}", "a", "port", "srv.port", "DATA.a", "DATA.port", "$\"{{{p}}}-{{a}}\"",
                              "$\"{{{l}}}\"", "{p}.port", "1", "\"port\""])


@st.composite
def helpers(draw):
    p, l, q, name = draw(bound), draw(bound), draw(bound), draw(st.sampled_from(["h", "port", "a", "srv"]))
    def read():
        return draw(body_reads).format(p=p, l=l)
    first = draw(st.sampled_from(["let {l} = {e}", "{l} = {e}", "if: true {{ let {l} = {e} }}"])).format(l=l, e=read())
    lam = f"let g = ({q}) => {draw(st.sampled_from([q, 'a', 'port', p]))}"
    body = f"{first}\n {lam}\n return [{read()}, g({read()}), {read()}]"
    source = f"~{name}<any>({p}<any>) {{ {body} }}\n~h2<any>({l}<any>) => global {{ return {l} }}"
    return name, source


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(helpers(), sources(well_formed), st.sampled_from(["", "@CONFIG(error_handling -> Continue)\n"]))
def test_helpers_naming_their_variables_like_keys_load_as_the_whole_way_loads_them(helper, source, config):
    name, functions = helper
    source = source.replace("@DATA(\n", f"@DATA(\n  called = {name}(1)\n  other = h2(2)\n", 1)
    mixed = config + "@QUICKFUNCS(\n" + functions + "\n)\n" + source
    assert outcome_with_log(mixed) == outcome_with_log(mixed, whole=True)


# A name read from the section's root (`DATA.host`) reads the root entry of that name, or a
# value below a key named DATA; never a table that merely holds `host`. Read by a function
# (called or not) or by a computed value, beside tables holding `host`, with the root entry
# there or missing, a root table or a key named DATA, the function before DATA or after it,
# after many literal entries or as a table's member: each loads as the whole way loads it.
ROOT_READER = ("@QUICKFUNCS(\n~rh<any>() => global { return DATA.host }\n"
               "~mk<int>(a<int>) => global { return a + 1 }\n)\n")


@pytest.mark.parametrize("data", [
    "  host = \"x\"\n  t: host = \"a\", port = 1\n  u: host = \"b\"\n  zz = mk(1)\n",
    "  host = \"x\"\n  t: host = \"a\"\n  r = rh()\n",
    "  t: host = \"a\"\n  r = rh()\n",
    "  t: host = \"a\"\n  DATA: host = \"d\"\n  r = rh()\n",
    "  t: host = \"a\"\n  t.DATA: host = \"d\"\n  r = rh()\n",
    "  t: host = \"a\"\n  o = { DATA = { host = \"d\" } }\n  r = rh()\n",
    "  t: host = \"a\"\n  DATA = 5\n  r = rh()\n",
    "  host: name = \"h\", port = 2\n  t: host = \"a\", port = 3\n  r = DATA.host.port\n",
    "  t: host = \"a\", r = DATA.host\n  host = \"x\"\n",
    "  host = \"x\"\n" + MANY + "  r = rh()\n",
    MANY + "  t: host = \"a\"\n  host = \"x\"\n  r = DATA.host\n",
], ids=["uncalled", "called", "no root entry", "root table DATA", "key DATA below", "member DATA below",
        "DATA a number", "computed, a table at the root", "member of a table", "many before", "many, then the root"])
@pytest.mark.parametrize("functions_first", [True, False], ids=["functions first", "functions after"])
def test_names_read_from_the_root_load_as_the_whole_way_loads_them(data, functions_first):
    data = "@DATA(\n" + data + ")\n"
    source = ROOT_READER + data if functions_first else data + ROOT_READER
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# A keyword serves as the name of a table's member or an inline object's key (`enum`, as API
# descriptions name theirs), as the DATA parser takes it; where it stands as a flat entry or
# a path it is the general route's. Each loads as the whole way loads it, literal or beside
# calls, a member repeated, a keyword beginning the next line of a table.
@pytest.mark.parametrize("data", [
    "  t: enum = [\"a\"], type = \"s\"\n  u: null = 1, if = 2, let = 3\n",
    "  t: a = 1\n  enum = 2\n  u: b = 3\n",
    "  o = { enum = 1, let = 2, null = 3, b = { any = 2, string = [1] } }\n",
    "  t: enum = 1, enum = 2\n",
    "  t: int = twice(1), a = 1\n  t.u: enum = twice(3), date = \"d\"\n",
    "  t: enum = 1\n  enum = 3\n",
    "  enum = 1\n  t: enum = 2\n",
    "  int.x: a = 1\n  t: true = 1\n",
], ids=["members", "next line", "object keys", "repeated", "beside calls", "member then flat", "flat", "paths"])
@pytest.mark.parametrize("functions", [True, False], ids=["with functions", "data only"])
def test_keywords_naming_members_load_as_the_whole_way_loads_them(data, functions):
    source = (CALLS_HEADER if functions or "twice" in data else "") + "@DATA(\n" + data + ")\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# A bare name borne as its whole path by a root entry (`host` beside `host = "x"`) is found
# there first, so the tables that also hold `host` need not be read for it; but a table's own
# computed value, or a function it calls, reads the table's member of that name. Each loads
# as the whole way loads it: the root entry before the readers or after them, taken by a
# literal head, a table at the root, a text, a table apart whose function reads its member.
HOST_READER = "@QUICKFUNCS(\n~rd<any>() => global { return host }\n~one<int>(n<int>) => global { return n }\n)\n"


@pytest.mark.parametrize("data", [
    "  host = \"x\"\n  note = host\n  t: host = \"a\", port = 1\n  u: host = \"b\"\n",
    "  t: host = \"a\", port = 1\n  note = host\n  host = \"x\"\n",
    "  host = \"x\"\n" + MANY.replace("x = ", "host = ", 40) + "  note = host\n  r = rd()\n",
    "  host: a = 1\n  t: host = \"a\"\n  note = host\n  n2 = host.a\n",
    "  host = \"x\"\n  t: host = \"a\"\n  note = $\"{host}!\"\n",
    "  host = \"x\"\n  t: host = \"a\", y = rd(), z = one(1)\n",
    "  host = \"x\"\n  u: host = \"b\", note = host\n  t: host = \"a\"\n",
    "  host:: 1, 2\n  t: host = \"a\"\n  r = rd()\n",
], ids=["root first", "root after", "in the head", "a root table", "a text", "a table apart's function",
        "a table's own value", "a root group array"])
@pytest.mark.parametrize("functions", [True, False], ids=["with functions", "data only"])
def test_bare_names_borne_by_a_root_entry_load_as_the_whole_way_loads_them(data, functions):
    source = (HOST_READER if functions or "rd()" in data else "") + "@DATA(\n" + data + ")\n"
    assert outcome_with_log(source) == outcome_with_log(source, whole=True)


# The same helpers in a file the source imports, or in a file that one imports in turn: their
# bodies read the importing source's DATA, by the names they do not bind, as the source's own
# functions do.
# Literal entries of the names the bodies read, so that a name taken for bound in error shows.
read_keys = st.lists(st.sampled_from(["a = 1", "port = 80", "srv: port = 8080, host = \"h\"", "c = [1, 2]",
                                      "b = \"b\""]), unique=True)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(helpers(), read_keys, sources(well_formed), st.sampled_from(["", "@CONFIG(error_handling -> Continue)\n"]),
       st.sampled_from(["imported", "nested"]))
def test_imported_helpers_naming_their_variables_like_keys_load_as_the_whole_way_loads_them(
        tmp_path_factory, helper, keys, source, config, placement):
    folder = tmp_path_factory.getbasetemp()
    name, functions = helper
    (folder / "inner.zelk").write_text("@QUICKFUNCS(\n" + functions + "\n)\n", encoding="utf-8")
    if placement == "imported":
        imported, called = "inner.zelk", name
    else:
        imported, called = "outer.zelk", "via"
        (folder / "outer.zelk").write_text(
            f"@IMPORTS(\n  i from \"inner.zelk\"\n)\n@QUICKFUNCS(\n~via<any>(x<any>) => global "
            f"{{ return [i.{name}(x), i.h2(x), port] }}\n~h2<any>(y<any>) => global {{ return y }}\n)\n",
            encoding="utf-8")
    literal = "".join(f"  {k}\n" for k in keys)
    source = source.replace("@DATA(\n", f"@DATA(\n{literal}  called = h.{called}(1)\n  other = h.h2(2)\n", 1)
    mixed = config + f"@IMPORTS(\n  h from \"{imported}\"\n)\n" + source
    with in_folder(folder):
        assert outcome_with_log(mixed) == outcome_with_log(mixed, whole=True)


# A source that imports loads as the whole way loads it, log lines and failures included,
# whatever becomes of its imports: a file missing, failing to parse or to be analysed, a
# cycle, one file under two aliases and two spellings of its path, a pin it fails, an empty
# file, a file with a mark, comments, CONFIG and DATA of its own, imports nested, a cloud
# import, an IMPORTS section after DATA or an empty one.
INNER = "@QUICKFUNCS(\n~mk<int>(port<int>) => global { return port + a }\n~label<string>() => global { return host }\n)\n"
IMPORTED_FILES = {
    "inner.zelk": INNER,
    "broken.zelk": "@QUICKFUNCS(\n~mk<int>(port<int>) => global { return port + }\n)\n",
    "unsound.zelk": "@QUICKFUNCS(\n~mk<int>(n<int>) => global { let n = 1\n return n }\n)\n",
    "loop_a.zelk": "@IMPORTS(\n  b from \"loop_b.zelk\"\n)\n",
    "loop_b.zelk": "@IMPORTS(\n  a from \"loop_a.zelk\"\n)\n",
    "empty.zelk": "",
    "own.zelk": "\ufeff@CONFIG(error_handling -> Continue)\n// helpers\n@ENUMS(\n  Level { Low, High }\n)\n"
                "@QUICKFUNCS(\n~mk<int>(n<int>) => global { /* a */ return n + a }\n)\n@DATA(\n  a = 100\n)\n",
    "outer.zelk": "@IMPORTS(\n  i from \"inner.zelk\"\n)\n@QUICKFUNCS(\n~mk<int>(n<int>) => global "
                  "{ return i.mk(n) + port }\n)\n",
    "outer_missing.zelk": "@IMPORTS(\n  i from \"nowhere.zelk\"\n)\n@QUICKFUNCS(\n~mk<int>(n<int>) => global { return n }\n)\n",
    # Writes to the log while the values are resolved.
    "logging.zelk": "@QUICKFUNCS(\n~lg<int>(n<int>) => global { Qel.Log($\"hi {n}\")\n return n }\n)\n",
}
DATA_READ = "@DATA(\n  a = 1\n  port = 80\n  host = \"h\"\n  x = h.mk(2)\n  y = 3\n  srv: port = 8080, host = \"s\"\n)\n"


@pytest.mark.parametrize("mode", ["", "@CONFIG(error_handling -> Continue)\n", "@CONFIG(error_handling -> Recover)\n"])
@pytest.mark.parametrize("source", [
    "@IMPORTS(\n  h from \"inner.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from \"inner.zelk\"\n)\n" + DATA_READ.replace("h.mk(2)", "h.label()"),
    "@IMPORTS(\n  h from \"inner.zelk\"\n)\n" + DATA_READ.replace("\"s\"", "\"s\", z = h.label(), w = h.mk(1)"),
    "@IMPORTS(\n  h from \"missing.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from \"missing.zelk\"\n)\n" + DATA_READ.replace("h.mk(2)", "2"),
    "@IMPORTS(\n  h from \"broken.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from \"unsound.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from \"loop_a.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from \"inner.zelk\"\n  g from \"./inner.zelk\"\n)\n" + DATA_READ.replace("y = 3", "y = g.mk(3)"),
    "@IMPORTS(\n  h from \"inner.zelk\" verify \"sha256:" + "0" * 64 + "\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  e from \"empty.zelk\"\n  h from \"inner.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from \"own.zelk\"\n)\n" + DATA_READ.replace("y = 3", "y = h.Level.High"),
    "@IMPORTS(\n  h from \"outer.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from \"outer_missing.zelk\"\n)\n" + DATA_READ,
    "@IMPORTS(\n  h from_cloud \"s3://bucket/inner.zelk\"\n)\n" + DATA_READ,
    DATA_READ + "@IMPORTS(\n  h from \"inner.zelk\"\n)\n",
    "@IMPORTS(\n)\n" + DATA_READ.replace("h.mk(2)", "a"),
    "@IMPORTS(\n  h from \"logging.zelk\"\n)\n" + DATA_READ.replace("h.mk(2)", "2").replace(
        "\"s\"", "\"s\", z = h.lg(1)"),
])
@pytest.mark.parametrize("door", ["load_str", "load"])
def test_sources_that_import_load_as_the_whole_way_loads_them(tmp_path, mode, source, door):
    for name, text in IMPORTED_FILES.items():
        (tmp_path / name).write_text(text, encoding="utf-8")

    def from_file(text):
        # Relative imports start from the file's folder, not the working one.
        (tmp_path / "main.zelk").write_text(text, encoding="utf-8")
        return ZelkDatabase.load(str(tmp_path / "main.zelk"))
    load = ZelkDatabase.load_str if door == "load_str" else from_file
    with in_folder(tmp_path if door == "load_str" else tmp_path.parent):
        assert outcome_with_log(mode + source, load=load) == outcome_with_log(mode + source, True, load)


# A source whose CONFIG section comes before its literal DATA is read from its text, both
# sections at once: the section's settings, warnings and log lines are those of the whole way,
# told once, in every spelling of the section (a comment, a byte-order mark or nothing before
# it, comments and an escaped text inside it, its marker in lower case), and the sources that
# text read leaves to the others (a section left open, after DATA or twice, a debugging key,
# a value to compute, a lexical error, writes that overlap, no DATA, no section but a marker
# in a string) load as the whole way loads them.
@pytest.mark.parametrize("config", [
    "@CONFIG(\n    version -> \"1.0.0\"\n)\n",
    "// settings\n@CONFIG(\n    version -> \"1.0.0\", // the version\n    author -> \"me\" /* who */\n)\n// data\n",
    "\ufeff@config(\n    version -> \"1\\.0.0\"\n)\n",
    "@CONFIG(\n    features -> \"data, nope\"\n    colour -> 1\n    version -> 1.0ff\n)\n",
    "@CONFIG(\n    error_handling -> Continue\n)\n",
    "@CONFIG(\n    debug_mode -> verbose\n)\n",
    "@CONFIG(\n    DEBUG_MODE -> off\n)\n",
    "@CONFIG(\n    version -> \"1.0.0\"\n",
    "@CONFIG(\n    version -> (\"1.0.0\")\n)\n",
    "",
], ids=["plain", "comments", "escape, bom, lower case", "warnings", "continue", "debugging", "debugging off",
        "left open", "brackets inside", "none"])
@pytest.mark.parametrize("data, after", [
    ("@DATA(\n  a = 1\n  t: b = \"x\", c = [1, 2], d = { e = 1.5 }\n  t.u: f = 2024-01-02\n  g:: 1, 2\n)\n", ""),
    ("@DATA(\n  a = 1\n  b = a\n)\n", ""),
    ("@DATA(\n  t: b = { x = 1 }\n  t.b: y = 2\n)\n", ""),
    ("@DATA(\n  a = 1\n  b = \"open\n)\n", ""),
    ("@DATA(\n  a = 1\n)\n", "@CONFIG(\n  author -> \"later\"\n)\n"),
    ("// no data\n", ""),
    ("@DATA(\n  a = \"@CONFIG(\"\n  t: b = 1\n)\n", ""),
], ids=["literal", "computed", "overlapping", "lexical error", "config twice", "no data", "marker in a string"])
def test_sources_opening_with_config_load_as_the_whole_way_loads_them(config, data, after):
    def seen(source, whole=False):
        # A debugging log times its steps.
        result, lines = outcome_with_log(source, whole)
        return result, [re.sub(r"\d+\.\d+ ?ms", "ms", line) for line in lines]
    source = config + data + after
    assert seen(source) == seen(source, whole=True)
    # And the same with the sections the other way round.
    flipped = data + config.lstrip("\ufeff")
    assert seen(flipped) == seen(flipped, whole=True)


# The same sources through the doors that read a text: a file (with a byte-order mark before
# the section), a merge of strings and an encrypted build (whose source the mark cannot open).
@pytest.mark.parametrize("door", [
    through_file,
    lambda source, folder: ZelkMerger().merge_strings([("main", source, 1.0), ("other", "@DATA(\n  a = 2\n)\n", 1.0)]),
    lambda source, folder: through_encrypted_build(source.lstrip("\ufeff"), folder),
], ids=["load", "merge_strings", "encrypted"])
@pytest.mark.parametrize("config", ["\ufeff@CONFIG(\n    version -> \"1.0.0\"\n)\n",
                                    "@CONFIG(\n    features -> \"data, nope\"\n)\n"], ids=["plain", "warnings"])
def test_sources_opening_with_config_load_alike_through_every_door(tmp_path, door, config):
    source = config + "@DATA(\n  a = 1\n  t: b = \"x\", c = [1, 2]\n  t.u:: 3, 4\n)\n"

    def seen():
        with contextlib.redirect_stderr(io.StringIO()) as log:
            db = door(source, tmp_path)
        document = db.to_json()
        return (document, [(key, db.get_type(key)) for key in json.loads(document)], db.to_zelk(),
                log_lines(log.getvalue()))
    found = seen()
    with whole_way():
        assert found == seen()


# Literal entries beside entries that all read the same name (an enum's value): the
# default road leaves the readers to the tree and tries each literal entry against the names
# they read. Each name is looked for once, whatever number of entries read it: a copy per
# reader made the default road cost the square of the pairs (7-12x the whole road at 40,000
# pairs), read from the text, from the token list (CONFIG first) or beside
# imported functions. Measured as a ratio of the two roads, alternating, far from its bound.
SHARED_NAME_READERS = {
    "an enum's value": lambda i: f"  x{i} = {i}\n  k{i} = Color.Red\n",
    "an enum's value in an array": lambda i: f"  x{i} = {i}\n  k{i} = [Color.Red]\n",
}
SHARED_NAME_HEADS = {
    "from the text": "",
    "CONFIG first": "@CONFIG(\n  version -> \"1.0.0\"\n)\n",
    "beside imported functions": "@IMPORTS(\n  h from \"helpers.zelk\"\n)\n",
}


@pytest.mark.parametrize("head", SHARED_NAME_HEADS.values(), ids=SHARED_NAME_HEADS.keys())
@pytest.mark.parametrize("entries", SHARED_NAME_READERS.values(), ids=SHARED_NAME_READERS.keys())
def test_a_name_many_entries_read_costs_the_default_road_no_more_than_the_whole_road(tmp_path, head, entries):
    import time

    (tmp_path / "helpers.zelk").write_text(
        "@QUICKFUNCS(\n  ~mk<int>(a<int>) => global { return a + x1 }\n)\n", encoding="utf-8")
    source = (head + "@ENUMS(\n  Color { Red, Green }\n)\n@DATA(\n" + "".join(entries(i) for i in range(40000))
              + ")\n")

    def seconds(whole):
        ZelkDatabase._whole_road(whole)
        try:
            started = time.perf_counter()
            with contextlib.redirect_stderr(io.StringIO()):
                db = ZelkDatabase.load_str(source)
            return time.perf_counter() - started, db
        finally:
            ZelkDatabase._whole_road(False)

    with in_folder(tmp_path):
        best = {False: float("inf"), True: float("inf")}
        for _ in range(3):
            for whole in (False, True):
                took, db = seconds(whole)
                best[whole] = min(best[whole], took)
        assert db.get_json("k39999") == seconds(False)[1].get_json("k39999")
    assert best[False] < 4 * best[True], f"{best[False] / best[True]:.1f}x the whole road"
