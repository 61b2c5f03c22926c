"""A property: a valid source that protects its data (any encryptor, compressor, key mode and
encryption fields, with a pinned import), given one mistake in a name or a marker, either
fails to load and writes nothing, or writes what the valid source asks for (the encryptor,
the key length, the key mode and the KDF parameters, read from the key file and the data
file's nonce), imports nothing through a pin that cannot be read, and logs what it built."""

import base64
import contextlib
import hashlib
import io
import os
import re
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tallowcrest.zelk import ZelkDatabase, ZelkError

from test_misnamed_protection import key_sections
from test_protected_builds import SECRET, readable

PASSWORD = "correct horse"
# Encryptor -> (algorithm text, key length, whether the data file starts with the 12-byte IV
# the key file records).
ENCRYPTORS = {"aes128": ("aes128-gcm", 16, True), "aes256": ("aes256-gcm", 32, True),
              "chacha20": ("chacha20-poly1305", 32, False), "xor": ("xor", 32, False)}
COMPRESSORS = [None, "gzip", "bzip2", "lzma"]
LIBRARY = "@QUICKFUNCS(\n~f<int>() => global { return 7 }\n)\n@DATA(z = 1)\n"
PIN = "sha256:" + hashlib.sha256(LIBRARY.encode()).hexdigest()
SECTIONS = ["CONFIG", "IMPORTS", "DLM", "SECURITY", "DATA"]


@dataclass
class Source:
    """A valid source as named parts, so that a mistake can be made in any one of them."""
    mode: str
    encryptor: str
    compressor: str
    key_mode: str
    fields: list  # (name, value text) of the encryption block
    validation: bool
    names: dict = field(default_factory=lambda: {s: s for s in SECTIONS})
    block: str = "encryption"
    pin: str = f'verify "{PIN}"'
    features: str = ""
    moved: str = ""

    def modules(self):
        return [m for m in [self.compressor and f"DCompressor.{self.compressor}", f"DEncryptor.{self.encryptor}"] if m]

    def text(self):
        n = self.names
        features = f", features -> {self.features}" if self.features else ""
        fields = ", ".join(f"{k} = {v}" for k, v in self.fields)
        validation = '\n  validation -> { checksum_algorithm = "sha256" }' if self.validation else ""
        parts = [f"@{n['CONFIG']}(error_handling -> {self.mode}{features})\n",
                 f'@{n["IMPORTS"]}(\n  l from "lib.zelk" {self.pin}\n)\n',
                 f"@{n['DLM']}({', '.join(self.modules())})\n",
                 f"@{n['SECURITY']}(\n  {self.block} -> {{ {fields} }}{validation}\n)\n",
                 f'@{n["DATA"]}(\n  token = "{SECRET}"\n  x = l.f()\n)\n']
        return "".join(parts) + self.moved


@st.composite
def sources(draw):
    encryptor = draw(st.sampled_from(sorted(ENCRYPTORS)))
    algorithm, length, _ = ENCRYPTORS[encryptor]
    key_mode = draw(st.sampled_from(["keyfile", "password"]))
    fields = [("mode", f'"{key_mode}"')]
    if draw(st.booleans()):
        fields.append(("algorithm", f'"{algorithm}"'))
    if draw(st.booleans()):
        fields.append(("key_length", str(length)))
    if key_mode == "password":
        if draw(st.booleans()):
            fields.append(("kdf", '"argon2id"'))
        fields += [("kdf_memory", str(draw(st.sampled_from([64, 96])))),
                   ("kdf_iterations", str(draw(st.sampled_from([1, 2])))), ("kdf_parallelism", "1")]
    fields = draw(st.permutations(fields))
    return Source(draw(st.sampled_from(["halt", "continue", "recover"])), encryptor,
                  draw(st.sampled_from(COMPRESSORS)), key_mode, fields, draw(st.booleans()))


def misspell(draw, word):
    """One slip: a letter dropped, doubled or changed, or the case changed."""
    i = draw(st.integers(0, len(word) - 1))
    kind = draw(st.sampled_from(["drop", "double", "change", "lower", "title"]))
    if kind == "drop" and len(word) > 1:
        return word[:i] + word[i + 1:]
    if kind == "double":
        return word[:i] + word[i] + word[i:]
    if kind == "change":
        return word[:i] + ("x" if word[i].lower() != "x" else "y") + word[i + 1:]
    return word.lower() if kind == "lower" else word.title()


# The mistakes: each changes one name or marker of the source in place, and says whether the
# pin of the import is still the valid one.
def section_name(draw, s):
    name = draw(st.sampled_from(SECTIONS))
    s.names[name] = misspell(draw, name)


def block_name(draw, s):
    fields = ", ".join(f"{k} = {v}" for k, v in s.fields)
    s.block = draw(st.sampled_from([misspell(draw, "encryption"), "crypto", "enc", "encryption_settings",
                                    "ENCRYPTION", f"encryption -> {{ {fields} }}\n  encryption"]))


