"""A call written inside a table waits for the values its function reads, not for the table it
is written in: it may read the other members of its own table or of a table above it, by their
dotted names, in every form a body reads a value."""

import json

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

# (where the call is written, the member read, the DATA around it)
LAYOUTS = {
    "nested_table": ("app.db.url", "app.name", 'app: name = "svc"\napp.db: url = make()\n'),
    "sibling": ("app.url", "app.name", 'app: name = "svc"\n  url = make()\n'),
    "sibling_below": ("app.db.url", "app.db.name", 'app.db: name = "svc"\n  url = make()\n'),
    "member_after_call": ("app.db.url", "app.name", 'app.db: url = make()\napp: name = "svc"\n'),
}

# how the body reads the member -> what `make` returns for "svc"
READS = {
    '"pg://" + {m}': "pg://svc",
    '$"pg://{{{m}}}"': "pg://svc",
    "{m}.toUpper()": "SVC",
    "[{m}].first()": "svc",
    "{{k: {m}}}.k": "svc",
}


def source(layout, read):
    _, member, data = LAYOUTS[layout]
    body = read.format(m=member)
    if body.startswith("{"):
        body = f"let o = {body[:body.rindex('.')]}\n return o.k"
    else:
        body = f"return {body}"
    return f"@QUICKFUNCS(~make<string>() {{ {body} }})\n@DATA(\n{data})\n"


def opened(door, text, tmp_path):
    if door == "load":
        (tmp_path / "main.zelk").write_text(text)
        return ZelkDatabase.load(str(tmp_path / "main.zelk"))
    if door == "load_str":
        return ZelkDatabase.load_str(text)
    if door == "merge_strings":
        merged = ZelkMerger().merge_strings([("a", text, 0.5), ("b", "@DATA(\nother = 1\n)\n", 0.5)])
        return merged[0] if isinstance(merged, tuple) else merged
    first = ZelkDatabase.load_str("@DATA(\nother = 1\n)\n")
    return first.merge_with(ZelkDatabase.load_str(text))[0]


@pytest.mark.parametrize("read", READS)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_a_call_inside_a_table_reads_that_tables_members(layout, read):
    with ZelkDatabase.load_str(source(layout, read)) as db:
        assert db.get_string(LAYOUTS[layout][0]) == READS[read]


@pytest.mark.parametrize("door", ["load", "load_str", "merge_strings", "merge_with"])
def test_every_entry_point_resolves_a_call_inside_a_table(door, tmp_path):
    with opened(door, source("nested_table", '"pg://" + {m}'), tmp_path) as db:
        assert json.loads(db.to_json())["app"] == {"name": "svc", "db": {"url": "pg://svc"}}


# What really depends on itself still does: the call's own value, or the whole table holding
# it, read from inside the call.
@pytest.mark.parametrize("body", ["return app.url", "return app.toString()", "return app.db.url + 1"])
def test_a_call_reading_itself_is_still_a_cycle(body):
    data = 'app: name = "svc"\n  url = make()\n' if "db" not in body else "app.db: url = make()\n"
    with pytest.raises(ZelkError, match="Circular dependency"):
        ZelkDatabase.load_str(f"@QUICKFUNCS(~make<any>() {{ {body} }})\n@DATA(\n{data})\n")
