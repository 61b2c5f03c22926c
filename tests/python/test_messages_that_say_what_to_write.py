"""Mistakes newcomers make, each refused (or warned about) with a message that says what to
write instead: the form of an `if`, where the built-in objects run, which literal was meant,
which file was handed as a key file, which modules exist."""

import contextlib
import io

import pytest

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError, ZelkMerger


def refusal(call):
    with contextlib.redirect_stderr(io.StringIO()), pytest.raises((ZelkError, TypeError)) as e:
        call()
    return str(e.value)


def function(body, returns="int", data="x = f(1)"):
    return f"@QUICKFUNCS(\n  ~f<{returns}>(n<int>) {{\n    {body}\n  }}\n)\n@DATA(\n  {data}\n)\n"


# Written | what the message must say (each a piece of the refusal's text).
SOURCES = [
    # A built-in object called straight from DATA: the old text stays, and says where they run.
    ("@DATA(\n  trial_seeds = Array.range(1, 10)\n)\n",
     ["Namespace 'Array' not found", "Array is a built-in object, and built-in objects run only inside a QuickFunction",
      "return Array.range(...)", "line 2, column 17"]),
    ("@DATA(\n  angle = Math.pi\n)\n", ["Math is a built-in object"]),
    # A member read of a built-in object, which has methods only.
    (function("return Math.cos(Math.PI) + n", returns="double"),
     ["`Math` has no member `PI` — did you mean `Math.pi()`?"]),
    (function("return Math.sqroot + n", returns="double"), ["`Math` has no member `sqroot`", "Math.sqrt(...)"]),
    # The three ways other languages write an `if`.
    (function("if (n) { return 1 }\n    return 2"), ["Expected ':' after 'if': the form is `if: condition { ... }`",
                                                     "line 3, column 8"]),
    (function("if n { return 1 }\n    return 2"), ["Expected ':' after 'if': the form is `if: condition { ... }`"]),
    (function("if n: return 1\n    return 2"), ["Expected ':' after 'if': the form is `if: condition { ... }`"]),
    (function("if: n > 1 { return 1 } elif n > 0 { return 2 }\n    return 3"),
     ["Expected ':' after 'elif': the form is `elif: condition { ... }`"]),
    (function("chk n { -> 1 then return 1 }\n    return 2"), ["Expected ':' after 'chk'"]),
    # Module names as other tools spell them.
    ("@DLM(\n  DEncryptor.aes_256\n)\n@DATA(\n  x = 1\n)\n",
     ["Invalid DLM module: DEncryptor.aes_256", "did you mean 'aes256'?", "aes128, aes256, chacha20, xor"]),
    ("@DLM(\n  DEncryptor.AES256\n)\n@DATA(\n  x = 1\n)\n", ["did you mean 'aes256'?"]),
    ("@DLM(\n  DCompresor.gzip\n)\n@DATA(\n  x = 1\n)\n", ["did you mean 'DCompressor'?"]),
    # Literals as Python writes them.
    ("@DATA(\n  pretrained = True\n)\n", ["Unresolved reference 'True'", "did you mean `true`?"]),
    ("@DATA(\n  resume_from = None\n)\n", ["Unresolved reference 'None'", "did you mean `null`?"]),
    ("@DATA(\n  done = False\n)\n", ["did you mean `false`?"]),
    # Named arguments, in DATA and inside a function.
    ("@QUICKFUNCS(\n  ~f<int>(root<int>, name<string>) { return root }\n)\n@DATA(\n  x = f(root = 1, name = \"x\")\n)\n",
     ["arguments are positional"]),
    (function("return g(a = n)") .replace("~f<int>(n<int>)", "~g<int>(a<int>) { return a }\n  ~f<int>(n<int>)"),
     ["arguments are positional"]),
]


@pytest.mark.parametrize("source, pieces", SOURCES, ids=[f"row-{i}" for i in range(len(SOURCES))])
def test_a_mistake_is_told_with_what_to_write(source, pieces):
    text = refusal(lambda: ZelkDatabase.load_str(source))
    for piece in pieces:
        assert piece in text, text


# The same through a file load and a merge.
@pytest.mark.parametrize("door", ["load", "merge"])
def test_the_hints_reach_every_door(tmp_path, door):
    path = tmp_path / "train.zelk"
    path.write_text("@DATA(\n  pretrained = True\n)\n")
    if door == "load":
        text = refusal(lambda: ZelkDatabase.load(str(path)))
    else:
        text = refusal(lambda: ZelkMerger().merge_files([str(path), str(path)]))
    assert "did you mean `true`?" in text, text


