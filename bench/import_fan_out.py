"""What an import costs as a source imports more files: a file importing 64, 256 and 1,024
small helper files (each one function), loaded again and again in one process as a service
reloading its configuration does. The cost of an import is the load's time beyond that of
the same file without imports, over the files imported; the goal is a flat cost up to the
1,024 files a process keeps (kept_imports.h), here read as the cost at 1,024 within 1.5x
that at 64.
"""

import os
import tempfile
import time

from tallowcrest.zelk import ZelkDatabase

COUNTS = (64, 256, 1024)
FLAT = 1.5


def _best(fn, runs):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def import_fan_out(runs=7):
    with tempfile.TemporaryDirectory() as folder:
        for i in range(max(COUNTS)):
            with open(os.path.join(folder, f"h{i}.zelk"), "w", encoding="utf-8") as f:
                f.write(f"@QUICKFUNCS(\n~f<int>(a<int>) => global {{ return a + {i} }}\n)\n")
        mains = {}
        for count in (0, *COUNTS):
            imports = "".join(f"  h{i} from \"h{i}.zelk\"\n" for i in range(count))
            text = (f"@IMPORTS(\n{imports})\n@DATA(\n  a = h0.f(1)\n  b = 2\n)\n" if count
                    else "@QUICKFUNCS(\n~f<int>(a<int>) => global { return a }\n)\n@DATA(\n  a = f(1)\n  b = 2\n)\n")
            mains[count] = os.path.join(folder, f"main{count}.zelk")
            with open(mains[count], "w", encoding="utf-8") as f:
                f.write(text)
        for path in mains.values():
            ZelkDatabase.load(path)  # the helpers read once, and kept
        base = _best(lambda: ZelkDatabase.load(mains[0]), runs)
        per = {count: (_best(lambda: ZelkDatabase.load(mains[count]), runs) - base) / count for count in COUNTS}
    ratio = per[COUNTS[-1]] / per[COUNTS[0]]
    verdict = "met" if ratio <= FLAT else f"missed by {ratio / FLAT:.2f}x"
    print("imports that fan out, a load again in one process: "
          + ", ".join(f"{count:,} files {per[count] * 1e6:.1f} us an import" for count in COUNTS)
          + f" -> {ratio:.2f}x from {COUNTS[0]} to {COUNTS[-1]:,} files (goal flat, <= {FLAT}x: {verdict})")


if __name__ == "__main__":
    saved = os.dup(2)
    os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
    try:
        import_fan_out()
    finally:
        os.dup2(saved, 2)
