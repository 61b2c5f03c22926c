"""Files a load writes or trusts beside its source: an audit file is never written through a
second name of another file, outputs replace such a name instead of writing into it, and a
key file other users may write is refused."""

import os
import stat

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkError

from test_encrypted import build, check, message


# ---- hard links ----------------------------------------------------------------------------

# A hard link is a second name of a file that lives elsewhere too: appending the audit entry
# or making the file read-only through it would change the other file.
@pytest.mark.parametrize("auditor", ["diy", "enhanced"])
@pytest.mark.parametrize("first_load", [False, True], ids=["linked before any load", "linked after a load"])
def test_a_hard_linked_audit_file_is_refused_and_its_other_name_untouched(tmp_path, auditor, first_load):
    src = tmp_path / "s.zelk"
    src.write_text(f"@DLM(DAuditor.{auditor})\n@DATA(x = 1)\n")
    audit = tmp_path / "s.zelk.au"
    victim = tmp_path / "victim.txt"
    if first_load:
        ZelkDatabase.load(str(src))  # a real audit file, then a second name for it
        os.link(audit, victim)
        before = victim.read_text()
    else:
        victim.write_text("mine\n")
        victim.chmod(0o644)
        os.link(victim, audit)
        before = "mine\n"
    mode = stat.S_IMODE(victim.stat().st_mode)
    with pytest.raises(ZelkError) as info:
        ZelkDatabase.load(str(src))
    assert f"Audit file '{audit}' is a hard link (2 names); it is left untouched" in str(info.value)
    assert victim.read_text() == before
    assert stat.S_IMODE(victim.stat().st_mode) == mode


# The outputs of an encrypted build are written aside and renamed into place, so a second name
# planted under theirs is replaced, never written through.
@pytest.mark.parametrize("output", ["s.zelk.enc", "s.zelk.key"])
def test_encrypted_outputs_replace_a_hard_link_instead_of_writing_into_it(tmp_path, output):
    victim = tmp_path / "victim.txt"
    victim.write_text("mine\n")
    os.link(victim, tmp_path / output)
    enc, key = build(tmp_path, ["DEncryptor.aes256"], name="s")
    assert victim.read_text() == "mine\n"
    assert (tmp_path / output).stat().st_nlink == 1
    check(ZelkDatabase.load_encrypted(str(enc), key_path=str(key)))


# ---- key file modes ----------------------------------------------------------------------

LOADERS = {
    "explicit key path": lambda enc, key: ZelkDatabase.load_encrypted(str(enc), key_path=str(key)),
    "key found beside the data": lambda enc, key: ZelkDatabase.load_encrypted(str(enc)),
}


# A key decides what a load trusts: one others may write could be another's key.
@pytest.mark.parametrize("mode", [0o666, 0o777, 0o602], ids=oct)
@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_a_key_file_others_may_write_is_refused(tmp_path, mode, loader):
    enc, key = build(tmp_path, ["DEncryptor.aes256"])
    key.chmod(mode)
    text = message(lambda: loader(enc, key))
    assert f"Failed to read key file '{key}': key file is writable by other users (mode {mode:04o}); " \
           "allow only its owner to write it" in text


# Modes that keep the key its owner's load; one others may read warns that the secret is shared.
@pytest.mark.parametrize("mode, warns", [(0o400, False), (0o600, False), (0o660, False), (0o644, True)], ids=str)
@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_a_key_file_others_may_read_loads_with_a_warning(tmp_path, capfd, mode, warns, loader):
    enc, key = build(tmp_path, ["DEncryptor.aes256"])
    key.chmod(mode)
    capfd.readouterr()
    check(loader(enc, key))
    warning = f"key file '{key}' is readable by other users (mode {mode:04o})"
    assert (warning in capfd.readouterr().err) == warns
