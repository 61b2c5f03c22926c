"""One literal, one meaning on every road: a date, timestamp, colour or tuple that the plain
load stores, the builder writes and the encrypted build stores and reads back alike, or that
every road refuses where it is written, naming its key and line."""

import contextlib
import io
import json
import pickle
import tomllib
from datetime import date, datetime, timezone

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError, ZelkMerger

from store_routes import load_whole_road


def meaning(kind, text):
    """What a literal's text stands for: the instant (a time without an offset is UTC, as the
    built-in methods read it), the day, or the colour's red, green, blue and alpha."""
    if kind == "timestamp":
        t = datetime.fromisoformat(text)
        return t if t.tzinfo else t.replace(tzinfo=timezone.utc)
    if kind == "date":
        return date.fromisoformat(text)
    digits = text[1:]
    if len(digits) in (3, 4):
        digits = "".join(c * 2 for c in digits)
    if len(digits) == 6:
        digits += "FF"
    return tuple(int(digits[i:i + 2], 16) for i in range(0, 8, 2))


def quiet(call):
    with contextlib.redirect_stderr(io.StringIO()):
        return call()


def encrypted_round_trip(tmp_path, body):
    path = tmp_path / "app.zelk"
    path.write_text("@DLM(\n  DEncryptor.aes256\n)\n" + body)
    quiet(lambda: ZelkDatabase.load(str(path)))
    return quiet(lambda: ZelkDatabase.load_encrypted(str(tmp_path / "app.zelk.enc")))


# (kind, literal, the builder's setter or None): literals every road takes.
TAKEN = [
    ("timestamp", "2026-12-01T02:00:00Z", "set_timestamp"),
    ("timestamp", "2026-12-01T02:00:00+02:00", "set_timestamp"),
    ("timestamp", "2026-12-01T02:00:00-05:30", "set_timestamp"),
    ("timestamp", "2026-12-01T02:00:00", "set_timestamp"),
    ("timestamp", "2026-12-01T02:00:00.25Z", "set_timestamp"),
    ("timestamp", "1969-12-31T23:59:59.5Z", "set_timestamp"),
    ("date", "2026-12-01", "set_date"),
    ("date", "0001-01-01", "set_date"),
    # The last day and instant of the years a date or timestamp holds.
    ("date", "9999-12-31", "set_date"),
    ("timestamp", "9999-12-31T23:59:59.9999999Z", "set_timestamp"),
    ("timestamp", "9999-12-31T23:59:59+01:00", "set_timestamp"),
    ("timestamp", "9999-01-01T00:00:00+23:00", "set_timestamp"),  # in UTC in 9998: still in range
    # A fraction of any length loads as written; the encrypted build keeps seven digits.
    ("timestamp", "2024-01-01T00:00:00.1234567891Z", "set_timestamp"),
    ("timestamp", "2024-01-01T00:00:00.123456789012Z", "set_timestamp"),
    ("timestamp", "2024-01-01T00:00:00.12345678901234567891-05:30", "set_timestamp"),
    ("hex_color", "#ABCDEF", "set_hex_color"),
    ("hex_color", "#abc", "set_hex_color"),
    ("hex_color", "#ABCDEF80", "set_hex_color"),
    ("hex_color", "#abcd", "set_hex_color"),
]


