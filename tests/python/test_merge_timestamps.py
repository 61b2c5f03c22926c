"""Timestamps read through references, and timestamps a merge meets: a plain copy of a
timestamp reads back as the timestamp it copies, and a merge takes two timestamps for one
value when they name the same instant, whatever offset or fraction digits spell them and
whatever road each source took into the merge."""

import itertools

import pytest

from merge_doors import DOORS, outcome
from store_routes import copies, stored

from tallowcrest.zelk import ZelkDatabase

STAMP = "2024-01-02T03:04:05+02:00"
SAME_INSTANT = "2024-01-02T01:04:05.000Z"


def data(text):
    return f"@DATA(\n  {text}\n)"


# A copy by name, wherever it is written, keeps the offset and the fraction digits its target
# was written with; so does a copy of a copy.
@pytest.mark.parametrize("target", [STAMP, "2024-01-02T03:04:05.123456789-05:30", "2024-01-02T03:04:05Z"])
@pytest.mark.parametrize("copy, path", [
    ("x = r", "x"),
    ("t: x = r", "t.x"),
    ("g:: r, r", "g[1]"),
    ("o = { i = { x = r } }", "o.i.x"),
    ("l = [r, 2024-01-03T00:00:00Z]", "l[0]"),
    ("y = r\n  x = y", "x"),
])
def test_a_copy_of_a_timestamp_reads_back_as_its_target(target, copy, path, tmp_path):
    db = ZelkDatabase.load_str(data(f"r = {target}\n  {copy}"))
    assert db.get_string(path) == db.get_string("r") == target
    assert db.get_type(path) == "timestamp"
    for road, again in copies(db).items():
        assert again.get_string(path) == target, road
    # An encrypted build keeps instants, in UTC: the copy still reads as its target.
    built = tmp_path / "built.zelk"
    built.write_text("@DLM(DCompressor.gzip)\n" + data(f"r = {target}\n  {copy}"))
    ZelkDatabase.load(str(built))
    read_back = ZelkDatabase.load_encrypted(f"{built}.enc")
    assert read_back.get_string(path) == read_back.get_string("r")


# A timestamp a function computes is a new value: it keeps the UTC form.
def test_a_computed_timestamp_is_written_in_utc():
    db = ZelkDatabase.load_str(f"@QUICKFUNCS(\n  ~same<timestamp>(t<timestamp>) => global {{ return t }}\n)\n"
                               + data(f"r = {STAMP}\n  x = same(r)"))
    assert db.get_string("x") == SAME_INSTANT


# The same instant in two spellings, one of them read through a reference, in every place a
# value can stand. {one source, the other}
AGREEING = [
    (f"r = {STAMP}\n  x = r", "x = 2024-01-02T01:04:05Z"),
    (f"r = {STAMP}\n  x = r", f"x = {SAME_INSTANT}"),
    ("x = 2024-01-02T03:04:05.5Z", "x = 2024-01-02T05:04:05.500000+02:00"),
    (f"r = {STAMP}\n  t: x = r", "t: x = 2024-01-02T01:04:05Z"),
    (f"r = {STAMP}\n  x = [r, r]", "x = [2024-01-02T01:04:05Z, 2024-01-02T01:04:05.000Z]"),
    (f"r = {STAMP}\n  o = {{ x = r }}", "o = { x = 2024-01-02T01:04:05Z }"),
    (f"r = {STAMP}\n  o = {{ x = [r] }}", "o: x = [2024-01-02T01:04:05Z]"),
]


@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("one, other", [c for a, b in AGREEING for c in [(a, b), (b, a)]])
def test_one_instant_in_two_spellings_is_no_conflict(door, one, other, tmp_path):
    got = outcome(door, [data(one), data(other)], "throw_on_conflict", "concat_dedup", tmp_path)
    # No collision: the path stands with the first source, as that door reads it.
    kind, merged = got
    assert kind == "store"
    _, first = outcome(door, [data(one), data(one)], "throw_on_conflict", "concat_dedup", tmp_path)
    assert {k: v for k, v in merged.items() if k in first} == first


# Different instants still collide, however alike their texts look.
@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("one, other", [
    (f"r = {STAMP}\n  x = r", "x = 2024-01-02T03:04:05Z"),
    ("x = 2024-01-02T03:04:05.001Z", "x = 2024-01-02T03:04:05Z"),
])
def test_different_instants_collide(door, one, other, tmp_path):
    for pair in ([one, other], [other, one]):
        got = outcome(door, [data(t) for t in pair], "throw_on_conflict", "concat_dedup", tmp_path)
        assert got == ("conflict", ["DATA.x"])


