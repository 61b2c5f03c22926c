"""The core's log output goes through Python's sys.stderr during a call, so a program can
capture it; file descriptor 2 sees nothing unless Python has no usable stream."""

import contextlib
import io
import re
import subprocess
import sys
import textwrap

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

LINE = re.compile(r"\x1b\[(\d+)m\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[(\w+)\] ")

# A CONFIG value that fails validation (the warnings block) and a syntax error (a report).
FAULTY = '@CONFIG(version -> "1.0.0", debug_mode -> "loud")\n@DATA(\n  a = [1,\n)'


def captured(call):
    """Runs `call` under redirect_stderr; returns (text written, exception raised or None)."""
    buffer = io.StringIO()
    error = None
    with contextlib.redirect_stderr(buffer):
        try:
            call()
        except ZelkError as err:
            error = err
    return buffer.getvalue(), error


def levels(text):
    return [(colour, level) for colour, level in LINE.findall(text)]


def test_a_load_writes_its_lines_in_order_with_their_colours(capfd):
    text, error = captured(lambda: ZelkDatabase.load_str(FAULTY))
    assert isinstance(error, ZelkError)
    info = text.index("[Info] Loading from string source")
    block = text.index("Config validation warnings: [\n")
    report = text.index("[Error] [Parser] [QL")
    assert info < block < report
    assert "Invalid debug_mode: 'loud' - using default." in text
    assert levels(text)[0] == ("97", "Info")
    assert ("91", "Error") in levels(text)
    assert text.endswith("\x1b[0m\n")
    assert capfd.readouterr().err == ""


def test_successful_loads_and_try_twins_are_captured(capfd):
    for call in (lambda: ZelkDatabase.load_str("@DATA(\n  a = 1\n)"),
                 lambda: ZelkDatabase.try_load_str("@DATA(\n  a = 1\n)")):
        text, error = captured(call)
        assert error is None
        assert "[Info] Loading from string source" in text
        assert "[Info] String source loaded successfully" in text
    assert capfd.readouterr().err == ""


def test_lines_of_parallel_section_parsing_are_captured(tmp_path, capfd):
    # An imported file with two sections and error handling "continue" is parsed section by
    # section on worker threads; each section logs its own syntax error there. The first
    # section is the longer one, so the second tends to finish first.
    enums = "".join(f"  E{i} {{ A, B }}\n" for i in range(2000))
    (tmp_path / "lib.zelk").write_text(
        '@CONFIG(version -> "1.0.0", error_handling -> "continue")\n'
        f"@ENUMS(\n{enums}  Color {{ Red, Green\n)\n"
        "@DATA(\n  a = [1,\n)\n")
    main = tmp_path / "main.zelk"
    main.write_text('@IMPORTS(\n  lib from "lib.zelk"\n)\n@DATA(\n  x = 1\n)\n')
    for _ in range(20):  # the pool hands the sections to different threads from run to run
        text, error = captured(lambda: ZelkDatabase.load(str(main)))
        # the file recovers in its own mode; its errors are told as they arise, then once more
        # under the file's name, in the order of the file
        assert error is None
        enums = text.index("after field in 'Color'")
        data = text.index("Expected ']' to close array literal")
        named = text.index(f"{tmp_path / 'lib.zelk'}:2004:")
        assert max(enums, data) < named < text.index(f"{tmp_path / 'lib.zelk'}:2006:")
        assert capfd.readouterr().err == ""


class RefusingStream:
    def write(self, text):
        raise RuntimeError("stream closed")


@pytest.mark.parametrize("stream", [None, RefusingStream()], ids=["none", "refusing"])
def test_without_a_usable_stream_the_lines_go_to_descriptor_2(stream, capfd, monkeypatch):
    monkeypatch.setattr(sys, "stderr", stream)
    with pytest.raises(ZelkError, match=r"^\[zelk:load_str\] "):  # the load's own error survives
        ZelkDatabase.load_str(FAULTY)
    assert ZelkDatabase.load_str("@DATA(\n  a = 1\n)").get_int("a") == 1
    monkeypatch.undo()
    err = capfd.readouterr().err
    assert "Config validation warnings: [" in err
    assert "[Info] String source loaded successfully" in err


# Run in a child whose sys.stderr is still the interpreter's own stream: the same call first
# under a replaced stream that counts its write calls, then with the own stream.
OWN_STREAM_CHILD = textwrap.dedent("""
    import contextlib, io, sys
    from tallowcrest.zelk import ZelkDatabase, ZelkError

    class Counting(io.StringIO):
        calls = 0
        def write(self, text):
            Counting.calls += 1
            return super().write(text)

    def load():
        try:
            ZelkDatabase.load_str(sys.argv[1])
        except ZelkError:
            pass

    replaced = Counting()
    with contextlib.redirect_stderr(replaced):
        load()
    print(Counting.calls)
    sys.stdout.write(replaced.getvalue())
    load()
""")

TIME = re.compile(r"\[\d{2}:\d{2}:\d{2}\.\d{3}\] ")


# The interpreter's own stream receives exactly the text a replaced stream does (times
# aside), in the same order; a replaced stream still gets one write call per line.
@pytest.mark.parametrize("source", ["@DATA(\n  a = 1\n)", FAULTY], ids=["loads", "fails"])
def test_the_own_stream_gets_the_same_text_as_a_replaced_one(source):
    child = subprocess.run([sys.executable, "-c", OWN_STREAM_CHILD, source], capture_output=True, text=True,
                           timeout=60)
    assert child.returncode == 0, child.stderr
    calls, replaced_text = child.stdout.split("\n", 1)
    assert "[Info] Loading from string source" in child.stderr
    assert TIME.sub("", child.stderr) == TIME.sub("", replaced_text)
    if source != FAULTY:
        assert int(calls) == replaced_text.count("\n") == 6