@pytest.mark.parametrize("kind, literal, setter", TAKEN)
def test_a_literal_means_the_same_on_every_road(tmp_path, kind, literal, setter):
    body = f"@DATA(\n  v = {literal}\n  l = [{literal}]\n  t: v = {literal}\n  g:: {literal}\n)\n"
    plain = ZelkDatabase.load_str(body)
    built = getattr(ZelkBuilder(), setter)("v", literal).to_database()
    encrypted = encrypted_round_trip(tmp_path, body)
    for db in (plain, built, encrypted, pickle.loads(pickle.dumps(plain)), ZelkDatabase.from_json(plain.to_json())):
        assert meaning(kind, json.loads(db.get_json("v"))) == meaning(kind, literal)
    for db in (plain, encrypted):
        document = json.loads(db.to_json())
        assert [meaning(kind, x) for x in (document["l"][0], document["t"]["v"], document["g"][0])] == \
            [meaning(kind, literal)] * 3
        assert meaning(kind, tomllib.loads(db.to_toml())["v"]) == meaning(kind, literal)
    # The encrypted road writes the form a source writes: no offset but Z for UTC, and a
    # colour without its alpha when it is opaque.
    back = json.loads(encrypted.get_json("v"))
    assert not back.endswith("+00:00") and not (kind == "hex_color" and back.endswith("FF"))
    if literal.endswith("Z") or literal.startswith("#ABCDEF"):
        # The packed form counts 100 ns: seven digits of a fraction.
        whole, _, fraction = literal.rstrip("Z").partition(".")
        assert back == (f"{whole}.{fraction[:7]}Z" if fraction else literal)


# The first and the last instant of the range written with an offset (a leap second counts as
# the second before it) load through every road; the encrypted build keeps the UTC instant.
@pytest.mark.parametrize("literal, in_utc", [("9999-12-31T22:59:60-01:00", "9999-12-31T23:59:59Z"),
                                             ("0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z")])
def test_the_instants_at_the_ends_of_the_range_load(tmp_path, literal, in_utc):
    body = f"@DATA(\n  v = {literal}\n  t: v = {literal}\n  g:: {literal}\n)\n"
    plain = ZelkDatabase.load_str(body)
    for db in (plain, ZelkBuilder().set_timestamp("v", literal).to_database(), pickle.loads(pickle.dumps(plain))):
        assert json.loads(db.get_json("v")) == literal
    assert json.loads(encrypted_round_trip(tmp_path, body).get_json("t.v")) == in_utc


# (literal, the complaint): literals whose form no reader of the value takes, so every road
# refuses them where they are written.
REFUSED = [
    ("2026-12-01T02:00Z", "expected a time as HH:MM:SS"),
    ("2026-12-01T2:00:00Z", "expected a time as HH:MM:SS"),
    ("2026-12-01T02:00:00+01", "expected an offset as +HH:MM"),
    ("2026-12-01T02:00:00+0100", "expected an offset as +HH:MM"),
    ("2026-12-1", "expected a date as YYYY-MM-DD"),
    ("999-01-02", "expected a date as YYYY-MM-DD"),
    # Dates and timestamps lie in the years 0000 to 9999, a timestamp's instant in UTC too.
    ("99999-12-31", "year 99999 is past 9999, the last year a date holds"),
    ("10000-01-01", "year 10000 is past 9999, the last year a date holds"),
    ("10000-01-01T00:00:00Z", "year 10000 is past 9999, the last year a timestamp holds"),
    ("9999-12-31T23:00:00-05:00", "in UTC it falls in year 10000, past 9999, the last year a timestamp holds"),
    ("0000-01-01T00:30:00+01:00", "in UTC it falls before year 0000, the first year a timestamp holds"),
    # The first instant past either end, a leap second there too.
    ("9999-12-31T23:00:00-01:00", "in UTC it falls in year 10000, past 9999, the last year a timestamp holds"),
    ("0000-01-01T00:59:60+01:00", "in UTC it falls before year 0000, the first year a timestamp holds"),
    # Five digits with a leading zero are year 1000 misspelt, not a year past the range.
    ("01000-01-01", "expected a date as YYYY-MM-DD"),
    ("#12345", "a hex colour has 3, 4, 6 or 8 digits, not 5"),
    ("#1", "a hex colour has 3, 4, 6 or 8 digits, not 1"),
    ("#1234567", "a hex colour has 3, 4, 6 or 8 digits, not 7"),
]

PLACES = [
    ("rotated_at = {}", "property 'rotated_at'"),
    ("t: rotated_at = {}", "table property 't.rotated_at'"),
    ("g:: {}", "group array 'g[0]'"),
    ("l = [1, 2]\n  o = {{ a = [{}] }}", "object property 'o'.a[0]"),
]


