"""@IMPORTS with from_cloud, against servers the tests start on 127.0.0.1 (plain HTTP, and
HTTPS with certificates made for the run and trusted through SSL_CERT_FILE): downloads,
statuses, redirects, size limits, decoding, refused HTML pages and certificates, and the
on-disk cache with pinned digests. Every test has a HOME of its own."""

import contextlib
import hashlib
import io
import json
import os
import re
import resource
import socket
import stat
import subprocess
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

HERE = Path(__file__).resolve().parent
PROXY_VARIABLES = ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY"]
COLORS = "@ENUMS(Color { Red, Green })\n"
EVIL = "@ENUMS(Color { Evil })\n"
# A QUICKFUNCS section that reads lib.Color.Red: the load passes only with the right file.
USES_RED = "@QUICKFUNCS(\n~f<int>(n<int>) => global { let c = lib.Color.Red\n return n }\n)\n"
MAX = 10_485_760


def sha256(text):
    return "sha256:" + hashlib.sha256(text.encode()).hexdigest()


def source(url, verify=None, body="", debug=False):
    pin = f' verify "{verify}"' if verify else ""
    config = '@CONFIG(debug_mode -> "regular")\n' if debug else ""
    return f'{config}@IMPORTS(lib from_cloud "{url}"{pin})\n{body}@DATA(x = 1)\n'


def load(url, verify=None, body="", debug=False):
    """(log text, error text or None) of a load importing `url` as `lib`."""
    buffer = io.StringIO()
    with contextlib.redirect_stderr(buffer):
        try:
            ZelkDatabase.load_str(source(url, verify, body, debug))
        except ZelkError as error:
            return buffer.getvalue(), str(error)
    return buffer.getvalue(), None


def entry_folder(home, url):
    return home / ".zelk_cache" / hashlib.sha256(url.encode()).hexdigest()[:16]


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


# ---- servers -----------------------------------------------------------------------------

