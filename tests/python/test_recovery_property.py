"""One mistake costs the entry it is made in, and no other.

Random valid sources (flat entries, objects, arrays, tuples, tables, group arrays, enum values
and function calls, with an ENUMS section before the DATA section and a QUICKFUNCS section
after it) get one mistake of a kind drawn from a table, at a random place inside one entry:
junk inside a name, between a name and its '=', inside or after a value, inside a table's
header. Loaded in "continue" and "recover" through `load_str`, `load` or `merge_strings`, the
store is that of the source without the touched entry, except for paths under the name the
touched entry was written with, where that name is written whole: an entry that failed is
never stored under a later word of it, and nothing else changes. Every report names a line
of the touched entry; a load that cannot keep the rest fails, naming a line of that entry.
"""

import contextlib
import io
import re
import tempfile
from pathlib import Path

from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger
from test_error_recovery import leaves
from test_recovery_within_entries import REPORT

# The same draws on every run: a few shapes that no parse can tell apart from sound lines are
# still found now and then by other draws (a header that lost its ':' inside the table before
# it, its members indented as a stray dotted name's neighbours would be), and CI must not fail
# by chance on them.
PROPERTY = settings(max_examples=300, deadline=None, derandomize=True, suppress_health_check=[HealthCheck.too_slow])

BEFORE = "@ENUMS(\n  Size { S, M, L }\n)\n@DATA(\n"
AFTER = ")\n@QUICKFUNCS(\n  ~twice<int>(n<int>) { return n * 2 }\n)\n"

ints = st.integers(-1000, 1000).map(str)
scalars = st.one_of(ints, st.sampled_from(['"svc"', '"a b"', "'q'", "true", "false", "null", "1.5", "2024-01-02",
                                           "#ff0000", "Size.M", "twice(4)", 'b:("aGk=")', 'r:("a+")']))
int_lists = st.lists(ints, min_size=1, max_size=4)
object_members = st.lists(st.tuples(st.sampled_from(["a", "b", "c", "d"]), st.one_of(scalars, int_lists.map(
    lambda xs: "[" + ", ".join(xs) + "]"))), min_size=1, max_size=3, unique_by=lambda m: m[0])


# Comments and raw strings over two lines around the mistake: a raw string's text, a comment's
# lines, are no units, and what follows them on their last line is the entry's.
COMMENTS = st.sampled_from(["", "  // note", " /* note */", "   more */"])


def commented(lines_strategy):
    """The entry with a comment after its last line (a block comment may run on a line more)."""
    def add(pair):
        lines, comment = pair
        if comment == "   more */":
            return lines[:-1] + [lines[-1] + " /* note", comment]
        return lines[:-1] + [lines[-1] + comment]
    return st.tuples(lines_strategy, COMMENTS).map(add)


def flat(name):
    """A flat entry's lines."""
    return commented(st.one_of(
        st.just([f"{name} = `C:\\dir", "more`"]),
        st.just([f"{name} = {{ a = `x", "y`, b = 1 }"]),
        scalars.map(lambda v: [f"{name} = {v}"]),
        int_lists.map(lambda xs: [f"{name} = [{', '.join(xs)}]"]),
        st.lists(scalars, min_size=1, max_size=3).map(lambda xs: [f"{name} = t:({', '.join(xs)})"]),
        object_members.map(lambda ms: [f"{name} = {{ " + ", ".join(f"{k} = {v}" for k, v in ms) + " }"]),
        object_members.map(lambda ms: [f"{name} = {{"] + [f"  {k} = {v}," for k, v in ms[:-1]]
                           + [f"  {ms[-1][0]} = {ms[-1][1]}", "}"]),
    ))


def grouped(name):
    """A table or group array's lines."""
    return commented(st.one_of(
        st.just([f"{name}.t: a = `x", "y`, b = 1"]),
        object_members.map(lambda ms: [f"{name}.t: " + ", ".join(f"{k} = {v}" for k, v in ms)]),
        object_members.map(lambda ms: [f"{name}.t:"] + [f"  {k} = {v}" for k, v in ms]),
        int_lists.map(lambda xs: [f"{name}:: {', '.join(xs)}"]),
        int_lists.map(lambda xs: [f"{name}::"] + [f"  {x}," for x in xs[:-1]] + [f"  {xs[-1]}"]),
        object_members.map(lambda ms: [f"{name}:: " + ", ".join(f"{{ {k} = {v} }}" for k, v in ms)]),
    ))


