"""A property of calls and lambdas: expressions generated from the grammar (calls on any
callee, chained calls, lambdas returning lambdas held in variables of several calls, the same
names in every call, method chains) either give the value a small evaluator of our own gives,
or fail with a message; never a value the evaluator does not give."""

import json
import math
import re
import struct

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError

# Functions every program has. Their parameters and locals reuse the names the generated
# bodies use, so a variable of one call answering for another call's name shows.
HELPERS = """
~app<any>(f<any>, v<any>) { return f(v) }
~twice<any>(f<any>, v<any>) { return f(f(v)) }
~mk<any>(n<any>) { return (x) => x + n }
~add<any>(a<any>) { let f = (b) => a * 10 + b
  return f }
~comp<any>(f<any>, g<any>) { return (x) => f(g(x)) }
~shadow<any>(v<any>) { let f = (k) => k - 1000
  let g = (k) => k - 2000
  return f(v) + g(v) + 3000 }
"""
NAMES = ["f", "g", "h", "v", "x", "n"]


def wrap(n):
    """Int arithmetic wraps at 32 bits."""
    return (n + 2**31) % 2**32 - 2**31


class Closure:
    def __init__(self, param, body, env):
        self.param, self.body, self.env = param, body, dict(env)  # a snapshot, as captured

    def __call__(self, arg):
        return evaluate(self.body, {**self.env, self.param: arg})


def helper(name, args):
    if name == "app":
        return args[0](args[1])
    if name == "twice":
        return args[0](args[0](args[1]))
    if name == "mk":
        return lambda x: wrap(x + args[0])
    if name == "add":
        return lambda b: wrap(wrap(args[0] * 10) + b)
    if name == "comp":
        return lambda x: args[0](args[1](x))
    assert name == "shadow"
    return wrap(args[0] - 1000 + args[0] - 2000 + 3000)


def evaluate(node, env):
    kind = node[0]
    if kind == "int":
        return node[1]
    if kind == "var":
        return env[node[1]]
    if kind == "bin":
        a, b = evaluate(node[2], env), evaluate(node[3], env)
        return wrap({"+": a + b, "-": a - b, "*": a * b}[node[1]])
    if kind == "lam":
        return Closure(node[1], node[2], env)
    if kind == "call":
        return evaluate(node[1], env)(evaluate(node[2], env))
    if kind == "helper":
        return helper(node[1], [evaluate(a, env) for a in node[2]])
    if kind == "index":
        return evaluate(node[1][node[2]], env)
    if kind == "member":
        return evaluate(node[1], env)
    if kind == "digits":
        return len(str(evaluate(node[1], env)))
    if kind == "pushed":
        return len(node[1]) + 1
    assert kind == "cond"
    return evaluate(node[3] if evaluate(node[1], env) > evaluate(node[2], env) else node[4], env)


def text(node):
    kind = node[0]
    if kind == "int":
        return str(node[1])
    if kind == "var":
        return node[1]
    if kind == "bin":
        return f"({text(node[2])} {node[1]} {text(node[3])})"
    if kind == "lam":
        return f"(({node[1]}) => {text(node[2])})"
    if kind == "call":
        return f"{text(node[1])}({text(node[2])})"
    if kind == "helper":
        return f"{node[1]}({', '.join(text(a) for a in node[2])})"
    if kind == "index":
        return f"[{', '.join(text(i) for i in node[1])}][{node[2]}]"
    if kind == "member":
        return f'{{k: {text(node[1])}}}.get("k")'
    if kind == "digits":
        return f"({text(node[1])}).toString().length()"
    if kind == "pushed":
        return f"[{', '.join(text(i) for i in node[1])}].push({text(node[2])}).length()"
    assert kind == "cond"
    return f"(({text(node[1])} > {text(node[2])}) ? {text(node[3])} : {text(node[4])})"


