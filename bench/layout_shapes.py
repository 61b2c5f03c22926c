"""The same computed values in every layout a configuration writes them in, each against its
literal twin (the same values written as literals), and plain data nested as API descriptions
nest it, against json.loads and tomllib. The shapes and the measure are those of the shapes
generator the goals are set with (the same sources at 1,000,000 and 5,000 bytes; minimums of 5
runs at 1 MB, of 200 at 5 KB), here with the runs compared alternating.

Goals: a computed value costs about the same whatever its layout (an inline object's member, a
table member, a flat entry, a group-array item) and whatever its function is named: each shape
within 2.0x its twin; a source with a few computed entries, or one helper beside the literal
data, within 1.3x; the default road never slower than the whole road on the same source (two
dozen layouts of a call nested at random among them), nor, for a call with literal arguments
of any kind in each layout it may stand in, slower than 2.0x its literal twin; one load with
every service computed within 8x the source at its peak;
plain data (two levels of service tables, an API description five levels deep, and real API
descriptions where botocore is installed) loaded by load_str of its .zelk text and by
from_json within json.loads' time, the peak within 4x the source.

Every figure is measured in the run that prints it. For each missed goal the row says by how
much, what the load must lose to meet it, what a computed value costs beyond its twin (time,
and at the peak and resident in memory), and where the time goes (phase_profile.py: the share
of each source file of the core, from perf, where perf runs).
"""

import collections
import gzip
import json
import os
import random
import sys
import time

from tallowcrest.zelk import ZelkDatabase, ZelkError

import phase_profile

try:
    import tomllib
except ImportError:  # Python < 3.11
    tomllib = None

SERVICE_FUNCTIONS = ("@ENUMS(\n  Tier { Free, Standard, Pro }\n)\n"
                     "@QUICKFUNCS(\n  ~add<int>(a<int>, b<int>) => global { return a + b }\n"
                     "  ~label<string>(t<int>) => global { return \"tier-\" + t.toString() }\n)\n")
TWICE = "@QUICKFUNCS(\n  ~twice<int>(v<int>) => global { return v * 2 }\n)\n"
MK = "  ~mk<int>(a<int>, b<int>) => global { return a + b }\n"


def services(n):
    return [(f"service_{i}", {"host": f"host-{i}.internal", "port": 8000 + i % 1000, "ratio": (i % 97) / 8.0 + 0.125,
                              "enabled": i % 2 == 0, "tags": [f"t{i % 7}", f"g{i % 5}", "prod"],
                              "limits": {"cpu": i % 16 + 1, "memory": 512 + i % 2048, "label": f"tier-{i % 3}"}})
            for i in range(n)]


def text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "[" + ", ".join(text(x) for x in v) + "]"
    return "{ " + ", ".join(f"{k} = {text(x)}" for k, x in v.items()) + " }"


def member(key, v, computed):
    """A member's value: the port and the label as calls when `computed`, else literals."""
    if computed and key == "port":
        return f"add(8000, {v - 8000})"
    if computed and key == "label":
        return f"label({v[-1]})"
    return text(v)


def inline_objects(rows, computed):
    def obj(d):
        return "{ " + ", ".join(f"{k} = {obj(x) if isinstance(x, dict) else member(k, x, computed)}"
                                for k, x in d.items()) + " }"
    return (SERVICE_FUNCTIONS if computed else "") + "@DATA(\n" + ",\n".join(f"{k} = {obj(d)}" for k, d in rows) + "\n)\n"


def tables(rows, computed):
    out = [SERVICE_FUNCTIONS if computed else "", "@DATA(\n"]
    for k, d in rows:
        out.append(f"{k}:\n" + "".join(f"  {m} = {member(m, x, computed)}\n" for m, x in d.items() if m != "limits"))
        out.append(f"{k}.limits:\n" + "".join(f"  {m} = {member(m, x, computed)}\n" for m, x in d["limits"].items()))
    return "".join(out) + ")\n"