def refusal(call):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        call()
    return str(e.value)


def setter_of(literal):
    return "set_hex_color" if literal.startswith("#") else "set_timestamp" if "T" in literal else "set_date"


@pytest.mark.parametrize("place, where", PLACES)
@pytest.mark.parametrize("literal, complaint", REFUSED)
def test_a_literal_no_reader_takes_is_refused_by_its_key_and_line(tmp_path, literal, complaint, place, where):
    entry = place.format(literal)
    body = f"@DATA(\n  ok = 1\n  {entry}\n)\n"
    line = 3 + entry.count("\n")
    # The encrypted build's file has its three @DLM lines above the body.
    for text, line in ((refusal(lambda: ZelkDatabase.load_str(body)), line),
                       (refusal(lambda: encrypted_round_trip(tmp_path, body)), line + 3)):
        assert f"{literal} in {where}: {complaint}" in text, text
        assert f"line {line}," in text, text
    assert not (tmp_path / "app.zelk.enc").exists()


# The builder refuses such a literal when it is given, with the same complaint.
@pytest.mark.parametrize("literal, complaint", REFUSED)
def test_the_builder_refuses_what_the_text_road_refuses(literal, complaint):
    with pytest.raises(ZelkError) as e:
        getattr(ZelkBuilder(), setter_of(literal))("v", literal)
    assert str(e.value).endswith(f"'{literal}': {complaint}")


# A QuickFunction's literal is read by the rules of a DATA literal: a time without an offset is
# UTC there too, and a literal out of range is refused with the same complaint.
def test_a_functions_literal_means_what_a_data_literal_means(tmp_path):
    body = ("@QUICKFUNCS(\n  ~at<timestamp>() { return 2026-12-01T02:00:00 }\n)\n"
            "@DATA(\n  v = 2026-12-01T02:00:00\n  f = at()\n)\n")
    for db in (ZelkDatabase.load_str(body), encrypted_round_trip(tmp_path, body)):
        assert meaning("timestamp", json.loads(db.get_json("f"))) == meaning("timestamp", json.loads(db.get_json("v")))
    for literal, complaint in (row for row in REFUSED if not row[0].startswith("#")):
        kind = "timestamp" if "T" in literal else "date"
        source = f"@QUICKFUNCS(\n  ~f<{kind}>() {{ return {literal} }}\n)\n@DATA(\n  v = f()\n)\n"
        assert f"Invalid {kind} {literal}: {complaint}" in refusal(lambda: ZelkDatabase.load_str(source))


# The empty tuple loads, so the encrypted build holds it too: written, in a group array and as
# a function's result.
def test_an_empty_tuple_goes_through_the_encrypted_build(tmp_path):
    body = ("@QUICKFUNCS(\n  ~none<tuple>() { return t:() }\n)\n"
            "@DATA(\n  v = t:()\n  f = none()\n  g:: t:(), t:(1)\n)\n")
    plain = ZelkDatabase.load_str(body)
    encrypted = encrypted_round_trip(tmp_path, body)
    built = ZelkBuilder().set_tuple("v", []).to_database()
    for db in (plain, encrypted):
        assert [db.get_json(k) for k in ("v", "g", "f")] == ["[]", "[[],[1]]", "[]"]
        assert db.get_type("v") == "tuple"
    assert built.get_json("v") == "[]" and built.get_type("v") == "tuple"


# The builder takes what the text road takes: a leap second is a second of the day.
def test_the_builder_takes_a_leap_second():
    db = ZelkBuilder().set_timestamp("v", "2016-12-31T23:59:60Z").to_database()
    assert db.get_json("v") == '"2016-12-31T23:59:60Z"'
    assert ZelkDatabase.load_str("@DATA(v = 2016-12-31T23:59:60Z)").get_json("v") == db.get_json("v")


