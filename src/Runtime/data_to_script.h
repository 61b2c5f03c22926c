// Flat data back to a syntax tree: the first half of every conversion that goes through
// `.zelk` text (to_zelk, to_json, to_toml, and the JSON and TOML imports).
//
// `data_to_script` decides which paths become top-level entries, which values become tables
// and group arrays, the order of the DATA section and the ENUMS declarations the text needs
// to compile again with the same enum numbers. The tree it returns holds CONFIG (version
// "1.0.0"), ENUMS (only when the data holds enum values) and DATA, whose entries are only
// simple properties, tables and group arrays; every position is line 0, column 0.
//
// Order: scalar roots first, then container roots, each group by byte order of the key;
// inside a table the scalar members come first, then the nested containers, each by byte
// order. So the same data always gives the same tree.
//
// An object gets a table line for the members it holds as values, followed by the lines of
// its arrays and objects; one holding only arrays and objects gets no line of its own (the
// data store creates every missing level above a table or group-array path), so the lines
// do not depend on whether a parent happens to hold a scalar. An empty object is written as
// a value (`a = {}`), so nothing vanishes. A name that a line cannot hold (a type word such
// as `blob`, a keyword such as `if`) keeps its value, and the object around such a member,
// written as a value, which the object literal takes. The other way round, a top-level array
// whose name no flat entry may carry (a keyword such as `global`) is always a group-array
// line, the one spelling the language has for it, whatever `ArrayLines` asks.
//
// A key whose path runs through a scalar, an array or a tuple (`p = 5` then `p.m: x = 1`)
// is kept as a loose entry and written after every root as a member of a table at its parent
// path, which loads back under the value that stays there: whatever a load stores, its text
// loads back to.
//
// Not here: writing the text (zelk_text_writer.h), reading JSON or TOML (converter.h).
//
/// Thread-safety: pure functions over their arguments.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/data_value.h"
#include "Runtime/qel_data.h"
#include "Runtime/zelk_text_writer.h"

