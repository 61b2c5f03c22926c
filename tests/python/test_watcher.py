"""ZelkWatcher: reloads when the file's stamp (time to the nanosecond, size, inode, device)
differs from the last successful load, once the new version has settled; times come from
os.utime, and the only waiting is for a save to settle."""

import contextlib
import io
import json
import os
import subprocess
import sys
import textwrap
import time
import shutil

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkWatcher

from settled_watch import settled_check

T0 = 1_700_000_000_000_000_000  # a fixed time in nanoseconds


def write(path, text, ns=T0):
    path.write_text(text)
    os.utime(path, ns=(ns, ns))


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "app.zelk"
    write(path, "@DATA(\n  x = 1\n)")
    return path


def test_first_check_loads_then_waits_for_a_change(source):
    w = ZelkWatcher(str(source))
    assert (w.has_loaded, w.has_changed()) == (False, True)
    db, changed = settled_check(w)
    assert changed and isinstance(db, ZelkDatabase) and db.get_int("x") == 1
    assert (w.has_loaded, w.has_changed()) == (True, False)
    assert w.check() == (None, False)


# Each edit keeps something the old watcher compared alone, and is still seen.
EDITS = [
    ("a later time", lambda p: os.utime(p, ns=(T0 + 1, T0 + 1))),
    ("an earlier time", lambda p: os.utime(p, ns=(T0 - 10**9, T0 - 10**9))),
    ("the same content, a new time", lambda p: write(p, p.read_text(), T0 + 5)),
    # Written within the same tick of a coarse clock: only the size tells.
    ("the same time, another size", lambda p: write(p, "@DATA(\n  x = 22\n)")),
    # Replaced by a copy that keeps the time (cp -p, a rename over it): only the inode tells.
    ("the same time and size, another file", lambda p: replace_keeping_time(p, "@DATA(\n  x = 3\n)")),
]


def replace_keeping_time(path, text):
    other = path.with_name("other.zelk")
    write(other, text)
    shutil.copystat(path, other)
    os.replace(other, path)


@pytest.mark.parametrize("what, edit", EDITS, ids=[e[0] for e in EDITS])
def test_every_kind_of_change_is_seen(source, what, edit):
    w = ZelkWatcher(str(source))
    settled_check(w)
    edit(source)
    assert w.has_changed()
    db, changed = settled_check(w)
    assert changed and db is not None
    assert w.check() == (None, False)


def test_force_reload_always_loads(source):
    w = ZelkWatcher(str(source))
    a, b = w.force_reload(), w.force_reload()
    assert a is not b and a.get_int("x") == b.get_int("x") == 1
    assert w.has_loaded and w.check() == (None, False)


def test_a_failed_reload_keeps_the_last_good_state(source):
    w = ZelkWatcher(str(source))
    db, _ = settled_check(w)
    write(source, "@DATA(\n  x = \n)", T0 + 1)
    with pytest.raises(ZelkError, match=r"^\[zelk:watch\.check\] Parse failed: "):
        settled_check(w)
    assert w.has_loaded and w.has_changed()
    assert db.get_int("x") == 1  # a database handed out earlier stays as it was
    with pytest.raises(ZelkError, match=r"^\[zelk:watch\.force_reload\] "):
        w.force_reload()
    write(source, "@DATA(\n  x = 2\n)", T0 + 1)  # fixed, with the same time as the broken one
    db, changed = settled_check(w)
    assert changed and db.get_int("x") == 2


def test_a_missing_file(tmp_path, source):
    missing = str(tmp_path / "missing.zelk")
    w = ZelkWatcher(missing)
    stat_error = f"hot_reload: cannot stat '{missing}': No such file or directory"
    for call, context in ((w.check, "watch.check"), (w.has_changed, "watch.has_changed"),
                          (w.force_reload, "watch.force_reload")):
        with pytest.raises(ZelkError) as info:
            call()
        assert str(info.value) == f"[zelk:{context}] {stat_error}"
    assert not w.has_loaded
    loaded = ZelkWatcher(str(source))
    settled_check(loaded)
    source.unlink()
    with pytest.raises(ZelkError, match=r"^\[zelk:watch\.check\] hot_reload: cannot stat"):
        loaded.check()
    assert loaded.has_loaded


