"""Benchmarks, as ratios against what a Python user would otherwise pick, in one run.

Run with `make bench`.
"""

import statistics
import subprocess
import sys
import time


def startup_cost(runs: int = 15) -> None:
    """How much `import tallowcrest.zelk` adds to interpreter start (target: under 10 ms)."""

    def best(cmd: list[str]) -> float:
        times = []
        for _ in range(runs):
            t0 = time.perf_counter()
            subprocess.run(cmd, check=True)
            times.append(time.perf_counter() - t0)
        return statistics.median(times)

    bare = best([sys.executable, "-c", "pass"])
    with_zelk = best([sys.executable, "-c", "import tallowcrest.zelk"])
    with_json = best([sys.executable, "-c", "import json"])
    print(f"startup: bare {bare * 1e3:.1f} ms; import tallowcrest.zelk adds "
          f"{(with_zelk - bare) * 1e3:.1f} ms (import json adds {(with_json - bare) * 1e3:.1f} ms)")


if __name__ == "__main__":
    startup_cost()
