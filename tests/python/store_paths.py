"""Reading a whole store by path, for tests that compare stores."""


def stored(db):
    """Every stored path with its JSON text; checks that no key is missed."""
    out, todo = {}, [""]
    while todo:
        prefix = todo.pop()
        for name in db.get_keys(prefix):
            key = f"{prefix}.{name}" if prefix else name
            if key not in out:
                out[key] = db.get_json(key)
                todo.append(key)
    assert len(out) == db.entry_count
    return out


def under(flat, path):
    """The entries of `flat` at `path` and below it."""
    return {k: v for k, v in flat.items() if k == path or k.startswith((path + ".", path + "["))}
