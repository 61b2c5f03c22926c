#include "Runtime/data_to_script.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/recent_names.h"
#include "Common/source_forms.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionParsers/data_parser.h"
#include "Compiler/Core/Tokenizer/token.h"

namespace zelk {
namespace {

// A store's deepest value: one container per name of the longest table path, then a literal
// of the deepest nesting the analysis takes, one more level for the literal's own container.
static_assert(kMaxConvertedDepth >= data_parsing::kMaxPathSegments + data_analysis::kMaxValueDepth + 1,
              "every data store must convert back to a tree");

struct Root {
  std::string_view key;
  const DataValue* value;
};

bool by_key(const Root& a, const Root& b) { return a.key < b.key; }

// True when some proper prefix of `key` that ends right before a "." or "[" is a key of `map`.
template <class Map>
bool lies_under_another_key(const Map& map, std::string_view key) {
  for (std::size_t i = 1; i < key.size(); ++i) {
    if ((key[i] == '.' || key[i] == '[') && map.contains(key.substr(0, i))) return true;
  }
  return false;
}

std::vector<std::string> split_dots(std::string_view name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    out.emplace_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}


class ScriptBuilder {
 public:
  explicit ScriptBuilder(const TextWriterOptions& options, ArrayLines arrays = ArrayLines::Every)
      : options_(options), arrays_(arrays) {}
  /// Every value node Null: the layout alone, for a reader that takes values elsewhere.
  static ScriptBuilder layout_only(const TextWriterOptions& options) {
    ScriptBuilder builder(options);
    builder.layout_only_ = true;
    return builder;
  }

  // Whether a value is placed by lines of its own (a group array, or a table line for its
  // members written as values and the lines below it) rather than written as a value where
  // its container's entry stands. `name` is the last name of the value's path.
  //
  // An array is a group array (under `ArrayLines::Every`; see `array_line`). A non-empty object gets a table line when it has a member
  // written as a value, and its arrays and objects follow by their own lines; one holding
  // only such containers gets no line at all, since the data store creates every missing
  // level above a table or group-array path. So the lines do not depend on whether an object
  // happens to hold a scalar. An empty object is written as a value (`a = {}`), so it does
  // not vanish. A path and a table line take keywords and type words as names, so a member's
  // name does not change how deep its value may nest; only a member that a table line cannot
  // name (true or false, which no road stores) and that is not placed by lines itself keeps
  // the object around it written as a value.
  //
  // `level` counts the containers from the root the walk started at (1 for the root); a
  // container member past `kMaxConvertedDepth` counts as placed by lines, so that the walk
  // that places it meets its own depth limit and reports it.
  bool is_grouped(const DataValue& v, std::string_view name, std::size_t level) {
    if (const ObjectRef obj = v.object_ref()) {
      if (obj.empty() || !path_name(name)) return false;
      const bool deep_members_by_lines = level + 1 > kMaxConvertedDepth;
      for (const auto& m : obj) {
        if (path_name(m.first) || (deep_members_by_lines && m.second.is_container())) continue;
        if (!m.second.is_container() || !reserved_member_grouped(m.second, m.first, level + 1)) return false;
      }
      return true;
    }
    return v.kind() == DataKind::Array && array_line(v) && path_name(name);
  }

  // The same for the value at `path`, where keys kept under an array change the answer for
  // the conversions that read every array as a line: there such an array is written as a
  // value, so the table line for its keys comes after it. A load keeps table lines below a
  // group array whichever comes first, so an export, which writes each array as it was
  // written, keeps the line.
  // `parent` is the path of the value's container, empty for a root.
  bool placed_by_lines(const DataValue& v, std::string_view name, std::string_view parent, std::size_t level) {
    if (!is_grouped(v, name, level)) return false;
    if (!v.array_ref() || loose_parents_.empty() || arrays_ == ArrayLines::AsWritten) return true;
    std::string path(parent);
    if (!path.empty()) path += '.';
    path += name;
    return !loose_parents_.contains(path);
  }

  // `placed_by_lines` of a root. An array whose name no flat entry may carry (a word reserved
  // in DATA, such as `global` or `if`) is a group-array line whatever the tree's
  // `ArrayLines`: that is the one spelling the language has for it, so a store that any door
  // took writes back to text that loads to it.
  bool root_placed_by_lines(const DataValue& v, std::string_view key) {
    if (placed_by_lines(v, key, {}, 1)) return true;
    return v.kind() == DataKind::Array && path_name(key) && is_reserved_in_section(key, "DATA");
  }

 private:
  // The name tests, remembered for the names met last: member names repeat in every object.
  // A name a table or group-array path may hold, and a table line writes its members by: the
  // path reader takes keywords and type words as names there (`x.if.k:: 1`, `t: if = 1`);
  // only true and false are read as values.
  bool path_name(std::string_view name) { return path_names_.get(name, is_member_name); }

