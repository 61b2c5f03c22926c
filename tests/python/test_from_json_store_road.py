"""from_json writes the store straight from the document's values where loading their `.zelk`
text would read them as plain literals, and loads the text otherwise. Both roads must give the
same database: the same keys in the same order, kinds, values and exports, or the same refusal.
`ZelkDatabase._from_json_text` always takes the text's road and is the reference here.
"""

import json
import os
import pickle
import subprocess
import sys

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError

from store_routes import SETTLED_RESIDENT_HEAD, stored, toml_text, walk

PROPERTY = settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])

# A small pool so that keys meet (dotted keys over other keys, repeats); reserved words, type
# words, single letters that read as constructors and hyphenated names are there to be taken
# or refused alike by both roads.
plain = st.sampled_from(["a", "b", "t", "r", "srv", "port", "x_1", "max-width", "_u"])
odd = st.sampled_from(["if", "Int", "data", "null", "true", "blob", "string", "config", "a.b", "srv.port", "a[0]",
                       "1x", "", "a b", "é"])
keys = st.one_of(*[plain] * 6, odd)
texts = st.one_of(st.text(max_size=8), st.sampled_from(["${x}", "\\", "\"", "'", "\n", "2024-01-02", "#fff", "t:(1)"]))
numbers = st.one_of(st.integers(-(2**31) - 2, 2**31 + 1), st.integers(-(2**63), 2**63 - 1),
                    st.floats(allow_nan=False), st.sampled_from([0.0, -0.0, 1e300, 5e-324, 2.0**53 + 1]))
scalars = st.one_of(st.none(), st.booleans(), numbers, texts)


def json_values(max_leaves=10):
    return st.recursive(
        scalars,
        lambda inner: st.one_of(st.lists(inner, max_size=4), st.dictionaries(keys, inner, max_size=4)),
        max_leaves=max_leaves)


documents = st.dictionaries(keys, json_values(), max_size=6)


def toml_or_error(db):
    try:
        return db.to_toml()
    except ZelkError as error:
        return str(error)


def read_or_error(read, path):
    try:
        return read(path)
    except ZelkError as error:
        return str(error)


def outcome(make, text):
    try:
        db = make(text)
    except ZelkError as error:
        return ("error", str(error))
    return described(db)


def described(db):
    try:
        kinds = walk(db, db.get_type)
        # Each path's JSON as written, so an object's members in their stored order.
        texts = walk(db, db.get_json)
        # A name read where it is missing is answered with the stored path it most likely
        # meant, the first in the store's order among equals: the order of the keys shows.
        names = sorted({key.rsplit(".", 1)[-1] for key in kinds} | {"zz"})
        guesses = [read_or_error(db.get_string, name) for name in names]
        return ("loaded", list(kinds.items()), list(texts.items()), guesses, stored(db), db.to_json(), db.to_zelk(),
                toml_or_error(db), pickle.dumps(db), db.entry_count)
    finally:
        db.close()


def same_both_roads(text):
    assert outcome(ZelkDatabase.from_json, text) == outcome(ZelkDatabase._from_json_text, text)


@PROPERTY
@given(documents)
def test_generated_documents_give_the_same_database_on_both_roads(doc):
    same_both_roads(json.dumps(doc))


def deep(levels, leaf=1):
    value = leaf
    for i in range(levels):
        value = {"k": value} if i % 2 else [value]
    return value


