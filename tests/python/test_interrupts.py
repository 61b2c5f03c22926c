"""Ctrl-C is heard while the module works: a cloud import waiting on a server that never
answers, and a long load, end soon after SIGINT with KeyboardInterrupt, and the next load
works as before; what a load cut short had read is never taken for the source's whole. Each
runs in a child process within a bound.

Where the signal lands is set by the work, never by the clock, so that a busy machine cannot
move it: the cloud import is interrupted once the server has taken its connection, and a long
piece of work once it has had its share of the processor (below)."""

import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

COMMON = textwrap.dedent("""
    import os, signal, sys, tempfile, time
    os.environ["HOME"] = tempfile.mkdtemp()
    from tallowcrest.zelk import ZelkDatabase

    def stopped(call, then):
        \"""Runs `call`; when KeyboardInterrupt ends it, checks that everything was let go and
        returns the processor time and the clock's time it was heard at (None when the call
        ended by itself).\"""
        try:
            call()
            # No Ctrl-C may come after the call: the alarm below is taken back inside it.
            signal.setitimer(signal.ITIMER_PROF, 0)
        except KeyboardInterrupt:
            heard = time.process_time(), time.monotonic()
            # Everything was let go: the next load works.
            assert ZelkDatabase.load_str("@DATA(x = 1)").get_int("x") == 1
            then()
            return heard
        return None

    # Ctrl-C pressed by the work itself: an alarm on the process's own processor time raises
    # SIGINT, which Python's own handler turns into KeyboardInterrupt where the work asks.
    # A busy machine slows the alarm as it slows the work, so the signal lands where it is
    # meant to whatever the machine's load.
    signal.signal(signal.SIGPROF, lambda *_: signal.raise_signal(signal.SIGINT))

    def spent(call):
        started = time.process_time()
        call()
        return time.process_time() - started

    def interrupted(call, at, then=lambda: None, prepare=lambda: None, timed=None):
        \"""Presses Ctrl-C `at` of the way into `call` (run after `prepare`): once the call has
        had that part of the processor time `timed` takes (the call itself by default), the
        quicker of two runs, the first warming what the later ones find warm. A run quicker
        than that ends before the alarm; the next try is timed by it. Prints the processor
        time from the alarm to KeyboardInterrupt, and the whole.\"""
        if timed is None:
            def timed():
                prepare()
                return spent(call)
        whole = min(timed(), timed())
        for _ in range(5):
            prepare()
            alarm = whole * at
            started = time.process_time()
            signal.setitimer(signal.ITIMER_PROF, alarm)
            heard = stopped(call, then)
            if heard is not None:
                print("KeyboardInterrupt", heard[0] - started - alarm, whole, flush=True)
                return
            whole = min(whole, time.process_time() - started)
        print("finished", flush=True)
""")


def run(script, *args):
    """Runs `script` in a child within a bound: the words of its last line."""
    done = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, timeout=600)
    last = done.stdout.split()
    assert last, (done.returncode, done.stderr[-2000:])
    return last


# A server that takes the connection and never answers, on 127.0.0.1, held by this process: it
# interrupts the child once it has taken the child's connection, when the import is waiting.
CLOUD = COMMON + textwrap.dedent("""
    folder = tempfile.mkdtemp()
    main = os.path.join(folder, "main.zelk")
    with open(main, "w") as f:
        f.write('@IMPORTS(\\n  s from_cloud "http://127.0.0.1:%s/shared.zelk"\\n)\\n@DATA(\\n  x = 1\\n)\\n'
                % sys.argv[1])
    heard = stopped(lambda: ZelkDatabase.load(main), lambda: None)
    print(*(["KeyboardInterrupt", heard[1]] if heard else ["finished"]), flush=True)
""")