# concat_dedup keeps an instant once, whichever list read it through a reference.
@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("strategy", ["weighted_priority", "primary_wins", "secondary_wins"])
def test_concat_dedup_keeps_an_instant_once(door, strategy, tmp_path):
    sources = [data(f"r = {STAMP}\n  g:: r, 2024-01-03T00:00:00Z"), data("g:: 2024-01-02T01:04:05Z")]
    for pair in itertools.permutations(sources):
        kind, merged = outcome(door, list(pair), strategy, "concat_dedup", tmp_path, [0.5, 0.25])
        assert kind == "store"
        _, items = merged["g"]
        assert len(items) == 2 and "2024-01-03T00:00:00Z" in items, (pair, items)


# A copy by name of a list, an object, a table or a group array keeps every literal in it as
# its target wrote it (a timestamp its offset and fraction digits, an enum value its enum), in
# every road back to a store.
def under(kept, name):
    return {k[len(name):]: v for k, v in kept.items() if k == name or k.startswith((name + ".", name + "["))}


@pytest.mark.parametrize("literal", ["2024-01-01T22:04:05-05:00", "2024-01-02T03:04:05.1234Z", "E.B"])
@pytest.mark.parametrize("target", [
    "r = [{}]",
    "r = {{ at = {} }}",
    "r = {{ at = [t:(1, {})] }}",
    "r: at = {}",
    "r:: {}, {}",
])
def test_a_copy_of_a_container_keeps_its_literals_as_written(literal, target):
    # The copy comes first: a line after a table or a group array would be one of its members.
    db = ZelkDatabase.load_str("@ENUMS(E { A, B = 5 })\n" + data("b = r\n  " + target.format(literal, literal)))
    for road, again in copies(db).items():
        kept = stored(again)
        assert under(kept, "b") == under(kept, "r") != {}, road


# So a copy meets the same list written out as one value, whichever source comes first.
@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("literal", ["2024-01-01T22:04:05-05:00", "2024-01-02T03:04:05.1234Z", "E.B"])
def test_a_copied_list_agrees_with_the_list_written_out(door, literal, tmp_path):
    enums = "@ENUMS(E { A, B = 5 })\n"
    sources = [enums + data(f"r = [{literal}]\n  b = r"), enums + data(f"b = [{literal}]")]
    for pair in (sources, sources[::-1]):
        kind, merged = outcome(door, pair, "throw_on_conflict", "concat_dedup", tmp_path)
        assert kind == "store", pair


# A timestamp without an offset is the UTC instant it loads as, wherever it is compared: in a
# value, in a list, as a group-array item, and against a function's result. Two timestamps
# differing only after the ninth fraction digit are two values, as the store keeps them.
SAME_AS_UTC = [
    (data("x = 2024-01-02T03:04:05"), data("x = 2024-01-02T03:04:05Z")),
    (data("x = [2024-01-02T03:04:05.000]"), data("x = [2024-01-02T03:04:05]")),
    (data("x = 2024-01-02T05:04:05+02:00"), data("x = 2024-01-02T03:04:05.0")),
    ("@QUICKFUNCS(\n  ~same<timestamp>(t<timestamp>) => global { return t }\n)\n"
     + data("r = 2024-01-02T01:04:05\n  x = same(r)"), data("r = 2024-01-02T01:04:05\n  x = 2024-01-02T01:04:05")),
]


@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("one, other", SAME_AS_UTC)
def test_a_timestamp_without_offset_is_its_utc_instant(door, one, other, tmp_path):
    for pair in ([one, other], [other, one]):
        kind, _ = outcome(door, pair, "throw_on_conflict", "concat_dedup", tmp_path)
        assert kind == "store", pair


@pytest.mark.parametrize("door", DOORS, ids=repr)
@pytest.mark.parametrize("items, other, kept", [
    ("2024-01-02T03:04:05.000", "2024-01-02T03:04:05", 1),
    ("2024-01-02T03:04:05.1234567891Z", "2024-01-02T03:04:05.1234567892Z", 2),
])
def test_concat_dedup_compares_what_the_store_keeps(door, items, other, kept, tmp_path):
    if kept == 2 and door.name == "merge_with of encrypted builds":
        kept = 1  # an encrypted build keeps nine fraction digits: there the two are one instant
    for pair in ([items, other], [other, items]):
        kind, merged = outcome(door, [data(f"g:: {t}") for t in pair], "weighted_priority", "concat_dedup",
                               tmp_path, [0.5, 0.25])
        assert kind == "store" and len(merged["g"][1]) == kept, (pair, merged)


@pytest.mark.parametrize("door", [d for d in DOORS if d.name != "merge_with of encrypted builds"], ids=repr)
def test_digits_past_the_ninth_still_collide(door, tmp_path):
    pair = [data("x = 2024-01-02T03:04:05.1234567891Z"), data("x = 2024-01-02T03:04:05.1234567892Z")]
    for texts in (pair, pair[::-1]):
        assert outcome(door, texts, "throw_on_conflict", "concat_dedup", tmp_path) == ("conflict", ["DATA.x"])