# Documents at the edges of what the direct road takes: each is either taken and must match
# the text's store, or left to the text.
@pytest.mark.parametrize("text", [
    '{}',
    '{"a": {}}',
    '{"a": []}',
    '{"a": {"b": {}}, "a.c": 1}',
    '{"a": 1, "a": 2}',
    '{"a": {"x": 1}, "a.y": 2, "a.z": {"w": [1, 2]}}',
    '{"a": 1, "a.b": 2}',
    '{"a": [null], "srv": {"a": null}}',
    '{"a": [1], "b": {"x": 1}, "c": 2, "d": {"e": [1], "f": {"g": 1}}}',
    '{"p": 5, "p.m": {"x": 1}}',
    '{"p": [1], "p.m": {"x": [2]}}',
    '{"a": [1, 2], "a.m": {"x": 1}}',
    '{"a": [1, null, 3], "b": [null], "c": [[1], [2, 3]], "d": [[1], ["x"]]}',
    '{"a": [1, 3000000000], "b": [1, 2.5], "c": [1, "x", true], "d": [{"x": 1}, {"y": [1]}]}',
    '{"a": [1, [2]], "b": [[1, "a"], [2]]}',
    '{"a": [' + ", ".join(['1, "x"'] * 40) + ']}',
    '{"a": 1e999}', '{"a": -1e999}', '{"a": NaN}', '{"a": [1e999]}', '{"a": {"b": Infinity}}',
    '{"a": 99999999999999999999}',
    '{"if": 1}', '{"data": 1}', '{"Int": {"x": 1}}', '{"a": {"if": 1, "x": 2}}', '{"a": {"null": {"x": 1}}}',
    # Keywords naming members and keys, as API descriptions name theirs.
    '{"s": {"type": "string", "enum": ["a", "b"], "m": {"enum": [1], "any": {"string": 2}}}}',
    '{"s": {"enum": 1, "let": 2, "true": 3, "int": {"x": 1}}, "enum": 4}',
    # Empty arrays and objects at every depth, as API descriptions hold them (`"errors": []`),
    # beside members and under keys that reach into them.
    '{"a": {"errors": [], "x": 1}, "b": {"c": {"d": [], "e": {}}}, "f": [[], {}], "g": {"h": {}}}',
    '{"a": [], "a.m": {"x": 1}}', '{"a": {"b": []}, "a.b.c": 1}', '{"a": {"b": {}}, "a.b.c": [1]}',
    '{"a": [], "b": [[]], "c": {"d": [{"e": []}]}}',
    # The same beside a dotted key, which the document's tree places.
    '{"x.y": 1, "a": {"errors": [], "o": {}}, "b": [], "c": {"d": {"e": []}}}', '{"a.b": [], "a": {"c": []}}',
    # Objects holding only arrays and objects have no line of their own: each is made after
    # every line, in the order of the first line written under it (tables before group
    # arrays), and an object holds its lines by the place of their keys.
    '{"p": {"a": {"g": [1]}, "b": {"t": {"x": 1}}}}', '{"a": {"g": [1]}, "b": {"t": {"x": 1}}}',
    '{"p": {"v": 1, "g": [1], "t": {"x": 1}, "u": {"g": [2]}, "w": {"t": {"y": 2}}, "z": {"q": {"r": {"s": []}}}}}',
    '{"p": {"u": {"w": {"g": [1]}, "t": {"x": 1}}, "a": {"b": {"c": {"d": {"e": 1}}}}}}',
    # Given up at a later member, after the members before it were read and let go: the
    # document is read again for the text's road.
    '{"a": 1, "b": 1e999}', '{"a": {"x": 1}, "b": {"c": 1, "d": {"e": [1e999]}}}',
    '{"a": {"x": {"y": 1}}, "b": {"c": {"k": 1}, "d": {"v": -1e999}}}',
    '{"t": {"x": 1}}', '{"a": {"b": {"x": 1}}}', '{"a": {"t": [1, 2]}}', '{"r": [{"x": 1}]}',
    '{"a": "${x}", "b": "\\\\", "c": "line\\nnext", "d": "\\u0000"}',
    '{"max-width": {"min-h": [1]}}',
    '{"a.b.c": 1, "a.b": {"d": 2}}',
    '{"a[0]": 1, "a": [1]}',
    '{"servers[0].port": 8080, "servers": [{"port": 8080}]}',
    json.dumps({"a": deep(9)}), json.dumps({"a": deep(10)}), json.dumps({"a": deep(11)}),
    json.dumps({"a": {"b": deep(9)}}), json.dumps({"a": {"b": deep(10)}}),
    json.dumps({".".join(["p"] * 70): 1}),
    json.dumps({"p": deep(40)}),
    '[1]', '', '{"a": }',
])
def test_edge_documents_give_the_same_outcome_on_both_roads(text):
    same_both_roads(text)


@pytest.mark.parametrize("make", [ZelkDatabase.from_json, ZelkDatabase._from_json_text])
def test_an_imported_store_is_a_plain_store_for_the_loads_after_it(make):
    db = make('{"svc": {"host": "h", "port": 1, "tags": ["x", "y"]}, "n": 2}')
    merged, _ = db.merge_with(ZelkDatabase.load_str("@DATA(\n  svc.limits: cpu = 2\n)\n"))
    assert json.loads(merged.to_json())["svc"] == {"host": "h", "port": 1, "tags": ["x", "y"], "limits": {"cpu": 2}}
    assert stored(pickle.loads(pickle.dumps(db))) == stored(db)


