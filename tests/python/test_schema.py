"""ZelkSchemaBuilder, ZelkDatabase.validate_schema and the report classes."""

import pytest

from tallowcrest.zelk import (ZelkDatabase, ZelkError, ZelkSchemaBuilder, ZelkValidationError,
                              ZelkValidationReport)

SOURCE = """@ENUMS(
  Level { Low, High = 5 }
)
@DATA(
  app_name = "billing"
  port = 8080
  big = 5L
  ratio = 0.5
  small = 0.5f
  on = true
  day = 2024-01-15
  level = Level.High
  items = [1, 2]
  nothing = null
  server: host = "h"
)"""


@pytest.fixture(scope="module")
def db():
    return ZelkDatabase.load_str(SOURCE)


TYPES = ["string", "int", "long", "float", "double", "bool", "array", "object", "date", "timestamp", "hexcolor",
         "blob", "regex", "enum", "any"]

# (path, expected type) -> the finding's "actual", or None when the value passes.
CHECKS = [
    ("port", "int", None), ("port", "long", None), ("port", "double", None), ("port", "float", "int"),
    ("big", "int", "long"), ("big", "long", None), ("big", "double", None),
    ("ratio", "double", None), ("ratio", "float", "double"),
    ("small", "float", None), ("small", "double", None),
    ("level", "int", None), ("level", "enum", None), ("level", "string", "enum"),
    ("day", "string", None), ("day", "date", None), ("day", "timestamp", "date"),
    ("items", "array", None), ("items[1]", "int", None), ("items", "object", "array"),
    ("server", "object", None), ("server.host", "string", None),
    ("nothing", "any", None), ("nothing", "string", "null"),
    ("on", "bool", None), ("on", "int", "bool"),
]


@pytest.mark.parametrize("path, type_name, actual", CHECKS)
def test_type_acceptance(db, path, type_name, actual):
    for required in (True, False):
        add = ZelkSchemaBuilder().require if required else ZelkSchemaBuilder().optional
        report = add(path, type_name).validate(db)
        if actual is None:
            assert report.is_valid and report.errors == []
        else:
            (e,) = report.errors
            assert (e.path, e.kind, e.expected, e.actual) == (path, "wrong_type", type_name, actual)


def test_typed_methods_match_their_names(db):
    for required in ("require", "optional"):
        for type_name in ("string", "int", "long", "float", "double", "bool", "array", "object", "enum"):
            if required == "optional" and type_name == "enum":
                assert not hasattr(ZelkSchemaBuilder, "optional_enum")
                continue
            method = getattr(ZelkSchemaBuilder(), f"{required}_{type_name}")
            report = method("absent").validate(db)
            expected = [f"{type_name} (required)"] if required == "require" else []
            assert [e.expected for e in report.errors] == expected


def test_missing_fields_and_order(db):
    schema = (ZelkSchemaBuilder().require_int("port").require("absent", "any").optional_int("gone")
              .require_string("port").require_int("absent").require_enum("nope"))
    report = schema.validate(db)
    assert [(e.path, e.kind, e.expected, e.actual) for e in report.errors] == [
        ("absent", "missing", "any (required)", "missing"),
        ("port", "wrong_type", "string", "int"),
        ("absent", "missing", "int (required)", "missing"),
        ("nope", "missing", "enum (required)", "missing"),
    ]
    assert report.failed_paths() == ["absent", "port", "absent", "nope"]
    assert [e.path for e in report.errors_of_kind("missing")] == ["absent", "absent", "nope"]
    assert report.errors_of_kind("MISSING") == [] and report.errors_of_kind("other") == []
    assert (report.is_valid, bool(report), report.error_count) == (False, False, 4)
    assert repr(report) == "ZelkValidationReport(is_valid=false, error_count=4)"


def test_type_names_are_exact():
    for name in TYPES:
        assert ZelkSchemaBuilder().require("a", name).field_count == 1
    for bad in ("Int", " int", "int ", "hex_color", ""):
        b = ZelkSchemaBuilder()
        with pytest.raises(ZelkError) as info:
            b.optional("a", bad)
        assert str(info.value) == (f"[zelk] Unknown expected type '{bad}'. Expected one of: string, int, long, float, "
                                   "double, bool, array, object, date, timestamp, hexcolor, blob, regex, enum, any.")
        assert b.field_count == 0


