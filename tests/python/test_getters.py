"""ZelkDatabase typed getters and inspection: accepted kinds, defaults, and failure texts."""

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkResult

SOURCE = """@CONFIG(version -> "1.0.0")
@ENUMS(Color { Red = 1, Green = 2 })
@DATA(
  name = "svc"
  port = 8080
  big = 5000000000L
  ratio = 0.5
  f = 0.1f
  on = true
  nothing = null
  color = Color.Green
  day = 2024-01-02
  ts = 2024-01-15T10:30:00Z
  hex = #FF8800
  blob = b:("aGk=")
  re = r:("^a+$")
  pair = t:(1, "x")
  tags = ["a", "b", "c"]
  server: host = "localhost", port = 80
  servers:: { host = "h1", port = 1 }, { host = "h2" }
)
"""


@pytest.fixture(scope="module")
def db():
    return ZelkDatabase.load_str(SOURCE)


@pytest.fixture
def freed():
    db = ZelkDatabase.load_str(SOURCE)
    db.close()
    return db


def err(context, text):
    return f"[zelk:{context}] {text}"


# (getter, path, expected value). The strict getters take only their own kind (get_int also
# an enum's number, get_long also an Int); the lenient ones widen or take every text kind.
ACCEPTED = [
    ("get_int", "port", 8080),
    ("get_int", "color", 2),
    ("get_int", "servers[0].port", 1),
    ("get_long", "big", 5000000000),
    ("get_long", "port", 8080),
    ("get_float", "f", 0.10000000149011612),
    ("get_double", "ratio", 0.5),
    ("get_double", "f", 0.10000000149011612),
    ("get_double", "port", 8080.0),
    ("get_double", "big", 5000000000.0),
    ("get_bool", "on", True),
    ("get_string", "name", "svc"),
    ("get_string", "day", "2024-01-02"),
    ("get_string", "ts", "2024-01-15T10:30:00Z"),
    ("get_string", "hex", "#FF8800"),
    ("get_string", "tags[1]", "b"),
    ("get_string", "server.host", "localhost"),
]


@pytest.mark.parametrize("getter, path, expected", ACCEPTED)
def test_accepted_kinds(db, getter, path, expected):
    value = getattr(db, getter)(path)
    assert value == expected and type(value) is type(expected)
    result = getattr(db, "try_" + getter)(path)
    assert result.is_success and result.value == expected


# (getter, path, failure text). Every getter says "path not found: '{}'" (with the nearest
# path that exists, where one is near); strict getters say "'{}' is {kind}, not {type}",
# lenient ones "Type conversion failed".
REJECTED = [
    ("get_int", "absent", "path not found: 'absent'"),
    ("get_int", "big", "'big' is long, not int"),
    ("get_int", "ratio", "'ratio' is double, not int"),
    ("get_long", "color", "'color' is enum, not long"),
    ("get_long", "ratio", "'ratio' is double, not long"),
    ("get_float", "ratio", "'ratio' is double, not float"),
    ("get_float", "port", "'port' is int, not float"),
    ("get_float", "hex", "'hex' is hexcolor, not float"),
    ("get_long", "absent", "path not found: 'absent'"),
    ("get_float", "absent", "path not found: 'absent'"),
    ("get_string", "absent", "path not found: 'absent'"),
    ("get_string", "port", "Type conversion failed for 'port': Cannot convert int to String"),
    ("get_string", "blob", "Type conversion failed for 'blob': Cannot convert blob to String"),
    ("get_string", "re", "Type conversion failed for 're': Cannot convert regex to String"),
    ("get_string", "color", "Type conversion failed for 'color': Cannot convert enum to String"),
    ("get_double", "name", "Type conversion failed for 'name': Cannot convert string to double"),
    ("get_double", "absent", "path not found: 'absent'"),
    ("get_bool", "port", "Type conversion failed for 'port': Cannot convert int to bool"),
    ("get_bool", "nothing", "Type conversion failed for 'nothing': Cannot convert null to bool"),
    ("get_bool", "Name", "path not found: 'Name' — did you mean 'name'?"),  # exact, case-sensitive keys
    ("get_int", " port", "path not found: ' port' — did you mean 'port'?"),  # no trimming
]


