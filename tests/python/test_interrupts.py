"""Ctrl-C is heard while the module works: a cloud import waiting on a server that never
answers, and a long load, end soon after SIGINT with KeyboardInterrupt, and the next load
works as before; what a load cut short had read is never taken for the source's whole. Each runs in a child process, interrupted by this one, within a bound."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

COMMON = textwrap.dedent("""
    import os, sys, tempfile, time
    os.environ["HOME"] = tempfile.mkdtemp()
    from tallowcrest.zelk import ZelkDatabase

    def interrupted(load, then=lambda: None):
        print("loading", flush=True)
        try:
            load()
        except KeyboardInterrupt:
            heard = time.monotonic()
            # Everything was let go: the next load works.
            assert ZelkDatabase.load_str("@DATA(x = 1)").get_int("x") == 1
            then()
            print("KeyboardInterrupt", heard, flush=True)
        else:
            print("finished", flush=True)
""")

# A server that takes the connection and never answers: the listening socket alone (the
# system completes the handshake), on 127.0.0.1, closed when the child ends.
CLOUD = COMMON + textwrap.dedent("""
    import socket
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    folder = tempfile.mkdtemp()
    main = os.path.join(folder, "main.zelk")
    with open(main, "w") as f:
        f.write('@IMPORTS(\\n  s from_cloud "http://127.0.0.1:%d/shared.zelk"\\n)\\n@DATA(\\n  x = 1\\n)\\n'
                % server.getsockname()[1])
    interrupted(lambda: ZelkDatabase.load(main))
    server.close()
""")

# A long load, timed once whole first (after a first load that warms the process).
LONG = COMMON + textwrap.dedent("""
    kind, count = sys.argv[1], int(sys.argv[2])
    head = "@QUICKFUNCS(\\n  ~f<int>(n<int>) { return n + 1 }\\n)\\n" if kind == "calls" else ""
    entry = "  k{0} = f({0})\\n" if kind == "calls" else "  k{0} = {0}\\n"
    path = os.path.join(tempfile.mkdtemp(), "big.zelk")
    with open(path, "w") as f:
        f.write(head + "@DATA(\\n" + "".join(entry.format(i) for i in range(count)) + ")\\n")
    ZelkDatabase.load(path)  # the first load warms what every load after it finds warm
    started = time.monotonic()
    ZelkDatabase.load(path)
    print("whole", time.monotonic() - started, flush=True)
    interrupted(lambda: ZelkDatabase.load(path))
""")


def interrupt(script, *args, after):
    """Runs `script` in a child, sends it SIGINT `after(lines before)` seconds after it starts
    its load: the words of its last line, the seconds from the signal to the moment it heard
    it (the clock is the system's, shared), and the lines before."""
    child = subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    try:
        lines = []
        while not lines or lines[-1] != "loading":
            line = child.stdout.readline().strip()
            assert line, "the child ended early"
            lines.append(line)
        time.sleep(after(lines))
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)
        last = out.split()
        heard = float(last[1]) if last[:1] == ["KeyboardInterrupt"] else time.monotonic()
        return last[:1], heard - sent, lines
    finally:
        child.kill()
        child.wait()


def test_ctrl_c_ends_a_cloud_import_waiting_on_a_silent_server():
    out, elapsed, _ = interrupt(CLOUD, after=lambda lines: 0.5)
    assert out[-1:] == ["KeyboardInterrupt"], out
    # The download would wait 60 s an attempt; Ctrl-C ends it at once.
    assert elapsed < 3, elapsed


@pytest.mark.parametrize("kind, count", [("values", 400_000), ("calls", 100_000)])
def test_ctrl_c_stops_a_long_load_at_its_next_step(kind, count):
    def after(lines):
        return float(lines[0].split()[1]) / 5

    out, elapsed, lines = interrupt(LONG, kind, str(count), after=after)
    whole = float(lines[0].split()[1])
    assert out[-1:] == ["KeyboardInterrupt"], out
    # Heard at a step, not once the load is over (which would be four fifths of it later).
    assert elapsed < whole / 2, (elapsed, whole)