  // `is_grouped` of a container member that only lines can name, remembered: the walk asks
  // again at every level below, and a chain of such names would otherwise be walked once per
  // level above it. Recursion follows such names only, and stops past `kMaxConvertedDepth`.
  bool reserved_member_grouped(const DataValue& v, std::string_view name, std::size_t level) {
    if (auto known = reserved_grouped_.find(&v); known != reserved_grouped_.end()) return known->second;
    const bool grouped = is_grouped(v, name, level);
    reserved_grouped_.emplace(&v, grouped);
    return grouped;
  }

  // Whether an array is written as a group-array line under the tree's `ArrayLines`. A list
  // that nests deeper than a value may stays a line, whose items nest one level less: its
  // data loads back, only no longer as a list.
  bool array_line(const DataValue& array) const {
    if (arrays_ == ArrayLines::Every || (arrays_ == ArrayLines::AsWritten && array.written_as_group())) return true;
    return nests_deeper_than_a_value(array);
  }

  // Whether `v` holds containers (itself included) more than `kMaxValueDepth` deep. The walk
  // stops one level past the bound.
  static bool nests_deeper_than_a_value(const DataValue& v) {
    std::vector<std::pair<const DataValue*, std::size_t>> stack{{&v, 1}};
    while (!stack.empty()) {
      const auto [at, level] = stack.back();
      stack.pop_back();
      if (level > data_analysis::kMaxValueDepth) return true;
      // A named copy: clang before 16 does not let a lambda capture a structured binding.
      const std::size_t depth = level;
      auto push = [&](const DataValue& inner) {
        if (inner.is_container()) stack.emplace_back(&inner, depth + 1);
      };
      if (const ListRef items = at->list_ref()) {
        for (const DataValue& item : items) push(item);
      } else if (const ObjectRef obj = at->object_ref()) {
        for (const auto& m : obj) push(m.second);
      }
    }
    return false;
  }

  // The level of a member of a value at `level`: a walk that reaches past the depth limit
  // starts counting again at its member (whose own walk then reports the depth).
  static std::size_t member_level(std::size_t level) { return level + 1 > kMaxConvertedDepth ? 1 : level + 1; }

 public:

  // `depth` counts the containers around `v`, as the JSON and TOML readers count them, so a
  // value those readers take is never refused here.
  Result<AstValue> value(const DataValue& v, std::size_t depth) {
    if (!v.is_container()) return leaf(v);
    // The layout alone makes no nodes below `v`, so it looks below for the depth the full
    // walk would meet.
    if (layout_only_ ? nested_too_deep(v, depth) : depth > kMaxConvertedDepth) {
      return Err(fmt::format("value nested deeper than {} levels cannot be converted", kMaxConvertedDepth));
    }
    if (layout_only_) return AstValue(AstValue::Null{});
    switch (v.kind()) {
      case DataKind::Array:
      case DataKind::Tuple: {
        std::vector<AstValue> items;
        items.reserve(v.list_ref().size());
        for (const DataValue& item : v.list_ref()) {
          Result<AstValue> node = value(item, depth + 1);
          if (!node) return node;
          items.push_back(std::move(node).value());
        }
        if (v.kind() == DataKind::Tuple) return AstValue(AstValue::PrefixedConstructor{"t", std::move(items)});
        return AstValue(AstValue::Array{std::move(items)});
      }
      case DataKind::Object: {
        std::vector<ObjectProperty> props;
        props.reserve(v.object_ref().size());
        for (const auto& member : v.object_ref()) {
          Result<AstValue> node = value(member.second, depth + 1);
          if (!node) return Err(std::move(node).error());
          props.push_back(ObjectProperty{std::string(member.first), std::move(node).value()});
        }
        return AstValue(AstValue::Object{std::move(props)});
      }
      default: break;
    }
    return AstValue(AstValue::Null{});
  }

  // The node of a value that holds no others (never fails).
  AstValue leaf(const DataValue& v) const {
    if (layout_only_) return AstValue(AstValue::Null{});
    switch (v.kind()) {
      case DataKind::Bool: return AstValue(AstValue::Boolean{*v.as_bool()});
      case DataKind::Int: return AstValue(AstValue::Integer{*v.as_int()});
      case DataKind::Long: return AstValue(AstValue::Long{*v.as_long()});
      case DataKind::Float: return AstValue(AstValue::Float{*v.as_float()});
      case DataKind::Double: return AstValue(AstValue::Double{*v.as_double()});
      case DataKind::String: return AstValue(AstValue::String{std::string(*v.as_text())});
      case DataKind::Date: return AstValue(AstValue::Date{std::string(*v.as_text())});
      case DataKind::Timestamp: return AstValue(AstValue::Timestamp{std::string(*v.as_text())});
      case DataKind::HexColor: return AstValue(AstValue::HexColor{std::string(*v.as_text())});
      case DataKind::Blob:
      case DataKind::Regex: {
        std::vector<AstValue> args;
        args.emplace_back(AstValue::String{std::string(*v.as_text())});
        return AstValue(AstValue::PrefixedConstructor{v.kind() == DataKind::Blob ? "b" : "r", std::move(args)});
      }
      case DataKind::Enum: {
        const DataEnum* e = v.as_enum();
        return AstValue(AstValue::EnumValue{e->enum_name, e->field_name});
      }
      default: return AstValue(AstValue::Null{});
    }
  }

