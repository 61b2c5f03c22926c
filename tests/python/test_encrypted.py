"""Encrypted and compressed outputs: a file whose @DLM section names a compressor or an
encryptor writes {stem}.zelk.enc and {stem}.zelk.key when loaded, and the encrypted loaders
read them back."""

import bz2
import gzip
import hashlib
import lzma
import os
import re
import signal
import stat
import subprocess
import sys
import textwrap
import time
import zlib
from pathlib import Path

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

DATA = '@DATA(\n  ratio = 0.5\n  server: host = "db.internal", port = 5432\n  tags:: "a", "b"\n)\n'
# Cheap Argon2 parameters: these tests check the plumbing, not the cost of a guess.
CHEAP_PASSWORD = ('@SECURITY(encryption -> { mode = "password", kdf_memory = 64, kdf_iterations = 1,'
                  ' kdf_parallelism = 1 })\n')

COMPRESSORS = ["gzip", "bzip2", "lzma"]
ENCRYPTORS = ["xor", "aes128", "aes256", "chacha20"]


def source(modules, security=""):
    return "@DLM(\n" + "".join(f"  {m}\n" for m in modules) + ")\n" + security + DATA


def build(folder, modules, security="", name="app"):
    path = folder / f"{name}.zelk"
    path.write_text(source(modules, security))
    ZelkDatabase.load(str(path))
    return folder / f"{name}.zelk.enc", folder / f"{name}.zelk.key"


def check(db):
    assert db.get_string("server.host") == "db.internal"
    assert db.get_int("server.port") == 5432
    assert db.get_json("tags") == '["a","b"]'
    assert db.get_double("ratio") == 0.5


def message(call):
    with pytest.raises(ZelkError) as info:
        call()
    return str(info.value)


PAIRS = [(c, e) for c in COMPRESSORS + [None] for e in ENCRYPTORS + [None] if c or e]


@pytest.mark.parametrize("compressor, encryptor", PAIRS)
def test_every_pair_round_trips_with_its_key_file(tmp_path, compressor, encryptor):
    modules = [f"DCompressor.{compressor}"] * bool(compressor) + [f"DEncryptor.{encryptor}"] * bool(encryptor)
    enc, key = build(tmp_path, modules)
    check(ZelkDatabase.load_encrypted(str(enc)))
    check(ZelkDatabase.load_encrypted(str(enc), key_path=str(key)))
    assert ("@KEY_ENCRYPTION(" in key.read_text()) == bool(encryptor)
    assert ("@KEY_COMPRESSION(" in key.read_text()) == bool(compressor)


# A compressed-only output is the standard stream of its format and nothing else: the common
# readers open it and find the packed image, whole, with its digest.
@pytest.mark.parametrize("compressor, readers", [
    ("gzip", [gzip.decompress, lambda b: zlib.decompress(b, wbits=31)]),
    ("bzip2", [bz2.decompress]),
    ("lzma", [lambda b: lzma.decompress(b, format=lzma.FORMAT_XZ)]),
])
def test_compressed_outputs_are_standard_streams(tmp_path, compressor, readers):
    enc, key = build(tmp_path, [f"DCompressor.{compressor}"])
    stream = enc.read_bytes()
    images = [read(stream) for read in readers]
    image = images[0]
    assert images == [image] * len(readers)
    assert image[:7] == b"KLEZ\x01\x00\x00"
    assert hashlib.sha256(image[:-32]).digest() == image[-32:]
    assert f"  original_size -> {len(image)},\n" in key.read_text()
    if compressor == "gzip":
        assert stream[:10] == bytes.fromhex("1f8b08000000000002ff")