# ---- every literal form at and past its bounds, on every road ----------------------------------
#
# A generated literal either means one thing on every road, or every road refuses it with one
# complaint. What it means is computed here, by the calendar's own rules, rather than read from
# any road: an instant in 100 ns ticks (a leap second counts as the second before it, as the
# packed form stores it), a day, or a colour's red, green, blue and alpha.

TICKS = 10_000_000
LAST_YEAR = 9999


def days_from_civil(year, month, day):
    """Days from 1970-01-01 in the proleptic Gregorian calendar, year 0 included."""
    y = year - (month <= 2)
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (month + (-3 if month > 2 else 9)) + 2) // 5 + day - 1
    return era * 146097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719468


def month_days(year, month):
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    return [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]


def literal_meaning(kind, parts):
    """What a generated literal means, or None when no road should take it."""
    if kind == "hex_color":
        digits = parts["digits"]
        if len(digits) not in (3, 4, 6, 8):
            return None
        return meaning("hex_color", "#" + digits)
    year, month, day = parts["year"], parts["month"], parts["day"]
    if len(parts["year_text"]) != 4 or not 1 <= month <= 12 or not 1 <= day <= month_days(year, month):
        return None
    days = days_from_civil(year, month, day)
    if kind == "date":
        return days
    if parts["hour"] > 23 or parts["minute"] > 59 or parts["second"] > 60:
        return None
    offset = parts["offset"]
    sign, oh, om = offset if isinstance(offset, tuple) else ("+", 0, 0)
    if oh > 23 or om > 59:
        return None
    seconds = (days * 86400 + parts["hour"] * 3600 + parts["minute"] * 60 + min(parts["second"], 59)
               - (1 if sign == "+" else -1) * (oh * 3600 + om * 60))
    if not days_from_civil(0, 1, 1) * 86400 <= seconds < days_from_civil(LAST_YEAR + 1, 1, 1) * 86400:
        return None
    return seconds * TICKS + int((parts["fraction"] + "0000000")[:7])


def text_meaning(kind, text):
    """The meaning of a literal's text as a road gives it back (the same rules, read back)."""
    if kind == "hex_color":
        return meaning("hex_color", text)
    year, month, day = (int(x) for x in text[:10].split("-"))
    if kind == "date":
        return days_from_civil(year, month, day)
    rest = text[11:]
    hour, minute, second = int(rest[0:2]), int(rest[3:5]), int(rest[6:8])
    rest = rest[8:]
    fraction = ""
    if rest.startswith("."):
        digits = len(rest) - len(rest[1:].lstrip("0123456789"))
        fraction, rest = rest[1:digits], rest[digits:]
    offset = ("+", 0, 0) if rest in ("", "Z") else (rest[0], int(rest[1:3]), int(rest[4:6]))
    return literal_meaning("timestamp", {"year_text": text[:4], "year": year, "month": month, "day": day,
                                         "hour": hour, "minute": minute, "second": second, "fraction": fraction,
                                         "offset": offset})


years = st.one_of(st.sampled_from([0, 1, 999, 1969, 1970, 9999, 10000, 99999]), st.integers(0, 99999))


@st.composite
def dated(draw):
    year = draw(years)
    # Mostly four digits (with leading zeros); sometimes the year as it is, which may be short.
    year_text = str(year) if draw(st.integers(0, 4)) == 0 else f"{year:04d}"
    month = draw(st.sampled_from([1, 2, 12]) | st.integers(1, 12))
    day = draw(st.sampled_from([1, 28, 29, 30, 31]) | st.integers(1, 31))
    parts = {"year": year, "year_text": year_text, "month": month, "day": day}
    return parts, f"{year_text}-{month:02d}-{day:02d}"


