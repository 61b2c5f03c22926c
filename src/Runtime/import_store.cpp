// The imported tree's values written into the store the way the literal route writes the
// values it reads from the tree's text.
#include "Runtime/import_store.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Common/source_forms.h"
#include "Common/view_table.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionParsers/data_parser.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Runtime/data_to_script.h"
#include "Runtime/literal_road.h"
#include "Runtime/store_writer.h"

namespace zelk {
namespace {

/// Table members up to this many are checked for repeats pairwise; more go through a set.
constexpr std::size_t kPairwiseMembers = 16;

/// `v` in blocks of its own: the converted document's texts and containers are made while the
/// document is read, interleaved with the rest of the converter's values that are let go once
/// the store is written. A store sharing them would keep a text here and there on almost every
/// page of that memory, so that the process could give none of it back (a 1 MB document's
/// store held half as much again in resident pages as the same store loaded from text). The
/// values are literals checked already, nested at most kMaxLiteralNesting deep.
DataValue own_copy(const DataValue& v) {
  if (v.is_text()) return DataValue::make_text(v.kind(), *v.as_text());
  if (const DataObject* members = v.as_object()) {
    DataObject copy;
    copy.reserve(members->size());
    for (const auto& [name, member] : *members) copy.append_unchecked(name, own_copy(member));
    return DataValue::make_object(std::move(copy));
  }
  if (const DataList* items = v.as_list()) {
    DataList copy;
    copy.reserve(items->size());
    for (const DataValue& item : *items) copy.push_back(own_copy(item));
    return v.kind() == DataKind::Tuple ? DataValue::make_tuple(std::move(copy)) : DataValue::make_array(std::move(copy));
  }
  return v.clone();
}

using ItemType = LiteralType;

bool agree(ItemType& first, ItemType next) { return literal_types_agree(first, next); }

// A name the lexer reads as one identifier (a reserved word is a token of its own).
bool lexed_as_name(std::string_view name) { return is_source_identifier(name) && !keyword_token(name); }

// A name a flat property may have on the literal route.
bool entry_name(std::string_view name) { return lexed_as_name(name) && !is_reserved_in_section(name, "DATA"); }

// A name a table's member or an inline object's key may have on the literal route: one
// identifier, or a keyword (`enum`, `type`), which the literal read takes there too.
bool lexed_as_member_name(std::string_view name) {
  if (!is_source_identifier(name)) return false;
  const std::optional<TokenType> keyword = keyword_token(name);
  return !keyword || keyword->kind() == TokenKind::Keyword;
}

// A name a table member may have: as above, and not reserved (left to the text, which tells).
bool member_name(std::string_view name) { return lexed_as_member_name(name) && !is_reserved_in_section(name, "DATA"); }

// Every segment a name; a path no longer than the parser takes. A last segment "b", "r" or
// "t" could read as a constructor where the text puts "(" after its colon: left to the text.
bool line_path(const std::vector<std::string>& path) {
  if (path.empty() || path.size() > data_parsing::kMaxPathSegments) return false;
  for (const std::string& segment : path) {
    if (!lexed_as_name(segment)) return false;
  }
  const std::string& last = path.back();
  return !(last.size() == 1 && (last[0] == 'b' || last[0] == 'r' || last[0] == 't'));
}

std::string joined(std::span<const std::string> path) {
  std::string out;
  for (const std::string& segment : path) {
    if (!out.empty()) out += '.';
    out += segment;
  }
  return out;
}

class ImportWriter : public DataLines {
 public:
  explicit ImportWriter(const DataSection& section) : section_(section) {}

  /// For `walk_data_lines`: no section, the lines come from the walk.
  ImportWriter() : section_(no_section_) {}

  // The walk's lines, written as `write` writes the section's entries.
  std::optional<FlatMap> write_lines(const DataObject& top, std::size_t keys_hint) {
    FlatMap map;
    StoreWriter writer(map, keys_hint, false);
    writer_ = &writer;
    const bool walked = walk_data_lines(TextWriterOptions::for_import(), top, *this);
    writer_ = nullptr;
    if (!walked) return std::nullopt;
    // The text lists the group arrays after every table.
    for (const DeferredGroup& g : groups_) {
      segments_.assign(g.path.begin(), g.path.end());
      DataList items;
      items.reserve(g.array->as_list()->size());
      for (const DataValue& item : *g.array->as_list()) items.push_back(own_copy(item));
      writer.group_array(segments_, std::move(items));
    }
    if (!paths_unique() || eager_overlap(writer, map)) return std::nullopt;
    writer.finish();
    return map;
  }