def test_construction_and_repr(tmp_path):
    path = str(tmp_path / 'odd"name.zelk')
    w = ZelkWatcher(path)
    assert w.path == path and repr(w) == f'ZelkWatcher(path="{path}")'
    assert ZelkWatcher("").path == "" and ZelkWatcher(path=path).path == path
    for bad in (tmp_path, b"x.zelk", None):
        with pytest.raises(TypeError):
            ZelkWatcher(bad)
    # A path holding a NUL is stored as given and refused when the file is looked at.
    nul_path = str(tmp_path / "w.zelk") + "\0x"
    (tmp_path / "w.zelk").write_text("@DATA(\n  a = 1\n)\n")
    w = ZelkWatcher(nul_path)
    assert w.path == nul_path
    for call, context in ((w.check, "watch.check"), (w.has_changed, "watch.has_changed"),
                          (w.force_reload, "watch.force_reload")):
        with pytest.raises(ZelkError) as info:
            call()
        assert str(info.value).startswith(f"[zelk:{context}] ")
    assert not w.has_loaded
    assert ZelkWatcher.__text_signature__ == "(path)"


def test_watchers_are_independent(source):
    a, b = ZelkWatcher(str(source)), ZelkWatcher(str(source))
    settled_check(a)
    assert b.has_changed() and not a.has_changed()


# Another program saves the file while the watcher holds its last load; every save keeps what
# the stamp's time, size and inode could tell, and is still seen: the status-change time moves
# with every write and rename, and no program can set it back.
CHILD_EDITS = {
    # Rewritten in place with the same size, its time set back to the loaded version's.
    "in place, time set back": """
        st = os.stat(path)
        with open(path, "r+") as f:
            f.write(open(path).read().replace("8080", "9090"))
        os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
    """,
    # A new version with the same time copied over the file (shutil.copy2 keeps the time).
    "copy2 with the same time": """
        st = os.stat(path)
        new = path + ".new"
        with open(new, "w") as f:
            f.write(open(path).read().replace("8080", "9090"))
        os.utime(new, ns=(st.st_atime_ns, st.st_mtime_ns))
        shutil.copy2(new, path)
    """,
    # A broken version renamed in, then a fix of the first version's size with its time: the
    # freed inode number may be handed out again.
    "broken then fixed, renamed in": """
        st = os.stat(path)
        for text in ("@DATA(\\n  port = \\n)", open(path).read().replace("8080", "9090")):
            new = path + ".new"
            with open(new, "w") as f:
                f.write(text)
            os.utime(new, ns=(st.st_atime_ns, st.st_mtime_ns))
            os.replace(new, path)
    """,
}


@pytest.mark.parametrize("edit", CHILD_EDITS)
def test_a_save_by_another_program_is_seen(tmp_path, edit):
    path = tmp_path / "app.zelk"
    write(path, "@DATA(\n  port = 8080\n)")
    w = ZelkWatcher(str(path))
    assert settled_check(w)[0].get_int("port") == 8080
    code = "import os, shutil, sys, textwrap\npath = sys.argv[1]\n" + textwrap.dedent(CHILD_EDITS[edit])
    subprocess.run([sys.executable, "-c", code, str(path)], check=True, timeout=60)
    assert os.stat(path).st_mtime_ns == T0 and len(path.read_text()) == len("@DATA(\n  port = 8080\n)")
    assert w.has_changed()
    db, changed = settled_check(w)
    assert changed and db.get_int("port") == 9090
    assert w.check() == (None, False) and not w.has_changed()


# A file saved within the clock's resolution of its load is read again at the next check,
# which compares the text: the same text is no change, however often the check is made.
def test_a_just_saved_file_is_compared_by_its_text(tmp_path):
    path = tmp_path / "app.zelk"
    path.write_text("@DATA(\n  port = 8080\n)")
    w = ZelkWatcher(str(path))
    settled_check(w)
    for _ in range(3):
        assert w.check() == (None, False) and not w.has_changed()


# An editor that saves in place first cuts the file short: a file caught empty (or holding
# only blank lines, or a byte-order mark) is no new configuration. The check waits for it
# to settle and then fails, the watcher keeps its last good state, and the save that refills
# the file is the next change.
@pytest.mark.parametrize("blank", ["", "\n\n  \t\n", "\ufeff", "\ufeff\n\n"],
                         ids=["0 bytes", "blank lines", "byte-order mark", "mark and blank lines"])
