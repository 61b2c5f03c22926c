"""ZelkDatabase: loading files and strings, the lifecycle, and memory and safety under reuse."""

import gc
import os
import pickle
import platform
import resource
import sys
import threading

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger, ZelkResult

from store_routes import SETTLED_RESIDENT_HEAD

SOURCE = """@CONFIG(version -> "1.0.0")
@DATA(
  name = "svc"
  port = 8080
  tags = ["a", "b"]
  server: host = "localhost", port = 80
)
"""
# name, port, tags, tags[0], tags[1], server, server.host, server.port
SOURCE_ENTRIES = 8


@pytest.fixture
def source_file(tmp_path):
    path = tmp_path / "service.zelk"
    path.write_text(SOURCE)
    return str(path)


@pytest.fixture
def db():
    return ZelkDatabase.load_str(SOURCE)


# ---- loading --------------------------------------------------------------------------------

def test_load_file_and_string_give_the_same_live_database(source_file):
    for db in (ZelkDatabase.load(source_file), ZelkDatabase.load(path=source_file), ZelkDatabase.load_str(SOURCE)):
        assert type(db) is ZelkDatabase
        assert db.is_valid is True
        assert db.entry_count == SOURCE_ENTRIES
        assert repr(db) == f"ZelkDatabase(entries={SOURCE_ENTRIES})"
        assert db.get_string("server.host") == "localhost"


def test_try_loaders_wrap_the_database_in_a_success(source_file):
    for result in (ZelkDatabase.try_load(source_file), ZelkDatabase.try_load_str(source=SOURCE)):
        assert type(result) is ZelkResult and result.is_success
        assert result.value.get_int("port") == 8080


# A loader's own checks give fixed "[zelk] " texts; failures of the core come back as
# "[zelk:{context}] {text}", and a try_ twin stores "ZelkError: " and that message.
LOAD_FAILURES = [
    ("load", "", "[zelk] Path is null or empty: ''"),
    ("load_str", "", "[zelk] Path is null or empty: 'source string is empty'"),
    ("load_str", " \n\t ", "[zelk:load_str] Source string is empty"),
    # A byte-order mark says how the text is encoded; it is no text of its own.
    ("load_str", "\ufeff", "[zelk:load_str] Source string is empty"),
    ("load_str", "\ufeff\n\n  \n", "[zelk:load_str] Source string is empty"),
    ("from_json", "", "[zelk] Path is null or empty: 'json string is empty'"),
    ("from_toml", "", "[zelk] Path is null or empty: 'toml string is empty'"),
    ("from_json", "[1]", "[zelk:from_json] Expected a JSON object at the top level, got: [1]"),
    ("from_toml", "a = nan", "[zelk:from_toml] TOML value at 'a' is nan, which QelScript has no value for"),
]


@pytest.mark.parametrize("loader, argument, message", LOAD_FAILURES)
def test_loader_failures_and_their_try_twins(loader, argument, message):
    with pytest.raises(ZelkError) as info:
        getattr(ZelkDatabase, loader)(argument)
    assert str(info.value) == message
    result = getattr(ZelkDatabase, "try_" + loader)(argument)
    assert result.is_failure and result.error == "ZelkError: " + message


def test_missing_file_reports_the_loaders_text(tmp_path):
    missing = str(tmp_path / "absent.zelk")
    message = f"[zelk:load] File not found: {missing}"
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load(missing)
    assert str(info.value) == message
    result = ZelkDatabase.try_load(missing)
    assert result.error == "ZelkError: " + message
    with pytest.raises(ZelkError) as info:
        result.or_raise()
    assert str(info.value) == "ZelkError: " + message



# A file that is empty or holds only white space is refused on every road that reads a file,
# as the string loader refuses such a text: it is a file caught mid-save, not a configuration
# with no settings.
@pytest.mark.parametrize("blank", ["", " \n\t\n", "\u00a0\n", "\ufeff", "\ufeff\n\n"],
                         ids=["0 bytes", "blanks", "no-break space", "byte-order mark", "mark and blank lines"])
