"""Two rules every road must keep where calls stand beside literal entries: a table path written
twice is refused however its members are spelled, and a function's variable given a value
read by the same name (`let c = c`) reads the DATA value of that name, as `return c` does."""
import os

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

from store_routes import whole_way

TWICE = "@QUICKFUNCS(\n  ~twice<int>(v<int>) => global { return v * 2 }\n)\n"


def outcome(load):
    try:
        return "ok", load().to_json()
    except ZelkError as e:
        return "error", str(e)


def on_both_roads(load):
    default = outcome(load)
    with whole_way():
        whole = outcome(load)
    assert default == whole
    return default


# The second table of a path, or the first, holding a call: before, the call was computed
# apart and the two tables were stored as one.
REPEATED_TABLES = [
    "  a: b = 1\n  a: c = twice(4)\n",
    "  a: b = twice(1)\n  a: c = 3\n",
    "  a: b = 1\n  a: b = twice(4)\n",
    "  a: a = { },\n  a: a = twice(4),\n",
    "  a: b = twice(1)\n  a: b = twice(4)\n",
    "  a.x: b = 1\n  a.x: b = twice(4)\n",
    "  x = 1\n  a: b = twice(1)\n  x = 2\n  a: b = twice(4)\n",
    "  a: b = 1, c = twice(2)\n  a: d = twice(4)\n",
]


@pytest.mark.parametrize("entries", REPEATED_TABLES)
def test_a_table_path_written_twice_is_refused_beside_calls(entries, tmp_path):
    source = TWICE + "@DATA(\n" + entries + ")\n"
    kind, text = on_both_roads(lambda: ZelkDatabase.load_str(source))
    assert kind == "error" and "defined multiple times" in text
    path = tmp_path / "repeated.zelk"
    path.write_text(source)
    assert on_both_roads(lambda: ZelkDatabase.load(str(path)))[0] == "error"
    assert on_both_roads(lambda: ZelkMerger().merge_strings([("main", source, 1.0), ("other", "@DATA(\n  z = 1\n)\n", 1.0)]))[0] == "error"


# Tables of one first name at other paths stay apart and load.
@pytest.mark.parametrize("entries", [
    "  a: b = 1\n  a.b: c = twice(4)\n",
    "  svc: port = twice(4000)\n  svc.limits: cpu = twice(2)\n",
    "  a: b = twice(1)\n  a.x: b = twice(4)\n  a.y: b = 3\n",
])
def test_tables_of_one_first_name_at_other_paths_load(entries):
    source = TWICE + "@DATA(\n" + entries + ")\n"
    assert on_both_roads(lambda: ZelkDatabase.load_str(source))[0] == "ok"


READERS = [
    "~h<any>(a<any>) { let c = c\n return c }\n",
    "~h<any>(a<any>) => global { let c = c\n return c }\n",
    "~h<any>(a<any>) { let d = c\n let c = 0\n return d }\n",
    "~h<any>(a<any>) { return c }\n",
]
DATA_BESIDE = [
    "  v = h(1)\n  a = { c = 1 }\n  c:: 1, 2\n",
    "  v = h(1)\n  a: c = 1\n  c: x = 5\n",
    "  v = h(1)\n  t = { a = { c = 1 } }\n  c = [7]\n",
]


@pytest.mark.parametrize("data", DATA_BESIDE)
@pytest.mark.parametrize("function", READERS)
def test_a_name_read_before_its_variable_is_declared_reads_data(function, data, tmp_path):
    source = "@QUICKFUNCS(\n" + function + ")\n@DATA(\n" + data + ")\n"
    kind, text = on_both_roads(lambda: ZelkDatabase.load_str(source))
    assert kind == "ok", text
    db = ZelkDatabase.load_str(source)
    # The root entry `c`, never the member of `a` that ends with the same name.
    reference = ZelkDatabase.load_str("@QUICKFUNCS(\n~h<any>(a<any>) { return c }\n)\n@DATA(\n" + data + ")\n")
    assert db.to_json() == reference.to_json()
    # The same function imported from a file.
    (tmp_path / "inner.zelk").write_text("@QUICKFUNCS(\n" + function + ")\n")
    importer = '@IMPORTS(\n  m from "inner.zelk"\n)\n@DATA(\n' + data.replace("h(1)", "m.h(1)") + ")\n"
    before = os.getcwd()
    os.chdir(tmp_path)
    try:
        assert on_both_roads(lambda: ZelkDatabase.load_str(importer)) == ("ok", db.to_json())
    finally:
        os.chdir(before)
