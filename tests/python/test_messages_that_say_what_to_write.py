"""Mistakes newcomers make, each refused (or warned about) with a message that says what to
write instead: the form of an `if`, where the built-in objects run, which literal was meant,
which file was handed as a key file, which modules exist."""

import contextlib
import datetime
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


# ---- every door carries the hint: load_str, a file, and an import of the same text ----

def through(door, tmp_path, source, lib=None, use="l.f(1)"):
    """The refusal of `source` loaded through `door` ("merge": merged with another source).
    With `lib`, the mistake is in the imported file: the other doors then take `source` with
    lib's text pasted in front (one file), "import" loads main.zelk importing lib.zelk as `l`
    and using `use`."""
    if door == "import":
        (tmp_path / "lib.zelk").write_text(lib if lib is not None else source)
        main = tmp_path / "main.zelk"
        main.write_text(f'@IMPORTS(\n  l from "lib.zelk"\n)\n@DATA(\n  x = {use}\n)\n')
        return refusal(lambda: ZelkDatabase.load(str(main)))
    text = source if lib is None else lib + source
    if door == "merge":
        return refusal(lambda: ZelkMerger().merge_strings([("base", "@DATA(\n  keep = 1\n)\n", 1.0), ("s", text, 0.5)]))
    if door == "load":
        path = tmp_path / "s.zelk"
        path.write_text(text)
        return refusal(lambda: ZelkDatabase.load(str(path)))
    return refusal(lambda: ZelkDatabase.load_str(text))


DOORS = ["load_str", "load", "merge", "import"]


def fn(body, returns="any"):
    """A function f(n) with `body`, as a source of its own (no DATA)."""
    return f"@QUICKFUNCS(\n  ~f<{returns}>(n<int>) {{\n    {body}\n  }}\n)\n"


ID = "@QUICKFUNCS(\n  ~f<any>(v<any>) { return v }\n)\n"

# A mistake in a function body: the text a user needs, through every door (the imported
# file's function called as l.f(1)).
BODY_ROWS = [
    # Names read where they fail to resolve: the literal, the built-in object, what a value holds.
    ("return None", ["Undefined variable 'None'", "did you mean `null`?"]),
    ("return True", ["did you mean `true`?"]),
    ("return math.max(1, 2)", ["Undefined variable 'math'", "did you mean `Math`?"]),
    ("return Math.Max(1, 2)", ["Static object 'Math' has no method 'Max'", "did you mean `Math.max(...)`?"]),
    ("let x = 3\n    return x(1)", ["'x' holds an int value, not a function"]),
    ("let mk = (a) => (b) => a + b\n    return mk(1)()", ["A lambda taking 1 argument was called with 0"]),
    ("return 7 % 0", ["Division by zero"]),
    ("return n % 0", ["Division by zero"]),
    # Loops and an `else:` as other languages write them.
    ("while: n > 0 { return 1 }\n    return 2", ["'while' is no statement: there are no loops",
                                                   "a lambda kept in a variable that calls itself"]),
    ("if: n > 0 { return 1 } else: { return 2 }", ["Unexpected ':' after 'else': the form is `else { ... }`"]),
    ("return f(v: 2)", ["arguments are positional"]),
    # The shared argument checks name the argument, what it got and what it takes.
    ("return DateTime.subtract(null, 2024-01-01T00:00:00Z)",
     ["Invalid arguments for method subtract: argument 1 is null; it takes date, timestamp"]),
    ('return DateTime.subtract("2024-01-01T00:00:00Z", 2024-01-01T00:00:00Z)',
     ["argument 1 is string; it takes date, timestamp"]),
    ("return [1, 2].get(-0.0)", ["Invalid arguments for method get: argument 1 is double; it takes int"]),
    ('return "a".padLeft(8.0, "x")', ["Invalid arguments for method padLeft: argument 1 is double; it takes int"]),
    ('return "a".padLeft(8)', ["Invalid arguments for method padLeft: it takes 2 arguments, got 1"]),
    ('return [1, 2].slice(0, "a")', ["Invalid arguments for method slice: argument 2 is string; it takes int"]),
    ('return Math.max("a", 1)', ["argument 1 is string; it takes int, long, float, double"]),
    ("return Array.concat([1])", ["Invalid arguments for method concat: it takes at least 2 arguments, got 1"]),
    # A kind the place takes, with a value it does not: the value is named, no other kind offered.
    ("return Math.sqrt(-1.0)", ["Invalid arguments for method sqrt: argument 1 is double -1, which it does not take"]),
]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("body, pieces", BODY_ROWS, ids=[f"body-{i}" for i in range(len(BODY_ROWS))])
def test_a_mistake_in_a_function_is_told_through_every_door(tmp_path, door, body, pieces):
    source = fn(body) + "@DATA(\n  x = f(1)\n)\n"
    text = through(door, tmp_path, source, lib=fn(body) if door == "import" else None)
    for piece in pieces:
        assert piece in text, text


