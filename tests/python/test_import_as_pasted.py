"""An imported file gives what its text pasted into the importer gives: the same values, or a
failure on both sides, in every error-handling mode, with or without a fault the mode may go
past, through every door (a file, a string, a merge of files, an encrypted build read back).
An imported file that writes no CONFIG section of its own is read as its importer reads."""

import json
import tempfile
from pathlib import Path

import pytest
from hypothesis import assume, given, settings
from hypothesis import strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

MODES = ["halt", "continue", "recover"]

# A fault of the library's text, as section lines: (ENUMS, QUICKFUNCS, DATA) additions.
FAULTS = {
    "none": ("", "", ""),
    "function body": ("", "  ~bad<int>() { return 1 +* 2 }\n", ""),
    "data entry": ("", "", "  junk = 1 2\n"),
    "enum field": ("  F { P = , Q }\n", "", ""),
    "unknown function": ("", "  ~bad<int>() { return nope() }\n", ""),
}

fields = st.lists(st.one_of(st.none(), st.integers(-5, 5)), min_size=1, max_size=4)


def numbers(values):
    """The numbers of the enum's members: a written one, else one more than the one before."""
    out, next_number = [], 0
    for v in values:
        out.append(next_number if v is None else v)
        next_number = out[-1] + 1
    return out


def lib_parts(values, fault):
    """The library's sections and DATA lines: an enum E with `values` (None: implicit), a
    function reading it with a default, and the fault's lines."""
    enum_fault, function_fault, data_fault = FAULTS[fault]
    members = ", ".join(f"M{i}" if v is None else f"M{i} = {v}" for i, v in enumerate(values))
    last = f"M{len(values) - 1}"
    sections = (f"@ENUMS(\n  E {{ {members} }}\n{enum_fault})\n"
                f"@QUICKFUNCS(\n  ~f<int>(n<int> = 3) {{ return n * 100 + E.{last} }}\n"
                f"  ~g<any>() {{ return {{ a: [E.M0, E.{last}], k: E.{last} }} }}\n{function_fault})\n")
    return sections, f"  own = 1\n{data_fault}"


def uses(ns):
    return f"  x = {ns}f()\n  y = {ns}f(2)\n  z = {ns}g()\n"


def texts(folder, mode, values, fault, lib_path):
    """The importing text and the same with the library pasted in."""
    config = f"@CONFIG(\n  error_handling -> \"{mode}\"\n)\n"
    sections, lib_data = lib_parts(values, fault)
    (folder / "lib.zelk").write_text(sections + f"@DATA(\n{lib_data})\n")
    imported = config + f'@IMPORTS(\n  l from "{lib_path}"\n)\n@DATA(\n{uses("l.")})\n'
    pasted = config + sections + f"@DATA(\n{lib_data}{uses('')})\n"
    return imported, pasted


def through(door, folder, text, name):
    """The values x, y and z `text` loads to through `door`, or "failed"."""
    path = folder / f"{name}.zelk"
    try:
        if door == "load_str":
            db = ZelkDatabase.load_str(text)
        elif door == "load":
            path.write_text(text)
            db = ZelkDatabase.load(str(path))
        elif door == "merge_files":
            path.write_text(text)
            db = ZelkMerger().merge_files([str(path)])
        else:
            path.write_text("@DLM(DCompressor.gzip)\n" + text)
            ZelkDatabase.load(str(path))
            db = ZelkDatabase.load_encrypted(f"{path}.enc")
        data = json.loads(db.to_json())
    except ZelkError:
        return "failed"
    return {k: data.get(k) for k in ("x", "y", "z")}


@settings(max_examples=40, deadline=None)
@given(mode=st.sampled_from(MODES), values=fields, fault=st.sampled_from(sorted(FAULTS)),
       door=st.sampled_from(["load", "load_str", "merge_files", "encrypted"]))
def test_an_import_gives_what_its_pasted_text_gives(mode, values, fault, door):
    assume(len(set(numbers(values))) == len(values))  # an enum's numbers are its own
    with tempfile.TemporaryDirectory() as d:
        folder = Path(d)
        # A string has no folder of its own: its import names the file in full.
        lib_path = str(folder / "lib.zelk") if door == "load_str" else "lib.zelk"
        imported, pasted = texts(folder, mode, values, fault, lib_path)
        expected = through(door, folder, pasted, "pasted")
        assert through(door, folder, imported, "main") == expected, (imported, pasted)
        if fault == "none":
            assert expected != "failed"


# A library whose CONFIG writes some keys leaves the others to its importer: one that names
# only its version or its features, two files deep, is read in the importer's mode, as its
# text pasted in is.
PARTIAL_CONFIGS = {
    "version": '@CONFIG(\n  version -> "1.0.0"\n)\n',
    "features": '@CONFIG(\n  features -> "advanced"\n)\n',
}


@pytest.mark.parametrize("door", ["load", "merge_files"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("fault", ["function body", "data entry", "enum field"])
@pytest.mark.parametrize("config", sorted(PARTIAL_CONFIGS))
def test_a_key_a_library_leaves_out_is_read_as_its_importer_reads(tmp_path, config, fault, mode, door):
    sections, lib_data = lib_parts([None, 4], fault)
    (tmp_path / "lib").mkdir()
    (tmp_path / "lib" / "lib.zelk").write_text(PARTIAL_CONFIGS[config] + sections + f"@DATA(\n{lib_data})\n")
    (tmp_path / "mid.zelk").write_text('@IMPORTS(\n  l from "lib/lib.zelk"\n)\n'
                                       "@QUICKFUNCS(\n  ~h<int>() { return l.f(3) }\n)\n")
    head = f"@CONFIG(\n  error_handling -> \"{mode}\"\n)\n"
    imported = head + '@IMPORTS(\n  m from "mid.zelk"\n)\n@DATA(\n  x = m.h()\n  y = 0\n  z = 0\n)\n'
    pasted = head + sections.replace("@QUICKFUNCS(\n", "@QUICKFUNCS(\n  ~h<int>() { return f(3) }\n") + \
        f"@DATA(\n{lib_data}  x = h()\n  y = 0\n  z = 0\n)\n"
    expected = through(door, tmp_path, pasted, "pasted")
    assert through(door, tmp_path, imported, "main") == expected, (imported, pasted)
    assert (expected == "failed") == (mode == "halt")
