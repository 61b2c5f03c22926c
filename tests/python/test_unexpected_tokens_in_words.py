"""What a reader makes of a token it did not expect is said in words, with what the writer
likely meant: a name that starts with a digit or holds a '-', a '#' comment, a TOML table
header, a loop as other languages write one. The same mistake reads the same wherever it
stands (first entry, own line, after a value, inside a table) and through every door (a
string, a file, a merge, an import) and every error-handling mode; no message a user meets
shows a token's or an error's internal form."""

import re

import pytest

from tallowcrest.zelk import ZelkDatabase
from told_through_doors import DOORS, MODES, through, told, with_mode


# ---- DATA: a mistaken entry, where an entry stands ----

# Where the entry stands: the section's first entry, an entry of its own line after another,
# and a line inside a table's members.
PLACES = {
    "first": "@DATA(\n  {m}\n  z = 2\n)\n",
    "own line": "@DATA(\n  a = 1\n  {m}\n  z = 2\n)\n",
    "in table": "@DATA(\n  t.x: a = 1\n  {m}\n  u.y: z = 2\n)\n",
}

DIGIT = "A name cannot start with a digit"
DASHED = "a '-' joins two words of a name"
COMMENT = "comments are written `//`"
# Written | what the message must say.
ENTRY_ROWS = [
    ("2fa = true", [DIGIT]),
    ("2fa_required = true", [DIGIT]),
    ("retry-2 = 1", ["`retry-2`", DASHED]),
    ("max--width = 1", ["`max--width`", DASHED]),
    ("retry- = 1", ["`retry-`", DASHED]),
    ("svc.2fa: on = true", [DIGIT]),
    ("# retries per job", [COMMENT]),
    ("#retries per job", [COMMENT]),
    ("[jobs.ingest]", ["TOML table header", "`jobs.ingest:`"]),
    ("[jobs]", ["TOML table header", "`jobs:`"]),
    ("[[jobs.steps]]", ["TOML array of tables", "`jobs.steps::`"]),
    ("retries: 3", ["`retries: 3` is no entry", "write `retries = 3`"]),
    ('jobs.ingest.retries: "3"', ["write `jobs.ingest: retries = \"3\"`"]),
    ("timeout := 30", ["`:=` is no assignment", "`timeout = 30`"]),
    ("retries == 3", ["`==` compares two values", "`retries = 3`"]),
    ("ingest { retries = 3 }", ["write `ingest = { name = value }`"]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("written, pieces", ENTRY_ROWS, ids=[r[0] for r in ENTRY_ROWS])
def test_a_mistaken_entry_is_told_in_words_wherever_it_stands(written, pieces, place, mode):
    text = told(lambda: ZelkDatabase.load_str(with_mode(mode, PLACES[place].format(m=written))))
    for piece in pieces:
        assert piece in text, text


# After a value on its line.
AFTER_VALUE_ROWS = [
    ("a = 1 # the count", [COMMENT]),
    ('a = "x" # the name', [COMMENT]),
    ("a = [1, 2] # the list", [COMMENT]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("written, pieces", AFTER_VALUE_ROWS, ids=[r[0] for r in AFTER_VALUE_ROWS])
def test_a_comment_after_a_value_is_told_in_words(written, pieces, mode):
    for template in ["@DATA(\n  {m}\n  z = 2\n)\n", "@DATA(\n  t.x: {m}\n  u.y: z = 2\n)\n"]:
        text = told(lambda: ZelkDatabase.load_str(with_mode(mode, template.format(m=written))))
        for piece in pieces:
            assert piece in text, text


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("written, pieces", [ENTRY_ROWS[0], ENTRY_ROWS[2], ENTRY_ROWS[6], ENTRY_ROWS[8]],
                         ids=["digit", "dash", "hash", "toml"])
def test_a_mistaken_entry_reads_the_same_through_every_door(tmp_path, written, pieces, door, mode):
    text = through(door, tmp_path, with_mode(mode, PLACES["own line"].format(m=written)))
    for piece in pieces:
        assert piece in text, text


# A '#' comment or a TOML header in CONFIG is one report: its words are no key of their own.
@pytest.mark.parametrize("door", ["load_str", "load", "merge", "import"])
@pytest.mark.parametrize("written, piece", [("# settings", COMMENT), ("[settings]", "TOML table header")])
def test_a_comment_or_header_in_config_is_told_once(tmp_path, written, piece, door):
    source = f'@CONFIG(\n  {written}\n  error_handling -> "continue"\n)\n@DATA(\n  a = 1\n  2x = 1\n)\n'
    text = through(door, tmp_path, source)
    assert piece in text, text
    assert "config key 'settings'" not in text, text
    assert DIGIT in text, text  # the key on the next line was applied: the load went on past 2x


# ---- QUICKFUNCS: loops as other languages write them, and '#' comments ----

LOOP = "there are no loops"
LOOP_ROWS = [
    "while i < 3 { }",
    "while: n > 0 { }",
    "while (n > 0) { }",
    "while true { }",
    "for i in [1, 2] { }",
    "for x in items {\n    }",
    "for i in range(n) {\n    }",
    "for (let i = 0; i < n; i++) { }",
    "foreach x in items { }",
    "loop { }",
    "for x in [1] { }",  # `x` is also the DATA entry calling f
]


def function(body):
    return f"@QUICKFUNCS(\n  ~f<int>(n<int>) {{\n    {body}\n    return n\n  }}\n)\n"


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("body", LOOP_ROWS)
def test_a_loop_is_told_as_one_with_what_repeats_work(tmp_path, body, door, mode):
    source = function(body)
    if door != "import":
        source += "@DATA(\n  x = f(1)\n)\n"
    text = through(door, tmp_path, with_mode(mode, source), use="l.f(1)")
    assert f"'{re.match(r'[a-z]+', body).group()}' is no statement: {LOOP}" in text, text


# A name `while`, `for` or `loop` that is assigned or called stays a name.
def test_a_variable_named_like_a_loop_word_is_still_a_variable():
    db = ZelkDatabase.load_str("@QUICKFUNCS(\n  ~f<int>(n<int>) {\n    let mut loop = n + 1\n    loop = loop * 2\n"
                               "    return loop\n  }\n)\n@DATA(\n  x = f(1)\n)\n")
    assert db.get_int("x") == 4


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("where", ["before", "in body"])
def test_a_hash_comment_in_functions_says_comments_are_slashes(tmp_path, where, door, mode):
    comment = "# helpers"
    if where == "before":
        source = f"@QUICKFUNCS(\n  {comment}\n  ~f<int>(n<int>) {{ return n }}\n)\n"
    else:
        source = f"@QUICKFUNCS(\n  ~f<int>(n<int>) {{\n    {comment}\n    return n\n  }}\n)\n"
    if door != "import":
        source += "@DATA(\n  x = f(1)\n)\n"
    text = through(door, tmp_path, with_mode(mode, source), use="l.f(1)")
    assert COMMENT in text, text


# After a parameter, where ',' or ')' stands: a comment, a type after ':', a missing ','.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("params, piece", [
    ("n<int> # count\n  ", COMMENT),
    ("n: int", "`n: int` is no parameter: a parameter's type is written in '<>' (`n<int>`)"),
    ("a<int>, n: int", "`n: int` is no parameter"),
    ("a<int> n<int>", "Expected ')' after the parameters, found the name 'n'"),
])
def test_a_fault_after_a_parameter_is_told_in_words(tmp_path, params, piece, door):
    source = f"@QUICKFUNCS(\n  ~f<int>({params}) {{ return 1 }}\n)\n"
    if door != "import":
        source += "@DATA(\n  x = f(1)\n)\n"
    text = through(door, tmp_path, with_mode("halt", source), use="l.f(1)")
    assert piece in text, text


# ---- Faults found while a function runs, and a getter of another kind ----

RUNTIME_ROWS = [
    ("return [10, 20, 30][-1]", ["Index -1 is outside the list of 3 items", "0 to 2"]),
    ("return [10, 20, 30][3]", ["Index 3 is outside the list of 3 items"]),
    ("let o = { a = 1 }\n    return o.zz", ["has no member 'zz'"]),
]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("body, pieces", RUNTIME_ROWS, ids=["negative", "past end", "member"])
def test_a_fault_while_a_function_runs_is_told_in_words(tmp_path, body, pieces, door):
    source = f"@QUICKFUNCS(\n  ~f<any>(n<int>) {{\n    {body}\n  }}\n)\n"
    if door != "import":
        source += "@DATA(\n  x = f(1)\n)\n"
    text = through(door, tmp_path, source, use="l.f(1)")
    for piece in pieces:
        assert piece in text, text


@pytest.mark.parametrize("getter, path, piece", [
    ("get_double", "name", "Type conversion failed for 'name': Cannot convert string to double"),
    ("get_string", "port", "Cannot convert int to String"),
    ("get_bool", "port", "Cannot convert int to bool"),
])
def test_a_getter_of_another_kind_names_the_kinds_in_words(getter, path, piece):
    db = ZelkDatabase.load_str('@DATA(\n  name = "x"\n  port = 1\n)\n')
    text = told(lambda: getattr(db, getter)(path))
    assert piece in text, text


# Between sections, where only a section's marker may stand.
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("written, piece", [("# settings", COMMENT), ("[jobs]", "`jobs:`"),
                                            ("port = 1", "Expected section keyword, found: the name 'port'")])
def test_a_line_between_sections_is_told_in_words(tmp_path, written, piece, door):
    text = through(door, tmp_path, f"{written}\n@DATA(\n  a = 1\n)\n")
    assert piece in text, text