# Expressions of two types, int and function (int -> int), over the names in scope.
def ints(scope, depth):
    names = [n for n, t in scope.items() if t == "int"]
    leaves = [st.integers(0, 9).map(lambda n: ("int", n))]
    if names:
        leaves.append(st.sampled_from(names).map(lambda n: ("var", n)))
    if depth == 0:
        return st.one_of(leaves)
    sub, fn = ints(scope, depth - 1), functions(scope, depth - 1)
    return st.one_of(
        *leaves,
        st.tuples(st.just("bin"), st.sampled_from("+-*"), sub, sub),
        st.tuples(st.just("call"), fn, sub),
        st.tuples(st.just("helper"), st.sampled_from(["app", "twice"]), st.tuples(fn, sub)),
        st.tuples(st.just("helper"), st.just("shadow"), st.tuples(sub)),
        st.tuples(st.just("digits"), sub),
        st.tuples(st.just("pushed"), st.lists(sub, max_size=3), sub),
        st.lists(sub, min_size=1, max_size=3).flatmap(
            lambda items: st.tuples(st.just("index"), st.just(items), st.integers(0, len(items) - 1))),
        st.tuples(st.just("cond"), sub, sub, sub, sub),
    )


def functions(scope, depth):
    names = [n for n, t in scope.items() if t == "fn"]
    options = [st.integers(0, 9).map(lambda n: ("helper", "mk", (("int", n),)))]
    if names:
        options.append(st.sampled_from(names).map(lambda n: ("var", n)))
    if depth > 0:
        sub_int, sub_fn = ints(scope, depth - 1), functions(scope, depth - 1)
        param = st.sampled_from(NAMES)
        options += [
            param.flatmap(lambda p: ints({**scope, p: "int"}, depth - 1).map(lambda body: ("lam", p, body))),
            st.tuples(st.just("helper"), st.sampled_from(["mk", "add"]), st.tuples(sub_int)),
            st.tuples(st.just("helper"), st.just("comp"), st.tuples(sub_fn, sub_fn)),
            st.lists(sub_fn, min_size=1, max_size=2).flatmap(
                lambda items: st.tuples(st.just("index"), st.just(items), st.integers(0, len(items) - 1))),
            st.tuples(st.just("member"), sub_fn),
            st.tuples(st.just("cond"), sub_int, sub_int, sub_fn, sub_fn),
            # A lambda returning a lambda, called once: a function again.
            st.tuples(param, param, ints(scope, 0)).flatmap(
                lambda t: ints({**scope, t[0]: "int", t[1]: "int"}, depth - 1).map(
                    lambda body: ("call", ("lam", t[0], ("lam", t[1], body)), t[2]))),
        ]
    return st.one_of(options)


@st.composite
def bodies(draw):
    """A function body: lets binding names (ints and functions) in order, then the result."""
    scope, lets = {}, []
    for name in draw(st.lists(st.sampled_from(NAMES), unique=True, max_size=3)):
        kind = draw(st.sampled_from(["int", "fn"]))
        value = draw(ints(scope, 2) if kind == "int" else functions(scope, 2))
        lets.append((name, value))
        scope = {**scope, name: kind}
    return lets, draw(ints(scope, 2))


def program(calls):
    funcs, data = [], []
    for i, (lets, result) in enumerate(calls):
        statements = "".join(f"let {name} = {text(value)}\n  " for name, value in lets)
        funcs.append(f"~t{i}<any>() {{ {statements}return {text(result)} }}")
        data.append(f"x{i} = t{i}()")
    return "@QUICKFUNCS(\n" + HELPERS + "\n".join(funcs) + "\n)\n@DATA(\n" + "\n".join(data) + "\n)\n"


def model(lets, result):
    env = {}
    for name, value in lets:
        env[name] = evaluate(value, env)
    return evaluate(result, env)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(bodies(), min_size=1, max_size=3))
def test_calls_give_the_models_value_or_fail_with_a_message(calls):
    source = program(calls)
    expected = {f"x{i}": model(*call) for i, call in enumerate(calls)}
    try:
        with ZelkDatabase.load_str(source) as db:
            got = {name: json.loads(db.get_json(name)) for name in expected}
    except ZelkError as error:
        assert str(error), source
        return
    assert got == expected, source


