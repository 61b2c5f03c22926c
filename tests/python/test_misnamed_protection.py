"""A mistake in a name (a section, a block, a field, a pin, a feature) never makes a build
weaker than its source asks for while the load reports success: either the load fails and
writes nothing, or the files written are what the valid source would have written. Every
build is checked on the files it wrote: the key file and the encrypted data."""

import base64
import hashlib
import re

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError, ZelkMerger

from test_protected_builds import CHEAP, MODES, SECRET, config, outcome, password, readable, refused  # noqa: F401


def key_sections(path):
    """The key file as {section: {field: value}}, values as written (quotes removed)."""
    sections = {}
    current = None
    for line in path.read_text().splitlines():
        if m := re.fullmatch(r"@(KEY_\w+)\(", line):
            current = sections.setdefault(m.group(1), {})
        elif current is not None and (m := re.fullmatch(r"\s+(\w+) -> (.*?),?", line)):
            current[m.group(1)] = m.group(2).strip('"')
    return sections


# ---- a section header of no known section ----------------------------------------------------

# A header of no known section, at the start of a line, is never read as part of the section
# before it, whether that section closed just before it or was left open: its settings would
# be lost without a word.
UNKNOWN_HEADERS = [
    # (source after CONFIG, words the failure names)
    ('@DLM(DEncryptor.aes256)\n@DATA(token = "hunter2")\n@SECURTY(encryption -> { mode = "password" })\n',
     ["unknown section '@SECURTY' — did you mean '@SECURITY'?"]),
    ("@QUICKFUNCS(\n~one<int>() => global { return 1 }\n)\n@DAT(\n  a = 1\n)\n",
     ["unknown section '@DAT' — did you mean '@DATA'?"]),
    ("@DATA(\n  a = 1\n@Enum(\n  E { A }\n)\n", ["unknown section '@Enum' — did you mean '@ENUMS'?"]),
    ('@DATA(a = 1) @securty(encryption -> { mode = "password" })\n', ["'@securty'", "'@SECURITY'"]),
    ("@IMPORTS()\n@DLMDEncryptor.aes256)\n@DATA(a = 1)\n", ["unknown section '@DLMDEncryptor'"]),
    ("@DATA(a = 1)\n@NOTES(\n  b = 2\n)\n",
     ["unknown section '@NOTES' — the sections are @CONFIG, @IMPORTS, @DLM, @ENUMS, @QUICKFUNCS, @DATA and "
      "@SECURITY"]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("body, needles", UNKNOWN_HEADERS)
def test_an_unknown_section_header_fails_the_load(tmp_path, password, mode, body, needles):
    refused(tmp_path, config(mode) + body, *needles)


# What a section's ')' leaves after it stands between sections, where only a section keyword
# may stand; a stray ')' inside a section that its own ')' closes later stays that section's
# fault.
@pytest.mark.parametrize("mode", MODES)
def test_a_token_between_sections_fails_in_every_mode(tmp_path, mode):
    for body, found in [("@DATA(a = 1)\nb = 2\n", "the name 'b'"),
                        ("@DATA(\n  a = g(1))\n  b = 2\n", "the name 'b'"),
                        ("@ENUMS(E { A }) 7\n@DATA(a = 1)\n", "the number 7")]:
        refused(tmp_path, config(mode) + body, f"Expected section keyword, found: {found}")


@pytest.mark.parametrize("mode", ["continue", "recover"])
def test_a_stray_paren_inside_a_closed_section_still_costs_only_itself(mode):
    db = ZelkDatabase.load_str(config(mode) + "@DATA(\n  a = 1)\n  b = 2\n)\n@ENUMS(E { A })\n")
    assert db.get_int("b") == 2


# The merges compile every source the same way.
@pytest.mark.parametrize("body, needle", [
    ('@DATA(x = 1)\n@SECURTY(encryption -> { mode = "password" })\n', "'@SECURTY'"),
    ('@DLM(DEncryptor.aes256)\n@SECURITY(crypto -> { mode = "password" })\n@DATA(x = 1)\n', "'crypto'"),
    ('@DLM(DEncryptor.aes128)\n@SECURITY(encryption -> { key_length = 32 })\n@DATA(x = 1)\n', "16-byte key"),
    ('@DLM(DEncryptor.aes256)\n@SECURITY(encryption -> { kdf_memory = 65536 })\n@DATA(x = 1)\n', "'kdf_memory'"),
])
def test_a_merge_refuses_a_source_with_a_mistaken_name(password, body, needle):
    with pytest.raises(ZelkError) as info:
        ZelkMerger().merge_strings([("a", config("continue") + body, 1.0), ("b", "@DATA(y = 2)", 1.0)])
    assert needle in str(info.value)


# ---- SECURITY block names --------------------------------------------------------------------

# With a build to write, a block the build would pass over fails the load naming the names it
# knows: `crypto` read as nothing would turn password mode into a key stored beside the data.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("block", ["crypto", "enc", "encryption_settings"])
def test_an_unknown_security_block_fails_a_build(tmp_path, password, mode, block):
    text = (config(mode) + f'@DLM(DEncryptor.aes256)\n@SECURITY(\n  {block} -> {{ mode = "password" }}\n)\n'
            f'@DATA(token = "{SECRET}")\n')
    refused(tmp_path, text, f"Unknown security block '{block}' (line 4, column 3)",
            "'encryption', 'validation', 'keystore', 'override' or 'metadata'")


def test_an_unknown_security_block_without_a_build_only_warns():
    db = ZelkDatabase.load_str('@SECURITY(crypto -> { mode = "password" })\n@DATA(x = 1)\n')
    assert db.get_int("x") == 1


# ---- key lengths -------------------------------------------------------------------------------

# Each encryptor uses one key length: another written in the source is refused, never replaced.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("encryptor, length, used", [
    ("aes128", 32, 16), ("aes256", 64, 32), ("chacha20", 8, 32), ("xor", 16, 32), ("aes256", 256, 32)])