# Only the spellings of literals get the hint.
def test_another_unresolved_name_gets_no_literal_hint():
    text = refusal(lambda: ZelkDatabase.load_str("@DATA(\n  x = Nothing\n)\n"))
    assert "did you mean" not in text, text


# A source handed as the key file is named as the file read, and as no key file.
def test_a_source_given_as_the_key_file_is_named(tmp_path):
    source = tmp_path / "s.zelk"
    source.write_text("@DLM(\n  DEncryptor.aes256\n)\n@DATA(\n  a = 1\n)\n")
    with contextlib.redirect_stderr(io.StringIO()):
        ZelkDatabase.load(str(source))
    train = tmp_path / "train.zelk"
    train.write_text("@DATA(\n  epochs = 3\n)\n")
    err = io.StringIO()
    with contextlib.redirect_stderr(err), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_encrypted(str(source) + ".enc", str(train))
    text = str(e.value)
    assert f"{train} is not a key file" in text and "QelScript source text" in text, text
    assert "Missing @KEY_CONFIG" not in text and "may be corrupted" not in err.getvalue()


# A default of the wrong type is named by the method and the parameter.
@pytest.mark.parametrize("getter, default, expected", [
    ("get_int", "2", "get_int() argument 'default' must be int, not str"),
    ("get_long", "2", "get_long() argument 'default' must be int, not str"),
    ("get_float", "2", "get_float() argument 'default' must be float, not str"),
    ("get_double", "2", "get_double() argument 'default' must be float, not str"),
])
def test_a_default_of_the_wrong_type_names_the_parameter(getter, default, expected):
    db = ZelkDatabase.load_str("@DATA(\n  b = 1\n)\n")
    with pytest.raises(TypeError) as e:
        getattr(db, getter)("a", default=default)
    assert str(e.value) == expected
    assert getattr(db, getter)("a", default=2) == 2


# The builder refuses, at set_enum, an enum reference DATA could not read back as Enum.Field;
# ENUMS itself takes such names, so add_enum keeps them.
@pytest.mark.parametrize("build, word", [
    (lambda b: b.add_enum("E", ["A", "int"]).set_enum("x", "E", "int"), "int"),
    (lambda b: b.add_enum("string", ["A"]).set_enum("x", "string", "A"), "string"),
    (lambda b: b.set_enum("x", "lib.double", "A"), "double"),
])
def test_the_builder_refuses_enum_references_data_cannot_read(build, word):
    text = refusal(lambda: build(ZelkBuilder()))
    assert f"'{word}' is a keyword: a DATA value could not read it in Enum.Field" in text, text


def test_the_builder_keeps_enum_names_data_reads():
    db = ZelkBuilder().add_enum("Level", ["Low", ("High", 5)]).set_enum("x", "Level", "High").to_database()
    assert db.get_int("x") == 5
    # A keyword field that no value names still builds and loads.
    db = ZelkBuilder().add_enum("E", ["A", "int"]).add_enum("string", ["B"]).set_enum("y", "E", "A").to_database()
    assert db.get_int("y") == 0


# A weight outside 0..1 keeps its settled result (the nearer bound) and is warned about.
@pytest.mark.parametrize("weight", [2.0, 70, -1.0])
def test_a_merge_weight_outside_the_range_is_warned_about(weight):
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        db = ZelkMerger().merge_strings([("base", "@DATA(\n  a = 1\n)\n", 0.5), ("extra", "@DATA(\n  a = 2\n)\n", weight)])
    expected = 2 if weight > 0.5 else 1
    assert db.get_int("a") == expected
    assert f"Merge weight {weight:g} of extra is outside 0..1" in err.getvalue(), err.getvalue()


def test_a_merge_weight_inside_the_range_is_not_warned_about():
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        ZelkMerger().merge_strings([("base", "@DATA(\n  a = 1\n)\n", 0.5), ("extra", "@DATA(\n  a = 2\n)\n", 1.0)])
    assert "Merge weight" not in err.getvalue()


# ---- imports: every failure names the file it stands in, as written, and its importers ----

def write_files(folder, files):
    for name, text in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return str(folder / "main.zelk")


def load_refusal(path, door="load"):
    if door == "merge":
        return refusal(lambda: ZelkMerger().merge_files([path]))
    return refusal(lambda: ZelkDatabase.load(path))


