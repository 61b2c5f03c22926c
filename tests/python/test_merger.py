"""ZelkMerger: strategies by name, merges of files and of source texts, errors and what a
failed merge leaves behind (nothing)."""

import contextlib
import io
import math
import os
import tempfile

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger, ZelkResult


def flat(db):
    """Every stored path with its JSON text, in the store's order."""
    return {k: db.get_json(k) for k in db.get_keys("")}


@pytest.fixture
def files(tmp_path):
    def write(name, text):
        path = tmp_path / name
        path.write_text(text)
        return str(path)

    return write


def test_repr_and_strategy_names():
    m = ZelkMerger()
    assert repr(m) == "ZelkMerger(strategy=WeightedPriority, array_strategy=ConcatDedup)"
    assert m.with_strategy("primary_wins") is m
    assert m.with_array_strategy(strategy="replace") is m
    assert repr(m) == "ZelkMerger(strategy=PrimaryWins, array_strategy=Replace)"
    for bad in ["Primary_Wins", "primary", " primary_wins", ""]:
        with pytest.raises(ZelkError) as e:
            m.with_strategy(bad)
        assert str(e.value) == (
            f"[zelk] Unknown merge strategy '{bad}'. Expected one of: weighted_priority, primary_wins, "
            "secondary_wins, throw_on_conflict."
        )
    with pytest.raises(ZelkError, match=r"^\[zelk\] Unknown array merge strategy 'dedup'. Expected one of: "
                       r"replace, concat, concat_dedup\.$"):
        m.with_array_strategy("dedup")
    with pytest.raises(TypeError, match="strategy"):
        m.with_strategy(1)
    assert repr(m) == "ZelkMerger(strategy=PrimaryWins, array_strategy=Replace)"


# {sources, strategy, array strategy, merged data or error}
A = "@DATA(port = 8080\n  host = \"a\"\n  srv: k = 1, j = 2\n  g:: 1, 2)"
B = "@DATA(port = 8081\n  srv: k = 3, m = 4\n  g:: 2, 3, 3)"
CONFLICT = "[zelk:merge] Conflict between source[0] ('base') and source[1] ('patch') (ThrowOnConflict)"
CASES = [
    ("weighted_priority", "concat_dedup", (1.0, 0.5),
     {"port": "8080", "host": '"a"', "srv": '{"k":1,"j":2,"m":4}', "g": "[1,2,3]"}),
    ("weighted_priority", "concat_dedup", (0.2, 0.5),
     {"port": "8081", "host": '"a"', "srv": '{"k":3,"j":2,"m":4}', "g": "[2,3,3,1]"}),
    ("primary_wins", "replace", (0.0, 1.0),
     {"port": "8080", "host": '"a"', "srv": '{"k":1,"j":2,"m":4}', "g": "[1,2]"}),
    ("secondary_wins", "concat", (1.0, 0.0),
     {"port": "8081", "host": '"a"', "srv": '{"k":3,"j":2,"m":4}', "g": "[2,3,3,1,2]"}),
    ("throw_on_conflict", "concat_dedup", (1.0, 1.0), "; ".join(
        [CONFLICT + " at DATA.port: 8080 from source[0] against 8081 from source[1]"]
        + [CONFLICT[len("[zelk:merge] "):] + f" at {path}" for path in (
            "DATA.srv.k: 1 from source[0] against 3 from source[1]",
            "DATA.g: the group array [1,2] from source[0] against the group array [2,3,3] from source[1]")])),
]


@pytest.mark.parametrize("strategy, array_strategy, weights, expected", CASES)
def test_strategies(strategy, array_strategy, weights, expected):
    m = ZelkMerger().with_strategy(strategy).with_array_strategy(array_strategy)
    sources = [("base", A, weights[0]), ("patch", B, weights[1])]
    if isinstance(expected, str):
        with pytest.raises(ZelkError) as e:
            m.merge_strings(sources)
        assert str(e.value) == expected
    else:
        got = flat(m.merge_strings(sources))
        assert {k: got[k] for k in expected} == expected


SELF_COPY = """@CONFIG(version -> "1.0.0")
@ENUMS(Tier { Free = 0, Paid })
@QUICKFUNCS(
  ~twice<int>(a<int>) {
    let b = a * 2
    return b
  }
)
@DATA(
  ports = [80, 443]
  neg = -0.0
  tier = Tier.Paid
  tags = t:(1, "x")
  name = { a = 1, b = [{ c = 2 }] }
  srv: host = "h", opts = { x = [1, 2] }
  groups:: { n = 1 }, { n = 2 }
)
@SECURITY(encryption -> { algorithm = "aes" })
"""