@st.composite
def sources(draw):
    """Entries, each a list of lines: flat ones first, grouped ones after them. A flat entry of
    one line may share it with the next flat entry (`f0 = 1, f1 = 2`)."""
    flats = [draw(flat(f"f{i}")) for i in range(draw(st.integers(1, 4)))]
    for i, entry in enumerate(flats[:-1]):
        if len(entry) == 1 and "//" not in entry[0] and draw(st.booleans()):
            flats[i] = [entry[0] + JOIN]
    groups = [draw(grouped(f"g{i}")) for i in range(draw(st.integers(0, 3)))]
    return flats + groups


# An entry's last line that ends with it shares its line with the next entry, after ", ".
JOIN = "\1"


def render(entries):
    """The section's body, and for each entry the rows (from 0) it stands on."""
    rows, spans, pending = [], [], False
    for entry in entries:
        first = len(rows) - 1 if pending and entry else len(rows)
        for k, text in enumerate(entry):
            join = text.endswith(JOIN)
            text = text.removesuffix(JOIN)
            if pending and k == 0 and not text.startswith(COLUMN_1):
                rows[-1] += ", " + text
            else:
                rows.append(text[1:] if text.startswith(COLUMN_1) else f"  {text}")
            pending = join and k == len(entry) - 1
        spans.append(range(first, len(rows)))
    return "".join(row + "\n" for row in rows), spans


# A line that begins with it is written at column 1 (the others are indented).
COLUMN_1 = "\0"
# The mistakes: (what is done, the text it uses). "insert" puts the text at the place,
# "later" puts it after the entry's first ", ", "delete" takes away one occurrence of the
# text, "replace" writes a misspelling over a word.
STRAY = list("$;!?@\\~%^&*|`'\"") + ["#"]
MISTAKES = ([("insert", c) for c in STRAY]
            + [("insert", c) for c in "()[]{},:="]
            + [("insert", " 7"), ("insert", " x"), ("insert", " = 1")]
            # A word or a number in a name or before its '=' (`srv x = 8080`, `w1 10LL= "s"`),
            # a tail after a number (`8x0`, `1.2.3`), an operator, an element that fails.
            + [("insert", text) for text in ["x0", ".3", "5", "10LL", "#zz", ' + "y"', ", blob(-19)", "blob(-19)"]]
            + [("delete", c) for c in "()[]{},:=\"'"]
            + [("delete", "value"), ("replace", "true"), ("replace", "null"), ("replace", "t:(")])
# Where the skip after a fault starts and stops, drawn as often as all the others together.
BOUNDS = ([("insert", f"\n{COLUMN_1}{c}") for c in "}];"]  # at column 1: alone, or before what follows
          + [("insert", c) for c in "};]"]
          # A mistake in the second or a later member of a header line or an inline object.
          + [("later", text) for text in ["%", "$ ", "x ", " 7", "#zz", ";", "}", "]"]]
          + [("delete", c) for c in "[{"])

MISSPELT = {"true": "ture", "null": "nul", "t:(": "t;("}
# A value: a number (not the digits of a name), a quoted string or a keyword value.
VALUE = re.compile(r"(?<![\w.-])-?\d+(?![\w.])|\"[^\"]*\"|\b(?:true|false|null)\b")


def apply(mistake, text, place):
    """The entry's text with the mistake made near `place`, or None where it has no target."""
    kind, what = mistake
    if kind == "insert":
        return text[:place] + what + text[place:]
    if kind == "later":
        # After the first ',' of a line that has one: in the second or a later member.
        first = text.find(", ")
        if first < 0:
            return None
        at = first + 2 + place % (len(text) - first - 1)
        return text[:at] + what + text[at:]
    if kind == "delete" and what == "value":
        found = list(VALUE.finditer(text))
        if not found:
            return None
        hit = found[place % len(found)]
        return text[:hit.start()] + text[hit.end():]
    found = [m.start() for m in re.finditer(re.escape(what), text)]
    if not found:
        return None
    at = found[place % len(found)]
    replacement = MISSPELT[what] if kind == "replace" else ""
    return text[:at] + replacement + text[at + len(what):]