# A syntax error two imports deep names each importer up to the file loaded.
@pytest.mark.parametrize("door", ["load", "merge"])
def test_a_syntax_error_two_imports_deep_names_every_importer(tmp_path, door):
    main = write_files(tmp_path, {
        "c.zelk": "@DATA(\n  a = 1\n  b = \n)\n",
        "b.zelk": '@IMPORTS(\n  c from "c.zelk"\n)\n@DATA(\n  x = 1\n)\n',
        "main.zelk": '@CONFIG(\n  version -> "1.0.0"\n)\n@IMPORTS(\n  b from "b.zelk"\n)\n@DATA(\n  y = 2\n)\n',
    })
    text = load_refusal(main, door)
    assert (f"in {tmp_path / 'c.zelk'}, line 4, column 1\n  imported by {tmp_path / 'b.zelk'}, line 2\n"
            f"  imported by {main}, line 5") in text, text


# An analysis error inside an imported file (an unknown function, a wrong argument count, a
# missing enum field, a repeated key) is placed in that file, then in each importer.
@pytest.mark.parametrize("body, line, column", [
    ("@QUICKFUNCS(\n  ~f<int>(n<int>) {\n    return g(n)\n  }\n)\n", 3, 12),
    ("@QUICKFUNCS(\n  ~h<int>(n<int>) { return n }\n  ~f<int>(n<int>) {\n    return h(n, 2)\n  }\n)\n", 4, 12),
    ("@ENUMS(\n  E { A }\n)\n@QUICKFUNCS(\n  ~f<int>(n<int>) { return n }\n)\n@DATA(\n  k = E.B\n)\n", 8, 7),
    ("@QUICKFUNCS(\n  ~f<int>(n<int>) { return n }\n)\n@DATA(\n  k = 1\n  k = 2\n)\n", 6, 3),
])
@pytest.mark.parametrize("depth, door", [(1, "load"), (2, "load"), (2, "merge")])
def test_an_analysis_error_in_an_imported_file_is_placed_there(tmp_path, body, line, column, depth, door):
    files = {"lib/l.zelk": body}
    if depth == 1:
        files["main.zelk"] = '@IMPORTS(\n  l from "lib/l.zelk"\n)\n@DATA(\n  x = l.f(1)\n)\n'
        chain = f"  imported by {tmp_path / 'main.zelk'}, line 2"
    else:
        files["mid.zelk"] = '@IMPORTS(\n  l from "lib/l.zelk"\n)\n@QUICKFUNCS(\n  ~f<int>() { return l.f(1) }\n)\n'
        files["main.zelk"] = '@IMPORTS(\n\n  m from "mid.zelk"\n)\n@DATA(\n  x = m.f()\n)\n'
        chain = f"  imported by {tmp_path / 'mid.zelk'}, line 2\n  imported by {tmp_path / 'main.zelk'}, line 3"
    text = load_refusal(write_files(tmp_path, files), door)
    assert f"in {tmp_path / 'lib' / 'l.zelk'}, line {line}, column {column}\n{chain}" in text, text


# A failure inside an imported function names the file as its @IMPORTS wrote it.
def test_a_failure_inside_an_imported_function_names_the_file_as_written(tmp_path):
    main = write_files(tmp_path, {
        "sub/h.zelk": "@QUICKFUNCS(\n  ~per<int>(t<int>, n<int>) {\n    return t / n\n  }\n)\n",
        "main.zelk": '@IMPORTS(\n  h from "sub/h.zelk"\n)\n@DATA(\n  x = h.per(1, 0)\n)\n',
    })
    text = load_refusal(main)
    assert "Division by zero at Line 3, Column 14 in sub/h.zelk (called from" in text, text
    assert str(tmp_path / "sub") not in text.split("\n")[0], text


# A name of an import that failed is told as that, not as a missing import.
def test_a_call_into_a_failed_import_says_the_import_failed(tmp_path):
    main = write_files(tmp_path, {
        "main.zelk": '@CONFIG(\n  error_handling -> "continue"\n)\n@IMPORTS(\n  l from "missing.zelk"\n)\n'
                     "@DATA(\n  x = l.f()\n)\n",
    })
    text = load_refusal(main)
    assert "Import 'l' failed (line 5), so 'l.f' is unresolved in property 'x'" in text, text
    assert "import it with @IMPORTS" not in text, text
