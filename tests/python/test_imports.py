"""@IMPORTS with local files: what an importing source sees of its imports (checked through
its QUICKFUNCS), the failures that stop a load, and files pinned by their digest."""

import contextlib
import hashlib
import io
import json
import os
import time

import pytest

from source_files import write
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

COLORS = "@ENUMS(Color { Red, Green })\n"
SHAPES = "@ENUMS(Shape { Square })\n"


def uses(*lines):
    """A QUICKFUNCS section whose function reads each of `lines` (such as "a.Color.Red")."""
    body = "\n ".join(f"let v{i} = {line}" for i, line in enumerate(lines))
    return f"@QUICKFUNCS(\n~f<int>(n<int>) => global {{ {body}\n return n }}\n)\n"


def load(path):
    """(log text, error text or None) of a load of `path`."""
    buffer = io.StringIO()
    with contextlib.redirect_stderr(buffer):
        try:
            ZelkDatabase.load(path)
        except ZelkError as error:
            return buffer.getvalue(), str(error)
    return buffer.getvalue(), None


# ---- namespaces --------------------------------------------------------------------------

def test_relative_paths_follow_the_importing_files_folder(tmp_path):
    main = write(tmp_path, {
        "sub/lib.zelk": '@IMPORTS(inner from "inner.zelk")\n' + SHAPES + uses("inner.Color.Green"),
        "sub/inner.zelk": COLORS,
        "main.zelk": '@IMPORTS(lib from "sub/lib.zelk")\n' + uses("lib.Shape.Square") + "@DATA(x = 1)\n",
    })
    assert load(main)[1] is None


def test_a_file_under_several_aliases_answers_to_each(tmp_path):
    # A diamond (b and c import d under their own aliases) and d imported again at the top,
    # its path written another way.
    main = write(tmp_path, {
        "d.zelk": COLORS,
        "b.zelk": '@IMPORTS(d1 from "d.zelk")\n' + uses("d1.Color.Red"),
        "c.zelk": '@IMPORTS(d2 from "./d.zelk")\n' + uses("d2.Color.Green"),
        "main.zelk": '@IMPORTS(b from "b.zelk", c from "c.zelk", x from "d.zelk", y from "./d.zelk")\n'
                     + uses("x.Color.Red", "y.Color.Green") + "@DATA(x = 1)\n",
    })
    assert load(main)[1] is None


@pytest.mark.parametrize("order", ["a first", "lib first"])
def test_each_file_keeps_its_own_aliases(tmp_path, order):
    # main's `a` is x.zelk; lib's own `a` is y.zelk. Neither replaces the other.
    imports = ['a from "x.zelk"', 'lib from "lib.zelk"']
    if order == "lib first":
        imports.reverse()
    files = {
        "x.zelk": COLORS,
        "y.zelk": SHAPES,
        "lib.zelk": '@IMPORTS(a from "y.zelk")\n' + uses("a.Shape.Square"),
        "main.zelk": f"@IMPORTS({', '.join(imports)})\n" + uses("a.Color.Red") + "@DATA(x = 1)\n",
    }
    assert load(write(tmp_path, files))[1] is None
    files["main.zelk"] = f"@IMPORTS({', '.join(imports)})\n" + uses("a.Shape.Square") + "@DATA(x = 1)\n"
    _, error = load(write(tmp_path, files))
    assert "Namespace 'a' does not have enum 'Shape'" in error


def test_a_file_sees_only_the_namespaces_it_imports_itself(tmp_path):
    # main's `a` has Color; lib's own `a` has only Shape, so lib's use of a.Color is an error.
    main = write(tmp_path, {
        "x.zelk": COLORS,
        "y.zelk": SHAPES,
        "lib.zelk": '@IMPORTS(a from "y.zelk")\n' + uses("a.Color.Red"),
        "main.zelk": '@IMPORTS(a from "x.zelk", lib from "lib.zelk")\n@DATA(x = 1)\n',
    })
    _, error = load(main)
    assert "Semantic analysis failed for 'lib'" in error


@pytest.mark.parametrize("scope, exported", [("", True), ("=> global", True), ("=> GLOBAL", True),
                                             ("=> admin", False), ("=> global, admin", False)])
def test_only_global_functions_are_exported(tmp_path, scope, exported):
    main = write(tmp_path, {
        "lib.zelk": f"@QUICKFUNCS(\n~calc<int>(x<int>) {scope} {{ return x }}\n)\n",
        "main.zelk": '@IMPORTS(ns from "lib.zelk")\n@QUICKFUNCS(\n~f<int>(n<int>) => global { return ns.calc(n) }\n)\n'
                     "@DATA(x = 1)\n",
    })
    _, error = load(main)
    if exported:
        assert error is None
    else:
        assert "Function 'calc' not found in namespace 'ns'" in error



