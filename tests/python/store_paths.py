"""Reading a whole store by path, for tests that compare stores."""

from store_routes import walk


def stored(db):
    """Every stored path with its JSON text; checks that no key is missed."""
    out = walk(db, db.get_json)
    assert len(out) == db.entry_count
    return out


def under(flat, path):
    """The entries of `flat` at `path` and below it."""
    return {k: v for k, v in flat.items() if k == path or k.startswith((path + ".", path + "["))}
