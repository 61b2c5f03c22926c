"""Regex values: Unicode-aware classes and word boundaries, the pattern syntax kept as it was,
and matching that stays bounded on hostile patterns."""

import json
import subprocess
import sys
import textwrap

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError


def literal(text):
    """`text` as a QelScript string literal."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def source(pattern, call, subject, result_type):
    return (f"@QUICKFUNCS(\n~f<{result_type}>(r<regex>, s<string>) => global {{ return r.{call} }}\n)\n"
            f"@DATA(\n  x = f(r:({literal(pattern)}), {literal(subject)})\n)\n")


def run(pattern, method, subject, replacement=None):
    result_type = {"test": "bool", "replace": "string"}.get(method, "array")
    call = f"replace(s, {literal(replacement)})" if method == "replace" else f"{method}(s)"
    return json.loads(ZelkDatabase.load_str(source(pattern, call, subject, result_type)).to_json())["x"]


# Each Perl class, its negation and the word boundaries cover letters, marks and digits of
# every script, and Unicode white space.
@pytest.mark.parametrize("pattern, method, subject, expected", [
    (r"\w+", "match", "héllo wörld", ["héllo"]),
    (r"\w+", "matchAll", "Καλημέρα κόσμε 漢字かな", [["Καλημέρα"], ["κόσμε"], ["漢字かな"]]),
    (r"\w+", "match", "e\u0301te\u0301", ["e\u0301te\u0301"]),  # combining marks
    (r"\W+", "match", "héllo wörld", [" "]),
    (r"^\W$", "test", "é", False),
    (r"\d+", "match", "x\u0663\u06645y", ["\u0663\u06645"]),
    (r"\D+", "match", "\u0663xé\u0664", ["xé"]),
    (r"^\s$", "test", "\u00a0", True),
    (r"^\s+$", "test", "\u2003\u3000\u0085\t\n\x0b", True),
    (r"\S+", "match", "\u00a0ωμέγα\u3000", ["ωμέγα"]),
    (r"\b\w+\b", "matchAll", "aé ωμέγα 漢字", [["aé"], ["ωμέγα"], ["漢字"]]),
    (r"a\b", "test", "aé", False),
    (r"a\B", "test", "aé", True),
    (r"\bκ", "test", "ακ", False),
    (r"\B字", "test", "漢字", True),
    (r"[\w\s]+", "match", "naïve café!", ["naïve café"]),
    (r"[^\w]+", "match", "naïve, café", [", "]),
    (r"[\d]+", "match", "v\u0967\u0968", ["\u0967\u0968"]),
    (r"\W+", "split", "naïve café,crème", ["naïve", "café", "crème"]),
    (r"\s+", "replace", "a\u2003b  c", "a_b_c"),
])
def test_classes_are_unicode_aware(pattern, method, subject, expected):
    replacement = "_" if method == "replace" else None
    assert run(pattern, method, subject, replacement) == expected


# Everything else means what it meant: anchors at the ends of the whole text, "." short of a
# line feed, the flags, named groups, POSIX classes (ASCII), escapes and literal braces.
@pytest.mark.parametrize("pattern, method, subject, expected", [
    ("a$", "test", "a\n", False),
    ("^b", "test", "a\nb", False),
    ("(?m)^b$", "test", "a\nb\nc", True),
    ("a.b", "test", "a\nb", False),
    ("(?s)a.b", "test", "a\nb", True),
    ("(?i)ÉCOLE", "test", "école", True),
    ("(?U)a+", "match", "aaa", ["a"]),
    ("(?U)a+?", "match", "aaa", ["aaa"]),
    ("(?U:a{1,3})a*", "match", "aaa", ["aaa"]),
    ("a|ab", "match", "ab", ["a"]),
    ("(a)|(b)", "match", "b", ["b", None, "b"]),
    ("[[:alpha:]]+", "match", "éab1", ["ab"]),
    ("[^[:alpha:]]+", "match", "abé1c", ["é1"]),
    ("[[:^digit:]x]+", "match", "12ab3", ["ab"]),
    (r"\x41\101\x{42}\Q.*\E", "match", "AAB.*", ["AAB.*"]),
    ("[a-c-]+", "match", "x-b-y", ["-b-"]),
    ("[[]+", "match", "a[[", ["[["]),
    ("[]a]+", "match", "x]a]", ["]a]"]),
    ("[&&$]+", "match", "x&$&", ["&$&"]),
    ("a{,2}", "match", "a{,2}", ["a{,2}"]),
    ("a{2}", "match", "aaa", ["aa"]),
    (r"\pL+\p{Greek}", "match", "1abγ", ["abγ"]),
    (r"\PL+", "match", "ab12c", ["12"]),
    (r"\p{^L}+", "match", "ab12c", ["12"]),
    (r"[\p{Han}]+", "match", "x漢字", ["漢字"]),
    (r"\v\a", "test", "\x0b\x07", True),
    ("x*", "split", "axbc", ["", "a", "", "b", "c", ""]),
    ("", "matchAll", "ab", [[""], [""], [""]]),
])
def test_pattern_syntax_keeps_its_meaning(pattern, method, subject, expected):
    assert run(pattern, method, subject) == expected


def test_named_groups_in_replacements():
    assert run(r"(?P<first>\w+) (?P<last>\w+)", "replace", "Jürgen Müller", "$last, ${first}!") == "Müller, Jürgen!"


# The syntax is unchanged: what did not compile still does not (backreferences, lookaround),
# refused when the source is checked.
@pytest.mark.parametrize("pattern", ["(", r"a\1", "(?=a)", "(?<!a)b", "a**"])
def test_patterns_the_language_refuses(pattern):
    with pytest.raises(ZelkError, match="Invalid regex pattern in "):
        ZelkDatabase.load_str(f"@DATA(\n  r = r:({literal(pattern)})\n)\n")


@pytest.mark.parametrize("pattern, outcome", [
    # Without word boundaries the engine runs in linear time: no match, at once.
    ("(a|aa)+$", "no match"),
    # With them matching backtracks, and gives up on its work budget.
    (r"\b(a|aa)+$", "Regex matching gave up after"),
])
def test_catastrophic_backtracking_ends_within_a_second(pattern, outcome):
    src = source(pattern, "test(s)", "a" * 100_000 + "!", "bool")
    # Run apart, so a regression fails the test instead of hanging the run.
    script = textwrap.dedent(f"""
        import sys, time
        sys.path[:0] = {sys.path!r}
        from tallowcrest.zelk import ZelkDatabase, ZelkError
        start = time.perf_counter()
        try:
            outcome = "no match" if ZelkDatabase.load_str({src!r}).get_bool("x") is False else "match"
        except ZelkError as e:
            outcome = str(e)
        print(round(time.perf_counter() - start, 3), outcome)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=20)
    elapsed, _, text = done.stdout.strip().partition(" ")
    assert outcome in text
    assert float(elapsed) < 1.0
