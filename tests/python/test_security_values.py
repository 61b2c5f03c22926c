"""Every value of every SECURITY field is held to what the build carries out: with a module in
@DLM, a value of another kind, outside the field's set, or one the build would do otherwise
(a derivation, a checksum, a tag it does not make) fails the load naming the field, the value
and what it takes, and nothing is written; the review's warnings are shown at every debug
mode. Beside a build without an encryptor, every block but metadata is refused."""

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

from test_protected_builds import MODES, SECRET, password  # noqa: F401

DOORS = ["file", "string", "merge_strings", "merge_files"]


def through(door, folder, text):
    """Loads `text` through `door`: the failure text, or None."""
    source = folder / "s.zelk"
    source.write_text(text)
    other = folder / "other.zelk"
    other.write_text("@DATA(y = 2)\n")
    calls = {"file": lambda: ZelkDatabase.load(str(source)),
             "string": lambda: ZelkDatabase.load_str(text),
             "merge_strings": lambda: ZelkMerger().merge_strings([("a", text, 1.0), ("b", "@DATA(y = 2)", 1.0)]),
             "merge_files": lambda: ZelkMerger().merge_files([str(source), str(other)])}
    try:
        calls[door]()
        return None
    except ZelkError as error:
        return str(error)


def refused_everywhere(folder, door, text, *needles):
    error = through(door, folder, text)
    assert error is not None, f"{door} loaded {text}"
    for needle in needles:
        assert needle in error, (door, error)
    assert sorted(p.name for p in folder.iterdir()) == ["other.zelk", "s.zelk"]


def source(mode, dlm, blocks):
    return (f"@CONFIG(error_handling -> {mode})\n@DLM({dlm})\n@SECURITY(\n  {blocks}\n)\n"
            f'@DATA(token = "{SECRET}")\n')


# ---- a value outside what its field takes ------------------------------------------------------

KEYFILE = 'encryption -> { mode = "keyfile" }\n  '
# (blocks, words the refusal says: the field, the value, what it takes, the review's warning)
VALUES = [
    (KEYFILE + 'validation -> { checksum_algorithm = "md5" }',
     ["'checksum_algorithm' is \"md5\"", "Unknown checksum algorithm: md5 - will default to 'sha256'", "\"sha256\""]),
    (KEYFILE + 'validation -> { checksum_algorithm = "sha-256" }',
     ["'checksum_algorithm' is \"sha-256\"", "Unknown checksum algorithm: sha-256"]),
    # The review knows sha512; the build writes a SHA-256 digest only.
    (KEYFILE + 'validation -> { checksum_algorithm = "sha512" }', ["'checksum_algorithm' is \"sha512\"", "\"sha256\""]),
    (KEYFILE + "validation -> { checksum_algorithm = 5 }",
     ["'checksum_algorithm' must be a text, found a whole number", "\"sha256\""]),
    (KEYFILE + 'validation -> { hmac_algorithm = "md5" }', ["'hmac_algorithm' is \"md5\"", "\"hmac-sha256\""]),
    (KEYFILE + "validation -> { auth_tag_length = 7 }", ["'auth_tag_length' is 7", "128"]),
    (KEYFILE + "keystore -> { backup_count = 11 }",
     ["'backup_count' is 11", "Backup count 11 out of range (0-10) - will use default 3", "0 to 10"]),
    (KEYFILE + "keystore -> { backup_count = -1 }", ["Backup count -1 out of range (0-10)"]),
    (KEYFILE + 'keystore -> { backup_count = "3" }', ["'backup_count' must be a whole number, found a text"]),
    (KEYFILE + 'keystore -> { auto_generate = "maybe" }', ["'auto_generate' must be true or false, found a text"]),
    (KEYFILE + 'keystore -> { auto_generate = "yes" }', ["'auto_generate' must be true or false"]),
    (KEYFILE + "keystore -> { auto_generate = false }", ["'auto_generate' is false", "generates its own key"]),
    (KEYFILE + 'keystore -> { backup_naming = 1 }', ["'backup_naming' must be a text"]),
    ("override -> { manual_key_warning_accepted = 1 }", ["'manual_key_warning_accepted' must be true or false"]),
    # The build derives every password key with Argon2id, as its key file says.
    ('encryption -> { mode = "password", kdf = "pbkdf2" }', ["'kdf' is \"pbkdf2\"", "\"argon2id\""]),
    # What a derivation setting takes is the build's bounds, not the 32 bits a key file holds.
    ('encryption -> { mode = "password", kdf_memory = 4294967296 }',
     ["'kdf_memory' is 4294967296", "kdf_memory from 8 x kdf_parallelism to 1048576 KiB"]),
    ('encryption -> { mode = "password", kdf_iterations = "3" }',
     ["'kdf_iterations' must be a whole number, found a text", "kdf_iterations from 1 to 64"]),
    ('encryption -> { mode = "password", kdf = "scrypt" }',
     ["'kdf' is \"scrypt\"", "Unknown KDF algorithm: scrypt - will default to 'argon2id'"]),
    ("encryption -> { mode = 5 }",
     ["'mode' must be a text", "Encryption mode must be a string - defaulting to 'keyfile'"]),
    ("encryption -> { algorithm = true }",
     ["'algorithm' must be a text", "Algorithm must be a string - will default to 'aes256-gcm'"]),
]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("blocks, needles", VALUES)
def test_a_value_the_build_cannot_carry_out_fails(tmp_path, password, door, mode, blocks, needles):
    refused_everywhere(tmp_path, door, source(mode, "DEncryptor.aes256", blocks), "(line ", *needles)


