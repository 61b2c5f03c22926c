// The store-building step of a load: DATA entries, already turned into stored values, written
// one by one into the flat map, and the map then settled into its final form.
//
// Both routes of a load use it: the flattening of a resolved syntax tree (`QelData::from_script`)
// and the literal route that reads literal DATA from tokens straight into values
// (literal_road.h). Whatever route made the values, the map comes out the same: the same keys
// in the same order, containers rebuilt for dotted tables and group arrays, replaced keys
// dropped where writes overlap.
//
// Not here: turning syntax-tree nodes or tokens into values; the rest of a QelData.
//
/// Ownership: the writer borrows the map; one writer per map, on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Compiler/AST/qel_script.h"
#include "Runtime/data_value.h"
#include "Runtime/qel_data.h"

namespace zelk {

class StoreWriter {
 public:
  /// Writes into `map` (empty), sized once for about `expected_keys` keys. `overlapping`: a
  /// later entry may write on, above or inside an earlier entry's whole value
  /// (`writes_overlap`); the writes are then logged so that what a later write replaced is
  /// dropped at the end.
  StoreWriter(FlatMap& map, std::size_t expected_keys, bool overlapping);
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  /// A flat or object property: `value` at `name`, and every item and member below it.
  void property(std::string_view name, const DataValue& value);

  /// Starts a table entry at the path of `segments`, with room for `members` members;
  /// returns that path joined by ".", valid until `end_table`.
  const std::string& begin_table(std::span<const std::string_view> segments, std::size_t members);
  /// One member of the table begun last, written at once at "table.name"; the second takes
  /// `value` over, which saves the share a caller done with it would let go of at once.
  /// `name` is read until `end_table`.
  void table_member(std::string_view name, const DataValue& value);
  void table_member(std::string_view name, DataValue&& value);
  /// Stores the table's own object (its members gathered), or merges it into the value
  /// present at its path.
  void end_table();

  /// A group array at the path of `segments`, holding `items`.
  void group_array(std::span<const std::string_view> segments, DataList items);

  /// `value` at the dotted `path` of a document whose every container the caller writes
  /// whole, each holding what lies under it (an import writing its nested objects as they
  /// stand, import_store.h), with every item and member below it; returns the position of
  /// its entry. Unlike a table's path, the dots of `path` call for no rebuild. `parent`: the
  /// position of the entry of the object `path` lies in, when the caller knows it (its key
  /// is then built on that entry), else `FlatMap::kNoEntry`.
  std::size_t value_at(std::string_view path, const DataValue& value, std::size_t parent = FlatMap::kNoEntry);
  /// An Object of `size` members at the dotted `path` of such a document, whose members are
  /// the entries of `value_at` and `object_at` writes under it, before or after it: stored as
  /// a view of those entries, named once every entry is written (`object_members`), so that
  /// no body of it is built. Returns the position of its entry. An unlogged writer only.
  std::size_t object_at(std::string_view path, std::size_t size);
  /// The members of the Object written at `at` (`object_at`, of a path `path_size` long): the
  /// positions of their entries, in its order, once `rewrote` said no key was written twice
  /// (the positions are then the entries' own). A member's key is made to lie on the
  /// object's entry where it was built on another.
  void object_members(std::size_t at, std::size_t path_size, std::span<const std::uint32_t> members);
  /// The `value_at` and `object_at` writes that follow lie under `path` until the
  /// `object_at` of `path` itself, which comes after them (an import's table after its
  /// members): their keys take that path as their base meanwhile, as a table's members do.
  void members_before(std::string_view path);

  /// Settles the writes so far; whether one of them landed on a key written before (a key
  /// replaced, a table stored where a key was) or wrote a name that reads as a deeper path.
  /// Then every container is rebuilt at the end.
  bool rewrote();

  /// Settles the map: drops what overlapping writes replaced, rebuilds the containers that
  /// need it and gives back the growth slack (the map is never written after this).
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// About how many keys flattening `section` writes: one per value node, array item and object
/// member (a tuple's own items are not keys) and one per table or group array.
std::size_t expected_keys(const DataSection& section);

/// Whether one of the section's writes may replace part of another entry's: a path written by
/// two entries, or a whole value written on, above or inside another entry's whole value.
/// Only the names and paths of the entries are read, never their values.
bool writes_overlap(const DataSection& section);

}  // namespace zelk
