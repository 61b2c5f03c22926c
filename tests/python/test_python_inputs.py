"""The Python surface takes what Python gives it: file names as os.listdir gives them (a name
that is not UTF-8 arrives with surrogate escapes), builder names it can write back, and
defaults a Float can hold."""
import contextlib
import io
import math
import os
import sys

import pytest

from tallowcrest.zelk import ZelkBuilder, ZelkDatabase, ZelkError, ZelkMerger, ZelkWatcher

from settled_watch import settled_check

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="file names are bytes on POSIX only")


@pytest.fixture
def odd_name(tmp_path, monkeypatch):
    """A file whose name is not UTF-8, named by the str os.listdir gives for it."""
    monkeypatch.chdir(tmp_path)
    with open(os.path.join(os.fsencode(tmp_path), b"\xff-app.zelk"), "w") as f:
        f.write("@DATA(\n  a = 1\n)")
    [name] = [n for n in os.listdir(".") if n.endswith("-app.zelk")]
    assert "\udcff" in name
    return name


# Every door that takes a file name reaches the file open() reaches.
DOORS = {
    "load": lambda name: ZelkDatabase.load(name),
    "try_load": lambda name: ZelkDatabase.try_load(name).unwrap(),
    "merge_files": lambda name: ZelkMerger().merge_files([name]),
    "merge_files_weighted": lambda name: ZelkMerger().merge_files_weighted([(name, 1.0)]),
    "watcher.check": lambda name: settled_check(ZelkWatcher(name))[0],
    "watcher.force_reload": lambda name: ZelkWatcher(name).force_reload(),
}


@pytest.mark.parametrize("door", DOORS)
def test_a_name_that_is_not_utf8_is_reached(odd_name, door):
    with contextlib.redirect_stderr(io.StringIO()):
        db = DOORS[door](odd_name)
    assert db.get_int("a") == 1


def test_a_watcher_gives_back_the_name_it_was_given(odd_name):
    watcher = ZelkWatcher(odd_name)
    assert watcher.path == odd_name
    assert repr(watcher) == f'ZelkWatcher(path="{odd_name}")'


def test_a_missing_file_of_such_a_name_fails_as_a_result(odd_name):
    missing = odd_name.replace("app", "gone")
    with contextlib.redirect_stderr(io.StringIO()):
        result = ZelkDatabase.try_load(missing)
    assert result.is_failure and "\\xff-gone.zelk" in result.error
    with pytest.raises(ZelkError):
        ZelkDatabase.load_encrypted(missing + ".enc")


# true and false are values wherever a name stands: every kind of builder name refuses them at
# once, as it refuses a name with a blank, instead of writing a source its own to_database
# cannot read.
@pytest.mark.parametrize("word", ["true", "false"])
@pytest.mark.parametrize("build", [
    lambda b, w: b.set_int(w, 1),
    lambda b, w: b.set_string(w, "x"),
    lambda b, w: b.with_table_properties("t", **{w: 1}),
    lambda b, w: b.with_table_properties(f"t.{w}", a=1),
    lambda b, w: b.with_group_array(w, [{"a": 1}]),
    lambda b, w: b.with_group_array("g", [{w: 1}]),
    lambda b, w: b.set_object("o", {w: 1}),
], ids=["flat", "string", "table key", "table path", "group path", "item key", "object key"])
def test_a_value_word_is_refused_as_a_builder_name(word, build):
    builder = ZelkBuilder()
    with pytest.raises(ZelkError) as caught:
        build(builder, word)
    assert str(caught.value).startswith("[zelk] Invalid identifier '")
    assert f"('{word}' is a value, not a name)" in str(caught.value)
    # A name that merely contains the word stays a name.
    build(ZelkBuilder(), word + "_x")


def test_names_near_the_value_words_still_build():
    db = ZelkBuilder().set_int("truth", 1).set_int("false_start", 2).with_table_properties(
        "t", true_north=3).to_database()
    assert (db.get_int("truth"), db.get_int("false_start"), db.get_int("t.true_north")) == (1, 2, 3)


# A finite default no Float can hold is refused, as get_int refuses one past its range; what
# a Float holds (its largest value included) and the infinities pass.
@pytest.mark.parametrize("default, expected", [
    (1e39, OverflowError), (-3.5e38, OverflowError), (3.5e38, OverflowError),
    (3.4028235e38, 3.4028234663852886e38), (-3.4028235e38, -3.4028234663852886e38),
    (float("inf"), math.inf), (float("-inf"), -math.inf), (0.1, 0.10000000149011612), (7, 7.0),
])
def test_get_float_default_must_fit_a_float(default, expected):
    db = ZelkDatabase.load_str("@DATA(a = 1)")
    if expected is OverflowError:
        with pytest.raises(OverflowError):
            db.get_float("missing", default)
        return
    assert db.get_float("missing", default) == expected


# An error naming a file whose name is not UTF-8 shows the byte as Python's repr of the name
# does (\xff), on every road that names the file.
def test_an_error_shows_the_byte_of_a_name_that_is_not_utf8(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    missing = os.fsdecode(b"miss\xff.zelk")
    calls = {
        "load": lambda: ZelkDatabase.load(missing),
        "watch.check": lambda: ZelkWatcher(missing).check(),
        "load_encrypted": lambda: ZelkDatabase.load_encrypted(missing),
    }
    for context, call in calls.items():
        with contextlib.redirect_stderr(io.StringIO()), pytest.raises(ZelkError) as e:
            call()
        assert "miss\\xff.zelk" in str(e.value), (context, str(e.value))
        assert "\ufffd" not in str(e.value)