def test_a_key_length_the_encryptor_cannot_give_fails(tmp_path, mode, encryptor, length, used):
    text = (config(mode) + f"@DLM(DEncryptor.{encryptor})\n"
            f'@SECURITY(encryption -> {{ mode = "keyfile", key_length = {length} }})\n@DATA(token = "{SECRET}")\n')
    refused(tmp_path, text, f"'key_length' is {length} (line 3", f"DEncryptor.{encryptor}", f"{used}-byte key")


# Key derivation settings tell of a password build: in a block whose mode is another, or that
# names none (keyfile, by default), they are refused, never passed over for a key file.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("fields, needles", [
    ("kdf_memory = 65536, kdf_iterations = 3", ["'kdf_memory'", "'keyfile' (no mode is given)"]),
    ('mode = "keyfile", kdf = "argon2id"', ["'kdf'", "the mode here is 'keyfile':"]),
])
def test_key_derivation_settings_outside_password_mode_fail(tmp_path, password, mode, fields, needles):
    text = (config(mode) + f"@DLM(DEncryptor.aes256)\n@SECURITY(encryption -> {{ {fields} }})\n"
            f'@DATA(token = "{SECRET}")\n')
    refused(tmp_path, text, "read in password mode only", *needles)


@pytest.mark.parametrize("encryptor, used", [("aes128", 16), ("aes256", 32), ("chacha20", 32), ("xor", 32)])
def test_the_key_length_the_encryptor_uses_builds(tmp_path, encryptor, used):
    text = (f"@DLM(DEncryptor.{encryptor})\n"
            f'@SECURITY(encryption -> {{ mode = "keyfile", key_length = {used} }})\n@DATA(token = "{SECRET}")\n')
    error, _ = outcome(tmp_path, text)
    assert error is None
    written = key_sections(tmp_path / "s.zelk.key")["KEY_ENCRYPTION"]
    assert written["key_length"] == str(used)
    assert len(base64.b64decode(written["key_data"])) == used
    assert not readable((tmp_path / "s.zelk.enc").read_bytes())


