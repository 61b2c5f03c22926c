"""Exports hold everything a store holds, or refuse with the path they cannot write: a group
array gives its items whatever sits beside it or names it, TOML refuses a key under a value
and a null item instead of dropping them, an encrypted image gives no timestamp the text form
cannot write back, and a computed value is never deeper than the text form can hold."""

import gzip
import hashlib
import json

import pytest
from store_routes import copies

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger


# ---- every group array gives its items ---------------------------------------------------------

GROUPED = [
    ('servers:: {host = "a"}, {host = "b"}\n  servers.defaults: port = 80', "servers"),
    ('servers.defaults: port = 80\n  servers:: {host = "a"}, {host = "b"}', "servers"),
    ('string:: {host = "a"}, {host = "b"}', "string"),
    ('blob:: 1, 2', "blob"),
    ('t: k = 1\n  t.list:: {host = "a"}, {host = "b"}\n  t.list.more: x = 1', "t.list"),
    ('servers:: {host = "a"}, {host = "b"}', "servers"),
]


@pytest.mark.parametrize("body, path", GROUPED)
def test_every_group_array_gives_its_item_members(body, path):
    for route, db in copies(ZelkDatabase.load_str(f"@DATA(\n  {body}\n)")).items():
        items = json.loads(db.get_json(path))
        for export in (json.loads(db.to_json()), db.to_table()):
            assert export[path] == items, route
            for i, item in enumerate(items):
                assert export[f"{path}[{i}]"] == item, (route, i)
        again = ZelkDatabase.from_table(db.to_table())
        assert json.loads(again.get_json(path)) == items, route


# ---- TOML refuses what it cannot write -----------------------------------------------------------

@pytest.mark.parametrize("load, key", [
    (lambda: ZelkDatabase.load_str("@DATA(\n  p = 5\n  p.m: x = 1\n)"), "p.m"),
    (lambda: ZelkDatabase.load_str("@DATA(\n  p = \"s\"\n  p.g:: 1, 2\n)"), "p.g"),
    (lambda: ZelkDatabase.load_str("@DATA(\n  a.b: k = 1\n  a.b:: 3\n)"), "a.b"),
    (lambda: ZelkDatabase.load_str("@DATA(\n  a.b:: 3\n  a.b.c: k = 1\n)"), "a.b.c"),
    # One source's own writes never collide in a merge, so the merged store keeps both.
    (lambda: ZelkMerger().merge_strings([("a", "@DATA(p = 5\n p.m: x = 1)", 1.0), ("b", "@DATA(q = 1)", 1.0)]), "p.m"),
])
def test_to_toml_refuses_a_key_under_a_value(load, key):
    db = load()
    with pytest.raises(ZelkError, match=f"TOML cannot write the key '{key}'"):
        db.to_toml()


@pytest.mark.parametrize("doc, path", [
    ({"a": [1, None, 3]}, "a[1]"),
    ({"a": [None, 2]}, "a[0]"),
    ({"a": [[1], [None]]}, "a[1][0]"),
    ({"o": {"a": ["x", None]}}, "o.a[1]"),
    ({"g": [{"x": 1}, None]}, "g[1]"),
    ({"g": [{"x": [1, None]}]}, "g[0].x[1]"),
])
def test_to_toml_refuses_a_null_item_by_its_path(doc, path):
    for db in (ZelkDatabase.from_json(json.dumps(doc)), ZelkDatabase.from_table(doc)):
        with pytest.raises(ZelkError) as e:
            db.to_toml()
        assert f"TOML has no null: the item at '{path}'" in str(e.value)


# A null member of a table is left out (TOML has no null); every other member stays.
def test_to_toml_leaves_out_a_null_member_and_keeps_indices():
    import tomllib
    db = ZelkDatabase.from_json('{"a": {"b": null, "c": 1}, "g": [{"x": null, "y": 2}, {"y": 3}]}')
    assert tomllib.loads(db.to_toml()) == {"a": {"c": 1}, "g": [{"y": 2}, {"y": 3}]}


# ---- an encrypted image holds no day the text form cannot write -------------------------------

TICKS_PER_SECOND = 10_000_000
EPOCH_TO_2024 = 1_704_067_200  # 2024-01-01T00:00:00Z