  // Whether a container below `v` (at `depth`) lies deeper than `value` converts. Recursion
  // stops past that limit.
  static bool nested_too_deep(const DataValue& v, std::size_t depth) {
    if (depth > kMaxConvertedDepth) return true;
    if (const ListRef items = v.list_ref()) {
      for (const DataValue& item : items) {
        if (item.is_container() && nested_too_deep(item, depth + 1)) return true;
      }
    } else if (const ObjectRef obj = v.object_ref()) {
      for (const auto& member : obj) {
        if (member.second.is_container() && nested_too_deep(member.second, depth + 1)) return true;
      }
    }
    return false;
  }

  // Records the enum values met in `v` (a field keeps the first number seen). Explicit stack:
  // the values come from the input.
  void collect_enums(const DataValue& root) {
    std::vector<const DataValue*> stack{&root};
    while (!stack.empty()) {
      const DataValue* v = stack.back();
      stack.pop_back();
      if (const DataEnum* e = v->as_enum()) {
        auto& fields = enums_[e->enum_name];
        if (std::find_if(fields.begin(), fields.end(), [&](const EnumField& f) { return f.name == e->field_name; }) ==
            fields.end()) {
          fields.push_back(EnumField{e->field_name, e->value, {}});
        }
      } else if (const ListRef items = v->list_ref()) {
        for (const DataValue& item : items) {
          if (may_hold_enum(item)) stack.push_back(&item);
        }
      } else if (const ObjectRef obj = v->object_ref()) {
        for (const auto& member : obj) {
          if (may_hold_enum(member.second)) stack.push_back(&member.second);
        }
      }
    }
  }
  // How many lines `insert_nested` can write for `v` at most: one per object and array
  // reached from it through objects (an array's items are written inside its line).
  // Explicit stack: the values come from the input.
  static std::size_t lines_at_most(const DataValue& v) {
    std::size_t lines = 0;
    std::vector<const DataValue*> stack{&v};
    while (!stack.empty()) {
      const DataValue* at = stack.back();
      stack.pop_back();
      if (!at->is_container()) continue;
      ++lines;
      if (const ObjectRef obj = at->object_ref()) {
        for (const auto& m : obj) {
          if (m.second.is_container()) stack.push_back(&m.second);
        }
      }
    }
    return lines;
  }

  // Other values add nothing: leaving them off the stack keeps the order of the rest.
  static bool may_hold_enum(const DataValue& v) { return v.kind() == DataKind::Enum || v.is_container(); }