def test_builder_state_and_reuse(db):
    b = ZelkSchemaBuilder()
    assert b.with_description("dropped") is b and b.field_count == 0 and b.paths == []
    b.require_int("a").with_description("first").with_description("second").optional_int("a")
    assert (b.field_count, b.paths) == (2, ["a", "a"])
    paths = b.paths
    paths.append("x")
    assert b.paths == ["a", "a"]
    other = ZelkDatabase.load_str("@DATA(\n  a = 1\n)")
    first, second = b.validate(db), db.validate_schema(b)
    assert first.error_count == 1 and second.error_count == 1 and b.validate(other).is_valid
    assert first is not second and b.field_count == 2


def test_empty_schema_passes(db):
    report = ZelkSchemaBuilder().validate(db)
    assert (report.is_valid, bool(report), report.error_count, report.errors, report.failed_paths()) == (
        True, True, 0, [], [])
    assert str(report) == "Validation passed."
    assert repr(report) == "ZelkValidationReport(is_valid=true, error_count=0)"


def test_report_text(db):
    one = ZelkSchemaBuilder().require_int("port2").validate(db)
    assert str(one) == "Validation failed with 1 error(s):\n[missing] 'port2': expected int (required), got missing"
    two = ZelkSchemaBuilder().require_int("port2").require_bool("port").validate(db)
    assert str(two) == ("Validation failed with 2 error(s):\n"
                        "[missing] 'port2': expected int (required), got missing\n"
                        "[wrong_type] 'port': expected bool, got int")


def test_error_objects_are_fresh_copies(db):
    report = ZelkSchemaBuilder().require_int("x").validate(db)
    a, b = report.errors[0], report.errors[0]
    assert a is not b and repr(a) == repr(b)
    assert str(a) == "[missing] 'x': expected int (required), got missing"
    report.errors.clear()
    assert report.error_count == 1


# repr quotes with double quotes and escapes what does not show plainly.
REPRS = [
    ("plain", '"plain"'),
    ("it's", '"it\'s"'),
    ('a"b\\c', r'"a\"b\\c"'),
    ("t\tr\rn\n\0", r'"t\tr\rn\n\0"'),
    ("bell\x07", r'"bell\u{7}"'),
    ("café", '"café"'),
    ("e\u0301", r'"e\u{301}"'),
    ("zero\u200bwidth", r'"zero\u{200b}width"'),
    ("nb\u00a0sp", r'"nb\u{a0}sp"'),
    ("😀", '"😀"'),
]


@pytest.mark.parametrize("path, quoted", REPRS)
def test_error_repr_quotes_the_path(db, path, quoted):
    (e,) = ZelkSchemaBuilder().require_int(path).validate(db).errors
    assert repr(e) == f'ZelkValidationError(path={quoted}, kind="missing", expected="int (required)", actual="missing")'
    assert str(e) == f"[missing] '{path}': expected int (required), got missing"


def test_misuse_raises():
    live = ZelkDatabase.load_str("@DATA(\n  a = 1\n)")
    freed = ZelkDatabase.load_str("@DATA(\n  a = 1\n)")
    freed.close()
    schema = ZelkSchemaBuilder().require_int("a")
    for call in (lambda: schema.validate(freed), lambda: freed.validate_schema(schema)):
        with pytest.raises(ZelkError) as info:
            call()
        assert str(info.value) == "[zelk] ZelkDatabase has been freed and cannot be used."
    for call in (lambda: schema.validate(5), lambda: live.validate_schema("schema"),
                 lambda: schema.require(1, "int"), lambda: schema.require("a", None),
                 lambda: schema.require_int(None), lambda: schema.with_description(3),
                 lambda: ZelkValidationReport(), lambda: ZelkValidationError(),
                 lambda: ZelkSchemaBuilder().validate(live).errors_of_kind(1)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(TypeError, match="'db'"):
        schema.validate(db=5)
    assert schema.field_count == 1
