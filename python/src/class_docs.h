// The class docstrings and text signatures of the module's classes.
#pragma once

namespace zelk::py {

// Gives the Python classes their help text as constant strings, ready to be set as a type's doc
// slot, as `kDatabaseDoc` is in `database_type()`. Where a string opens with a call form and a
// line of two dashes, CPython cuts that head off `__doc__` and serves it as `__text_signature__`.
// This works only while the name before the bracket equals the class's own name and the head ends
// in exactly `)`, newline, `--` and a blank line; otherwise the head shows up as plain help text.
// `inline` lets several sources include the header and share one definition.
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

// The closing paragraph is a promise to callers: if `validate()` ever used the builder up, code
// that keeps one schema for many databases would break, and this text would have to change too.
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

// With no call form at its head, the whole string becomes `__doc__` and no signature is derived
// from it.
inline constexpr const char* kValidationErrorDoc = "A single field-validation failure.";
// The hex escapes spell a dash in UTF-8, the encoding CPython expects of a docstring. The space
// after `\x94` matters: a hex escape takes in each hex digit that follows, so an `a` straight
// after it would be read as part of the number.
inline constexpr const char* kValidationReportDoc =
    "The result of a schema validation pass. Never raises \xE2\x80\x94 always returned.";
// The 0.25 seconds is typed in by hand, so a change to the watcher's waiting time has to be
// repeated here.
inline constexpr const char* kWatcherDoc =
    "ZelkWatcher(path)\n--\n\n"
    "Watches one `.zelk` file and reloads it when it changes.\n"
    "\n"
    "The constructor only stores `path` (a str); the file is first read by\n"
    "check() or force_reload(). A change is any difference in the file's\n"
    "modification time, size or identity. A new version is handed over once it\n"
    "has stood unchanged for 0.25 seconds, never while a save is in progress.\n"
    "Every failure raises ZelkError naming the watched file.\n"
    "\n"
    "```python\n"
    "watcher = ZelkWatcher(\"service.zelk\")\n"
    "db, changed = watcher.check()   # (ZelkDatabase, True): the file as it stands\n"
    "db, changed = watcher.check()   # (None, False) until it changes and settles\n"
    "```";
// In the example `distinct()` turns [3, 1, 2, 1] into [3, 1, 2], and `order_by` then sorts that to
// [1, 2, 3].
inline constexpr const char* kQueryDoc =
    "ZelkQuery(items)\n--\n\n"
    "A chainable query over a list of plain Python values (`items`: any\n"
    "iterable). The filtering and ordering methods return a new ZelkQuery;\n"
    "to_list(), count(), first() and the other terminal methods return values.\n"
    "ZelkDatabase.query(path) and query_many(pattern) make one from stored\n"
    "arrays.\n"
    "\n"
    "```python\n"
    "ZelkQuery([3, 1, 2, 1]).distinct().order_by(lambda v: v).to_list()  # [1, 2, 3]\n"
    "```";

// In the example 8080 stands in when the file cannot be loaded.
inline constexpr const char* kResultDoc =
    "The outcome of a try_ method: a value, or the error text of a failure.\n"
    "\n"
    "Made by ZelkDatabase.try_load() and the other try_ twins, or by\n"
    "ZelkResult.ok(value) / ZelkResult.err(message). A result is true when it\n"
    "succeeded; `value` and `error` raise ValueError on the wrong side.\n"
    "\n"
    "```python\n"
    "port = ZelkDatabase.try_load(\"app.zelk\").map(lambda db: db.get_int(\"port\")).unwrap_or(8080)\n"
    "```";

// No call form here, since the type's `tp_new` slot is `no_constructor`. The loader names repeat
// the static methods of the method tables, so a loader added there belongs in this list as well.
inline constexpr const char* kDatabaseDoc =
    "A loaded QelScript database: typed values by dotted path.\n"
    "\n"
    "Made by the static loaders (load, load_str, from_json, from_toml,\n"
    "from_table, load_encrypted, load_encrypted_password; load, load_str,\n"
    "from_json and from_toml have try_ twins), never by calling the class.\n"
    "Paths are dotted (`server.port`) with `[i]` for array items. Every failure\n"
    "raises ZelkError (a try_ twin returns a ZelkResult instead); after\n"
    "close() every read raises ZelkError.\n"
    "\n"
    "```python\n"
    "with ZelkDatabase.load(\"service.zelk\") as db:\n"
    "    port = db.get_int(\"server.port\")\n"
    "    level = db.get_string(\"log_level\", default=\"info\")\n"
    "```";

inline constexpr const char* kMergerDoc =
    "ZelkMerger()\n--\n\n"
    "Programmatic AST-level merger for two or more `.zelk` sources. A collision\n"
    "goes to the source with the higher weight, to the earlier source on equal\n"
    "weights (or as `with_strategy` says).\n"
    "\n"
    "```python\n"
    "db = (ZelkMerger()\n"
    "      .with_strategy(\"weighted_priority\")\n"
    "      .with_array_strategy(\"concat_dedup\")\n"
    "      .merge_files_weighted([(\"base.zelk\", 1.0), (\"patch.zelk\", 0.8)]))\n"
    "print(db.get_string(\"service.name\"))\n"
    "```";

}  // namespace zelk::py