  // The entries of one array or non-empty object at the path `names`, which `full_name`
  // spells with dots; `level` is the value's level for `is_grouped`. Both buffers come back
  // as they were given. Tables nest once per level of the value, which is bounded by the
  // depth check here.
  Status insert_nested(std::vector<std::string>& names, std::string& full_name, const DataValue& v, std::size_t depth,
                       std::size_t level, std::vector<DataEntry>& entries) {
    if (depth > kMaxConvertedDepth) {
      return Err(fmt::format("value at '{}' is nested deeper than {} levels and cannot be converted", full_name,
                             kMaxConvertedDepth));
    }
    if (const ListRef items = v.array_ref()) {
      std::vector<AstValue> nodes;
      nodes.reserve(items.size());
      for (const DataValue& item : items) {
        Result<AstValue> node = value(item, depth + 1);
        if (!node) return Err(std::move(node).error());
        nodes.push_back(std::move(node).value());
      }
      entries.emplace_back(DataEntry::GroupArray{names, std::move(nodes)});
      return {};
    }
    const ObjectRef obj = v.object_ref();
    if (!obj) {
      return Err(fmt::format("Expected object or array for nested structure, got: {}", data_kind_name(v.kind())));
    }
    // The members in byte order of their names (unique in an object), on the shared stack:
    // the walks below push theirs after them, so they are read by position.
    const std::size_t first = members_.size();
    const std::size_t inner = member_level(level);
    std::size_t by_value = 0;
    for (const auto& m : obj) {
      members_.push_back(Member{m.first, &m.second, false});
    }
    std::sort(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    const std::size_t last = members_.size();
    for (std::size_t i = first; i < last; ++i) {
      // A path holds at most so many names: a member below that is written as a value.
      members_[i].by_lines = names.size() < data_parsing::kMaxPathSegments &&
                             placed_by_lines(*members_[i].value, members_[i].key, full_name, inner);
      if (!members_[i].by_lines) ++by_value;
    }
    Status st;
    if (by_value > 0) {
      std::vector<PropertyAssignment> props;
      props.reserve(by_value);
      for (std::size_t i = first; i < last && st; ++i) {
        if (members_[i].by_lines) continue;
        Result<AstValue> node = value(*members_[i].value, depth + 1);
        if (!node) {
          st = Err(std::move(node).error());
        } else {
          props.push_back(PropertyAssignment{std::string(members_[i].key), std::nullopt, std::move(node).value(), {}});
        }
      }
      if (st) entries.emplace_back(DataEntry::TableProperty{names, std::move(props)});
    }
    if (st) {
      nest_line_members(first, last, names, full_name, [&](const DataValue& member) {
        st = insert_nested(names, full_name, member, depth + 1, inner, entries);
        return static_cast<bool>(st);
      });
    }
    members_.resize(first);
    return st;
  }

  // Calls `walk` with each member among the stacked ones from `first` to `last` that is placed
  // by lines, its name appended to `names` and `full_name` (both come back as they were),
  // until a call returns false; whether none did.
  template <class Walk>
  bool nest_line_members(std::size_t first, std::size_t last, std::vector<std::string>& names, std::string& full_name,
                         Walk&& walk) {
    const std::size_t base = full_name.size();
    for (std::size_t i = first; i < last; ++i) {
      if (!members_[i].by_lines) continue;
      // A member placed by lines has a line name: one segment of the path.
      names.emplace_back(members_[i].key);
      full_name += '.';
      full_name += members_[i].key;
      const bool ok = walk(*members_[i].value);
      full_name.resize(base);
      names.pop_back();
      if (!ok) return false;
    }
    return true;
  }

  // `insert_nested` from a dotted path.
  Status insert_nested_at(std::string_view path, const DataValue& v, std::size_t depth, std::size_t level,
                          std::vector<DataEntry>& entries) {
    std::vector<std::string> names = split_dots(path);
    std::string full_name(path);
    return insert_nested(names, full_name, v, depth, level, entries);
  }

  Result<QelScript> build(std::vector<Root> roots, const std::deque<LooseEntry>* loose = nullptr) {
    for (const Root& r : roots) collect_enums(*r.value);
    if (loose != nullptr) {
      for (const LooseEntry& l : *loose) {
        collect_enums(l.value);
        loose_parents_.insert(l.path.substr(0, l.path.rfind('.')));
      }
    }
    std::stable_sort(roots.begin(), roots.end(), by_key);
    QelScript script = data_script_frame();
    if (!enums_.empty()) {
      std::vector<std::pair<std::string, std::vector<EnumField>>> sorted;
      for (auto& [name, fields] : enums_) sorted.emplace_back(name, std::move(fields));
      std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      script.enums = EnumsSection{};
      for (auto& [name, fields] : sorted) {
        std::stable_sort(fields.begin(), fields.end(),
                         [](const EnumField& a, const EnumField& b) { return *a.value < *b.value; });
        script.enums->entries.push_back(EnumDeclaration{name, std::move(fields), {}});
      }
    }
    std::vector<DataEntry> entries;
    std::vector<char> by_lines(roots.size());
    std::size_t line_bound = 0;
    for (std::size_t i = 0; i < roots.size(); ++i) {
      by_lines[i] = root_placed_by_lines(*roots[i].value, roots[i].key);
      if (by_lines[i]) line_bound += lines_at_most(*roots[i].value);
    }
    // Entries are large and many: made once in their final place, not moved as they grow.
    entries.reserve(roots.size() + line_bound);
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const Root& r = roots[i];
      if (by_lines[i]) continue;
      Result<AstValue> node = value(*r.value, 1);
      if (!node) return Err(std::move(node).error());
      entries.emplace_back(DataEntry::SimpleProperty{std::string(r.key), std::nullopt, std::move(node).value()});
    }
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (!by_lines[i]) continue;
      Status st = insert_nested_at(roots[i].key, *roots[i].value, 1, 1, entries);
      if (!st) return Err(std::move(st).error());
    }
    if (loose != nullptr) {
      Status st = place_loose(*loose, entries);
      if (!st) return Err(std::move(st).error());
    }
    script.data = DataSection{std::move(entries), {}};
    return script;
  }

  Status place_loose(const std::deque<LooseEntry>& loose, std::vector<DataEntry>& entries);