def test_an_empty_source_file_is_refused_by_every_file_road(tmp_path, blank):
    empty = tmp_path / "empty.zelk"
    empty.write_text(blank, encoding="utf-8")
    good = tmp_path / "good.zelk"
    good.write_text("@DATA(\n  x = 1\n)")
    refused = f"Source file is empty: {empty}"
    calls = {
        "load": lambda: ZelkDatabase.load(str(empty)),
        "merge_files": lambda: ZelkMerger().merge_files([str(good), str(empty)]),
        "merge_files_weighted": lambda: ZelkMerger().merge_files_weighted([(str(empty), 1.0), (str(good), 0.5)]),
        "merge_strings": lambda: ZelkMerger().merge_strings([("a", "@DATA(x = 1)", 1.0), ("b", blank, 0.5)]),
    }
    for name, call in calls.items():
        with pytest.raises(ZelkError) as info:
            call()
        expected = "Source string is empty" if name == "merge_strings" else refused
        assert f"] {expected}" in str(info.value), (name, str(info.value))
    assert ZelkDatabase.try_load(str(empty)).error == f"ZelkError: [zelk:load] {refused}"
    # A database without entries is written with its sections, so it still merges.
    merged, _ = ZelkDatabase.load(str(good)).merge_with(ZelkDatabase.from_json("{}"))
    assert merged.get_int("x") == 1


# A NUL would end the path for the operating system, so another file than the one named
# would be opened: such a path is refused before any file is read. The encrypted loaders
# refuse it as Python's open() does; the rest as any path naming no readable file, so a try_
# twin gives a failed result rather than raising.
@pytest.mark.parametrize("call", [
    lambda path: ZelkDatabase.load_encrypted(path),
    lambda path: ZelkDatabase.load_encrypted("data.zelk.enc", key_path=path),
    lambda path: ZelkDatabase.load_encrypted_password(path, "secret"),
], ids=["load_encrypted", "key_path", "load_encrypted_password"])
def test_encrypted_loaders_refuse_a_path_with_a_nul(source_file, call):
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(source_file + "\0.missing")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        open(source_file + "\0.missing")  # the same error as Python's own


@pytest.mark.parametrize("call, try_call, message", [
    (lambda p: ZelkDatabase.load(p), lambda p: ZelkDatabase.try_load(p),
     "[zelk:load] Cannot access file {}: path contains a NUL byte"),
    (lambda p: ZelkMerger().merge_files([p]), lambda p: ZelkMerger().try_merge_files([p]),
     "[zelk:merge] File not found: {}"),
    (lambda p: ZelkMerger().merge_files_weighted([(p, 1.0)]),
     lambda p: ZelkMerger().try_merge_files_weighted([(p, 1.0)]), "[zelk:merge] File not found: {}"),
], ids=["load", "merge_files", "merge_files_weighted"])
def test_a_path_with_a_nul_names_no_file(source_file, call, try_call, message):
    # The part before the NUL is a loadable file, which must not be read.
    path = source_file + "\0.missing"
    with pytest.raises(ZelkError) as info:
        call(path)
    assert str(info.value) == message.format(path)
    result = try_call(path)
    assert result.is_failure and result.error == "ZelkError: " + message.format(path)


def test_compile_errors_carry_the_load_str_context():
    with pytest.raises(ZelkError, match=r"^\[zelk:load_str\] .+"):
        ZelkDatabase.load_str("@DATA(\n  a = [1, 2.5]\n)")


# Malformed functions fail the load with the parser's message; nesting far past the limit is
# one error, not a crash.
@pytest.mark.parametrize("body, message", [
    ("~f<int> { return 1 + }", "Expected an expression, found } (line 1, column 34)"),
    # The section's ')' is no statement: the function's block is told open where it ends.
    ("~f<int> { if: x { return 1 }", "Expected '}' (line 1, column 40)"),
    ("~f<int> { return " + "-" * 100000 + "x }",
     "Maximum nesting depth (64) exceeded. Consider flattening this expression."
     " (line 1, column 92)"),
])
def test_quickfuncs_syntax_errors_fail_the_load(body, message):
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load_str("@QUICKFUNCS(" + body + ") @DATA(a = 1)")
    assert str(info.value) == "[zelk:load_str] Parse failed: " + message