# Programs the generator makes, written out: each loads and gives the model's value.
def test_written_programs_load_with_the_models_values():
    calls = [
        ([("f", ("helper", "add", (("int", 1),))), ("g", ("lam", "x", ("call", ("var", "f"), ("var", "x"))))],
         ("call", ("var", "g"), ("int", 2))),
        ([("v", ("int", 4))], ("helper", "app", (("helper", "mk", (("var", "v"),)), ("helper", "shadow", (("var", "v"),))))),
        ([("h", ("cond", ("int", 1), ("int", 2), ("helper", "mk", (("int", 1),)), ("lam", "n", ("var", "n"))))],
         ("call", ("index", [("var", "h"), ("helper", "mk", (("int", 5),))], 1), ("pushed", [("int", 1)], ("int", 2)))),
        ([], ("call", ("member", ("helper", "comp", (("helper", "mk", (("int", 1),)), ("helper", "add", (("int", 3),))))),
              ("int", 4))),
    ]
    with ZelkDatabase.load_str(program(calls)) as db:
        assert [db.get_int(f"x{i}") for i in range(len(calls))] == [model(*c) for c in calls] == [12, 12, 7, 35]


# ---- Values however they are made ---------------------------------------------------------------
#
# The same rules hold for a value a function computes, a literal it returns, a value it is given
# and a call it makes from inside an argument. Each property computes what should come back by a
# model of its own (the calendar from first principles, since Python's dates start at year 1).

MS_PER_DAY = 86_400_000


def days_from_civil(y, m, d):
    y -= m <= 2
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    return era * 146_097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719_468