def test_data_values_call_imported_functions_and_read_imported_enums(tmp_path):
    # lib's function calls a function of lib's own import, and leaves a parameter to its
    # default: what lib exports is the file as its own analysis and enhancement left it.
    main = write(tmp_path, {
        "inner.zelk": "@QUICKFUNCS(\n~inc<int>(n<int>) => global { return n + 1 }\n)\n",
        "lib.zelk": '@IMPORTS(inner from "inner.zelk")\n' + COLORS
                    + "@QUICKFUNCS(\n~twice<int>(n<int>, by<int> = 2) => global { return inner.inc(n) * by }\n)\n",
        "main.zelk": '@IMPORTS(lib from "lib.zelk")\n'
                     "@DATA(\n  x = lib.twice(20)\n  y = lib.twice(1, 5)\n  c = lib.Color.Green\n)\n",
    })
    with ZelkDatabase.load(main) as db:
        assert (db.get_int("x"), db.get_int("y")) == (42, 10)
        assert (db.get_enum_field("c"), db.get_int("c")) == ("Green", 1)

# An imported file with no source in it (a byte-order mark and blank lines count as none) is
# told as empty and adds nothing; the importing file loads.
@pytest.mark.parametrize("text", ["", "\n \n", "\ufeff", "\ufeff\n\n"])
def test_an_empty_import_is_told_and_adds_nothing(tmp_path, text):
    main = write(tmp_path, {"lib.zelk": text, "main.zelk": '@IMPORTS(l from "lib.zelk")\n@DATA(x = 1)\n'})
    log, error = load(main)
    assert error is None and f"[ImportsResolver] Imported file '{tmp_path / 'lib.zelk'}' is empty" in log, log
    assert ZelkDatabase.load(main).to_json(False) == '{"x":1}'


# ---- failures ----------------------------------------------------------------------------

CYCLES = {
    "two files": ({"a.zelk": '@IMPORTS(b from "b.zelk")', "b.zelk": '@IMPORTS(a from "a.zelk")'},
                  "a.zelk -> b.zelk -> a.zelk"),
    "self": ({"a.zelk": '@IMPORTS(me from "a.zelk")'}, "a.zelk -> a.zelk"),
    "three files": ({"a.zelk": '@IMPORTS(b from "b.zelk")', "b.zelk": '@IMPORTS(c from "c.zelk")',
                     "c.zelk": '@IMPORTS(a from "a.zelk")'}, "a.zelk -> b.zelk -> c.zelk -> a.zelk"),
}


@pytest.mark.parametrize("files, chain", CYCLES.values(), ids=CYCLES.keys())
def test_import_cycles_fail_naming_the_chain(tmp_path, files, chain):
    main = write(tmp_path, {**files, "main.zelk": '@IMPORTS(a from "a.zelk")\n@DATA(x = 1)\n'})
    _, error = load(main)
    assert f"Circular dependency detected: {chain}" in error


FAILURES = {
    "missing": ({}, "Failed to read file: No such file or directory"),
    # A file that writes no CONFIG is read in its importer's mode: these two ask for Halt themselves.
    "syntax error": ({"lib.zelk": '@CONFIG(error_handling -> "halt")\n@DATA(x = )'},
                     "Parse errors in imported file: "),
    "semantic error": ({"lib.zelk": "@ENUMS(E { A } E { B })"}, "Semantic analysis failed for 'lib'"),
    "nested syntax error": ({"lib.zelk": '@IMPORTS(inner from "inner.zelk")',
                             "inner.zelk": '@CONFIG(error_handling -> "halt")\n@ENUMS(E { A'},
                            "Parse errors in imported file: "),
    "too large": ({"lib.zelk": " " * 10_485_761}, "Failed to read file: file too large (10485761 bytes, max 10485760)"),
}


@pytest.mark.parametrize("mode", ["halt", "continue"])
@pytest.mark.parametrize("files, message", FAILURES.values(), ids=FAILURES.keys())
def test_a_failed_import_fails_the_load(tmp_path, files, message, mode):
    main = write(tmp_path, {**files, "main.zelk":
                            f'@CONFIG(error_handling -> "{mode}")\n@IMPORTS(lib from "lib.zelk")\n@DATA(x = 1)\n'})
    _, error = load(main)
    assert error is not None and message in error


def test_a_device_posing_as_a_source_is_refused_at_once(tmp_path):
    os.symlink("/dev/zero", tmp_path / "big.zelk")
    main = write(tmp_path, {"main.zelk": '@IMPORTS(z from "big.zelk")\n@DATA(x = 1)\n'})
    started = time.monotonic()
    _, error = load(main)
    assert time.monotonic() - started < 10
    assert "Failed to read file: not a regular file" in error


def test_nesting_deeper_than_64_is_refused_with_the_chain(tmp_path):
    files = {f"f{i}.zelk": f'@IMPORTS(n from "f{i + 1}.zelk")' for i in range(70)}
    files["f70.zelk"] = "@DATA(x = 1)"
    main = write(tmp_path, {**files, "main.zelk": '@IMPORTS(n from "f0.zelk")\n@DATA(x = 1)\n'})
    _, error = load(main)
    chain = " -> ".join(f"f{i}.zelk" for i in range(65))
    assert f"Import nesting too deep (max 64): {chain}" in error
    # 64 files deep is allowed.
    files = {**files, "main.zelk": '@IMPORTS(n from "f7.zelk")\n@DATA(x = 1)\n'}
    assert load(write(tmp_path, files))[1] is None