# ---- pinned imports ----------------------------------------------------------------------------

LIBRARY = "@QUICKFUNCS(\n~f<int>() => global { return 7 }\n)\n@DATA(z = 1)\n"
OTHER = "@QUICKFUNCS(\n~g<int>() => global { return 3 }\n)\n@DATA(z = 1)\n"


# A pin that is not a hash string never lets the file in unchecked: the declaration is left
# out whole, so its alias resolves to nothing (a use of it fails the load), and the other
# imports stay. The pinned file here does not exist: it is never even looked for.
# A pin whose `verify` is dropped or misspelt leaves something unreadable after the path: it
# is taken for the pin it may be.
HASH = '"sha256:' + "0" * 64 + '"'
PINS = ["verify $" + HASH, "verify 5", "verify sha256", "verify sha256:abc", HASH, "verfy " + HASH]


def pinned_source(mode, pin, use):
    return (config(mode) + f'@IMPORTS(\n  l from "lib.zelk" {pin}\n  m from "other.zelk"\n)\n'
            f"@DATA(\n  x = {use}\n  y = m.g()\n)\n")


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("pin", PINS)
def test_a_pin_that_is_not_a_hash_string_drops_the_import(tmp_path, mode, pin):
    (tmp_path / "other.zelk").write_text(OTHER)
    main = tmp_path / "main.zelk"
    main.write_text(pinned_source(mode, pin, "1"))
    if mode == "halt":
        with pytest.raises(ZelkError, match="Expected hash string after 'verify'|Expected ',' or '\\)' after import"):
            ZelkDatabase.load(str(main))
        return
    db = ZelkDatabase.load(str(main))
    assert (db.get_int("x"), db.get_int("y")) == (1, 3)
    (tmp_path / "lib.zelk").write_text(LIBRARY)
    main.write_text(pinned_source(mode, pin, "l.f()"))
    with pytest.raises(ZelkError, match="Namespace 'l' not found"):
        ZelkDatabase.load(str(main))


# ---- a feature gate that leaves @DLM out ------------------------------------------------------

# The gate leaves @DLM out; what then asks for encryption could no longer be carried out, and
# the load fails as an encryption block without an encryptor does.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("security", ['@SECURITY(encryption -> { mode = "password" })\n', ""])
def test_a_gated_dlm_section_with_encryption_asked_fails(tmp_path, password, mode, security):
    text = (f'@CONFIG(features -> "data, enums, security", error_handling -> {mode})\n'
            f'@DLM(DCompressor.gzip, DEncryptor.aes256)\n{security}@DATA(token = "{SECRET}")\n')
    error = refused(tmp_path, text, "@DLM is not allowed with current feature settings")
    if mode != "halt":
        assert "(line 2), but " in error and "asks for encryption" in error


# An imported file is read through the same gate, also where its sections are parsed side by
# side: its own features leave its @DLM out while it asks for encryption, and the import fails
# as the file loaded alone does, whatever mode the importer is in.
@pytest.mark.parametrize("main_mode", MODES)
@pytest.mark.parametrize("mode", MODES)
def test_an_imported_file_whose_gate_leaves_out_its_encryptor_fails(tmp_path, password, mode, main_mode):
    (tmp_path / "lib.zelk").write_text(f'@CONFIG(features -> "data, enums, security", error_handling -> {mode})\n'
                                       f'@DLM(DCompressor.gzip, DEncryptor.aes256)\n@DATA(token = "{SECRET}")\n')
    main = tmp_path / "main.zelk"
    main.write_text(f'{config(main_mode)}@IMPORTS(l from "lib.zelk")\n@DATA(x = l.token)\n')
    with pytest.raises(ZelkError) as failure:
        ZelkDatabase.load(str(main))
    error = str(failure.value)
    assert "@DLM is not allowed with current feature settings" in error
    if mode != "halt":
        assert "(line 2), but " in error and "asks for encryption" in error
    assert sorted(p.name for p in tmp_path.iterdir()) == ["lib.zelk", "main.zelk"]


