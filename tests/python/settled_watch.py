"""A watcher polled as a program polls it: a save is handed over only once it has settled,
so a check right after a write may answer (None, False) first."""

import time


def settled_check(watcher, bound=10.0):
    """check() until it hands a version over or raises; (None, False) only past `bound` seconds."""
    deadline = time.monotonic() + bound
    while True:
        db, changed = watcher.check()
        if changed or time.monotonic() > deadline:
            return db, changed
        time.sleep(0.02)