def test_a_file_caught_mid_save_is_no_reload(tmp_path, blank):
    path = tmp_path / "app.zelk"
    write(path, "@DATA(\n  port = 8080\n)")
    w = ZelkWatcher(str(path))
    db, _ = settled_check(w)
    child = "import sys\nwith open(sys.argv[1], 'w') as f:\n    f.write(sys.argv[2])\n"
    subprocess.run([sys.executable, "-c", child, str(path), blank], check=True, timeout=60)
    for call, context in ((lambda: settled_check(w), "watch.check"), (w.force_reload, "watch.force_reload")):
        with pytest.raises(ZelkError) as info:
            call()
        assert str(info.value).startswith(f"[zelk:{context}] Source file is empty: {path}")
    assert w.has_loaded and w.has_changed() and db.get_int("port") == 8080
    subprocess.run([sys.executable, "-c", child, str(path), "@DATA(\n  port = 9090\n)"], check=True, timeout=60)
    db, changed = settled_check(w)
    assert changed and db.get_int("port") == 9090
    assert w.check() == (None, False)


# A check right after a save hands nothing over: the new version must stand unchanged for a
# quarter of a second first. Meanwhile the watcher keeps its state; a file last written that
# long ago is handed over at the first check.
def test_a_new_version_is_handed_over_once_it_has_settled(tmp_path):
    path = tmp_path / "app.zelk"
    path.write_text("@DATA(\n  port = 8080\n)")
    w = ZelkWatcher(str(path))
    assert w.check() == (None, False) and not w.has_loaded and w.has_changed()
    time.sleep(0.3)
    db, changed = w.check()
    assert changed and db.get_int("port") == 8080
    path.write_text("@DATA(\n  port = 9090\n)")
    assert w.check() == (None, False) and w.has_changed()
    db, changed = settled_check(w)
    assert changed and db.get_int("port") == 9090
    assert w.check() == (None, False) and not w.has_changed()


KEYS = "abcdefghijklmnopqrstuvwxyz"
HEADER = "// header comment\n"


def version_text(n, mode):
    """One version: its number in every key, all versions of one length."""
    return (HEADER + f'@CONFIG(version -> "1.0.0", error_handling -> {mode})\n@DATA(\n'
            + "".join(f'  {key} = "v{n:04d}"\n' for key in KEYS) + ")\n")