# Argument conversion happens before the body runs: a wrong type raises TypeError from the
# try_ twins too, never a failed result.
@pytest.mark.parametrize("call", [
    lambda: ZelkDatabase.load(5),
    lambda: ZelkDatabase.try_load(5),
    lambda: ZelkDatabase.load_str(b"@DATA(a = 1)"),
    lambda: ZelkDatabase.try_load_str(None),
    lambda: ZelkDatabase.try_from_json(1.5),
    lambda: ZelkDatabase.from_toml([]),
    lambda: ZelkDatabase.load(),
    lambda: ZelkDatabase.load("a", "b"),
    lambda: ZelkDatabase.load(file="a"),
    lambda: ZelkDatabase.load("a", path="a"),
    lambda: ZelkDatabase.load_encrypted(5),
    lambda: ZelkDatabase.load_encrypted("x.zelk.enc", key_path=3),
    lambda: ZelkDatabase.load_encrypted_password("x.zelk.enc"),
    lambda: ZelkDatabase.load_encrypted_password("x.zelk.enc", None),
])
def test_wrong_argument_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_type_error_names_the_parameter():
    with pytest.raises(TypeError, match="argument 'path' must be str, not int"):
        ZelkDatabase.try_load(5)
    with pytest.raises(TypeError, match="'file' is an invalid keyword argument"):
        ZelkDatabase.load(file="a")


ENCRYPTED_FAILURES = [
    (("", None), "[zelk] Path is null or empty: ''"),
    # both empty: the path is reported, not the password
    (("", ""), "[zelk] Path is null or empty: ''"),
    (("data.zelk.enc", ""), "[zelk] password cannot be empty"),
]


@pytest.mark.parametrize("args, message", ENCRYPTED_FAILURES)
def test_encrypted_loader_argument_checks(args, message):
    loader = ZelkDatabase.load_encrypted if args[1] is None else ZelkDatabase.load_encrypted_password
    call_args = args[:1] if args[1] is None else args
    with pytest.raises(ZelkError) as info:
        loader(*call_args)
    assert str(info.value) == message


def test_encrypted_loads_of_a_missing_file_name_it(tmp_path):
    enc = str(tmp_path / "data.zelk.enc")
    for call, context in [
        (lambda: ZelkDatabase.load_encrypted(enc), "load_encrypted"),
        (lambda: ZelkDatabase.load_encrypted(enc, None), "load_encrypted"),
        (lambda: ZelkDatabase.load_encrypted(enc_path=enc, key_path=""), "load_encrypted"),
        (lambda: ZelkDatabase.load_encrypted_password(enc, "secret"), "load_encrypted_password"),
    ]:
        with pytest.raises(ZelkError) as info:
            call()
        assert str(info.value) == f"[zelk:{context}] Encrypted file not found: {enc}"


# ---- the class surface ----------------------------------------------------------------------

SIGNATURES = {
    "load": "(path)", "load_str": "(source)", "from_json": "(json)", "from_toml": "(toml)",
    "load_encrypted": "(enc_path, key_path=None)", "load_encrypted_password": "(enc_path, password)",
    "try_load": "(path)", "try_load_str": "(source)", "try_from_json": "(json)", "try_from_toml": "(toml)",
    "__exit__": "($self, _exc_type, _exc_val, _exc_tb)",
}


def test_class_surface():
    assert ZelkDatabase.__module__ == "tallowcrest.zelk"
    assert ZelkDatabase.__qualname__ == "ZelkDatabase"
    assert ZelkDatabase.__doc__.startswith("A loaded QelScript database")
    with pytest.raises(TypeError, match="^No constructor defined$"):
        ZelkDatabase()
    with pytest.raises(TypeError):
        type("Sub", (ZelkDatabase,), {})
    for name, signature in SIGNATURES.items():
        assert getattr(ZelkDatabase, name).__text_signature__ == signature, name
        assert getattr(ZelkDatabase, name).__doc__, name  # a body after the text signature