  // The lines `build` makes for `roots` (no loose entries, no enums), handed to `lines` in
  // the tree's order instead of made into entries. False when `lines` gives up.
  bool walk_lines(std::vector<Root> roots, DataLines& lines) {
    std::stable_sort(roots.begin(), roots.end(), by_key);
    std::vector<char> by_lines(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
      by_lines[i] = root_placed_by_lines(*roots[i].value, roots[i].key);
      if (!by_lines[i] && !lines.property(roots[i].key, *roots[i].value)) return false;
    }
    std::vector<std::string> names;
    std::string full_name;
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (!by_lines[i]) continue;
      names.assign(1, std::string(roots[i].key));
      full_name.assign(roots[i].key);
      if (!walk_nested(names, full_name, *roots[i].value, 1, 1, lines)) return false;
    }
    return true;
  }

 private:
  // `insert_nested`'s walk, handing each line to `lines`. Recursion is bounded by the
  // names a path may hold.
  bool walk_nested(std::vector<std::string>& names, std::string& full_name, const DataValue& v, std::size_t depth,
                   std::size_t level, DataLines& lines) {
    if (depth > kMaxConvertedDepth) return false;
    if (v.array_ref()) return lines.group_array(names, v);
    const ObjectRef obj = v.object_ref();
    if (!obj) return false;
    const std::size_t first = members_.size();
    const std::size_t inner = member_level(level);
    for (const auto& m : obj) members_.push_back(Member{m.first, &m.second, false});
    std::sort(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    const std::size_t last = members_.size();
    table_members_.clear();
    for (std::size_t i = first; i < last; ++i) {
      members_[i].by_lines = names.size() < data_parsing::kMaxPathSegments &&
                             placed_by_lines(*members_[i].value, members_[i].key, full_name, inner);
      if (!members_[i].by_lines) table_members_.push_back({members_[i].key, members_[i].value});
    }
    const bool ok = (table_members_.empty() || lines.table(names, table_members_)) &&
                    nest_line_members(first, last, names, full_name, [&](const DataValue& member) {
                      return walk_nested(names, full_name, member, depth + 1, inner, lines);
                    });
    members_.resize(first);
    return ok;
  }

  std::vector<DataLines::TableMember> table_members_;

 public:

 private:
  const TextWriterOptions& options_;
  ArrayLines arrays_ = ArrayLines::Every;
  bool layout_only_ = false;
  TextMap<std::vector<EnumField>> enums_;
  RecentNameAnswers<bool> path_names_;
  std::unordered_map<const DataValue*, bool> reserved_grouped_;
  // The members of the objects `insert_nested` is inside, innermost last.
  struct Member {
    std::string_view key;
    const DataValue* value;
    bool by_lines;
  };
  std::vector<Member> members_;
  // The paths that hold loose entries directly.
  std::unordered_set<std::string> loose_parents_;
};

// Loose entries go after every root, each as a member of an object at its
// parent path that is placed like any other: a table line there (which leaves the scalar,
// array or tuple at the parent path as it is) and the lines of its containers below it.
Status ScriptBuilder::place_loose(const std::deque<LooseEntry>& loose, std::vector<DataEntry>& entries) {
  std::vector<std::string> parents;
  std::vector<DataObject> groups;
  std::unordered_map<std::string, std::size_t> parent_at;
  for (const LooseEntry& l : loose) {
    const std::size_t dot = l.path.rfind('.');
    auto [at, fresh] = parent_at.emplace(l.path.substr(0, dot), parents.size());
    if (fresh) {
      parents.push_back(at->first);
      groups.emplace_back();
    }
    groups[at->second].insert({l.path.substr(dot + 1), l.value.clone()});
  }
  // Shallower parents first, then by byte order, so the same data gives the same tree.
  auto depth_of = [](const std::string& path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '.')) + 1;
  };
  std::vector<std::size_t> order(parents.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const std::size_t da = depth_of(parents[a]), db = depth_of(parents[b]);
    return da != db ? da < db : parents[a] < parents[b];
  });
  for (std::size_t i : order) {
    const DataValue group = DataValue::make_object(std::move(groups[i]));
    // The group itself is never asked whether it is placed by lines: its members start the
    // count of levels.
    Status st = insert_nested_at(parents[i], group, depth_of(parents[i]), 0, entries);
    if (!st) return st;
  }
  return {};
}

template <class Map>
Result<QelScript> build_script(const TextWriterOptions& options, const Map& map,
                               const std::deque<LooseEntry>* loose = nullptr, ArrayLines arrays = ArrayLines::Every) {
  std::vector<Root> roots;
  roots.reserve(map.size());
  for (const auto& entry : map) {
    std::string_view key = entry.first;
    if (!lies_under_another_key(map, key)) roots.push_back(Root{key, &entry.second});
  }
  return ScriptBuilder(options, arrays).build(std::move(roots), loose);
}

