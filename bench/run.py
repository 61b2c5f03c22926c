"""Benchmarks, as ratios against what a Python user would otherwise pick, in one run.

Run with `make bench`. Targets: `load_str` at least as fast as `json.loads` (and faster than
tomllib and PyYAML's CSafeLoader) on a 5 KB and a 1 MB DATA-only config, both for a service
registry and for records of varied values (escaped strings, lists, objects three deep, dates,
hex colours, Longs and Doubles), warm (the median of many calls in this process) and as the
first call of a fresh process (the median of several processes, with the page faults it took),
the load a service waits for at start-up; `get_int` / `get_string` of a 4-level dotted path under 1 µs
median per call; `import tallowcrest.zelk` adding under 10 ms to interpreter start;
computed values in every layout within 2x the same values written as literals, and plain data
nested five levels (and real API descriptions, where botocore is installed) within json.loads'
time, each missed goal with what would meet it and where the time goes (layout_shapes.py); the
cost of an import flat from 64 to 1,024 imported files (import_fan_out.py);
`from_json` of a 1 MB document and `to_json` / `to_toml` / `to_zelk` of a 50,000-entry
database each under 0.5 s; the merge of two sources of 1,000 tables (build/merge_bench,
parsing excluded) under 5 ms, shown against a recursive dict merge in Python on the same data.

The loader writes Info log lines to standard error on every load; standard error is sent to
/dev/null while timing so that the terminal's speed does not count.
"""

import contextlib
import datetime
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from tallowcrest.zelk import ZelkDatabase

import evaluation_steps
import import_fan_out
import layout_shapes
import memory_json
import phase_profile

try:
    import tomllib
except ImportError:  # Python 3.10
    tomllib = None
try:
    import yaml
    YAML_LOADER = getattr(yaml, "CSafeLoader", None)
except ImportError:
    yaml = None
    YAML_LOADER = None
try:
    from omegaconf import OmegaConf
except ImportError:
    OmegaConf = None
try:
    import tomli_w
except ImportError:
    tomli_w = None
try:
    import orjson
except ImportError:
    orjson = None


@contextlib.contextmanager
def quiet_stderr():
    sys.stderr.flush()
    saved = os.dup(2)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(devnull)
        os.close(saved)


# ---- the same data in every format ----------------------------------------------------------

def make_data(services: int) -> dict:
    """A service registry: one table per service with scalars, a list and a nested table."""
    data = {}
    for i in range(services):
        data[f"svc_{i}"] = {
            "host": f"svc-{i}.internal.example.com",
            "port": 8000 + i % 1000,
            "weight": 0.25 + (i % 7) / 8,
            "enabled": i % 3 != 0,
            "tags": ["blue", "green", f"zone-{i % 5}"],
            "limits": {"cpu": 2 + i % 4, "memory_mb": 512 * (1 + i % 4)},
        }
    return data


class Long(int):
    """An integer written with the Long suffix in .zelk text; a plain int elsewhere."""


class Hex(str):
    """A hex colour, written bare in .zelk text; a string elsewhere."""


def make_varied(records: int) -> dict:
    """Records of varied values: long and short strings with escapes, lists of numbers and of
    strings, an object nested three deep, a date, a hex colour, a Long and Doubles."""
    data = {}
    for i in range(records):
        data[f"rec_{i}"] = {
            "title": f"Record \"{i}\"\tdraft",
            "summary": (f"Line one of record {i}, quoted \"as written\" with a backslash \\ here.\n"
                        f"Line two\tafter a tab, for the owners of shard {i % 97}; "
                        "the rest is padding text that a long description would carry along."),
            "code": f"r{i % 10}",
            "counts": [i % 10, 100 + i % 50, -7, 65536, i * 3],
            "ratios": [0.5, 1.25 + (i % 9) / 16, -3.0e-4, 6.02e23],
            "labels": ["alpha", "beta \"b\"", f"k-{i % 13}", "line\nbreak"],
            "owner": {
                "name": f"team-{i % 23}",
                "contact": {"email": f"ops{i % 23}@example.com", "pager": {"hours": 24 - i % 8, "primary": i % 2 == 0}},
            },
            "created": datetime.date(2020 + i % 5, 1 + i % 12, 1 + i % 28),
            "colour": Hex(f"#{(i * 2654435761) % 0x1000000:06X}"),
            "checksum": Long(9_000_000_000 + i * 7919),
            "precise": 3.141592653589793 + i / 1024,
        }
    return data


def plain(v):
    """The JSON form of a value: dates become their ISO text."""
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, datetime.date):
        return v.isoformat()
    if isinstance(v, Long):
        return int(v)
    if isinstance(v, Hex):
        return str(v)
    return v