namespace zelk {

/// Which arrays the tree writes as group-array lines (a name no line can hold, or keys kept
/// under the array, make it a value whatever the choice).
enum class ArrayLines : std::uint8_t {
  /// Every array: the shape the JSON and TOML conversions read, and an import's text.
  Every,
  /// Only the arrays their source wrote as group arrays (`DataValue::written_as_group`), the
  /// others as list values: the text loads back to a store whose arrays are spelled as
  /// before, which a merge tells apart.
  AsWritten,
  /// None: every array as a list value (a store whose arrays were all lists).
  None,
};

/// The tree of a data store's flat map (whole containers and their member paths). A key under
/// another key is part of that key's value; one its container does not hold is placed into it
/// (`assemble_roots` with `KeepPresent`), so no stored path is lost. The map is only read.
/// Error: a value nested deeper than `kMaxConvertedDepth`.
Result<QelScript> data_to_script(const TextWriterOptions& options, const FlatMap& map,
                                 ArrayLines arrays = ArrayLines::Every);
/// The tree `data_to_script` gives, with every value node Null: its entries, names and paths
/// alone, for a reader that takes each path's value from the store (`to_json`). nullopt when
/// the map has keys that are not where their roots hold them (the full tree places those).
std::optional<Result<QelScript>> data_to_script_layout(const TextWriterOptions& options, const FlatMap& map);
/// The same for a map of top-level keys with nested values (an import).
Result<QelScript> data_to_script(const TextWriterOptions& options, const DataObject& map);

/// The tree `data_to_script` gives before its DATA (and any ENUMS): the CONFIG section.
QelScript data_script_frame();

/// A reader of the DATA lines `data_to_script` makes, one call per line, in the tree's order;
/// each returns false to stop the walk.
class DataLines {
 public:
  struct TableMember {
    std::string_view name;
    const DataValue* value;
  };
  virtual ~DataLines() = default;
  /// A simple property: a root written as a value.
  virtual bool property(std::string_view name, const DataValue& value) = 0;
  /// A table line: its path and the members it writes as values, in its order (the object's
  /// other members are placed by lines of their own below it).
  virtual bool table(std::span<const std::string> path, std::span<const TableMember> members) = 0;
  /// A group-array line: its path and the array.
  virtual bool group_array(std::span<const std::string> path, const DataValue& array) = 0;
};

/// The lines of `data_to_script(options, map)` handed to `lines` without building the tree,
/// for a map whose keys are all roots (plain names, none under another) holding no enum
/// values. False when `lines` stopped, or a value lies deeper than the tree may hold (the
/// tree's build reports it).
bool walk_data_lines(const TextWriterOptions& options, const DataObject& map, DataLines& lines);

/// One part of a path text: a name, or an index in brackets.
struct PathSegment {
  std::string name;
  std::size_t index = 0;
  bool is_index = false;
};

/// "a.b[2].c" -> a, b, [2], c. nullopt when a name is empty or an index is not decimal digits.
std::optional<std::vector<PathSegment>> split_path(std::string_view key);

/// A key, its split path and its value.
struct PathEntry {
  std::string key;
  std::vector<PathSegment> segments;
  DataValue value;
};

/// Puts `incoming` where `present` lies when the two agree: equal values (numbers by value),
/// or objects whose members, merged member by member at every depth, agree. False, with
/// `present` partly merged, when one place would hold two different values.
bool merge_at_path(DataValue& present, DataValue incoming);

/// What `assemble_roots` does with a key whose place is taken or cannot be reached.
enum class PathConflict {
  /// Fail: "key '{}' collides with a different value that another key gives at the same
  /// path" (a differing value, or a member under an array item that holds no members), or
  /// "key '{}' names an array item that no other key gives (an array's items come with the
  /// array)".
  Refuse,
  /// Keep what is there (the data store, whose member paths agree with their containers).
  KeepPresent,
};

/// A value whose path runs through a value that holds no members (a scalar, an array or a
/// tuple): `p = 5` then `p.m: x = 1` keeps `p` and stores `p.m` beside it. Such a value is
/// kept with its whole dotted path, so that it is written after its parent and loads back
/// under it.
struct LooseEntry {
  std::string path;
  DataValue value;
};

/// The roots of a flat map of paths, and the values kept beside them (shallower first).
struct AssembledRoots {
  DataObject roots;
  std::deque<LooseEntry> loose;
};

/// Places every key's value at its path inside the root its first name gives, shorter paths
/// first, creating objects for missing names on the way. A key whose path runs through a
/// value that is not an object becomes (or goes into) a loose entry; a path with an array
/// index on the way there is refused ("collides") or, with `KeepPresent`, left to its root.
Result<AssembledRoots> assemble_roots(std::vector<PathEntry> entries, PathConflict mode);

/// The script of assembled roots and loose entries: the roots as `data_to_script` writes a
/// map of top-level keys, then each loose entry as a member of a table at its parent path.
Result<QelScript> data_to_script(const TextWriterOptions& options, const AssembledRoots& assembled);

/// The value node of one stored value (Blob as b:("text"), Regex as r:("text"), Tuple as
/// t:(...), Enum as a reference without its number). Error: nesting past `kMaxConvertedDepth`.
Result<AstValue> data_value_to_ast_value(const TextWriterOptions& options, const DataValue& value);

/// Gives a store's tree the ENUMS section the store kept (`QelData::enum_declarations`) in
/// place of the one its values call for, so that its text declares each enum as the source
/// did: every field in its place, those without a value still without one (a merge numbers
/// them by place). A field the values name that a declaration lacks keeps its number, an
/// enum no declaration names stays as it was; declarations are listed by name, as the tree
/// lists them.
void declare_enums_as_stored(QelScript& tree, const EnumsSection& declared);

/// The enum numbers of a tree's ENUMS section (fields with an explicit value only; a later
/// declaration of the same name replaces an earlier one); nullopt without ENUMS.
std::optional<EnumMaps> build_enum_value_map(const QelScript& script);

/// Deepest nesting of arrays and objects a conversion turns into a tree. It leaves room for
/// the deepest value a data store holds, a table path of as many names as the DATA parser
/// takes with a literal as deep as the analysis allows inside it (checked where the tree is
/// built), so every store converts; and it is as deep as the JSON reader reads. The trees
/// and the walks over them recurse once per level, well within the stack.
inline constexpr std::size_t kMaxConvertedDepth = 128;

}  // namespace zelk