@pytest.mark.parametrize("encryptor", ENCRYPTORS)
def test_password_mode_round_trips(tmp_path, monkeypatch, encryptor):
    monkeypatch.setenv("ZELK_DLM_PASSWORD", "correct horse")
    # (XOR derives no key, so it takes no derivation settings.)
    security = '@SECURITY(encryption -> { mode = "password" })\n' if encryptor == "xor" else CHEAP_PASSWORD
    enc, key = build(tmp_path, ["DCompressor.gzip", f"DEncryptor.{encryptor}"], security)
    assert "key_data" not in key.read_text()
    check(ZelkDatabase.load_encrypted_password(str(enc), "correct horse"))
    assert message(lambda: ZelkDatabase.load_encrypted_password(str(enc), "wrong horse")).startswith(
        "[zelk:load_encrypted_password] Reverse pipeline failed: ")
    # The key file says a password is needed: the keyfile loader asks for it.
    assert message(lambda: ZelkDatabase.load_encrypted(str(enc))).startswith(
        "[zelk:load_encrypted] Password required for decryption.")


def test_password_mode_needs_the_environment_variable(tmp_path, monkeypatch):
    monkeypatch.delenv("ZELK_DLM_PASSWORD", raising=False)
    path = tmp_path / "app.zelk"
    path.write_text(source(["DEncryptor.aes256"], CHEAP_PASSWORD))
    assert message(lambda: ZelkDatabase.load(str(path))) == (
        "[zelk:load] DLM pipeline failed: [\"Encryption mode is 'password' but no password was provided."
        f" Set ZELK_DLM_PASSWORD.\"]\n  in {path}")
    assert sorted(os.listdir(tmp_path)) == ["app.zelk"]


def test_a_password_load_needs_a_protected_file_and_its_key_file(tmp_path):
    enc, key = build(tmp_path, ["DEncryptor.chacha20"])
    assert message(lambda: ZelkDatabase.load_encrypted_password(str(enc), "any")) == (
        f"[zelk:load_encrypted_password] File is not password-protected\n  in {enc}")
    key.unlink()
    assert message(lambda: ZelkDatabase.load_encrypted_password(str(enc), "any")) == (
        f"[zelk:load_encrypted_password] Key file 'app.zelk.key' not found. Searched in: {tmp_path}\n  in {enc}")


def test_a_key_file_of_another_build_does_not_open_the_data(tmp_path):
    enc, key = build(tmp_path, ["DEncryptor.aes256"])
    other = tmp_path / "other"
    other.mkdir()
    _, other_key = build(other, ["DEncryptor.aes256"])
    assert message(lambda: ZelkDatabase.load_encrypted(str(enc), key_path=str(other_key))).startswith(
        "[zelk:load_encrypted] Reverse pipeline failed: ")


@pytest.mark.parametrize("modules", [["DEncryptor.aes128"], ["DCompressor.lzma"],
                                     ["DCompressor.gzip", "DEncryptor.xor"]])
