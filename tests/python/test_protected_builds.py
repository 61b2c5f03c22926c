"""A build that protects data is never weaker than its source asks for: a mistake in the
@DLM or @SECURITY section, a setting that cannot be read as written, or an encryption block
with nothing to encrypt fails the load, whatever the error-handling mode, and writes nothing.
Every build here is checked on its bytes: either no file was written, or the secret cannot be
read from the file without its key or password."""

import bz2
import gzip
import lzma
import os
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

SECRET = "s3cret-value"
MODES = ["halt", "continue", "recover"]
# Cheap Argon2 parameters: the tests check what is built, not the cost of a guess.
CHEAP = "kdf_memory = 64, kdf_iterations = 1, kdf_parallelism = 1"


def config(mode):
    return f"@CONFIG(error_handling -> {mode})\n"


def readable(raw):
    """Whether the secret is in the file as written or in any standard stream it may be."""
    texts = [raw]
    for opener in (gzip.decompress, bz2.decompress, lzma.decompress):
        try:
            texts.append(opener(raw))
        except Exception:
            pass
    return any(SECRET.encode() in t for t in texts)


def outcome(folder, text):
    """Loads `text` as a file: the failure text (None on success) and the files written."""
    path = folder / "s.zelk"
    path.write_text(text)
    try:
        ZelkDatabase.load(str(path))
        error = None
    except ZelkError as e:
        error = str(e)
    return error, sorted(os.listdir(folder))


def str_failure(text):
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load_str(text)
    return str(info.value)


def refused(folder, text, *needles):
    """The load fails naming every needle, on a file and on a string, and writes nothing."""
    error, files = outcome(folder, text)
    assert error is not None, "the load succeeded"
    assert files == ["s.zelk"]
    for needle in needles:
        assert needle in error
    from_str = str_failure(text)
    for needle in needles:
        assert needle in from_str
    return error


@pytest.fixture
def password(monkeypatch):
    monkeypatch.setenv("ZELK_DLM_PASSWORD", "correct horse")
    return "correct horse"


