"""A method called on a value whose type the load knows is checked at load: a misspelt name
fails the load even when the function never runs. Only an Object (or `any`) receiver is left
to run time, because an Object's property may hold the lambda the call runs."""

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

# (parameters, body before the call, receiver, good method) for each receiver of a known type.
KNOWN = [
    ("", 'let s = "abc"', "s", "length"),
    ("s<string>", "", "s", "length"),
    ("", "let a = [1, 2]", "a", "length"),
    ("a<array<int>>", "", "a", "length"),
    ("a<array>", "", "a", "length"),
    ("", "let n = 5", "n", "abs"),
    ("n<int>", "", "n", "abs"),
    ("", "let d = 2.5", "d", "toString"),
    ("", "let b = true", "b", "toString"),
]


def source(params, setup, call, data="x = 1"):
    return f"@QUICKFUNCS(\n~f<any>({params}) {{ {setup}\n return {call} }}\n)\n@DATA({data})\n"


def from_text(tmp_path, text):
    return ZelkDatabase.load_str(text)


def from_file(tmp_path, text):
    (tmp_path / "main.zelk").write_text(text)
    return ZelkDatabase.load(str(tmp_path / "main.zelk"))


def from_import(tmp_path, text):
    # The same function, exported from a file that the loaded one imports.
    (tmp_path / "lib.zelk").write_text(text.replace(") {", ") => global {", 1))
    (tmp_path / "main.zelk").write_text('@IMPORTS(l from "lib.zelk")\n@DATA(x = 1)\n')
    return ZelkDatabase.load(str(tmp_path / "main.zelk"))


DOORS = {"load_str": from_text, "load": from_file, "imported": from_import}


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("params,setup,receiver,good", KNOWN)
def test_a_misspelt_method_on_a_known_type_fails_the_load(tmp_path, door, params, setup, receiver, good):
    with pytest.raises(ZelkError, match="has no instance method 'lenght'"):
        DOORS[door](tmp_path, source(params, setup, f"{receiver}.lenght()"))
    # The right name loads, through the same door.
    with DOORS[door](tmp_path, source(params, setup, f"{receiver}.{good}()")):
        pass


# A receiver whose type says nothing of its methods is left to run time.
@pytest.mark.parametrize("params,setup,call,data,expected", [
    ("", "let o = {inc: (x) => x + 1}", "o.inc(1)", "x = f()", 2),
    ("o<object>", "", "o.inc(4)", "x = 1", 1),
    ("o<any>", "", "o.inc(4)", "x = 1", 1),
    ("", "let o = {inc: (x) => x + 1}\n let p = o", "p.inc(9)", "x = f()", 10),
])
def test_an_object_receiver_may_call_the_lambda_it_holds(params, setup, call, data, expected):
    with ZelkDatabase.load_str(source(params, setup, call, data)) as db:
        assert db.get_int("x") == expected