@pytest.mark.parametrize("damage", ["flip", "truncate"])
def test_damaged_data_files_fail(tmp_path, modules, damage):
    enc, _ = build(tmp_path, modules)
    data = bytearray(enc.read_bytes())
    if damage == "flip":
        data[len(data) // 2] ^= 0x40
    else:
        del data[len(data) // 2:]
    os.chmod(enc, 0o600)
    enc.write_bytes(bytes(data))
    assert re.match(r"^\[zelk:load_encrypted\] (Reverse pipeline failed|Binary deserialization failed): ",
                    message(lambda: ZelkDatabase.load_encrypted(str(enc))))


def edit_key(key, change):
    text = key.read_text()
    os.chmod(key, 0o600)
    key.write_text(change(text))


@pytest.mark.parametrize("change, expected", [
    (lambda t: t.replace("@KEY_PIPELINE(", "@KEY_PIPELINE_GONE("),
     "Failed to parse key file content: Failed to parse key file: Missing @KEY_PIPELINE section in key file"),
    (lambda t: re.sub(r'key_data -> "[^"]*"', 'key_data -> "not base64!"', t),
     "Reverse pipeline failed: [\"Invalid key_data in key file: "),
    (lambda t: re.sub(r'key_data -> "[^"]*"', 'key_data -> "AAAAAAA="', t),
     "Reverse pipeline failed: [\"Invalid key_data in key file: expected 32 bytes, got 5"),
    (lambda t: t.replace('algorithm -> "aes256-gcm"', 'algorithm -> "aes-256"'),
     "Reverse pipeline failed: [\"Unknown encryption algorithm in key file: 'aes-256'\"]"),
])
def test_corrupt_key_files_fail_with_their_fault(tmp_path, change, expected):
    enc, key = build(tmp_path, ["DEncryptor.aes256"])
    edit_key(key, change)
    assert message(lambda: ZelkDatabase.load_encrypted(str(enc))).startswith("[zelk:load_encrypted] " + expected)


@pytest.mark.parametrize("field, value", [("kdf_memory", 4294967295), ("kdf_iterations", 4000000000),
                                          ("kdf_parallelism", 100000), ("kdf_memory", 2097152)])
def test_hostile_argon2_parameters_fail_fast(tmp_path, monkeypatch, field, value):
    monkeypatch.setenv("ZELK_DLM_PASSWORD", "pw")
    enc, key = build(tmp_path, ["DEncryptor.chacha20"], CHEAP_PASSWORD)
    edit_key(key, lambda t: re.sub(rf"{field} -> \d+", f"{field} -> {value}", t))
    start = time.monotonic()
    assert message(lambda: ZelkDatabase.load_encrypted_password(str(enc), "pw")).startswith(
        "[zelk:load_encrypted_password] Reverse pipeline failed: ")
    assert time.monotonic() - start < 1.0


def test_outputs_are_private_and_rebuild_over_read_only_files(tmp_path):
    enc, key = build(tmp_path, ["DCompressor.gzip", "DEncryptor.aes128"])
    for _ in range(2):
        assert stat.S_IMODE(os.stat(key).st_mode) & 0o077 == 0
        assert stat.S_IMODE(os.stat(key).st_mode) & 0o222 == 0
        assert stat.S_IMODE(os.stat(enc).st_mode) & 0o222 == 0
        ZelkDatabase.load(str(tmp_path / "app.zelk"))
    check(ZelkDatabase.load_encrypted(str(enc)))
    assert sorted(os.listdir(tmp_path)) == ["app.zelk", "app.zelk.enc", "app.zelk.key"]


# A rebuild that cannot write its files fails and leaves the earlier pair as it was. The child
# runs under a file size limit, which stops any write whoever the user is (root included).
def test_an_unwritable_output_keeps_the_previous_pair(tmp_path):
    enc, key = build(tmp_path, ["DCompressor.lzma", "DEncryptor.chacha20"])
    before = enc.read_bytes(), key.read_text()
    big = tmp_path / "app.zelk"
    filler = '\n  filler = "' + "x" * 4000 + '"'
    big.write_text(source(["DEncryptor.chacha20"]).replace("ratio = 0.5", "ratio = 0.5" + filler))

    def limit():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))

    code = ("from tallowcrest.zelk import ZelkDatabase, ZelkError\n"
            f"try:\n    ZelkDatabase.load({str(big)!r})\nexcept ZelkError as e:\n    print(e)\n")
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, preexec_fn=limit, timeout=60)
    assert child.stdout.startswith("[zelk:load] DLM pipeline failed: [\"Failed to write encrypted file: "), child.stderr
    assert (enc.read_bytes(), key.read_text()) == before
    assert sorted(os.listdir(tmp_path)) == ["app.zelk", "app.zelk.enc", "app.zelk.key"]
    check(ZelkDatabase.load_encrypted(str(enc)))


@pytest.mark.parametrize("name", ['x"\n@KEY_ENCRYPTION(\n  algorithm -> "none",\n)', "it's (really) ours",
                                  "tab\there\r"])
def test_hostile_source_names_round_trip(tmp_path, name):
    enc, key = build(tmp_path, ["DCompressor.gzip"], name=name)
    assert "@KEY_ENCRYPTION(" not in key.read_text().replace("?@KEY_ENCRYPTION(", "")
    check(ZelkDatabase.load_encrypted(str(enc)))