@pytest.mark.parametrize("getter, path, text", REJECTED)
def test_rejected_paths_and_kinds(db, getter, path, text):
    with pytest.raises(ZelkError) as info:
        getattr(db, getter)(path)
    assert str(info.value) == err(getter, text)
    result = getattr(db, "try_" + getter)(path)
    assert type(result) is ZelkResult and result.error == "ZelkError: " + err(getter, text)


DEFAULTS = {"get_int": 7, "get_long": 7, "get_float": 0.5, "get_double": 0.5, "get_bool": False, "get_string": ""}


# A default replaces a missing path or an unaccepted kind, and nothing else.
@pytest.mark.parametrize("getter, path, text", REJECTED)
def test_default_replaces_missing_path_or_wrong_kind(db, getter, path, text):
    fallback = DEFAULTS[getter]
    assert getattr(db, getter)(path, fallback) == fallback
    assert getattr(db, getter)(path, default=fallback) == fallback
    with pytest.raises(ZelkError):
        getattr(db, getter)(path, None)  # None means no default


def test_default_conversions(db):
    assert db.get_float("absent", 0.1) == 0.10000000149011612  # narrowed to 32 bits
    # the float range's ends and the non-finite values narrow to themselves
    assert db.get_float("absent", 3.4028234663852886e38) == 3.4028234663852886e38
    assert db.get_float("absent", float("-inf")) == float("-inf")
    assert db.get_float("absent", float("nan")) != db.get_float("absent", float("nan"))
    # a default is rounded to the nearest float like a source literal: the largest float as
    # written, and anything up to half a step above it, give the largest float; a finite
    # default past that no Float holds, and is refused as get_int refuses one past its range
    largest = 3.4028234663852886e38
    assert db.get_float("absent", 3.4028235e38) == largest
    assert ZelkDatabase.load_str("@DATA(\n  f = 3.4028235e38f\n)").get_float("f") == largest
    assert db.get_float("absent", -3.4028235677973362e38) == -largest  # just below half a step
    for beyond in (3.5e38, -1e300):
        with pytest.raises(OverflowError):
            db.get_float("absent", beyond)
    assert db.get_double("absent", 3) == 3.0
    assert db.get_int("absent", True) == 1
    assert db.get_long("absent", -(2**63)) == -(2**63)
    assert db.get_int("absent", -(2**31)) == -(2**31)


# A default of the wrong type is refused before the database is read, even for a path that
# exists; an integer outside the getter's width raises OverflowError.
@pytest.mark.parametrize("getter, path, default, error", [
    ("get_int", "port", 2**31, OverflowError),
    ("get_int", "port", -(2**31) - 1, OverflowError),
    ("get_long", "port", 2**63, OverflowError),
    ("get_int", "port", 1.5, TypeError),
    ("get_int", "port", "1", TypeError),
    ("get_bool", "on", 1, TypeError),
    ("get_string", "name", 5, TypeError),
    ("get_double", "ratio", "x", TypeError),
    ("get_float", "f", None.__class__, TypeError),
])
def test_default_of_wrong_type(db, getter, path, default, error):
    with pytest.raises(error):
        getattr(db, getter)(path, default)


@pytest.mark.parametrize("call", [
    lambda db: db.get_int(5),
    lambda db: db.try_get_int(5),
    lambda db: db.try_get_json(b"port"),
    lambda db: db.get_json(None),
    lambda db: db.exists(1),
    lambda db: db.get_keys(1),
    lambda db: db.get_int(),
    lambda db: db.get_int("port", 1, 2),
    lambda db: db.get_int(path="port", fallback=1),
])
def test_wrong_argument_types_raise_type_error(db, call):
    with pytest.raises(TypeError):
        call(db)


def test_keyword_arguments(db):
    assert db.get_int(path="port", default=1) == 8080
    assert db.try_get_string(path="name").value == "svc"
    assert db.get_keys(prefix="server") == ["host", "port"]
    assert db.exists(path="port")


# ---- empty path and freed database ----------------------------------------------------------

EMPTY = "[zelk] Path is null or empty: ''"
FREED = "[zelk] ZelkDatabase has been freed and cannot be used."
CHECKED = ["get_string", "get_int", "get_long", "get_float", "get_double", "get_bool", "get_json",
           "get_enum_name", "get_enum_field"]


@pytest.mark.parametrize("getter", CHECKED)
def test_empty_path_comes_first_and_ignores_the_default(db, freed, getter):
    args = ("",) if getter in ("get_json", "get_enum_name", "get_enum_field") else ("", DEFAULTS[getter])
    for target in (db, freed):
        with pytest.raises(ZelkError) as info:
            getattr(target, getter)(*args)
        assert str(info.value) == EMPTY


