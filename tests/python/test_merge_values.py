"""What a merge, and a single load, leaves at a path that was written more than once: the
last value written there (or the winner's, in a merge) and nothing of the values it replaced,
whatever the spellings of the entries."""

import copy
import pickle

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

from store_paths import stored, under


# A value written at a path replaces whatever lay under it; a table writes its members, not
# its own path, so what is stored at that path stays beside them.
@pytest.mark.parametrize("source, expected", [
    ("x = [1, 2]\n x:: 3", {"x": "[3]", "x[0]": "3"}),
    ("x = [{ k = 1 }, { k = 2 }]\n x:: { j = 3 }", {"x": '[{"j":3}]', "x[0]": '{"j":3}', "x[0].j": "3"}),
    ("o = { a = { b = 1 }, c = 2 }\n o: a = 5",
     {"o": '{"a":5,"c":2}', "o.a": "5", "o.c": "2"}),
    ("r = { b = 1 }\n r:: 2", {"r": "[2]", "r[0]": "2"}),
    ("p = 5\n p.m: x = 1", {"p": "5", "p.m": '{"x":1}', "p.m.x": "1"}),
    # a group array replaces the table's object at its path, not the members written below it
    ("t: a = 1\n t:: 2", {"t": "[2]", "t[0]": "2", "t.a": "1"}),
])
def test_a_value_replaces_what_lay_under_its_path(source, expected):
    assert stored(ZelkDatabase.load_str(f"@DATA({source})")) == expected


# Each pair spells one path two ways; merged in either order, the store at that path is the
# winner's own store there.
SPELLINGS = [
    ("x = [1, 2]", "x:: 3"),
    ("x = [{ k = 1 }, { k = 2 }]", "x:: { j = 3 }"),
    ("x = 1", "x = { a = 1 }"),
    ("x = 5", "x: a = 1"),
]
PAIRS = [pair for a, b in SPELLINGS for pair in [(a, b), (b, a)]]


@pytest.mark.parametrize("strategy, winner", [("primary_wins", 0), ("secondary_wins", 1)])
@pytest.mark.parametrize("first, second", PAIRS)
def test_spellings_of_one_path_collide(first, second, strategy, winner):
    sources = [f"@DATA(keep = 1\n  {first})", f"@DATA({second})"]
    merged = stored(ZelkMerger().with_strategy(strategy).merge_strings(
        [("base", sources[0], 0.5), ("env", sources[1], 0.5)]))
    own = stored(ZelkDatabase.load_str(sources[winner]))
    assert under(merged, "x") == under(own, "x")
    assert merged["keep"] == "1"


@pytest.mark.parametrize("first, second", PAIRS)
def test_spellings_of_one_path_are_a_conflict(first, second):
    with pytest.raises(ZelkError) as e:
        ZelkMerger().with_strategy("throw_on_conflict").merge_strings(
            [("base", f"@DATA({first})", 0.5), ("env", f"@DATA({second})", 0.5)])
    assert str(e.value).startswith(
        "[zelk:merge] Conflict between source[0] ('base') and source[1] ('env') (ThrowOnConflict) at DATA.x: ")


@pytest.mark.parametrize("weights, winner", [((0.3, 0.7), 1), ((0.7, 0.3), 0)])
def test_weights_decide_between_spellings(weights, winner):
    sources = ["@DATA(x = [1, 2])", "@DATA(x:: 3)"]
    merged = ZelkMerger().merge_strings([("a", sources[0], weights[0]), ("b", sources[1], weights[1])])
    assert stored(merged) == stored(ZelkDatabase.load_str(sources[winner]))


def test_one_value_in_two_spellings_is_no_conflict():
    merged = ZelkMerger().with_strategy("throw_on_conflict").merge_strings(
        [("a", "@DATA(x = [1, 2]\n  o = { k = 1 })", 1.0), ("b", "@DATA(x:: 1, 2\n  o: k = 1)", 1.0)])
    assert (merged.get_json("x"), merged.get_json("o")) == ("[1,2]", '{"k":1}')


# Between collisions each table member and each enum field keeps the source that gave it, so
# a later, heavier source beats a member only a lighter one gave.
def test_weighted_members_keep_their_own_source():
    m = ZelkMerger().with_strategy("weighted_priority")
    db = m.merge_strings([("a", "@DATA(t: a = 1)", 0.9), ("b", "@DATA(t: a = 1, b = 2)", 0.5),
                          ("c", "@DATA(t: b = 3)", 0.7)])
    assert (db.get_int("t.a"), db.get_int("t.b")) == (1, 3)
    db = m.merge_strings([("a", "@ENUMS(E { A = 0 })\n@DATA(x = E.A)", 0.9),
                          ("b", "@ENUMS(E { A = 0, B = 5 })\n@DATA(y = E.B)", 0.5),
                          ("c", "@ENUMS(E { A = 0, B = 7 })\n@DATA(z = E.B)", 0.7)])
    assert db.get_json("z") == '{"enum_name":"E","field_name":"B","value":7}'


