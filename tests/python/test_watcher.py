"""ZelkWatcher: reloads when the file's stamp (time to the nanosecond, size, inode, device)
differs from the last successful load; times come from os.utime, never from sleeping."""

import os
import subprocess
import sys
import textwrap
import shutil

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkWatcher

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
    db, changed = w.check()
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
    w.check()
    edit(source)
    assert w.has_changed()
    db, changed = w.check()
    assert changed and db is not None
    assert w.check() == (None, False)


def test_force_reload_always_loads(source):
    w = ZelkWatcher(str(source))
    a, b = w.force_reload(), w.force_reload()
    assert a is not b and a.get_int("x") == b.get_int("x") == 1
    assert w.has_loaded and w.check() == (None, False)


def test_a_failed_reload_keeps_the_last_good_state(source):
    w = ZelkWatcher(str(source))
    db, _ = w.check()
    write(source, "@DATA(\n  x = \n)", T0 + 1)
    with pytest.raises(ZelkError, match=r"^\[zelk:watch\.check\] Parse failed: "):
        w.check()
    assert w.has_loaded and w.has_changed()
    assert db.get_int("x") == 1  # a database handed out earlier stays as it was
    with pytest.raises(ZelkError, match=r"^\[zelk:watch\.force_reload\] "):
        w.force_reload()
    write(source, "@DATA(\n  x = 2\n)", T0 + 1)  # fixed, with the same time as the broken one
    db, changed = w.check()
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
    loaded.check()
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
    a.check()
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
    assert w.check()[0].get_int("port") == 8080
    code = "import os, shutil, sys, textwrap\npath = sys.argv[1]\n" + textwrap.dedent(CHILD_EDITS[edit])
    subprocess.run([sys.executable, "-c", code, str(path)], check=True, timeout=60)
    assert os.stat(path).st_mtime_ns == T0 and len(path.read_text()) == len("@DATA(\n  port = 8080\n)")
    assert w.has_changed()
    db, changed = w.check()
    assert changed and db.get_int("port") == 9090
    assert w.check() == (None, False) and not w.has_changed()


# A file saved within the clock's resolution of its load is read again at the next check,
# which compares the text: the same text is no change, however often the check is made.
def test_a_just_saved_file_is_compared_by_its_text(tmp_path):
    path = tmp_path / "app.zelk"
    path.write_text("@DATA(\n  port = 8080\n)")
    w = ZelkWatcher(str(path))
    w.check()
    for _ in range(3):
        assert w.check() == (None, False) and not w.has_changed()


# An editor that saves in place first cuts the file short: a file caught empty (or holding
# only blank lines) is no new configuration. The check fails, the watcher keeps its last good
# state, and the save that refills the file is the next change.
@pytest.mark.parametrize("blank", ["", "\n\n  \t\n"], ids=["0 bytes", "blank lines"])
def test_a_file_caught_mid_save_is_no_reload(tmp_path, blank):
    path = tmp_path / "app.zelk"
    write(path, "@DATA(\n  port = 8080\n)")
    w = ZelkWatcher(str(path))
    db, _ = w.check()
    child = "import sys\nwith open(sys.argv[1], 'w') as f:\n    f.write(sys.argv[2])\n"
    subprocess.run([sys.executable, "-c", child, str(path), blank], check=True, timeout=60)
    for call, context in ((w.check, "watch.check"), (w.force_reload, "watch.force_reload")):
        with pytest.raises(ZelkError) as info:
            call()
        assert str(info.value).startswith(f"[zelk:{context}] Source file is empty: {path}")
    assert w.has_loaded and w.has_changed() and db.get_int("port") == 8080
    subprocess.run([sys.executable, "-c", child, str(path), "@DATA(\n  port = 9090\n)"], check=True, timeout=60)
    db, changed = w.check()
    assert changed and db.get_int("port") == 9090
    assert w.check() == (None, False)
