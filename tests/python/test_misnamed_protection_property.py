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
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

import pytest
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


@contextlib.contextmanager
def loaded(text):
    """`text` loaded as a file in a fresh folder with the build password set: the folder, the
    store (or None), the failure (or None), the log and the names of the files in the folder."""
    saved = os.environ.get("ZELK_DLM_PASSWORD")
    os.environ["ZELK_DLM_PASSWORD"] = PASSWORD
    try:
        with tempfile.TemporaryDirectory() as name:
            folder = Path(name)
            db, error, log = load(folder, text)
            yield folder, db, error, log, sorted(p.name for p in folder.iterdir())
    finally:
        if saved is None:
            os.environ.pop("ZELK_DLM_PASSWORD", None)
        else:
            os.environ["ZELK_DLM_PASSWORD"] = saved


@settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(mistaken())
def test_a_mistake_in_a_name_never_weakens_the_build(case):
    valid, mistake, text = case
    with loaded(text) as (folder, db, error, log, written):
        if error is not None:
            assert written == ["lib.zelk", "s.zelk"], (text, error)
            return
        assert not mistake.must_fail, text
        check_build(folder, valid, mistake, text, db, written)
        assert f"DLM pipeline complete: {len(valid.modules())} modules executed" in log, text
        assert "Generated encrypted file: " in log and "Generated key file: " in log, text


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


# ---- every value of every field, beside every kind of build ----------------------------------

# A plain model of what the build carries out, field by field: the kind a field takes and,
# given the encryptor @DLM runs (None without one) and the key mode, whether a value of that
# kind is carried out as written. Texts compare without regard to ASCII case.
LARGEST = 2**32 - 1
CIPHER_OF = {"aes128-gcm": "aes128", "aes128": "aes128", "aes256-gcm": "aes256", "aes256": "aes256",
             "chacha20-poly1305": "chacha20", "chacha20": "chacha20", "xor": "xor"}
KEY_LENGTH = {"aes128": 16, "aes256": 32, "chacha20": 32, "xor": 32}
# The key derivation settings a password source here writes, which a drawn one replaces.
CHEAP_KDF = {"kdf_memory": 64, "kdf_iterations": 1, "kdf_parallelism": 1}


def derivation_runs(memory, iterations, parallelism):
    """Whether the build runs an Argon2id derivation with these settings: within what a loader
    affords (1 GiB, 1 GiB-pass, 64 passes, 64 lanes) and at least 8 KiB a lane."""
    return (1 <= iterations <= 64 and 1 <= parallelism <= 64 and 8 * parallelism <= memory <= 2**20
            and memory * iterations <= 2**20)


def derivation_with(name, value):
    settings = {**CHEAP_KDF, name: value}
    return derivation_runs(settings["kdf_memory"], settings["kdf_iterations"], settings["kdf_parallelism"])


def carried_out(block, name, value, encryptor, key_mode):
    """Whether the build carries out `value` (a Python str, int, bool, float or None)."""
    def text(v):
        return isinstance(v, str)

    def whole(v):
        return isinstance(v, int) and not isinstance(v, bool)
    kdf_allowed = key_mode == "password" and encryptor != "xor"
    rules = {
        "mode": lambda v: text(v) and v.lower() in ("keyfile", "password"),
        "algorithm": lambda v: text(v) and CIPHER_OF.get(v.lower()) == encryptor,
        "key_length": lambda v: whole(v) and v == KEY_LENGTH[encryptor],
        "kdf": lambda v: kdf_allowed and text(v) and v.lower() == "argon2id",
        "kdf_memory": lambda v: kdf_allowed and whole(v) and derivation_with("kdf_memory", v),
        "kdf_iterations": lambda v: kdf_allowed and whole(v) and derivation_with("kdf_iterations", v),
        "kdf_parallelism": lambda v: kdf_allowed and whole(v) and derivation_with("kdf_parallelism", v),
        "checksum_algorithm": lambda v: text(v) and v.lower() == "sha256",
        "auth_tag_length": lambda v: encryptor != "xor" and whole(v) and v == 128,
        "hmac_algorithm": lambda v: encryptor != "xor" and text(v) and v.lower() == "hmac-sha256",
        "auto_generate": lambda v: v is True,
        "backup_count": lambda v: whole(v) and 0 <= v <= 10,
        "backup_naming": lambda v: text(v) and v.lower() == "timestamp",
        "manual_key_warning_accepted": lambda v: isinstance(v, bool),
    }
    return rules[name](value)


