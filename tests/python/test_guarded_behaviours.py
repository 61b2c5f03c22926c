"""Behaviours that hold and that nothing else would notice breaking: a function that reads
DATA by its full path or inside an interpolated text still finds the literal entry it reads
when the rest of the section is stored straight from the text; a date whose year has fewer
than four digits is refused wherever it is written; and a SECURITY section with one fault
draws that one report, not a second one about what the fault leaves behind."""

import contextlib
import io

import pytest
from failure_text import failure

from tallowcrest.zelk import ZelkDatabase, ZelkMerger


def quiet(call):
    with contextlib.redirect_stderr(io.StringIO()):
        return call()


def from_file(tmp_path, text):
    path = tmp_path / "app.zelk"
    path.write_text(text)
    return ZelkDatabase.load(str(path))


def stands_alone(entry):
    """Whether an entry ends where it is written: what follows a table or a group array on
    the next line is its own member or item."""
    return ":" not in entry.split("=")[0]


# Every way in that compiles one source on its own.
DOORS = {
    "load_str": lambda tmp_path, text: ZelkDatabase.load_str(text),
    "load": from_file,
    "merge_strings": lambda tmp_path, text: ZelkMerger().merge_strings([("only", text, 1.0)]),
}


# A function's body reads DATA values by name; the literal entries it names must reach the
# function however the name is spelt: by the full path from DATA, by a path a method is
# called on, or as a word inside an interpolated text. Each entry comes before and after the
# one that calls the function (a table only after it, as what follows a table is its own),
# beside a literal entry nothing reads.
READERS = [
    ("int", "return DATA.n", "n = 2", "2"),
    ("int", "return DATA.t.n", "t = { n = 2 }", "2"),
    ("int", "return DATA.t.n", "t: n = 2", "2"),
    ("int", "return DATA.items.length()", "items = [1, 2, 3]", "3"),
    ("int", "return DATA.o.items.length()", "o = { items = [1, 2, 3] }", "3"),
    ("int", "return DATA.t.items.length()", "t: items = [1, 2, 3]", "3"),
    ("string", 'return $"{name}!"', 'name = "z"', '"z!"'),
    ("string", 'return $"{app.name}!"', 'app = { name = "z" }', '"z!"'),
    ("string", 'return $"{app.name}!"', 'app: name = "z"', '"z!"'),
    ("string", 'return $"<{DATA.app.name}>"', 'app = { name = "z" }', '"<z>"'),
    ("string", 'let s = $"{n + 1}" return s', "n = 2", '"3"'),
]
ORDERED_READERS = [
    pytest.param(*row, read_first, id=f"{row[1]} | {row[2]} | {'read entry first' if read_first else 'call first'}")
    for row in READERS
    for read_first in ([True, False] if stands_alone(row[2]) else [False])
]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("kind, body, entry, value, read_first", ORDERED_READERS)
def test_a_function_finds_the_literal_entry_it_reads(tmp_path, door, kind, body, entry, value, read_first):
    entries = [entry, "r = f()"] if read_first else ["r = f()", entry]
    text = f"@QUICKFUNCS(\n  ~f<{kind}>() {{ {body} }}\n)\n@DATA(\n  other = 5\n  " + "\n  ".join(entries) + "\n)\n"
    db = quiet(lambda: DOORS[door](tmp_path, text))
    assert db.get_json("r") == value
    assert db.get_int("other") == 5


# A date's year has at least four digits ("0999", not "999"), flat, in a table, a group
# array, a list or an object; in a source of literal data alone, and in one whose other
# entries call a function.
DATE_PLACES = [
    "d = {}",
    "t: d = {}",
    "g:: {}",
    "l = [{}]",
    "o = {{ a = {{ d = {} }} }}",
]
SHORT_YEARS = ["999-01-02", "99-01-02"]


def date_orders(entry, other):
    """The DATA entries: the date's after `other`, and (unless what follows it would be its
    own: a table's member or a group array's item) before it."""
    yield f"  {other}\n  {entry}"
    if stands_alone(entry):
        yield f"  {entry}\n  {other}"


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("functions", [False, True], ids=["literal", "with a function"])
@pytest.mark.parametrize("place", DATE_PLACES)
@pytest.mark.parametrize("literal", SHORT_YEARS)
def test_a_date_with_a_short_year_is_refused(tmp_path, door, functions, place, literal):
    head = "@QUICKFUNCS(\n  ~f<int>() { return 1 }\n)\n" if functions else ""
    for entries in date_orders(place.format(literal), "r = f()" if functions else "r = 1"):
        text = head + "@DATA(\n" + entries + "\n)\n"
        message = failure(lambda: DOORS[door](tmp_path, text))
        assert "expected a date as YYYY-MM-DD" in message, message
        assert literal in message, message


# The same dates with four digits load, on both roads.
@pytest.mark.parametrize("functions", [False, True], ids=["literal", "with a function"])
def test_a_date_with_a_four_digit_year_loads(functions):
    head = "@QUICKFUNCS(\n  ~f<int>() { return 1 }\n)\n" if functions else ""
    db = ZelkDatabase.load_str(head + "@DATA(\n  d = 0999-01-02\n  l = [0099-01-02]\n  r = 1\n)\n")
    assert db.get_json("d") == '"0999-01-02"'
    assert db.get_json("l") == '["0099-01-02"]'


# One fault in the protection asked for is one report: the load is refused for it alone, and
# nothing about the cipher or the block that the fault leaves behind is reported besides.
SECURITY_FAULTS = [
    pytest.param('@DLM(DEncryptor.aes256, DEncryptor.chacha20)\n@SECURITY(encryption -> { algorithm = "chacha20" })\n',
                 "@DLM names more than one encryptor", id="two encryptors, the algorithm the last one's"),
    pytest.param("@DLM(DEncryptor.chacha20, DEncryptor.aes128)\n", "@DLM names more than one encryptor",
                 id="two encryptors, the defaults the first one's"),
    pytest.param('@DLM(DEncryptor.aes256)\n@SECURITY(\n  encryption -> { algorithm = "aes256" }\n'
                 '  encryption -> { algorithm = "chacha20" }\n)\n', "is given twice",
                 id="encryption twice, the repeat naming another cipher"),
    pytest.param('@DLM(DEncryptor.aes256)\n@SECURITY(\n  encryption -> { algorithm = "aes256" }\n'
                 '  encryption -> { mdoe = "password" }\n)\n', "is given twice",
                 id="encryption twice, the repeat with an unknown setting"),
]


@pytest.mark.parametrize("door", ["load_str", "load"])
@pytest.mark.parametrize("sections, fault", SECURITY_FAULTS)
def test_one_security_fault_is_one_report(tmp_path, door, sections, fault):
    text = sections + '@DATA(token = "t")\n'
    message = failure(lambda: DOORS[door](tmp_path, text))
    assert message.count(fault) == 1, message
    for other in ("is not the cipher of", "Unknown encryption setting", "more than one encryptor", "given twice"):
        if other not in fault:
            assert other not in message, message
    assert not (tmp_path / "app.zelk.enc").exists()