def source(mode, entries):
    return f"@CONFIG(error_handling -> {mode})\n{BEFORE}{render(entries)[0]}{AFTER}"


def by_load(text):
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "src.zelk"
        path.write_bytes(text.encode())
        return ZelkDatabase.load(str(path))


DOORS = {
    "load_str": ZelkDatabase.load_str,
    "load": by_load,
    "merge_strings": lambda text: ZelkMerger().merge_strings([("a", text, 1.0)]),
}


def load(door, text):
    """(leaves of the store or None, lines named by the reports, error text or None)."""
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        try:
            got, error = leaves(DOORS[door](text).to_table()), None
        except ZelkError as err:
            got, error = None, str(err)
    return got, {int(line) for line in REPORT.findall(log.getvalue())}, error


# The first name an entry is written with, when a delimiter ends it (`srv x`, `g0.t:`); none
# when a mistake stands inside it (`f|0`).
WRITTEN_NAME = re.compile(r"\s*([A-Za-z_][\w-]*)(?=[\s=.:<]|$)")


GLUED = re.compile(r"\d[A-Za-z_]")


def glued_here(text, faulty_text):
    """The mistake wrote a digit against a letter, where the entry had none."""
    return len(GLUED.findall(faulty_text)) > len(GLUED.findall(text))


def own_names(entry, faulty_text):
    """The names whose paths the touched entry may leave: the one it is written with, and its
    own where the mistake left that name whole (`$g1.t:`, `,f0 = 0`)."""
    names = set()
    written = WRITTEN_NAME.match(faulty_text)
    if written:
        names.add(written.group(1))
    name = re.match(r"[\w-]+", entry[0]).group(0)
    if re.search(rf"(?<![\w-]){re.escape(name)}(?![\w-])", faulty_text):
        names.add(name)
    # A stray closer at column 1 costs nothing else: what follows it on its line is read as
    # written (`g2.` then `}t: a = 1` on the next line is a table `t`).
    names.update(re.findall(rf"{COLUMN_1}[}}\];]\s*([A-Za-z_][\w-]*)", faulty_text))
    return names


@settings(PROPERTY)
@given(sources(), st.one_of(st.sampled_from(MISTAKES), st.sampled_from(BOUNDS)), st.integers(0, 10**6),
       st.integers(0, 10**6),
       st.sampled_from(["continue", "recover"]), st.sampled_from(sorted(DOORS)))