# Where a save is caught: the writer writes up to there, pauses, then writes the rest. Opened
# "w" the file is first cut to nothing; opened "r+" the new version is written over the old
# one, whose back shows until the rest is written.
CUTS = {
    "cut to the header comment": ("w", lambda text: len(HEADER)),
    "cut to the CONFIG line": ("w", lambda text: text.index("@DATA(")),
    "cut before the closing )": ("w", lambda text: len(text) - 2),
    "cut to its first half": ("w", lambda text: len(text) // 2),
    "in place, first half over the old": ("r+", lambda text: len(text) // 2),
}

WRITER = textwrap.dedent("""
    import json, sys, time
    path = sys.argv[1]
    for text, open_mode, cut, stand in json.loads(sys.argv[2]):
        with open(path, open_mode) as f:
            f.write(text[:cut])
            f.flush()
            time.sleep(0.01)
            f.write(text[cut:])
            f.truncate()
        time.sleep(stand)
""")


# Another program saves the watched file in every pattern above, some saves standing long
# enough to settle and some replaced at once, while the watcher is checked every few
# milliseconds: whatever it hands over is one whole version, and every version that stood
# is handed over. In Halt a caught save would load as an empty database or fail; in Continue
# a save cut before its closing ) would load as part of one version.
@pytest.mark.parametrize("mode", ["halt", "continue"])
def test_a_save_in_progress_is_never_handed_over(tmp_path, mode):
    path = tmp_path / "app.zelk"
    path.write_text(version_text(0, mode))
    w = ZelkWatcher(str(path))
    assert settled_check(w)[0].get_string("a") == "v0000"
    plan, stood = [], []
    for name, (open_mode, cut) in CUTS.items():
        for stand in (0.02, 0.6):
            n = len(plan) + 1
            text = version_text(n, mode)
            plan.append([text, open_mode, cut(text), stand])
            if stand > 0.1:
                stood.append(f"v{n:04d}")
    handed = []
    writer = subprocess.Popen([sys.executable, "-c", WRITER, str(path), json.dumps(plan)])
    try:
        deadline = time.monotonic() + 60
        with contextlib.redirect_stderr(io.StringIO()):
            while writer.poll() is None and time.monotonic() < deadline:
                db, changed = w.check()
                if changed:
                    values = json.loads(db.to_json())
                    assert set(values) == set(KEYS) and len(set(values.values())) == 1, values
                    handed.append(values["a"])
                time.sleep(0.002)
    finally:
        writer.kill()
        writer.wait()
    assert writer.returncode == 0
    assert set(stood) <= set(handed), (stood, handed)
    assert handed == sorted(handed)


# A save no check has seen yet is judged by its age: 50 ms old it is not handed over (it may
# be a save in progress), 0.4 s old it is, at the first check.
def test_a_version_is_held_until_it_is_old_enough(tmp_path):
    path = tmp_path / "app.zelk"
    path.write_text("@DATA(\n  port = 1\n)")
    w = ZelkWatcher(str(path))
    assert settled_check(w)[0].get_int("port") == 1
    young = 0
    for n in range(2, 5):
        path.write_text(f"@DATA(\n  port = {n}\n)")
        written = time.monotonic()
        time.sleep(0.05)
        db, changed = w.check()
        if time.monotonic() - written < 0.2:  # the check ran while the save was young
            young += 1
            assert (db, changed) == (None, False), n
        time.sleep(0.4)
        path.write_text(f"@DATA(\n  port = {n * 10}\n)")
        time.sleep(0.4)
        db, changed = w.check()
        assert changed and db.get_int("port") == n * 10
    assert young > 0


FLIPPER = textwrap.dedent("""
    import json, os, sys, time
    folder, link, first, second, seconds = sys.argv[1:6]
    flips, end = [], time.monotonic() + float(seconds)
    while time.monotonic() < end:
        os.symlink(first if len(flips) % 2 else second, os.path.join(folder, "next"))
        os.replace(os.path.join(folder, "next"), os.path.join(folder, link))
        flips.append(time.monotonic())
        time.sleep(0.08)
    print(json.dumps(flips))
""")


# A link re-pointed between two files written long before is a new version as a save is,
# whether it names the file or a folder on its path: while another program flips it every
# 80 ms no version stands for 0.25 s, so none is handed over (but for a flip the flipper
# itself was late with); once it stops, the last one is.
@pytest.mark.parametrize("through", ["the file", "its folder"])
def test_a_link_flipped_between_old_files_settles_like_a_file(tmp_path, through):
    for name in ("a", "b"):
        (tmp_path / name).mkdir()
        (tmp_path / name / "app.zelk").write_text(f"@DATA(\n  which = \"{name}\"\n)")
        (tmp_path / f"{name}.zelk").write_text(f"@DATA(\n  which = \"{name}\"\n)")
    if through == "the file":
        link, targets, watched = "app.zelk", ("a.zelk", "b.zelk"), tmp_path / "app.zelk"
    else:
        link, targets, watched = "current", ("a", "b"), tmp_path / "current" / "app.zelk"
    os.symlink(targets[0], tmp_path / link)
    time.sleep(0.3)
    w = ZelkWatcher(str(watched))
    assert settled_check(w)[0].get_string("which") == "a"
    flipper = subprocess.Popen([sys.executable, "-c", FLIPPER, str(tmp_path), link, *targets, "1.2"],
                               stdout=subprocess.PIPE, text=True)
    handed = []
    try:
        deadline = time.monotonic() + 30
        while flipper.poll() is None and time.monotonic() < deadline:
            db, changed = w.check()
            if changed:
                handed.append(time.monotonic())
            time.sleep(0.01)
        flips = json.loads(flipper.communicate(timeout=30)[0])
    finally:
        flipper.kill()
        flipper.wait()
    late = sum(1 for before, after in zip(flips, flips[1:]) if after - before >= 0.25)
    during = [t for t in handed if flips[0] <= t <= flips[-1]]
    assert len(during) <= late, (len(during), late, len(flips))
    db, changed = settled_check(w)
    assert changed and db.get_string("which") == ("b" if len(flips) % 2 else "a")
