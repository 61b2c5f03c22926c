"""What a source's text may carry besides its sections: a byte-order mark at the start, and a
section written twice."""

import contextlib
import io

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

BOM = b"\xef\xbb\xbf"
SOURCE = '@CONFIG(version -> "1.0.0")\n@ENUMS(Tier { Basic, Pro })\n@DATA(x = 1, t = Tier.Pro)\n'


# One leading byte-order mark (as some editors save UTF-8) is not part of the text.
def test_file_saved_with_a_byte_order_mark_loads(tmp_path):
    path = tmp_path / "bom.zelk"
    path.write_bytes(BOM + SOURCE.encode())
    db = ZelkDatabase.load(str(path))
    assert db.get_int("x") == 1


def test_source_string_with_a_byte_order_mark_loads():
    assert ZelkDatabase.load_str("\ufeff" + SOURCE).get_int("x") == 1


def test_imported_file_saved_with_a_byte_order_mark_loads(tmp_path):
    (tmp_path / "lib.zelk").write_bytes(BOM + b"@QUICKFUNCS(~one<int>() => global { return 1 })\n")
    (tmp_path / "main.zelk").write_bytes(BOM + b'@IMPORTS(l from "lib.zelk")\n@DATA(x = l.one())\n')
    assert ZelkDatabase.load(str(tmp_path / "main.zelk")).get_int("x") == 1


@pytest.mark.parametrize(
    "text",
    ["\ufeff\ufeff" + SOURCE, SOURCE.replace("@DATA", "\ufeff@DATA")],
    ids=["second mark", "mark between sections"],
)
def test_byte_order_mark_elsewhere_stays_an_error(text):
    with pytest.raises(ZelkError):
        ZelkDatabase.load_str(text)


# A section written twice: in Halt the load fails and uses neither, so the message says only
# that; Continue goes on with the first and says so.
def test_repeated_section_in_halt_says_only_that_it_repeats():
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load_str("@DATA(x = 1)\n@DATA(y = 2)\n")
    message = str(info.value)
    assert "Section @DATA appears more than once" in message
    assert "only the first is used" not in message


# The report stands at the repeated marker and names the first, which may be a stray marker
# far from it: the author is told where both are.
def test_repeated_section_names_both_markers():
    text = '@DATA(\n@CONFIG(error_handling -> "halt")\n@DATA(\n a = 1\n)\n'
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as info:
        ZelkDatabase.load_str(text)
    assert str(info.value).splitlines()[0] == (
        "[zelk:load_str] Parse failed: Section @DATA appears more than once, first at line 1, column 1 "
        "(line 3, column 1)")
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        ZelkDatabase.load_str(text.replace('"halt"', '"continue"'))
    assert "Section @DATA appears more than once, first at line 1, column 1; only the first is used" in log.getvalue()


def test_repeated_section_in_continue_uses_the_first():
    db = ZelkDatabase.load_str('@CONFIG(error_handling -> "continue")\n@DATA(x = 1)\n@DATA(y = 2)\n')
    assert db.get_int("x") == 1
    assert not db.exists("y")