@pytest.mark.parametrize("strategy", ["weighted_priority", "primary_wins", "secondary_wins", "throw_on_conflict"])
@pytest.mark.parametrize("array_strategy", ["replace", "concat", "concat_dedup"])
def test_a_source_merged_with_its_copy_is_itself(strategy, array_strategy):
    # The copy stands on other lines: positions are no part of a value.
    m = ZelkMerger().with_strategy(strategy).with_array_strategy(array_strategy)
    merged = m.merge_strings([("a", SELF_COPY, 1.0), ("b", "\n\n" + SELF_COPY, 1.0)])
    assert flat(merged) == flat(ZelkDatabase.load_str(SELF_COPY))


def test_merge_files_weights_by_position(files):
    paths = [files(f"s{i}.zelk", f"@DATA(v = {i}\n  only{i} = true)") for i in range(3)]
    assert flat(ZelkMerger().merge_files(paths[:1])) == {"v": "0", "only0": "true"}
    merged = ZelkMerger().merge_files(paths)
    assert merged.get_int("v") == 0 and all(merged.get_bool(f"only{i}") for i in range(3))
    assert ZelkMerger().with_strategy("secondary_wins").merge_files(paths).get_int("v") == 2
    # The middle file (0.5) beats the last (0.0) once the first is left out.
    assert ZelkMerger().merge_files_weighted([(paths[1], 0.5), (paths[2], 0.0)]).get_int("v") == 1


def test_weights_are_limited_and_must_be_finite(files):
    a, b = files("a.zelk", "@DATA(v = 1)"), files("b.zelk", "@DATA(v = 2)")
    m = ZelkMerger()
    # 5 and -1 become 1.0 and 0.0; ints, bools and objects with __float__ are weights too.

    class Half:
        def __float__(self):
            return 0.5

    assert m.merge_files_weighted([(a, -1), (b, 5)]).get_int("v") == 2
    assert m.merge_files_weighted([(a, True), (b, Half())]).get_int("v") == 1
    for bad in [math.nan, math.inf, -math.inf]:
        with pytest.raises(ZelkError, match=r"^\[zelk\] weight must be a finite number$"):
            m.merge_files_weighted([(a, 1.0), (b, bad)])
        with pytest.raises(ZelkError, match=r"^\[zelk\] weight must be a finite number$"):
            m.merge_strings([("a", "@DATA(v = 1)", bad)])
    with pytest.raises(TypeError):
        m.merge_files_weighted([(a, "1.0")])


def test_argument_errors(files):
    a = files("a.zelk", "@DATA(v = 1)")
    m = ZelkMerger()
    errors = [
        (lambda: m.merge_files([]), "[zelk] merge_files: no paths provided"),
        (lambda: m.merge_files_weighted([]), "[zelk] merge_files_weighted: no paths provided"),
        (lambda: m.merge_files_weighted([[a, 1.0]]),
         "[zelk] merge_files_weighted expects a list of (path, weight) tuples"),
        (lambda: m.merge_files_weighted([(a, 1.0, 2)]), "[zelk] merge_files_weighted expects 2-tuples of (path, weight)"),
        (lambda: m.merge_strings([]), "[zelk] merge_strings: no sources provided"),
        (lambda: m.merge_strings([["l", "@DATA(v = 1)", 1.0]]),
         "[zelk] merge_strings expects a list of (label, source, weight) tuples"),
        (lambda: m.merge_strings([("l", "@DATA(v = 1)")]),
         "[zelk] merge_strings expects 3-tuples of (label, source, weight)"),
    ]
    for call, message in errors:
        with pytest.raises(ZelkError) as e:
            call()
        assert str(e.value) == message
    for call, name in [(lambda: m.merge_files((a,)), "paths"),
                       (lambda: m.try_merge_files((a,)), "paths"),
                       (lambda: m.merge_files_weighted(((a, 1.0),)), "paths_and_weights"),
                       (lambda: m.merge_strings(()), "sources"),
                       (lambda: m.merge_files([a, 3]), "paths"),
                       (lambda: m.merge_strings([(1, "@DATA(v = 1)", 1.0)]), "label")]:
        with pytest.raises(TypeError, match=name):
            call()