# A fault inside @DLM must not drop a module: a build without its encryptor writes the data
# in a form anyone reads. The section is refused whole, in every mode, at the fault's line.
DLM_FAULTS = [
    ("DCompressor.gzip `\n  DEncryptor.aes256", "line 4"),
    ("DCompressor.gzip\n  /* DEncryptor.aes256", "line 5"),
    ("DCompressor.gzip 7\n  DEncryptor.aes256", "line 4"),
    ("DCompressor.gzip,\n  DEncryptor.\n  DEncryptor.aes256", "line 6"),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, line", DLM_FAULTS)
def test_a_fault_inside_dlm_fails_the_load(tmp_path, mode, body, line):
    text = config(mode) + f'@DATA(token = "{SECRET}")\n@DLM(\n  {body}\n)\n'
    refused(tmp_path, text, line)


# A second @DLM section is not left out quietly: it may hold the encryptor.
@pytest.mark.parametrize("mode", MODES)
def test_a_second_dlm_section_fails_the_load(tmp_path, mode):
    text = config(mode) + f'@DLM(DCompressor.gzip)\n@DLM(DEncryptor.aes256)\n@DATA(token = "{SECRET}")\n'
    refused(tmp_path, text, "Section @DLM appears more than once", "first at line 2", "line 3")


# The merges compile each source the same way.
def test_a_merge_refuses_a_source_with_a_faulty_dlm_section():
    text = config("continue") + f'@DATA(token = "{SECRET}")\n@DLM(\n  DCompressor.gzip `\n  DEncryptor.aes256\n)\n'
    with pytest.raises(ZelkError) as info:
        ZelkMerger().merge_strings([("a", text, 1.0), ("b", "@DATA(x = 1)", 1.0)])
    assert "line 4" in str(info.value)


def security_script(mode, body, dlm="DCompressor.gzip, DEncryptor.aes256"):
    """The SECURITY body starts on line 4."""
    return config(mode) + f'@DLM({dlm})\n@SECURITY(\n  {body}\n)\n@DATA(token = "{SECRET}")\n'


# A fault inside @SECURITY must not turn password mode into keyfile mode with the key stored
# beside the data.
SECURITY_FAULTS = [
    'encryption { mode = "password", ' + CHEAP + " }",
    'encryption = { mode = "password", ' + CHEAP + " }",
    'encryption -> { mode: "password", ' + CHEAP + " }",
    'validation -> { checksum_algorithm = "sha256" ` }\n  encryption -> { mode = "password", ' + CHEAP + " }",
    'encryption -> { mode = "password", kdf_memory = 2026-01-01 }',
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body", SECURITY_FAULTS)
def test_a_fault_inside_security_fails_the_load(tmp_path, password, mode, body):
    refused(tmp_path, security_script(mode, body), "line 4")


# What the analysis reports and what the build does come from one reading of the section: a
# block or a field given twice would let them read different ones, so it is refused with
# both places named.
REPEATS = [
    ('encryption -> { mode = "keyfile", mode = "password" }', ["'mode'", "lines 4 and 4"]),
    ('encryption -> { mode = "keyfile",\n  MODE = "password" }', ["'MODE'", "lines 4 and 5"]),
    ('encryption -> { mode = "keyfile" }\n  encryption -> { mode = "password" }', ["'encryption'", "lines 4 and 5"]),
    ('encryption -> { mode = "password" }\n  Encryption -> { mode = "keyfile" }', ["'Encryption'", "lines 4 and 5"]),
    ('validation -> { checksum_algorithm = "sha256" }\n  VALIDATION -> { checksum_algorithm = "md5" }',
     ["'VALIDATION'", "lines 4 and 5"]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, needles", REPEATS)
def test_a_repeated_block_or_field_is_refused(tmp_path, password, mode, body, needles):
    refused(tmp_path, security_script(mode, body, "DEncryptor.aes256"), *needles)


# An encryption block asks for encryption: without an encryptor in @DLM the compressed file
# would hold the data in clear under a name that promises otherwise.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("compressor", ["gzip", "bzip2", "lzma"])
def test_an_encryption_block_without_an_encryptor_fails(tmp_path, password, mode, compressor):
    text = (config(mode) + f"@DLM(DCompressor.{compressor})\n"
            f'@SECURITY(encryption -> {{ mode = "password" }})\n@DATA(secret = "{SECRET}")\n')
    refused(tmp_path, text, "DEncryptor", "@DLM")


def test_an_encryption_block_names_the_encryptor_its_algorithm_needs(tmp_path):
    text = ('@DLM(DCompressor.gzip)\n@SECURITY(encryption -> { algorithm = "chacha20-poly1305" })\n'
            f'@DATA(secret = "{SECRET}")\n')
    refused(tmp_path, text, "DEncryptor.chacha20")


# A compressor alone, with no encryption asked for, still writes its standard stream.
def test_a_compressor_alone_is_still_a_plain_stream(tmp_path):
    error, files = outcome(tmp_path, f'@DLM(DCompressor.gzip)\n@DATA(secret = "{SECRET}")\n')
    assert error is None and "s.zelk.enc" in files
    assert readable((tmp_path / "s.zelk.enc").read_bytes())


# A setting that cannot be read as written is never replaced by a weaker default.
UNREADABLE = [
    ('mode = "password", kdf_memory = "262144"', ["'kdf_memory'"]),
    ('mode = "password", kdf_memory = 262144.0', ["'kdf_memory'"]),
    ('mode = "password", kdf_parallelism = true', ["'kdf_parallelism'"]),
    ('mode = "password", kdf_iterations = 0', ["'kdf_iterations'"]),
    ('mode = "password", kdf_memory = 5000000000L', ["'kdf_memory'"]),
    ('mode = "pasword"', ["did you mean 'password'?"]),
    ('mdoe = "password"', ["did you mean 'mode'?"]),
    ('mode = 1', ["'mode'"]),
    ('mode = "password", kdf = 7', ["'kdf'"]),
    ('mode = "password", algorithm = "aes256-gmc"', ["did you mean 'aes256-gcm'?"]),
    ('mode = "keyfile", key_length = "32"', ["'key_length'"]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("fields, needles", UNREADABLE)
def test_an_unreadable_encryption_setting_fails(tmp_path, password, mode, fields, needles):
    refused(tmp_path, security_script(mode, f"encryption -> {{ {fields} }}"), "line 4", *needles)


# Without a module in @DLM nothing is built from the section: what it holds only draws
# warnings, as before.
def test_a_security_section_without_a_build_only_warns():
    db = ZelkDatabase.load_str('@SECURITY(encryption -> { mode = "pasword", mode = 1 })\n@DATA(x = 1)\n')
    assert db.get_int("x") == 1


def test_a_misspelt_block_name_fails(tmp_path, password):
    text = ('@DLM(DEncryptor.aes256)\n@SECURITY(encyption -> { mode = "password" })\n'
            f'@DATA(token = "{SECRET}")\n')
    refused(tmp_path, text, "did you mean 'encryption'?")


# The algorithm field and the encryptor the build runs must agree, or the log would report
# a cipher the file does not have.
def test_an_algorithm_other_than_the_encryptors_fails(tmp_path):
    text = ('@DLM(DEncryptor.xor)\n@SECURITY(encryption -> { algorithm = "aes256-gcm" })\n'
            f'@DATA(token = "{SECRET}")\n')
    refused(tmp_path, text, "'aes256-gcm'", "DEncryptor.xor")


# The build runs one cipher (the last encryptor's) while the defaults follow the first.
@pytest.mark.parametrize("modules", ["DEncryptor.xor, DEncryptor.aes128", "DEncryptor.aes256, DEncryptor.xor"])
def test_two_encryptors_are_refused(tmp_path, modules):
    text = f'@DLM({modules})\n@DATA(token = "{SECRET}")\n'
    error = refused(tmp_path, text, "@DLM names more than one encryptor", "line 1")
    assert "line 0" not in error


# Another integer width is the same number: it is used as written.
def test_long_kdf_parameters_are_used_as_written(tmp_path, password):
    text = ("@DLM(DCompressor.gzip, DEncryptor.chacha20)\n"
            "@SECURITY(encryption -> { mode = \"password\", kdf_memory = 64L, kdf_iterations = 2L,"
            " kdf_parallelism = 1L })\n"
            f'@DATA(token = "{SECRET}")\n')
    error, files = outcome(tmp_path, text)
    assert error is None
    key = (tmp_path / "s.zelk.key").read_text()
    for field, value in [("kdf_memory", 64), ("kdf_iterations", 2), ("kdf_parallelism", 1)]:
        assert f"  {field} -> {value},\n" in key
    assert "key_data" not in key
    assert not readable((tmp_path / "s.zelk.enc").read_bytes())
    db = ZelkDatabase.load_encrypted_password(str(tmp_path / "s.zelk.enc"), password)
    assert db.get_string("token") == SECRET


# The log's security level is what the build does: the mode is read the same way by the
# analysis and the build whatever its letter case, and XOR (a bare digest of the password,
# obfuscation only) is never called a high level.
@pytest.mark.parametrize("encryptor, spelling, level", [
    ("aes128", "Password", "HIGH (Argon2id-derived key)"),
    ("aes128", "PASSWORD", "HIGH (Argon2id-derived key)"),
    ("xor", "password", "LOW (XOR obfuscation, no key derivation)"),
])
def test_the_logged_level_is_what_the_build_does(tmp_path, password, capfd, encryptor, spelling, level):
    text = (f'@CONFIG(debug_mode -> regular)\n@DLM(DEncryptor.{encryptor})\n'
            f'@SECURITY(encryption -> {{ mode = "{spelling}"{", " + CHEAP if encryptor != "xor" else ""} }})\n'
            f'@DATA(token = "{SECRET}")\n')
    error, _ = outcome(tmp_path, text)
    assert error is None
    assert re.findall(r"Security level: ([^\x1b\n]*)", capfd.readouterr().err) == [level]
    assert "key_data" not in (tmp_path / "s.zelk.key").read_text()
    assert not readable((tmp_path / "s.zelk.enc").read_bytes())


# XOR has no tag: a wrong password (or damage) shows only in what comes after it, and is
# said as the authenticated ciphers say it.
@pytest.mark.parametrize("modules", ["DEncryptor.xor", "DCompressor.gzip, DEncryptor.xor"])
def test_a_wrong_xor_password_says_so(tmp_path, password, modules):
    text = (f'@DLM({modules})\n@SECURITY(encryption -> {{ mode = "password", algorithm = "xor" }})\n'
            f'@DATA(token = "{SECRET}")\n')
    error, _ = outcome(tmp_path, text)
    assert error is None
    key = (tmp_path / "s.zelk.key").read_text()
    assert "key_data" not in key
    enc = str(tmp_path / "s.zelk.enc")
    assert not readable((tmp_path / "s.zelk.enc").read_bytes())
    assert ZelkDatabase.load_encrypted_password(enc, password).get_string("token") == SECRET
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load_encrypted_password(enc, "wrong horse")
    assert str(info.value).startswith(
        '[zelk:load_encrypted_password] Reverse pipeline failed: ["Decryption failed \u2014 invalid password or '
        'corrupted data (the XOR cipher cannot tell them apart; its output ')
    assert "ChecksumMismatch" not in str(info.value)