  bool property(std::string_view name, const DataValue& value) override {
    ItemType type;
    if (!entry_name(name) || !literal(value, 0, type)) return false;
    flat_names_.push_back(name);
    writer_->property(name, own_copy(value));
    return true;
  }

  // A layout's path is made of names that read as names, checked where it is built, and its
  // members of an object's unique names.
  bool table(std::span<const std::string> path, std::span<const TableMember> members) override {
    for (const TableMember& m : members) {
      ItemType type;
      if (!member_name(m.name) || !literal(*m.value, 0, type)) return false;
    }
    table_paths_.push_back(joined_.emplace_back(joined(path)));
    segments_.assign(path.begin(), path.end());
    writer_->begin_table(segments_, members.size());
    for (const TableMember& m : members) writer_->table_member(m.name, own_copy(*m.value));
    writer_->end_table();
    return true;
  }

  bool group_array(std::span<const std::string> path, const DataValue& array) override {
    // An empty array is a group array of no items, as its text `path:: ` reads.
    const DataList* items = array.as_array();
    if (items == nullptr) return false;
    ItemType first = ItemType::None;
    for (const DataValue& item : *items) {
      ItemType type;
      if (!literal(item, 0, type) || !agree(first, type)) return false;
    }
    const std::string_view text = joined_.emplace_back(joined(path));
    group_paths_.push_back(text);
    groups_.push_back(DeferredGroup{std::vector<std::string>(path.begin(), path.end()), &array});
    return true;
  }

  // As the literal route writes: eagerly, in the order the text lists the entries. Writes
  // that may have overlapped (rare) are left to the text, whose load sends them through the
  // write log.
  std::optional<FlatMap> write() {
    FlatMap map;
    StoreWriter writer(map, expected_keys(section_), false);
    if (!write_entries(writer) || !paths_unique() || eager_overlap(writer, map)) return std::nullopt;
    writer.finish();
    return map;
  }

 private:
  // The text lists the flat properties first, then the tables, then the group arrays, each
  // in the tree's order.
  bool write_entries(StoreWriter& writer) {
    for (const DataEntry& entry : section_.entries) {
      if (const auto* s = entry.as<DataEntry::SimpleProperty>()) {
        if (s->declared_type || !entry_name(s->name)) return false;
        flat_names_.push_back(s->name);
        ItemType type;
        DataValue value;
        if (!read(s->value, 0, value, type)) return false;
        writer.property(s->name, value);
      } else if (entry.as<DataEntry::ObjectProperty>() != nullptr) {
        return false;
      }
    }
    for (const DataEntry& entry : section_.entries) {
      if (const auto* t = entry.as<DataEntry::TableProperty>(); t != nullptr && !table(*t, writer)) return false;
    }
    for (const DataEntry& entry : section_.entries) {
      if (const auto* g = entry.as<DataEntry::GroupArray>(); g != nullptr && !group_array(*g, writer)) return false;
    }
    return true;
  }

  // The text of a table or group-array path, valid while the writer lives.
  std::string_view path_text(const std::vector<std::string>& path) {
    if (path.size() == 1) return path.front();
    return joined_.emplace_back(joined(path));
  }

  // Whether no flat name is written twice and no path is one of two tables or of two group
  // arrays (a repeat is reported). Keeps the table paths for `eager_overlap`.
  bool paths_unique() {
    ViewTable<bool> flat;
    ViewTable<bool> groups;
    return all_new(flat_names_, flat) && all_new(table_paths_, tables_) && all_new(group_paths_, groups);
  }
  static bool all_new(const std::vector<std::string_view>& paths, ViewTable<bool>& seen) {
    for (const std::string_view path : paths) {
      if (!seen.try_emplace(path).second) return false;
    }
    return true;
  }

