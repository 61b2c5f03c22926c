"""Audit trail: a file whose @DLM section names an auditor leaves one `@compilation` entry per
load in {stem}.zelk.au beside it; the Enhanced auditor adds a snapshot and a diff."""

import base64
import re
import stat

from tallowcrest.zelk import ZelkDatabase, ZelkError

RULE = "// " + "\u2500" * 3 + " Compilation History " + "\u2500" * 52


def load(path):
    return ZelkDatabase.load(str(path))


def entries(audit):
    return re.findall(r"^@compilation\($", audit.read_text(), re.M)


def fields(audit, key):
    """The values of the `key` lines; a summary without the snapshot it carries."""
    found = re.findall(rf'^  {key} -> (?:"(.*)"|(\d+)),$', audit.read_text(), re.M)
    return [re.sub(r' \| ast_snapshot -> "[^"]*"$', "", text) or number for text, number in found]


def snapshots(audit):
    """Every snapshot, found as the next audit's reader finds it."""
    return re.findall(r'ast_snapshot\s*->\s*"([^"]+)"', audit.read_text())


def test_each_load_appends_an_entry_to_a_read_only_file(tmp_path):
    src = tmp_path / "config.zelk"
    src.write_text("@DLM(DAuditor.diy)\n@DATA(port = 8080)\n")
    db = load(src)
    assert db.get_int("port") == 8080
    load(src)
    audit = tmp_path / "config.zelk.au"
    lines = audit.read_text().split("\n")
    assert lines[0] == "// QelScript Audit File v1.0.0"
    assert re.fullmatch(r"// Generated: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", lines[1])
    assert lines[2:9] == ["// Source: config.zelk", "", "@AUDIT_CONFIG(", '  source_file -> "config.zelk",',
                          "  max_entries -> 100,", '  format -> "structured",', lines[8]]
    assert lines[11] == RULE and len(lines[11].encode()) == 189
    assert fields(audit, "index") == ["1", "2"]
    assert fields(audit, "status") == ["SUCCESS", "SUCCESS"]
    assert fields(audit, "changes_summary") == ["none", "none"]
    assert audit.read_text().endswith(")\n\n")
    assert stat.S_IMODE(audit.stat().st_mode) == 0o444
    # Nothing else is written: no data file, no key file.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["config.zelk", "config.zelk.au"]


def test_the_hundred_and_first_load_rotates_to_an_archive(tmp_path):
    src = tmp_path / "app.zelk"
    src.write_text("@DLM(DAuditor)\n@DATA(x = 1)\n")
    for _ in range(101):
        load(src)
    archives = list(tmp_path.glob("app.zelk.au.archive_*"))
    assert len(archives) == 1
    assert re.fullmatch(r"app\.zelk\.au\.archive_\d{8}_\d{6}", archives[0].name)
    assert len(entries(archives[0])) == 100
    assert stat.S_IMODE(archives[0].stat().st_mode) & 0o222 == 0
    assert fields(tmp_path / "app.zelk.au", "index") == ["1"]


def test_enhanced_audits_diff_and_never_store_what_the_build_encrypts(tmp_path, monkeypatch):
    monkeypatch.delenv("ZELK_DLM_PASSWORD", raising=False)
    src = tmp_path / "secret.zelk"
    src.write_text('@DLM(DEncryptor.aes256, DAuditor.enhanced)\n@DATA(api_key = "TOPSECRET")\n')
    load(src)
    src.write_text('@DLM(DEncryptor.aes256, DAuditor.enhanced)\n@DATA(api_key = "TOPSECRET", more = 1)\n')
    load(src)
    audit = tmp_path / "secret.zelk.au"
    text = audit.read_text()
    assert "TOPSECRET" not in text
    assert len(snapshots(audit)) == 2
    for snapshot in snapshots(audit):
        assert b"TOPSECRET" not in base64.b64decode(snapshot, validate=True)
    summaries = fields(audit, "changes_summary")
    assert summaries[0] == "diff=Initial compilation"
    assert "1 modified" in summaries[1]
    assert stat.S_IMODE(audit.stat().st_mode) == 0o400
    # The data still loads back, and the load is audited beside the data file.
    assert ZelkDatabase.load_encrypted(str(tmp_path / "secret.zelk.enc")).get_string("api_key") == "TOPSECRET"
    assert fields(audit, "changes_summary")[-1] == "decryption: 1/1 ok"