# ---- lifecycle --------------------------------------------------------------------------------

FREED = "[zelk] ZelkDatabase has been freed and cannot be used."


@pytest.mark.parametrize("release", ["close", "free"])
def test_close_and_free_release_once_and_for_all(db, release):
    assert getattr(db, release)() is None
    assert db.is_valid is False
    assert repr(db) == "ZelkDatabase(freed)"
    assert db.close() is None and db.free() is None  # idempotent
    with pytest.raises(ZelkError) as info:
        db.entry_count
    assert str(info.value) == FREED
    with db as entered:  # a freed database still enters and leaves
        assert entered is db


def test_with_block_frees_and_lets_exceptions_through(db):
    with pytest.raises(KeyError):
        with db as entered:
            assert entered is db and entered.is_valid
            raise KeyError("inside")
    assert not db.is_valid
    assert ZelkDatabase.load_str(SOURCE).__exit__(None, None, None) is False
    with pytest.raises(TypeError):
        ZelkDatabase.load_str(SOURCE).__exit__(None, None)


# ---- memory and safety ----------------------------------------------------------------------

def current_rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.footprint
@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_load_get_close_loop_keeps_memory_flat():
    loops = 100_000
    source = '@DATA(\n  name = "svc"\n  tags = ["a", "b"]\n  server: host = "h", port = 80\n)'

    def run(n):
        for _ in range(n):
            db = ZelkDatabase.load_str(source)
            db.get_int("server.port")
            db.get_string("name")
            db.get_json("tags")
            db.try_get_int("missing")
            db.close()

    run(5_000)  # warm up allocator pools
    gc.collect()
    # every instance holds a reference to its type: a leaked instance shows here too
    type_refs = sys.getrefcount(ZelkDatabase)
    before = current_rss_bytes()
    run(loops)
    gc.collect()
    growth = current_rss_bytes() - before
    # one leaked store per load would be ~100 MB here, one leaked str ~5 MB
    assert growth < 4 * 1024 * 1024, f"RSS grew by {growth} bytes over {loops} loops"
    assert sys.getrefcount(ZelkDatabase) == type_refs
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss > 0


# A fresh interpreter loads about 1 MB of tables and reports the resident memory the load
# left once the allocator gave back its free pages, as a multiple of the source's size.
LARGE_LOAD_RESIDENT_CHILD = SETTLED_RESIDENT_HEAD + r"""
lines = [f'  svc_{i}: host = "svc-{i}.internal.example.com", port = {8000 + i % 1000}, weight = 0.5, '
         f'enabled = true, tags = ["blue", "green", "zone-{i % 5}"], limits = {{ cpu = 2, memory_mb = 512 }}'
         for i in range(6300)]
text = "@DATA(\n" + "\n".join(lines) + "\n)\n"
ZelkDatabase.load_str("@DATA(\n  warm = 1\n)\n").close()
before = settled()
db = ZelkDatabase.load_str(text)
assert db.get_int("svc_6299.port") == 8299
after = settled()
print((after - before) / len(text))
"""


@pytest.mark.footprint
@pytest.mark.skipif(not sys.platform.startswith("linux") or os.sysconf("SC_PAGE_SIZE") != 4096,
                    reason="needs glibc's malloc_trim and /proc")
def test_large_load_leaves_the_syntax_tree_pages_free():
    # The store's blocks must not end up scattered over the pages the syntax tree used: those
    # pages then stay resident as long as the store lives (about 14x the source, against 7x
    # when the store lies apart from the tree).
    import subprocess

    out = subprocess.run([sys.executable, "-c", LARGE_LOAD_RESIDENT_CHILD], capture_output=True, text=True,
                         timeout=120, check=True).stdout
    assert float(out) < 10.0, f"a 1 MB load left {float(out):.1f}x its source resident"