def field_name(draw, s):
    i = draw(st.integers(0, len(s.fields) - 1))
    name, value = s.fields[i]
    how = draw(st.sampled_from(["misspelt", "dropped", "doubled"]))
    if how == "dropped":
        del s.fields[i]
    elif how == "doubled":
        s.fields.insert(i, (name, value))
    else:
        s.fields[i] = (misspell(draw, name), value)


def mode_name(draw, s):
    i = next(i for i, (name, _) in enumerate(s.fields) if name == "mode")
    s.fields[i] = ("mode", '"' + misspell(draw, s.key_mode) + '"')


def marker(draw, s):
    """A section marker dropped, moved to the end or doubled there, or the block's arrow dropped."""
    name = draw(st.sampled_from(["DLM", "SECURITY", "DATA"]))
    how = draw(st.sampled_from(["dropped", "moved", "doubled", "at sign", "arrow"]))
    if how == "doubled":
        s.moved = f"@{name}()\n"
    elif how == "arrow":
        s.block += " -"
    elif how == "at sign":
        s.names[name] = " " + name
    else:
        s.names[name] = ""
        if how == "moved":
            s.moved = f"@{name}()\n"


def bracket(draw, s):
    s.moved = "\x00"  # marks a bracket to drop from the rendered text


def pin(draw, s):
    s.pin = draw(st.sampled_from([f"verify {PIN}", "verify 5", f'verify $"{PIN}"', f'"{PIN}"', f'verfy "{PIN}"',
                                  f'verify "sha256:{"0" * 64}"', f"verify {PIN.split(':')[0]}", "verify"]))


def features(draw, s):
    kept = draw(st.sets(st.sampled_from(["data", "imports", "dlm", "security", "quickfuncs", "enums"])))
    if {"imports", "dlm", "quickfuncs"} <= kept:
        kept.discard(draw(st.sampled_from(["imports", "dlm", "quickfuncs"])))
    s.features = '"' + ", ".join(sorted(kept)) + '"'


MISTAKES = [section_name, block_name, field_name, mode_name, marker, bracket, pin, features]


@st.composite
def mistaken(draw):
    s = draw(sources())
    valid = Source(**{**s.__dict__, "fields": list(s.fields), "names": dict(s.names)})
    draw(st.sampled_from(MISTAKES))(draw, s)
    text = s.text()
    if s.moved == "\x00":
        text = text[:-1]
        spots = [i for i, c in enumerate(text) if c in "(){}"]
        at = draw(st.sampled_from(spots))
        text = text[:at] + text[at + 1:]
    return valid, s, text


def load(folder, text):
    (folder / "lib.zelk").write_text(LIBRARY)
    path = folder / "s.zelk"
    path.write_text(text)
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        try:
            return ZelkDatabase.load(str(path)), None, log.getvalue()
        except ZelkError as error:
            return None, str(error), log.getvalue()


@settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(mistaken())
def test_a_mistake_in_a_name_never_weakens_the_build(case):
    valid, mistake, text = case
    saved = os.environ.get("ZELK_DLM_PASSWORD")
    os.environ["ZELK_DLM_PASSWORD"] = PASSWORD
    try:
        with tempfile.TemporaryDirectory() as name:
            folder = Path(name)
            db, error, log = load(folder, text)
            written = sorted(p.name for p in folder.iterdir())
            if error is not None:
                assert written == ["lib.zelk", "s.zelk"], (text, error)
                return
            check_build(folder, valid, mistake, text, db, written)
            assert f"DLM pipeline complete: {len(valid.modules())} modules executed" in log, text
            assert "Generated encrypted file: " in log and "Generated key file: " in log, text
    finally:
        if saved is None:
            os.environ.pop("ZELK_DLM_PASSWORD", None)
        else:
            os.environ["ZELK_DLM_PASSWORD"] = saved


def check_build(folder, valid, mistake, text, db, written):
    assert {"s.zelk.enc", "s.zelk.key"} <= set(written), text
    enc = (folder / "s.zelk.enc").read_bytes()
    assert not readable(enc), text
    key = key_sections(folder / "s.zelk.key")
    algorithm, length, nonce = ENCRYPTORS[valid.encryptor]
    encryption = key["KEY_ENCRYPTION"]
    assert encryption["algorithm"] == algorithm, text
    assert encryption["key_length"] == str(length), text
    assert key["KEY_PIPELINE"]["modules"] == ",".join(valid.modules()), text
    if nonce:
        assert enc[:12] == base64.b64decode(encryption["iv"]), text
    asked = dict(valid.fields)
    if valid.key_mode == "password":
        assert "key_data" not in encryption, text
        # (XOR takes its key from a digest of the password, with no key derivation to tune.)
        for name in ["kdf_memory", "kdf_iterations", "kdf_parallelism"] if valid.encryptor != "xor" else []:
            assert int(encryption[name]) >= int(asked[name]), text
        assert ZelkDatabase.load_encrypted_password(str(folder / "s.zelk.enc"), PASSWORD).get_string("token") == SECRET
    else:
        assert len(base64.b64decode(encryption["key_data"])) == length, text
    # What the pin guards is imported only through the pin as written in the valid source.
    if db.exists("x"):
        assert mistake.pin == valid.pin and db.get_int("x") == 7, text
    assert db.get_string("token") == SECRET, text