def zelk_scalar(v) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, Hex):
        return str(v)
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, Long):
        return f"{int(v)}L"
    if isinstance(v, datetime.date):
        return v.isoformat()
    return repr(v)


def zelk_value(v) -> str:
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {zelk_value(x)}" for k, x in v.items()) + " }"
    if isinstance(v, list):
        return "[" + ", ".join(zelk_value(x) for x in v) + "]"
    return zelk_scalar(v)


def to_zelk(data: dict) -> str:
    lines = ["@DATA("]
    for name, table in data.items():
        members = ", ".join(f"{k} = {zelk_value(v)}" for k, v in table.items())
        lines.append(f"  {name}: {members}")
    lines.append(")")
    return "\n".join(lines) + "\n"


def toml_value(v) -> str:
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {toml_value(x)}" for k, x in v.items()) + " }"
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, Hex):
        return json.dumps(str(v))
    if isinstance(v, Long):
        return str(int(v))
    return zelk_scalar(v)


def to_toml(data: dict) -> str:
    out = []
    for name, table in data.items():
        out.append(f"[{name}]")
        out.extend(f"{k} = {toml_value(v)}" for k, v in table.items())
        out.append("")
    return "\n".join(out)


def sized(target_bytes: int, make=None) -> dict:
    """The data of `make` (the service registry by default) whose .zelk text is about
    `target_bytes` long."""
    make = make or make_data
    per_record = len(to_zelk(make(10))) / 10
    return make(max(1, int(target_bytes / per_record)))


# ---- timing ---------------------------------------------------------------------------------

