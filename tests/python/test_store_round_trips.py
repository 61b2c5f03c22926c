"""Every door's store comes back: whatever store load_str, from_json, from_toml, from_table,
the builder, a merge or an encrypted build makes, with names drawn from the words the
language keeps for itself and values at the bounds of its literals, goes through to_zelk and
load_str, pickling, deepcopy and merge_with to the same store; or its door refused it."""

import contextlib
import io
import json
import tempfile
import tomllib

from hypothesis import HealthCheck, given, settings, strategies as st

from store_routes import copies, stored, toml_text
from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError, ZelkMerger

PROPERTY = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow,
                                                                           HealthCheck.function_scoped_fixture])

# Reserved words (in more than one case), type words, the two value words, CONFIG, DLM and
# SECURITY words, and ordinary names.
NAMES = ["global", "if", "null", "NULL", "Return", "chk", "from_cloud", "miss", "then",
         "int", "blob", "string", "tuple", "object", "date", "any", "true", "false", "True",
         "version", "debug_mode", "halt", "gzip", "aes256", "dauditor", "encryption",
         "a", "b_2", "x-y"]
names = st.sampled_from(NAMES)

I32, I64 = 2**31, 2**63
ints = st.sampled_from([0, 1, -1, I32 - 1, -I32, I32, -I32 - 1, I64 - 1, -I64, 2**53 + 1])
floats = st.sampled_from([0.0, -0.0, 1.5, 0.1, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                          -1.7976931348623157e308, 1e16, 123456789.125])
texts = st.one_of(st.sampled_from(["", "x", 'q"uote', "back\\slash", "line\nbreak", "tab\t", "é ✓ 😀"]),
                  st.text(max_size=6))


class Literal(str):
    """A literal with a form of its own: its text unquoted (b:(...) for a blob) where the source
    can hold it, a plain string for the doors that have no such kind."""

    def __new__(cls, kind, text):
        literal = super().__new__(cls, text)
        literal.kind = kind
        return literal


literals = st.sampled_from([Literal("date", "0000-01-01"), Literal("date", "9999-12-31"),
                            Literal("timestamp", "9999-12-31T23:59:59.999Z"),
                            Literal("timestamp", "2024-02-29T00:00:00+14:00"),
                            Literal("hex", "#FFFFFFFF"), Literal("hex", "#abc"), Literal("blob", "aGk=")])
scalars = st.one_of(ints, floats, texts, literals, st.booleans(), st.none())
# Arrays of one kind (objects of scalars included); objects of scalars and arrays, and of one
# more level.
arrays = st.one_of(st.lists(ints, max_size=3), st.lists(floats, max_size=3), st.lists(texts, max_size=3),
                   st.lists(st.booleans(), min_size=1, max_size=3),
                   st.lists(st.dictionaries(names, st.one_of(ints, texts), min_size=1, max_size=2), min_size=1,
                            max_size=2))
objects = st.dictionaries(names, st.one_of(scalars, arrays), max_size=3)
values = st.one_of(scalars, arrays, objects, st.dictionaries(names, objects, min_size=1, max_size=2))
documents = st.dictionaries(names, values, min_size=1, max_size=4)

FRONT = "\ufeff\n\n"  # a byte-order mark and blank lines before the source


# ---- the same document written for each door ------------------------------------------------