def test_try_variants(files):
    a = files("a.zelk", "@DATA(v = 1)")
    m = ZelkMerger()
    ok = m.try_merge_files([a])
    assert isinstance(ok, ZelkResult) and ok.is_success and ok.unwrap().get_int("v") == 1
    assert m.try_merge_files_weighted([(a, 1.0)]).unwrap().get_int("v") == 1
    failures = [
        (m.try_merge_files([]), "ZelkError: [zelk] merge_files: no paths provided"),
        (m.try_merge_files_weighted([[a, 1.0]]),
         "ZelkError: [zelk] merge_files_weighted expects a list of (path, weight) tuples"),
        (m.try_merge_files_weighted([(a, math.nan)]), "ZelkError: [zelk] weight must be a finite number"),
        (m.try_merge_files([a + ".missing"]), f"ZelkError: [zelk:merge] File not found: {a}.missing"),
    ]
    for result, message in failures:
        assert result.is_failure and result.error == message
    assert m.try_merge_files([a, 3]).error.startswith("TypeError: ")


def test_first_failure_wins_and_later_files_are_not_read(files, tmp_path):
    good = files("good.zelk", "@DATA(v = 1)")
    missing = str(tmp_path / "missing.zelk")
    broken = files("broken.zelk", "@DATA(v = )")
    m = ZelkMerger()
    with pytest.raises(ZelkError) as e:
        m.merge_files([good, missing, broken])
    assert str(e.value) == f"[zelk:merge] File not found: {missing}"
    with pytest.raises(ZelkError, match=r"^\[zelk:merge\] Parse failed: "):
        m.merge_files([good, broken, missing])
    # Labels are the paths as written.
    with pytest.raises(ZelkError) as e:
        m.with_strategy("throw_on_conflict").merge_files([good, files("other.zelk", "@DATA(v = 2)")])
    assert str(e.value) == (f"[zelk:merge] Conflict between source[0] ('{good}') and source[1] "
                            f"('{tmp_path / 'other.zelk'}') (ThrowOnConflict) at DATA.v: 1 from source[0] against 2 from source[1]")
    assert repr(m) == "ZelkMerger(strategy=ThrowOnConflict, array_strategy=ConcatDedup)"


def test_merge_strings_compiles_from_memory(tmp_path, monkeypatch):
    # A relative import resolves as it does for load_str (against the working folder), and
    # no file is made in the temporary folder, whether the merge succeeds or fails.
    (tmp_path / "lib.zelk").write_text("@ENUMS(Mode { On, Off })\n@DATA(z = 1)")
    monkeypatch.chdir(tmp_path)
    source = '@IMPORTS(lib from "lib.zelk")\n@DATA(y = 2)'
    ZelkDatabase.load_str(source)
    # A temporary folder of the test's own: other processes write to the shared one.
    temp = tmp_path / "temp"
    temp.mkdir()
    monkeypatch.setenv("TMPDIR", str(temp))
    monkeypatch.setattr(tempfile, "tempdir", None)
    before = set(os.listdir(temp))
    merged = ZelkMerger().merge_strings([("main", source, 1.0), ("extra", "@DATA(x = 3)", 1.0)])
    assert (merged.get_int("y"), merged.get_int("x")) == (2, 3)
    with pytest.raises(ZelkError, match=r"^\[zelk:merge\] Parse failed"):
        ZelkMerger().merge_strings([("main", source, 1.0), ("bad", "@DATA(x = )", 1.0)])
    with pytest.raises(TypeError):
        ZelkMerger().merge_strings([("main", source, 1.0), ("bad", 5, 1.0)])
    assert set(os.listdir(temp)) - before == set()


def test_merged_entries_keep_first_appearance_order():
    a = "@DATA(z = 1\n  b = 1\n  t: k = 1)"
    b = "@DATA(a = 1\n  z = 2\n  s: k = 2\n  g:: 1)"
    merged = ZelkMerger().with_strategy("secondary_wins").merge_strings([("a", a, 1.0), ("b", b, 1.0)])
    assert merged.get_keys("") == ["z", "b", "t", "a", "s", "g", "g[0]"]
    assert merged.get_int("z") == 2


MINE = "@DATA(\n  port = 8080\n  only_mine = 1\n  srv: host = \"a\"\n  g:: 1, 2\n)"
THEIRS = "@DATA(\n  port = 9090\n  only_theirs = 2\n  srv: host = \"b\", tls = true\n  g:: 2, 3\n)"


@pytest.mark.parametrize("strategy, port, host, g", [
    (None, 8080, "a", "[1,2,3]"),
    ("primary_wins", 8080, "a", "[1,2,3]"),
    ("secondary_wins", 9090, "b", "[2,3,1]"),
])
def test_merge_with(strategy, port, host, g):
    mine, theirs = ZelkDatabase.load_str(MINE), ZelkDatabase.load_str(THEIRS)
    before = (mine.to_zelk(), theirs.to_zelk())
    merged, conflicts = mine.merge_with(theirs, strategy=strategy)
    assert conflicts == []
    assert (merged.get_int("port"), merged.get_string("srv.host"), merged.get_json("g")) == (port, host, g)
    assert merged.get_int("only_mine") == 1 and merged.get_int("only_theirs") == 2 and merged.get_bool("srv.tls")
    assert (mine.to_zelk(), theirs.to_zelk()) == before
    replaced, _ = mine.merge_with(theirs, None, "replace")
    assert replaced.get_json("g") == "[1,2]"