# With nothing asking for encryption the gate only leaves the section out, as before.
def test_a_gated_compressor_alone_is_left_out():
    db = ZelkDatabase.load_str('@CONFIG(features -> "data, security", error_handling -> continue)\n'
                               "@DLM(DCompressor.gzip)\n@DATA(x = 1)\n")
    assert db.get_int("x") == 1


# ---- SECURITY field names ----------------------------------------------------------------------

# Each block is read for its own fields only: a field written in another block, or one no block
# has, is read by nobody. With a build to write, the load fails naming the block, the field and
# the block it belongs in (or the block's own fields), whatever the case it is written in.
STRAY_FIELDS = [
    # (block as written, needles)
    ('validation -> { mode = "password" }',
     ["Setting 'mode' (line 4, column 19) belongs in security block 'encryption', not in 'validation'"]),
    ('keystore -> { mode = "password" }', ["Setting 'mode' (line 4, column 17) belongs in security block 'encryption', "
                                           "not in 'keystore'"]),
    ('override -> { kdf = "argon2id" }', ["Setting 'kdf'", "belongs in security block 'encryption', not in 'override'"]),
    ('metadata -> { owner = "ops", algorithm = "aes256" }',
     ["Setting 'algorithm'", "belongs in security block 'encryption', not in 'metadata'"]),
    ('encryption -> { mode = "keyfile", backup_count = 3 }',
     ["Setting 'backup_count'", "belongs in security block 'keystore', not in 'encryption'"]),
    ('Validation -> { MODE = "password" }', ["Setting 'MODE'", "belongs in security block 'encryption', not in "
                                             "'Validation'"]),
    ('validation -> { foo = 1 }', ["Unknown validation setting 'foo' (line 4, column 19)", "expected 'checksum_algorithm'"]),
    ('validation -> { checksum_algoritm = "sha256" }',
     ["Unknown validation setting 'checksum_algoritm'", "did you mean 'checksum_algorithm'?"]),
    ('keystore -> { backup_cont = 3 }', ["Unknown keystore setting 'backup_cont'", "did you mean 'backup_count'?"]),
    ('override -> { manual_key_warning = true }', ["Unknown override setting 'manual_key_warning'"]),
    ('validation -> { mdoe = "password" }', ["Unknown validation setting 'mdoe'",
                                             "did you mean 'mode', a setting of block 'encryption'?"]),
    ('encryption -> { mdoe = "password" }', ["Unknown encryption setting 'mdoe'", "did you mean 'mode'?"]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("block, needles", STRAY_FIELDS)
def test_a_field_its_block_does_not_read_fails_a_build(tmp_path, password, mode, block, needles):
    text = (config(mode) + f"@DLM(DEncryptor.aes256)\n@SECURITY(\n  {block}\n)\n"
            f'@DATA(token = "{SECRET}")\n')
    refused(tmp_path, text, *needles)


# A compressor alone builds too: the section is read the same way.
@pytest.mark.parametrize("block", ['validation -> { mode = "password" }', "keystore -> { foo = 1 }"])
def test_a_field_its_block_does_not_read_fails_a_compressed_build(tmp_path, block):
    refused(tmp_path, f'@DLM(DCompressor.gzip)\n@SECURITY(\n  {block}\n)\n@DATA(token = "{SECRET}")\n', "(line 3, column")


# Every block's own fields, and notes of any name in metadata, build.
def test_every_block_with_its_own_fields_builds(tmp_path):
    text = ('@DLM(DEncryptor.aes256)\n@SECURITY(\n  encryption -> { mode = "keyfile", algorithm = "aes256-gcm" }\n'
            '  validation -> { checksum_algorithm = "sha256", auth_tag_length = 128, hmac_algorithm = "hmac-sha256" }\n'
            '  keystore -> { auto_generate = true, backup_count = 3, backup_naming = "timestamp" }\n'
            "  override -> { manual_key_warning_accepted = false }\n"
            '  metadata -> { owner = "ops", reviewed = "2026-01-01" }\n)\n'
            f'@DATA(token = "{SECRET}")\n')
    error, _ = outcome(tmp_path, text)
    assert error is None, error
    assert len(base64.b64decode(key_sections(tmp_path / "s.zelk.key")["KEY_ENCRYPTION"]["key_data"])) == 32
    assert not readable((tmp_path / "s.zelk.enc").read_bytes())


# Without a module in @DLM nothing is built: such a field is only warned about, as an unknown
# block is.
def test_a_field_its_block_does_not_read_without_a_build_is_warned_about(capfd):
    db = ZelkDatabase.load_str('@CONFIG(debug_mode -> regular)\n@SECURITY(validation -> { mode = "password" })\n'
                               "@DATA(x = 1)\n")
    assert db.get_int("x") == 1
    assert "belongs in security block 'encryption', not in 'validation'" in capfd.readouterr().err


# The merges compile every source the same way.
def test_a_merge_refuses_a_field_its_block_does_not_read(password):
    body = '@DLM(DEncryptor.aes256)\n@SECURITY(validation -> { mode = "password" })\n@DATA(x = 1)\n'
    with pytest.raises(ZelkError, match="belongs in security block 'encryption'"):
        ZelkMerger().merge_strings([("a", config("continue") + body, 1.0), ("b", "@DATA(y = 2)", 1.0)])


# ---- a key written in the source ---------------------------------------------------------------

KEY32 = base64.b64encode(bytes(range(32))).decode()
IV12 = base64.b64encode(bytes(range(12))).decode()


# The build makes its own key: manual mode, whose key the source holds in clear and whose IV
# would repeat with every build, is refused rather than built with another key than the one it
# names; a key or IV written under another mode is refused too, never passed over.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("fields, needle", [
    (f'mode = "manual", key = "{KEY32}", iv = "{IV12}"', "Encryption mode 'manual' (line 3, column 27) is not built"),
    (f'mode = "Manual", key = "{KEY32}", iv = "{IV12}"', "Encryption mode 'manual' (line 3"),
    ('mode = "manual"', "Encryption mode 'manual'"),
    (f'mode = "keyfile", key = "{KEY32}"', "Encryption setting 'key' (line 3"),
    (f'mode = "password", kdf = "argon2id", iv = "{IV12}"', "Encryption setting 'iv' (line 3"),
    (f'key = "{KEY32}"', "Encryption setting 'key'"),
])
def test_a_key_written_in_the_source_fails_a_build(tmp_path, password, mode, fields, needle):
    text = (config(mode) + f"@DLM(DEncryptor.aes256)\n@SECURITY(encryption -> {{ {fields} }})\n"
            f'@DATA(token = "{SECRET}")\n')
    refused(tmp_path, text, needle)