# Eight processes decrypt at once: no load writes key text anywhere, so none can read
# another's or leave one behind.
def test_concurrent_processes_share_no_temporary_files(tmp_path):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    pairs = [build(tmp_path, [f"DEncryptor.{e}", "DCompressor.gzip"], name=f"app{i}")
             for i, e in enumerate(ENCRYPTORS * 2)]
    code = textwrap.dedent("""
        import sys
        from tallowcrest.zelk import ZelkDatabase
        for _ in range(20):
            assert ZelkDatabase.load_encrypted(sys.argv[1]).get_int("server.port") == 5432
        print("ok")
    """)
    env = dict(os.environ, TMPDIR=str(tmp))
    children = [subprocess.Popen([sys.executable, "-c", code, str(enc)], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True) for enc, _ in pairs]
    assert [c.communicate(timeout=120)[0] for c in children] == ["ok\n"] * 8
    assert os.listdir(tmp) == []


# The encrypted form holds every kind of value the source does, imported enums included.
def test_the_encrypted_load_holds_the_same_data_as_the_source(tmp_path):
    example = (Path(__file__).resolve().parents[2] / "examples" / "service.zelk").read_text()
    (tmp_path / "lib.zelk").write_text("@ENUMS(Color { Red, Green = 7, Blue })\n@DATA(z = 1)\n")
    text = example.replace("@DATA(", '@IMPORTS(lib from "lib.zelk")\n@DLM(\n  DCompressor.lzma\n'
                           '  DEncryptor.aes256\n)\n@DATA(\n  accent = lib.Color.Green', 1)
    path = tmp_path / "service.zelk"
    path.write_text(text)
    plain = ZelkDatabase.load(str(path))
    encrypted = ZelkDatabase.load_encrypted(str(tmp_path / "service.zelk.enc"))
    # The binary form writes an opaque colour and a UTC time as the source writes them.
    assert encrypted.to_table() == plain.to_table()
    assert encrypted.get_json("accent") == '{"enum_name":"lib.Color","field_name":"Green","value":7}'


@pytest.mark.parametrize("key_path, reason", [("/dev/zero", "not a regular file"), (".", "Is a directory")])
def test_key_paths_that_are_not_key_files_fail(tmp_path, key_path, reason):
    enc, _ = build(tmp_path, ["DEncryptor.aes256"])
    key_path = str(tmp_path) if key_path == "." else key_path
    assert message(lambda: ZelkDatabase.load_encrypted(str(enc), key_path=key_path)) == (
        f"[zelk:load_encrypted] Failed to read key file '{key_path}': {reason}\n  in {enc}")


# Builds replacing a pair while other processes load it: every load sees one build's data with
# the same build's key, and the pair left at the end is whole.
def test_loads_during_rebuilds_see_whole_pairs(tmp_path):
    enc, _ = build(tmp_path, ["DCompressor.gzip", "DEncryptor.aes128"])
    code = textwrap.dedent("""
        import sys
        from tallowcrest.zelk import ZelkDatabase
        for _ in range(50):
            if sys.argv[1] == "build":
                ZelkDatabase.load(sys.argv[2])
            else:
                assert ZelkDatabase.load_encrypted(sys.argv[2]).get_int("server.port") == 5432
        print("ok")
    """)
    jobs = [("build", tmp_path / "app.zelk")] * 4 + [("load", enc)] * 4
    children = [subprocess.Popen([sys.executable, "-c", code, kind, str(path)], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True) for kind, path in jobs]
    assert [c.communicate(timeout=120)[0] for c in children] == ["ok\n"] * 8
    check(ZelkDatabase.load_encrypted(str(enc)))
    assert sorted(os.listdir(tmp_path)) == ["app.zelk", "app.zelk.enc", "app.zelk.key"]


