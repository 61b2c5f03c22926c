"""The same computed values in every layout a configuration writes them in, each against its
literal twin (the same values written as literals), and plain data nested as API descriptions
nest it, against json.loads and tomllib.

Goals: a computed value costs about the same whatever its layout (an inline object's member, a
table member, a flat entry, a group-array item) and whatever its function is named: each shape
within 2.0x its twin; a source with a few computed entries, or one helper beside the literal
data, within 1.3x; one load with every service computed within 8x the source at its peak; plain
data (two levels of service tables, an API description five levels deep) loaded by load_str of
its .zelk text and by from_json within json.loads' time, its peak within 4x the source.

For each missed goal the row says by how much, and where the time goes (from profiles of
these shapes) and what would close it.
"""

import json
import os
import statistics
import sys
import time

from tallowcrest.zelk import ZelkDatabase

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


# Where the time of each missed shape goes, from profiles at 1 MB, and what would close it.
WHERE = {
    "inline": "every inline object holding a call goes to the tree whole (parse, analysis, resolution, "
              "flattening of all its members); closing it needs an inline object's calls computed apart and "
              "its literal members read as the literal road reads them",
    "tables": "the calls computed apart (interpreter, one context reused) and the mixed read keeping each "
              "table's tokens until the calls are taken; closing it needs the calls computed while the text "
              "is read",
    "flat": "each call's tokens kept and read again to be taken, and the interpreter's call (binding, "
            "context, budget); closing it needs the calls computed while the text is read, without tokens kept",
    "groups": "as a flat entry's call, and each item's value built twice (computed, then the list)",
    "small": "the fixed cost of the mixed road at 5 KB (bound names, the names read, a tree of the few "
             "computed entries, its analysis and resolution) against a literal road of a few tens of µs",
}


