"""What a user is told through each door (a string, a file, a merge, an import), checked on
the way for internal forms no message may show."""

import contextlib
import io
import re

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

# The internal forms of tokens, interpreter errors, positions and number types.
DEBUG_FORM = re.compile(
    r"\b(Identifier|Symbol|HexColor|Float|Double|Integer|Long|Keyword|String|StringSingle|Bool|ArithmeticOp|"
    r"BitwiseOp|ComparisonOp|UnaryOp|Date|Timestamp)\(|\{ (property|index|name|location|key|variant):|\bf64\b|"
    r"Unknown Position|\bPosition \{")

MODES = ["halt", "continue", "recover"]
DOORS = ["load_str", "load", "merge", "import"]


def with_mode(mode, source):
    return f'@CONFIG(\n  error_handling -> "{mode}"\n)\n{source}'


def told(call):
    """What the user is told: the error raised, or else the lines written to standard error
    (where a mode that goes on after a fault reports it). Every text read here is checked:
    none may show an internal form."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            call()
            text = err.getvalue()
        except (ZelkError, TypeError) as e:
            text = str(e)
    shown = DEBUG_FORM.search(text)
    assert shown is None, f"internal form {shown.group()!r} in: {text}"
    return text


def through(door, tmp_path, source, use="1"):
    """`source` loaded through `door`; "import" loads a main file that imports it as `l`
    (reading `use`, so that a function of it runs)."""
    path = tmp_path / "lib.zelk"
    path.write_text(source)
    if door == "load_str":
        return told(lambda: ZelkDatabase.load_str(source))
    if door == "load":
        return told(lambda: ZelkDatabase.load(str(path)))
    if door == "merge":
        base = tmp_path / "base.zelk"
        base.write_text("@DATA(\n  keep = 1\n)\n")
        return told(lambda: ZelkMerger().merge_files([str(base), str(path)]))
    main = tmp_path / "main.zelk"
    main.write_text(f'@IMPORTS(\n  l from "lib.zelk"\n)\n@DATA(\n  x = {use}\n)\n')
    return told(lambda: ZelkDatabase.load(str(main)))