// The value at `segments[from..]` inside `v`, read only; nullptr when a step is missing.
const DataValue* find_below(const DataValue& v, const std::vector<PathSegment>& segments, std::size_t from) {
  const DataValue* at = &v;
  for (std::size_t i = from; i < segments.size() && at != nullptr; ++i) {
    const PathSegment& s = segments[i];
    if (s.is_index) {
      const ListRef items = at->list_ref();
      at = items && s.index < items.size() ? &items[s.index] : nullptr;
    } else {
      const ObjectRef obj = at->object_ref();
      at = obj ? obj.find(s.name) : nullptr;
    }
  }
  return at;
}

// A number as a long double (exact for every Int, Long and Double).
std::optional<long double> number_of(const DataValue& v) {
  if (auto i = v.as_int()) return *i;
  if (auto l = v.as_long()) return *l;
  if (auto d = v.as_double()) return *d;
  if (auto f = v.as_float()) return *f;
  return std::nullopt;
}

// Equality as the text formats see it: numbers by value whatever their width (an array item
// widened to Long still equals the Int of the same number), everything else as ==.
// Explicit stack: the values come from the input.
bool same_value(const DataValue& a, const DataValue& b) {
  std::vector<std::pair<const DataValue*, const DataValue*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    auto nx = number_of(*x), ny = number_of(*y);
    if (nx || ny) {
      if (!nx || !ny || *nx != *ny) return false;
      continue;
    }
    if (x->kind() != y->kind()) return false;
    if (const ListRef xs = x->list_ref()) {
      const ListRef ys = y->list_ref();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) stack.emplace_back(&xs[i], &ys[i]);
    } else if (const ObjectRef xo = x->object_ref()) {
      const ObjectRef yo = y->object_ref();
      if (xo.size() != yo.size()) return false;
      for (const auto& m : xo) {
        const DataValue* other = yo.find(m.first);
        if (other == nullptr) return false;
        stack.emplace_back(&m.second, other);
      }
    } else if (!(*x == *y)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool merge_at_path(DataValue& present, DataValue incoming) {
  if (same_value(present, incoming)) return true;
  // (place, value to put there). A member's place is taken only once every member of its
  // object is in, so that no insert moves a place still on the stack. Explicit stack: the
  // values come from the input.
  std::vector<std::pair<DataValue*, DataValue>> stack;
  stack.emplace_back(&present, std::move(incoming));
  while (!stack.empty()) {
    auto [at, value] = std::move(stack.back());
    stack.pop_back();
    DataObject* members = at->kind() == DataKind::Object ? at->mutable_object() : nullptr;
    DataObject* adding = value.kind() == DataKind::Object ? value.mutable_object() : nullptr;
    if (members == nullptr || adding == nullptr) {
      if (!same_value(*at, value)) return false;
      continue;
    }
    std::vector<std::pair<std::string, DataValue>> shared;
    for (auto m = adding->begin(); m != adding->end(); ++m) {
      if (members->contains(m->first)) {
        shared.emplace_back(m->first.str(), std::move(m.value()));
      } else {
        members->insert({m->first, std::move(m.value())});
      }
    }
    for (auto& [name, member] : shared) stack.emplace_back(&members->find(name).value(), std::move(member));
  }
  return true;
}

std::optional<std::vector<PathSegment>> split_path(std::string_view key) {
  std::vector<PathSegment> out;
  std::size_t i = 0;
  auto name_at = [&](std::size_t from) {
    std::size_t end = from;
    while (end < key.size() && key[end] != '.' && key[end] != '[') ++end;
    return key.substr(from, end - from);
  };
  std::string_view first = name_at(0);
  if (first.empty()) return std::nullopt;
  out.push_back(PathSegment{std::string(first)});
  i = first.size();
  while (i < key.size()) {
    if (key[i] == '.') {
      std::string_view name = name_at(i + 1);
      if (name.empty()) return std::nullopt;
      out.push_back(PathSegment{std::string(name)});
      i += 1 + name.size();
      continue;
    }
    std::size_t close = key.find(']', i);
    if (close == std::string_view::npos || close == i + 1) return std::nullopt;
    std::size_t index = 0;
    for (std::size_t j = i + 1; j < close; ++j) {
      if (key[j] < '0' || key[j] > '9' || index > (static_cast<std::size_t>(-1) - 9) / 10) return std::nullopt;
      index = index * 10 + static_cast<std::size_t>(key[j] - '0');
    }
    out.push_back(PathSegment{{}, index, true});
    i = close + 1;
  }
  return out;
}

Result<AssembledRoots> assemble_roots(std::vector<PathEntry> entries, PathConflict mode) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PathEntry& a, const PathEntry& b) { return a.segments.size() < b.segments.size(); });
  const bool refuse = mode == PathConflict::Refuse;
  AssembledRoots out;
  std::unordered_map<std::string, std::size_t> loose_at;  // loose path -> position in out.loose
  for (PathEntry& e : entries) {
    auto collision = [&]() -> Status {
      if (!refuse) return {};
      return Err(fmt::format("key '{}' collides with a different value that another key gives at the same path",
                             e.key));
    };
    // Two keys that spell one path hold one value there: objects merge member by member, as
    // two tables of one path do, and only different values at one place collide.
    auto settle = [&](DataValue& present) -> Status {
      if (!refuse || merge_at_path(present, std::move(e.value))) return {};
      return collision();
    };
    if (e.segments.size() == 1) {
      auto [root, fresh] = out.roots.insert({e.segments[0].name, DataValue()});
      if (fresh) {
        root.value() = std::move(e.value);
      } else if (Status st = settle(root.value()); !st) {
        return Err(std::move(st).error());
      }
      continue;
    }
    auto root = out.roots.find(e.segments[0].name);
    if (root != out.roots.end()) {
      // Most keys of a data store lie where their container already holds them: a read-only
      // walk answers those without copying anything.
      if (const DataValue* present = find_below(root->second, e.segments, 1)) {
        if (!refuse || same_value(*present, e.value)) continue;
      }
    } else {
      root = out.roots.insert({e.segments[0].name, DataValue::make_object({})}).first;
    }
    DataValue* at = &root->second;
    std::string walked = e.segments[0].name;  // the names so far, while no index came
    bool indexed = false;
    for (std::size_t i = 1; i < e.segments.size(); ++i) {
      const PathSegment& s = e.segments[i];
      const bool last = i + 1 == e.segments.size();
      if (s.is_index) {
        indexed = true;
        DataList* items = at->kind() == DataKind::Array ? at->mutable_list() : nullptr;
        if (!items || s.index >= items->size()) {
          // An item is never made on its own: there is no array, or no item at that index.
          if (refuse) {
            return Err(fmt::format(
                "key '{}' names an array item that no other key gives (an array's items come with the array)",
                e.key));
          }
          break;
        }
        at = &(*items)[s.index];
        continue;
      }
      walked += '.';
      walked += s.name;
      DataObject* obj = at->mutable_object();
      if (!obj) {
        // A scalar, an array or a tuple holds no members: the key is kept beside it, under its
        // whole path. Under an array item no line of text could place it, so it collides.
        if (indexed) {
          Status st = collision();
          if (!st) return Err(std::move(st).error());
          break;
        }
        auto [known, fresh] = loose_at.emplace(walked, out.loose.size());
        if (fresh) {
          out.loose.push_back(LooseEntry{walked, last ? std::move(e.value) : DataValue::make_object({})});
        } else if (last) {
          if (Status st = settle(out.loose[known->second].value); !st) return Err(std::move(st).error());
        }
        at = &out.loose[known->second].value;
        continue;
      }
      auto found = obj->find(s.name);
      if (found == obj->end()) {
        found = obj->insert({s.name, last ? std::move(e.value) : DataValue::make_object({})}).first;
      } else if (last) {
        if (Status st = settle(found.value()); !st) return Err(std::move(st).error());
      }
      at = &found->second;
    }
  }
  return out;
}