# A name read in an argument of a call written in DATA carries the same hint as in a body.
ARGUMENT_ROWS = [
    ("Math.pi()", ["Namespace 'Math' not found", "Math is a built-in object",
                   "built-in objects run only inside a QuickFunction"]),
    ("True", ["Undefined variable 'True'", "did you mean `true`?", "(in argument 1"]),
    ("None", ["did you mean `null`?"]),
]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("argument, pieces", ARGUMENT_ROWS, ids=[f"arg-{i}" for i in range(len(ARGUMENT_ROWS))])
def test_a_name_in_a_data_call_argument_carries_its_hint(tmp_path, door, argument, pieces):
    text = through(door, tmp_path, f"{ID}@DATA(\n  x = f({argument})\n)\n", lib=ID if door == "import" else None,
                   use=f"l.f({argument})")
    for piece in pieces:
        assert piece in text, text
    assert "ParameterEvalFailed {" not in text and "NamespaceNotFound {" not in text, text


# Mistakes in DATA, told with the form to write, through every door (in an imported file
# too: its DATA is read when it is imported).
DATA_ROWS = [
    ("@DATA(\n  x = Math.pi()\n)\n", ["Namespace 'Math' not found", "Math is a built-in object, and built-in objects "
                                      "run only inside a QuickFunction: write one that returns the value"]),
    ("@DATA(\n  x = math.pi()\n)\n", ["Namespace 'math' not found", "did you mean `Math`?", "Math is a built-in object"]),
    ("@DATA(\n  2fa_required = true\n)\n", ["A name cannot start with a digit"]),
    ("@DATA(\n  t: 2fa = true\n)\n", ["A name cannot start with a digit"]),
    ("@DATA(\n  o = { 2fa = true }\n)\n", ["A name cannot start with a digit"]),
    ('@DATA(\n  // a comment first\n  checkout.label = "eu"\n)\n', ['write the table `checkout: label = "eu"`']),
    ("@DATA(\n  t: rollout.eu = 50\n)\n", ["a member's name holds no '.'"]),
    ("@DATA(\n  o = { rollout.eu = 50 }\n)\n", ["a member's name holds no '.'"]),
    ("@DATA(\n  t = 2024-01-01T24:00:00Z\n)\n", ["hour 24 is not in the day"]),
    ("@DATA(\n  checkout_v2.rollout.eu = 50\n)\n", ["write the table `checkout_v2.rollout: eu = 50`"]),
    ('@DATA(\n  name = "a"\n  x = $"hi {name}"\n)\n', ["An interpolated string ($\"...\") is written inside a QuickFunction"]),
    ('@DATA(\n  t: name = "a", x = $"hi {name}"\n)\n', ["is written inside a QuickFunction"]),
    ('@DATA(\n  o = { x = $"hi" }\n)\n', ["is written inside a QuickFunction"]),
    ('@DATA(\n  g:: $"hi", "b"\n)\n', ["is written inside a QuickFunction"]),
    ("@QUICKFUNCS(\n  ~mk<any>(a<int>) { return (b) => a + b }\n)\n@DATA(\n  v = mk(1)(2)\n)\n",
     ["A DATA value cannot call what a call returns (mk(...)(...))"]),
    (f"{ID}@DATA(\n  x = f(v: 2)\n)\n", ["arguments are positional"]),
]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("source, pieces", DATA_ROWS, ids=[f"data-{i}" for i in range(len(DATA_ROWS))])
def test_a_mistake_in_data_is_told_through_every_door(tmp_path, door, source, pieces):
    text = through(door, tmp_path, source, use="1")
    for piece in pieces:
        assert piece in text, text
    assert "import it with @IMPORTS" not in text and "Unable to determine data entry type" not in text, text


