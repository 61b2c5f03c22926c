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
    extra_block: str = ""
    must_fail: bool = False  # a mistake no load may build from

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
                 f"@{n['SECURITY']}(\n  {self.block} -> {{ {fields} }}{validation}{self.extra_block}\n)\n",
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


# Every field of every block, by its block.
BLOCK_FIELDS = {
    "encryption": [("mode", '"password"'), ("algorithm", '"aes256-gcm"'), ("key_length", "32"), ("kdf", '"argon2id"'),
                   ("kdf_memory", "64"), ("kdf_iterations", "1"), ("kdf_parallelism", "1"), ("key", '"a2V5"'),
                   ("iv", '"aXY="')],
    "validation": [("checksum_algorithm", '"sha256"'), ("auth_tag_length", "128"), ("hmac_algorithm", '"hmac-sha256"')],
    "keystore": [("auto_generate", "true"), ("backup_count", "3"), ("backup_naming", '"timestamp"')],
    "override": [("manual_key_warning_accepted", "true")],
}


def misplaced_field(draw, s):
    """A field of one block written in another (metadata included), in any case."""
    home = draw(st.sampled_from(sorted(BLOCK_FIELDS)))
    name, value = draw(st.sampled_from(BLOCK_FIELDS[home]))
    name = draw(st.sampled_from([name, name.upper()]))
    elsewhere = draw(st.sampled_from([b for b in [*BLOCK_FIELDS, "metadata"] if b != home]))
    if elsewhere == "encryption":
        s.fields.insert(draw(st.integers(0, len(s.fields))), (name, value))
    else:
        s.extra_block = f"\n  {elsewhere} -> {{ {name} = {value} }}"
    s.must_fail = True


# Marks a pin may be written with by mistake, and where: before `verify`, between it and the
# hash, after the hash (before what follows on the next line), or a second pin.
STRAY_MARKS = [",", ";", ".", ":", "+", "-", "=", "->", "::", "?", "!", "@", "(", "[", "{"]


def stray_pin(draw, s):
    right = f'"{PIN}"'
    mark = draw(st.sampled_from(STRAY_MARKS))
    other = draw(st.sampled_from([right, f'"sha256:{"0" * 64}"']))
    # (A ',' after the pin separates the declaration from what follows, as it may.)
    after = [f"verify {right} {mark}"] if mark != "," else [f"verify {right} ,,"]
    s.pin = draw(st.sampled_from([f"{mark} verify {right}", f"verify {mark} {right}", *after,
                                  f"verify {right} verify {other}", f"verify {other} verify {right}",
                                  f"verify {right}{mark} verify {other}"]))
    s.must_fail = True


def manual_key(draw, s):
    """Manual mode with its key and IV, or either written under another mode."""
    key = '"' + "QUFB" * 11 + 'QQ=="'  # 32 bytes in base64
    iv = '"AAAAAAAAAAAAAAAA"'  # 12 bytes
    how = draw(st.sampled_from(["manual", "key", "iv"]))
    if how == "manual":
        s.fields = [("mode", draw(st.sampled_from(['"manual"', '"MANUAL"']))), ("key", key), ("iv", iv)]
    else:
        s.fields.insert(draw(st.integers(0, len(s.fields))), (how, key if how == "key" else iv))
    s.must_fail = True


MISTAKES = [section_name, block_name, field_name, mode_name, marker, bracket, pin, features, misplaced_field,
            stray_pin, manual_key]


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
            assert not mistake.must_fail, text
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


# ---- a text equal to a lambda's key ------------------------------------------------------------

# Every string method, by its call and Python's own answer.
TEXT_METHODS = [
    ("toUpper()", str.upper), ("toLower()", str.lower), ("length()", len), ("trim()", str.strip),
    ('indexOf("l")', lambda t: t.find("l")), ('lastIndexOf("_")', lambda t: t.rfind("_")),
    ('contains("lam")', lambda t: "lam" in t), ('startsWith("__")', lambda t: t.startswith("__")),
    ('endsWith("0")', lambda t: t.endswith("0")), ('replace("_", "-")', lambda t: t.replace("_", "-")),
    ('split("_").length()', lambda t: len(t.split("_"))), ("substring(2, 3)", lambda t: t[2:5]),
    ("charAt(2)", lambda t: t[2]), ('padLeft(10, "*")', lambda t: t.rjust(10, "*")),
    ('padRight(10, "*")', lambda t: t.ljust(10, "*")), ("isEmpty()", lambda t: t == ""),
    ("isBlank()", lambda t: t.strip() == ""), ('equals("x")', None), ("", lambda t: t),
]
# How the text is made inside the function: written, computed, interpolated, or read from DATA.
TEXT_MAKERS = ['"{key}"', '"__lam_" + "{n}"', '$"__lam_{{{n}}}"', '"__LAM_{n}".toLower()', "k"]
# Where the result is stored.
DATA_FORMS = [("r = {call}", "r"), ("t: r = {call}", "t.r"), ("t.u: r = {call}", "t.u.r"),
              ("g:: {{ r = {call} }}", "g[0].r"), ("o = {{ r = {call} }}", "o.r"), ("l = [{call}]", "l[0]")]


@st.composite
def lambda_texts(draw):
    made = draw(st.integers(1, 3))  # lambdas made before: keys __lam_0 to __lam_{made - 1}
    n = draw(st.integers(0, made))  # one of their keys, or the next one
    key = f"__lam_{n}"
    method, answer = draw(st.sampled_from([m for m in TEXT_METHODS if m[1] is not None]))
    maker = draw(st.sampled_from(TEXT_MAKERS)).format(key=key, n=n)
    form, path = draw(st.sampled_from(DATA_FORMS))
    expected = answer(key)
    kind = {str: "string", int: "int", bool: "bool"}[type(expected)]
    lambdas = "".join(f"    let f{i} = (y) => y + {i}\n" for i in range(made))
    entry = form.format(call="probe(k)")
    text = (f"@QUICKFUNCS(\n  ~probe<{kind}>(k<string>) => global {{\n{lambdas}    let s = {maker}\n"
            f"    return {'s.' + method if method else 's'} }}\n)\n@DATA(\n  k = \"{key}\"\n  {entry}\n)\n")
    return text, path, expected


@settings(max_examples=60, deadline=None)
@given(lambda_texts())
def test_a_text_equal_to_a_lambda_key_is_only_a_text(case):
    text, path, expected = case
    db = ZelkDatabase.load_str(text)
    stored = {str: db.get_string, int: db.get_int, bool: db.get_bool}[type(expected)](path)
    assert stored == expected, text