def best_of(fn, min_time=0.5, max_runs=200) -> float:
    """Median seconds per call of `fn`, over at least `min_time` seconds (3 runs minimum)."""
    times = []
    start = time.perf_counter()
    while len(times) < 3 or (time.perf_counter() - start < min_time and len(times) < max_runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def per_call(fn, batch=2000, batches=101) -> float:
    """Median seconds per call of a fast `fn`, timed in batches."""
    results = []
    for _ in range(batches):
        t0 = time.perf_counter()
        for _ in range(batch):
            fn()
        results.append((time.perf_counter() - t0) / batch)
    return statistics.median(results)


def load_comparison(label: str, target_bytes: int, make=None) -> None:
    data = sized(target_bytes, make)
    json_data = plain(data)
    zelk_text = to_zelk(data)
    json_text = json.dumps(json_data)
    toml_text = to_toml(data)
    yaml_text = yaml.dump(json_data, Dumper=getattr(yaml, "CSafeDumper", yaml.SafeDumper)) if yaml else None

    # all formats hold the same values
    db = ZelkDatabase.load_str(zelk_text)
    last = list(data)[-1]
    assert db.get_keys() == list(data) and json.loads(db.get_json(last)) == json_data[last]
    if tomllib:
        assert tomllib.loads(toml_text) == data
    db.close()

    zelk_time = best_of(lambda: ZelkDatabase.load_str(zelk_text).close())
    rows = [("json.loads", best_of(lambda: json.loads(json_text)))]
    if orjson:
        rows.append(("orjson.loads", best_of(lambda: orjson.loads(json_text))))
    if tomllib:
        rows.append(("tomllib.loads", best_of(lambda: tomllib.loads(toml_text))))
    if yaml and YAML_LOADER:
        rows.append(("yaml.load (CSafeLoader)", best_of(lambda: yaml.load(yaml_text, Loader=YAML_LOADER))))
    if OmegaConf:
        rows.append(("OmegaConf.create (dict)", best_of(lambda: OmegaConf.create(json_data))))
    print(f"load_str, {label} ({len(zelk_text) / 1024:.0f} KB .zelk, {len(data)} tables): "
          f"{zelk_time * 1e3:.3f} ms")
    for name, t in rows:
        print(f"  vs {name:26s} {t * 1e3:9.3f} ms  -> zelk is {t / zelk_time:6.2f}x "
              f"{'faster' if t > zelk_time else 'the speed (slower)'}")


# One call in a fresh interpreter, after the imports and with the text read: what a service
# waits for when it loads its configuration once at start-up. The child prints the seconds.
FIRST_CALL_CHILD = """
import resource, sys, time
kind, path = sys.argv[1], sys.argv[2]
if kind == "zelk":
    from tallowcrest.zelk import ZelkDatabase
    call = lambda text: ZelkDatabase.load_str(text)
elif kind == "json":
    import json
    call = json.loads
else:
    import tomllib
    call = tomllib.loads
text = open(path, encoding="utf-8").read()
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
t0 = time.perf_counter()
call(text)
t1 = time.perf_counter()
print(t1 - t0, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults)
"""


def first_call(kind: str, path: str, processes: int) -> tuple:
    """Median seconds of the first call of `kind` on the text in `path`, one per fresh
    interpreter (standard error, where the loader logs, goes to /dev/null), and the median
    number of page faults the call took (a fresh process maps in every page of code and
    memory it touches first, which is most of a small first load's time)."""
    times, faults = [], []
    for _ in range(processes):
        out = subprocess.run([sys.executable, "-c", FIRST_CALL_CHILD, kind, path], check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        seconds, count = out.split()
        times.append(float(seconds))
        faults.append(int(count))
    return statistics.median(times), statistics.median(faults)


def first_load_comparison(label: str, target_bytes: int, make=None, processes: int = 7) -> None:
    """The first load_str of a fresh process against the first json.loads and tomllib.loads of
    one, on the same data."""
    data = sized(target_bytes, make)
    texts = {"zelk": to_zelk(data), "json": json.dumps(plain(data))}
    if tomllib:
        texts["toml"] = to_toml(data)
    with tempfile.TemporaryDirectory() as folder:
        medians = {}
        for kind, text in texts.items():
            path = os.path.join(folder, kind)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            medians[kind] = first_call(kind, path, processes)
    zelk_time, zelk_faults = medians["zelk"]
    print(f"first load_str of a process, {label} ({len(texts['zelk']) / 1024:.0f} KB .zelk; median of "
          f"{processes} processes): {zelk_time * 1e3:.3f} ms, {zelk_faults:g} page faults")
    for kind, name in (("json", "json.loads"), ("toml", "tomllib.loads")):
        if kind in medians:
            t, faults = medians[kind]
            print(f"  vs first {name:20s} {t * 1e3:9.3f} ms  -> zelk is {t / zelk_time:6.2f}x "
                  f"{'faster' if t > zelk_time else 'the speed (slower)'} ({faults:g} page faults)")


# Functions and an enum a source uses from its DATA; the literal form of the same data has
# neither and takes the literal road whole.
COMPUTED_HEADER = """@ENUMS(
  Level { Low, High }
)
@QUICKFUNCS(
~port_of<int>(n<int>) => global { return 8000 + n }
~label_of<string>(name<string>) => global { return name.toUpper() }
)
"""


def with_few_computed(zelk_text: str) -> str:
    """The literal source with three computed entries at its head: a call, a reference and an
    enum."""
    return COMPUTED_HEADER + zelk_text.replace(
        "@DATA(\n", "@DATA(\n  base_port = port_of(0)\n  first_port = base_port\n  level = Level.High\n", 1)


def with_every_service_computed(zelk_text: str) -> str:
    """Every service's port and label computed by calls."""
    lines = []
    for i, line in enumerate(zelk_text.splitlines()):
        if line.startswith("  svc_"):
            name = line.split(":", 1)[0].strip()
            line = line.replace("port = ", f"label = label_of(\"{name}\"), port = port_of({i}), old_port = ", 1)
        lines.append(line)
    return COMPUTED_HEADER + "\n".join(lines) + "\n"


def computed_comparison(target_bytes: int, rounds: int = 5) -> None:
    """load_str of sources whose DATA is literal apart from some computed entries, against the
    literal road on the same data: the medians of alternating runs (literal, then each computed
    form, `rounds` times), so that the load of a busy machine falls on all alike."""
    literal = to_zelk(sized(target_bytes))
    forms = {"3 computed entries (a call, a reference, an enum)": with_few_computed(literal),
             "every service: port and label computed by calls": with_every_service_computed(literal)}
    for text in forms.values():
        ZelkDatabase.load_str(text).close()  # every form loads
    times = {name: [] for name in ["literal", *forms]}
    for _ in range(rounds):
        times["literal"].append(best_of(lambda: ZelkDatabase.load_str(literal).close(), min_time=0.2))
        for name, text in forms.items():
            times[name].append(best_of(lambda: ZelkDatabase.load_str(text).close(), min_time=0.2))
    base = statistics.median(times["literal"])
    print(f"load_str with computed entries, services, {len(literal) / 1024:.0f} KB (medians of {rounds} alternating "
          f"runs): literal road {base * 1e3:.3f} ms")
    for name, goal in zip(forms, (1.3, 2.0)):
        t = statistics.median(times[name])
        print(f"  {name:52s} {t * 1e3:9.3f} ms  -> {t / base:5.2f}x the literal road (goal <= {goal}x)")


# Helpers as users write them: a parameter, a local or a helper's own name equal to a key every
# service holds. Only the names a body can resolve to DATA decide which entries take the
# general road, so each of these costs what a helper with other names costs.
BOUND_NAME_HELPERS = {
    "one call, helper ~mk(a, b)": ("~mk<int>(a<int>, b<int>) => global { return a + b }", "mk(1, 2)", 1.3),
    "the same helper, parameter named port": ("~mk<int>(port<int>, b<int>) => global { return port + b }",
                                              "mk(1, 2)", 1.3),
    "a local named host": ("~mk<string>(a<int>) => global { let host = \"h\"\n return host }", "mk(1)", 1.3),
    "an unused helper named weight (a key)": ("~mk<int>(a<int>) => global { return a }\n"
                                              "~weight<int>() => global { return 1 }", "mk(1)", 1.3),
}


def bound_names_comparison(target_bytes: int, rounds: int = 5) -> None:
    """load_str of the literal services source with one computed entry from a helper whose
    bound names equal keys, against the literal road, json.loads and tomllib on the same data
    (medians of alternating runs)."""
    data = sized(target_bytes)
    literal = to_zelk(data)
    json_text, toml_text = json.dumps(plain(data)), to_toml(data)
    forms = {}
    for name, (functions, call, goal) in BOUND_NAME_HELPERS.items():
        forms[name] = ("@QUICKFUNCS(\n" + functions + "\n)\n" +
                       literal.replace("@DATA(\n", f"@DATA(\n  base = {call}\n", 1), goal)
    # A helper named like the key it computes, which every service holds.
    named_helper = COMPUTED_HEADER.replace("~label_of<string>(name<string>)", "~host<string>(t<string>)").replace(
        "return name.toUpper()", "return t.toUpper()").replace(
        "~port_of", "~add<int>(a<int>, b<int>) => global { return a + b }\n~port_of")
    forms["ENUMS + ~add(a, b) + ~host(t), 3 computed entries"] = (named_helper + literal.replace(
        "@DATA(\n", "@DATA(\n  total = add(1, 2)\n  host = host(\"x\")\n  level = Level.High\n", 1), 1.3)
    forms["every service's port and label computed"] = (with_every_service_computed(literal), 2.0)
    for text, _ in forms.values():
        ZelkDatabase.load_str(text).close()
    times = {name: [] for name in ["literal", *forms]}
    for _ in range(rounds):
        times["literal"].append(best_of(lambda: ZelkDatabase.load_str(literal).close(), min_time=0.2))
        for name, (text, _) in forms.items():
            times[name].append(best_of(lambda: ZelkDatabase.load_str(text).close(), min_time=0.2))
    base = statistics.median(times["literal"])
    peers = [("json.loads", best_of(lambda: json.loads(json_text)))]
    if tomllib:
        peers.append(("tomllib.loads", best_of(lambda: tomllib.loads(toml_text))))
    print(f"load_str with helpers whose bound names equal keys, services, {len(literal) / 1024:.0f} KB (medians of "
          f"{rounds} alternating runs): literal road {base * 1e3:.3f} ms; "
          + ", ".join(f"{name} {t * 1e3:.3f} ms" for name, t in peers))
    for name, (_, goal) in forms.items():
        t = statistics.median(times[name])
        ratio = t / base
        verdict = "met" if ratio <= goal else f"missed by {ratio / goal:.2f}x"
        print(f"  {name:52s} {t * 1e3:9.3f} ms  -> {ratio:5.2f}x the literal road (goal <= {goal}x, {verdict})")


# The newcomer's job: a training job's base file, a cluster override and a helper file of four
# functions the base imports, against the same files with the computed values written as
# literals (no import). The job loads both files and merges them, the override winning.
JOB_HELPERS = """@QUICKFUNCS(
~scaled_lr<double>(base<double>, batch<int>) => global { return base * batch / 256 }
~steps<double>(epochs<int>, samples<int>, batch<int>) => global { return epochs * samples / batch }
~warmup<int>(steps_per_epoch<int>) => global { let steps = steps_per_epoch * 2
 return steps }
~ckpt<string>(run<string>, step<int>) => global { return $"/ckpt/{run}/step-{step}" }
)
"""
JOB_COMPUTED = [("lr = 0.2", "lr = h.scaled_lr(0.1, 512)"), ("total = 225205.13671875", "total = h.steps(90, 1281167, 512)"),
                ("warmup = 5004", "warmup = h.warmup(2502)"),
                ("path = \"/ckpt/resnet/step-1000\"", "path = h.ckpt(\"resnet\", 1000)")]


def make_job(layers: int) -> dict:
    data = {"run": {"name": "resnet", "batch": 512, "epochs": 90, "samples": 1281167},
            "optimizer": {"name": "sgd", "lr": 0.2, "momentum": 0.9},
            "schedule": {"total": 225205.13671875, "warmup": 5004},
            "checkpoint": {"path": "/ckpt/resnet/step-1000", "every": 1000}}
    for i in range(layers):
        data[f"layer_{i}"] = {"kind": "conv", "channels": 64 * (1 + i % 4), "kernel": [3, 3], "stride": 1 + i % 2,
                              "norm": {"kind": "batch", "eps": 0.00001, "momentum": 0.1}, "act": "relu",
                              "dropout": (i % 10) / 10}
    return data


def make_cluster(layers: int) -> dict:
    data = {"run": {"batch": 1024}, "cluster": {"name": "gpu-a", "nodes": 8, "gpus": 64}}
    for i in range(0, layers, 10):
        data[f"layer_{i}"] = {"dropout": 0.0}
    return data


def newcomer_job_comparison(target_bytes: int, rounds: int = 5) -> None:
    """The newcomer's job (two loads and a merge) with its computed values taken from an
    imported helper file, against the same job written as literals, json.loads and tomllib
    with a dict merge on the same data (medians of alternating runs)."""
    layers = max(1, int(target_bytes / (len(to_zelk(make_job(10))) / 10)))
    job, cluster = make_job(layers), make_cluster(layers)
    literal = to_zelk(job)
    computed = '@IMPORTS(\n  h from "helpers.zelk"\n)\n' + literal
    for written, call in JOB_COMPUTED:
        assert written in computed, written
        computed = computed.replace(written, call, 1)
    json_texts = (json.dumps(plain(job)), json.dumps(plain(cluster)))
    toml_texts = (to_toml(job), to_toml(cluster))
    with tempfile.TemporaryDirectory() as folder:
        paths = {}
        for name, text in (("helpers", JOB_HELPERS), ("literal", literal), ("computed", computed),
                           ("cluster", to_zelk(cluster))):
            paths[name] = os.path.join(folder, f"{name}.zelk")
            with open(paths[name], "w", encoding="utf-8") as f:
                f.write(text)

        def run_job(base):
            merged, _ = ZelkDatabase.load(paths[base]).merge_with(ZelkDatabase.load(paths["cluster"]),
                                                                  strategy="secondary_wins")
            return merged
        assert run_job("computed").to_json() == run_job("literal").to_json()
        times = {"literal": [], "computed": [], "loads": [], "loads literal": []}
        for _ in range(rounds):
            for base in ("literal", "computed"):
                times[base].append(best_of(lambda: run_job(base), min_time=0.2))
                times["loads" + (" literal" if base == "literal" else "")].append(
                    best_of(lambda: (ZelkDatabase.load(paths[base]), ZelkDatabase.load(paths["cluster"])), min_time=0.2))
    peers = [("json.loads", best_of(lambda: dict_merge(json.loads(json_texts[1]), json.loads(json_texts[0]))))]
    if tomllib:
        peers.append(("tomllib.loads", best_of(lambda: dict_merge(tomllib.loads(toml_texts[1]),
                                                                  tomllib.loads(toml_texts[0])))))
    base, t = statistics.median(times["literal"]), statistics.median(times["computed"])
    loads, loads_literal = statistics.median(times["loads"]), statistics.median(times["loads literal"])
    ratio = t / base
    verdict = "met" if ratio <= 1.3 else f"missed by {ratio / 1.3:.2f}x"
    print(f"newcomer's job (base importing 4 helpers, 4 computed values; cluster override; merge), "
          f"{len(literal) / 1024:.0f} KB: literal files {base * 1e3:.3f} ms, with the helpers {t * 1e3:.3f} ms -> "
          f"{ratio:.2f}x (goal <= 1.3x, {verdict}); the two loads alone {loads * 1e3:.3f} ms against "
          f"{loads_literal * 1e3:.3f} ms -> {loads / loads_literal:.2f}x; "
          + ", ".join(f"{name} + dict merge {p * 1e3:.3f} ms" for name, p in peers))


def first_load_computed(target_bytes: int, processes: int = 7) -> None:
    """The first load_str of a fresh process of the source with three computed entries,
    against that of the literal source (alternating processes)."""
    literal = to_zelk(sized(target_bytes))
    texts = {"literal": literal, "few": with_few_computed(literal)}
    times = {kind: [] for kind in texts}
    with tempfile.TemporaryDirectory() as folder:
        paths = {}
        for kind, text in texts.items():
            paths[kind] = os.path.join(folder, kind)
            with open(paths[kind], "w", encoding="utf-8") as f:
                f.write(text)
        for _ in range(processes):
            for kind in texts:
                times[kind].append(first_call("zelk", paths[kind], 1)[0])
    base, few = statistics.median(times["literal"]), statistics.median(times["few"])
    print(f"first load_str of a process, services, {len(literal) / 1024:.0f} KB (median of {processes} alternating "
          f"processes): literal road {base * 1e3:.3f} ms, 3 computed entries {few * 1e3:.3f} ms -> "
          f"{few / base:.2f}x (goal <= 1.3x)")


def computed_at_end_comparison(target_bytes: int, rounds: int = 5) -> None:
    """load_str of a DATA-only source with one computed entry at its end (a table whose one
    member names the first service), against the literal road on the same data without it:
    the medians of alternating runs."""
    literal = to_zelk(sized(target_bytes))
    at_end = literal.rstrip().removesuffix(")") + "  defaults: first = svc_0\n)\n"
    ZelkDatabase.load_str(at_end).close()
    times = {"literal": [], "at end": []}
    for _ in range(rounds):
        times["literal"].append(best_of(lambda: ZelkDatabase.load_str(literal).close(), min_time=0.2))
        times["at end"].append(best_of(lambda: ZelkDatabase.load_str(at_end).close(), min_time=0.2))
    base, t = statistics.median(times["literal"]), statistics.median(times["at end"])
    print(f"load_str with a computed entry at the end, services, {len(literal) / 1024:.0f} KB (medians of {rounds} "
          f"alternating runs): literal road {base * 1e3:.3f} ms, with it {t * 1e3:.3f} ms -> {t / base:.2f}x "
          f"(goal <= 1.3x)")


def fixed_cost() -> None:
    """What a load costs before its source counts: a one-entry source, its log lines written."""
    t = per_call(lambda: ZelkDatabase.load_str("@DATA(a = 1)"), batch=200, batches=51)
    print(f"load_str of a one-entry source (the fixed cost of a call): {t * 1e6:.1f} us")


def getter_comparison() -> None:
    source = open(os.path.join(os.path.dirname(__file__), "..", "examples", "service.zelk")).read()
    db = ZelkDatabase.load_str(source)
    path = "database.pool.idle.timeout_s"
    assert db.get_int(path) == 300
    nested = {"database": {"pool": {"idle": {"timeout_s": 300, "check_s": 30}}}}
    get_int = db.get_int
    string_db = ZelkDatabase.load_str('@DATA(\n  a: b = { c = { d = "x" } }\n)')
    get_s = string_db.get_string
    assert get_s("a.b.c.d") == "x"

    t_int = per_call(lambda: get_int(path))
    t_str = per_call(lambda: get_s("a.b.c.d"))
    t_dict = per_call(lambda: nested["database"]["pool"]["idle"]["timeout_s"])
    t_empty = per_call(lambda: None)
    print(f"get of a 4-level path, median per call (lambda call overhead {t_empty * 1e9:.0f} ns included):")
    print(f"  get_int     {t_int * 1e9:7.0f} ns   (target < 1000 ns)")
    print(f"  get_string  {t_str * 1e9:7.0f} ns")
    print(f"  dict walk   {t_dict * 1e9:7.0f} ns   -> get_int is {t_int / t_dict:.1f}x the dict walk")
    if OmegaConf:
        cfg = OmegaConf.create(nested)
        t_omega = per_call(lambda: OmegaConf.select(cfg, path), batch=200, batches=51)
        print(f"  OmegaConf.select {t_omega * 1e9:7.0f} ns -> get_int is {t_omega / t_int:.0f}x faster")
    db.close()
    string_db.close()


def conversion_comparison() -> None:
    """from_json of a 1 MB document; to_json / to_toml / to_zelk of a 50,000-entry database."""
    data = sized(1024 * 1024)
    json_text = json.dumps(data)
    t_from = best_of(lambda: ZelkDatabase.from_json(json_text).close())
    t_loads = best_of(lambda: json.loads(json_text))
    print(f"from_json, {len(json_text) / 1024:.0f} KB JSON: {t_from * 1e3:.1f} ms (target < 500 ms); "
          f"json.loads {t_loads * 1e3:.1f} ms -> ratio {t_from / t_loads:.1f}x")

    # Services of eight stored entries each (table, members, tags and its items, limits...).
    db = None
    services = 1
    while True:
        data = make_data(services)
        db = ZelkDatabase.from_json(json.dumps(data))
        if db.entry_count >= 50_000:
            break
        services = max(services + 1, int(services * 50_000 / db.entry_count) + 1)
        db.close()
    print(f"exports of a database of {db.entry_count} entries ({len(data)} tables):")
    rows = [
        ("to_json", lambda: db.to_json(), "json.dumps", lambda: json.dumps(data, indent=2)),
        ("to_json(False)", lambda: db.to_json(False), "json.dumps", lambda: json.dumps(data)),
        ("to_toml", lambda: db.to_toml(), "tomli_w.dumps", (lambda: tomli_w.dumps(data)) if tomli_w else None),
        ("to_zelk", lambda: db.to_zelk(), "json.dumps", lambda: json.dumps(data, indent=2)),
    ]
    for name, fn, ref_name, ref in rows:
        t = best_of(fn)
        line = f"  {name:15s} {t * 1e3:8.1f} ms (target < 500 ms)"
        if ref is not None:
            r = best_of(ref)
            line += f"; {ref_name} {r * 1e3:.1f} ms -> ratio {t / r:.1f}x"
        print(line)
    if tomllib:
        toml_text = db.to_toml()
        t_toml_in = best_of(lambda: ZelkDatabase.from_toml(toml_text).close())
        t_tomllib = best_of(lambda: tomllib.loads(toml_text))
        print(f"  from_toml of that text ({len(toml_text) / 1024:.0f} KB) {t_toml_in * 1e3:.1f} ms; "
              f"tomllib.loads {t_tomllib * 1e3:.1f} ms -> ratio {t_toml_in / t_tomllib:.1f}x")
    db.close()


def startup_cost(runs: int = 15) -> None:
    """How much `import tallowcrest.zelk` adds to interpreter start (target: under 10 ms).

    Timed by the interpreter itself (-X importtime, the cumulative figure of the top-level
    import), since whole-process timings differ by more than the import costs.
    """

    def import_us(module: str) -> float:
        times = []
        for _ in range(runs):
            out = subprocess.run([sys.executable, "-X", "importtime", "-c", f"import {module}"],
                                 check=True, capture_output=True, text=True).stderr
            for line in out.splitlines():
                parts = [p.strip() for p in line.split("|")]
                if len(parts) == 3 and parts[2] == module:
                    times.append(int(parts[1]))
        return statistics.median(times)

    zelk, json_ = import_us("tallowcrest.zelk"), import_us("json")
    print(f"startup: import tallowcrest.zelk takes {zelk / 1e3:.1f} ms (median of {runs}; "
          f"import json {json_ / 1e3:.1f} ms)")


def merge_tables(patch: bool) -> dict:
    """The data of build/merge_bench's two sources: every other table of the patch changes
    its port and adds a zone."""
    data = {}
    for i in range(1000):
        changed = patch and i % 2 == 0
        table = {"host": f"h{i}.internal", "port": 9000 + i if changed else 8000 + i, "ratio": 0.5,
                 "enabled": True, "name": f"svc{i}"}
        if changed:
            table["zone"] = f"z{i}"
        data[f"t_{i}"] = table
    return data


def dict_merge(primary: dict, other: dict) -> dict:
    """A plain recursive merge: the primary's values win, the other's new keys join."""
    out = dict(primary)
    for key, value in other.items():
        mine = out.get(key)
        if isinstance(mine, dict) and isinstance(value, dict):
            out[key] = dict_merge(mine, value)
        elif key not in out:
            out[key] = value
    return out


def merge_comparison() -> None:
    bench = os.path.join(os.path.dirname(__file__), "..", "build", "merge_bench")
    if not os.access(bench, os.X_OK):
        print("merge: build/merge_bench not built, left out")
        return
    zelk_ms = float(subprocess.run([bench, "--merge-ms"], capture_output=True, text=True, check=True).stdout)
    base, patch = merge_tables(False), merge_tables(True)
    py_ms = best_of(lambda: dict_merge(base, patch)) * 1e3
    print(f"merge of two sources of 1,000 tables (parsing excluded): zelk {zelk_ms:.3f} ms (target < 5 ms), "
          f"recursive dict merge {py_ms:.3f} ms -> zelk takes {zelk_ms / py_ms:.2f}x the dict merge's time")


def load_stages() -> None:
    """The per-stage breakdown of one load (build/load_bench, the same data's shape)."""
    bench = os.path.join(os.path.dirname(__file__), "..", "build", "load_bench")
    if not os.access(bench, os.X_OK):
        print("load stages: build/load_bench not built, left out")
        return
    print(subprocess.run([bench], capture_output=True, text=True, check=True).stdout, end="")


# The peak is read as VmHWM (KiB), which starts afresh with the new program; ru_maxrss would
# carry over the peak of the process that started it.
LOAD_RSS_CHILD = """
import sys
from tallowcrest.zelk import ZelkDatabase
def peak():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
text = open(sys.argv[1], encoding="utf-8").read()
before = peak()
db = ZelkDatabase.load_str(text)
after = peak()
print(before, after)
"""


def load_memory(target_bytes: int = 1024 * 1024) -> None:
    """Peak RSS of one load_str, in a fresh interpreter so that nothing else counts: of the
    literal source, and of the same data with computed entries (goal: within 8x the source)."""
    literal = to_zelk(sized(target_bytes))
    for label, text in (("", literal), (", 3 computed entries", with_few_computed(literal)),
                        (", every service computed", with_every_service_computed(literal))):
        before, after = (x * 1024 for x in memory_json.in_fresh_interpreter(LOAD_RSS_CHILD, text))
        ratio = (after - before) / len(text)
        verdict = "" if not label else (", goal <= 8x, met" if ratio <= 8 else f", goal <= 8x, missed by {ratio / 8:.2f}x")
        print(f"peak RSS of load_str, {len(text) / 1024:.0f} KB .zelk{label}: {after / 2**20:.1f} MiB "
              f"({(after - before) / 2**20:.1f} MiB above the interpreter with the text read = "
              f"{ratio:.1f}x the source{verdict})")


def depth_memory(depths=(1, 8, 64), source_bytes: int = 512 * 1024) -> None:
    """What a table path's depth costs: the resident memory a load of lines `eN.a.….a: x = 1`
    (and of tables of eight members) leaves, key index built, per line, at each depth, and the
    peak of the load against the text. The cost of a line should grow with its text, no
    faster."""
    for members in (["x = 1"], [f"m{j} = {j}" for j in range(8)]):
        row = []
        for depth in depths:
            line = "  e{}" + ".a" * (depth - 1) + ": " + ", ".join(members)
            lines = max(1000, source_bytes // len(line))
            text = "@DATA(\n" + "\n".join(line.format(i) for i in range(lines)) + "\n)\n"
            before, after, peak_before, peak = memory_json.in_fresh_interpreter(memory_json.STORE_RSS_CHILD, text)[:4]
            row.append(f"{depth} names {(after - before) / lines:7.0f} B ({(after - before) / len(text):4.1f}x the text, "
                       f"peak {(peak - peak_before) / len(text):5.1f}x)")
        print(f"resident a line of a table path, {len(members)} member{'s' if len(members) > 1 else ''}: "
              + ", ".join(row))


if __name__ == "__main__":
    missing = [n for n, m in (("tomllib", tomllib), ("PyYAML", yaml), ("omegaconf", OmegaConf), ("tomli_w", tomli_w))
               if m is None]
    if missing:
        print("not installed, left out:", ", ".join(missing))
    with quiet_stderr():
        load_comparison("services, 5 KB", 5 * 1024)
        load_comparison("services, 1 MB", 1024 * 1024)
        load_comparison("varied values, 5 KB", 5 * 1024, make_varied)
        load_comparison("varied values, 1 MB", 1024 * 1024, make_varied)
        first_load_comparison("services, 5 KB", 5 * 1024)
        first_load_comparison("services, 1 MB", 1024 * 1024)
        first_load_comparison("varied values, 5 KB", 5 * 1024, make_varied)
        first_load_comparison("varied values, 1 MB", 1024 * 1024, make_varied)
        computed_comparison(5 * 1024)
        computed_comparison(1024 * 1024)
        bound_names_comparison(5 * 1024)
        bound_names_comparison(1024 * 1024)
        newcomer_job_comparison(5 * 1024)
        newcomer_job_comparison(1024 * 1024)
        first_load_computed(5 * 1024)
        first_load_computed(1024 * 1024)
        computed_at_end_comparison(5 * 1024)
        computed_at_end_comparison(1024 * 1024)
        profile = phase_profile.PhaseProfile()
        if profile.available is not True:
            print(f"where the time goes: left out ({profile.available})")
        try:
            layout_shapes.layout_comparison(1_000_000, memory_json.in_fresh_interpreter, profile)
            layout_shapes.layout_comparison(5_000, memory_json.in_fresh_interpreter, profile)
        finally:
            profile.close()
        import_fan_out.import_fan_out()
        fixed_cost()
        getter_comparison()
        conversion_comparison()
        merge_comparison()
        memory_json.json_conversions(sized(1024 * 1024), sized(1024 * 1024), best_of)
    load_memory()
    memory_json.store_memory(to_zelk(sized(1024 * 1024)))
    memory_json.store_memory(with_every_service_computed(to_zelk(sized(1024 * 1024))), ", every service computed")
    depth_memory()
    load_stages()
    startup_cost()
    with quiet_stderr():
        steps = evaluation_steps.step_costs()
        evaluation_steps.compile_costs()
        evaluation_steps.charge_costs()
        evaluation_steps.budget_constants(steps)