@pytest.mark.parametrize("call", [
    lambda db: db.get_int("port", 1),
    lambda db: db.get_string("absent", "x"),
    lambda db: db.get_json("port"),
    lambda db: db.get_enum_name("color"),
    lambda db: db.get_enum_field("color"),
    lambda db: db.exists(""),
    lambda db: db.get_type("port"),
    lambda db: db.get_array_length("tags"),
    lambda db: db.get_keys(),
])
def test_freed_database_refuses_every_read(freed, call):
    with pytest.raises(ZelkError) as info:
        call(freed)
    assert str(info.value) == FREED


def test_try_getters_on_a_freed_database(freed):
    assert freed.try_get_int("port").error == "ZelkError: " + FREED
    assert freed.try_get_json("").error == "ZelkError: " + EMPTY


# ---- enum getters ---------------------------------------------------------------------------

def test_enum_getters(db):
    assert db.get_enum_name("color") == "Color"
    assert db.get_enum_field("color") == "Green"
    for getter in ("get_enum_name", "get_enum_field"):
        with pytest.raises(ZelkError) as info:
            getattr(db, getter)("port")
        assert str(info.value) == err(getter, "'port' is not an enum")
        with pytest.raises(ZelkError) as info:
            getattr(db, getter)("absent")
        assert str(info.value) == err(getter, "path not found: 'absent'")


# ---- inspection -----------------------------------------------------------------------------

@pytest.mark.parametrize("path, type_name", [
    ("nothing", "null"), ("on", "bool"), ("port", "int"), ("big", "long"), ("f", "float"),
    ("ratio", "double"), ("name", "string"), ("day", "date"), ("ts", "timestamp"),
    ("hex", "hex_color"), ("blob", "blob"), ("re", "regex"), ("tags", "array"),
    ("server", "object"), ("pair", "tuple"), ("color", "enum"), ("absent", "unknown"), ("", "unknown"),
])
def test_get_type_and_exists(db, path, type_name):
    assert db.get_type(path) == type_name
    assert db.exists(path) is (type_name != "unknown")


@pytest.mark.parametrize("path, length", [
    ("tags", 3), ("servers", 2), ("pair", -1), ("name", -1), ("server", -1), ("absent", -1), ("", -1),
])
def test_get_array_length(db, path, length):
    assert db.get_array_length(path) == length


def test_get_keys(db):
    top = db.get_keys()
    assert {"name", "server", "servers", "tags", "tags[0]", "servers[1]"} <= set(top)
    assert db.get_keys("") == top
    assert sorted(db.get_keys("server")) == ["host", "port"]
    assert sorted(db.get_keys("servers[0]")) == ["host", "port"]
    assert db.get_keys("nope") == []
    assert db.get_keys("server.host") == []


def test_signatures_and_docs():
    sigs = {
        "get_string": "($self, path, default=None)", "get_int": "($self, path, default=None)",
        "get_json": "($self, path)", "get_enum_name": "($self, path)", "try_get_int": "($self, path)",
        "try_get_json": "($self, path)", "exists": "($self, path)", "get_type": "($self, path)",
        "get_array_length": "($self, path)", "get_keys": "($self, prefix='')",
    }
    for name, sig in sigs.items():
        assert getattr(ZelkDatabase, name).__text_signature__ == sig, name
    assert ZelkDatabase.get_int.__doc__.startswith(
        "Strict: only succeeds on an actual Int (or Enum ordinal) value \u2014\n"
        "does NOT silently coerce from Long/Float/Double.")
    assert ZelkDatabase.get_long.__doc__.startswith(
        "Accepts Long (exact) or Int (widened \u2014 i32 -> i64 is always\nlossless). Rejects Float/Double: "
        "those are different numeric\nfamilies, and silently truncating one into a Long is exactly\n"
        "the kind of bug this method exists to prevent.")
    assert ZelkDatabase.get_float.__doc__.startswith("Strict: rejects Double, Int, and Long.")
    assert ZelkDatabase.get_double.__doc__.startswith(
        "Widened from Float/Int/Long if needed \u2014 all three are always\n"
        "exact when promoted to f64 at the magnitudes QelScript configs\nrealistically use.")
