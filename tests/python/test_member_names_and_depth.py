"""A member's name never decides whether a document loads or how deep it may nest: a member
named by a keyword or a type word holds what a member named `c` holds, through every import
and through the text the data is written back to."""

import json

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

# Every word the lexer reads as a keyword or a type word (true and false are values, never
# names), and spellings of reserved words in another case, which read as plain identifiers.
WORDS = ["int", "long", "float", "double", "string", "bool", "hex", "blob", "regex", "object", "date",
         "timestamp", "array", "tuple", "enum", "any", "let", "mut", "const", "return", "if", "elif", "else",
         "then", "global", "and", "or", "not", "from", "from_cloud", "verify", "null", "chk", "miss",
         "True", "NULL", "If"]


def nested_list(levels, leaf):
    for _ in range(levels):
        leaf = [leaf]
    return leaf


def chain(names, leaf):
    for name in reversed(names):
        leaf = {name: leaf}
    return leaf


def toml_text(document):
    """The TOML of a document of objects whose leaves are lists or numbers, one dotted key per
    leaf."""
    lines = []
    stack = [([], document)]
    while stack:
        path, value = stack.pop()
        for key, member in value.items():
            here = path + [json.dumps(key)]
            if isinstance(member, dict):
                stack.append((here, member))
            else:
                lines.append(f"{'.'.join(here)} = {json.dumps(member)}")
    return "\n".join(lines)


# The deepest list a plain name holds under two objects, and a chain of objects as long as a
# table path reaches, each under a member named by the word.
SHAPES = {
    "deep list": lambda word: {"x1": {word: {"k": nested_list(11, "s")}}},
    "deep list, word last": lambda word: {"x1": {"c": {word: nested_list(11, "s")}}},
    "chain of objects": lambda word: {"x1": {word: chain(["a"] * 13, {"v": [1]})}},
    "word at every level": lambda word: {"x1": chain([word] * 13, {"v": [1]})},
    "beside a plain member": lambda word: {"x1": {word: {"k": nested_list(11, "s")}, "p": 1}},
}

def roots(db, document):
    return {key: json.loads(db.get_json(key)) for key in document}


DOORS = {
    "from_json": lambda doc: ZelkDatabase.from_json(json.dumps(doc)),
    "from_table": ZelkDatabase.from_table,
    "from_toml": lambda doc: ZelkDatabase.from_toml(toml_text(doc)),
}


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("word", WORDS)
def test_a_member_named_by_any_word_holds_what_a_plain_name_holds(door, word):
    # Each shape under a root of its own, so that one document holds them all.
    document = {f"r{i}": shape(word)["x1"] for i, shape in enumerate(SHAPES.values())}
    db = DOORS[door](document)
    assert roots(db, document) == document
    # The text the data is written back to loads again to the same data.
    assert roots(ZelkDatabase.load_str(db.to_zelk()), document) == document


# The same data written by hand as table and group-array paths loads alike.
@pytest.mark.parametrize("word", WORDS)
def test_paths_through_any_word_load_as_the_import_does(word):
    text = "@DATA(\n  x1.{w}.k:: {v}\n  y.{w}.{chain}: v = 1\n)".format(
        w=word, v=json.dumps(nested_list(10, "s")), chain=".".join(["a"] * 13))
    expected = {"x1": {word: {"k": nested_list(11, "s")}}, "y": {word: chain(["a"] * 13, {"v": 1})}}
    assert roots(ZelkDatabase.load_str(text), expected) == expected
    assert roots(ZelkDatabase.from_table(expected), expected) == expected


# A top-level entry may not be named by a reserved word: the import says so as the text does,
# rather than calling a word of the name rule's shape no name.
@pytest.mark.parametrize("word", ["if", "null", "return", "True", "NULL"])
@pytest.mark.parametrize("door", ["from_json", "from_table"])
def test_a_reserved_top_level_name_is_refused_as_reserved(door, word):
    with pytest.raises(ZelkError) as e:
        DOORS[door]({word: 1})
    assert str(e.value) == (f"[zelk:{door}] key '{word}': '{word}' is a reserved keyword and cannot be used as an "
                            "identifier")
    with pytest.raises(ZelkError, match=f"'{word}' is a reserved keyword and cannot be used as an identifier"):
        ZelkDatabase.load_str(f"@DATA(\n  {word} = 1\n)")