def test_manual_mode_without_a_build_only_warns():
    db = ZelkDatabase.load_str(f'@SECURITY(encryption -> {{ mode = "manual", key = "{KEY32}", iv = "{IV12}" }})\n'
                               "@DATA(x = 1)\n")
    assert db.get_int("x") == 1


# ---- one module of each kind ------------------------------------------------------------------

# The build runs one compressor, one encryptor and one auditor: a second of a kind would be
# dropped without a word, so it is refused naming both, in every mode.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("modules, needle", [
    ("DEncryptor.aes256, DCompressor.gzip, DCompressor.lzma",
     "@DLM names more than one compressor (DCompressor.gzip on line 2, DCompressor.lzma on line 2)"),
    ("DCompressor.bzip2,\n  DEncryptor.aes256,\n  DCompressor.gzip", "DCompressor.gzip on line 4"),
    ("DCompressor.gzip, DAuditor.diy, DAuditor.enhanced", "@DLM names more than one auditor"),
    ("DCompressor.gzip, DCompressor.lzma", "@DLM names more than one compressor"),
    ("DEncryptor.aes256, DEncryptor.chacha20", "@DLM names more than one encryptor"),
])
def test_a_second_module_of_a_kind_fails_the_build(tmp_path, mode, modules, needle):
    refused(tmp_path, config(mode) + f'@DLM({modules})\n@DATA(token = "{SECRET}")\n', needle)