def build_with_ticks(tmp_path, literal, kind, ticks):
    """Builds a gzip-only image of `when = literal`, then writes `ticks` in place of the
    value's own (under a recomputed digest)."""
    path = tmp_path / "app.zelk"
    path.write_text(f"@DLM(DCompressor.gzip)\n@DATA(when = {literal})\n")
    ZelkDatabase.load(str(path))
    enc = tmp_path / "app.zelk.enc"
    image = bytearray(gzip.decompress(enc.read_bytes()))
    seconds = EPOCH_TO_2024 if kind == 11 else EPOCH_TO_2024 // 86_400 * 86_400
    own = bytes([kind]) + (seconds * TICKS_PER_SECOND).to_bytes(8, "little", signed=True)
    at = image.find(own)
    assert at >= 0 and image.find(own, at + 1) < 0
    image[at + 1:at + 9] = ticks.to_bytes(8, "little", signed=True)
    image[-32:] = hashlib.sha256(image[:-32]).digest()
    enc.chmod(0o644)
    enc.write_bytes(gzip.compress(bytes(image)))
    return enc


@pytest.mark.parametrize("literal, kind, ticks, message", [
    ("2024-01-01T00:00:00Z", 11, -2**63, "Invalid timestamp"),
    ("2024-01-01T00:00:00Z", 11, -62_167_219_200 * TICKS_PER_SECOND - 1, "Invalid timestamp"),  # just before year 0
    ("2024-01-01T00:00:00Z", 11, 253_402_300_800 * TICKS_PER_SECOND, "Invalid timestamp"),  # year 10000
    ("2024-01-01T00:00:00Z", 11, 2**63 - 1, "Invalid timestamp"),
    ("2024-01-01", 10, -2**63, "Invalid date timestamp"),
    ("2024-01-01", 10, -62_167_219_201 * TICKS_PER_SECOND, "Invalid date timestamp"),
    ("2024-01-01", 10, 253_402_300_800 * TICKS_PER_SECOND, "Invalid date timestamp"),  # year 10000
    ("2024-01-01", 10, 2**63 - 1, "Invalid date timestamp"),
])
def test_an_image_with_a_day_the_text_form_cannot_write_is_refused(tmp_path, literal, kind, ticks, message):
    enc = build_with_ticks(tmp_path, literal, kind, ticks)
    with pytest.raises(ZelkError) as e:
        ZelkDatabase.load_encrypted(str(enc))
    assert message in str(e.value)


@pytest.mark.parametrize("literal, kind, ticks, text", [
    ("2024-01-01T00:00:00Z", 11, -62_167_219_200 * TICKS_PER_SECOND, "0000-01-01T00:00:00Z"),
    ("2024-01-01T00:00:00Z", 11, 253_402_300_799 * TICKS_PER_SECOND, "9999-12-31T23:59:59Z"),
    ("2024-01-01", 10, -62_167_219_200 * TICKS_PER_SECOND, "0000-01-01"),
    ("2024-01-01", 10, 253_402_214_400 * TICKS_PER_SECOND, "9999-12-31"),
])
def test_an_image_day_at_the_edge_of_the_text_form_comes_back(tmp_path, literal, kind, ticks, text):
    db = ZelkDatabase.load_encrypted(str(build_with_ticks(tmp_path, literal, kind, ticks)))
    assert db.to_table()["when"] == text
    for route, again in copies(db).items():
        assert again.to_table()["when"] == text, route


# ---- a computed value is no deeper than the text form holds -------------------------------------

def nested(levels):
    return ("@QUICKFUNCS(\n  ~mk<array>(n<int>) => global {\n"
            "    let f = (k) => k <= 0 ? [1] : [f(k - 1)]\n    return f(n)\n  }\n)\n"
            f"@DATA(\n  x = mk({levels - 1})\n  o = {{ k = [mk({levels - 3})] }}\n  g:: mk({levels - 1})\n"
            f"  t: k = mk({levels - 1})\n)")


def test_a_computed_value_as_deep_as_a_literal_may_be_loads_and_survives_every_route():
    db = ZelkDatabase.load_str(nested(12))
    for route, again in copies(db).items():
        for path in ("x", "t.k", "o.k", "g[0]"):
            assert again.get_json(path) == db.get_json(path), (route, path)


@pytest.mark.parametrize("levels", [13, 14, 40])
def test_a_computed_value_deeper_than_a_literal_may_be_is_refused_at_its_path(levels):
    with pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str(nested(levels))
    for path in ("DATA.x", "DATA.t.k", "DATA.o.k[0]", "DATA.g[0]"):
        assert f"The value computed at {path} is nested" in str(e.value), path
    assert "a DATA value may be nested at most 12 levels" in str(e.value)
