"""Paths that name no ordinary file: a device, a FIFO. Every loader that takes a path refuses
them at once, without reading endlessly or waiting for a writer; and a build killed mid-way
leaves no temporaries behind its next run."""

import json
import os
import subprocess
import sys
import textwrap

from tallowcrest.zelk import ZelkDatabase

DATA = "@DATA(\n  x = 1\n)\n"
PAIR = "@DLM(\n  DCompressor.gzip\n  DEncryptor.aes256\n)\n" + DATA


def build(folder, text=PAIR, name="app"):
    path = folder / f"{name}.zelk"
    path.write_text(text)
    ZelkDatabase.load(str(path))
    return path


# Each call runs in a child under a time and a memory bound: a regression hangs on the FIFO
# or reads /dev/zero until memory runs out, and must fail this test, not the run.
CHILD = textwrap.dedent("""
    import json, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger, ZelkWatcher
    calls = {
        "load": lambda p, k: ZelkDatabase.load(p),
        "watcher": lambda p, k: ZelkWatcher(p).check(),
        "merge_files": lambda p, k: ZelkMerger().merge_files([p]),
        "load_encrypted": lambda p, k: ZelkDatabase.load_encrypted(p),
        "key_path": lambda p, k: ZelkDatabase.load_encrypted(k, key_path=p),
        "key beside the data": lambda p, k: ZelkDatabase.load_encrypted(k),
        "audit file": lambda p, k: ZelkDatabase.load(k),
    }
    results = {}
    for name, path, other in json.loads(sys.argv[1]):
        try:
            calls[name](path, other)
            results[name] = None
        except ZelkError as error:
            results[name] = str(error)
    print(json.dumps(results))
""")


def refusals(cases):
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(cases)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_devices_and_fifos_are_refused_by_every_loader(tmp_path):
    build(tmp_path)
    enc = str(tmp_path / "app.zelk.enc")
    fifo = tmp_path / "f.zelk"
    os.mkfifo(fifo)
    zero = tmp_path / "z.zelk"
    zero.symlink_to("/dev/zero")
    # A FIFO under the names the encrypted load and the auditor look for beside their files.
    beside = tmp_path / "beside"
    beside.mkdir()
    build(beside)
    os.unlink(beside / "app.zelk.key")
    os.mkfifo(beside / "app.zelk.key")
    audited = tmp_path / "audited"
    audited.mkdir()
    (audited / "app.zelk").write_text("@DLM(DAuditor.diy)\n" + DATA)
    os.mkfifo(audited / "app.zelk.au")

    for special in [str(fifo), str(zero)]:
        found = refusals([[name, special, enc] for name in ["load", "watcher", "merge_files", "load_encrypted",
                                                             "key_path"]])
        assert found["load"] == f"[zelk:load] Failed to read file {special}: not a regular file"
        assert found["watcher"] == f"[zelk:watch.check] Failed to read file {special}: not a regular file"
        assert found["merge_files"].endswith(f"{special}: not a regular file")
        assert found["load_encrypted"] == (
            f"[zelk:load_encrypted] Failed to read encrypted file {special}: not a regular file")
        assert found["key_path"] == f"[zelk:load_encrypted] Failed to read key file '{special}': not a regular file\n  in {enc}"

    found = refusals([["key beside the data", "", str(beside / "app.zelk.enc")],
                      ["audit file", "", str(audited / "app.zelk")]])
    key = beside / "app.zelk.key"
    assert found["key beside the data"] == f"[zelk:load_encrypted] Failed to read key file '{key}': not a regular file\n  in {beside / 'app.zelk.enc'}"
    assert "is not a regular file; it is left untouched" in found["audit file"]


# A killed build leaves temporaries named after its outputs ("{name}.tmp-" and 16 hex digits);
# the next build of the folder removes them, and nothing else.
def test_a_build_removes_the_temporaries_a_killed_build_left(tmp_path):
    source = build(tmp_path, "@DLM(\n  DCompressor.gzip\n  DEncryptor.aes256\n  DAuditor.diy\n)\n" + DATA)
    stale = [tmp_path / f"app.zelk.{kind}.tmp-{digits}" for kind, digits in
             [("enc", "0123456789abcdef"), ("key", "fedcba9876543210"), ("au", "00000000deadbeef")]]
    kept = [tmp_path / "app.zelk.enc.tmp-0123", tmp_path / "app.zelk.enc.tmp-0123456789ABCDEF",
            tmp_path / "other.zelk.enc.tmp-0123456789abcdef", tmp_path / "app.zelk.key.tmp-ghijklmnopqrstuv"]
    for path in stale + kept:
        path.write_bytes(b"partial")
    ZelkDatabase.load(str(source))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["app.zelk", "app.zelk.enc", "app.zelk.key", "app.zelk.au"] + [p.name for p in kept])
    assert ZelkDatabase.load_encrypted(str(tmp_path / "app.zelk.enc")).get_int("x") == 1
