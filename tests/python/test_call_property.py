"""A property of calls and lambdas: expressions generated from the grammar (calls on any
callee, chained calls, lambdas returning lambdas held in variables of several calls, the same
names in every call, method chains) either give the value a small evaluator of our own gives,
or fail with a message; never a value the evaluator does not give."""

import json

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
