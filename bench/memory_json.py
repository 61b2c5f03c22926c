"""The store's memory and the JSON conversions against their goals, for `make bench`.

- the store of a 1 MB source, key index built, within 4x the source: the heap the store
  holds (build/store_bench) and the resident memory a load leaves (a fresh interpreter);
- the peak resident memory of one 1 MB `load_str` within 8x the source;
- `from_json` within 2x `json.loads` of the same text, and `to_json` within 1.5x
  `json.dumps(indent=2)` of the same data.

Every figure is a ratio measured in this run, so the machine's speed cancels out.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

from tallowcrest.zelk import ZelkDatabase

STORE_GOAL = 4.0
PEAK_GOAL = 8.0
FROM_JSON_GOAL = 2.0
TO_JSON_GOAL = 1.5

# A fresh interpreter reads the text, then measures the resident memory (VmRSS, after the
# allocator gave back what it could) before and after a load whose keys were listed once
# (which builds the key index), and the peak (VmHWM) of the load itself. Beside VmRSS, its
# anonymous part (RssAnon): the pages of the program's code that the load ran for the first
# time are resident too, a fixed cost that at 1 MB reads as a ratio of the source (1.5 MB of
# code for a source with computed entries, whose warm-up took the literal road).
STORE_RSS_CHILD = """
import ctypes, gc, sys
from tallowcrest.zelk import ZelkDatabase
libc = ctypes.CDLL("libc.so.6")
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))
def settled():
    gc.collect()
    libc.malloc_trim(0)
    return status("VmRSS")
text = open(sys.argv[1], encoding="utf-8").read()
ZelkDatabase.load_str("@DATA(\\n  warm = 1\\n)\\n").close()
before = settled()
anon_before = status("RssAnon")
peak_before = status("VmHWM")
db = ZelkDatabase.load_str(text)
peak = status("VmHWM")
keys = db.get_keys()
del keys
after = settled()
print(before, after, peak_before, peak, anon_before, status("RssAnon"))
"""


def _ratio_line(name: str, ratio: float, goal: float, detail: str) -> str:
    verdict = "met" if ratio <= goal else f"missed by {ratio / goal:.2f}x"
    return f"  {name:34s} {ratio:5.2f}x (goal <= {goal:g}x, {verdict}); {detail}"


def store_heap_ratio():
    """(store heap / source, with key index) from build/store_bench, or None when not built."""
    bench = os.path.join(os.path.dirname(__file__), "..", "build", "store_bench")
    if not os.access(bench, os.X_OK):
        return None
    out = subprocess.run([bench], capture_output=True, text=True, check=True).stdout
    found = re.search(r"with the key index built: \d+ bytes = ([\d.]+) x", out)
    return float(found.group(1)) if found else None


def in_fresh_interpreter(child: str, text: str) -> list:
    """Runs `child` in a fresh interpreter with the path of a .zelk file holding `text` as its
    argument, so nothing of this process counts; gives the numbers it prints."""
    with tempfile.NamedTemporaryFile("w", suffix=".zelk", delete=False, encoding="utf-8") as f:
        f.write(text)
        path = f.name
    try:
        out = subprocess.run([sys.executable, "-c", child, path], capture_output=True, text=True,
                             check=True).stdout.split()
    finally:
        os.unlink(path)
    return [int(x) for x in out]


def store_memory(text: str, label: str = "") -> None:
    before, after, peak_before, peak, anon_before, anon = in_fresh_interpreter(STORE_RSS_CHILD, text)
    size = len(text.encode("utf-8"))
    print(f"store memory and peak of one load_str, {size / 1024:.0f} KB .zelk{label}:")
    heap = None if label else store_heap_ratio()
    if heap is not None:
        print(_ratio_line("store heap with key index", heap, STORE_GOAL, "build/store_bench's source"))
    print(_ratio_line("store resident with key index", (after - before) / size, STORE_GOAL,
                      f"{(after - before) / 2**20:.1f} MiB left by the load"))
    print(_ratio_line("  of it anonymous (code excluded)", (anon - anon_before) / size, STORE_GOAL,
                      f"{(anon - anon_before) / 2**20:.1f} MiB"))
    print(_ratio_line("peak resident of the load", (peak - peak_before) / size, PEAK_GOAL,
                      f"{(peak - peak_before) / 2**20:.1f} MiB above the interpreter with the text read"))


def json_conversions(data: dict, export_data: dict, best_of) -> None:
    """from_json of `data`'s JSON text; to_json of the database of `export_data`."""
    json_text = json.dumps(data)
    t_from = best_of(lambda: ZelkDatabase.from_json(json_text).close())
    t_loads = best_of(lambda: json.loads(json_text))
    db = ZelkDatabase.from_json(json.dumps(export_data))
    try:
        t_to = best_of(lambda: db.to_json())
        t_dumps = best_of(lambda: json.dumps(export_data, indent=2))
        entries = db.entry_count
    finally:
        db.close()
    print("JSON conversions:")
    print(_ratio_line("from_json / json.loads", t_from / t_loads, FROM_JSON_GOAL,
                      f"{t_from * 1e3:.1f} ms vs {t_loads * 1e3:.1f} ms on {len(json_text) / 1024:.0f} KB"))
    print(_ratio_line("to_json / json.dumps(indent=2)", t_to / t_dumps, TO_JSON_GOAL,
                      f"{t_to * 1e3:.1f} ms vs {t_dumps * 1e3:.1f} ms, {entries} entries"))
