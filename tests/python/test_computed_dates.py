"""Dates and timestamps a function computes keep to the rules of the ones a source writes: they
lie in the years 0000 to 9999 (a timestamp's instant in UTC too), so a value outside them is
refused where it is computed, by the method that made it and the DATA path that asked, on every
door; one inside them reads back the same through every way back to a store."""

import contextlib
import io
import json
import pickle
import re
from datetime import datetime, timezone

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger


def quiet(call):
    with contextlib.redirect_stderr(io.StringIO()):
        return call()


def refusal(call):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        call()
    return str(e.value)


def instant(text):
    """A date as written; a UTC timestamp as its whole seconds and nine digits of fraction, the
    way every road spells it (the encrypted build writes no fraction for whole seconds)."""
    whole, _, fraction = text.rstrip("Z").partition(".")
    return (whole, fraction.ljust(9, "0")) if "T" in text else text


def functions(kind, expression):
    return f"@QUICKFUNCS(\n  ~f<{kind}>() {{ return {expression} }}\n)\n"


USE = "@DATA(\n  ok = 1\n  v = {call}\n  l = [{call}]\n{extra}  t: w = {call}\n)\n"

DLM = "@DLM(\n  DEncryptor.aes256\n)\n"


def doors(tmp_path, kind, expression, more_functions="", more_data=""):
    """Each way in, as a call giving a store: the function's file and its DATA as one string, a
    file, a merge, an import of the functions and the encrypted build read back. `more_data`
    lines may call the functions as `{ns}name(...)`."""
    code = functions(kind, expression).replace("\n)", more_functions + "\n)", 1)
    own = code + USE.format(call="f()", extra=more_data.format(ns=""))
    imported = {"lib/dates.zelk": code,
                "main.zelk": '@IMPORTS(d from "lib/dates.zelk")\n' + USE.format(call="d.f()",
                                                                                  extra=more_data.format(ns="d."))}
    folder = tmp_path / "own"
    folder.mkdir(parents=True)

    def encrypted():
        path = write(folder, {"main.zelk": DLM + own})
        ZelkDatabase.load(path)
        return ZelkDatabase.load_encrypted(str(folder / "main.zelk.enc"))

    return {
        "load_str": lambda: ZelkDatabase.load_str(own),
        "load": lambda: ZelkDatabase.load(write(tmp_path / "file", {"main.zelk": own})),
        "merge_strings": lambda: ZelkMerger().merge_strings([("base", "@DATA(x = 1)", 1.0), ("own", own, 1.0)]),
        "import": lambda: ZelkDatabase.load(write(tmp_path / "imported", imported)),
        "encrypted": encrypted,
    }


# (kind, expression, the method that made the value): every one leaves the years by a day, a
# second or more, at either end.
OUT_OF_RANGE = [
    ("date", "9999-12-31.addDays(1)", "Date.addDays"),
    ("date", "0000-01-01.addDays(-1)", "Date.addDays"),
    ("date", "DateTime.addDays(0000-01-01, -0.5)", "DateTime.addDays"),
    ("date", "DateTime.addYears(2024-03-15, 8000)", "DateTime.addYears"),
    ("date", "DateTime.addYears(2024-03-15, -2025)", "DateTime.addYears"),
    ("date", "DateTime.addMonths(9999-12-01, 1)", "DateTime.addMonths"),
    ("date", "DateTime.create(12000, 1, 1)", "DateTime.create"),
    ("date", "DateTime.create(-1, 12, 31)", "DateTime.create"),
    ("timestamp", "2024-01-01T00:00:00Z.addDays(3000000)", "Timestamp.addDays"),
    ("timestamp", "9999-12-31T23:59:59Z.addSeconds(1)", "Timestamp.addSeconds"),
    ("timestamp", "0000-01-01T00:00:00Z.addMilliseconds(-1L)", "Timestamp.addMilliseconds"),
    ("timestamp", "DateTime.addSeconds(0000-01-01T00:00:00Z, -1)", "DateTime.addSeconds"),
    ("timestamp", "DateTime.addHours(9999-12-31T23:00:00Z, 1)", "DateTime.addHours"),
    ("timestamp", "DateTime.createTime(10000, 1, 1, 0, 0, 0)", "DateTime.createTime"),
    ("timestamp", "DateTime.fromUnixTime(253402300800L)", "DateTime.fromUnixTime"),
    ("timestamp", "DateTime.fromUnixTime(-62167219201L)", "DateTime.fromUnixTime"),
    ("timestamp", 'DateTime.parse("0000-01-01T00:00:00+05:00")', "DateTime.parse"),
    ("timestamp", 'DateTime.parse("9999-12-31T23:00:00-05:00")', "DateTime.parse"),
    ("timestamp", 'DateTime.parseExact("10000-01-01 00:00", "%Y-%m-%d %H:%M")', "DateTime.parseExact"),
]


@pytest.mark.parametrize("kind, expression, method", OUT_OF_RANGE)
def test_a_value_out_of_the_years_is_refused_where_it_is_computed(tmp_path, kind, expression, method):
    for door, load in doors(tmp_path, kind, expression).items():
        text = refusal(load)
        assert f"Error calling {method}:" in text, (door, text)
        assert "at DATA.v failed" in text, (door, text)
    # The encrypted build stops before it writes anything.
    assert not (tmp_path / "own" / "main.zelk.enc").exists()