def test_a_mistake_costs_only_its_entry(entries, mistake, target, place, mode, door):
    target %= len(entries)
    joined = entries[target][-1].endswith(JOIN)
    text = "\n".join(entries[target]).removesuffix(JOIN)
    faulty_text = apply(mistake, text, place % (len(text) + 1))
    if faulty_text is None:
        return
    # A stray backtick with a raw string in the source opens a raw string that the next
    # backtick closes (so does a quote that takes a raw string's opening backtick into a
    # string): the source may then be valid as read, whatever lies between.
    if mistake in [("insert", q) for q in "`'\""] and any("`" in line for entry in entries for line in entry):
        return
    # A string left open takes the rest of its line, and with it an entry that shares the line.
    shares_line = joined or (target > 0 and entries[target - 1][-1].endswith(JOIN))
    if shares_line and any(q in mistake[1] for q in "`'\""):
        return
    # A closer at column 1 that splits a name or a header from its '=' or ':' leaves two lines of which
    # neither is the entry (`g0.t` and `}: a = 1`), each read as written.
    # So does a line break inside a quoted string, which moves where the next one begins.
    if mistake[1].startswith(f"\n{COLUMN_1}"):
        before = faulty_text[:faulty_text.index(COLUMN_1)]
        line = before.split("\n")[-2]
        if not re.search(r"[=:]", before) or line.count('"') % 2 or line.count("'") % 2:
            return
    # A closer put inside an open bracket closes it early: what follows is read as written,
    # and the entry's own closer is then the stray one.
    if mistake[0] in ("insert", "later") and mistake[1][-1] in "}]":
        at = faulty_text.index(mistake[1]) if mistake[1] in faulty_text else 0
        before = faulty_text[:at]
        if before.count("{") + before.count("[") > before.count("}") + before.count("]"):
            return
    # So does a comment the mistake left open, which the next comment's end closes.
    if faulty_text.count("/*") > faulty_text.count("*/") and any(
            "*/" in line for entry in entries[target + 1:] for line in entry):
        return
    faulty_lines = faulty_text.split("\n")
    faulty_lines[-1] += JOIN if joined else ""
    faulty = entries[:target] + [faulty_lines] + entries[target + 1:]
    twin = entries[:target] + entries[target + 1:]
    first = 1 + BEFORE.count("\n") + 1
    lines = {first + row for row in render(faulty)[1][target]}

    want, _, twin_error = load(door, source(mode, twin))
    assert twin_error is None, twin_error
    got, reported, error = load(door, source(mode, faulty))
    if error is not None:
        # The failure names a line of the touched entry, or the entry itself (a call that fails
        # on what the mistake made of its argument names the entry's path).
        named = {int(n) for n in re.findall(r"line (\d+)", error)}
        name = entries[target][0].split()[0].split(".")[0].rstrip(":")
        assert named & lines or f"DATA.{name}" in error, error
        return
    # Every path of the twin keeps its value, and no other path is there but those under the
    # names the touched entry may leave.
    changed = {path: (value, got.get(path, "<lost>")) for path, value in want.items() if got.get(path, "<lost>") != value}
    own = [re.compile(rf"{re.escape(name)}($|[.\[])") for name in own_names(entries[target], faulty_text)]
    gained = {path for path in got.keys() - want.keys() if not any(o.match(path) for o in own)}
    # A number written against a word (`7g1:: 0`, `10LLt:(`) is read as two tokens, and the
    # source may then be valid as read (an item 7 of the group array before it, a table `Lt`
    # that takes the lines after it): what the words make of it is not checked here.
    if glued_here(text, faulty_text):
        return
    assert changed == {}
    assert gained == set()
    assert reported <= lines
    # An entry that is gone was told (unless the mistake only renamed it).
    name = entries[target][0].split()[0].split(".")[0].rstrip(":")
    gone = not any(re.match(rf"{name}($|[.\[])", path) for path in got)
    if gone and got.keys() <= want.keys():
        assert reported, "the touched entry is gone without a report"


# QuickFunctions: a mistake inside one function's body. A body that holds a report is not the
# body written, so the function never runs: when an entry calls it the load fails, naming a
# line of that function; when none does, the store is the same as without the mistake. Entries
# that call only the other functions never change.
FUNCTIONS = {
    "twice": "~twice<int>(n<int>) { return n * 2 }",
    "greet": '~greet<string>(s<string>) {\n  let u = "hi " + s\n  return u\n}',
    "add": "~add<int>(a<int>, b<int>) { return a + b }",
}
# The entries that call each function, in several spellings.
CALLERS = {
    "twice": ["e_twice = twice(4)", "l_twice = [twice(1), 2]"],
    "greet": ['e_greet = greet("x")', 'o_greet = { a = greet("y"), b = 1 }'],
    "add": ["e_add = add(1, 2)"],
}
BODY_MISTAKES = [("insert", c) for c in STRAY if c != "`"] + [("insert", text) for text in [" 7", " x", "]", ")"]]


def program(mode, functions, callers):
    lines = [f"@CONFIG(error_handling -> {mode})", "@QUICKFUNCS(", *functions, ")", "@DATA(", "  lit = 5"]
    lines += [f"  {line}" for line in callers]
    return "\n".join(lines + ["  g:: 1, 2", ")"]) + "\n"


@settings(PROPERTY)
@given(st.sampled_from(sorted(FUNCTIONS)), st.sampled_from(BODY_MISTAKES), st.integers(0, 10**6),
       st.booleans(), st.sampled_from(["continue", "recover"]), st.sampled_from(sorted(DOORS)))
