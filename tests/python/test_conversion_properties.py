"""Round trips of generated data through every conversion route (Hypothesis)."""

import base64
import json
import pickle
import struct

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError

# Modest example counts keep the suite quick; the strategies aim at the edges instead.
PROPERTY = settings(max_examples=100, deadline=None, suppress_health_check=[HealthCheck.too_slow])

RESERVED = {"and", "chk", "const", "elif", "else", "false", "from", "from_cloud", "global", "if", "let", "miss",
            "mut", "not", "null", "or", "return", "then", "true", "verify"}

names = st.from_regex(r"\A[A-Za-z_][A-Za-z0-9_]{0,7}(-[a-z_][a-z0-9]{0,3})?\Z").filter(
    lambda n: n.lower() not in RESERVED)
texts = st.text(max_size=12)  # the whole Unicode range but surrogates, which UTF-8 cannot hold
exact_ints = st.integers(-(2**53), 2**53)
scalars = st.one_of(st.none(), st.booleans(), st.integers(-(2**63), 2**63 - 1),
                    st.floats(allow_nan=False, allow_infinity=False), texts)


def json_values(max_leaves=12):
    # Arrays are of one kind (numbers mix freely when exact in a double); short mixed ones
    # are tuples. Nesting stays within the language's value depth.
    homogeneous = st.one_of(st.lists(st.one_of(exact_ints, st.floats(allow_nan=False, allow_infinity=False)),
                                     max_size=5),
                            st.lists(st.integers(-(2**63), 2**63 - 1), max_size=5),
                            st.lists(texts, max_size=5), st.lists(st.booleans(), max_size=5))
    return st.recursive(
        st.one_of(scalars, homogeneous),
        lambda inner: st.one_of(st.lists(inner, max_size=4).filter(lambda l: len({kind(x) for x in l}) <= 1),
                                st.lists(inner, min_size=2, max_size=6),
                                st.dictionaries(names, inner, max_size=4)),
        max_leaves=max_leaves)


def kind(v):
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, (int, float)):
        return "number"
    if isinstance(v, str):
        return "text"
    if v is None:
        return "null"
    return "object" if isinstance(v, dict) else "sequence"


documents = st.dictionaries(names, json_values(), max_size=6)


def same_data(a, b):
    assert a.entry_count == b.entry_count
    assert a.to_table() == b.to_table()


@PROPERTY
@given(documents)
def test_json_documents_round_trip_through_every_route(doc):
    try:
        db = ZelkDatabase.from_json(json.dumps(doc))
    except ZelkError as error:
        # The one refusal the generated arrays can meet: values of one array the analysis
        # does not take as one element type (such as arrays of arrays of other kinds).
        assert "mixed types" in str(error) or "mixes" in str(error), str(error)
        return
    for key, value in doc.items():
        assert json.loads(db.get_json(key)) == value
    same_data(ZelkDatabase.from_json(db.to_json()), db)
    same_data(ZelkDatabase.from_json(db.to_json(False)), db)
    same_data(ZelkDatabase.load_str(db.to_zelk()), db)
    same_data(pickle.loads(pickle.dumps(db)), db)
    same_data(ZelkDatabase.from_table(db.to_table()), db)


# Any key at all: it loads as written, or the refusal names it; nothing is dropped silently.
@PROPERTY
@given(st.dictionaries(st.one_of(names, st.text(max_size=6)), st.one_of(st.integers(0, 9), st.dictionaries(
    st.one_of(names, st.text(max_size=4)), st.integers(0, 9), max_size=2)), min_size=1, max_size=4))
def test_every_key_is_kept_or_refused_by_name(doc):
    try:
        db = ZelkDatabase.from_json(json.dumps(doc))
    except ZelkError as error:
        message = str(error)
        assert message.startswith("[zelk:from_json] key '"), message
        return
    for key, value in doc.items():
        assert json.loads(db.get_json(key)) == value


def float32_text(value):
    f = struct.unpack("f", struct.pack("f", value))[0]
    for digits in range(1, 10):
        text = f"{f:.{digits}g}"
        if struct.unpack("f", struct.pack("f", float(text)))[0] == f:
            break
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def double_text(value):
    text = repr(value)
    return text if ("." in text or "e" in text) else text + ".0"


