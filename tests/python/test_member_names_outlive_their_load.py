"""A document repeats its long member names in every record, and a load keeps one copy of each
name for all the records that use it. Every store that holds such a name, whichever door made
it (a load, a JSON import, a merge, a copy, a pickle), reads it whole after the store it came
from is closed and collected, and after the loads of other threads came and went. A name freed
while a store still holds it would crash the reader, so the stores are read in a child process
with a time limit."""

import json
import subprocess
import sys
import textwrap

import pytest

CHILD_TIME_LIMIT = 120
DOORS = ["load_str", "merge_with", "from_json", "pickle", "merge_strings", "threads"]

CHILD = """
    import gc, json, pickle, threading
    from tallowcrest.zelk import ZelkDatabase, ZelkMerger

    RECORDS = 200

    def document(tag):
        # Long member names (past what a name keeps in place) in a table, an inline object, an
        # object inside a list and a dotted table after its parent.
        lines = ["@DATA("]
        for i in range(RECORDS):
            lines.append(f'  rec_{i}: documentation_text = "{tag}{i}", locationName = {i}, '
                         f'nested_object = {{ responseCode = {i}, requestUri = "/r/{i}" }}, '
                         f'errors_list = [{{ shape_name_long = "E{i}" }}]')
            lines.append(f'  rec_{i}.http_settings: method_name = "GET", requestUri = "/{tag}/{i}"')
        lines.append(")")
        return "\\n".join(lines) + "\\n"

    def expected(tag):
        return {f"rec_{i}": {"documentation_text": f"{tag}{i}", "locationName": i,
                             "nested_object": {"responseCode": i, "requestUri": f"/r/{i}"},
                             "errors_list": [{"shape_name_long": f"E{i}"}],
                             "http_settings": {"method_name": "GET", "requestUri": f"/{tag}/{i}"}}
                for i in range(RECORDS)}

    def roots(db):
        return {k: v for k, v in db.to_table().items() if k.startswith("rec_") and "." not in k and "[" not in k}

    def reads_whole(db, tag):
        return (roots(db) == expected(tag)
                and sorted(db.get_keys("rec_7")) == ["documentation_text", "errors_list", "errors_list[0]",
                                                     "http_settings", "locationName", "nested_object"]
                and db.get_string("rec_3.http_settings.requestUri") == f"/{tag}/3"
                and db.get_int("rec_5.nested_object.responseCode") == 5)

    def merged():
        a, b = ZelkDatabase.load_str(document("x")), ZelkDatabase.load_str("@DATA(\\n  other = 1\\n)\\n")
        return a.merge_with(b)[0], [a, b]

    def imported():
        source = ZelkDatabase.load_str(document("x"))
        return ZelkDatabase.from_json(json.dumps(roots(source))), [source]

    def pickled():
        source = ZelkDatabase.load_str(document("x"))
        return pickle.loads(pickle.dumps(source)), [source]

    DOORS = {
        "load_str": lambda: (ZelkDatabase.load_str(document("x")), []),
        "merge_with": merged,
        "from_json": imported,
        "pickle": pickled,
        "merge_strings": lambda: (ZelkMerger().merge_strings([("a", document("x"), 1.0)]), []),
    }

    def through(door):
        kept, sources = DOORS[door]()
        for source in sources:
            source.close()
        del sources
        gc.collect()
        ZelkDatabase.load_str(document("y")).close()  # the same names, loaded and let go again
        ok = reads_whole(kept, "x")
        kept.close()
        return ok

    def across_threads():
        # Stores made on some threads, copied, closed and read on others.
        made, failures = [], []
        def load(tag):
            made.append((tag, ZelkDatabase.load_str(document(tag))))
        def check_and_close(items):
            for tag, db in items:
                copy = db.merge_with(db)[0]
                db.close()
                if not reads_whole(copy, tag):
                    failures.append(tag)
                copy.close()
        loaders = [threading.Thread(target=load, args=(f"t{i}",)) for i in range(6)]
        for t in loaders: t.start()
        for t in loaders: t.join()
        closers = [threading.Thread(target=check_and_close, args=(made[i::3],)) for i in range(3)]
        for t in closers: t.start()
        for t in closers: t.join()
        return len(made) == 6 and not failures

    results = {door: through(door) for door in DOORS}
    results["threads"] = across_threads()
    print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def outcomes():
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], capture_output=True, text=True,
                          timeout=CHILD_TIME_LIMIT)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("door", DOORS)
def test_names_read_whole_after_the_stores_they_came_from_are_gone(outcomes, door):
    assert outcomes[door] is True
