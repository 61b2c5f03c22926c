"""A top-level list under a name no flat entry may carry (`global`, `if`, `NULL`) has one
spelling in text, a group-array line. How a store is written must not change what it holds or
how it merges: a list taken by from_table, from_json or the builder stays a list through
pickling and merge_with, and merges as the same list under a plain name does, while a group
array the text wrote stays a group array. Every door takes the names the text takes."""

import json
import pickle

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from merge_doors import ARRAY_STRATEGIES, STRATEGIES
from store_routes import stored

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError

KEYWORDS = ["global", "if", "NULL"]
PLAIN = "v"


def group_text(name, items):
    return ZelkDatabase.load_str(f"@DATA(\n  {name}:: {', '.join(map(str, items))}\n)")


SOURCES = {
    "from_table": lambda name, items: ZelkDatabase.from_table({name: items}),
    "from_json": lambda name, items: ZelkDatabase.from_json(json.dumps({name: items})),
    "builder": lambda name, items: ZelkBuilder().set_array(name, items).to_database(),
    "group-array text": group_text,
}


def renamed(store, name):
    """The store with the plain name spelled as `name`."""
    return {name + key[len(PLAIN):] if key == PLAIN or key.startswith((PLAIN + "[", PLAIN + ".")) else key: v
            for key, v in store.items()}


def merged(first, second, strategy, array_strategy):
    try:
        db = first.merge_with(second, strategy=strategy, array_strategy=array_strategy)[0]
    except ZelkError as e:
        return "conflict", str(e).replace(f"DATA.{PLAIN}", "DATA.{}")
    return "store", stored(db), stored(pickle.loads(pickle.dumps(db)))


ITEMS = st.sampled_from([[1, 2], [3], [1], [2, 1], []])
SOURCE = st.tuples(st.sampled_from(sorted(SOURCES)), ITEMS, st.booleans())


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(sources=st.tuples(SOURCE, SOURCE), name=st.sampled_from(KEYWORDS), strategy=st.sampled_from(STRATEGIES),
       array_strategy=st.sampled_from(ARRAY_STRATEGIES))
def test_a_keyword_named_list_holds_and_merges_as_under_a_plain_name(sources, name, strategy, array_strategy):
    stores = {}
    for spelled in (name, PLAIN):
        made = []
        for door, items, pickled in sources:
            db = SOURCES[door](spelled, items)
            made.append(pickle.loads(pickle.dumps(db)) if pickled else db)
        stores[spelled] = made
    for keyword_db, plain_db in zip(stores[name], stores[PLAIN]):
        assert stored(keyword_db) == renamed(stored(plain_db), name)
    got = merged(*stores[name], strategy, array_strategy)
    want = merged(*stores[PLAIN], strategy, array_strategy)
    if want[0] == "conflict":
        assert got[0] == "conflict" and got[1].replace(f"DATA.{name}", "DATA.{}") == want[1], (got, want)
    else:
        assert got == ("store", renamed(want[1], name), renamed(want[2], name)), (sources, got, want)


@pytest.mark.parametrize("name", KEYWORDS + [PLAIN])
def test_the_reported_merges(name):
    taken = ZelkDatabase.from_table({name: [1, 2]}).merge_with(ZelkDatabase.from_table({name: [3]}))[0]
    assert stored(taken)[name] == ("array", [1, 2])
    json_taken = ZelkDatabase.from_json(json.dumps({name: [3]})).merge_with(
        pickle.loads(pickle.dumps(ZelkDatabase.from_json(json.dumps({name: [1, 2]})))))[0]
    assert stored(json_taken)[name] == ("array", [3])
    # A group array the text wrote is combined as ever.
    combined = group_text(name, [1, 2]).merge_with(group_text(name, [3]))[0]
    assert stored(combined)[name] == ("array", [1, 2, 3])
    # The merged store holds the list as a list: merged again, it is still one value.
    again = pickle.loads(pickle.dumps(taken)).merge_with(ZelkDatabase.from_table({name: [9]}))[0]
    assert stored(again)[name] == ("array", [1, 2])


# A list of mixed items is a tuple in a store; under a keyword only a group array can hold a
# list, so the document is refused for what its items are, not for the name.
@pytest.mark.parametrize("doc", [{"global": ["x", 1.5, True]}, {"if": [1, [2]]}, {"if": [1, {"a": 1}]},
                                 {"NULL": [[1], [2, "x"]]}])
def test_a_keyword_named_list_of_mixed_items_is_refused_for_its_items(doc):
    name = next(iter(doc))
    for load in (lambda: ZelkDatabase.from_json(json.dumps(doc)), lambda: ZelkDatabase.from_table(doc)):
        with pytest.raises(ZelkError) as e:
            load()
        assert f"array '{name}' mixes value types" in str(e.value) and "reserved keyword" not in str(e.value)
    # Under a plain name the same list is a tuple, as ever.
    assert ZelkDatabase.from_table({PLAIN: doc[name]}).get_type(PLAIN) == "tuple"


