"""A large document under a limit on the process's address space: it loads when its data fits,
and a load that cannot get the memory it needs fails with a ZelkError that says so and how
large its input was, through every door. Each case runs in a child process with the limit set
a measured amount above what the child already holds."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

pytestmark = [pytest.mark.footprint,
              pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs /proc")]

# Records whose long member names repeat (a store shares their text), so the data the load
# keeps is small beside the text: what limits such a document is what the reading reserves.
CHILD_HEAD = textwrap.dedent("""
    import json, os, resource, sys
    from tallowcrest.zelk import ZelkDatabase, ZelkError

    def document(n):
        return json.dumps({"recs": [{"m" * 299 + "1": i, "n" * 2047 + "2": str(i), "x": {"m" * 299 + "1": -i}}
                                    for i in range(n)]})

    def limit_above_now(extra):
        size = int(next(l for l in open("/proc/self/status") if l.startswith("VmSize")).split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + extra, resource.getrlimit(resource.RLIMIT_AS)[1]))
""")

# json.loads holds this document in about 2.2x its text; a reader that reserves by the text's
# length alone asked for 16x it.
FITS_CHILD = CHILD_HEAD + textwrap.dedent("""
    text = document(int(sys.argv[1]))
    ZelkDatabase.load_str("@DATA(\\n  a = 1\\n)\\n")  # the first load's own set-up is not the document's
    limit_above_now(10 * len(text))
    db = ZelkDatabase.from_json(text)
    last = int(sys.argv[1]) - 1
    print(db.get_int(f"recs[{last}].x.{'m' * 299}1"), db.get_string(f"recs[{last}].{'n' * 2047}2"))
""")


def test_a_large_document_loads_in_a_few_times_its_size():
    child = subprocess.run([sys.executable, "-c", FITS_CHILD, "8000"], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.split() == ["-7999", "7999"]


# Each door's text is written to a file first, by this process; the child reads it and loads it
# with less room than its input. The texts are all different, so the data must hold them.
DOORS_CHILD = CHILD_HEAD + textwrap.dedent("""
    door, path = sys.argv[1], sys.argv[2]
    with open(path) as file:
        text = file.read()
    call = {"load": lambda: ZelkDatabase.load(path), "load_str": lambda: ZelkDatabase.load_str(text),
            "from_json": lambda: ZelkDatabase.from_json(text), "from_toml": lambda: ZelkDatabase.from_toml(text)}[door]
    twin = {"load": lambda: ZelkDatabase.try_load(path), "load_str": lambda: ZelkDatabase.try_load_str(text),
            "from_json": lambda: ZelkDatabase.try_from_json(text),
            "from_toml": lambda: ZelkDatabase.try_from_toml(text)}[door]
    ZelkDatabase.load_str("@DATA(\\n  a = 1\\n)\\n")
    limit_above_now(len(text) // 4)
    try:
        call()
        print(json.dumps({"error": None}))
    except ZelkError as error:
        result = twin()
        print(json.dumps({"error": str(error), "size": len(text), "twin": result.is_failure and result.error}))
    print(ZelkDatabase.load_str("@DATA(\\n  a = 1\\n)\\n").get_int("a"))  # the process goes on
""")


@pytest.fixture(scope="module")
def door_texts(tmp_path_factory):
    from tallowcrest.zelk import ZelkDatabase
    folder = tmp_path_factory.mktemp("doors")
    text = json.dumps({"recs": [{"v": f"{i}:" + "x" * 2000} for i in range(4000)]})
    db = ZelkDatabase.from_json(text)
    texts = {"from_json": text, "load_str": db.to_zelk(), "load": db.to_zelk(), "from_toml": db.to_toml()}
    for door, body in texts.items():
        (folder / f"{door}.txt").write_text(body)
    return folder


@pytest.mark.parametrize("door", ["from_json", "load_str", "load", "from_toml"])
def test_a_load_without_the_memory_it_needs_says_so_and_how_large_its_input_was(door, door_texts):
    child = subprocess.run([sys.executable, "-c", DOORS_CHILD, door, str(door_texts / f"{door}.txt")],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    lines = child.stdout.splitlines()
    outcome = json.loads(lines[0])
    assert lines[1] == "1"
    error = outcome["error"]
    assert error is not None, "loaded in less memory than its input"
    assert error.startswith(f"[zelk:{door}] Out of memory"), error
    assert f"{outcome['size']} bytes" in error, error
    assert outcome["twin"] == "ZelkError: " + error