def test_ctrl_c_ends_a_cloud_import_waiting_on_a_silent_server():
    with socket.create_server(("127.0.0.1", 0)) as server:
        server.settimeout(300)
        child = subprocess.Popen([sys.executable, "-c", CLOUD, str(server.getsockname()[1])],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            connection, _ = server.accept()
            with connection:
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
                out, _ = child.communicate(timeout=300)
        finally:
            child.kill()
            child.wait()
    last = out.split()
    assert last[:1] == ["KeyboardInterrupt"], out
    # The download would wait 60 s an attempt; Ctrl-C ends it at once (the clock is the
    # system's, shared).
    assert float(last[1]) - sent < 10, float(last[1]) - sent


# A long load, interrupted a fifth of the way in.
LONG = COMMON + textwrap.dedent("""
    kind, count = sys.argv[1], int(sys.argv[2])
    head = "@QUICKFUNCS(\\n  ~f<int>(n<int>) { return n + 1 }\\n)\\n" if kind == "calls" else ""
    entry = "  k{0} = f({0})\\n" if kind == "calls" else "  k{0} = {0}\\n"
    path = os.path.join(tempfile.mkdtemp(), "big.zelk")
    with open(path, "w") as f:
        f.write(head + "@DATA(\\n" + "".join(entry.format(i) for i in range(count)) + ")\\n")
    interrupted(lambda: ZelkDatabase.load(path), 1 / 5)
""")


@pytest.mark.parametrize("kind, count", [("values", 400_000), ("calls", 100_000)])
def test_ctrl_c_stops_a_long_load_at_its_next_step(kind, count):
    out = run(LONG, kind, str(count))
    assert out[:1] == ["KeyboardInterrupt"], out
    elapsed, whole = float(out[1]), float(out[2])
    # Heard at a step, not once the load is over (which would be four fifths of it later).
    assert elapsed < whole / 2, (elapsed, whole)


# What a load cut short had read is no version of the source: a build it would write is not
# written (it would hold what was read, nothing), and a watcher whose check was cut short
# hands the version over at its next check, as it would have. Both are interrupted a fifth
# of the way into the time a plain load of the text takes.
CUT_SHORT = COMMON + textwrap.dedent("""
    from tallowcrest.zelk import ZelkWatcher
    kind = sys.argv[1]
    folder = tempfile.mkdtemp()
    path, twin = os.path.join(folder, "app.zelk"), os.path.join(folder, "twin.zelk")
    text = "@DATA(\\n" + "".join("  k{0} = {0}\\n".format(i) for i in range(400_000)) + "  n = 2\\n)\\n"
    with open(twin, "w") as f:
        f.write(text)
    timed = lambda: spent(lambda: ZelkDatabase.load(twin))
    if kind == "build":
        with open(path, "w") as f:
            f.write("@DLM(DCompressor.gzip)\\n" + text)

        def then():
            assert not os.path.exists(path + ".enc")

        interrupted(lambda: ZelkDatabase.load(path), 1 / 5, then, timed=timed)
    else:
        watchers = []

        def prepare():
            with open(path, "w") as f:
                f.write("@DATA(\\n  n = 1\\n)\\n")
            time.sleep(0.4)
            watchers.append(ZelkWatcher(path))
            assert watchers[-1].check()[0].get_int("n") == 1
            with open(path, "w") as f:
                f.write(text)
            time.sleep(0.4)

        def then():
            db, changed = watchers[-1].check()
            assert changed and db.get_int("n") == 2

        interrupted(lambda: watchers[-1].check(), 1 / 5, then, prepare, timed)
""")


@pytest.mark.parametrize("kind", ["build", "watcher"])
def test_a_load_cut_short_is_no_version_of_the_source(kind):
    out = run(CUT_SHORT, kind)
    assert out[:1] == ["KeyboardInterrupt"], out


# Every door of a long piece of work besides the load: each is interrupted part of the way in;
# the next call of the same door works, and a build cut short leaves the build written before
# it as it was.
DOORS = COMMON + textwrap.dedent("""
    import json
    from tallowcrest.zelk import ZelkMerger
    door, count, at = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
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
    build = os.path.join(folder, "big.zelk.enc")
    earlier = []

    def prepare():
        # Each build writes its own bytes: the one a cut-short build must leave is the last.
        if door == "build" and os.path.exists(build):
            earlier[:] = [open(build, "rb").read()]

    def then():
        if door == "build":
            assert open(build, "rb").read() == earlier[0]
            assert sorted(os.listdir(folder)) == ["big.zelk", "big.zelk.enc", "big.zelk.key"], os.listdir(folder)
        assert make(10, "small")().get_int("k9") == 9

    interrupted(call, at, then, prepare)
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
    out = run(DOORS, door, str(count), str(at))
    assert out[:1] == ["KeyboardInterrupt"], out
    elapsed, whole = float(out[1]), float(out[2])
    # Heard at a step, not once the work is over (the rest of it later).
    assert elapsed < whole * (1 - at) / 2, (elapsed, whole)