def test_one_module_of_each_kind_builds_them_all(tmp_path):
    error, files = outcome(tmp_path, f'@DLM(DCompressor.lzma, DEncryptor.aes256, DAuditor.diy)\n'
                                     f'@DATA(token = "{SECRET}")\n')
    assert error is None, error
    assert {"s.zelk.enc", "s.zelk.key", "s.zelk.au"} <= set(files)
    assert set(key_sections(tmp_path / "s.zelk.key")["KEY_PIPELINE"]["modules"].split(",")) == {
        "DCompressor.lzma", "DEncryptor.aes256", "DAuditor.diy"}
    assert not readable((tmp_path / "s.zelk.enc").read_bytes())


# ---- a password of white space -----------------------------------------------------------------

# A password of white space alone is refused as an empty one is: the build (of a file; a
# string writes none) fails and writes nothing.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("encryptor", ["aes256", "xor"])
@pytest.mark.parametrize("value, needle", [
    ("", "Password cannot be empty"), (" ", "white space only"), ("\t \n", "white space only")])
def test_a_blank_password_fails_a_password_build(tmp_path, monkeypatch, mode, encryptor, value, needle):
    monkeypatch.setenv("ZELK_DLM_PASSWORD", value)
    cheap = "" if encryptor == "xor" else f", {CHEAP}"  # (XOR derives no key)
    text = (config(mode) + f'@DLM(DEncryptor.{encryptor})\n@SECURITY(encryption -> {{ mode = "password"'
            f"{cheap} }})\n@DATA(token = \"{SECRET}\")\n")
    error, files = outcome(tmp_path, text)
    assert error is not None and needle in error, error
    assert files == ["s.zelk"]


def test_a_password_with_spaces_around_it_builds(tmp_path, monkeypatch):
    monkeypatch.setenv("ZELK_DLM_PASSWORD", " pass word ")
    text = f'@DLM(DEncryptor.aes256)\n@SECURITY(encryption -> {{ mode = "password", {CHEAP} }})\n@DATA(token = "{SECRET}")\n'
    error, _ = outcome(tmp_path, text)
    assert error is None, error
    assert "key_data" not in key_sections(tmp_path / "s.zelk.key")["KEY_ENCRYPTION"]
    db = ZelkDatabase.load_encrypted_password(str(tmp_path / "s.zelk.enc"), " pass word ")
    assert db.get_string("token") == SECRET



# ---- one pin, read exactly ---------------------------------------------------------------------

RIGHT = '"sha256:' + hashlib.sha256(LIBRARY.encode()).hexdigest() + '"'

