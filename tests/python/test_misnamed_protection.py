"""A mistake in a name (a section, a block, a field, a pin, a feature) never makes a build
weaker than its source asks for while the load reports success: either the load fails and
writes nothing, or the files written are what the valid source would have written. Every
build is checked on the files it wrote: the key file and the encrypted data."""

import base64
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
    for body, found in [("@DATA(a = 1)\nb = 2\n", "Identifier(b)"),
                        ("@DATA(\n  a = g(1))\n  b = 2\n", "Identifier(b)"),
                        ("@ENUMS(E { A }) 7\n@DATA(a = 1)\n", "Integer(7)")]:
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