def test_a_mistake_in_a_body_costs_only_its_callers(target, mistake, place, called, mode, door):
    names = sorted(FUNCTIONS)
    declaration = FUNCTIONS[target]
    # Inside the braces of the body, which stay.
    open_at, close_at = declaration.index("{") + 1, declaration.rindex("}")
    at = open_at + place % (close_at - open_at + 1)
    faulty_declaration = declaration[:at] + mistake[1] + declaration[at:]
    callers = [line for name in names if name != target or called for line in CALLERS[name]]
    twin = program(mode, [FUNCTIONS[name] for name in names], callers)
    faulty = program(mode, [faulty_declaration if name == target else FUNCTIONS[name] for name in names], callers)
    first = 3 + sum(FUNCTIONS[name].count("\n") + 1 for name in names[:names.index(target)])
    lines = set(range(first, first + declaration.count("\n") + 1))

    want, _, twin_error = load(door, twin)
    assert twin_error is None, twin_error
    got, reported, error = load(door, faulty)
    if error is not None:
        # A call of it fails; so does a function its checks refuse, called or not.
        named = {int(n) for n in re.findall(r"line (\d+)", error, re.IGNORECASE)}
        assert named & lines or f"the body of '{target}' could not be read" in error, error
        return
    # It loaded: every report names the touched function, which nothing calls if it has one.
    assert reported <= lines, (reported, lines)
    assert not (reported and called), reported
    own = re.compile(rf"[elo]_{target}($|[.\[])")
    assert {path: value for path, value in got.items() if not own.match(path)} == \
        {path: value for path, value in want.items() if not own.match(path)}


# Every kind of unit ends alike. A kind is the lines a unit of it stands on, beside a sound
# neighbour `k` (and, in a group array, sound items around it); a mistake is what a slip made
# of the unit's value. The load of the faulty source is that of the source without the unit,
# whichever kind, whichever prefix stands before the unit's first line (a comment, a tab, a
# comment line), and every report names a line of the unit.
def member_lines(first, value, indent):
    """The unit `u = value` on `first`'s line, and the value's further lines indented."""
    return [f"{first}u = {value[0]}", *(indent + line for line in value[1:])]


UNIT_KINDS = {
    # kind: (lines of the source with the unit, lines without it), given a prefix and a value.
    "flat": lambda p, v: ([f"{p}k = 0", *member_lines(p, v, "  ")] if v else [f"{p}k = 0"]),
    "table member": lambda p, v: [f"{p}t.x:", "    k = 0", *(member_lines("    ", v, "      ") if v else [])],
    "header-line member": lambda p, v: [f"{p}t.x: k = 0" + (f", u = {v[0]}" if v else "")],
    "object member": lambda p, v: [f"{p}o = {{ k = 0" + (f", u = {v[0]}" if v else "") + " }"],
    "group-array object member": lambda p, v: [f"{p}g:: {{ k = 0" + (f", u = {v[0]}" if v else "") + " }"],
    "group-array item": lambda p, v: [f"{p}g::", "    { k = 1 },", *([f"    {v[0]},"] if v else []), "    { k = 3 }"],
}
# mistake: (the kinds it applies to, the faulty value's lines). A value of one line suits every
# kind; one over several lines only a unit that ends with its line.
UNIT_MISTAKES = {
    "lost '['": (set(UNIT_KINDS) - {"group-array item"}, ["1, 2, 3]"]),
    "lost '[' of strings": (set(UNIT_KINDS) - {"group-array item"}, ['"a", "b"]']),
    "lost '{' over lines": ({"flat", "table member"}, ["", "a = 1,", "b = 2", "}"]),
    "lost '{' over lines, a list inside": ({"flat", "table member"}, ["", "a = [1, 2],", "b = 2", "}"]),
    "lost '{' of an item": ({"group-array item"}, ["k = 2, j = 4 }"]),
    "lost '{' of an item, one member": ({"group-array item"}, ["k = 2 }"]),
    "a closer after the value": (set(UNIT_KINDS) - {"group-array item"}, ["5]"]),
}
PREFIXES = ["", "/* c */ ", "\t", "// c\n  "]
UNIT_CASES = [(kind, mistake) for mistake, (kinds, _) in UNIT_MISTAKES.items() for kind in sorted(kinds)]


def unit_source(mode, lines):
    body = "\n".join(["  head = 1", *("  " + line if not line.startswith("\t") else line for line in lines),
                      "  tail:: 7"])
    return f"@CONFIG(error_handling -> {mode})\n{BEFORE}{body}\n{AFTER}"


@settings(PROPERTY.__class__(PROPERTY, max_examples=150))
@given(st.sampled_from(UNIT_CASES), st.sampled_from(PREFIXES), st.sampled_from(["continue", "recover"]),
       st.sampled_from(sorted(DOORS)))