def civil_from_days(z):
    z += 719_468
    era = z // 146_097
    doe = z - era * 146_097
    yoe = (doe - doe // 1460 + doe // 36_524 - doe // 146_096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (m <= 2), m, d


def leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def month_days(y, m):
    return 29 if m == 2 and leap(y) else [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]


FIRST_DAY, PAST_LAST_DAY = days_from_civil(0, 1, 1), days_from_civil(10_000, 1, 1)


def date_text(day):
    y, m, d = civil_from_days(day)
    return f"{y:04}-{m:02}-{d:02}"


def timestamp_text(ms):
    day, rest = divmod(ms, MS_PER_DAY)
    s, milli = divmod(rest, 1000)
    return f"{date_text(day)}T{s // 3600:02}:{s // 60 % 60:02}:{s % 60:02}.{milli:03}Z"


# Dates and timestamps at both ends of the years a value holds, and one well inside them.
ANCHOR_DAYS = [days_from_civil(*d) for d in [(0, 1, 1), (0, 1, 2), (0, 2, 29), (0, 12, 31), (9999, 1, 31),
                                             (9999, 12, 30), (9999, 12, 31), (2024, 2, 29)]]
TIMES_OF_DAY = [0, 1000, MS_PER_DAY - 1000, MS_PER_DAY - 500]


@st.composite
def datetime_calls(draw):
    """(expression, the value's kind, the value's text or None when it leaves the years, the
    method a refusal names)."""
    day = draw(st.sampled_from(ANCHOR_DAYS))
    ms = day * MS_PER_DAY + draw(st.sampled_from(TIMES_OF_DAY))
    date, stamp = date_text(day), timestamp_text(ms)
    kind = draw(st.sampled_from(["shift", "years", "months", "create", "unix", "parse"]))
    if kind == "shift":
        unit, factor = draw(st.sampled_from([("Days", MS_PER_DAY), ("Hours", 3_600_000), ("Minutes", 60_000),
                                             ("Seconds", 1000), ("Milliseconds", 1)]))
        n = draw(st.integers(-3, 3)) * draw(st.sampled_from([1, 24, 400, 100_000]))
        on_date = unit == "Days" and draw(st.booleans())
        static = unit != "Milliseconds" and draw(st.booleans())
        base = date if on_date else stamp
        amount = f"{n}L" if unit == "Milliseconds" else str(n)
        expr = f"DateTime.add{unit}({base}, {amount})" if static else f"{base}.add{unit}({amount})"
        owner = "DateTime" if static else "Date" if on_date else "Timestamp"
        moved = (day * MS_PER_DAY if on_date else ms) + n * factor
        inside = FIRST_DAY <= moved // MS_PER_DAY < PAST_LAST_DAY
        value = (date_text(moved // MS_PER_DAY) if on_date else timestamp_text(moved)) if inside else None
        return expr, "date" if on_date else "timestamp", value, f"{owner}.add{unit}"
    if kind in ("years", "months"):
        y, m, d = civil_from_days(day)
        n = draw(st.integers(-3, 3)) * draw(st.sampled_from([1, 12, 5000]))
        if kind == "years":
            ny, nm, nd = y + n, m, d
            ok = 0 <= ny <= 9999 and nd <= month_days(ny, nm)
        else:
            total = y * 12 + (m - 1) + n
            ny, nm = divmod(total, 12)
            nm += 1
            ok = 0 <= ny <= 9999
            nd = min(d, month_days(ny, nm)) if ok else d
        method = "addYears" if kind == "years" else "addMonths"
        value = f"{ny:04}-{nm:02}-{nd:02}" if ok else None
        return f"DateTime.{method}({date}, {n})", "date", value, f"DateTime.{method}"
    if kind == "create":
        y = draw(st.sampled_from([-1, 0, 1, 9998, 9999, 10_000]))
        m, d = draw(st.integers(1, 12)), draw(st.integers(1, 28))
        return f"DateTime.create({y}, {m}, {d})", "date", f"{y:04}-{m:02}-{d:02}" if 0 <= y <= 9999 else None, \
            "DateTime.create"
    if kind == "unix":
        seconds = ms // 1000 + draw(st.integers(-90_000, 90_000))
        inside = FIRST_DAY <= seconds // 86_400 < PAST_LAST_DAY
        return f"DateTime.fromUnixTime({seconds}L)", "timestamp", \
            timestamp_text(seconds * 1000) if inside else None, "DateTime.fromUnixTime"
    offset = draw(st.integers(-23, 23)) * 60 + draw(st.sampled_from([0, 30]))
    utc = (ms // 1000) * 1000 - offset * 60_000
    sign = "+" if offset >= 0 else "-"
    text = f'{stamp[:19]}{sign}{abs(offset) // 60:02}:{abs(offset) % 60:02}'
    inside = FIRST_DAY <= utc // MS_PER_DAY < PAST_LAST_DAY
    return f'DateTime.parse("{text}")', "timestamp", timestamp_text(utc) if inside else None, "DateTime.parse"


@settings(max_examples=80, deadline=None)
@given(datetime_calls())
def test_a_date_or_timestamp_computed_at_the_ends_of_the_years(call):
    expr, kind, value, method = call
    source = f"@QUICKFUNCS(\n  ~f<{kind}>() {{ return {expr} }}\n)\n@DATA(\n  v = f()\n)\n"
    try:
        with ZelkDatabase.load_str(source) as db:
            got = json.loads(db.get_json("v"))
    except ZelkError as error:
        assert value is None, (expr, str(error))
        assert f"Error calling {method}:" in str(error) and "at DATA.v" in str(error), (expr, str(error))
        return
    assert got == value, expr


@settings(max_examples=60, deadline=None)
@given(st.integers(0, 60), st.text("0123456789", min_size=1, max_size=9), st.sampled_from(["Z", "+05:30", "-01:00"]))
def test_a_timestamp_literal_a_function_returns_keeps_its_digits(second, fraction, zone):
    literal = f"2016-12-31T23:59:{second:02}.{fraction}{zone}"
    source = f"@QUICKFUNCS(\n  ~f<timestamp>() {{ return {literal} }}\n)\n@DATA(\n  v = f()\n)\n"
    with ZelkDatabase.load_str(source) as db:
        got = json.loads(db.get_json("v"))
    shift = {"Z": 0, "+05:30": -330, "-01:00": 60}[zone]
    minute = days_from_civil(2016, 12, 31) * 1440 + 23 * 60 + 59 + shift
    digits = fraction.rstrip("0").ljust(3, "0")
    day, in_day = divmod(minute, 1440)
    assert got == f"{date_text(day)}T{in_day // 60:02}:{in_day % 60:02}:{second:02}.{digits}Z", literal


# Every built-in that compares its arguments with values, given a function.
COMPARING = ["[1, 2].filter({f})", "Array.filter([1, 2], {f})", "[1, 2].contains({f})", "Array.contains([1], {f})",
             "[1, 2].indexOf({f})", "Array.indexOf([1], {f})", "[1, 2].lastIndexOf({f})", "Array.lastIndexOf([1], {f})",
             "[1, 2].count({f})", "t:(1, 2).contains({f})", "t:(1, 2).containsAny({f})", "{{a: 1}}.containsValue({f})",
             '"ab".contains({f})', "1.equals({f})", "1.notEquals({f})", '"a".equals({f})']


@settings(max_examples=60, deadline=None)
@given(st.sampled_from(COMPARING), st.sampled_from(["(x) => x > 1", "p", "mk(1)"]), st.booleans())
def test_a_function_given_where_a_value_is_compared_is_refused(call, function, kept):
    body = call.format(f=function)
    if kept:  # kept as an item, taken out again and handed on
        body = call.format(f=f"[0].push({function})[1]")
    source = ("@QUICKFUNCS(\n" + HELPERS + f"~t<any>() {{ let p = (v) => v * 2\n  return {body} }}\n)\n"
              "@DATA(\n  x = t()\n)\n")
    try:
        ZelkDatabase.load_str(source)
    except ZelkError as error:
        assert "is a function (a lambda), but" in str(error) and "takes values, never a function" in str(error), body
        return
    raise AssertionError(f"{body} loaded")


@settings(max_examples=80, deadline=None)
@given(st.sampled_from(["[10, 20, 30]", "t:(10, 20, 30)", '"abc"', "[10].push(20).push(30)"]),
       st.one_of(st.integers(-4, 4).map(str), st.integers(-4, 4).map(lambda n: f"{n}.0"), st.integers(-4, 4).map(lambda n: f"{n}L"),
                 st.sampled_from(["0.5", "-0.5", "1.25", "2.9", "1.5f", "4294967297L"])))
def test_an_index_is_a_whole_number(indexed, index):
    source = f"@QUICKFUNCS(\n  ~t<any>() {{ return ({indexed})[{index}] }}\n)\n@DATA(\n  x = t()\n)\n"
    number = float(index.rstrip("Lf"))
    items = ["a", "b", "c"] if indexed.startswith('"') else [10, 20, 30]
    try:
        with ZelkDatabase.load_str(source) as db:
            got = json.loads(db.get_json("x"))
    except ZelkError as error:
        whole = number == int(number) and -2**31 <= number < 2**31
        assert (not whole and "An index takes a whole number" in str(error)) or \
            (whole and not 0 <= number < 3 and re.search(r"is outside the (list of 3 items|text of 3 characters)",
                                                         str(error))), (indexed, index, str(error))
        return
    assert number == int(number) and got == items[int(number)], (indexed, index)


# Calls of an imported function inside the lists, objects and tuples given to a call.
def nested(leaf, depth):
    """A leaf, or lists, tuples and objects of them; a list's items share one type, as the
    language asks (leaves, which are all ints, or objects)."""
    if depth == 0:
        return leaf
    inner = nested(leaf, depth - 1)
    objects = st.dictionaries(st.sampled_from("abc"), inner, min_size=1, max_size=2).map(lambda d: ("obj", d))
    return st.one_of(leaf, st.lists(leaf, min_size=1, max_size=3).map(lambda xs: ("list", xs)),
                     st.lists(objects, min_size=1, max_size=2).map(lambda xs: ("list", xs)),
                     st.lists(inner, min_size=1, max_size=3).map(lambda xs: ("tuple", xs)), objects)


def spelled(node, in_data):
    if isinstance(node, int):
        return str(node)
    if node[0] == "call":
        return f"ff.g({node[1]})"
    if node[0] == "list":
        return "[" + ", ".join(spelled(x, in_data) for x in node[1]) + "]"
    if node[0] == "tuple":
        return "t:(" + ", ".join(spelled(x, in_data) for x in node[1]) + ")"
    join = " = " if in_data else ": "
    return "{ " + ", ".join(f"{k}{join}{spelled(v, in_data)}" for k, v in node[1].items()) + " }"


def mixed(node):
    """True when a tuple in it holds items of several kinds: given to a function by name, it
    arrives as an array of mixed items, which no DATA value can be."""
    if isinstance(node, int) or node[0] == "call":
        return False
    if node[0] == "obj":
        return any(mixed(v) for v in node[1].values())
    kinds = {"int" if isinstance(x, int) or x[0] == "call" else "object" if x[0] == "obj" else "list" for x in node[1]}
    return (node[0] == "tuple" and len(kinds) > 1) or any(mixed(x) for x in node[1])


def valued(node):
    if isinstance(node, int):
        return node
    if node[0] == "call":
        return node[1] * 10
    if node[0] in ("list", "tuple"):
        return [valued(x) for x in node[1]]
    return {k: valued(v) for k, v in node[1].items()}


LEAVES = st.one_of(st.integers(0, 9), st.integers(0, 9).map(lambda n: ("call", n)))


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(nested(LEAVES, 2).filter(lambda n: not isinstance(n, int)))
def test_an_imported_function_is_called_from_inside_an_argument(tmp_path_factory, argument):
    folder = tmp_path_factory.mktemp("calls")
    (folder / "ff.zelk").write_text("@QUICKFUNCS(\n  ~g<int>(n<int>) { return n * 10 }\n)\n")
    functions = ('@IMPORTS(ff from "ff.zelk")\n@QUICKFUNCS(\n  ~cat<any>(x<any>, l<any>) { return l }\n'
                 f"  ~inside<any>() {{ return cat(1, {spelled(argument, False)}) }}\n)\n")
    (folder / "main.zelk").write_text(functions + f"@DATA(\n  d = cat(1, {spelled(argument, True)})\n)\n")
    (folder / "inside.zelk").write_text(functions + "@DATA(\n  f = inside()\n)\n")
    expected = valued(argument)
    with ZelkDatabase.load(str(folder / "main.zelk")) as db:
        assert json.loads(db.get_json("d")) == expected
    if mixed(argument):
        with pytest.raises(ZelkError, match="contains mixed types"):
            ZelkDatabase.load(str(folder / "inside.zelk"))
        return
    with ZelkDatabase.load(str(folder / "inside.zelk")) as db:
        assert json.loads(db.get_json("f")) == expected


# ---- A declared type meets a value -------------------------------------------------------------
#
# One rule wherever a declared type meets a value (a function's result, a parameter, a variable
# declared with a type): a value of that kind is kept, one of another kind is converted where
# nothing is lost, and anything else is refused. The model below is that rule in plain Python;
# values are (kind, payload), a list's payload the list of its items.

F32 = struct.Struct("<f")


def f32(x):
    return F32.unpack(F32.pack(x))[0]


def fits_f32(n):
    try:
        return f32(float(n)) == n
    except OverflowError:
        return False


NUMBER_KINDS = ("int", "long", "float", "double")
# (literal, value)
HELD_VALUES = [
    ("5", ("int", 5)), ("16777217", ("int", 16777217)), ("3000000000L", ("long", 3000000000)),
    ("9007199254740993L", ("long", 9007199254740993)), ("2.0", ("double", 2.0)), ("2.5", ("double", 2.5)),
    ("1.5f", ("float", 1.5)), ("1e300", ("double", 1e300)), ('"5"', ("string", "5")), ("true", ("bool", True)),
    ("2024-01-01", ("date", "2024-01-01")), ("2024-01-01T10:30:00Z", ("timestamp", "2024-01-01T10:30:00.000Z")),
    ("2024-01-01T00:00:00Z", ("timestamp", "2024-01-01T00:00:00.000Z")),
    ("[1, 2]", ("array", [("int", 1), ("int", 2)])), ("[1.0, 2.5]", ("array", [("double", 1.0), ("double", 2.5)])),
    ('["a"]', ("array", [("string", "a")])), ('t:(1, "a")', ("tuple", [("int", 1), ("string", "a")])),
    ('t:("a", 1)', ("tuple", [("string", "a"), ("int", 1)])),
    ("t:(1, 2, 3)", ("tuple", [("int", 1), ("int", 2), ("int", 3)])), ("{a: 1}", ("object", {"a": 1})),
    ("#ff0000", ("hex_color", "#ff0000")), ("null", ("null", None)),
]
DECLARED = ["any", "int", "long", "float", "double", "string", "bool", "date", "timestamp", "array", "tuple", "object",
            "hex", "array<int>", "array<long>", "array<double>", "array<string>", "tuple<int, string>",
            "tuple<int, int>"]


def held_number(kind, value):
    have, x = value
    if have not in NUMBER_KINDS:
        return None
    whole = have in ("int", "long") or (math.isfinite(x) and x == int(x))
    if kind in ("int", "long"):
        n = int(x) if whole else None
        bound = 2**31 if kind == "int" else 2**63
        return (kind, n) if n is not None and -bound <= n < bound else None
    if have in ("int", "long"):
        exact = fits_f32(x) if kind == "float" else float(x) == x
        return (kind, float(x)) if exact else None
    if kind == "double":
        return ("double", x)
    try:
        return ("float", f32(x))
    except OverflowError:
        return None


def held(declared, value):
    """The model: the value `declared` holds, or None when it is refused."""
    have, payload = value
    if declared == "any" or have == "null":
        return value
    if declared in NUMBER_KINDS:
        return held_number(declared, value)
    if declared in ("string", "bool", "object"):
        return value if have == declared else None
    if declared == "hex":
        return value if have == "hex_color" else None
    if declared == "date":
        if have == "timestamp" and payload.endswith("T00:00:00.000Z"):
            return ("date", payload[:10])
        return value if have == "date" else None
    if declared == "timestamp":
        return ("timestamp", payload + "T00:00:00.000Z") if have == "date" else value if have == "timestamp" else None
    if have not in ("array", "tuple"):
        return None
    kind, _, inner = declared.partition("<")
    if kind == "tuple" and len(payload) > 6:
        return None
    items = payload
    if inner:
        slots = [s.strip() for s in inner.rstrip(">").split(",")]
        if kind == "tuple" and len(slots) != len(payload):
            return None
        items = [held(slots[0] if kind == "array" else slots[i], item) for i, item in enumerate(payload)]
        if None in items:
            return None
    return (kind, items)


def as_stored(value):
    """(kind, JSON value) as the store gives them back; a float as its 32-bit value."""
    kind, payload = value
    if kind in ("array", "tuple"):
        return kind, [as_stored(item)[1] for item in payload]
    return kind, f32(payload) if kind == "float" else payload


def read_back(db, name, expected):
    kind, got = db.get_type(name), json.loads(db.get_json(name))
    # A float reads back in its shortest digits: compared as the 32-bit value it is.
    if kind == "float":
        got = f32(got)
    if expected is not None and expected[0] in ("array", "tuple") and isinstance(got, list):
        got = [f32(g) if k == "float" else g for g, (k, _) in zip(got, expected[1])]
    return kind, got


# The places a declared type meets a value, each given the value through a variable of any
# type (so the analysis, which sees no type, leaves it to the run).
def declared_program(spelling, declared, literal):
    if spelling == "result":
        functions = f"~f<{declared}>() {{ let v<any> = {literal}\n  return v }}"
    elif spelling == "parameter":
        functions = f"~g<any>(p<{declared}>) {{ return p }}\n~f<any>() {{ let v<any> = {literal}\n  return g(v) }}"
    elif spelling == "let":
        functions = f"~f<any>() {{ let v<any> = {literal}\n  let w<{declared}> = v\n  return w }}"
    else:  # assigned later to a variable declared with the type
        functions = f"~f<any>() {{ let v<any> = {literal}\n  let mut w<{declared}> = null\n  w = v\n  return w }}"
    return f"@QUICKFUNCS(\n{functions}\n)\n@DATA(\n  x = f()\n)\n"


@settings(max_examples=150, deadline=None)
@given(st.sampled_from(["result", "parameter", "let", "assigned"]), st.sampled_from(DECLARED),
       st.sampled_from(HELD_VALUES))
def test_a_declared_type_holds_a_value_of_every_kind_as_the_model_says(spelling, declared, value):
    literal, given_value = value
    if spelling == "parameter" and given_value[0] == "tuple":
        given_value = ("array", given_value[1])  # a call by name gives a tuple as its literal form, a list
    expected = held(declared, given_value)
    source = declared_program(spelling, declared, literal)
    # An array held with items of several kinds is no DATA value: its load is refused.
    unstorable = expected is not None and expected[0] == "array" and len({k for k, _ in expected[1]}) > 1
    try:
        with ZelkDatabase.load_str(source) as db:
            got = read_back(db, "x", expected)
    except ZelkError as error:
        if unstorable:
            assert "contains mixed types" in str(error), str(error)
            return
        assert expected is None, (source, str(error))
        assert f"<{declared.replace(' ', '')}>" in str(error) and "cannot hold exactly" in str(error), str(error)
        return
    assert expected is not None and not unstorable, (source, got)
    assert got == as_stored(expected), source


# ---- An operator means one thing in every spelling -----------------------------------------------
#
# `r op= b` is `r = r op b`: the same value of the same kind, or the same refusal, whatever the
# operands (none of which the analysis sees a type of).

OPERAND_LITERALS = ["7", "-7", "0", "3L", "0L", "2.5", "0.0", "-0.5", "1.5f", '"aaa"', '"3"', "[3, 1]", "true", "null"]
OPERATORS = ["+", "-", "*", "/", "%", "**", "&", "|", "^", "<<", ">>"]


def outcome(source):
    try:
        with ZelkDatabase.load_str(source) as db:
            return "value", db.get_type("x"), db.get_json("x")
    except ZelkError as error:
        # The same failure, wherever in the body it was met.
        return "error", re.sub(r" at Line \d+, Column \d+", "", str(error).split("\n")[0])


@settings(max_examples=120, deadline=None)
@given(st.sampled_from(OPERATORS), st.sampled_from(OPERAND_LITERALS), st.sampled_from(OPERAND_LITERALS))
def test_a_compound_assignment_is_its_operator(op, left, right):
    body = "let mut r<any> = {left}\n  let b<any> = {right}\n  {step}\n  return r"
    spelled = body.format(left=left, right=right, step=f"r {op}= b")
    written = body.format(left=left, right=right, step=f"r = r {op} b")
    program = "@QUICKFUNCS(\n~f<any>() {{ {} }}\n)\n@DATA(\n  x = f()\n)\n"
    compound, plain = outcome(program.format(spelled)), outcome(program.format(written))
    assert compound == plain, (op, left, right)
    # A remainder is refused where it has no value (a zero divisor, an operand that is no
    # number), never computed as a NaN the store then refuses.
    assert op != "%" or "NaN at DATA" not in str(compound), (op, left, right)


# ---- A lambda's body is checked as a function's ---------------------------------------------------
#
# Each expression is refused by the analysis in a function body; in a lambda's body, written
# directly or in a block, or in a lambda inside a lambda, it is refused the same way.
REFUSED_IN_BODIES = ["2.5 ^ i", "i + (1.5 << 2)", '"a" - 1', "[1] % 2", 'undefined_fn(i)', "~?2.5",
                     "Math.nosuch(i)", "[1, \"a\"]"]


@settings(max_examples=40, deadline=None)
@given(st.sampled_from(REFUSED_IN_BODIES),
       st.sampled_from(["(i) => {e}", "(i) => {{ let y = {e}\n    return y }}", "(k) => (i) => {e}"]))
def test_a_lambda_body_gets_the_checks_a_function_body_gets(expression, lambda_form):
    def refusal(body):
        source = f"@QUICKFUNCS(\n~f<any>(i<any>) {{ {body} }}\n)\n@DATA(\n  x = f(1)\n)\n"
        with pytest.raises(ZelkError) as error:
            ZelkDatabase.load_str(source)
        return str(error.value)

    in_function = refusal(f"return {expression}")
    in_lambda = refusal(f"let g = {lambda_form.format(e=expression)}\n  return g")
    assert "Semantic analysis failed" in in_function and "Semantic analysis failed" in in_lambda, in_lambda
    # The same finding, whatever the function's name for it.
    assert in_function.split('["')[1].split('"')[0] == in_lambda.split('["')[1].split('"')[0], (in_function, in_lambda)