# (kind, expression, the value): the first and last day and instant the years hold, computed.
AT_THE_ENDS = [
    ("date", "9999-12-30.addDays(1)", "9999-12-31"),
    ("date", "0000-01-02.addDays(-1)", "0000-01-01"),
    ("date", "DateTime.create(0, 1, 1)", "0000-01-01"),
    ("date", "DateTime.addMonths(9999-11-30, 1)", "9999-12-30"),
    ("timestamp", "DateTime.fromUnixTime(253402300799L)", "9999-12-31T23:59:59.000Z"),
    ("timestamp", "DateTime.fromUnixTime(-62167219200L)", "0000-01-01T00:00:00.000Z"),
    ("timestamp", 'DateTime.parse("0000-01-01T05:00:00+05:00")', "0000-01-01T00:00:00.000Z"),
    ("timestamp", "9999-12-31T23:59:58.5Z.addSeconds(1)", "9999-12-31T23:59:59.500Z"),
]


@pytest.mark.parametrize("kind, expression, value", AT_THE_ENDS)
def test_a_value_at_the_ends_of_the_years_reads_back_on_every_road(tmp_path, kind, expression, value):
    for door, load in doors(tmp_path, kind, expression).items():
        db = quiet(load)
        for copy in (db, pickle.loads(pickle.dumps(db)), quiet(lambda: ZelkDatabase.load_str(db.to_zelk()))):
            got = [instant(json.loads(copy.get_json(k))) for k in ("v", "t.w", "l[0]")]
            assert got == [instant(value)] * 3, door
            assert copy.get_type("v") == kind, door


# A function's literal is read when the source is parsed, whether the function is ever called or
# not: a year out of range is refused there by its line, as a day the calendar lacks is.
@pytest.mark.parametrize("literal, complaint", [
    ("99999-01-01", "year 99999 is past 9999, the last year a date holds"),
    ("2024-02-30", "day 30 is not in February 2024"),
    ("10000-01-01T00:00:00Z", "year 10000 is past 9999, the last year a timestamp holds"),
    ("0000-01-01T00:30:00+01:00", "in UTC it falls before year 0000, the first year a timestamp holds"),
])
def test_a_functions_literal_is_refused_at_parse_by_its_line(tmp_path, literal, complaint):
    kind = "timestamp" if "T" in literal else "date"
    source = f"@QUICKFUNCS(\n  ~unused<{kind}>() {{ return {literal} }}\n)\n@DATA(\n  v = 1\n)\n"
    column = source.split("\n")[1].index(literal) + 1
    text = refusal(lambda: ZelkDatabase.load_str(source))
    assert f"Invalid {kind} {literal}: {complaint}" in text and f"line 2, column {column}" in text, text
    assert "Unknown Position" not in text
    imported = {"lib.zelk": source, "main.zelk": '@IMPORTS(lib from "lib.zelk")\n@DATA(\n  v = 1\n)\n'}
    text = refusal(lambda: ZelkDatabase.load(write(tmp_path, imported)))
    assert f"Invalid {kind} {literal}: {complaint}" in text and f"lib.zelk, line 2, column {column}" in text, text


# A timestamp a function gives keeps its instant to every digit the store holds, as the same
# literal written in DATA does: a fraction of 1 to 9 digits, and a leap second, which reads as
# the second before it wherever an instant is counted but keeps its 60 where it is shown.
LEAP = "2016-12-31T23:59:60Z"
FRACTIONS = [f"2024-01-01T00:00:00.{'123456789'[:n]}Z" for n in range(1, 10)] + [
    "2024-01-01T00:00:00.0001Z", "1969-12-31T23:59:59.000000001Z", "2024-01-01T10:00:00.000000500+05:30",
    LEAP, "2016-12-31T23:59:60.25Z", "2017-01-01T00:59:60.5+01:00",
]


def utc_instant(text):
    """(UTC date and time to the second, nine digits of fraction) of a timestamp text."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d):(\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)?", text)
    minute, second, fraction, zone = m.groups()
    # A leap second counts as the second before it, as the packed form stores it.
    t = datetime.fromisoformat(f"{minute}:{min(int(second), 59):02}{'' if zone in (None, 'Z') else zone}")
    if t.tzinfo:
        t = t.astimezone(timezone.utc).replace(tzinfo=None)
    return t, (fraction or "").ljust(9, "0")[:9]


@pytest.mark.parametrize("literal", FRACTIONS)
def test_a_timestamp_a_function_gives_keeps_every_digit(tmp_path, literal):
    # Also through a function the value is passed to, and through one that calls another.
    more_functions = "\n  ~same<timestamp>(x<timestamp>) { return x }\n  ~via<timestamp>() { return same(f()) }"
    more_data = "  lit = " + literal + "\n  p = {ns}same(lit)\n  c = {ns}via()\n"
    for door, load in doors(tmp_path, "timestamp", literal, more_functions, more_data).items():
        db = quiet(load)
        for copy in (db, pickle.loads(pickle.dumps(db)), quiet(lambda: ZelkDatabase.load_str(db.to_zelk()))):
            written = utc_instant(json.loads(copy.get_json("lit")))
            for key in ("v", "l[0]", "t.w", "p", "c"):
                assert utc_instant(json.loads(copy.get_json(key))) == written, (door, key)
    # Written in UTC with the digits the fraction has, at least three; a leap second as second 60.
    db = quiet(doors(tmp_path / "plain", "timestamp", literal)["load_str"])
    got = json.loads(db.get_json("v"))
    assert utc_instant(got) == utc_instant(literal) and got.endswith("Z")
    assert len(got.partition(".")[2]) - 1 == max(3, len(utc_instant(literal)[1].rstrip("0")))
    assert (got[17:19] == "60") == (":60" in literal)