def test_from_toml_refuses_a_mixed_list_under_a_keyword_and_takes_a_plain_one():
    with pytest.raises(ZelkError, match="TOML array 'if' mixes value types"):
        ZelkDatabase.from_toml('"if" = [1, "a"]')
    db = ZelkDatabase.from_toml('"if" = [1, 2]')
    assert stored(db.merge_with(ZelkDatabase.from_toml('"if" = [3]'))[0])["if"] == ("array", [1, 2])


@pytest.mark.parametrize("doc", [{"global": [1, 2]}, {"if": [[1], [2.5]]}, {"NULL": [None, 1]},
                                 {"if": [{"a": 1}, {"a": 2}]}, {"global": []}])
def test_a_keyword_named_list_comes_back_through_every_road(doc):
    for door in (lambda: ZelkDatabase.from_json(json.dumps(doc)), lambda: ZelkDatabase.from_table(doc)):
        db = door()
        for copy in (pickle.loads(pickle.dumps(db)), db.merge_with(db)[0], ZelkDatabase.load_str(db.to_zelk())):
            assert stored(copy) == stored(db)


def test_the_builder_takes_the_names_the_text_takes():
    built = ZelkBuilder().set_object("global", {"x": 1}).to_database()
    assert stored(built) == stored(ZelkDatabase.load_str("@DATA(\n  global = { x = 1 }\n)"))
    builder = ZelkBuilder().set_int("port", 1).set_array("if", [1, 2]).set_array("NULL", [])
    builder.with_table_properties("t", {"a": 1})
    for b in (builder, pickle.loads(pickle.dumps(builder))):
        db = b.to_database()
        assert stored(db) == stored(ZelkDatabase.from_table({"port": 1, "if": [1, 2], "NULL": [], "t": {"a": 1}}))
        # A list it was set as, not a group array: merged, the winner gives it whole.
        assert stored(db.merge_with(ZelkDatabase.from_table({"if": [3]}))[0])["if"] == ("array", [1, 2])
    # What the text refuses under such a name, the builder refuses at the call.
    for refused in (lambda b: b.set_int("if", 1), lambda b: b.set_tuple("global", [1, "a"]),
                    lambda b: b.set_string("NULL", "x")):
        with pytest.raises(ZelkError, match="reserved keyword"):
            refused(ZelkBuilder())


# A store may hold members below a list (`set_array` and `with_table_properties` of one name):
# under a keyword its text puts the list's group-array line after the table line, which the
# load reads with both kept. Merged, it is the same list with the same members as under a plain
# name: taken as the list, the line must not replace the members written before it.
OTHERS = {
    "an unrelated store": lambda name: ZelkDatabase.from_table({"w": 1}),
    "a member beside": lambda name: ZelkDatabase.load_str(f"@DATA(\n  {name}: y = 3\n)"),
    "another list": lambda name: ZelkDatabase.from_table({name: [5]}),
}


@pytest.mark.parametrize("other", sorted(OTHERS))
@pytest.mark.parametrize("name", KEYWORDS)
def test_a_keyword_named_list_keeps_its_members_through_a_merge(name, other):
    def store(spelled):
        return ZelkBuilder().set_array(spelled, [1]).with_table_properties(spelled, {"x": 2}).to_database()

    assert stored(store(name)) == renamed(stored(store(PLAIN)), name)
    for copy in (lambda db: db, lambda db: pickle.loads(pickle.dumps(db))):
        for strategy in ("primary_wins", "secondary_wins"):
            runs = {}
            for spelled in (name, PLAIN):
                db = copy(store(spelled))
                runs[spelled] = [stored(a.merge_with(b, strategy=strategy)[0])
                                 for a, b in ((db, db), (db, OTHERS[other](spelled)), (OTHERS[other](spelled), db))]
            assert runs[name][0] == stored(store(name))
            assert runs[name] == [renamed(s, name) for s in runs[PLAIN]], strategy


# An entry set twice is refused whatever its name: under a plain name the source's two flat
# entries are, and under a keyword the list's group-array line would silently replace an
# object set after it (or one set before), keeping one of the two.
SET_TWICE = [
    (lambda b, n: b.set_array(n, [1]), lambda b, n: b.set_object(n, {"x": 1})),
    (lambda b, n: b.set_object(n, {"x": 1}), lambda b, n: b.set_array(n, [1])),
    (lambda b, n: b.set_object(n, {"x": 1}), lambda b, n: b.set_object(n, {"y": 2})),
    (lambda b, n: b.set_array(n, [1]), lambda b, n: b.set_array(n, [2])),
]


@pytest.mark.parametrize("first,second", SET_TWICE)
@pytest.mark.parametrize("name", KEYWORDS + [PLAIN])
def test_an_entry_set_twice_is_refused_under_every_name(name, first, second):
    with pytest.raises(ZelkError, match=f"Flat property '{name}' is defined more than once"):
        builder = first(ZelkBuilder(), name)
        second(builder, name).to_database()
