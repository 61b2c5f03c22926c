"""Two cloud imports whose URLs differ only in their query are two files: each alias gets the
text its own URL serves, in the importing file and in a file it imports, whichever comes
first. The same URL twice is one file. The server runs in a child process on 127.0.0.1."""

import json
import subprocess
import sys
import textwrap
import urllib.request

import pytest

from tallowcrest.zelk import ZelkDatabase

from test_cloud_imports import stop_server

# Answers /q.zelk?v=N with a file whose function returns N; /stats counts the requests.
SERVER = """
    import json, sys, threading, urllib.parse
    from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

    hits = {}

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/stats":
                body = json.dumps(hits).encode()
            else:
                hits[self.path] = hits.get(self.path, 0) + 1
                n = int(urllib.parse.parse_qs(url.query)["v"][0])
                body = ("@QUICKFUNCS(~one<int>() => global { return %d })\\n" % n).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # runs until the test closes our input
    server.shutdown()
"""


@pytest.fixture(scope="module")
def base():
    process = subprocess.Popen([sys.executable, "-c", textwrap.dedent(SERVER)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        yield f"http://127.0.0.1:{process.stdout.readline().strip()}"
    finally:
        stop_server(process)


@pytest.fixture(autouse=True)
def home(monkeypatch, tmp_path):
    # A cache of its own for every test, and no proxy between us and the server.
    monkeypatch.setenv("HOME", str(tmp_path))
    for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"):
        monkeypatch.delenv(name, raising=False)


def hits(base):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(base + "/stats", timeout=10) as response:
        return json.load(response)


# (query of a, query of b) -> (a.one(), b.one())
@pytest.mark.parametrize("qa,qb", [("v=1", "v=2"), ("v=2", "v=1"), ("v=3", "v=3")])
def test_each_alias_gets_the_text_of_its_own_url(base, qa, qb):
    src = (f'@IMPORTS(a from_cloud "{base}/q.zelk?{qa}", b from_cloud "{base}/q.zelk?{qb}")\n'
           "@DATA(x = a.one(), y = b.one())\n")
    with ZelkDatabase.load_str(src) as db:
        assert (db.get_int("x"), db.get_int("y")) == (int(qa[2:]), int(qb[2:]))


def test_the_same_url_twice_is_fetched_once(base):
    url = f"{base}/q.zelk?v=4"
    src = f'@IMPORTS(a from_cloud "{url}", b from_cloud "{url}")\n@DATA(x = a.one(), y = b.one())\n'
    with ZelkDatabase.load_str(src) as db:
        assert (db.get_int("x"), db.get_int("y")) == (4, 4)
    assert hits(base)["/q.zelk?v=4"] == 1


# The other query reached from a file the main file imports, before or after its own.
@pytest.mark.parametrize("lib_first", [True, False])
def test_an_imported_file_gets_the_text_of_its_own_url(base, tmp_path, lib_first):
    (tmp_path / "lib.zelk").write_text(f'@IMPORTS(b from_cloud "{base}/q.zelk?v=6")\n'
                                       "@QUICKFUNCS(~two<int>() => global { return b.one() })\n")
    imports = ['l from "lib.zelk"', f'a from_cloud "{base}/q.zelk?v=5"']
    if not lib_first:
        imports.reverse()
    (tmp_path / "main.zelk").write_text(f"@IMPORTS({', '.join(imports)})\n@DATA(x = a.one(), y = l.two())\n")
    with ZelkDatabase.load(str(tmp_path / "main.zelk")) as db:
        assert (db.get_int("x"), db.get_int("y")) == (5, 6)