# Everything after an import's path up to the next declaration is one `verify` clause with its
# hash string, or nothing: a stray mark before, between or after its parts, or a second pin
# (which of two is meant cannot be told), leaves the declaration out whole, reported, in every
# mode; never imported against the first pin only, or unchecked. The other imports stay.
STRAY_PINS = [
    f", verify {HASH}", f", verify {RIGHT}", f"verify, {RIGHT}", f"verify {RIGHT} verify {HASH}",
    f"verify {HASH} verify {RIGHT}", f"verify {RIGHT}, verify {RIGHT}", f"verify {RIGHT} {RIGHT}",
    f"verify {RIGHT},,", f"verify {RIGHT} ;", f"; verify {RIGHT}", f"verify {RIGHT}\n  verify {RIGHT}",
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("pin", STRAY_PINS)
def test_a_pin_not_read_exactly_drops_the_import(tmp_path, mode, pin):
    (tmp_path / "lib.zelk").write_text(LIBRARY)
    (tmp_path / "other.zelk").write_text(OTHER)
    main = tmp_path / "main.zelk"
    main.write_text(pinned_source(mode, pin, "l.f()"))
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load(str(main))
    if mode == "halt":
        assert any(m in str(info.value) for m in ["Expected ',' or ')' after import", "before 'verify' in import 'l'",
                                                    "Import 'l' has more than one 'verify'",
                                                    "Expected hash string after 'verify'"]), str(info.value)
        return
    assert "Namespace 'l' not found" in str(info.value)
    main.write_text(pinned_source(mode, pin, "1"))
    db = ZelkDatabase.load(str(main))
    assert (db.get_int("x"), db.get_int("y")) == (1, 3)


# Two pins are named as such.
def test_two_pins_are_reported_as_two(tmp_path):
    (tmp_path / "lib.zelk").write_text(LIBRARY)
    (tmp_path / "other.zelk").write_text(OTHER)
    with pytest.raises(ZelkError, match="Import 'l' has more than one 'verify' clause"):
        ZelkDatabase.load_str(pinned_source("halt", f"verify {RIGHT} verify {HASH}", "1"))


# One pin, wherever the line breaks, with or without the ',' that separates declarations, is
# read and checked.
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("pin, right", [
    (f"verify {RIGHT}", True), (f"verify {RIGHT},", True), (f"\n    verify {RIGHT}", True),
    (f"verify\n    {RIGHT}", True), (f"verify /* pinned */ {RIGHT}", True), (f"// pinned\n    verify {RIGHT}", True),
    (f"verify {HASH}", False), (f"\n    verify {HASH},", False)])
def test_one_pin_is_read_and_checked(tmp_path, mode, pin, right):
    (tmp_path / "lib.zelk").write_text(LIBRARY)
    (tmp_path / "other.zelk").write_text(OTHER)
    main = tmp_path / "main.zelk"
    main.write_text(pinned_source(mode, pin, "l.f()"))
    if right:
        db = ZelkDatabase.load(str(main))
        assert (db.get_int("x"), db.get_int("y")) == (7, 3)
    else:
        with pytest.raises(ZelkError, match="Hash verification failed"):
            ZelkDatabase.load(str(main))


# ---- the same refusals through every door and spelling ----------------------------------------

# Each refusal above, written after a comment or a byte order mark, with the block name in
# capitals, is refused through a file, a string, and the merges of strings and of files.
NEIGHBOURS = [
    ('@DLM(DEncryptor.aes256)\n@SECURITY(\n  VALIDATION -> { /* moved */ mode = "password" }\n)\n',
     "belongs in security block 'encryption'"),
    ('@DLM(DEncryptor.aes256)\n@SECURITY(\n  // the keystore\n  keystore -> { Auto_Generat = true }\n)\n',
     "Unknown keystore setting 'Auto_Generat'"),
    (f'@DLM(DEncryptor.aes256)\n@SECURITY(encryption -> {{ /* k */ mode = "manual", key = "{KEY32}", iv = "{IV12}" }})\n',
     "Encryption mode 'manual'"),
    ("@DLM(\n  // two\n  DCompressor.gzip, DCompressor.bzip2\n)\n", "more than one compressor"),
    ('@IMPORTS(\n  l from "lib.zelk" /* pin */ , verify "sha256:' + "0" * 64 + '"\n)\n', "before 'verify' in import 'l'"),
]


@pytest.mark.parametrize("bom", ["", "\ufeff"])
@pytest.mark.parametrize("sections, needle", NEIGHBOURS)
def test_each_refusal_holds_through_every_door(tmp_path, password, bom, sections, needle):
    text = bom + "@CONFIG(error_handling -> halt)\n" + sections + f'@DATA(token = "{SECRET}")\n'
    refused(tmp_path, text, needle)
    other = tmp_path / "other.zelk"
    other.write_text("@DATA(y = 2)\n")
    source = tmp_path / "s.zelk"
    for door in [lambda: ZelkMerger().merge_strings([("a", text, 1.0), ("b", "@DATA(y = 2)", 1.0)]),
                 lambda: ZelkMerger().merge_files([str(source), str(other)])]:
        with pytest.raises(ZelkError) as info:
            door()
        assert needle in str(info.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["other.zelk", "s.zelk"]
