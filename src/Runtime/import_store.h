// The store of an imported document (JSON, TOML) written straight from the tree of its data,
// without writing that tree as `.zelk` text and loading the text again.
//
// An import is defined by its text: the tree `data_to_script` gives is written as text and
// compiled, so the data obeys the language's own rules. For most documents that compile takes
// the literal route (literal_road.h), whose store is the store writer's (store_writer.h) fed
// with the values the text spells. This road feeds the writer the tree's own values in the
// same order, and so builds the same store, with no text, tokens or second tree. Where every
// top-level key is a plain name, not even the tree is built: the walk that would build it
// hands its lines over one by one (`walk_data_lines`), and each object the lines nest is written
// once, where it stands, as a view of its members' entries, where the text's load writes a
// dotted table's members and then rebuilds every object above it; the keys and each object's
// members come in the order that load gives them.
//
// It takes only what the literal route would take from the text, read exactly as it would
// read it, and gives up (nullopt) at anything else: a name the lexer would not read as a
// plain identifier, a reserved name, a repeated name or path, a flat property after grouped
// data, an empty table or group array, an array or group array of mixed types, a tuple over
// its size, nesting beyond `kMaxLiteralNesting`, a number the text cannot spell (a NaN or an
// infinity), any node other than a literal, and writes that may overlap (a key written twice,
// a table or group array below a value), which the text's load sends through the write log.
// The caller then goes the text's way, whose messages and log lines are then the only ones.
// It gives up as well where a request to stop is heard (interruption.h); the caller then
// asks `interrupt_requested()` and takes no other way.
//
// The text lists the flat properties first, then the tables, then the group arrays, whatever
// the tree's order: the writes follow the text.
//
/// Pure: reads the section, never fails otherwise; any thread.
#pragma once

#include <optional>

#include "Compiler/AST/qel_script.h"
#include "Runtime/qel_data.h"

namespace zelk {

/// The settled flat map that loading the text of `section` would build, or nullopt when
/// that load would not go the literal route.
std::optional<FlatMap> imported_store(const DataSection& section);

/// What `imported_store` of a document's members gives: the store (or nullopt, as above),
/// and whether values were taken out of the members, which the caller then reads anew.
struct ImportedStore {
  std::optional<FlatMap> store;
  bool spent = false;
};

/// The same for the converted top-level `members` of a document, all plain names, without
/// the tree: from the lines `walk_data_lines` hands over (group arrays after every table, as
/// the text lists them), their values the members' own, checked and shared, never copied
/// into nodes and back; the store sized once for the keys it gets. Each member's value is
/// taken out of `members` once its lines are read, and each value kept is let go once written,
/// so that the document's own objects are freed as they go.
ImportedStore imported_store(DataObject& members);

}  // namespace zelk