# The DLM error of an imported file is placed in that file, without the check's kind name.
def test_a_dlm_error_in_an_imported_file_names_that_file(tmp_path):
    lib = "@DLM(\n  DEncryptor.aes_256\n)\n@QUICKFUNCS(\n  ~f<int>(n<int>) { return n }\n)\n"
    text = through("import", tmp_path, lib)
    assert f"in {tmp_path / 'lib.zelk'}, line 2, column 3\n  imported by {tmp_path / 'main.zelk'}, line 2" in text, text
    assert "did you mean 'aes256'?" in text and "VersionCompatibility" not in text, text


# A call into an import whose analysis failed says the import failed, and why; in DATA and in
# a function body.
@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("use", ["x = l.f(1)", "x = g()"])
def test_a_call_into_an_import_that_failed_its_analysis_says_why(tmp_path, mode, use):
    main = write_files(tmp_path, {
        "lib.zelk": "@QUICKFUNCS(\n  ~f<int>(n<int>) {\n    return nope(n)\n  }\n)\n",
        "main.zelk": f'@CONFIG(\n  error_handling -> "{mode}"\n)\n@IMPORTS(\n  l from "lib.zelk"\n)\n'
                     f"@QUICKFUNCS(\n  ~g<int>() {{ return l.f(1) }}\n)\n@DATA(\n  {use}\n)\n",
    })
    text = load_refusal(main)
    if use == "x = l.f(1)":
        assert "Import 'l' failed (line 5), so 'l.f' is unresolved in property 'x'" in text, text
    assert "Function 'nope' is not defined" in text and "import it with @IMPORTS" not in text, text
    assert "Namespace 'l' not found" not in text, text


# An alias written with a slip is named, in DATA and in a function body.
@pytest.mark.parametrize("source", [
    '@IMPORTS(\n  lib from "lib.zelk"\n)\n@DATA(\n  x = lbi.f(1)\n)\n',
    '@IMPORTS(\n  lib from "lib.zelk"\n)\n@QUICKFUNCS(\n  ~g<int>() { return lbi.f(1) }\n)\n@DATA(\n  x = g()\n)\n',
])
def test_an_alias_slip_is_named(tmp_path, source):
    main = write_files(tmp_path, {"lib.zelk": "@QUICKFUNCS(\n  ~f<int>(n<int>) { return n }\n)\n", "main.zelk": source})
    assert "did you mean 'lib'?" in load_refusal(main)


# A section `features` leaves out is named when what it would declare is missing, in the
# modes that read on past the section.
@pytest.mark.parametrize("mode", ["continue", "recover"])
@pytest.mark.parametrize("sections, value, pieces", [
    ("@ENUMS(\n  E { A }\n)\n", "E.A", ["Enum 'E' not found", "the @ENUMS section is left out by `features`",
                                        "add enums to it"]),
    ('@IMPORTS(\n  lib from "lib.zelk"\n)\n', "lib.f(1)", ["the @IMPORTS section is left out by `features`"]),
    # Read in a function body.
    ("@ENUMS(\n  E { A }\n)\n@QUICKFUNCS(\n  ~g<int>() { return E.A }\n)\n", "g()",
     ["Undefined variable 'E.A'", "the @ENUMS section is left out by `features`"]),
])
def test_a_section_left_out_by_features_is_named(tmp_path, mode, sections, value, pieces):
    main = write_files(tmp_path, {
        "lib.zelk": "@QUICKFUNCS(\n  ~f<int>(n<int>) { return n }\n)\n",
        "main.zelk": f'@CONFIG(\n  features -> "data, quickfuncs",\n  error_handling -> "{mode}"\n)\n{sections}'
                     f"@DATA(\n  e = {value}\n)\n",
    })
    text = load_refusal(main)
    for piece in pieces:
        assert piece in text, text


# A DATA call with more arguments than the function takes still runs with the ones it
# takes, and says so, through every door and spelling.
@pytest.mark.parametrize("door", ["load_str", "load", "merge"])
@pytest.mark.parametrize("entry, path", [("x = f(1, 2, 3)", "x"), ("t: x = f(1, 2, 3)", "t.x"),
                                         ("o = { x = f(1, 2, 3) }", "o.x")])