def round_trips(db):
    for again in (pickle.loads(pickle.dumps(db)), copy.deepcopy(db), db.merge_with(db)[0]):
        assert stored(again) == stored(db)


# Group arrays of two sources are widened to one number kind before they are combined, so 2
# and 2L are one item and the merged store can be saved and merged again.
@pytest.mark.parametrize("array_strategy, first, second, expected, kind", [
    ("concat_dedup", "ids:: 1, 2", "ids:: 2L, 3000000000", "[1,2,3000000000]", "long"),
    ("concat", "ids:: 1, 2", "ids:: 2L, 3000000000", "[1,2,2,3000000000]", "long"),
    ("concat_dedup", "r:: 0.5", "r:: 2.5f, 0.5f", "[0.5,2.5]", "double"),
    ("concat_dedup", "r:: 1, 2", "r:: 2.5f", "[1.0,2.0,2.5]", "float"),
])
def test_merged_group_arrays_hold_one_number_kind(array_strategy, first, second, expected, kind):
    db = ZelkMerger().with_array_strategy(array_strategy).merge_strings(
        [("a", f"@DATA({first})", 1.0), ("b", f"@DATA({second})", 0.5)])
    name = first.split(":")[0]
    assert db.get_json(name) == expected
    assert {db.get_type(f"{name}[{i}]") for i in range(db.get_array_length(name))} == {kind}
    round_trips(db)


# Items that no widening makes one type fail the merge, as they would fail a load.
def test_merged_group_arrays_of_mixed_types_are_refused():
    with pytest.raises(ZelkError) as e:
        ZelkMerger().merge_strings([("a", '@DATA(g:: "x")', 1.0), ("b", "@DATA(g:: 1)", 0.5)])
    assert str(e.value) == ("[zelk:merge] Group array 'g' cannot be merged: source[0] ('a') and source[1] ('b') "
                            "give items of mixed types: string and int")
    replaced = ZelkMerger().with_array_strategy("replace").merge_strings(
        [("a", '@DATA(g:: "x")', 1.0), ("b", "@DATA(g:: 1)", 0.5)])
    assert replaced.get_json("g") == '["x"]'


V1 = "@ENUMS(Tier { Free = 0, Pro = 1 })"
V2 = "@ENUMS(Tier { Free = 0, Team = 1, Pro = 2 })"


@pytest.fixture(params=["local", "imported"])
def enum_versions(request, tmp_path):
    """Two sources holding the two versions of Tier, declared or imported, as files."""
    if request.param == "local":
        texts = [f"{V1}\n@DATA(plan = Tier.Pro)", f"{V2}\n@DATA(team = Tier.Team)"]
        name = "Tier"
    else:
        (tmp_path / "v1.zelk").write_text(V1)
        (tmp_path / "v2.zelk").write_text(V2)
        texts = ['@IMPORTS(lib from "./v1.zelk")\n@DATA(plan = lib.Tier.Pro)',
                 '@IMPORTS(lib from "./v2.zelk")\n@DATA(team = lib.Tier.Team)']
        name = "lib.Tier"
    paths = []
    for file, text in zip(["base.zelk", "over.zelk"], texts):
        (tmp_path / file).write_text(text)
        paths.append(str(tmp_path / file))
    return name, paths


# A merge may not give two names of an enum one value (a load would refuse that enum).
def test_two_versions_of_an_enum(enum_versions):
    name, (base, over) = enum_versions
    with pytest.raises(ZelkError) as e:
        ZelkMerger().with_strategy("primary_wins").merge_files([base, over])
    assert str(e.value) == (
        f"[zelk:merge] Enum '{name}' cannot be merged: field 'Team' from source[1] ('{over}') has value 1 "
        f"which is already used by 'Pro' from source[0] ('{base}')")
    # The later version's numbers win: every name keeps one value of its own.
    db = ZelkMerger().with_strategy("secondary_wins").merge_files([base, over])
    assert (db.get_json("plan"), db.get_json("team")) == (
        f'{{"enum_name":"{name}","field_name":"Pro","value":2}}',
        f'{{"enum_name":"{name}","field_name":"Team","value":1}}')
    if name == "Tier":  # an imported enum's name is an export matter of its own
        round_trips(db)
