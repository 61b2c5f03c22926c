"""What a download's names mean: the charset label of its Content-Type, and the URL a redirect
sends it to. A label is decoded by the encoding it names or refused naming it, never decoded
with U+FFFD in place of what was written; a redirect's fragment takes no part in resolving
the downloaded file's relative imports. Against the loopback server of the cloud import tests."""

import urllib.parse

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

from test_cloud_imports import certificates, home, server  # noqa: F401  (fixtures)

NAMED = '@QUICKFUNCS(\n~name<string>() => global { return "café" }\n)\n@DATA(z = 1)\n'


def fetch(url):
    """The value of lib.name() through an import of `url`, or the failure text."""
    try:
        return ZelkDatabase.load_str(f'@IMPORTS(lib from_cloud "{url}")\n@DATA(v = lib.name())\n').get_string("v")
    except ZelkError as error:
        return str(error)


def served(server, name, data, content_type):
    server.put(name, data)
    return server.https(f"/files/{name}?ct=" + urllib.parse.quote(content_type))


# Common spellings of a listed label, differing only in '-' and '_', name its encoding.
@pytest.mark.parametrize("label, codec, word", [
    ("latin-1", "latin-1", "café"), ("Latin_1", "latin-1", "café"), ("iso_8859_1", "latin-1", "café"),
    ("utf_8", "utf-8", "café"), ("koi8_r", "koi8-r", "кафе"), ("windows_1251", "cp1251", "кафе")])
def test_a_common_spelling_of_a_label_names_its_encoding(server, label, codec, word):
    url = served(server, f"spelt-{label}.zelk", NAMED.replace("café", word).encode(codec),
                 f"text/plain; charset={label}")
    assert fetch(url) == word


# A label the decoder does not know, or one whose encoding turns every byte into U+FFFD, is
# refused naming it; so is a body that is not the UTF-8 its label says.
@pytest.mark.parametrize("label, data, needle", [
    ("x-nothing", NAMED.encode(), "charset 'x-nothing', which is not a known text encoding"),
    ('"latin 1"', NAMED.encode("latin-1"), "charset 'latin 1', which is not a known text encoding"),
    ("iso-2022-kr", NAMED.encode(), "charset 'iso-2022-kr', which cannot be decoded"),
    ("utf-8", NAMED.encode("latin-1"), "stream did not contain valid UTF-8 (line 2, column 40: byte 0xE9)"),
])
def test_a_label_that_cannot_decode_the_body_is_refused(server, label, data, needle):
    url = served(server, f"refused-{abs(hash(label))}.zelk", data, f"text/plain; charset={label}")
    error = fetch(url)
    assert "Cloud download failed" in error and needle in error


# A redirect to `a.zelk#/rd/` leaves the base of a.zelk's relative imports its folder: the
# fragment is no part of the path they merge with.
def test_a_redirects_fragment_is_no_part_of_the_base(server, tmp_path):
    folder = f"frag-{tmp_path.name}"
    (server.root / folder / "v2" / "dir").mkdir(parents=True)
    server.put(f"{folder}/v2/dir/b.zelk", NAMED)
    server.put(f"{folder}/v2/dir/a.zelk",
               '@IMPORTS(b from "b.zelk")\n@QUICKFUNCS(\n~name<string>() => global { return b.name() }\n)\n'
               "@DATA(y = 1)\n")
    found = server.http(f"/files/{folder}/v2/dir/a.zelk") + "#/rd/"
    written = server.http(f"/to/{folder}/a.zelk?url=") + urllib.parse.quote(found, safe="")
    for _ in range(2):  # downloaded, then from the cache
        assert fetch(written) == "café"
    assert server.requests(f"/files/{folder}/v2/dir/b.zelk") >= 1