# Objects nested as API descriptions nest them, which the direct road writes whole where they
# stand: every other door to a store of the same document gives the text road's store.
NESTED = [
    {"p": {"a": {"g": [1]}, "b": {"t": {"x": 1}}}},
    {"p": {"v": 1, "g": [1], "t": {"x": 1}, "u": {"g": [2]}, "w": {"t": {"y": 2}}, "z": {"q": {"r": {"s": []}}}}},
    {"metadata": {"apiVersion": "2024-01-01", "signing": {"name": "svc", "version": 4}},
     "operations": {"Op0": {"name": "Op0", "http": {"method": "GET", "responseCode": 200}, "input": {"shape": "R"},
                            "errors": [{"shape": "NoSuchThing"}], "documentation": "<p>x</p>"},
                    "Op1": {"http": {"method": "PUT"}, "errors": []}},
     "shapes": {"R": {"type": "structure", "required": ["Name"], "enum": ["a", "b"],
                      "members": {"M0": {"shape": "Text", "location": "querystring"}, "M1": {"shape": "R"}}}}},
]

def pickled(db):
    return pickle.loads(pickle.dumps(db))


# Each door to the document's store, and the text road's store through the same door.
DOORS = {
    "from_toml": (lambda doc: ZelkDatabase.from_toml(toml_text(doc)), lambda text: ZelkDatabase._from_json_text(text)),
    "from_table": (ZelkDatabase.from_table, lambda text: ZelkDatabase._from_json_text(text)),
    "pickle": (lambda doc: pickled(ZelkDatabase.from_json(json.dumps(doc))),
               lambda text: pickled(ZelkDatabase._from_json_text(text))),
}


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("doc", NESTED)
def test_nested_objects_give_the_text_roads_store_through_every_door(doc, door):
    make, reference = DOORS[door]
    assert described(make(doc)) == described(reference(json.dumps(doc)))


@pytest.mark.parametrize("doc", NESTED)
def test_a_merge_into_nested_objects_is_the_text_roads_merge(doc):
    other = ZelkDatabase.load_str("@DATA(\n  p.b: y = 2\n  zz = 1\n  operations.Op1: name = \"Op1\"\n)\n")
    merged = [make(json.dumps(doc)).merge_with(other) for make in (ZelkDatabase.from_json, ZelkDatabase._from_json_text)]
    assert described(merged[0][0]) == described(merged[1][0]) and merged[0][1] == merged[1][1]


# With the whole road forced, the store written directly is refused after it was written:
# the document, whose members that writing spent, is read again.
@pytest.mark.parametrize("make", [ZelkDatabase.from_json, lambda text: ZelkDatabase.from_toml(toml_text(json.loads(text)))])
@pytest.mark.parametrize("text", ['{"a": 1, "b": {"c": {"d": [1, 2]}, "e": "x"}}', '{"s": {"type": "string", "enum": ["a"]}}'])
def test_a_refused_direct_store_leaves_the_document_to_the_text(make, text):
    before = ZelkDatabase._whole_road(True)
    try:
        forced = described(make(text))
    finally:
        ZelkDatabase._whole_road(before)
    assert forced == described(ZelkDatabase._from_json_text(text))


# A fresh interpreter reads about 1.5 MB of records repeating their long member names, as API
# descriptions do, on one road and reports the resident memory the database holds once the
# allocator gave its free pages back, as a multiple of the text's size.
RESIDENT_CHILD = SETTLED_RESIDENT_HEAD + r"""
import json, sys
names = ["responseCodeOnSuccess", "locationNameInTheQuery", "documentationForTheUser", "deprecatedSinceVersion",
         "requestUriTemplate", "httpChecksumRequired"]
doc = {"operations": {f"Op{i}": {"http": {n: j for j, n in enumerate(names)}, "shape": {n: True for n in names}}
                      for i in range(4000)}}
text = json.dumps(doc)
make = ZelkDatabase.from_json if sys.argv[1] == "direct" else ZelkDatabase._from_json_text
make('{"warm": {"a": [1]}}').close()
before = settled()
db = make(text)
assert db.get_int("operations.Op3999.http.httpChecksumRequired") == 5
print((settled() - before) / len(text))
"""


@pytest.mark.footprint
@pytest.mark.skipif(not sys.platform.startswith("linux") or os.sysconf("SC_PAGE_SIZE") != 4096,
                    reason="needs glibc's malloc_trim and /proc")
def test_the_direct_store_holds_no_more_memory_than_the_text_roads():
    # The direct store shares the document's values rather than copying them: the document's
    # long member names must be one block per text, as the text road's store has them (a
    # block per name left 1.23x the text road's resident here, against 1.03-1.05x).
    def resident(road):
        return float(subprocess.run([sys.executable, "-c", RESIDENT_CHILD, road], capture_output=True, text=True,
                                    timeout=120, check=True).stdout)

    direct, text = resident("direct"), resident("text")
    assert direct < 1.12 * text, f"the direct store left {direct:.2f}x the text resident, the text road {text:.2f}x"