# A fresh interpreter, warmed by a small load with computed values (so that the code and the
# registries that load brings in count for neither), reports the peak resident memory of one
# load of about 1 MB of tables as a multiple of the source's size: the tables alone, or after
# ENUMS and QUICKFUNCS sections with two computed entries at DATA's head.
PEAK_CHILD = r"""
import sys
from tallowcrest.zelk import ZelkDatabase
def peak():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
kind = sys.argv[1]
head = ("@ENUMS(\n  Level { Low, High }\n)\n@QUICKFUNCS(\n~port_of<int>(n<int>) => global { return 8000 + n }\n)\n"
        if kind == "computed" else "")
# "read back": a function declared after DATA reads a table back, and the table holds comments
# among its members: the read must take it again from the text rather than hold every token.
note = " /* note */" if kind == "read back" else ""
lines = [f'  svc_{i}: host = "svc-{i}.internal.example.com",{note} port = {8000 + i % 1000}, weight = 0.5, '
         f'enabled = true, tags = ["blue", "green", "zone-{i % 5}"], limits = {{ cpu = 2, memory_mb = 512 }}'
         for i in range(6300)]
first = "  base = port_of(0)\n  level = Level.High\n" if head else ""
if kind == "read back":
    first = "  base = port_of(0)\n"
    tail = "@QUICKFUNCS(\n~port_of<int>(n<int>) => global { return svc_17.port - 17 + n }\n)\n"
else:
    tail = ""
text = head + "@DATA(\n" + first + "\n".join(lines) + "\n)\n" + tail
ZelkDatabase.load_str("@ENUMS(\n  Level { Low, High }\n)\n@QUICKFUNCS(\n~port_of<int>(n<int>) => global { return n }\n)\n"
                      "@DATA(\n  a = port_of(1)\n  b = Level.Low\n  t: c = 1\n)\n").close()
before = peak()
db = ZelkDatabase.load_str(text)
assert db.get_int("svc_6299.port") == 8299 and (not head or db.get_int("base") == 8000)
print((peak() - before) / len(text))
"""


@pytest.mark.footprint
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_a_few_computed_values_cost_little_more_peak_memory_than_literal_data():
    # Other sections beside DATA must not make the load hold a list of all the source's
    # tokens (about 6x the source on top of what the literal data costs).
    import subprocess

    def peak(kind):
        out = subprocess.run([sys.executable, "-c", PEAK_CHILD, kind], capture_output=True, text=True, timeout=120,
                             check=True).stdout
        return float(out)

    literal = peak("literal")
    for kind in ("computed", "read back"):
        computed = peak(kind)
        assert computed - literal < 3.0, f"peak {computed:.1f}x the source ({kind}), {literal:.1f}x without"