namespace {

// The value at the path `key` spells inside the map's value at its first name (the steps of
// `split_path` and `find_below`, without making the segments); nullptr when the key is not
// such a path or a step is missing.
const DataValue* find_stored_path(const FlatMap& map, std::string_view key) {
  std::size_t end = path_break(key);
  if (end == 0 || end == std::string_view::npos) return nullptr;
  auto root = map.find(key.substr(0, end));
  if (root == map.end()) return nullptr;
  const DataValue* at = &root->second;
  std::size_t i = end;
  while (i < key.size()) {
    if (key[i] == '.') {
      std::size_t next = path_break(key, i + 1);
      if (next == std::string_view::npos) next = key.size();
      if (next == i + 1) return nullptr;
      const ObjectRef obj = at->object_ref();
      if (!obj) return nullptr;
      at = obj.find(key.substr(i + 1, next - i - 1));
      if (at == nullptr) return nullptr;
      i = next;
      continue;
    }
    const std::size_t close = key.find(']', i);
    if (close == std::string_view::npos || close == i + 1) return nullptr;
    std::size_t index = 0;
    for (std::size_t j = i + 1; j < close; ++j) {
      if (key[j] < '0' || key[j] > '9' || index > (static_cast<std::size_t>(-1) - 9) / 10) return nullptr;
      index = index * 10 + static_cast<std::size_t>(key[j] - '0');
    }
    const ListRef items = at->list_ref();
    if (!items || index >= items.size()) return nullptr;
    at = &items[index];
    i = close + 1;
  }
  return at;
}

// The roots of a store whose every key lies where the value at its first name holds it (what
// the flattening leaves, but for keys under scalars and arrays): then assembling the roots
// would copy every value and change none, so the map's own values serve. nullopt otherwise.
std::optional<std::vector<Root>> stored_roots(const FlatMap& map) {
  std::vector<Root> roots;
  FlatMap::KeyWriter key_of(map);
  for (const auto& entry : map) {
    const std::string_view key = key_of(entry);
    if (key.empty()) return std::nullopt;
    if (path_break(key) == std::string_view::npos) {
      // A top-level name is its key's whole text, held by the map.
      roots.push_back(Root{map.key_rest(entry), &entry.second});
    } else if (find_stored_path(map, key) == nullptr) {
      return std::nullopt;
    }
  }
  return roots;
}

// `data_to_script` of a map whose keys need placing into their roots.
Result<QelScript> data_to_script_assembled(const TextWriterOptions& options, const FlatMap& map, ArrayLines arrays) {
  std::vector<PathEntry> entries;
  entries.reserve(map.size());
  FlatMap::KeyWriter key_of(map);
  for (const auto& entry : map) {
    const std::string_view key = key_of(entry);
    std::optional<std::vector<PathSegment>> segments = split_path(key);
    if (!segments) {
      // Not a path (a key the store was given whole): a root of its own, as written.
      segments.emplace();
      segments->push_back(PathSegment{std::string(key)});
    }
    entries.push_back(PathEntry{std::string(key), std::move(*segments), entry.second.clone()});
  }
  Result<AssembledRoots> assembled = assemble_roots(std::move(entries), PathConflict::KeepPresent);
  if (!assembled) return Err(std::move(assembled).error());
  return build_script(options, assembled->roots, &assembled->loose, arrays);
}

}  // namespace

