"""Helpers shared by tests of what a store keeps: its stored values path by path, the copies
of a store that every way back to a store gives, and the resident memory it leaves."""

import contextlib
import copy
import json
import pickle

from tallowcrest.zelk import ZelkDatabase

# The head of a script a fresh interpreter runs to measure the memory a load leaves resident:
# `settled()` gives the process's resident bytes once the garbage is collected and the
# allocator has given its free pages back (glibc's malloc_trim; 4 KB pages).
SETTLED_RESIDENT_HEAD = r"""
import ctypes, gc
from tallowcrest.zelk import ZelkDatabase
libc = ctypes.CDLL("libc.so.6")
def settled():
    gc.collect()
    libc.malloc_trim(0)
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
"""


def walk(db, read):
    """Every stored path, reached through `get_keys` from the root, with `read(path)`."""
    out, todo = {}, [""]
    while todo:
        prefix = todo.pop()
        for name in db.get_keys(prefix):
            key = f"{prefix}.{name}" if prefix else name
            if key not in out:
                out[key] = read(key)
                todo.append(key)
    return out


def stored(db):
    """Every stored path with its kind and value (an object's members in any order)."""
    return walk(db, lambda key: (db.get_type(key), json.loads(db.get_json(key))))


def copies(db):
    """The store itself and what every route back to a store makes of it."""
    return {
        "db": db,
        "to_zelk": ZelkDatabase.load_str(db.to_zelk()),
        "pickle": pickle.loads(pickle.dumps(db)),
        "deepcopy": copy.deepcopy(db),
        "merge_with": db.merge_with(db)[0],
    }


@contextlib.contextmanager
def whole_way():
    """Every load inside takes the whole road: no literal data read beside the tree."""
    before = ZelkDatabase._whole_road(True)
    try:
        yield
    finally:
        ZelkDatabase._whole_road(before)


def load_whole_road(text):
    """`load_str(text)` with the whole road forced."""
    with whole_way():
        return ZelkDatabase.load_str(text)


def toml_text(doc):
    """The TOML text of a document without nulls: every value inline, keys quoted."""
    def string(s):
        return json.dumps(s, ensure_ascii=False).replace("\x7f", "\\u007f")

    def value(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, (int, float)):
            return repr(v)
        if isinstance(v, str):
            return string(v)
        if isinstance(v, list):
            return "[" + ", ".join(value(x) for x in v) + "]"
        return "{" + ", ".join(f"{string(k)} = {value(x)}" for k, x in v.items()) + "}"

    return "".join(f"{string(k)} = {value(v)}\n" for k, v in doc.items())