def zelk_literal(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if v is None:
        return "null"
    if isinstance(v, int):
        return f"{v}L" if not -I32 <= v < I32 else str(v)
    if isinstance(v, float):
        text = repr(v)
        return text if ("." in text or "e" in text) else text + ".0"
    if isinstance(v, Literal):
        return f'b:("{v}")' if v.kind == "blob" else str(v)
    if isinstance(v, str):
        escaped = v.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r")
        return '"' + escaped.replace("\t", "\\t").replace("\0", "\\0") + '"'
    if isinstance(v, list):
        return "[" + ", ".join(zelk_literal(x) for x in v) + "]"
    return "{" + ", ".join(f"{k} = {zelk_literal(x)}" for k, x in v.items()) + "}"


def zelk_source(doc):
    """Scalars as flat entries, arrays as group arrays, objects as tables (their members that
    are objects inline), behind a byte-order mark and blank lines."""
    flat, lines = [], []
    for key, v in doc.items():
        if isinstance(v, list):
            lines.append(f"{key}:: " + ", ".join(zelk_literal(x) for x in v))
        elif isinstance(v, dict) and v:
            lines.append(f"{key}: " + ", ".join(f"{k} = {zelk_literal(x)}" for k, x in v.items()))
        else:
            flat.append(f"{key} = {zelk_literal(v)}")
    return FRONT + "@DATA(\n" + "".join(f"  {e}\n" for e in flat + lines) + ")\n"


def plain(v):
    """The document as the doors without literal kinds take it: literals as strings."""
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    return str(v) if isinstance(v, Literal) else v


def has_none(v):
    if isinstance(v, dict):
        return any(has_none(x) for x in v.values())
    if isinstance(v, list):
        return any(has_none(x) for x in v)
    return v is None


def place_object(b, path, obj):
    """An object as the builder writes one: a table of its scalars, then its arrays and objects
    on lines of their own."""
    plain = {k: x for k, x in obj.items() if not isinstance(x, (dict, list))}
    if plain:
        b.with_table_properties(path, plain)
    for k, x in obj.items():
        if isinstance(x, list):
            b.with_group_array(f"{path}.{k}", x)
        elif isinstance(x, dict):
            place_object(b, f"{path}.{k}", x)


def build(doc):
    b = ZelkBuilder()
    later = []
    for key, v in doc.items():
        if isinstance(v, bool):
            b.set_bool(key, v)
        elif isinstance(v, int):
            b.set_long(key, v) if not -I32 <= v < I32 else b.set_int(key, v)
        elif isinstance(v, float):
            b.set_double(key, v)
        elif isinstance(v, Literal):
            {"date": b.set_date, "timestamp": b.set_timestamp, "hex": b.set_hex_color, "blob": b.set_blob}[v.kind](
                key, v)
        elif isinstance(v, str):
            b.set_string(key, v)
        elif isinstance(v, list) and not any(isinstance(x, dict) for x in v):
            b.set_array(key, v)
        elif v is None:
            b.set_array(key, [v])  # the builder has no null: refused as a value it cannot write
        else:
            later.append((key, v))
    for key, v in later:  # tables and group arrays after every flat property (the two-tier rule)
        if isinstance(v, list):
            b.with_group_array(key, v)
        else:
            place_object(b, key, v)
    return b.to_database()


def encrypted(doc, folder):
    path = f"{folder}/data.zelk"
    with open(path, "w", encoding="utf-8") as f:
        f.write(zelk_source(doc).replace("@DATA(", "@DLM(DEncryptor.aes256)\n@DATA(", 1))
    ZelkDatabase.load(path)
    return ZelkDatabase.load_encrypted(path + ".enc")


# What the other doors may refuse these documents for: a name their rule does not take (true
# after an empty group array reads as its item), an array of Int and Long items (one type to
# an array), the builder's lack of a null, and a builder left without any entry.
REFUSALS = ("is a reserved keyword", "is a value, not a name", "in group array, found: :",
            "contains mixed types: Int and Long", "contains mixed types: Long and Int", "Cannot format Python value as .zelk scalar: None",
            "Source string is empty")

DOORS = {
    "load_str": lambda doc, folder: ZelkDatabase.load_str(zelk_source(doc)),
    "from_json": lambda doc, folder: ZelkDatabase.from_json(json.dumps(plain(doc))),
    "from_table": lambda doc, folder: ZelkDatabase.from_table(plain(doc)),
    "from_toml": lambda doc, folder: None if has_none(doc) else ZelkDatabase.from_toml(toml_text(plain(doc))),
    "builder": lambda doc, folder: build(doc),
    "merge_strings": lambda doc, folder: ZelkMerger().merge_strings([("a", zelk_source(doc), 1.0)]),
    "encrypted build": encrypted,
}


def test_the_document_writers_say_what_they_mean():
    doc = {"a": [1, 2], "o": {"k": "x\ny\t\"\\", "n": None}, "f": -0.0, "e": 5e-324, "t": {"u": {"v": 1}}}
    db = ZelkDatabase.load_str(zelk_source(doc))
    assert {key: json.loads(db.get_json(key)) for key in doc} == doc
    toml_doc = {"a": [1, 2], "s": "q\"\x7f\n", "o": {"k": 1.5, "x-y": [True]}}
    assert tomllib.loads(toml_text(toml_doc)) == toml_doc


@PROPERTY
@given(documents)
def test_every_doors_store_comes_back_or_is_refused(tmp_path, doc):
    for door, make in DOORS.items():
        try:
            with contextlib.redirect_stderr(io.StringIO()):
                db = make(doc, tempfile.mkdtemp(dir=tmp_path))
        except ZelkError as error:
            if door in ("from_json", "from_table", "from_toml"):
                # Values lie within the bounds: only a name is refused, and the refusal names it.
                assert "key '" in str(error), (door, str(error))
            else:
                assert any(reason in str(error) for reason in REFUSALS), (door, str(error))
            continue
        if db is None:
            continue
        expected = stored(db)
        with contextlib.redirect_stderr(io.StringIO()):
            for route, again in copies(db).items():
                assert stored(again) == expected, (door, route, db.to_zelk())
