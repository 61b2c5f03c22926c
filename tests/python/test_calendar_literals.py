"""A date or timestamp literal whose day or time the calendar does not have is refused where
it is written, in every error-handling mode, by the field that is out of range; every day
and time the calendar has loads as written."""

import contextlib
import io
import re

import pytest

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError, ZelkMerger

# (literal, the field's complaint)
IMPOSSIBLE = [
    ("2024-02-30", "day 30 is not in February 2024"),
    ("2023-02-29", "day 29 is not in February 2023"),
    ("1900-02-29", "day 29 is not in February 1900"),
    ("2024-04-31", "day 31 is not in April 2024"),
    ("2024-01-00", "day 0 is not in January 2024"),
    ("2024-13-01", "month 13 is not in the year"),
    ("2024-00-10", "month 0 is not in the year"),
    ("2024-13-45T10:00:00Z", "month 13 is not in the year"),
    ("2024-02-30T10:00:00Z", "day 30 is not in February 2024"),
    ("2024-12-31T24:00:00Z", "hour 24 is not in the day"),
    ("2024-12-31T23:60:00Z", "minute 60 is not in the hour"),
    ("2024-12-31T23:59:61Z", "second 61 is not in the minute"),
    ("2024-12-31T10:00:00+24:00", "offset hour 24 is not in the day"),
    ("2024-12-31T10:00:00.5-05:60", "offset minute 60 is not in the hour"),
]

# Days and times at the edges of their ranges, and a leap second.
POSSIBLE = [
    "2024-02-29", "2000-02-29", "2023-02-28", "2024-12-31", "2024-01-01", "0001-01-01",
    "2024-02-29T23:59:59Z", "2024-06-30T23:59:60Z", "2024-01-01T00:00:00+23:59", "2024-01-01T00:00:00.999-00:00",
]


def halt_error(source):
    with contextlib.redirect_stderr(io.StringIO()):
        with pytest.raises(ZelkError) as e:
            ZelkDatabase.load_str(source)
    return str(e.value)


@pytest.mark.parametrize("literal, fault", IMPOSSIBLE)
def test_halt_refuses_the_literal_by_its_field_line_and_column(literal, fault):
    kind = "timestamp" if "T" in literal else "date"
    text = halt_error(f"@DATA(\n  ok = 1\n  when = {literal}\n)")
    assert f"Invalid {kind} {literal}: {fault}" in text
    assert "(line 3, column 10)" in text
    # The message spells the literal whole; the detail never quotes a piece of it.
    assert "read there" not in text, text


# In a table, an array, an object and a group array the literal is refused all the same.
@pytest.mark.parametrize("entry", [
    "t: when = {}", "l = [{}]", "o = {{ when = {} }}", "g:: {}", "g:: {{ when = {} }}", "when = t:(1, {})",
])
@pytest.mark.parametrize("literal, fault", IMPOSSIBLE[:1] + IMPOSSIBLE[9:10])
def test_every_place_of_a_value_refuses_it(entry, literal, fault):
    assert fault in halt_error("@DATA(\n  " + entry.format(literal) + "\n)")


# Going on past errors, the entry that holds the literal goes whole: no null or shortened list
# stands in for what was written.
@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("literal, fault", IMPOSSIBLE)
def test_recovering_modes_report_the_literal_and_keep_it_out(mode, literal, fault):
    source = f"@CONFIG(error_handling -> {mode})\n@DATA(\n  ok = 1\n  when = {literal}\n  l = [{literal}]\n  after = 2\n)"
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        db = ZelkDatabase.load_str(source)
    assert fault in err.getvalue()
    assert re.search(r"\[QLL?\d{3}L4C\d+\]", err.getvalue())
    assert (db.get_int("ok"), db.get_int("after")) == (1, 2)
    assert not db.exists("when") and not db.exists("l")


@pytest.mark.parametrize("literal", POSSIBLE)
def test_every_day_and_time_the_calendar_has_loads_as_written(literal, tmp_path):
    source = f"@DATA(\n  when = {literal}\n  l = [{literal}]\n)"
    path = tmp_path / "cal.zelk"
    path.write_text(source)
    for db in (ZelkDatabase.load_str(source), ZelkDatabase.load(str(path)),
               ZelkMerger().merge_strings([("a", source, 1.0)])):
        assert db.get_type("when") == ("timestamp" if "T" in literal else "date")
        assert db.get_json("when") == f'"{literal}"'
        assert db.get_json("l[0]") == f'"{literal}"'


# Files and merges read their literals the same way.
def test_files_and_merges_refuse_the_literal(tmp_path):
    source = "@DATA(\n  launched = 2024-02-30\n)"
    path = tmp_path / "cal.zelk"
    path.write_text(source)
    with contextlib.redirect_stderr(io.StringIO()):
        for load in (lambda: ZelkDatabase.load(str(path)),
                     lambda: ZelkMerger().merge_strings([("a", "@DATA(x = 1)", 1.0), ("b", source, 1.0)])):
            with pytest.raises(ZelkError, match="day 30 is not in February 2024"):
                load()


# A TOML reader refuses impossible date-times itself.
def test_toml_refuses_an_impossible_date():
    with pytest.raises(ZelkError, match="TOML parse failed"):
        ZelkDatabase.from_toml("when = 2024-02-30")


# The builder writes its dates as literals, and refuses one the calendar does not have.
@pytest.mark.parametrize("setter, literal", [("set_date", "2024-02-30"), ("set_timestamp", "2024-02-10T25:00:00Z")])
def test_the_builder_refuses_the_literal(setter, literal):
    with pytest.raises(ZelkError, match="Invalid"):
        getattr(ZelkBuilder(), setter)("when", literal)
