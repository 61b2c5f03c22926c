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

#include "Common/interruption.h"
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

class ImportWriter {
 public:
  explicit ImportWriter(const DataSection& section) : section_(section) {}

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
      if (steps_.step()) return false;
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
      if (steps_.step()) return false;
      if (const auto* t = entry.as<DataEntry::TableProperty>(); t != nullptr && !table(*t, writer)) return false;
    }
    for (const DataEntry& entry : section_.entries) {
      if (steps_.step()) return false;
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
      if (steps_.step()) return false;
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
      if (steps_.step()) return false;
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

  const DataSection& section_;
  // Entries, members and items written: a request to stop (interruption.h) gives up the
  // road as anything else does, and the caller, asking, takes no other road then.
  InterruptSteps steps_;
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

// Whether the literal route would read the text of `v` back as `v` itself, with the type its
// list agrees by; `depth` counts the containers around it. The store then shares `v`'s bodies
// as they are: the converter made each of them once, at its final size, from the store heap,
// whose slabs keep them apart from the reader's temporaries, so nothing is copied and nothing
// of the document is freed but the objects its lines are made anew from. `keys` (when given)
// counts the keys the store writes for `v`: its own and one for each item and member below
// it, but none inside a tuple, which is stored only whole. Reads only; recursion is bounded
// by kMaxLiteralNesting.
bool literal_as_read(const DataValue& v, std::size_t depth, ItemType& type, std::size_t* keys) {
  if (keys != nullptr) ++*keys;
  switch (v.kind()) {
    case DataKind::Null: type = ItemType::None; return true;
    case DataKind::Bool: type = ItemType::Bool; return true;
    case DataKind::Int: type = ItemType::Int; return true;
    case DataKind::Long: type = ItemType::Long; return true;
    case DataKind::Double:
      // The text has no literal for a NaN or an infinity: its writer refuses them.
      type = ItemType::Double;
      return std::isfinite(*v.as_double());
    case DataKind::String: type = ItemType::String; return true;
    case DataKind::Array:
    case DataKind::Tuple: {
      const bool tuple = v.kind() == DataKind::Tuple;
      type = tuple ? ItemType::Tuple : ItemType::Array;
      const ListRef items = v.list_ref();
      if (depth + 1 > kMaxLiteralNesting || (tuple && items.size() > data_analysis::kMaxTupleElements)) return false;
      ItemType first = ItemType::None;
      for (const DataValue& item : items) {
        ItemType item_type;
        if (!literal_as_read(item, depth + 1, item_type, tuple ? nullptr : keys)) return false;
        if (!tuple && !agree(first, item_type)) return false;
      }
      return true;
    }
    case DataKind::Object: {
      type = ItemType::Object;
      if (depth + 1 > kMaxLiteralNesting) return false;
      for (const auto& [name, member] : v.object_ref()) {
        ItemType member_type;
        if (!lexed_as_member_name(name) || !literal_as_read(member, depth + 1, member_type, keys)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// The store that loading the text of a document's lines (`walk_data_lines`) builds, with every
// object written whole where it stands. That load writes a table's members and then its
// object of those members alone, and a rebuild at the end makes the objects no line names and
// puts each dotted table and group array into the object above it, copying that object anew.
// Here each object is written once, as a view of its members' entries, named once every
// entry is in (no body of it is built), and the keys go in the order that load gives them:
// - the flat properties, then each table's members followed by its own key, in the walk's
//   order, then the group arrays, in the walk's order (the text lists them after the tables);
// - then each object without a line of its own (every member of it is a line), in the order
//   of the first line written under it, the outer before the inner;
// - an object holds its members written as values first, in the table's order, then its
//   lines by the place of their keys.
// The walk's paths are made of names (no dot or bracket), one object visited once, so no path
// is written twice and no line lies under a value; the writer's settling is asked all the same.
class NestedImport : public DataLines {
 public:
  explicit NestedImport(DataObject& top) : top_(top) {}

  /// The store of the document's lines (see `imported_store`).
  ImportedStore write() {
    if (!walk_data_lines(TextWriterOptions::for_import(), top_, *this)) return {std::nullopt, spent_};
    if (root_ != kTop) let_go(name_of(nodes_[root_]));
    place_unlined();
    if (!order_lines() || steps_.stopped()) return {std::nullopt, spent_};
    // The store is sized for the keys counted, so that it is neither grown nor, its index
    // being much too large for an estimate from the text's size, indexed anew at the end.
    FlatMap map;
    StoreWriter writer(map, keys_ + nodes_.size(), false);
    write_lines(writer);
    if (steps_.stopped() || writer.rewrote()) return {std::nullopt, spent_};
    name_members(writer);
    if (steps_.stopped()) return {std::nullopt, spent_};
    writer.finish();
    return {std::move(map), spent_};
  }

  // The flat properties come first, as in the text.
  bool property(std::string_view name, const DataValue& value) override {
    if (steps_.step()) return false;
    ItemType type;
    if (!entry_name(name) || !literal_as_read(value, 0, type, &keys_)) return false;
    properties_.push_back(Property{name, value.clone()});
    let_go(name);
    return true;
  }

  // A layout's path is made of names that read as names, checked where it is built, and its
  // members of an object's unique names. Its members written as values are kept until they
  // are written; its lines are counted as they come.
  bool table(std::span<const std::string> path, std::span<const TableMember> members) override {
    if (steps_.step(1 + members.size())) return false;
    const std::size_t first = values_.size();
    for (const TableMember& m : members) {
      ItemType type;
      if (!member_name(m.name) || !literal_as_read(*m.value, 0, type, &keys_)) return false;
      if (names_.size() + m.name.size() > kMaxOffset) return false;
      values_.push_back(Value{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(m.name.size()),
                              m.value->clone()});
      names_ += m.name;
    }
    Node* node = add_line(path, Line::Table);
    if (node == nullptr || first > kMaxOffset) return false;
    node->first_value = static_cast<std::uint32_t>(first);
    node->values = static_cast<std::uint32_t>(members.size());
    return true;
  }

  bool group_array(std::span<const std::string> path, const DataValue& array) override {
    // An empty array is a group array of no items, as its text `path:: ` reads.
    const ListRef items = array.array_ref();
    if (!items || steps_.step(1 + items.size())) return false;
    DataList shared;
    shared.reserve(items.size());
    ItemType first = ItemType::None;
    for (const DataValue& item : items) {
      ItemType type;
      if (!literal_as_read(item, 0, type, &keys_) || !agree(first, type)) return false;
      shared.push_back(item.clone());
    }
    Node* node = add_line(path, Line::Group);
    if (node == nullptr) return false;
    node->value = DataValue::make_group_array(std::move(shared));
    return true;
  }

 private:
  // The kind of a node's line, in the order the text lists them; an object no line names is
  // made by the rebuild after every line.
  enum class Line : std::uint8_t { Table, Group, Unlined };
  // Node positions and offsets are 32-bit; a document past them (gigabytes) goes the text's way.
  static constexpr std::uint32_t kTop = ~std::uint32_t{0};
  static constexpr std::uint32_t kUnplaced = ~std::uint32_t{0};
  static constexpr std::size_t kMaxOffset = kTop - 1;

  // An object or group array the lines give: a line of its own, or an object above a line.
  // One per container the text places by lines, held while the store is written: kept small.
  struct Node {
    std::uint32_t parent = kTop;
    // Its path in `paths_`, its last name ending it.
    std::uint32_t path_at = 0, path_size = 0, name_size = 0;
    // Its place among the keys of its kind of line (`rank`).
    std::uint32_t place = kUnplaced;
    // A table's members written as values, the first ones of its object: in `values_`.
    std::uint32_t first_value = 0, values = 0;
    // Its lines, in `children_` (set by `order_lines`).
    std::uint32_t first_child = 0, children = 0;
    // Its members' entries in the store, in `member_entries_`: its values', then its lines'.
    std::uint32_t first_entry = 0;
    // Its own entry in the store.
    std::uint32_t entry = 0;
    Line line = Line::Unlined;
    DataValue value;  // a group array, until it is written
  };
  // A member of a table written as a value, until it is written: its name in `names_`.
  struct Value {
    std::uint32_t name_at, name_size;
    DataValue value;
  };

  // Where a node's key lands among its siblings' keys: its kind of line, then its place.
  static std::uint64_t rank(const Node& n) {
    return (std::uint64_t{static_cast<std::uint8_t>(n.line)} << 32) | n.place;
  }
  std::string_view path_of(const Node& n) const { return std::string_view(paths_).substr(n.path_at, n.path_size); }
  std::string_view name_of(const Node& n) const { return path_of(n).substr(n.path_size - n.name_size); }

  // The node of the line at `path`, after the objects above it that no line names: those
  // still open from the lines before stay, the others are added. Paths hold at most
  // `kMaxPathSegments` names, so the open objects are few. nullptr past the 32-bit offsets.
  Node* add_line(std::span<const std::string> path, Line line) {
    std::size_t keep = 0;
    while (keep < open_.size() && keep + 1 < path.size() && name_of(nodes_[open_[keep]]) == path[keep]) ++keep;
    open_.resize(keep);
    for (std::size_t i = keep; i < path.size(); ++i) {
      if (i == 0) {
        // A new top-level member: the one before it is read whole.
        if (root_ != kTop) let_go(name_of(nodes_[root_]));
        root_ = static_cast<std::uint32_t>(nodes_.size());
      }
      Node n;
      n.parent = open_.empty() ? kTop : open_.back();
      n.line = i + 1 < path.size() ? Line::Unlined : line;
      const std::size_t at = paths_.size();
      if (n.parent != kTop) {
        const Node& up = nodes_[n.parent];
        paths_.append(paths_, up.path_at, up.path_size);
        paths_ += '.';
      }
      paths_ += path[i];
      if (paths_.size() > kMaxOffset || nodes_.size() >= kMaxOffset) return nullptr;
      n.path_at = static_cast<std::uint32_t>(at);
      n.path_size = static_cast<std::uint32_t>(paths_.size() - at);
      n.name_size = static_cast<std::uint32_t>(path[i].size());
      if (n.line == Line::Table) n.place = tables_++;
      if (n.line == Line::Group) n.place = groups_++;
      nodes_.push_back(std::move(n));
      if (nodes_.back().line != Line::Group) open_.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
    }
    return &nodes_.back();
  }

  // Takes the value of the top-level member `name` out of the document: its lines are read
  // and its values shared. The walk never looks at it again (its name stays).
  void let_go(std::string_view name) {
    auto at = top_.find(name);
    if (at == top_.end()) return;
    at.value() = DataValue();
    spent_ = true;
  }

  // Places the objects without a line of their own after every line, in the order of the
  // first line written under each, the outer before the inner. Above a table the order was
  // settled when that table came (it is written before every line under it).
  void place_unlined() {
    std::uint32_t next = 0;
    std::vector<std::uint32_t> chain;
    for (const Line kind : {Line::Table, Line::Group}) {
      for (const Node& n : nodes_) {
        if (n.line != kind) continue;
        chain.clear();
        for (std::uint32_t up = n.parent;
             up != kTop && nodes_[up].line == Line::Unlined && nodes_[up].place == kUnplaced; up = nodes_[up].parent) {
          chain.push_back(up);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) nodes_[*it].place = next++;
      }
    }
  }

  // Each object's lines in its order, by the place of their keys (see the class), and the
  // room for its members' entries; false past the 32-bit offsets.
  bool order_lines() {
    for (const Node& n : nodes_) {
      if (n.parent != kTop) ++nodes_[n.parent].children;
    }
    std::uint32_t at = 0;
    for (Node& n : nodes_) {
      n.first_child = at;
      at += n.children;
      n.children = 0;
    }
    children_.resize(at);
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      if (const std::uint32_t up = nodes_[i].parent; up != kTop) {
        Node& parent = nodes_[up];
        children_[parent.first_child + parent.children++] = i;
      }
    }
    // The lines' entries follow each object's values'.
    std::size_t entries = 0;
    for (Node& n : nodes_) {
      n.first_entry = static_cast<std::uint32_t>(entries);
      entries += n.values + n.children;
    }
    if (entries > kMaxOffset) return false;
    member_entries_.resize(entries);
    for (Node& n : nodes_) {
      if (n.line == Line::Group) continue;
      if (steps_.step(1 + n.children)) return false;
      const auto lines = std::span(children_).subspan(n.first_child, n.children);
      std::sort(lines.begin(), lines.end(), [&](std::uint32_t a, std::uint32_t b) { return rank(nodes_[a]) < rank(nodes_[b]); });
    }
    return true;
  }

  // The keys in the order the text's load writes them (see the class). A value goes once it
  // is written: the store holds it now, its containers as views of their members' entries.
  void write_lines(StoreWriter& writer) {
    for (const Property& p : properties_) {
      if (steps_.step()) return;
      writer.property(p.name, p.value);
    }
    std::string path;
    for (Node& n : nodes_) {
      if (n.line != Line::Table) continue;
      if (steps_.step(1 + n.values)) return;
      if (n.values != 0) writer.members_before(path_of(n));
      for (std::uint32_t v = 0; v < n.values; ++v) {
        Value& member = values_[n.first_value + v];
        path.assign(path_of(n));
        path += '.';
        path.append(names_, member.name_at, member.name_size);
        member_entries_[n.first_entry + v] = static_cast<std::uint32_t>(writer.value_at(path, member.value));
        member.value = DataValue();
      }
      n.entry = static_cast<std::uint32_t>(writer.object_at(path_of(n), n.values + n.children));
    }
    for (Node& n : nodes_) {
      if (n.line != Line::Group) continue;
      if (steps_.step()) return;
      // Its parent's entry is written when that parent is a table (the others come last).
      const bool placed = n.parent != kTop && nodes_[n.parent].line == Line::Table;
      n.entry = static_cast<std::uint32_t>(
          writer.value_at(path_of(n), n.value, placed ? nodes_[n.parent].entry : FlatMap::kNoEntry));
      n.value = DataValue();
    }
    std::vector<std::uint32_t> unlined;
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].line == Line::Unlined) unlined.push_back(i);
    }
    std::sort(unlined.begin(), unlined.end(), [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].place < nodes_[b].place; });
    for (const std::uint32_t i : unlined) {
      if (steps_.step()) return;
      nodes_[i].entry = static_cast<std::uint32_t>(writer.object_at(path_of(nodes_[i]), nodes_[i].children));
    }
  }

  // Names each object's members once every entry is in: its values', then its lines'.
  void name_members(StoreWriter& writer) {
    for (const Node& n : nodes_) {
      if (n.line == Line::Group) continue;
      if (steps_.step(1 + n.children)) return;
      const auto entries = std::span(member_entries_).subspan(n.first_entry, n.values + n.children);
      for (std::uint32_t c = 0; c < n.children; ++c) entries[n.values + c] = nodes_[children_[n.first_child + c]].entry;
      writer.object_members(n.entry, n.path_size, entries);
    }
  }

  DataObject& top_;
  bool spent_ = false;
  // Lines, members and keys handled: a request to stop (interruption.h) gives up the road
  // as anything else does, and the caller, asking, takes no other road then.
  InterruptSteps steps_;
  std::uint32_t root_ = kTop;  // the node of the top-level member whose lines come
  struct Property {
    std::string_view name;
    DataValue value;
  };
  std::vector<Property> properties_;
  std::vector<Node> nodes_;          // in the walk's order
  std::vector<Value> values_;        // the tables' members written as values, table by table
  std::string names_;                // their names
  std::vector<std::uint32_t> children_;        // the nodes' lines, node by node
  std::vector<std::uint32_t> member_entries_;  // the objects' members' entries, node by node
  std::vector<std::uint32_t> open_;  // the objects above the last line, outermost first
  std::string paths_;
  std::uint32_t tables_ = 0, groups_ = 0;
  // The keys the shared values write; each node writes one more.
  std::size_t keys_ = 0;
};

}  // namespace

std::optional<FlatMap> imported_store(const DataSection& section) { return ImportWriter(section).write(); }

ImportedStore imported_store(DataObject& members) { return NestedImport(members).write(); }

}  // namespace zelk