def test_a_script_with_imported_enums_keeps_its_snapshot(tmp_path):
    (tmp_path / "lib.zelk").write_text("@ENUMS(Color { Red, Green = 7 })\n@DATA(z = 1)\n")
    src = tmp_path / "main.zelk"
    src.write_text('@IMPORTS(lib from "lib.zelk")\n@DLM(DAuditor.enhanced)\n@DATA(x = lib.Color.Green)\n')
    load(src)
    load(src)
    audit = tmp_path / "main.zelk.au"
    assert len(snapshots(audit)) == 2
    assert fields(audit, "changes_summary")[1] == "diff=2 added"


def test_a_failed_decryption_is_audited(tmp_path, monkeypatch):
    monkeypatch.delenv("ZELK_DLM_PASSWORD", raising=False)
    src = tmp_path / "app.zelk"
    src.write_text("@DLM(DEncryptor.chacha20, DAuditor.diy)\n@DATA(x = 1)\n")
    load(src)
    enc = tmp_path / "app.zelk.enc"
    data = bytearray(enc.read_bytes())
    data[-1] ^= 1
    enc.chmod(0o644)
    enc.write_bytes(bytes(data))
    try:
        ZelkDatabase.load_encrypted(str(enc))
        raise AssertionError("a damaged file loaded")
    except ZelkError:
        pass
    audit = tmp_path / "app.zelk.au"
    assert fields(audit, "status") == ["SUCCESS", "FAILED"]
    assert fields(audit, "changes_summary")[-1].startswith("decryption: 0/1 ok; error: ")


# The snapshot rides inside the entry's summary; the next audit finds it there, and still
# finds one that a file of the earlier layout keeps on a line of its own.
def test_the_snapshot_is_stored_in_the_summary_and_read_back_in_either_layout(tmp_path):
    src = tmp_path / "app.zelk"
    src.write_text("@DLM(DAuditor.enhanced)\n@DATA(x = 1)\n")
    load(src)
    audit = tmp_path / "app.zelk.au"
    text = audit.read_text()
    found = re.findall(r'^  changes_summary -> "diff=Initial compilation \| ast_snapshot -> "([A-Za-z0-9+/=]+)"",$',
                       text, re.M)
    assert len(found) == 1 and base64.b64decode(found[0], validate=True).startswith(b"KLEZ")
    assert not re.search(r"^\s*ast_snapshot", text, re.M)
    load(src)
    assert fields(audit, "changes_summary")[-1] == "diff=2 added"

    earlier = re.sub(r' \| ast_snapshot -> "([^"]+)"",\n\)', r'",\n  ast_snapshot -> "\1",\n)', text)
    assert earlier != text
    audit.chmod(0o644)
    audit.write_text(earlier)
    load(src)
    assert fields(audit, "changes_summary")[-1] == "diff=2 added"


# A link planted under the audit file's name fails the load; the file it points to keeps its
# mode and its text.
def test_a_symlinked_audit_file_is_refused_without_touching_its_target(tmp_path):
    target = tmp_path / "notes.txt"
    target.write_text("mine\n")
    target.chmod(0o644)
    (tmp_path / "app.zelk.au").symlink_to(target)
    src = tmp_path / "app.zelk"
    for auditor in ["diy", "enhanced"]:
        src.write_text(f"@DLM(DAuditor.{auditor})\n@DATA(x = 1)\n")
        try:
            load(src)
            raise AssertionError("the load should fail")
        except ZelkError as error:
            assert f"Audit file '{tmp_path / 'app.zelk.au'}' is a symbolic link; it is left untouched" in str(error)
        assert stat.S_IMODE(target.stat().st_mode) == 0o644
        assert target.read_text() == "mine\n"