# ---- pinned digests ----------------------------------------------------------------------

LIB = COLORS + "@DATA(y = 2)\n"
SHA256 = hashlib.sha256(LIB.encode()).hexdigest()
SHA512 = hashlib.sha512(LIB.encode()).hexdigest()
WRONG = "0" * 64

PINS = {
    "sha256": ("sha256:" + SHA256, None),
    "upper case": ("SHA256:" + SHA256.upper(), None),
    "sha512": ("sha512:" + SHA512, None),
    "wrong digest": ("sha256:" + WRONG, "Hash verification failed for 'lib'"),
    "63 digits": ("sha256:" + SHA256[:63], "Invalid sha256 hash length: expected 64 hex chars, got 63"),
    "md5": ("md5:", "Unsupported hash algorithm 'md5'. Supported: sha256, sha512"),
}


@pytest.mark.parametrize("pin, message", PINS.values(), ids=PINS.keys())
def test_a_pinned_import_loads_only_with_its_digest(tmp_path, pin, message):
    # "continue" lets the pin reach the file even where the declaration check refuses it.
    main = write(tmp_path, {"lib.zelk": LIB, "main.zelk": '@CONFIG(error_handling -> "continue")\n'
                            f'@IMPORTS(lib from "lib.zelk" verify "{pin}")\n' + uses("lib.Color.Red")
                            + "@DATA(x = 1)\n"})
    log, error = load(main)
    if message is None:
        assert error is None
    else:
        assert message in error
        assert message in log


def test_a_digest_mismatch_shows_both_digests(tmp_path):
    main = write(tmp_path, {"lib.zelk": LIB,
                            "main.zelk": f'@IMPORTS(lib from "lib.zelk" verify "SHA256:{WRONG}")\n@DATA(x = 1)\n'})
    log, error = load(main)
    assert "Hash verification failed for 'lib'" in error
    assert f"\n  Expected: SHA256:{WRONG}\n  Actual:   sha256:{SHA256}" in log


def test_an_empty_pinned_file_fails_before_the_empty_file_rule(tmp_path):
    main = write(tmp_path, {"lib.zelk": "",
                            "main.zelk": f'@IMPORTS(lib from "lib.zelk" verify "sha256:{SHA256}")\n@DATA(x = 1)\n'})
    _, error = load(main)
    assert "Content cannot be empty" in error
    # Unpinned, an empty file is an empty namespace.
    (tmp_path / "main.zelk").write_text('@IMPORTS(lib from "lib.zelk")\n@DATA(x = 1)\n')
    assert load(str(tmp_path / "main.zelk"))[1] is None


# A call reaches an imported function from any depth of an argument, as the file's own
# functions are reached: inside a list, an object or a tuple given to a call, in DATA and in a
# function, in every error-handling mode.
IMPORTED = ("@QUICKFUNCS(\n  ~group<any>(a<any>, b<any>) { return [a, b] }\n"
            "  ~groups<any>(staff<any>, gs<any>) { return [staff, gs[0][1]] }\n  ~g<int>() { return 7 }\n)\n")
CALLS_INSIDE_ARGUMENTS = {
    "a": ('ff.groups("x", [ff.group("a", "b")])', ["x", "b"]),
    "b": ("cat(1, [ff.g()])", [7]),
    "c": ("pick({ k = ff.g() })", {"k": 7}),
    "d": ("cat(1, t:(ff.g(), 2))", [7, 2]),
    "e": ("cat(1, [{ k = [ff.g()] }, { k = [[ff.g()]] }])", [{"k": [7]}, {"k": [[7]]}]),
    "f": ("inside()", [7]),
    "g": ("[cat(1, [ff.g()])]", [[7]]),
}


@pytest.mark.parametrize("mode", ["halt", "continue", "recover"])
def test_an_imported_function_is_called_from_inside_an_argument(tmp_path, mode):
    data = "\n".join(f"  {key} = {call}" for key, (call, _) in CALLS_INSIDE_ARGUMENTS.items())
    main = write(tmp_path, {
        "lib/ff.zelk": IMPORTED,
        "main.zelk": f'@CONFIG(version -> "1.0.0", error_handling -> "{mode}")\n@IMPORTS(ff from "lib/ff.zelk")\n'
                     "@QUICKFUNCS(\n  ~cat<any>(x<any>, l<any>) { return l }\n  ~pick<any>(o<any>) { return o }\n"
                     "  ~inside<any>() { return cat(1, [ff.g()]) }\n)\n"
                     f"@DATA(\n{data}\n)\n",
    })
    with contextlib.redirect_stderr(io.StringIO()):
        for db in (ZelkDatabase.load(main), ZelkMerger().merge_files([main])):
            for key, (call, expected) in CALLS_INSIDE_ARGUMENTS.items():
                assert json.loads(db.get_json(key)) == expected, (key, call)