  // Whether writes written without the log may have overlapped (the literal route's answer,
  // read off the store): a key written twice or a table stored where a key was, or a dotted
  // table or group-array path below a key that is not a table's path.
  bool eager_overlap(StoreWriter& writer, const FlatMap& map) const {
    if (writer.rewrote()) return true;
    for (const auto* paths : {&table_paths_, &group_paths_}) {
      for (const std::string_view path : *paths) {
        for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
          const std::string_view above = path.substr(0, dot);
          if (map.contains(above) && !tables_.contains(above)) return true;
        }
      }
    }
    return false;
  }

  bool table(const DataEntry::TableProperty& t, StoreWriter& writer) {
    // An empty table still makes the parents of its path: left to the text.
    if (t.properties.empty() || !line_path(t.path)) return false;
    table_paths_.push_back(path_text(t.path));
    members_.clear();
    std::unordered_set<std::string_view> many;  // the member names, once there are many
    for (std::size_t i = 0; i < t.properties.size(); ++i) {
      const PropertyAssignment& p = t.properties[i];
      if (p.declared_type || !member_name(p.name)) return false;
      // A repeated member is reported.
      if (i < kPairwiseMembers) {
        for (std::size_t j = 0; j < i; ++j) {
          if (t.properties[j].name == p.name) return false;
        }
      } else {
        if (i == kPairwiseMembers) {
          for (std::size_t j = 0; j < i; ++j) many.insert(t.properties[j].name);
        }
        if (!many.insert(p.name).second) return false;
      }
      ItemType type;
      DataValue value;
      if (!read(p.value, 0, value, type)) return false;
      members_.push_back(std::move(value));
    }
    segments_.assign(t.path.begin(), t.path.end());
    writer.begin_table(segments_, t.properties.size());
    for (std::size_t i = 0; i < t.properties.size(); ++i) writer.table_member(t.properties[i].name, members_[i]);
    writer.end_table();
    members_.clear();
    return true;
  }

  bool group_array(const DataEntry::GroupArray& g, StoreWriter& writer) {
    // An empty group array stores an empty array, as its text `path:: ` reads.
    if (!line_path(g.path)) return false;
    group_paths_.push_back(path_text(g.path));
    DataList items;
    ItemType first = ItemType::None;
    items.reserve(g.items.size());
    for (const AstValue& node : g.items) {
      DataValue item;
      ItemType type;
      if (!read(node, 0, item, type) || !agree(first, type)) return false;
      items.push_back(std::move(item));
    }
    segments_.assign(g.path.begin(), g.path.end());
    writer.group_array(segments_, std::move(items));
    return true;
  }

  // The value of `node` as the literal route reads its text, with the type its list agrees
  // by; `depth` counts the containers around it. Recursion is bounded by kMaxLiteralNesting.
  bool read(const AstValue& node, std::size_t depth, DataValue& out, ItemType& type) {
    if (node.as<AstValue::Null>() != nullptr) {
      out = DataValue::make_null();
      type = ItemType::None;
    } else if (const auto* b = node.as<AstValue::Boolean>()) {
      out = DataValue::make_bool(b->value);
      type = ItemType::Bool;
    } else if (const auto* i = node.as<AstValue::Integer>()) {
      out = DataValue::make_int(i->value);
      type = ItemType::Int;
    } else if (const auto* l = node.as<AstValue::Long>()) {
      out = DataValue::make_long(l->value);
      type = ItemType::Long;
    } else if (const auto* d = node.as<AstValue::Double>()) {
      // The text has no literal for a NaN or an infinity: its writer refuses them.
      if (!std::isfinite(d->value)) return false;
      out = DataValue::make_double(d->value);
      type = ItemType::Double;
    } else if (const auto* s = node.as<AstValue::String>()) {
      out = DataValue::make_string(s->value);
      type = ItemType::String;
    } else if (const auto* a = node.as<AstValue::Array>()) {
      type = ItemType::Array;
      if (depth + 1 > kMaxLiteralNesting) return false;
      DataList items;
      items.reserve(a->values.size());
      ItemType first = ItemType::None;
      for (const AstValue& item : a->values) {
        DataValue value;
        ItemType item_type;
        if (!read(item, depth + 1, value, item_type) || !agree(first, item_type)) return false;
        items.push_back(std::move(value));
      }
      out = DataValue::make_array(std::move(items));
    } else if (const auto* o = node.as<AstValue::Object>()) {
      type = ItemType::Object;
      if (depth + 1 > kMaxLiteralNesting) return false;
      DataObject members;
      members.reserve(o->properties.size());
      for (const ObjectProperty& p : o->properties) {
        if (!lexed_as_member_name(p.key)) return false;
        DataValue value;
        ItemType member_type;
        if (!read(p.value, depth + 1, value, member_type)) return false;
        // A repeated key is reported.
        if (!members.insert_or_assign(p.key, std::move(value)).second) return false;
      }
      out = DataValue::make_object(std::move(members));
    } else if (const auto* c = node.as<AstValue::PrefixedConstructor>()) {
      type = ItemType::Tuple;
      if (c->prefix != "t" || depth + 1 > kMaxLiteralNesting ||
          c->arguments.size() > data_analysis::kMaxTupleElements) {
        return false;
      }
      DataList elements;
      elements.reserve(c->arguments.size());
      for (const AstValue& item : c->arguments) {
        DataValue value;
        ItemType element_type;
        if (!read(item, depth + 1, value, element_type)) return false;
        elements.push_back(std::move(value));
      }
      out = DataValue::make_tuple(std::move(elements));
    } else {
      return false;
    }
    return true;
  }