# The binary form counts 100-nanosecond ticks: a fraction of a second survives to the tick,
# written with the digits it needs; the instant is kept, in UTC.
@pytest.mark.parametrize("written, read", [
    ("2024-05-01T12:30:45.75+02:00", "2024-05-01T10:30:45.75Z"),
    ("2024-05-01T12:30:45+02:00", "2024-05-01T10:30:45Z"),
    ("2024-05-01T00:00:00.1234567891Z", "2024-05-01T00:00:00.1234567Z"),
    ("1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"),
])
def test_an_encrypted_round_trip_keeps_fractions_of_a_second(tmp_path, written, read):
    path = tmp_path / "app.zelk"
    path.write_text(f"@DLM(DCompressor.gzip)\n@DATA(ts = {written})\n")
    ZelkDatabase.load(str(path))
    assert ZelkDatabase.load_encrypted(str(tmp_path / "app.zelk.enc")).to_table()["ts"] == read


def repack(enc, change):
    """Rewrites the gzip-only data file with `change` applied to the image's header, under a
    recomputed digest."""
    image = bytearray(gzip.decompress(enc.read_bytes()))
    change(image)
    image[-32:] = hashlib.sha256(image[:-32]).digest()
    enc.chmod(0o644)
    enc.write_bytes(gzip.compress(bytes(image)))


# A positive section count is read entry by entry: the first entry past the data names the
# fault. With no entries to read, the table's position is never looked at.
def test_a_section_count_beyond_the_table_fails_at_the_first_missing_entry(tmp_path):
    enc, _ = build(tmp_path, ["DCompressor.gzip"])
    image = gzip.decompress(enc.read_bytes())
    table = int.from_bytes(image[12:16], "little")
    fitting = (len(image) - 32 - table) // 12
    repack(enc, lambda b: b.__setitem__(slice(8, 12), (fitting + 1).to_bytes(4, "little")))
    assert message(lambda: ZelkDatabase.load_encrypted(str(enc))) == (
        '[zelk:load_encrypted] Binary deserialization failed: ["[DeserializationFailed] at OffsetTable: '
        f'Failed to read offset entry {fitting}: failed to fill whole buffer"]\n  in {enc}')
    repack(enc, lambda b: (b.__setitem__(slice(8, 12), bytes(4)),
                           b.__setitem__(slice(12, 16), (len(b) + 100).to_bytes(4, "little"))))
    assert ZelkDatabase.load_encrypted(str(enc)).entry_count == 0


# The loader completes the SECURITY section of the copy it packs, as the Parts say, so its
# two lines stand between the start of the build and the packing.
def test_the_build_logs_the_completion_of_the_packed_security_section(tmp_path, capfd):
    build(tmp_path, ["DEncryptor.chacha20"])
    log = capfd.readouterr().err
    start = log.index("DCompressor/DEncryptor detected - generating binary files")
    end = log.index("Binary serialization complete: ")
    packed = log[start:end]
    assert "[SecurityUtilities] Encryption algorithm detected: chacha20-poly1305" in packed
    assert "[SecurityUtilities] \u2705 SECURITY section validated with 3 entries" in packed


# The build refuses what a reader would refuse, as soon as the section is read: every file it
# writes can be read back.
@pytest.mark.parametrize("memory, iterations, fault", [
    (2097152, 1, "memory 2097152 KiB exceeds the limit of 1048576 KiB"),
    (1048576, 2, "memory 1048576 KiB x 2 iterations exceeds the limit of 1048576 KiB-passes"),
])
def test_the_build_refuses_argon2_work_beyond_the_cap(tmp_path, monkeypatch, memory, iterations, fault):
    monkeypatch.setenv("ZELK_DLM_PASSWORD", "pw")
    security = (f'@SECURITY(encryption -> {{ mode = "password", kdf_memory = {memory}, '
                f'kdf_iterations = {iterations}, kdf_parallelism = 4 }})\n')
    start = time.monotonic()
    error = message(lambda: build(tmp_path, ["DEncryptor.aes256"], security))
    assert time.monotonic() - start < 1.0
    assert error.startswith("[zelk:load] Semantic analysis failed: ") and f"Invalid Argon2 parameters: {fault}" in error
    assert not (tmp_path / "app.zelk.enc").exists()