@st.composite
def literals(draw):
    kind = draw(st.sampled_from(["date", "timestamp", "hex_color"]))
    if kind == "hex_color":
        digits = draw(st.text("0123456789abcdefABCDEF", min_size=1, max_size=8))
        return kind, "#" + digits, {"digits": digits}
    parts, text = draw(dated())
    if kind == "date":
        return kind, text, parts
    hour = draw(st.sampled_from([0, 23]) | st.integers(0, 23))
    minute = draw(st.sampled_from([0, 59]))
    second = draw(st.sampled_from([0, 59, 60]))
    fraction = draw(st.text("0123456789", max_size=20))
    offset = draw(st.sampled_from(["", "Z"]) | st.tuples(st.sampled_from("+-"), st.sampled_from([0, 1, 5, 23]),
                                                         st.sampled_from([0, 30, 59])))
    text += f"T{hour:02d}:{minute:02d}:{second:02d}" + (f".{fraction}" if fraction else "")
    text += offset if isinstance(offset, str) else f"{offset[0]}{offset[1]:02d}:{offset[2]:02d}"
    parts.update(hour=hour, minute=minute, second=second, fraction=fraction, offset=offset)
    return kind, text, parts


# Member names: keywords and type words (a table line takes them all).
member_names = st.sampled_from(["v", "int", "date", "timestamp", "hex", "if", "null", "return", "True", "NULL"])

SETTERS = {"date": "set_date", "timestamp": "set_timestamp", "hex_color": "set_hex_color"}


def complaint(message, literal):
    """What a refusal says about the literal: the text after its name, without the place."""
    said = message
    for mark in (f"'{literal}': ", f"{literal}: "):
        if mark in message:
            said = message.split(mark, 1)[1]
            break
    else:
        if f"{literal} in " in message:
            said = message.split(f"{literal} in ", 1)[1].split(": ", 1)[1]
    return said.split('"')[0].split("\n")[0].split(" (line ")[0]


def outcome(call, literal):
    try:
        with contextlib.redirect_stderr(io.StringIO()):
            return "took", call()
    except ZelkError as e:
        return "refused", complaint(str(e), literal)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow,
                                                                  HealthCheck.function_scoped_fixture])
@given(literals(), member_names)
def test_every_literal_form_means_one_thing_or_is_refused_alike_on_every_road(tmp_path, generated, name):
    kind, literal, parts = generated
    expected = literal_meaning(kind, parts)
    body = f"@DATA(\n  v = {literal}\n  t: {name} = {literal}\n)\n"
    setter = SETTERS[kind]
    source = tmp_path / "plain.zelk"
    source.write_text(body)
    roads = {
        "load_str": lambda: ZelkDatabase.load_str(body),
        # The literal road reads the body above; the whole way is forced, and a QUICKFUNCS
        # section sends the load part of it.
        "whole way": lambda: load_whole_road(body),
        "part way": lambda: ZelkDatabase.load_str(body + "@QUICKFUNCS(\n)\n"),
        "load": lambda: ZelkDatabase.load(str(source)),
        "merge_strings": lambda: ZelkMerger().merge_strings([("a", body, 1.0)]),
        "builder": lambda: getattr(ZelkBuilder(), setter)("v", literal)
        ._with_raw_table_properties("t", [(name, literal)]).to_database(),
        "encrypted": lambda: encrypted_round_trip(tmp_path, body),
    }
    results = {road: outcome(call, literal) for road, call in roads.items()}
    if expected is None:
        complaints = {road: said for road, (what, said) in results.items()}
        assert all(what == "refused" for what, _ in results.values()), results
        assert len(set(complaints.values())) == 1, complaints
        return
    assert all(what == "took" for what, _ in results.values()), results
    plain = results["load_str"][1]
    dbs = {road: db for road, (_, db) in results.items()}
    dbs["pickle"] = pickle.loads(pickle.dumps(plain))
    dbs["to_zelk"] = ZelkDatabase.load_str(plain.to_zelk())
    for road, db in dbs.items():
        for key in ("v", f"t.{name}"):
            assert text_meaning(kind, json.loads(db.get_json(key))) == expected, (road, key)
    # The imports hold the text as a string, which keeps the meaning.
    assert text_meaning(kind, json.loads(ZelkDatabase.from_json(plain.to_json()).get_json("v"))) == expected
    assert text_meaning(kind, ZelkDatabase.from_toml(plain.to_toml()).to_table()["t"][name]) == expected