# A fresh interpreter, warmed by a small load with a computed value, loads about 1 MB of
# services whose port and label are calls (or the same values written out), through `door`,
# and reports the resident memory the load left (or, with "peak", the most it held resident
# while loading), as a multiple of the source's size (with "code", the bytes of the module's
# code the load mapped in). Nothing trims the heap here: what the
# load's lists, tree and tokens took must not stay resident.
RESIDENT_AFTER_COMPUTED_CHILD = r"""
import os, sys
from tallowcrest.zelk import ZelkDatabase
shape, computed, door, folder = sys.argv[1], sys.argv[2] == "computed", sys.argv[3], sys.argv[4]
measure = sys.argv[5] if len(sys.argv) > 5 else "resident"
def value(i, key):
    if key == "port":
        return f"add(8000, {i % 1000})" if computed else str(8000 + i % 1000)
    return f"label({i % 3})" if computed else f'"tier-{i % 3}"'
funcs = ('@QUICKFUNCS(\n  ~add<int>(a<int>, b<int>) => global { return a + b }\n'
         '  ~label<string>(t<int>) => global { return "tier-" + t.toString() }\n)\n') if computed else ""
rows = []
for i in range(5500 if shape != "groups" else 30000):
    if shape == "tables":
        rows.append(f'svc_{i}:\n  host = "host-{i}.internal"\n  port = {value(i, "port")}\n  ratio = 0.25\n'
                    f'  tags = ["t{i % 7}", "prod"]\nsvc_{i}.limits:\n  cpu = {i % 16}\n  label = {value(i, "label")}\n')
    elif shape == "inline":
        rows.append(f'svc_{i} = {{ host = "host-{i}.internal", port = {value(i, "port")}, ratio = 0.25, '
                    f'tags = ["t{i % 7}", "prod"], limits = {{ cpu = {i % 16}, label = {value(i, "label")} }} }}\n')
    else:
        rows.append(f'  svc_{i}:: {value(i, "port")}, {i % 16}, {i % 7}\n')
text = funcs + "@DATA(\n" + "".join(rows) + ")\n"
path = os.path.join(folder, f"{shape}.zelk")
with open(path, "w") as f:
    f.write(text)
ZelkDatabase.load_str('@QUICKFUNCS(\n  ~f<int>() => global { return 1 }\n)\n@DATA(\n  a = f()\n)\n').close()
def resident():
    if measure == "peak":
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
    if measure == "code":
        # The extension's own pages mapped in, in bytes.
        module, total = os.path.basename(sys.modules["tallowcrest.zelk._zelk"].__file__), 0
        with open("/proc/self/smaps") as f:
            counted = False
            for line in f:
                if line[0] in "0123456789abcdef" and "-" in line.split()[0]:
                    counted = line.rstrip().endswith(module)
                elif counted and line.startswith("Rss:"):
                    total += int(line.split()[1]) * 1024
        return total
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
before = resident()
db = ZelkDatabase.load_str(text) if door == "load_str" else ZelkDatabase.load(path)
assert db.get_int("svc_5499.port" if shape != "groups" else "svc_5499[0]") == 8499
print((resident() - before) / (1 if measure == "code" else len(text)))
"""


@pytest.mark.footprint
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize("shape, door", [("tables", "load_str"), ("tables", "load"), ("inline", "load_str"),
                                         ("groups", "load_str")])
def test_a_load_of_computed_values_leaves_about_what_its_literal_twin_leaves_resident(shape, door, tmp_path):
    # The lists, the tree and the tokens a load of computed values makes are freed once its
    # store is built, but the allocator kept their pages (11x the source resident after a load
    # of computed tables, against 6x for the same values written out).
    import subprocess

    def resident(kind):
        out = subprocess.run([sys.executable, "-c", RESIDENT_AFTER_COMPUTED_CHILD, shape, kind, door, str(tmp_path)],
                             capture_output=True, text=True, timeout=120, check=True).stdout
        return float(out)

    literal, computed = resident("literal"), resident("computed")
    assert computed - literal < 1.5, f"{computed:.1f}x the source left resident ({shape}), {literal:.1f}x written out"


