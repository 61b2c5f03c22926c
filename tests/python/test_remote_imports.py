"""What a file downloaded for @IMPORTS may import in turn: only from the network. Its relative
paths resolve against its URL and are downloaded; an absolute path, which would name a file of
this machine, is refused. Against the loopback server of the cloud import tests."""

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

from test_cloud_imports import certificates, home, server  # noqa: F401  (fixtures)

SECRET = "@QUICKFUNCS(\n~one<int>() => global { return 666 }\n)\n@DATA(z = 1)\n"


def library(import_path):
    return (f'@IMPORTS(s from "{import_path}")\n'
            "@QUICKFUNCS(\n~one<int>() => global { return s.one() }\n)\n@DATA(y = 1)\n")


def main_source(url):
    return f'@IMPORTS(lib from_cloud "{url}")\n@DATA(v = lib.one())\n'


ENTRIES = {
    "load_str": lambda text, folder: ZelkDatabase.load_str(text),
    "load": lambda text, folder: ZelkDatabase.load(str(write(folder / "main.zelk", text))),
}


def write(path, text):
    path.write_text(text)
    return path


@pytest.mark.parametrize("entry", ENTRIES.values(), ids=ENTRIES.keys())
@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_downloaded_file_may_not_import_a_local_file(server, tmp_path, entry, scheme):
    secret = write(tmp_path / "secret.zelk", SECRET)
    name = f"lib-abs-{scheme}-{entry.__name__}-{tmp_path.name}.zelk"
    server.put(name, library(str(secret)))
    url = getattr(server, scheme)(f"/files/{name}")
    with pytest.raises(ZelkError) as info:
        entry(main_source(url), tmp_path)
    assert f"Remote file '{url}' may not import the local file '{secret}'" in str(info.value)


@pytest.mark.parametrize("entry", ENTRIES.values(), ids=ENTRIES.keys())
def test_a_downloaded_files_relative_imports_come_from_its_server(server, tmp_path, monkeypatch, entry):
    # The same relative path names a local file too: the served one must be the one read.
    monkeypatch.chdir(tmp_path)
    server.put("helper.zelk", SECRET.replace("666", "7"))
    write(tmp_path / "helper.zelk", SECRET)
    name = f"lib-rel-{tmp_path.name}.zelk"
    server.put(name, library("helper.zelk"))
    db = entry(main_source(server.http(f"/files/{name}")), tmp_path)
    assert db.get_int("v") == 7
    assert server.requests("/files/helper.zelk") >= 1


# A file reached through a redirect resolves its relative imports against where it was
# found, as a browser does, both when downloaded and when later read from the cache.
@pytest.mark.parametrize("entry", ENTRIES.values(), ids=ENTRIES.keys())
def test_relative_imports_of_a_redirected_file_resolve_against_where_it_was_found(server, tmp_path, entry):
    folder = f"moved-{tmp_path.name}"
    (server.root / folder / "v2").mkdir(parents=True)
    server.put(f"{folder}/helper.zelk", SECRET.replace("666", "101"))
    server.put(f"{folder}/v2/helper.zelk", SECRET.replace("666", "3"))
    server.put(f"{folder}/v2/lib.zelk", library("helper.zelk"))
    found = server.http(f"/files/{folder}/v2/lib.zelk")
    # The URL as written: /files/{folder}/latest/lib.zelk, sent on to v2.
    written = server.http(f"/to/{folder}/latest/lib.zelk?url=") + found.replace(":", "%3A").replace("/", "%2F")
    for _ in range(2):  # downloaded, then from the cache
        assert entry(main_source(written), tmp_path).get_int("v") == 3
    assert server.requests(f"/files/{folder}/v2/helper.zelk") >= 1
