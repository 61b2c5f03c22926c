"""Input that once crashed or misled a load: deep nesting, huge tokens, imported enum values,
and where a syntax error is."""

import json
import subprocess
import sys
import textwrap

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError


# ---- crashes: run in a child, so that a regression fails the test instead of the run -------

CRASH_CASES = {
    "deep tuples": '"@DATA(x = " + "t:(" * 20000 + "1" + ")" * 20000 + ")"',
    "huge version": '"@CONFIG(version -> \\"" + "1" * 100000 + ".0\\")\\n@DATA(x = 1)"',
}


@pytest.mark.parametrize("source", CRASH_CASES.values(), ids=CRASH_CASES.keys())
def test_hostile_sources_end_in_an_error_or_a_load_not_a_crash(source):
    child = textwrap.dedent(
        f"""
        from tallowcrest.zelk import ZelkDatabase, ZelkError
        try:
            ZelkDatabase.load_str({source})
        except ZelkError:
            pass
        print("survived")
        """
    )
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "survived"


# ---- where a syntax error is --------------------------------------------------------------

def test_a_syntax_error_names_its_line_and_column(tmp_path):
    path = tmp_path / "bad.zelk"
    path.write_text('@DATA(\n  name = "shop"   // the name\n  ports = [1, 2\n     3]\n)\n')
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load(str(path))
    assert str(info.value) == (
        "[zelk:load] Parse failed: Expected ',' or ']' in array literal (line 4, column 6)\n"
        f"  in {path}, line 4, column 6\n  read there: `3`")


def test_the_report_quotes_the_line_as_written(capfd):
    with pytest.raises(ZelkError):
        ZelkDatabase.load_str('@DATA(\n  name = "shop",, x = 1   // the name\n)')
    err = capfd.readouterr().err
    assert '   name = "shop",, x = 1   // the name\n' in err


# ---- wrong results ------------------------------------------------------------------------

def test_an_imported_enum_value_stores_the_imported_number(tmp_path):
    # Green is 1 in the imported file; storing 0 (or dropping the value) would be wrong.
    (tmp_path / "lib.zelk").write_text("@ENUMS(Color { Red, Green })\n@DATA(z = 1)\n")
    main = tmp_path / "main.zelk"
    main.write_text('@IMPORTS(lib from "lib.zelk")\n@DATA(x = lib.Color.Green)\n')
    db = ZelkDatabase.load(str(main))
    assert json.loads(db.get_json("x")) == {"enum_name": "lib.Color", "field_name": "Green", "value": 1}


def test_an_unknown_imported_enum_field_fails_the_load_by_its_name(tmp_path):
    (tmp_path / "lib.zelk").write_text("@ENUMS(Color { Red, Green })\n@DATA(z = 1)\n")
    main = tmp_path / "main.zelk"
    main.write_text('@IMPORTS(lib from "lib.zelk")\n@DATA(x = lib.Color.Pink)\n')
    with pytest.raises(ZelkError, match=r"Enum value 'lib\.Color\.Pink' not found in property 'x'"):
        ZelkDatabase.load(str(main))