# A fresh interpreter, warmed by a small load, goes through `door` with about 1 MB of computed
# services (or their JSON or TOML document) and reports what an explicit trim of the heap would
# still give back, as a multiple of the source's size: the work of a call that builds a store
# (or fails to) must not stay resident, whichever door it came by. Two loads in a row: the
# second comes within the interval after the first one's trim and keeps its pages for the time
# being, and the next load past the interval, small as it is, gives them back.
TRIM_DOOR_CHILD = r"""
import ctypes, json, os, sys, time
from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger
door = sys.argv[1]
funcs = ('@QUICKFUNCS(\n  ~add<int>(a<int>, b<int>) => global { return a + b }\n'
         '  ~label<string>(t<int>) => global { return "tier-" + t.toString() }\n)\n')
rows = [f'svc_{i}:\n  host = "host-{i}.internal"\n  port = add(8000, {i % 1000})\n  ratio = 0.25\n'
        f'  tags = ["t{i % 7}", "prod"]\nsvc_{i}.limits:\n  cpu = {i % 16}\n  label = label({i % 3})\n'
        for i in range(5500)]
text = funcs + "@DATA(\n" + "".join(rows) + ")\n"
services = {f"svc_{i}": {"host": f"host-{i}.internal", "port": 8000 + i % 1000, "ratio": 0.25,
                         "tags": [f"t{i % 7}", "prod"], "limits": {"cpu": i % 16, "label": f"tier-{i % 3}"}}
            for i in range(7000)}
toml = "".join(f'[{k}]\nhost = "{v["host"]}"\nport = {v["port"]}\nratio = 0.25\ntags = ["t1", "prod"]\n'
               f'[{k}.limits]\ncpu = {v["limits"]["cpu"]}\nlabel = "{v["limits"]["label"]}"\n'
               for k, v in services.items())
ZelkDatabase.load_str('@QUICKFUNCS(\n  ~f<int>() => global { return 1 }\n)\n@DATA(\n  a = f()\n)\n').close()
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
kept = []
if door == "merge_with":
    kept = [ZelkDatabase.load_str(text.replace("svc_", f"{side}_")) for side in ("left", "right")]
time.sleep(1.2)  # past the interval after any trim before
if door == "failing load":
    try:
        ZelkDatabase.load_str(text.replace(")\n", "  broken = add(1, \"x\")\n)\n"))
    except ZelkError:
        pass
    else:
        raise SystemExit("the load did not fail")
elif door == "merge_strings":
    kept.append(ZelkMerger().merge_strings([("a", text, 1.0), ("b", text.replace("svc_", "other_"), 0.5)]))
elif door == "merge_with":
    kept.append(kept[0].merge_with(kept[1]))
elif door == "from_json":
    kept.append(ZelkDatabase.from_json(json.dumps(services)))
elif door == "from_toml":
    kept.append(ZelkDatabase.from_toml(toml))
elif door == "two loads in a row":
    kept.append(ZelkDatabase.load_str(text))
    kept.append(ZelkDatabase.load_str(text.replace("svc_", "other_")))
    time.sleep(1.2)
    ZelkDatabase.load_str('@DATA(\n  a = 1\n)\n').close()
loaded = resident()
ctypes.CDLL("libc.so.6").malloc_trim(0)
print((loaded - resident()) / len(text))
"""


@pytest.mark.footprint
@pytest.mark.skipif(not sys.platform.startswith("linux") or platform.libc_ver()[0] != "glibc",
                    reason="reads /proc, trims glibc's heap")
@pytest.mark.parametrize("door", ["failing load", "merge_strings", "merge_with", "from_json", "from_toml",
                                  "two loads in a row"])
def test_every_door_that_builds_a_store_gives_its_work_back_to_the_system(door):
    # A failing 1 MB computed load left 15-23x its source resident that a trim gives back, a
    # merge 87-95x, from_json 4x, from_toml 13x, a second load within the interval 11x until a
    # large load came.
    import subprocess

    out = subprocess.run([sys.executable, "-c", TRIM_DOOR_CHILD, door], capture_output=True, text=True, timeout=120,
                         check=True).stdout
    assert float(out) < 1.0, f"{float(out):.1f}x the source left for a trim to give back ({door})"


@pytest.mark.footprint
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize("shape", ["tables", "inline"])
def test_a_load_of_computed_values_peaks_not_far_above_its_literal_twin(shape, tmp_path):
    # What the read holds of each member and call until the values are built and the store
    # written stood beside them at the load's peak: a record and a tree entry for every
    # literal member of a table apart and its path's tokens, the calls beside the objects
    # being built (6.8x the source above the twin for tables, 5.0x inline, from 4.3x and 3.5x).
    import subprocess

    def peak(kind):
        out = subprocess.run([sys.executable, "-c", RESIDENT_AFTER_COMPUTED_CHILD, shape, kind, "load_str",
                              str(tmp_path), "peak"], capture_output=True, text=True, timeout=120, check=True).stdout
        return float(out)

    literal, computed = peak("literal"), peak("computed")
    assert computed - literal < 5.5, f"peak {computed:.1f}x the source ({shape}), {literal:.1f}x written out"


