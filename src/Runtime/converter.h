// JSON and TOML in and out of the data store.
//
// Import: the text is parsed (simdjson for JSON, toml++ for TOML), each top-level member is
// converted into a stored value, and the top-level keys are assembled into roots (below);
// `data_to_script` then gives the tree that the `.zelk` writer turns into text, which the
// caller compiles, so imported data obeys the language's own rules.
//
// Conversion: integers from -2^31 to 2^31-1 become Int, other 64-bit integers Long, and an
// integer outside the signed 64-bit range is refused (a double could not hold it exactly);
// fractions and exponents become Double, a JSON number too large for a double (1e999) or
// the words Infinity and -Infinity an infinite Double, and NaN is refused by its key; an
// array whose items are not all of one class (number, boolean, text, null, object,
// sequence), or whose lists are of both kinds (arrays and tuples), becomes a Tuple, refused
// past the language's tuple size; a TOML date or time becomes the String of its TOML text.
//
// Keys: a top-level name must be a plain QelScript name, since it is written as a name; a
// member inside an object may be any word but true and false (an object literal takes it);
// of repeated names the last wins, as in a map. A top-level key may be a path (a.b,
// servers[0]): its value is placed at that path inside the root it names (creating objects
// as needed), and one under a scalar or an array is kept beside it, so a document written by
// `to_json`, which holds both nested and flattened members, reads back as the same data. A
// dotted name inside an object is a path there. A key whose value differs from the value
// another key already gives at that path is refused; nothing is ever dropped silently.
// Errors name the key.
//
// Export: `script_json_members` and `script_to_toml` walk the tree of `data_to_script`.
//
/// Thread-safety: pure functions over their arguments.
#pragma once

#include <string>
#include <string_view>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/data_value.h"
#include "Runtime/qel_data.h"
#include "Runtime/zelk_text_writer.h"

namespace zelk {

/// Deepest nesting of objects and arrays the JSON reader accepts; deeper text fails as a
/// parse error ("JSON parse failed: recursion limit exceeded ...").
inline constexpr std::size_t kMaxJsonReaderDepth = 128;

/// Parses JSON text (one object, then only white space) into the tree of its data. Errors:
/// "JSON parse failed: {}", "Expected a JSON object at the top level, got: {}", the number,
/// array, depth and key errors described above.
Result<QelScript> json_text_to_script(const TextWriterOptions& options, std::string_view json);

/// Parses TOML text into the tree of its data. Errors: "TOML parse failed: {}" and the
/// conversion errors described above.
Result<QelScript> from_toml_text(const TextWriterOptions& options, std::string_view toml);

/// The first half of `json_text_to_script`: the document's top-level members, converted
/// (same errors but those of placing the keys).
Result<DataObject> json_text_members(std::string_view json);
/// The same for `from_toml_text`.
Result<DataObject> toml_text_members(std::string_view toml);
/// Whether every top-level key is a plain name, so that the members are the roots as they
/// stand (no key is a path to place).
bool members_are_roots(const DataObject& top);
/// The second half: the tree of converted top-level members, the keys placed at their
/// paths. Errors: the key errors described above.
Result<QelScript> import_to_script(const TextWriterOptions& options, DataObject top);

/// The members of `to_json`'s top-level object for the tree of `store`: each simple property
/// under its name; each table under its dotted path plus one member "{path}.{name}" per
/// property; each group array under its path plus one member "{path}[{i}]" per item; and
/// every object path above a table or group array. Each member is the stored value of its
/// path, whole (what get_json gives), not just the part one line wrote. Insertion order
/// follows the tree.
/// With `complete`, it is set false when a path took the tree's value (the store lacks it).
DataObject script_json_members(const QelScript& script, const FlatMap& store, bool* complete = nullptr);

/// The TOML document of a tree's DATA. Nulls, which TOML cannot hold, are left out; an enum
/// value is its number; Date, Timestamp, HexColor, Blob and Regex are strings; a Float is
/// written with its own shortest digits. Error: "TOML serialization failed: {}".
Result<std::string> script_to_toml(const QelScript& script);

}  // namespace zelk