def test_extra_arguments_of_a_data_call_are_warned_about(tmp_path, door, entry, path):
    source = f"@QUICKFUNCS(\n  ~f<int>(n<int>) {{ return n }}\n)\n@DATA(\n  {entry}\n)\n"
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        if door == "load_str":
            db = ZelkDatabase.load_str(source)
        else:
            file = tmp_path / "s.zelk"
            file.write_text(source)
            db = ZelkDatabase.load(str(file)) if door == "load" else ZelkMerger().merge_files([str(file)])
    assert db.get_int(path) == 1
    assert "passes 3 arguments, but 'f' takes 1: the last 2 are not used" in err.getvalue(), err.getvalue()


def test_a_data_call_with_the_arguments_it_takes_is_not_warned_about():
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        ZelkDatabase.load_str("@QUICKFUNCS(\n  ~f<int>(n<int>, m<int> = 2) { return n }\n)\n@DATA(\n  x = f(1, 2)\n  y = f(1)\n)\n")
    assert "not used" not in err.getvalue()


# A day or time that does not exist is reported once.
def test_an_impossible_time_is_reported_once():
    err = io.StringIO()
    with contextlib.redirect_stderr(err), pytest.raises(ZelkError) as e:
        ZelkDatabase.load_str("@DATA(\n  t = 2024-01-01T24:00:00Z\n)\n")
    assert "hour 24 is not in the day" in str(e.value) and "more report" not in str(e.value), str(e.value)
    assert err.getvalue().count("hour 24 is not in the day") == 1, err.getvalue()


# Every getter says a missing path in one wording, with the nearest path that exists.
@pytest.mark.parametrize("getter", ["get_bool", "get_string", "get_double", "get_int", "get_long", "get_float",
                                    "get_json", "get_enum_name"])
def test_a_missing_path_names_the_nearest_one(getter):
    db = ZelkDatabase.load_str("@DATA(\n  dark_mode: kill_switch = true, ratio = 0.5\n)\n")
    text = refusal(lambda: getattr(db, getter)("kill_switch"))
    assert text == f"[zelk:{getter}] path not found: 'kill_switch' — did you mean 'dark_mode.kill_switch'?"
    assert refusal(lambda: getattr(db, getter)("dark_mode.ratoi")).endswith("did you mean 'dark_mode.ratio'?")
    assert refusal(lambda: getattr(db, getter)("elsewhere")) == f"[zelk:{getter}] path not found: 'elsewhere'"
    # A short path two letters off is no slip: `host` names no `port`.
    db = ZelkDatabase.load_str("@DATA(\n  port = 8080\n)\n")
    assert refusal(lambda: getattr(db, getter)("host")) == f"[zelk:{getter}] path not found: 'host'"


# The password a file needs is asked for with the Python call that passes it.
def test_the_password_message_names_the_python_call(tmp_path, monkeypatch):
    monkeypatch.setenv("ZELK_DLM_PASSWORD", "correct horse battery staple")
    source = tmp_path / "locked.zelk"
    source.write_text('@DLM(\n  DEncryptor.aes256\n)\n@SECURITY(\n  encryption -> { mode = "password" }\n)\n'
                      "@DATA(\n  a = 1\n)\n")
    with contextlib.redirect_stderr(io.StringIO()):
        ZelkDatabase.load(str(source))
    text = refusal(lambda: ZelkDatabase.load_encrypted(str(source) + ".enc"))
    assert "ZelkDatabase.load_encrypted_password(enc_path, password)" in text and "QelLoadOptions" not in text, text


# A table holding a value JSON has no form for names its key and what to pass.
@pytest.mark.parametrize("table, pieces", [
    ({"release": {"day": datetime.date(2024, 1, 2)}}, ["'release.day' is a datetime.date", "value.isoformat()"]),
    ({"runs": [1, {"at": datetime.datetime(2024, 1, 2, 3, 4)}]}, ["'runs[1].at' is a datetime.datetime", "isoformat"]),
    ({"tags": {"a", "b"}}, ["'tags' is a set", "pass a str, int, float, bool, None, list or dict"]),
])
def test_from_table_names_the_value_it_cannot_hold(table, pieces):
    text = refusal(lambda: ZelkDatabase.from_table(table))
    for piece in pieces:
        assert piece in text, text
    assert ZelkDatabase.from_table({"day": datetime.date(2024, 1, 2).isoformat()}).get_json("day") == '"2024-01-02"'