def flat_calls(n, computed):
    return (TWICE if computed else "") + "@DATA(\n" + "".join(
        f"  k_{i} = {f'twice({i})' if computed else i * 2}\n" for i in range(n)) + ")\n"


def group_calls(n, computed):
    return (TWICE if computed else "") + "@DATA(\n" + "".join(
        f"  g_{i}:: {f'twice({i})' if computed else i * 2}, 1\n" for i in range(n)) + ")\n"


def api_description(size):
    """An API description nested five levels deep: operations and shapes, each shape's members
    with their own small objects and documentation texts."""
    doc = "Returns the <code>{}</code> of the resource; see the guide for the limits that apply."
    d, i = {"metadata": {"apiVersion": "2024-01-01", "protocol": "rest-xml", "signing": {"name": "svc", "version": 4}},
            "operations": {}, "shapes": {}}, 0
    while len(json.dumps(d)) < size:
        d["operations"][f"Op{i}"] = {"name": f"Op{i}", "http": {"method": "GET", "requestUri": f"/r/{i}",
                                                                "responseCode": 200},
                                     "input": {"shape": f"Op{i}Request"}, "output": {"shape": f"Op{i}Output"},
                                     "errors": [{"shape": "NoSuchThing"}], "documentation": doc.format(i)}
        d["shapes"][f"Op{i}Request"] = {"type": "structure", "required": ["Name"], "members": {
            f"M{j}": {"shape": "Text", "location": "querystring", "locationName": f"m{j}",
                      "documentation": doc.format(j)} for j in range(4)}}
        i += 1
    return d


def with_functions(literal, functions, entries):
    return "@QUICKFUNCS(\n" + functions + ")\n" + literal.replace("@DATA(\n", "@DATA(\n" + entries, 1)


Shape = collections.namedtuple("Shape", "name source twin goal computed")