# The XOR cipher derives nothing and tags nothing: what it cannot carry out is refused with it.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("blocks, needle", [
    ('encryption -> { mode = "password", kdf_memory = 64 }', "DEncryptor.xor"),
    ('encryption -> { mode = "password", kdf = "argon2id" }', "no key derivation"),
    (KEYFILE + "validation -> { auth_tag_length = 128 }", "writes no authentication tag"),
    (KEYFILE + 'validation -> { hmac_algorithm = "hmac-sha256" }', "authenticates nothing"),
])
def test_what_the_xor_cipher_cannot_carry_out_fails(tmp_path, password, mode, blocks, needle):
    for door in DOORS:
        refused_everywhere(tmp_path, door, source(mode, "DEncryptor.xor", blocks), needle)


# A key derivation the build would refuse to run is refused where the section is read, so a
# string or a merge says what a file's build says: past its bounds, or its memory below eight
# blocks a lane (the lanes the build's defaults add counted).
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("settings, needles", [
    ("kdf_memory = 1048577, kdf_iterations = 1, kdf_parallelism = 1",
     ["kdf_memory = 1048577 (line 4, column", "memory 1048577 KiB exceeds the limit of 1048576 KiB"]),
    ("kdf_memory = 64, kdf_iterations = 65, kdf_parallelism = 1",
     ["kdf_iterations = 65 (line 4, column", "iterations 65 exceed the limit of 64"]),
    ("kdf_memory = 1024, kdf_iterations = 1, kdf_parallelism = 65",
     ["kdf_parallelism = 65 (line 4, column", "parallelism 65 exceeds the limit of 64"]),
    ("kdf_memory = 1048576, kdf_iterations = 2",
     ["kdf_memory = 1048576 (line 4, column", "memory 1048576 KiB x 2 iterations exceeds the limit of 1048576"]),
    ("kdf_memory = 16", ["kdf_memory = 16 (line 4, column", "kdf_iterations = 3, kdf_parallelism = 4 are",
                         "memory 16 KiB is below 8 x parallelism (32 KiB)"]),
])
def test_a_key_derivation_the_build_would_not_run_fails_everywhere(tmp_path, password, door, mode, settings, needles):
    text = source(mode, "DEncryptor.chacha20", f'encryption -> {{ mode = "password", {settings} }}')
    refused_everywhere(tmp_path, door, text, "Semantic analysis failed", *needles)


