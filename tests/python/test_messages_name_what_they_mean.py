"""Messages that name the thing they are about: the file and the setting a CONFIG slip leaves
out, the argument that failed (not its operator), a place only where one is known, the key a
path differs from only in letter case, the built-in object a name is one letter from, the
versions this build reads, and every path a schema pattern matches."""

import pytest

from tallowcrest.zelk import ZelkDatabase, ZelkSchemaBuilder
from told_through_doors import DOORS, through, told


# A CONFIG entry written with '=' is not applied, said so, and a file names itself.
@pytest.mark.parametrize("door", ["load", "merge", "import"])
@pytest.mark.parametrize("written", ['error_handling = "continue"', 'error_handling: "continue"'])
def test_a_config_entry_without_its_arrow_names_the_file_and_says_it_was_not_applied(tmp_path, door, written):
    text = through(door, tmp_path, f"@CONFIG(\n  {written}\n)\n@DATA(\n  a = 1\n)\n")
    assert "Expected '->' after config key 'error_handling' at 2:" in text, text
    assert "a CONFIG entry is written `error_handling -> value`; the setting was not applied" in text, text
    assert str(tmp_path / "lib.zelk") in text, text


# Where `features` leaves the imports out, the message sends no one to write the import again.
def test_a_namespace_of_an_import_left_out_by_features_says_so(tmp_path):
    (tmp_path / "lib.zelk").write_text("@QUICKFUNCS(\n  ~f<int>() { return 1 }\n)\n")
    main = tmp_path / "main.zelk"
    main.write_text('@CONFIG(\n  features -> "data, quickfuncs", error_handling -> "continue"\n)\n'
                    '@IMPORTS(\n  lib from "lib.zelk"\n)\n'
                    "@DATA(\n  x = lib.f()\n)\n")
    text = told(lambda: ZelkDatabase.load(str(main)))
    assert "the @IMPORTS section is left out by `features`" in text, text
    assert "import it with @IMPORTS" not in text, text


# A failed argument is placed where the argument begins; a value with no place is placed by
# the call that read it, never "Unknown Position".
@pytest.mark.parametrize("door", DOORS)
def test_a_failed_argument_is_placed_at_the_argument(tmp_path, door):
    source = ("@QUICKFUNCS(\n  ~g<any>(d<any>) { return d }\n  ~f<any>(a<int>) { return g(10 / a) }\n)\n")
    if door != "import":
        source += "@DATA(\n  x = f(0)\n)\n"
    text = through(door, tmp_path, source, use="l.f(0)")
    assert "Division by zero at Line 3, Column 33 (in argument 1 at Line 3, Column 30)" in text, text


@pytest.mark.parametrize("door", ["load_str", "load", "merge"])
def test_an_argument_outside_the_date_range_has_no_unknown_position(tmp_path, door):
    source = "@QUICKFUNCS(\n  ~f<any>(d<date>) { return d }\n)\n@DATA(\n  x = f(10000-01-01)\n)\n"
    text = through(door, tmp_path, source)
    assert "year 10000 is past 9999" in text and "Unknown Position" not in text, text
    assert "(in argument 1 at Line 5, Column 9)" in text, text


# Did you mean: a path in another letter case, a built-in object one letter away.
def test_a_path_in_another_letter_case_is_offered():
    db = ZelkDatabase.load_str("@DATA(\n  Timeout = 30\n)\n")
    assert "did you mean 'Timeout'?" in told(lambda: db.get_int("TIMEOUT"))
    assert "did you mean 'Timeout'?" in told(lambda: db.get_int("timeout"))


@pytest.mark.parametrize("source, piece", [
    ("@QUICKFUNCS(\n  ~f<int>() { return Maths.max(1, 2) }\n)\n@DATA(\n  x = f()\n)\n", "did you mean `Math`?"),
    ("@QUICKFUNCS(\n  ~f<int>() { return math.max(1, 2) }\n)\n@DATA(\n  x = f()\n)\n", "did you mean `Math`?"),
    ("@DATA(\n  x = Maths.max(1, 2)\n)\n", "did you mean `Math`?"),
])
def test_a_built_in_object_one_letter_away_is_offered(source, piece):
    assert piece in told(lambda: ZelkDatabase.load_str(source))


# A name near a short object's but not its slip gets no offer.
def test_a_name_that_is_no_slip_of_an_object_gets_no_offer():
    text = told(lambda: ZelkDatabase.load_str("@QUICKFUNCS(\n  ~f<int>() { return id.max(1, 2) }\n)\n"
                                              "@DATA(\n  x = f()\n)\n"))
    assert "did you mean `Guid`" not in text, text


def test_an_unsupported_version_names_the_versions_read():
    text = told(lambda: ZelkDatabase.load_str('@CONFIG(\n  version -> "1.0"\n)\n@DATA(\n  a = 1\n)\n'))
    assert "Unsupported version: 1.0 (line 2, column 3); the versions this build reads are 1.0.0" in text, text


# A schema path with a '*' segment is a pattern, matched as query_many matches it.
def test_a_schema_pattern_checks_every_path_it_matches():
    db = ZelkDatabase.load_str('@DATA(\n  jobs.ingest: batch_size = 100\n  jobs.export: batch_size = "all"\n'
                               "  jobs.clean: batch_size = 5\n)\n")
    report = ZelkSchemaBuilder().require_int("jobs.*.batch_size").validate(db)
    assert [e.path for e in report.errors] == ["jobs.export.batch_size"]
    assert db.query_many("jobs.*.batch_size").count() == 3
    missing = ZelkSchemaBuilder().require_int("jobs.*.retries").validate(db)
    assert [(e.path, e.actual) for e in missing.errors] == [("jobs.*.retries", "missing")]
    assert ZelkSchemaBuilder().optional_int("jobs.*.retries").validate(db).is_valid