def test_merge_with_errors(tmp_path):
    mine, theirs = ZelkDatabase.load_str(MINE), ZelkDatabase.load_str(THEIRS)
    before = (mine.to_zelk(), theirs.to_zelk())
    with pytest.raises(ZelkError) as e:
        mine.merge_with(theirs, "throw_on_conflict")
    assert str(e.value).startswith(
        "[zelk:merge_with] Conflict between source[0] ('self') and source[1] ('other') (ThrowOnConflict) at ")
    assert (mine.to_zelk(), theirs.to_zelk()) == before  # a failed merge changes neither
    # Nothing is written, so a folder that does not exist is no obstacle.
    merged, _ = mine.merge_with(theirs, temp_dir=str(tmp_path / "nowhere"))
    assert merged.get_int("port") == 8080
    with pytest.raises(TypeError, match="other"):
        mine.merge_with("theirs")
    with pytest.raises(TypeError, match="temp_dir"):
        mine.merge_with(theirs, temp_dir=3)
    theirs.close()
    # An unknown name is reported before either database is read.
    with pytest.raises(ZelkError, match=r"Unknown array merge strategy 'nope'"):
        mine.merge_with(theirs, array_strategy="nope")
    with pytest.raises(ZelkError, match=r"^\[zelk\] ZelkDatabase has been freed and cannot be used\.$"):
        mine.merge_with(theirs)
    with pytest.raises(ZelkError, match="freed"):
        theirs.merge_with(mine)


def test_python_code_run_by_a_weight_cannot_break_the_merge(files):
    a, b = files("a.zelk", "@DATA(v = 1)"), files("b.zelk", "@DATA(v = 2)")
    m = ZelkMerger()

    class Sneaky:
        def __init__(self, action):
            self.action = action

        def __float__(self):
            self.action()
            return 1.0

    # The list empties while its second item is read: that item is kept, nothing past the end is read.
    items = [(a, 1.0), None]
    items[1] = (b, Sneaky(lambda: items.clear()))
    assert m.merge_files_weighted(items).get_int("v") == 1
    # The merger cannot be changed in the middle of its own merge.
    with pytest.raises(RuntimeError, match="Already borrowed"):
        m.merge_files_weighted([(a, Sneaky(lambda: m.with_strategy("secondary_wins")))])
    assert repr(m) == "ZelkMerger(strategy=WeightedPriority, array_strategy=ConcatDedup)"


def test_a_merge_writes_no_lifecycle_outputs(tmp_path):
    # A load of this file writes app.zelk.enc, app.zelk.key and an audit log beside it; a
    # merge only reads its sources, one file or several.
    dlm = "@DLM(\n  DCompressor.gzip\n  DEncryptor.aes256\n  DAuditor.diy\n)\n@DATA(\n  v = 1\n  g:: 1, 2\n)"
    app, other = tmp_path / "app.zelk", tmp_path / "other.zelk"
    app.write_text(dlm)
    other.write_text("@DATA(\n  v = 2\n  g:: 2, 3\n)")
    for paths in ([str(app)], [str(app), str(other)]):
        merged = ZelkMerger().merge_files(paths)
        assert merged.get_int("v") == 1
        assert sorted(os.listdir(tmp_path)) == ["app.zelk", "other.zelk"]
    assert ZelkMerger().merge_strings([("app", dlm, 1.0)]).get_json("g") == "[1,2]"
    assert sorted(os.listdir(tmp_path)) == ["app.zelk", "other.zelk"]


def test_each_compiled_source_is_logged_once_in_order(files, tmp_path):
    paths = [files(f"s{i}.zelk", f"@DATA(v = {i})") for i in range(3)]
    missing = str(tmp_path / "missing.zelk")
    for given, logged in ((paths, paths), ([paths[0], missing, paths[2]], [paths[0], missing])):
        buffer = io.StringIO()
        with contextlib.redirect_stderr(buffer):
            try:
                ZelkMerger().merge_files(given)
            except ZelkError:
                pass
        # Each line ends with the colour reset.
        lines = [line.split("compile_to_resolved_ast: ", 1)[1].removesuffix("\x1b[0m")
                 for line in buffer.getvalue().splitlines() if "compile_to_resolved_ast: " in line]
        assert lines == logged
