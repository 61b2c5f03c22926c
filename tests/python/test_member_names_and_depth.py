"""A member's name never decides whether a document loads or how deep it may nest: a member
named by a keyword or a type word holds what a member named `c` holds, through every import
and through the text the data is written back to."""

import contextlib
import io
import json
import pickle

import pytest

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError

from store_routes import load_whole_road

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


def quiet_failure(call):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
        call()
    return str(e.value)


# A word reserved in DATA names a table, a table's member and a group array on every road: the
# text (as a string, a file and the text written back), the imports, the builder, pickling and
# the encrypted build. Only a flat property may not be one (the test above).
@pytest.mark.parametrize("word", ["if", "null", "return", "True", "NULL", "int"])
def test_a_reserved_word_names_a_table_a_member_and_a_group_array_on_every_road(tmp_path, word):
    text = f"@DATA(\n  o = {{ {word} = 5 }}\n  {word}: a = 1\n  t: {word} = 2\n  g.{word}:: 3, 4\n)\n"
    document = {word: {"a": 1}, "t": {word: 2}, "g": {word: [3, 4]}, "o": {word: 5}}
    path = tmp_path / "app.zelk"
    path.write_text(text)
    built = (ZelkBuilder().set_object("o", {word: 5}).with_table_properties(word, a=1)
             .with_table_properties("t", **{word: 2}).with_group_array(f"g.{word}", [3, 4]))
    raw = ZelkBuilder()._with_raw_table_properties("t", [(word, "2")])
    plain = ZelkDatabase.load_str(text)
    enc_path = tmp_path / "enc.zelk"
    enc_path.write_text("@DLM(\n  DEncryptor.aes256\n)\n" + text)
    with contextlib.redirect_stderr(io.StringIO()):
        ZelkDatabase.load(str(enc_path))
        encrypted = ZelkDatabase.load_encrypted(str(tmp_path / "enc.zelk.enc"))
    roads = {
        "load_str": plain, "load": ZelkDatabase.load(str(path)), "builder": built.to_database(),
        "whole way": load_whole_road(text),
        "to_zelk": ZelkDatabase.load_str(plain.to_zelk()), "pickle": pickle.loads(pickle.dumps(plain)),
        "encrypted": encrypted, **{door: DOORS[door](document) for door in DOORS},
    }
    for road, db in roads.items():
        assert roots(db, document) == document, road
    assert roots(raw.to_database(), {"t": {word: 2}}) == {"t": {word: 2}}


# true and false are values wherever a name stands: every road refuses them with one message
# naming the word, where it stands.
@pytest.mark.parametrize("word", ["true", "false"])
def test_a_value_word_is_no_name_on_any_road(word):
    said = f"'{word}' is a value, not a name"
    for entry in [f"{word} = 1", f"{word}: a = 1", f"t: {word} = 1", f"o = {{ {word} = 1 }}", f"x.{word}: a = 1",
                  f"{word}:: 1, 2", f"g.{word}.h:: 1", f"g:: {{ {word} = 1 }}"]:
        column = entry.index(word) + 3
        for before in ("ok = 1", "t0: ok = 1"):  # after a flat property, and on a table's next line
            text = quiet_failure(lambda: ZelkDatabase.load_str(f"@DATA(\n  {before}\n  {entry}\n)"))
            assert f"{said} (line 3, column {column})" in text, (entry, text)
    for key, document in [(word, {word: 1}), (word, {word: {"a": 1}}), (f"t.{word}", {"t": {word: 1}}),
                          (f"g[0].{word}", {"g": [{word: 1}]})]:
        for door in (d for d in DOORS if not (d == "from_toml" and "g" in document)):  # toml_text: no lists of tables
            assert quiet_failure(lambda: DOORS[door](document)) == f"[zelk:{door}] key '{key}': {said}", (door, key)
    for build in [lambda b: b.set_int(word, 1), lambda b: b.with_table_properties("t", **{word: 1}),
                  lambda b: b.with_table_properties(f"x.{word}", a=1), lambda b: b.set_object("o", {word: 1})]:
        assert quiet_failure(lambda: build(ZelkBuilder())).endswith(f"({said})")