def shapes(size):
    """The shapes of shapes.py at about `size` bytes of source, in its order."""
    one = len(inline_objects(services(1), False))
    rows = services(max(1, size // one))
    n_flat = max(1, size // 14)
    lit_inline, lit_tables = inline_objects(rows, False), tables(rows, False)
    return [
        # (name, source, its literal twin, goal, how many values are computed)
        Shape("every service computed, inline objects", inline_objects(rows, True), lit_inline, 2.0, 2 * len(rows)),
        Shape("every service computed, tables", tables(rows, True), lit_tables, 2.0, 2 * len(rows)),
        Shape("every entry a call", flat_calls(n_flat, True), flat_calls(n_flat, False), 2.0, n_flat),
        Shape("every group-array item a call", group_calls(n_flat // 2, True), group_calls(n_flat // 2, False), 2.0,
              n_flat // 2),
        Shape("3 computed entries (a call, a reference, an enum)", SERVICE_FUNCTIONS + lit_inline.replace(
            "@DATA(\n", "@DATA(\n  zz_port = add(8000, 1),\n  zz_copy = zz_port,\n  zz_tier = Tier.Pro,\n", 1),
         lit_inline, 1.3, 3),
        Shape("one call, a parameter named like a key", with_functions(
            lit_inline, MK.replace("a<int>, b", "port<int>, b").replace("a + b", "port + b"), "  zz = mk(1, 2),\n"),
         lit_inline, 1.3, 1),
        Shape("one call, a local named like a key", with_functions(
            lit_inline, "  ~mk<int>(a<int>, b<int>) => global { let host = a + b\n  return host }\n",
            "  zz = mk(1, 2),\n"), lit_inline, 1.3, 1),
        Shape("one call, an unused helper named like a key", with_functions(
            lit_inline, MK + "  ~ratio<int>() => global { return 1 }\n", "  zz = mk(1, 2),\n"), lit_inline, 1.3, 1),
        Shape("an uncalled helper reading DATA.host beside tables holding host", with_functions(
            lit_inline, MK + "  ~rh<string>() => global { return DATA.host }\n", "  host = \"x\",\n  zz = mk(1, 2),\n"),
         lit_inline.replace("@DATA(\n", "@DATA(\n  host = \"x\",\n  zz = 3,\n", 1), 1.3, 1),
        Shape("one call beside a helper that logs (never called)", with_functions(
            lit_inline, MK + "  ~say<int>() => global { Qel.Log(\"hi\")\n  return 1 }\n", "  zz = mk(1, 2),\n"),
         lit_inline.replace("@DATA(\n", "@DATA(\n  zz = 3,\n", 1), 1.3, 1),
    ]


# A call with literal arguments in each layout it may stand in, every entry one such call, each
# beside its literal twin (the same values written as literals): the default road must never
# cost more than the whole road on any of them, nor more than twice its twin.
CALL_LAYOUT_HEAD = ("@ENUMS(\n  Level { Low, High }\n)\n@QUICKFUNCS(\n  ~tw<int>(v<int>) => global { return v * 2 }\n"
                    "  ~one<int>(x<any>) => global { return 1 }\n"
                    "  ~dated<int>(v<int>) => global { return DateTime.compare(2024-01-01, 2024-02-01) + v }\n)\n")
CALL_LAYOUTS = (  # (name, the entry computed and as its twin, of its number i)
    ("a flat entry, tw(i)", lambda i: (f"  k{i} = tw({i})\n", f"  k{i} = {2 * i}\n")),
    ("a table's member", lambda i: (f"  t{i}: a = 1, b = tw({i})\n", f"  t{i}: a = 1, b = {2 * i}\n")),
    ("an inline object's member", lambda i: (f"  o{i} = {{ a = 1, b = tw({i}) }}\n", f"  o{i} = {{ a = 1, b = {2 * i} }}\n")),
    ("an enum value as argument", lambda i: (f"  k{i} = one(Level.High)\n", f"  k{i} = 1\n")),
    ("an object as argument", lambda i: (f"  k{i} = one({{ a = {i}, b = [1, 2] }})\n", f"  k{i} = 1\n")),
    ("an array as argument", lambda i: (f"  k{i} = one([{i}, 2])\n", f"  k{i} = 1\n")),
    ("a timestamp with an offset as argument", lambda i: (f"  k{i} = one(2024-01-15T10:30:00+02:00)\n", f"  k{i} = 1\n")),
    ("an array's item", lambda i: (f"  k{i} = [1, tw({i})]\n", f"  k{i} = [1, {2 * i}]\n")),
    ("a tuple's element inside an array", lambda i: (f"  k{i} = [t:(1, tw({i})), t:(2, 3)]\n",
                                                     f"  k{i} = [t:(1, {2 * i}), t:(2, 3)]\n")),
    ("a tuple's element, the tuple a table's member", lambda i: (f"  t{i}: a = 1, b = t:(1, tw({i}))\n",
                                                                 f"  t{i}: a = 1, b = t:(1, {2 * i})\n")),
    ("an object's member, the object a group array's item", lambda i: (f"  g{i}:: {{ a = tw({i}) }}, {{ a = 1 }}\n",
                                                                       f"  g{i}:: {{ a = {2 * i} }}, {{ a = 1 }}\n")),
    ("an object's member in a tuple's element in an array",
     lambda i: (f"  k{i} = [t:({i}, {{ a = tw({i}) }})]\n", f"  k{i} = [t:({i}, {{ a = {2 * i} }})]\n")),
)


# Entries left to the tree that read literal entries by name, which go there with them, that
# call nothing (an enum's value) or call with a call as argument, which go there whatever is
# found later, or that call a function never computed apart: on these too the default road must
# never cost more than the whole road, read from the text (the functions first or after it) or
# (with a CONFIG section first) from the token list.
NAME_READERS = (  # (name, the entries of number i)
    ("a call with a name as argument", lambda i: f"  x{i} = {i}\n  k{i} = tw(x{i})\n"),
    ("a reference", lambda i: f"  x{i} = {i}\n  k{i} = x{i}\n"),
    ("a name in an array", lambda i: f"  x{i} = {i}\n  k{i} = [1, x{i}]\n"),
    ("a name in an inline object", lambda i: f"  x{i} = {i}\n  k{i} = {{ a = x{i} }}\n"),
    ("a table's member naming a table", lambda i: f"  x{i}: v = {i}\n  t{i}: a = 1, b = x{i}\n"),
    ("an enum's value every entry reads", lambda i: f"  x{i} = {i}\n  k{i} = Level.High\n"),
    ("an enum's value in an array", lambda i: f"  x{i} = {i}\n  k{i} = [Level.High]\n"),
    ("every entry an enum's value", lambda i: f"  k{i} = Level.High\n"),
    ("a call as a call's argument", lambda i: f"  k{i} = tw(tw({i}))\n"),
    # Its function reads the clock, so its calls are never computed where they stand: known
    # only once the functions are read.
    ("a call of a function never computed apart", lambda i: f"  k{i} = dated({i})\n"),
    # Calls computed where they stand beside those: each saves the whole road its call, so
    # the read keeps them though a third or more of the entries go to the tree.
    ("two calls of literals beside a reference", lambda i: f"  x{i} = {i}\n  c{i} = tw({i})\n  d{i} = tw(1)\n"
                                                           f"  k{i} = x{i}\n"),
    ("three calls of literals to two enum values", lambda i: f"  c{i} = tw({i})\n  d{i} = tw(1)\n  f{i} = tw(2)\n"
                                                             f"  e{i} = Level.High\n  g{i} = Level.Low\n"),
    ("a call of literals beside a call of a call", lambda i: f"  c{i} = tw({i})\n  d{i} = tw(tw({i}))\n"),
)


def call_layouts(size, runs):
    """Prints, for each layout of CALL_LAYOUTS at about `size` bytes of source, the default road's
    time as a multiple of the whole road's (goal <= 1.0x) and of its literal twin's (goal <= 2.0x),
    the three measured alternating."""
    print(f"a call in every layout, sources of about {size:,} bytes, every entry a call: the default road "
          f"against the whole road and against the literal twin (minimums of {runs} alternating runs):")
    for name, entry in CALL_LAYOUTS:
        n = max(1, size // len(entry(size)[0]))
        source = CALL_LAYOUT_HEAD + "@DATA(\n" + "".join(entry(i)[0] for i in range(n)) + ")\n"
        twin = "@DATA(\n" + "".join(entry(i)[1] for i in range(n)) + ")\n"
        assert ZelkDatabase.load_str(source).to_json() == ZelkDatabase.load_str(twin).to_json(), name
        t, whole, literal = minimums([lambda: ZelkDatabase.load_str(source), lambda: on_whole_road(source),
                                      lambda: ZelkDatabase.load_str(twin)], runs)
        print(f"  {name:52s} {t / whole:5.2f}x the whole road (goal <= 1.0x, {verdict(t / whole, 1.0)}), "
              f"{t / literal:5.2f}x its twin (goal <= 2.0x, {verdict(t / literal, 2.0)}); {t * 1e3:.2f} ms, "
              f"whole road {whole * 1e3:.2f} ms, twin {literal * 1e3:.2f} ms")
    for name, entries in NAME_READERS:
        n = max(1, size // len(entries(size)))
        data = "@DATA(\n" + "".join(entries(i) for i in range(n)) + ")\n"
        for where, source in (("from the text", CALL_LAYOUT_HEAD + data),
                              ("functions after", data + CALL_LAYOUT_HEAD),
                              ("CONFIG first", "@CONFIG(\n  version -> \"1.0.0\"\n)\n" + CALL_LAYOUT_HEAD + data)):
            t, whole = minimums([lambda: ZelkDatabase.load_str(source), lambda: on_whole_road(source)], runs)
            print(f"  {name + ', ' + where:52s} {t / whole:5.2f}x the whole road (goal <= 1.0x, "
                  f"{verdict(t / whole, 1.0)}); {t * 1e3:.2f} ms, whole road {whole * 1e3:.2f} ms")


# Arguments of every literal kind, for the layouts drawn by drawn_call_layouts.
DRAWN_ARGUMENTS = ("{i}", "-{i}L", "2.5", "\"t{i}\"", "null", "true", "Level.High", "[{i}, 2]",
                   "{{ a = {i}, b = [1, 2] }}", "t:({i}, \"x\")", "2024-01-15T10:30:00+02:00", "2024-02-29", "#FF8800",
                   "{{ a = Level.Low, b = t:(1, [2, \"x\"]) }}")


def drawn_layout(rng):
    """One entry of a call nested at random where values stand (an array's item beside a literal of
    its kind, a tuple's element, an object's member, up to three deep) under a flat entry, a table's
    member or a group array's items, as a format of its number i."""
    def value(depth):
        call, literal = ("tw({i})", "{i}") if rng.random() < 0.5 else (f"one({rng.choice(DRAWN_ARGUMENTS)})", "1")
        pick = rng.random()
        if depth >= 3 or pick < 0.25:
            return call
        if pick < 0.5:
            if rng.random() < 0.5:
                return "[" + ", ".join(rng.sample([call, literal], 2)) + "]"
            inner = value(depth + 1)  # twice, so that the items agree in kind
            return f"[{inner}, {inner}]"
        if pick < 0.75:
            return "t:(" + ", ".join(rng.sample([value(depth + 1), "\"x\""], 2)) + ")"
        return "{{ a = " + value(depth + 1) + ", b = \"x{i}\" }}"
    pick = rng.random()
    if pick < 0.4:
        return "  k{i} = " + value(0) + "\n"
    if pick < 0.7:
        return "  t{i}: a = 1, b = " + value(0) + "\n"
    item = value(1)
    return f"  g{{i}}:: {item}, {item}\n"


def drawn_call_layouts(size, runs, count=24, seed=95):
    """The property behind CALL_LAYOUTS: `count` layouts drawn (drawn_layout, seeded, so each run
    draws the same), each at about `size` bytes of source, the default road's time as a multiple of
    the whole road's (goal <= 1.0x on every one); prints the worst few and how many miss."""
    rng = random.Random(seed)
    ratios = []
    for _ in range(count):
        line = drawn_layout(rng)
        n = max(1, size // len(line.format(i=size)))
        source = CALL_LAYOUT_HEAD + "@DATA(\n" + "".join(line.format(i=i) for i in range(n)) + ")\n"
        ZelkDatabase.load_str(source)  # every layout drawn loads
        t, whole = minimums([lambda: ZelkDatabase.load_str(source), lambda: on_whole_road(source)], runs)
        ratios.append((t / whole, line.strip().replace("{{", "{").replace("}}", "}")))
    ratios.sort(reverse=True)
    missed = sum(1 for ratio, _ in ratios if ratio > 1.0)
    print(f"  {count} layouts drawn at random (seed {seed}): {missed} slower than the whole road "
          f"(goal: none); the slowest:")
    for ratio, line in ratios[:4]:
        print(f"    {ratio:5.2f}x the whole road ({verdict(ratio, 1.0)}): {line}")


def minimums(calls, runs):
    """The minimum seconds of each of `calls` over `runs` rounds, each round running every call
    once in turn, so that a busy machine weighs on all of them alike."""
    best = [float("inf")] * len(calls)
    for _ in range(runs):
        for i, call in enumerate(calls):
            t0 = time.perf_counter()
            call()
            best[i] = min(best[i], time.perf_counter() - t0)
    return best


def functions_alone(source):
    """`source` with its DATA cut down to the entries written before the first service (the
    computed ones), or None where it holds none or does not load so."""
    at = source.find("@DATA(\n")
    end = source.find("service_0", at)
    if at < 0 or end < 0:
        return None
    entries = source[at + len("@DATA(\n"):end].rstrip().rstrip(",")
    alone = source[:at] + "@DATA(\n" + entries + "\n)\n"
    try:
        ZelkDatabase.load_str(alone)
    except ZelkError:
        return None
    return alone


def on_whole_road(text):
    """load_str of `text` with the whole road forced, to compare the roads."""
    ZelkDatabase._whole_road(True)
    try:
        ZelkDatabase.load_str(text)
    finally:
        ZelkDatabase._whole_road(False)


# A fresh interpreter, the code of a computed load and of a JSON document run once, reads the
# text and measures the peak (VmHWM, reset first) and the resident growth (VmRSS) of one call
# of KIND, whose result is kept: what one load costs, with nothing of the bench counted. Then
# the resident growth once glibc gave back its wholly free pages (malloc_trim): what the
# result holds, apart from the working data's pages the allocator keeps for the next load.
MEMORY_CHILD = """
import ctypes, json, sys
from tallowcrest.zelk import ZelkDatabase
text = open(sys.argv[1], encoding="utf-8").read()
ZelkDatabase.load_str("@QUICKFUNCS(\\n ~f<int>() => global { return 1 }\\n)\\n@DATA(\\n a = f()\\n)\\n")
ZelkDatabase.from_json('{"a": {"b": [1, "x"]}}')
call = {"load_str": ZelkDatabase.load_str, "from_json": ZelkDatabase.from_json, "json.loads": json.loads}["KIND"]
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
kept = call(text)
peak, after = status("VmHWM"), status("VmRSS")
try:
    ctypes.CDLL("libc.so.6").malloc_trim(0)
except (OSError, AttributeError):  # not glibc
    pass
print(before, peak, after, status("VmRSS"))
"""


def memory(kind, text, in_fresh_interpreter):
    """(peak, resident growth, resident growth once the allocator gave back its free pages) of
    one `kind` call on `text`, as multiples of its bytes."""
    before, peak, after, settled = in_fresh_interpreter(MEMORY_CHILD.replace("KIND", kind), text)
    size = len(text.encode("utf-8"))
    return (peak - before) / size, (after - before) / size, (settled - before) / size


def verdict(ratio, goal):
    return "met" if ratio <= goal else f"missed by {ratio / goal:.2f}x"


def to_meet(seconds, ratio, goal):
    """What the load must lose to meet `goal`: its time is `ratio` times the goal's base."""
    cut = seconds * (1 - goal / ratio)
    return f"-{cut * 1e3:.2f} ms ({1 - goal / ratio:.0%} of its {seconds * 1e3:.2f} ms)"


def peers(values_json, values_toml, runs, cache):
    """json.loads and tomllib.loads of the same values, as a text of their times."""
    key = (values_json, values_toml)
    if key not in cache:
        calls = [lambda: json.loads(values_json)]
        if tomllib is not None and values_toml is not None:
            calls.append(lambda: tomllib.loads(values_toml))
        cache[key] = minimums(calls, runs)
    times = cache[key]
    text = f"json.loads of its values {times[0] * 1e3:.2f} ms"
    if len(times) > 1:
        text += f", tomllib.loads {times[1] * 1e3:.2f} ms"
    return text


def print_split(profile, kind, text):
    if profile is None or profile.available is not True:
        return
    split = profile.split(kind, text)
    if split is not None:
        print(f"      where the time goes ({kind}, perf): {phase_profile.describe(split)}")


def layout_comparison(size, in_fresh_interpreter, profile=None):
    """Prints each shape against its literal twin at about `size` bytes of source (and against
    the whole road, json.loads and tomllib of the same values), then the plain data rows and,
    at 1 MB, the real API descriptions against json.loads and tomllib (standard error is
    expected to be quiet). For each missed goal: by how much, what the load must lose to meet
    it, and with `profile` where its time goes."""
    runs = 5 if size > 100_000 else 200
    cache = {}
    print(f"computed values in every layout, sources of about {size:,} bytes, each against its literal twin "
          f"(minimums of {runs} alternating runs; load average {os.getloadavg()[0]:.1f}):")
    for shape in shapes(size):
        values = ZelkDatabase.load_str(shape.twin)
        computed = json.loads(ZelkDatabase.load_str(shape.source).to_json())
        assert {k: v for k, v in computed.items() if not k.startswith("zz")} == \
            {k: v for k, v in json.loads(values.to_json()).items() if not k.startswith("zz")}, shape.name
        try:
            values_toml = values.to_toml()
        except Exception:  # a layout TOML cannot hold
            values_toml = None
        t, twin, whole = minimums([lambda: ZelkDatabase.load_str(shape.source), lambda: ZelkDatabase.load_str(shape.twin),
                                   lambda: on_whole_road(shape.source)], runs)
        ratio = t / twin
        # The store's JSON names every value by its path as well: the roots alone are the data.
        roots = {k: v for k, v in json.loads(values.to_json(False)).items() if "." not in k and "[" not in k}
        against = peers(json.dumps(roots), values_toml, runs, cache)
        print(f"  {shape.name:64s} {ratio:5.2f}x (goal <= {shape.goal}x, {verdict(ratio, shape.goal)})")
        print(f"      {t * 1e3:.2f} ms, twin {twin * 1e3:.2f} ms, whole road {whole * 1e3:.2f} ms: the default road "
              f"takes {t / whole:.2f}x the whole road's time (goal <= 1.0x, {verdict(t / whole, 1.0)}); {against}")
        if ratio > shape.goal:
            beyond = (f"{(t - twin) * 1e6 / shape.computed:,.2f} us for each of {shape.computed:,} computed values"
                      if shape.computed > 3 else f"{(t - twin) * 1e6:,.1f} us for {shape.computed} computed")
            print(f"      beyond the twin: {beyond}; to meet the goal: {to_meet(t, ratio, shape.goal)}")
            alone = functions_alone(shape.source) if shape.computed <= 3 else None
            if alone is not None:
                # A few computed entries: what they and the functions cost without the data.
                t_alone, = minimums([lambda: ZelkDatabase.load_str(alone)], runs)
                print(f"      the other sections with the computed entries alone load in {t_alone * 1e6:,.1f} us "
                      f"({t_alone / (t - twin):.0%} of the time beyond the twin)")
                print_split(profile, "load_str", alone)
            else:
                print_split(profile, "load_str", shape.source)
        if size > 100_000 and shape.goal == 2.0 and "every service" in shape.name:
            peak, resident, settled = memory("load_str", shape.source, in_fresh_interpreter)
            twin_peak, twin_resident, _ = memory("load_str", shape.twin, in_fresh_interpreter)
            extra = len(shape.source) / shape.computed
            print(f"      peak / resident of one load {peak:.1f}x / {resident:.1f}x the source (goal <= 8x, "
                  f"{verdict(max(peak, resident), 8.0)}); of the resident, {settled:.1f}x stays once the allocator gave "
                  f"back its free pages (malloc_trim), the rest is freed working data kept for the next load")
            print(f"      the twin {twin_peak:.1f}x / {twin_resident:.1f}x its source; a computed value adds "
                  f"{(peak * len(shape.source) - twin_peak * len(shape.twin)) / shape.computed:,.0f} B at the peak "
                  f"and {(resident * len(shape.source) - twin_resident * len(shape.twin)) / shape.computed:,.0f} B "
                  f"resident ({extra:.0f} B of source each)")
    call_layouts(min(size, 200_000), runs)
    drawn_call_layouts(min(size, 200_000), runs)
    print(f"plain data, as multiples of json.loads' time (goal <= 1.0x; peak goal <= 4x the source):")
    service_data = dict(services(max(1, size // len(inline_objects(services(1), False)))))
    for name, data in (("service tables, two levels", service_data), ("an API description, five levels",
                                                                      api_description(size))):
        plain_row(name, json.dumps(data), data, runs, in_fresh_interpreter if size > 100_000 else None, profile)
    if size > 100_000:
        real_documents(in_fresh_interpreter, profile)


def plain_row(name, json_text, data, runs, in_fresh_interpreter, profile):
    """load_str of the .zelk text `to_zelk` writes for `json_text`, and from_json of it, against
    json.loads (and tomllib, of the TOML text of `data`)."""
    zelk_text = ZelkDatabase.from_json(json_text).to_zelk()
    # The text to_zelk writes opens with a CONFIG section; the same DATA alone shows what that
    # head costs the load.
    data_only = zelk_text[zelk_text.find("@DATA("):]
    calls = [lambda: json.loads(json_text), lambda: ZelkDatabase.load_str(zelk_text),
             lambda: ZelkDatabase.from_json(json_text), lambda: ZelkDatabase.load_str(data_only)]
    toml_text = None
    if tomllib is not None:
        try:
            import tomli_w
            toml_text = tomli_w.dumps(data)
            calls.append(lambda: tomllib.loads(toml_text))
        except (ImportError, TypeError, ValueError):
            toml_text = None
    times = minimums(calls, runs)
    t_json, t_load, t_from, t_data_only = times[:4]
    toml = f", tomllib.loads {times[4] / t_json:5.2f}x" if toml_text is not None else ""
    worst = max(t_load, t_from) / t_json
    print(f"  {name:40s} load_str {t_load / t_json:5.2f}x, from_json {t_from / t_json:5.2f}x{toml} "
          f"(json.loads {t_json * 1e3:.2f} ms; goal <= 1.0x, {verdict(worst, 1.0)})")
    if in_fresh_interpreter is not None:
        (lp, lr, ls), (fp, fr, fs), (jp, jr, _) = (memory(kind, text, in_fresh_interpreter) for kind, text in (
            ("load_str", zelk_text), ("from_json", json_text), ("json.loads", json_text)))
        print(f"      peak / resident (once the allocator gave back its free pages): load_str {lp:.1f}x / {lr:.1f}x "
              f"({ls:.1f}x) its .zelk text, from_json {fp:.1f}x / {fr:.1f}x ({fs:.1f}x) the JSON text, json.loads "
              f"{jp:.1f}x / {jr:.1f}x (peak goal <= 4x, {verdict(max(lp, fp), 4.0)})")
    if data_only != zelk_text:
        peak = (f", peak {memory('load_str', data_only, in_fresh_interpreter)[0]:.1f}x"
                if in_fresh_interpreter is not None else "")
        print(f"      the same DATA without the CONFIG head to_zelk writes: load_str {t_data_only / t_json:5.2f}x{peak}")
    for kind, t, text in (("load_str", t_load, zelk_text), ("from_json", t_from, json_text)):
        if t > t_json:
            print(f"      {kind} to meet the goal: {to_meet(t, t / t_json, 1.0)}")
            print_split(profile, kind, text)


# Real API descriptions of a package many Python programs carry; measured only where it is
# installed (it is no dependency of this one).
REAL_DOCUMENTS = (("s3", "s3/2006-03-01"), ("rds", "rds/2014-10-31"), ("ec2", "ec2/2016-11-15"))


def real_documents(in_fresh_interpreter, profile):
    try:
        import botocore
    except ImportError:
        print("real API descriptions: botocore is not installed, left out")
        return
    folder = os.path.join(os.path.dirname(botocore.__file__), "data")
    print(f"real API descriptions (botocore {botocore.__version__}), as multiples of json.loads' time (goal <= 1.0x; "
          f"peak goal <= 4x):")
    for name, where in REAL_DOCUMENTS:
        path = os.path.join(folder, where, "service-2.json")
        if os.path.exists(path + ".gz"):
            with gzip.open(path + ".gz", "rt", encoding="utf-8") as f:
                json_text = f.read()
        elif os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                json_text = f.read()
        else:
            print(f"  {name}: not in this botocore, left out")
            continue
        plain_row(f"{name} ({len(json_text) / 2**20:.1f} MiB of JSON)", json_text, json.loads(json_text), 5,
                  in_fresh_interpreter, profile)


if __name__ == "__main__":
    import memory_json
    saved = os.dup(2)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    profile = phase_profile.PhaseProfile()
    if profile.available is not True:
        print(f"where the time goes: left out ({profile.available})")
    try:
        for target in [int(a) for a in sys.argv[1:]] or [1_000_000, 5_000]:
            layout_comparison(target, memory_json.in_fresh_interpreter, profile)
    finally:
        profile.close()
        os.dup2(saved, 2)
