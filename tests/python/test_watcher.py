"""ZelkWatcher: reloads when the file's stamp (time to the nanosecond, size, inode, device)
differs from the last successful load; times come from os.utime, never from sleeping."""

import os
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