Result<QelScript> data_to_script(const TextWriterOptions& options, const FlatMap& map, ArrayLines arrays) {
  if (std::optional<std::vector<Root>> roots = stored_roots(map)) {
    return ScriptBuilder(options, arrays).build(std::move(*roots));
  }
  return data_to_script_assembled(options, map, arrays);
}

std::optional<Result<QelScript>> data_to_script_layout(const TextWriterOptions& options, const FlatMap& map) {
  std::optional<std::vector<Root>> roots = stored_roots(map);
  if (!roots) return std::nullopt;
  return ScriptBuilder::layout_only(options).build(std::move(*roots));
}


Result<QelScript> data_to_script(const TextWriterOptions& options, const AssembledRoots& assembled) {
  return build_script(options, assembled.roots, &assembled.loose);
}

Result<QelScript> data_to_script(const TextWriterOptions& options, const DataObject& map) {
  return build_script(options, map);
}


QelScript data_script_frame() {
  QelScript script;
  script.config = ConfigSection{};
  script.config->entries.push_back(ConfigEntry{"version", ConfigValue(ConfigValue::String{"1.0.0"})});
  return script;
}

bool walk_data_lines(const TextWriterOptions& options, const DataObject& map, DataLines& lines) {
  std::vector<Root> roots;
  roots.reserve(map.size());
  for (const auto& entry : map) roots.push_back(Root{entry.first, &entry.second});
  return ScriptBuilder::layout_only(options).walk_lines(std::move(roots), lines);
}

Result<AstValue> data_value_to_ast_value(const TextWriterOptions& options, const DataValue& value) {
  return ScriptBuilder(options).value(value, 1);
}

void declare_enums_as_stored(QelScript& tree, const EnumsSection& declared) {
  std::vector<EnumDeclaration> out;
  std::unordered_map<std::string_view, std::size_t> at;
  for (const EnumDeclaration& decl : declared.entries) {
    auto [it, fresh] = at.try_emplace(decl.name, out.size());
    EnumDeclaration copy{decl.name, decl.fields, {}};
    if (fresh) {
      out.push_back(std::move(copy));
    } else {
      out[it->second] = std::move(copy);  // a later declaration of a name replaces the earlier
    }
  }
  if (tree.enums) {
    for (EnumDeclaration& named : tree.enums->entries) {
      auto it = at.find(named.name);
      if (it == at.end()) {
        out.push_back(std::move(named));
        continue;
      }
      std::vector<EnumField>& fields = out[it->second].fields;
      std::unordered_set<std::string_view> names;
      for (const EnumField& f : fields) names.insert(f.name);
      for (EnumField& f : named.fields) {
        if (!names.contains(f.name)) fields.push_back(std::move(f));
      }
    }
  }
  if (out.empty()) return;
  std::stable_sort(out.begin(), out.end(), [](const EnumDeclaration& a, const EnumDeclaration& b) { return a.name < b.name; });
  tree.enums = EnumsSection{std::move(out), {}};
}

std::optional<EnumMaps> build_enum_value_map(const QelScript& script) {
  if (!script.enums) return std::nullopt;
  EnumMaps maps;
  for (const EnumDeclaration& decl : script.enums->entries) {
    EnumValueMap fields;
    for (const EnumField& f : decl.fields) {
      if (f.value) fields.insert_or_assign(f.name, *f.value);
    }
    maps.insert_or_assign(decl.name, std::move(fields));
  }
  return maps;
}

}  // namespace zelk