# At its bounds the derivation builds and reads back.
def test_a_key_derivation_at_its_bounds_builds(tmp_path, password):
    text = source("halt", "DEncryptor.aes256",
                  'encryption -> { mode = "password", kdf_memory = 8, kdf_iterations = 64, kdf_parallelism = 1 }')
    (tmp_path / "s.zelk").write_text(text)
    ZelkDatabase.load(str(tmp_path / "s.zelk"))
    assert "kdf_iterations -> 64," in (tmp_path / "s.zelk.key").read_text()
    db = ZelkDatabase.load_encrypted_password(str(tmp_path / "s.zelk.enc"), password)
    assert db.get_string("token") == SECRET


# What the build does, written out, builds; the key file says so.
@pytest.mark.parametrize("mode", MODES)
def test_the_values_the_build_carries_out_build(tmp_path, password, mode):
    text = source(mode, "DEncryptor.aes128", 'encryption -> { mode = "password", kdf = "ARGON2ID", kdf_memory = 64, '
                  'kdf_iterations = 1, kdf_parallelism = 1 }\n'
                  '  validation -> { checksum_algorithm = "SHA256", auth_tag_length = 128, hmac_algorithm = "hmac-sha256" }\n'
                  '  keystore -> { auto_generate = true, backup_count = 0, backup_naming = "timestamp" }\n'
                  '  override -> { manual_key_warning_accepted = false }\n  metadata -> { owner = "ops" }')
    (tmp_path / "s.zelk").write_text(text)
    ZelkDatabase.load(str(tmp_path / "s.zelk"))
    key = (tmp_path / "s.zelk.key").read_text()
    assert 'kdf_algorithm -> "argon2id"' in key and "kdf_memory -> 64," in key
    db = ZelkDatabase.load_encrypted_password(str(tmp_path / "s.zelk.enc"), password)
    assert db.get_string("token") == SECRET


# The review's warnings are shown whatever the debug mode (without @DLM they are all it says).
@pytest.mark.parametrize("debug", ["off", "regular", "verbose"])
@pytest.mark.parametrize("blocks, warning", [
    ('validation -> { checksum_algorithm = "md5" }', "Unknown checksum algorithm: md5 - will default to 'sha256'"),
    ('encryption -> { mode = "keyfile" }\n  keystore -> { backup_count = 11 }',
     "Backup count 11 out of range (0-10) - will use default 3"),
    ('encryption -> { mode = "password", kdf = "md5" }', "Unknown KDF algorithm: md5 - will default to 'argon2id'"),
])
def test_every_warning_is_shown_at_every_debug_mode(capfd, debug, blocks, warning):
    db = ZelkDatabase.load_str(f"@CONFIG(debug_mode -> {debug})\n@SECURITY(\n  {blocks}\n)\n@DATA(x = 1)\n")
    assert db.get_int("x") == 1
    assert warning in capfd.readouterr().err


# ---- security settings beside a build without an encryptor ------------------------------------

@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("dlm", ["DCompressor.gzip", "DCompressor.lzma", "DAuditor.diy"])
@pytest.mark.parametrize("blocks, needle", [
    ('validation -> { checksum_algorithm = "sha512" }', "Security block 'validation' (line 4)"),
    ('validation -> { checksum_algorithm = "sha256" }', "Security block 'validation' (line 4)"),
    ("keystore -> { auto_generate = true }", "Security block 'keystore' (line 4)"),
    ("override -> { manual_key_warning_accepted = false }", "Security block 'override' (line 4)"),
    ('encryption -> { mode = "keyfile" }', "@SECURITY asks for encryption (line 4)"),
])
def test_a_block_a_build_without_an_encryptor_cannot_honour_fails(tmp_path, door, mode, dlm, blocks, needle):
    refused_everywhere(tmp_path, door, source(mode, dlm, blocks), needle, "names no DEncryptor")


# A compressor alone writes its plain stream, with notes in metadata kept as information.
def test_a_compressor_alone_with_notes_builds_its_plain_stream(tmp_path):
    (tmp_path / "s.zelk").write_text(source("halt", "DCompressor.gzip", 'metadata -> { owner = "ops" }'))
    ZelkDatabase.load(str(tmp_path / "s.zelk"))
    assert ZelkDatabase.load_encrypted(str(tmp_path / "s.zelk.enc")).get_string("token") == SECRET