typed_literals = st.one_of(
    st.integers(-(2**31), 2**31 - 1).map(str),
    st.integers(-(2**63), 2**63 - 1).map(lambda n: f"{n}L"),
    st.floats(allow_nan=False, allow_infinity=False, width=32).map(float32_text),
    st.floats(allow_nan=False, allow_infinity=False).map(double_text),
    texts.map(lambda t: json.dumps(t, ensure_ascii=False).replace("\\u0000", "\\0")),
    st.dates().map(lambda d: d.isoformat()),
    st.datetimes(timezones=st.just(None)).map(lambda d: d.isoformat(timespec="seconds") + "Z"),
    st.from_regex(r"\A#[0-9a-f]{6}\Z"),
    st.binary(min_size=1, max_size=12).map(lambda b: 'b:("%s")' % base64.b64encode(b).decode()),
    st.sampled_from([r"\\d+", r"^a.*b$", r"[\\\"]", r"x{2,3}"]).map(lambda r: f'r:("{r}")'),
    st.sampled_from(["Color.Red", "Color.Blue", "Level.High"]),
    st.lists(st.integers(-9, 9).map(str), min_size=1, max_size=3).map(lambda xs: f"t:({', '.join(xs)}, \"x\")"),
)


@PROPERTY
@given(st.lists(typed_literals, min_size=1, max_size=8))
def test_typed_literals_round_trip_through_to_zelk(values):
    source = ("@ENUMS(\n  Color { Red = 3, Blue = -1 }\n  Level { High = 2 }\n)\n@DATA(\n"
              + ",\n".join(f"  v{i} = {v}" for i, v in enumerate(values)) + "\n)")
    db = ZelkDatabase.load_str(source)
    again = ZelkDatabase.load_str(db.to_zelk())
    for i in range(len(values)):
        assert again.get_type(f"v{i}") == db.get_type(f"v{i}")
        assert again.get_json(f"v{i}") == db.get_json(f"v{i}")
    assert pickle.loads(pickle.dumps(db)).to_json() == db.to_json()


def without_nulls(v):
    if isinstance(v, dict):
        return {k: without_nulls(x) for k, x in v.items() if x is not None}
    if isinstance(v, list):
        return [without_nulls(x) for x in v if x is not None]
    return v


# TOML holds everything but null: a document without nulls reads back unchanged.
@PROPERTY
@given(documents.map(without_nulls))
def test_toml_output_reads_back(doc):
    try:
        db = ZelkDatabase.from_json(json.dumps(doc))
    except ZelkError:
        return  # refusals are the JSON property's subject
    text = db.to_toml()
    if not text:  # an empty document, which from_toml refuses as empty input
        assert not doc
        return
    again = ZelkDatabase.from_toml(text)
    for key, value in doc.items():
        assert json.loads(again.get_json(key)) == value


def nested(shape, depth):
    value = 1
    for level in range(depth):
        if shape == "objects" or (shape == "mixed" and level % 2):
            value = {"a": value, "b": level}
        elif shape == "inline objects":  # no member of its own, so no table line
            value = {"a": value}
        else:
            value = [value]
    return value


def routes(db):
    return {
        "to_json": lambda: ZelkDatabase.from_json(db.to_json()),
        "to_zelk": lambda: ZelkDatabase.load_str(db.to_zelk()),
        "pickle": lambda: pickle.loads(pickle.dumps(db)),
        "to_toml": lambda: ZelkDatabase.from_toml(db.to_toml()),
    }


# The deepest values the language holds and wide ones come back unchanged through every route:
# objects nest as deep as a table path may be long (64 names), even when they have no member
# of their own to put on a table line, and below such a path as deep as a value may nest;
# arrays, which are always written inline, 13 levels under a key.
@pytest.mark.parametrize("value", [nested("objects", 63), nested("inline objects", 63), nested("objects", 76),
                                   nested("arrays", 13), nested("mixed", 14), list(range(5000)),
                                   {f"k{i}": [i, {"v": str(i)}] for i in range(2000)}],
                         ids=["objects", "inline objects", "objects below the longest path", "arrays", "mixed",
                              "wide array", "wide object"])
def test_deep_and_wide_values_round_trip_through_every_route(value):
    db = ZelkDatabase.from_json(json.dumps({"x": value}))
    assert json.loads(db.get_json("x")) == value
    for name, route in routes(db).items():
        assert json.loads(route().get_json("x")) == value, name


# Deeper values are refused by the language's own rules, with their messages; past the depth a
# store holds at all, by the reader, with the value's path.
@pytest.mark.parametrize("shape, depth, message", [
    ("arrays", 14, "[zelk:from_json:load] Semantic analysis failed: [\"Nesting depth exceeds maximum of 12 levels"),
    ("arrays", 64, "[zelk:from_json:load] Semantic analysis failed: [\"Nesting depth exceeds maximum of 12 levels"),
    ("arrays", 100, "[zelk:from_json] JSON value at 'x" + "[0]" * 76 + "' is nested 77 levels deep; QelScript "
                    "holds at most 76 levels"),
    ("objects", 77, "[zelk:from_json] JSON value at 'x" + ".a" * 76 + "' is nested 77 levels deep; QelScript "
                    "holds at most 76 levels"),
])
def test_values_deeper_than_the_language_holds_are_refused_clearly(shape, depth, message):
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.from_json(json.dumps({"x": nested(shape, depth)}))
    assert str(info.value).startswith(message), str(info.value)