@pytest.mark.footprint
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
@pytest.mark.parametrize("shape", ["tables", "inline", "groups"])
def test_a_large_load_maps_in_little_of_the_extensions_code_beyond_a_small_ones(shape, tmp_path):
    # The functions that only a load of many entries runs (a probe meeting another key's tag,
    # a block grown again, a call's longer road) lay scattered over the module's code, each
    # mapping in a window of pages of its own at the first large load, which counted in that
    # load's peak: 0.5-0.9 MB for 1 MB of computed services, against 64-192 KiB with those
    # functions beside the rest of a load's code.
    import subprocess

    for kind in ("computed", "literal"):
        for door in ("load_str", "load"):
            out = subprocess.run([sys.executable, "-c", RESIDENT_AFTER_COMPUTED_CHILD, shape, kind, door,
                                  str(tmp_path), "code"], capture_output=True, text=True, timeout=120,
                                 check=True).stdout
            assert float(out) < 320 * 1024, (f"{float(out) / 1024:.0f} KiB of code mapped in ({shape}, {kind}, {door}):"
                                             " a load's code has moved since cmake/hot_code_order.txt was written;"
                                             " run `make hot-code`")


# The store keeps short keys side by side in shared blocks (a key that extends the one just
# written adds only its new bytes), a long key in a block of its own, and a key of 64 KiB or
# more behind its length. Each source puts a key next to another at one of those seams.
LONG = "k" * 20000
LONGER = "t" * 70000
LONG_KEYS = {
    "a key extending a long one": (f"a = 0\n  {LONG} = 1\n  {LONG}2 = 2", {"a": 0, LONG: 1, LONG + "2": 2}),
    "a table past 64 KiB after a name one letter shorter": (f"{LONGER[:-1]} = 1\n  {LONGER}: x = 2",
                                                           {LONGER[:-1]: 1, LONGER + ".x": 2}),
    "a table past 64 KiB over a member one letter shorter": (f"{LONGER}: {LONGER[:-1]} = 3",
                                                            {f"{LONGER}.{LONGER[:-1]}": 3}),
}


@pytest.mark.parametrize("body, values", LONG_KEYS.values(), ids=LONG_KEYS.keys())
def test_keys_beside_long_keys_read_back_whole(body, values):
    db = ZelkDatabase.load_str(f"@DATA(\n  {body}\n)")
    for copy in (db, pickle.loads(pickle.dumps(db))):
        assert {key: copy.get_int(key) for key in values} == values
        assert set(copy.get_keys("")) == {key.split(".")[0] for key in values}


def test_closing_inside_an_argument_conversion_is_safe(db):
    # The default's __index__ / __float__ closes the database while its getter is running.
    class Closer:
        def __init__(self, target, value):
            self.target, self.value = target, value

        def __index__(self):
            self.target.close()
            return self.value

        def __float__(self):
            self.target.close()
            return float(self.value)

    assert db.get_int("absent", Closer(db, 7)) == 7
    assert not db.is_valid
    with pytest.raises(ZelkError, match="has been freed"):
        db.get_int("absent", Closer(db, 7))
    other = ZelkDatabase.load_str(SOURCE)
    assert other.get_double("port", Closer(other, 1)) == 8080.0
    assert not other.is_valid


def test_closing_from_another_thread_while_reading():
    source = "@DATA(\n" + "\n".join(f'  k{i} = "v{i}"' for i in range(2000)) + "\n)"
    for _ in range(5):
        db = ZelkDatabase.load_str(source)
        stop = threading.Event()
        errors = []

        def reader():
            try:
                while not stop.is_set():
                    for i in range(0, 2000, 7):
                        assert db.get_string(f"k{i}") == f"v{i}"
            except ZelkError as err:
                errors.append(str(err))

        thread = threading.Thread(target=reader)
        thread.start()
        db.close()
        stop.set()
        thread.join()
        assert errors in ([], [FREED])