# Values each field is drawn from: inside its set, beside it, and of every other kind.
FIELD_VALUES = {
    "mode": ["keyfile", "password", "KeyFile", "rot13", "manual"],
    "algorithm": [*CIPHER_OF, "AES256-GCM", "rot13", "aes-256"],
    "key_length": [16, 32, 24, 0],
    "kdf": ["argon2id", "Argon2id", "pbkdf2", "scrypt", "md5"],
    "kdf_memory": [64, 96, 7, 2**20 + 1, 0, -1, LARGEST, LARGEST + 1],
    "kdf_iterations": [1, 2, 64, 65, 0, -3],
    "kdf_parallelism": [1, 8, 9, 65, 0, LARGEST + 1],
    "checksum_algorithm": ["sha256", "SHA256", "sha512", "hmac-sha256", "hmac-sha512", "md5", "sha-256"],
    "auth_tag_length": [128, 96, 7, 0, -128],
    "hmac_algorithm": ["hmac-sha256", "HMAC-SHA256", "hmac-sha512", "md5"],
    "auto_generate": [True, False],
    "backup_count": [0, 3, 10, 11, -1],
    "backup_naming": ["timestamp", "Timestamp", "counter"],
    "manual_key_warning_accepted": [True, False],
}
OTHER_KINDS = ["3", 5, True, 1.5, None]