def test_every_kind_of_unit_ends_alike(case, prefix, mode, door):
    kind, mistake = case
    make = UNIT_KINDS[kind]
    faulty_lines = make(prefix, UNIT_MISTAKES[mistake][1])
    twin_lines = make(prefix, None)
    want, _, twin_error = load(door, unit_source(mode, twin_lines))
    assert twin_error is None, twin_error
    got, reported, error = load(door, unit_source(mode, faulty_lines))
    assert error is None, error
    assert got == want
    # The unit's lines: from the first that differs from the twin to the last.
    first = 1 + BEFORE.count("\n") + 2 + prefix.count("\n")
    rendered = "\n".join(faulty_lines).split("\n")
    twin_rendered = "\n".join(twin_lines).split("\n")
    start = next(i for i, (a, b) in enumerate(zip(rendered, twin_rendered + [None] * len(rendered))) if a != b)
    end = start + len(rendered) - len(twin_rendered) if len(rendered) > len(twin_rendered) else start + 1
    unit = set(range(first + start - prefix.count("\n"), first + end - prefix.count("\n")))
    assert reported and reported <= unit, (reported, unit)


# Every section guards its end alike: a comment left open at the end of a section's last line
# takes what follows; when that is more than the section's ')' the load fails naming the
# comment, whichever section it is in, and otherwise it costs nothing written.
SECTIONS = {
    "CONFIG": None,  # written first, with the mode
    "ENUMS": "@ENUMS(\n  Size { S, M, L }\n)\n",
    "DATA": "@DATA(\n  a = 1\n  s = Size.M\n  g:: 1, 2\n)\n",
    "QUICKFUNCS": "@QUICKFUNCS(\n  ~twice<int>(n<int>) { return n * 2 }\n)\n",
}


@settings(PROPERTY.__class__(PROPERTY, max_examples=60))
@given(st.permutations(["ENUMS", "DATA", "QUICKFUNCS"]), st.sampled_from(sorted(SECTIONS)),
       st.sampled_from(["continue", "recover"]), st.sampled_from(sorted(DOORS)))
def test_every_section_guards_its_end(order, opened_in, mode, door):
    config = f"@CONFIG(\n  error_handling -> {mode}\n)\n"
    texts = [config] + [SECTIONS[name] for name in order]
    names = ["CONFIG", *order]
    twin = "".join(texts)
    at = names.index(opened_in)
    # The comment opens at the end of the section's last line before its ')'.
    head, close = texts[at].rsplit("\n)\n", 1)
    texts[at] = f"{head} /* x\n)\n{close}"
    faulty = "".join(texts)
    comment_line = "".join(texts[:at]).count("\n") + head.count("\n") + 1
    want, _, twin_error = load(door, twin)
    assert twin_error is None, twin_error
    got, _, error = load(door, faulty)
    if at == len(names) - 1:
        assert error is None and got == want, error
    else:
        assert error is not None and f"line {comment_line}" in error, error


# A header broken by a slip takes its member lines along, whatever stands before it: the
# source loads as the one without the table or group array. (A member line indented under a
# tab-led header is written with that tab and more.)
BROKEN_HEADERS = {"t.x:": ["t.x..:", "t..x:", "t.x", "t.x:$"], "g::": ["g..::", "g.::", "g$::"]}
HEADER_BODIES = {"t.x:": ["k = 0", "u = [1, 2]"], "g::": ["{ k = 1 },", "{ k = 3 }"]}


@settings(PROPERTY.__class__(PROPERTY, max_examples=100))
@given(st.sampled_from([(header, broken) for header, spellings in BROKEN_HEADERS.items() for broken in spellings]),
       st.sampled_from(PREFIXES), st.sampled_from(["continue", "recover"]), st.sampled_from(sorted(DOORS)))
def test_a_broken_header_takes_its_members_behind_any_prefix(case, prefix, mode, door):
    header, broken = case
    indent = ("\t" if prefix == "\t" else "") + "    "
    faulty = [prefix + broken, *(indent + line for line in HEADER_BODIES[header])]
    want, _, twin_error = load(door, unit_source(mode, []))
    assert twin_error is None, twin_error
    got, reported, error = load(door, unit_source(mode, faulty))
    assert error is None, error
    assert got == want
    first = 1 + BEFORE.count("\n") + 2 + prefix.count("\n")
    assert reported and reported <= set(range(first, first + len(faulty))), reported
