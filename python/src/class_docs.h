// The class docstrings and text signatures of the module's classes.
#pragma once

namespace zelk::py {

inline constexpr const char* kBuilderDoc =
    "ZelkBuilder()\n--\n\n"
    "Programmatic builder for `.zelk` databases.\n"
    "\n"
    "Enforces two-tier DATA ordering: all flat (tier-1) properties must be added\n"
    "before any table properties or group arrays (tier-2). Violating this raises\n"
    "`ZelkError` immediately.\n"
    "\n"
    "```python\n"
    "db = (ZelkBuilder()\n"
    "      .set_string(\"app_name\", \"billing\")\n"
    "      .set_int(\"port\", 8080)\n"
    "      .with_table_properties(\"database\", {\"host\": \"db.internal\"})\n"
    "      .to_database())\n"
    "```";

inline constexpr const char* kSchemaBuilderDoc =
    "ZelkSchemaBuilder()\n--\n\n"
    "Fluent schema definition + validation against an `ZelkDatabase`.\n"
    "\n"
    "```python\n"
    "report = (ZelkSchemaBuilder()\n"
    "          .require_string(\"app_name\")\n"
    "          .require_int(\"port\")\n"
    "          .optional_bool(\"debug\")\n"
    "          .validate(db))\n"
    "if not report.is_valid:\n"
    "    for error in report.errors:\n"
    "        print(error)\n"
    "```\n"
    "\n"
    "Unlike `ZelkBuilder`, this builder is not single-use: `validate()` borrows\n"
    "rather than consumes, so the same schema can validate multiple databases.";

inline constexpr const char* kValidationErrorDoc = "A single field-validation failure.";
inline constexpr const char* kValidationReportDoc =
    "The result of a schema validation pass. Never raises \xE2\x80\x94 always returned.";
inline constexpr const char* kWatcherDoc = "ZelkWatcher(path)\n--\n\n";
inline constexpr const char* kQueryDoc = "ZelkQuery(items)\n--\n\n";

inline constexpr const char* kMergerDoc =
    "ZelkMerger()\n--\n\n"
    "Programmatic AST-level merger for two or more `.zelk` sources.\n"
    "\n"
    "```python\n"
    "db = (ZelkMerger()\n"
    "      .with_strategy(\"weighted_priority\")\n"
    "      .with_array_strategy(\"concat_dedup\")\n"
    "      .merge_files_weighted([(\"base.zelk\", 1.0), (\"patch.zelk\", 0.8)]))\n"
    "print(db.get_string(\"service.name\"))\n"
    "```";

}  // namespace zelk::py