  // Whether the literal route would read the text of `v` back as `v` itself, with the type
  // its list agrees by; `depth` counts the containers around it. Recursion is bounded by
  // kMaxLiteralNesting.
  bool literal(const DataValue& v, std::size_t depth, ItemType& type) const {
    switch (v.kind()) {
      case DataKind::Null: type = ItemType::None; return true;
      case DataKind::Bool: type = ItemType::Bool; return true;
      case DataKind::Int: type = ItemType::Int; return true;
      case DataKind::Long: type = ItemType::Long; return true;
      // The text has no literal for a NaN or an infinity: its writer refuses them.
      case DataKind::Double: type = ItemType::Double; return std::isfinite(*v.as_double());
      case DataKind::String: type = ItemType::String; return true;
      case DataKind::Array: {
        type = ItemType::Array;
        if (depth + 1 > kMaxLiteralNesting) return false;
        ItemType first = ItemType::None;
        for (const DataValue& item : *v.as_list()) {
          ItemType item_type;
          if (!literal(item, depth + 1, item_type) || !agree(first, item_type)) return false;
        }
        return true;
      }
      case DataKind::Tuple: {
        type = ItemType::Tuple;
        if (depth + 1 > kMaxLiteralNesting || v.as_list()->size() > data_analysis::kMaxTupleElements) return false;
        for (const DataValue& item : *v.as_list()) {
          ItemType item_type;
          if (!literal(item, depth + 1, item_type)) return false;
        }
        return true;
      }
      case DataKind::Object: {
        type = ItemType::Object;
        if (depth + 1 > kMaxLiteralNesting) return false;
        for (const auto& member : *v.as_object()) {
          ItemType member_type;
          if (!lexed_as_member_name(member.first) || !literal(member.second, depth + 1, member_type)) return false;
        }
        return true;
      }
      default: return false;
    }
  }

  static inline const DataSection no_section_{};
  const DataSection& section_;
  // The walk's writer while it runs, and its group arrays, written after its tables.
  StoreWriter* writer_ = nullptr;
  struct DeferredGroup {
    std::vector<std::string> path;
    const DataValue* array;
  };
  std::vector<DeferredGroup> groups_;
  std::vector<std::string_view> flat_names_;
  // The table and group-array paths written, and the texts of the dotted ones.
  std::vector<std::string_view> table_paths_;
  std::vector<std::string_view> group_paths_;
  // The table paths, once `paths_unique` has found them unique.
  ViewTable<bool> tables_;
  std::deque<std::string> joined_;
  std::vector<std::string_view> segments_;
  std::vector<DataValue> members_;  // the values of the table being written
};

}  // namespace

std::optional<FlatMap> imported_store(const DataSection& section) { return ImportWriter(section).write(); }

std::optional<FlatMap> imported_store(const DataObject& members, std::size_t keys_hint) {
  return ImportWriter().write_lines(members, keys_hint);
}

}  // namespace zelk