# What a load cut short had read is no version of the source: a build it would write is not
# written (it would hold what was read, nothing), and a watcher whose check was cut short
# hands the version over at its next check, as it would have.
CUT_SHORT = COMMON + textwrap.dedent("""
    from tallowcrest.zelk import ZelkWatcher
    kind = sys.argv[1]
    folder = tempfile.mkdtemp()
    path, twin = os.path.join(folder, "app.zelk"), os.path.join(folder, "twin.zelk")
    text = "@DATA(\\n" + "".join("  k{0} = {0}\\n".format(i) for i in range(400_000)) + "  n = 2\\n)\\n"
    with open(twin, "w") as f:
        f.write(text)
    ZelkDatabase.load(twin)  # the first load warms what every load after it finds warm
    started = time.monotonic()
    ZelkDatabase.load(twin)
    whole = time.monotonic() - started
    if kind == "build":
        with open(path, "w") as f:
            f.write("@DLM(DCompressor.gzip)\\n" + text)

        def then():
            assert not os.path.exists(path + ".enc")

        print("whole", whole, flush=True)
        interrupted(lambda: ZelkDatabase.load(path), then)
    else:
        with open(path, "w") as f:
            f.write("@DATA(\\n  n = 1\\n)\\n")
        time.sleep(0.4)
        w = ZelkWatcher(path)
        assert w.check()[0].get_int("n") == 1
        with open(path, "w") as f:
            f.write(text)
        time.sleep(0.4)

        def then():
            db, changed = w.check()
            assert changed and db.get_int("n") == 2

        print("whole", whole, flush=True)
        interrupted(w.check, then)
""")


@pytest.mark.parametrize("kind", ["build", "watcher"])
def test_a_load_cut_short_is_no_version_of_the_source(kind):
    out, _, _ = interrupt(CUT_SHORT, kind, after=lambda lines: float(lines[0].split()[1]) / 5)
    assert out[-1:] == ["KeyboardInterrupt"], out


# Every door of a long piece of work besides the load: each is timed whole once, then
# interrupted a fifth of the way in; the next call of the same door works, and a build cut
# short leaves the build written before it as it was.
DOORS = COMMON + textwrap.dedent("""
    import json
    from tallowcrest.zelk import ZelkMerger
    door, count = sys.argv[1], int(sys.argv[2])
    folder = tempfile.mkdtemp()

    def make(count, name):
        text = "@DATA(\\n" + "".join("  k{0} = {0}\\n".format(i) for i in range(count)) + ")\\n"
        path = os.path.join(folder, name + ".zelk")
        with open(path, "w") as f:
            f.write("@DLM(DCompressor.gzip)\\n" + text if door == "build" else text)
        if door == "merge_files":
            return lambda: ZelkMerger().merge_files([path, path])
        if door == "merge_strings":
            return lambda: ZelkMerger().merge_strings([("a", text, 1.0), ("b", text, 0.5)])
        if door == "merge_with":
            a, b = ZelkDatabase.load(path), ZelkDatabase.load(path)
            return lambda: a.merge_with(b)[0]
        if door == "from_json":
            doc = json.dumps({"k%d" % i: i for i in range(count)})
            return lambda: ZelkDatabase.from_json(doc)
        if door == "from_table":
            table = {"k%d" % i: i for i in range(count)}
            return lambda: ZelkDatabase.from_table(table)
        if door == "whole_road":
            ZelkDatabase._whole_road(True)
        return lambda: ZelkDatabase.load(path)

    call = make(count, "big")
    started = time.monotonic()
    call()
    whole = time.monotonic() - started
    build = os.path.join(folder, "big.zelk.enc")
    earlier = open(build, "rb").read() if door == "build" else None

    def then():
        if door == "build":
            assert open(build, "rb").read() == earlier
            assert sorted(os.listdir(folder)) == ["big.zelk", "big.zelk.enc", "big.zelk.key"], os.listdir(folder)
        assert make(10, "small")().get_int("k9") == 9

    print("whole", whole, flush=True)
    interrupted(call, then)
""")


# `at`: the part of the work done when the signal comes. Where the first part is one that was
# heard before (reading the sources' text, Python's own json.dumps), halfway, in what comes
# after it.
@pytest.mark.parametrize("door, count, at", [
    ("merge_files", 200_000, 1 / 5),
    ("merge_strings", 200_000, 1 / 5),
    ("merge_with", 200_000, 1 / 2),
    ("from_json", 1_000_000, 1 / 5),
    ("from_table", 1_000_000, 1 / 2),
    ("build", 200_000, 1 / 5),
    ("whole_road", 1_000_000, 1 / 2),
])
def test_ctrl_c_stops_every_long_door_at_its_next_step(door, count, at):
    out, elapsed, lines = interrupt(DOORS, door, str(count), after=lambda lines: float(lines[0].split()[1]) * at)
    whole = float(lines[0].split()[1])
    assert out[-1:] == ["KeyboardInterrupt"], out
    # Heard at a step, not once the work is over (the rest of it later).
    assert elapsed < whole * (1 - at) / 2, (elapsed, whole)