def literal(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    return f'"{value}"' if isinstance(value, str) else str(value)


@st.composite
def valued_fields(draw):
    compressor = draw(st.sampled_from(COMPRESSORS))
    encryptor = draw(st.sampled_from([None, *sorted(ENCRYPTORS)]))
    auditor = draw(st.sampled_from([None, "diy"]))
    key_mode = draw(st.sampled_from(["keyfile", "password"]))
    block = draw(st.sampled_from([*BLOCK_FIELDS, "metadata"]))
    if block == "metadata":
        name, value = draw(st.sampled_from(["owner", "ticket"])), draw(st.sampled_from(["ops", 12, True]))
    else:
        name = draw(st.sampled_from([n for n, _ in BLOCK_FIELDS[block] if n not in ("key", "iv")]))
        value = draw(st.sampled_from(FIELD_VALUES[name] + OTHER_KINDS))
    if name == "mode" and isinstance(value, str) and value.lower() in ("keyfile", "password"):
        key_mode = value.lower()  # the mode drawn is the build's
    mode = draw(st.sampled_from(["halt", "continue", "recover"]))
    debug = draw(st.sampled_from(["off", "regular"]))
    return compressor, encryptor, auditor, key_mode, block, name, value, mode, debug


def valued_source(compressor, encryptor, auditor, key_mode, block, name, value, mode, debug):
    modules = [m for m in [compressor and f"DCompressor.{compressor}", encryptor and f"DEncryptor.{encryptor}",
                           auditor and f"DAuditor.{auditor}"] if m]
    encryption = []
    if encryptor is not None:
        encryption = [("mode", f'"{key_mode}"')]
        if key_mode == "password" and encryptor != "xor":
            encryption += [(k, str(v)) for k, v in CHEAP_KDF.items()]
    blocks = {}
    if encryption:
        blocks["encryption"] = encryption
    fields = [f for f in blocks.get(block, []) if f[0] != name]
    blocks[block] = fields + [(name, literal(value))]
    written = "\n".join(f"  {b} -> {{ {', '.join(f'{k} = {v}' for k, v in fs)} }}" for b, fs in blocks.items())
    return (f"@CONFIG(error_handling -> {mode}, debug_mode -> {debug})\n@DLM({', '.join(modules)})\n"
            f"@SECURITY(\n{written}\n)\n@DATA(\n  token = \"{SECRET}\"\n)\n")


def expected_to_build(compressor, encryptor, auditor, key_mode, block, name, value):
    if not (compressor or encryptor or auditor):
        return True  # nothing is built: the section is inert and only warned about
    if block == "metadata":
        return True
    if encryptor is None:
        return False  # a build without an encryptor honours no other block
    return carried_out(block, name, value, encryptor, key_mode)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(valued_fields())
def test_every_value_of_every_field_builds_what_it_asks_or_nothing(case):
    compressor, encryptor, auditor, key_mode, block, name, value, mode, debug = case
    text = valued_source(*case)
    builds = expected_to_build(compressor, encryptor, auditor, key_mode, block, name, value)
    with loaded(text) as (folder, db, error, log, written):
        if not builds:
            assert error is not None, text
            assert written == ["lib.zelk", "s.zelk"], (text, error)
            with pytest.raises(ZelkError):
                ZelkDatabase.load_str(text)
            return
        assert error is None, (text, error)
        assert db.get_string("token") == SECRET
        if not (compressor or encryptor):
            assert not any(w.endswith((".enc", ".key")) for w in written), text
            return
        kdf = {**CHEAP_KDF, name: value} if name in CHEAP_KDF else CHEAP_KDF
        check_valued_build(folder, compressor, encryptor, key_mode, text, log, debug, kdf)


def check_valued_build(folder, compressor, encryptor, key_mode, text, log, debug, kdf):
    key = key_sections(folder / "s.zelk.key")
    enc = (folder / "s.zelk.enc").read_bytes()
    if encryptor is None:
        # A compressor alone writes its plain stream and a key file with no encryption.
        assert "KEY_ENCRYPTION" not in key and readable(enc), text
        assert key["KEY_COMPRESSION"]["algorithm"] == compressor, text
        return
    algorithm, length, nonce = ENCRYPTORS[encryptor]
    encryption = key["KEY_ENCRYPTION"]
    assert (encryption["algorithm"], encryption["key_length"]) == (algorithm, str(length)), text
    assert not readable(enc), text
    if nonce:
        assert enc[:12] == base64.b64decode(encryption["iv"]), text
    password_key = key_mode == "password"
    assert ("key_data" not in encryption) == password_key, text
    if password_key and encryptor != "xor":
        assert encryption["kdf_algorithm"] == "argon2id", text
        assert {k: int(encryption[k]) for k in kdf} == kdf, text
    if debug != "off":
        level = ("LOW (XOR obfuscation, no key derivation)" if encryptor == "xor" else
                 "HIGH (Argon2id-derived key)" if password_key else "HIGH (randomly generated key)")
        assert re.findall(r"Security level: ([^\x1b\n]*)", log) == [level], text


# ---- a round trip at every limit the reader enforces -----------------------------------------

MIB = 1 << 20
# (what a DATA entry holds at a limit of the reader, the same one past it, what the refusal says)
LIMITS = [
    (f'"{"x" * MIB}"', f'"{"x" * (MIB + 1)}"', "String length 1048577 exceeds maximum 1048576"),
    ("{ " + ", ".join(f"k{i} = 0" for i in range(100_000)) + " }",
     "{ " + ", ".join(f"k{i} = 0" for i in range(100_001)) + " }", "Object property count 100001 exceeds maximum"),
    ("[" * 5 + "1" + "]" * 5, "[" * 6 + "1" + "]" * 6, "Nesting depth 6 exceeds maximum 5"),
    ("{ a = " * 5 + "1" + " }" * 5, "{ a = " * 6 + "1" + " }" * 6, "Nesting depth 6 exceeds maximum 5"),
]
# Every module at least once; the million-item list (a second and more to read) once.
LIMIT_BUILDS = [("gzip", "xor", True), ("bzip2", "aes128", False), ("lzma", "chacha20", False),
                (None, "aes256", False), ("gzip", None, False)]


@pytest.mark.parametrize("compressor, encryptor, with_list", LIMIT_BUILDS)
def test_a_build_at_every_limit_reads_back_and_one_past_it_writes_nothing(tmp_path, compressor, encryptor,
                                                                           with_list):
    modules = ", ".join(m for m in [compressor and f"DCompressor.{compressor}",
                                    encryptor and f"DEncryptor.{encryptor}"] if m)
    head = f"@DLM({modules})\n" + ('@SECURITY(encryption -> { mode = "keyfile" })\n' if encryptor else "")
    entries = [f"  v{i} = {at}" for i, (at, _, _) in enumerate(LIMITS)]
    if with_list:
        entries.append("  many = [" + ",".join(["0"] * MIB) + "]")
    path = tmp_path / "s.zelk"
    path.write_text(head + "@DATA(\n" + "\n".join(entries) + "\n)\n")
    built = ZelkDatabase.load(str(path))
    back = ZelkDatabase.load_encrypted(str(tmp_path / "s.zelk.enc"))
    for i in range(len(LIMITS)):
        assert back.get_json(f"v{i}") == built.get_json(f"v{i}")
    if with_list:
        assert back.get_json("many[1048575]") == "0"
    for _, past, needle in LIMITS:
        for p in tmp_path.glob("s.zelk.*"):
            p.chmod(0o600)
            p.unlink()
        path.write_text(head + f"@DATA(\n  v = {past}\n)\n")
        with pytest.raises(ZelkError, match=re.escape(needle)):
            ZelkDatabase.load(str(path))
        assert sorted(p.name for p in tmp_path.iterdir()) == ["s.zelk"]


# The image a compressor writes is decompressed up to 256 MiB: 257 strings of 1 MiB each, every
# one within the string limit, are refused before anything is written, by every compressor
# (each in one mode, in a child bounded in memory and time).
BIG_BUILD = """
import resource, sys
from pathlib import Path
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
from tallowcrest.zelk import ZelkDatabase, ZelkError
folder = Path(sys.argv[1])
body = "".join('  s%d = "%s"\\n' % (i, "x" * (1 << 20)) for i in range(257))
for mode, compressor in [("halt", "gzip"), ("continue", "bzip2"), ("recover", "lzma")]:
    path = folder / "s.zelk"
    path.write_text("@CONFIG(error_handling -> %s)\\n@DLM(DCompressor.%s)\\n@DATA(\\n%s)\\n" % (mode, compressor, body))
    try:
        ZelkDatabase.load(str(path))
        print("built", sorted(p.name for p in folder.iterdir()))
    except ZelkError as error:
        print("refused", sorted(p.name for p in folder.iterdir()), str(error).splitlines()[0][:400])
"""


def test_a_build_past_what_its_reader_decompresses_is_refused(tmp_path):
    done = subprocess.run([sys.executable, "-c", BIG_BUILD, str(tmp_path)], capture_output=True, text=True,
                          timeout=240)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert len(lines) == 3
    for line, name in zip(lines, ["GZIP", "BZIP2", "LZMA"]):
        assert line.startswith("refused ['s.zelk']"), line
        assert f"{name} compression refused: the data is 2" in line, line
        assert "more than the 268435456 bytes (256 MiB) a build's reader decompresses" in line, line