def shapes(size):
    one = len(inline_objects(services(1), False))
    rows = services(max(1, size // one))
    n_flat = max(1, size // 14)
    lit_inline, lit_tables = inline_objects(rows, False), tables(rows, False)
    return [
        # (name, source, its literal twin, goal, where the time goes)
        ("every service computed, inline objects", inline_objects(rows, True), lit_inline, 2.0, "inline"),
        ("every service computed, tables", tables(rows, True), lit_tables, 2.0, "tables"),
        ("every entry a call", flat_calls(n_flat, True), flat_calls(n_flat, False), 2.0, "flat"),
        ("every group-array item a call", group_calls(n_flat // 2, True), group_calls(n_flat // 2, False), 2.0, "groups"),
        ("3 computed entries (a call, a reference, an enum)", SERVICE_FUNCTIONS + lit_inline.replace(
            "@DATA(\n", "@DATA(\n  zz_port = add(8000, 1),\n  zz_copy = zz_port,\n  zz_tier = Tier.Pro,\n", 1),
         lit_inline, 1.3, "small"),
        ("one call, a parameter named like a key", with_functions(
            lit_inline, MK.replace("a<int>, b", "port<int>, b").replace("a + b", "port + b"), "  zz = mk(1, 2),\n"),
         lit_inline, 1.3, "small"),
        ("one call, a local named like a key", with_functions(
            lit_inline, "  ~mk<int>(a<int>, b<int>) => global { let host = a + b\n  return host }\n",
            "  zz = mk(1, 2),\n"), lit_inline, 1.3, "small"),
        ("one call, an unused helper named like a key", with_functions(
            lit_inline, MK + "  ~ratio<int>() => global { return 1 }\n", "  zz = mk(1, 2),\n"), lit_inline, 1.3, "small"),
        ("an uncalled helper reading DATA.host beside tables holding host", with_functions(
            lit_inline, MK + "  ~rh<string>() => global { return DATA.host }\n", "  host = \"x\",\n  zz = mk(1, 2),\n"),
         lit_inline.replace("@DATA(\n", "@DATA(\n  host = \"x\",\n  zz = 3,\n", 1), 1.3, "small"),
        ("one call beside a helper that logs (never called)", with_functions(
            lit_inline, MK + "  ~say<int>() => global { Qel.Log(\"hi\")\n  return 1 }\n", "  zz = mk(1, 2),\n"),
         lit_inline.replace("@DATA(\n", "@DATA(\n  zz = 3,\n", 1), 1.3, "small"),
    ]


def best(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


PEAK_CHILD = """
import os, sys
from tallowcrest.zelk import ZelkDatabase
text = open(sys.argv[1], encoding="utf-8").read()
ZelkDatabase.load_str("@QUICKFUNCS(\\n ~f<int>() => global { return 1 }\\n)\\n@DATA(\\n a = f()\\n)\\n")
def hwm():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:")) * 1024
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = hwm()
db = ZelkDatabase.load_str(text)
print(before, hwm())
"""


def peak_ratio(source, in_fresh_interpreter):
    before, after = in_fresh_interpreter(PEAK_CHILD, source)
    return (after - before) / len(source)


def missed(ratio, goal):
    return "" if ratio <= goal else f"  MISSED by {ratio / goal:.2f}x"


def layout_comparison(size, in_fresh_interpreter):
    """Prints each shape against its literal twin at about `size` bytes of source, and the plain
    data rows against json.loads and tomllib (standard error is expected to be quiet)."""
    runs = 5 if size > 100_000 else 200
    print(f"computed values in every layout, sources of about {size} bytes, each against its literal twin:")
    for name, source, twin, goal, where in shapes(size):
        ratio = best(lambda: ZelkDatabase.load_str(source), runs) / best(lambda: ZelkDatabase.load_str(twin), runs)
        line = f"  {name:64s} {ratio:6.2f}x  (goal <= {goal}x){missed(ratio, goal)}"
        print(line if ratio <= goal else f"{line}\n      where: {WHERE[where]}")
        if size > 100_000 and where in ("inline", "tables"):
            peak = peak_ratio(source, in_fresh_interpreter)
            print(f"      peak of one load {peak:5.1f}x the source (goal <= 8x){missed(peak, 8.0)}")
    print("plain data, as multiples of json.loads' time (goal <= 1.0x; peak goal <= 4x the source):")
    service_data = dict(services(max(1, size // len(inline_objects(services(1), False)))))
    for name, data in (("service tables, two levels", service_data), ("an API description, five levels",
                                                                      api_description(size))):
        json_text = json.dumps(data)
        zelk_text = ZelkDatabase.from_json(json_text).to_zelk()
        t_json = best(lambda: json.loads(json_text), runs)
        t_load = best(lambda: ZelkDatabase.load_str(zelk_text), runs) / t_json
        t_from = best(lambda: ZelkDatabase.from_json(json_text), runs) / t_json
        toml = ""
        if tomllib is not None:
            try:
                import tomli_w
                toml_text = tomli_w.dumps(data)
                toml = f", tomllib.loads {best(lambda: tomllib.loads(toml_text), runs) / t_json:5.2f}x"
            except ImportError:
                pass
        peak = f", peak {peak_ratio(zelk_text, in_fresh_interpreter):4.1f}x the source" if size > 100_000 else ""
        print(f"  {name:40s} load_str {t_load:5.2f}x, from_json {t_from:5.2f}x{toml}{peak}"
              f"{missed(max(t_load, t_from), 1.0)}")
    print("      where: lexing the text, hashing and inserting one full-path key per value, rebuilding "
          "every container from its members, and first-touch page faults of the store; closing it needs "
          "keys as a parent's place and a segment, and containers as views of their members' entries")


if __name__ == "__main__":
    import memory_json
    saved = os.dup(2)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    try:
        for target in [int(a) for a in sys.argv[1:]] or [1_000_000, 5_000]:
            layout_comparison(target, memory_json.in_fresh_interpreter)
    finally:
        os.dup2(saved, 2)