def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=60)


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    """A test CA with a server certificate for 127.0.0.1 and localhost, and a self-signed one."""
    folder = tmp_path_factory.mktemp("tls")
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    openssl(folder, "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Zelk Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl(folder, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n")
    openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    openssl(folder, "req", "-x509", *key, "-keyout", "self.key", "-out", "self.pem", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost")
    return folder


class Server:
    def __init__(self, root, ports):
        self.root = root
        self.ports = ports

    def http(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.ports['http']}{path}"

    def https(self, path, host="127.0.0.1"):
        return f"https://{host}:{self.ports['https'][0]}{path}"

    def untrusted(self, path):
        """On the server whose certificate is self-signed."""
        return f"https://127.0.0.1:{self.ports['https'][1]}{path}"

    def put(self, name, content):
        data = content.encode() if isinstance(content, str) else content
        (self.root / name).write_bytes(data)

    def stats(self):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(self.http("/stats"), timeout=10) as response:
            return json.load(response)

    def requests(self, path):
        return self.stats()["requests"].get(path, 0)


def stop_server(process):
    """Stops a server child that runs until its input closes (killed if it lingers)."""
    process.stdin.close()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture(scope="module")
def server(tmp_path_factory, certificates):
    root = tmp_path_factory.mktemp("served")
    tls = [str(certificates / name) for name in ("server.pem", "server.key", "self.pem", "self.key")]
    process = subprocess.Popen([sys.executable, str(HERE / "loopback_http.py"), str(root), *tls],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        yield Server(root, json.loads(process.stdout.readline()))
    finally:
        stop_server(process)


@pytest.fixture(autouse=True)
def home(monkeypatch, tmp_path, certificates):
    folder = tmp_path / "home"
    folder.mkdir()
    monkeypatch.setenv("HOME", str(folder))
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("SSL_CERT_FILE", str(certificates / "ca.pem"))
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    return folder


# ---- downloads and the cache -------------------------------------------------------------

def test_a_download_is_cached_privately_and_then_served_from_the_cache(server, home):
    server.put("first.zelk", COLORS)
    url = server.https("/files/first.zelk")
    log, error = load(url, body=USES_RED, debug=True)
    assert error is None
    assert "SECURITY WARNING" not in log
    for line in [f"Downloading from {url} (attempt 1/4)", f"Downloaded {len(COLORS)} bytes from {url}",
                 f"Cached: {url} -> "]:
        assert line in log
    stats = server.stats()
    assert stats["agent"]["/files/first.zelk"] == "QelScript-Compiler/1.0.0"
    assert stats["accept"]["/files/first.zelk"] == "*/*"
    assert stats["encoding"]["/files/first.zelk"] is None  # no compressed transfer asked for
    entry = entry_folder(home, url)
    assert (entry / "first.zelk").read_text() == COLORS
    assert (mode(home / ".zelk_cache"), mode(entry), mode(entry / "first.zelk")) == (0o700, 0o700, 0o600)
    assert [p.name for p in entry.iterdir()] == ["first.zelk"]  # no temporary file left
    assert server.requests("/files/first.zelk") == 1
    # The same URL again is served from the cache.
    log, error = load(url, body=USES_RED, debug=True)
    assert error is None
    assert f"Cache hit: {url} -> {entry / 'first.zelk'}" in log
    assert server.requests("/files/first.zelk") == 1


# A query may name another version of a file: each URL has an entry of its own.
def test_urls_that_differ_in_their_query_are_cached_apart(server, home):
    url = server.https("/files/versioned.zelk")
    server.put("versioned.zelk", COLORS)
    assert load(url + "?v=5", body=USES_RED)[1] is None
    server.put("versioned.zelk", EVIL)
    _, error = load(url + "?v=7", body=USES_RED)
    assert "Red" in error  # v=7 is fetched: its Color has no Red
    assert server.requests("/files/versioned.zelk") == 2
    assert load(url + "?v=5", body=USES_RED)[1] is None  # still the cached v=5
    assert server.requests("/files/versioned.zelk") == 2
    assert (entry_folder(home, url + "?v=5") / "versioned.zelk").read_text() == COLORS
    assert (entry_folder(home, url + "?v=7") / "versioned.zelk").read_text() == EVIL


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_plain_http_to_this_machine_loads_without_the_warning(server, host):
    server.put("plain.zelk", COLORS)
    log, error = load(server.http("/files/plain.zelk", host=host) + f"?{host}", body=USES_RED)
    assert error is None
    assert "SECURITY WARNING" not in log


def test_credentials_go_only_to_their_own_host_through_redirects(server):
    server.put("cred.zelk", COLORS)
    target = server.https("/files/cred.zelk", host="localhost")
    url = server.https("/to/x.zelk?url=" + urllib.parse.quote(target, safe="")).replace("https://", "https://user:pw@")
    assert load(url, body=USES_RED)[1] is None
    auth = server.stats()["auth"]
    assert auth["/to/x.zelk"].startswith("Basic ")
    assert auth["/files/cred.zelk"] is None


def test_proxies_come_from_the_environment(server, monkeypatch):
    # The test server is its own proxy: it tunnels CONNECT and answers absolute-form requests.
    server.put("proxied.zelk", COLORS)
    monkeypatch.setenv("HTTPS_PROXY", server.http(""))
    assert load(server.https("/files/proxied.zelk"), body=USES_RED)[1] is None
    assert f"127.0.0.1:{server.ports['https'][0]}" in server.stats()["connects"]
    monkeypatch.setenv("HTTP_PROXY", server.http(""))
    assert load(server.http("/files/proxied.zelk"), body=USES_RED)[1] is None
    assert server.stats()["proxied"] == ["/files/proxied.zelk"]
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    server.put("direct.zelk", COLORS)
    assert load(server.http("/files/direct.zelk"), body=USES_RED)[1] is None
    assert server.stats()["proxied"] == ["/files/proxied.zelk"]


STATUSES = {
    "404": (404, "File not found at '{}': Not Found"),
    "403": (403, "Access denied to '{}': Forbidden. Check that the file is publicly accessible."),
    "401": (401, "HTTP error 401 for '{}': Unauthorized"),
    "500": (500, "Server error at '{}': Internal Server Error (HTTP 500)"),
    "503": (503, "Server error at '{}': Service Unavailable (HTTP 503)"),
    "300 without a location": (300, "HTTP error 300 for '{}': Multiple Choices"),
}


@pytest.mark.parametrize("status, message", STATUSES.values(), ids=STATUSES.keys())
def test_an_error_status_fails_at_once(server, status, message):
    path = f"/status/{status}/lib.zelk"
    url = server.https(path)
    _, error = load(url)
    assert "Cloud download failed: " + message.format(url) in error
    assert server.requests(path) == 1  # an answer is never retried


def test_a_body_cut_short_fails_without_a_retry(server):
    url = server.http("/short/cut.zelk")
    _, error = load(url)
    assert f"Cloud download failed: Error downloading '{url}': Failed to read response body: " in error
    assert server.requests("/short/cut.zelk") == 1


TEXT = '@DATA(s = "café €")\n'
DECODINGS = {
    "latin-1 label means windows-1252": (TEXT.encode("cp1252"), "text/plain; charset=ISO-8859-1", TEXT),
    "UTF-16LE mark beats the label": (b"\xff\xfe" + TEXT.encode("utf-16-le"), "text/plain; charset=latin1", TEXT),
    "UTF-8 mark is dropped": (b"\xef\xbb\xbf" + TEXT.encode(), "text/plain; charset=koi8-r", TEXT),
    "no charset": (TEXT.encode(), "text/plain", TEXT),
    "a common spelling of a label": (TEXT.encode("cp1252"), "text/plain; charset=latin-1", TEXT),
}


@pytest.mark.parametrize("data, content_type, text", DECODINGS.values(), ids=DECODINGS.keys())
def test_the_body_is_decoded_by_its_charset(server, data, content_type, text):
    # The pin is the digest of the text the decoding must give.
    name = f"decoded{abs(hash(content_type + repr(data)))}.zelk"
    server.put(name, data)
    url = server.https(f"/files/{name}?ct=" + urllib.parse.quote(content_type))
    assert load(url, verify=sha256(text))[1] is None


# A body that names no charset is UTF-8, as a source file on disk is: one that is not is
# refused naming the byte, as the same file on disk is, never loaded with U+FFFD in its place.
def test_a_body_without_a_charset_that_is_not_utf8_is_refused_like_a_local_file(server, tmp_path):
    data = '@QUICKFUNCS(\n~name<string>() => global { return "café" }\n)\n@DATA(z = 1)\n'.encode("latin-1")
    named = "line 2, column 40: byte 0xE9"
    server.put("latin.zelk", data)
    url = server.https("/files/latin.zelk")
    _, error = load(url)
    assert f"Cloud download failed: Error downloading '{url}': stream did not contain valid UTF-8 ({named})" in error
    (tmp_path / "latin.zelk").write_bytes(data)
    (tmp_path / "main.zelk").write_text('@IMPORTS(lib from "latin.zelk")\n@DATA(x = 1)\n')
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load(str(tmp_path / "main.zelk"))
    assert named in str(info.value)
    # A declared charset still decodes the same bytes.
    url = server.https("/files/latin.zelk?ct=" + urllib.parse.quote("text/plain; charset=latin1"))
    assert load(url)[1] is None


HTML = {
    "doctype after white space": ("\n  <!DOCTYPE html><p>preview</p>", True),
    "html": ("<html><p>preview", True),
    "upper-case HTML after an ideographic space": ("\u3000<HTML>", True),
    "lower-case doctype": ("<!doctype html>", False),
    "mixed-case html": ("<Html>", False),
}


@pytest.mark.parametrize("body, refused", HTML.values(), ids=HTML.keys())
def test_an_html_page_is_refused(server, body, refused):
    name = f"page{abs(hash(body))}.zelk"
    server.put(name, body)
    url = server.https(f"/files/{name}")
    _, error = load(url)
    if refused:
        assert (f"Received HTML instead of file for '{url}'. Received HTML instead of file content. This may be a "
                "preview page.") in error
    else:
        assert "Received HTML" not in error and "Parse errors in imported file" in error


# ---- size limits ---------------------------------------------------------------------------

def test_a_declared_length_over_the_limit_is_refused_before_the_body(server):
    url = server.http("/declared/big.zelk")
    started = time.monotonic()
    _, error = load(url)
    assert f"File at '{url}' is too large: 10485761 bytes (max: 10485760 bytes)" in error
    assert time.monotonic() - started < 1  # the server sends no body and holds on for 30 s


def test_an_endless_chunked_body_is_cut_at_the_limit(server):
    url = server.http("/endless/big.zelk")
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    _, error = load(url)
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert re.search(rf"File at '{re.escape(url)}' is too large: \d+ bytes \(max: 10485760 bytes\)", error)
    assert server.stats()["endless_sent"] < 32 * 2**20  # of the 64 MiB it would send
    assert grown_kib < 48 * 1024


SIZES = {
    "exactly the limit": (b" " * MAX, "", None),
    "exactly the limit, chunked": (b" " * MAX, "?chunked=1", None),
    "one byte over, chunked": (b" " * (MAX + 1), "?chunked=1", "is too large: "),
    "over the limit once decoded": (b"\xe9" * 6_000_000, "?ct=text/plain%3Bcharset%3Dlatin1",
                                    "is too large: 12000000 bytes (max: 10485760 bytes)"),
}


@pytest.mark.parametrize("data, query, message", SIZES.values(), ids=SIZES.keys())
def test_the_size_limit_holds_for_every_form_of_body(server, data, query, message):
    name = f"size{len(data)}{abs(hash(query))}.zelk"
    server.put(name, data)
    log, error = load(server.http(f"/files/{name}{query}"))
    if message is None:
        assert error is None and "is empty" in log
    else:
        assert message in error


# ---- pinned digests and the cache ----------------------------------------------------------

def test_a_download_that_fails_its_pin_is_not_cached(server, home):
    server.put("pinned.zelk", EVIL)
    url = server.https("/files/pinned.zelk")
    _, error = load(url, verify=sha256(COLORS))
    assert "Hash verification failed for 'lib'" in error
    assert not entry_folder(home, url).exists()
    server.put("pinned.zelk", COLORS)
    assert load(url, verify=sha256(COLORS), body=USES_RED)[1] is None
    assert (entry_folder(home, url) / "pinned.zelk").read_text() == COLORS


def test_a_cached_copy_that_fails_its_pin_is_downloaded_again(server, home):
    server.put("again.zelk", COLORS)
    url = server.https("/files/again.zelk")
    assert load(url)[1] is None
    cached = entry_folder(home, url) / "again.zelk"
    cached.write_text(EVIL)
    # Unpinned, the cached copy is what loads.
    assert load(url, body=USES_RED)[1] is not None
    assert server.requests("/files/again.zelk") == 1
    # Pinned, the altered copy is dropped and the file fetched once more.
    log, error = load(url, verify=sha256(COLORS), body=USES_RED)
    assert error is None
    assert f"Cached copy of '{url}' failed hash verification; downloading it again" in log
    assert server.requests("/files/again.zelk") == 2
    assert cached.read_text() == COLORS
    # When the fresh copy fails too, the import fails.
    cached.write_text(EVIL)
    server.put("again.zelk", EVIL)
    _, error = load(url, verify=sha256(COLORS))
    assert "Hash verification failed for 'lib'" in error
    assert not cached.exists()


def plant(home, url, text):
    """A cache entry for `url` holding `text`, as a store would leave it."""
    folder = entry_folder(home, url)
    folder.mkdir(mode=0o700, parents=True)
    path = folder / url.rsplit("/", 1)[1]
    path.write_text(text)
    path.chmod(0o600)
    return path


# A pin that cannot match anything is the fault, whatever is cached: it fails with its own
# text, without a request, and the cached copy stays. (The analysis of the loaded source
# refuses its own malformed pins before any import is resolved.)
@pytest.mark.parametrize("nested, fault", [
    (False, "Import 'lib' sha256 hash must be 64 hex characters, got 3"),
    (True, "Invalid sha256 hash length: expected 64 hex chars, got 3"),
], ids=["top level", "nested"])
def test_a_malformed_pin_fails_before_the_cache_or_the_network(server, home, nested, fault):
    name = f"pinform{int(nested)}.zelk"
    server.put(name, COLORS)
    url = server.https(f"/files/{name}")
    assert load(url)[1] is None
    cached = entry_folder(home, url) / name
    if nested:
        server.put("outer.zelk", f'@IMPORTS(inner from_cloud "{url}" verify "sha256:abc")\n@DATA(y = 1)\n')
        log, error = load(server.https("/files/outer.zelk"))
    else:
        log, error = load(url, verify="sha256:abc")
    assert error is not None and fault in log + error
    assert "Cloud download failed" not in log + error
    assert server.requests(f"/files/{name}") == 1
    assert cached.read_text() == COLORS


# A cached copy that fails a well-formed pin is fetched again; when that fails, the mismatch
# is what the load reports, and the copy stays.
def test_a_mismatch_is_reported_when_the_fresh_download_fails(server, home):
    url = server.https("/status/404/mismatch.zelk")
    cached = plant(home, url, COLORS)
    _, error = load(url, verify=sha256(EVIL))
    assert "Hash verification failed for 'lib'" in error
    assert "Cloud download failed" not in error
    assert server.requests("/status/404/mismatch.zelk") == 1
    assert cached.read_text() == COLORS


# A server's bad answer is never kept: a download is cached only once it parses, and a cached
# copy that does not parse is fetched again.
def test_a_download_is_cached_only_once_it_parses(server, home):
    server.put("flaky.zelk", "@ENUMS(Color {")
    url = server.https("/files/flaky.zelk")
    _, error = load(url)
    assert "Parse errors in imported file" in error
    assert not entry_folder(home, url).exists()
    server.put("flaky.zelk", COLORS)
    assert load(url, body=USES_RED)[1] is None
    assert server.requests("/files/flaky.zelk") == 2
    assert (entry_folder(home, url) / "flaky.zelk").read_text() == COLORS


def test_a_cached_copy_that_does_not_parse_is_fetched_again(server, home):
    server.put("poisoned.zelk", COLORS)
    url = server.https("/files/poisoned.zelk")
    cached = plant(home, url, "@ENUMS(Color {")
    log, error = load(url, body=USES_RED)
    assert error is None
    assert f"Cached copy of '{url}' does not parse; downloading it again" in log
    assert server.requests("/files/poisoned.zelk") == 1
    assert cached.read_text() == COLORS
    # When the server cannot help, the copy's own fault is what the load reports.
    gone = server.https("/status/404/poisoned.zelk")
    kept = plant(home, gone, "@ENUMS(Color {")
    _, error = load(gone)
    assert "Parse errors in imported file" in error
    assert kept.read_text() == "@ENUMS(Color {"


# A declaration must end in ".zelk"; a fragment lets any path do so.
@pytest.mark.parametrize("suffix", ["folder/#.zelk", "a/..#.zelk", "a/%2e%2e#.zelk", "a%2Fb.zelk",
                                    "%2e%2e%2f%2e%2e%2fout.zelk", "a/%2E%2E/..%2F..%2Fb.zelk", "semi;colon.zelk"])
def test_cache_files_stay_inside_their_entry_folder(server, home, suffix):
    server.put("any.zelk", COLORS)
    assert load(server.https("/any/" + suffix), body=USES_RED)[1] is None
    files = [p for p in (home / ".zelk_cache").rglob("*") if not p.is_dir()]
    assert len(files) == 1
    assert files[0].parent.parent == home / ".zelk_cache"
    assert re.fullmatch("[0-9a-f]{16}", files[0].parent.name)
    assert re.fullmatch(r"[A-Za-z0-9._%-]{1,200}", files[0].name) and files[0].name not in (".", "..")


def test_a_cache_folder_open_to_others_is_not_used(server, home):
    cache = home / ".zelk_cache"
    cache.mkdir()
    cache.chmod(0o777)
    server.put("open.zelk", COLORS)
    log, error = load(server.https("/files/open.zelk"), body=USES_RED)
    assert error is None
    assert "is not a folder of the current user closed to other writers" in log
    assert list(cache.iterdir()) == []


# ---- refusals --------------------------------------------------------------------------

CHILD = """
import sys
from tallowcrest.zelk import ZelkDatabase, ZelkError
try:
    ZelkDatabase.load_str(sys.argv[1])
    print("loaded")
except ZelkError as error:
    print(error)
"""


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_failures_without_an_answer_are_retried_then_reported(server):
    # Each case waits 1 + 2 + 4 seconds between its four attempts: they run side by side,
    # each in a process of its own.
    server.put("down.zelk", COLORS)
    plain_target = server.http("/files/down.zelk")
    proxy = {"HTTPS_PROXY": server.http("")}
    cases = {
        "refused": (server.http("/x.zelk").replace(str(server.ports["http"]), str(closed_port())),
                    "This may be blocked by a firewall. Check your network settings.", {}),
        "redirect loop": (server.http("/loop/x.zelk"), "redirect", {}),
        "https to http": (server.https("/to/x.zelk?url=" + urllib.parse.quote(plain_target, safe="")),
                          "Network error", {}),
        "to a local file": (server.http("/to/x.zelk?url=file:///etc/hostname"), "Network error", {}),
        "self-signed certificate": (server.untrusted("/files/down.zelk"), "certificate", {}),
        "proxy wants credentials": (server.https("/files/down.zelk", host="localhost"),
                                    "You may need to configure proxy settings. Set HTTP_PROXY or HTTPS_PROXY", proxy),
    }
    started = time.monotonic()
    children = {name: subprocess.Popen([sys.executable, "-c", CHILD, source(url)], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, env={**os.environ, **env})
                for name, (url, _, env) in cases.items()}
    for name, child in children.items():
        out, log = child.communicate(timeout=60)
        url, detail, _ = cases[name]
        assert f"Cloud download failed: Network error downloading '{url}': " in out, name
        assert detail.lower() in out.lower(), name
        for n, wait in [(1, "1s"), (2, "2s"), (3, "4s")]:
            assert f"Download failed (attempt {n}), retrying in {wait}: " in log, name
        assert "Download failed (attempt 4)" not in log
    assert time.monotonic() - started < 40
    assert server.requests("/files/down.zelk") == 0  # neither the downgrade nor the untrusted server got it


@pytest.mark.slow
def test_a_server_that_never_answers_times_out(server):
    url = server.http("/slow/x.zelk")
    _, error = load(url)
    assert f"Download timeout after 60s for '{url}'." in error
