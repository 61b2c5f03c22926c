#include "Compiler/Core/SectionAnalyzers/data_section_analyzer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Common/interruption.h"
#include "Common/joined_text.h"
#include "Common/numeric_cast.h"
#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Utilities/path_builder.h"

namespace zelk {
namespace {

using namespace data_analysis;

constexpr std::string_view kSection = "DATA";

/// The dotted path of `parts`: a view of the one segment, else joined into `storage`.
std::string_view path_text(const std::vector<std::string>& parts, std::string& storage) {
  if (parts.size() == 1) return parts[0];
  storage = joined(parts, ".");
  return storage;
}

/// A numeric value type widened to the declared numeric type it converts to without loss
/// of meaning; any other type unchanged.
DataType widen(const DataType& declared, const DataType& value) {
  const DataType::Kind v = value.kind();
  switch (declared.kind()) {
    case DataType::Float:
      if (v == DataType::Int || v == DataType::Long || v == DataType::Double) return DataType::Float;
      break;
    case DataType::Long:
      if (v == DataType::Int) return DataType::Long;
      break;
    case DataType::Double:
      if (v == DataType::Int || v == DataType::Long || v == DataType::Float) return DataType::Double;
      break;
    default:
      break;
  }
  return value;
}

std::string type_text(const DataType& type) { return type.to_string(); }

/// The type of `value` to compare with a declared type. An array or tuple literal is compared
/// with a declared array<T> or tuple<...> by what its items are (a computed value is by the
/// items its function declares), so `x<array<string>> = [1, 2]` is refused as the same value
/// computed is; `r`, the type the value was validated as, for anything else.
DataType annotated_value_type(DataAnalysisState& state, const DataType& declared, const AstValue& value,
                              const DataType& r) {
  if (declared.kind() != DataType::TypedArray && declared.kind() != DataType::TypedTuple) return r;
  const bool literal = value.is<AstValue::Array>() || value.is<AstValue::NestedArray>() ||
                       (value.is<AstValue::PrefixedConstructor>() &&
                        (value.as<AstValue::PrefixedConstructor>()->prefix == "t" ||
                         value.as<AstValue::PrefixedConstructor>()->prefix == "T"));
  if (!literal) return r;
  return state.visitor.infer_value_type(value).value_or(r);
}

/// An item of a typed array or tuple takes what a value of its element type takes.
bool element_compatible(ElementType declared, ElementType value) {
  if (declared == value || declared == ElementType::Any || value == ElementType::Any) return true;
  const DataType d = from_element_type(declared);
  return DataSectionAnalyzer::is_type_compatible(d, widen(d, from_element_type(value)));
}

/// The pieces one after the other (the context texts are built once per entry; plain
/// appends cost a fraction of a formatted write).
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : pieces) out += p;
  return out;
}

VariableSymbol make_symbol(std::string name, std::string scope, Position position, std::optional<DataType> declared,
                           std::optional<DataType> inferred) {
  VariableSymbol symbol;
  symbol.name = std::move(name);
  symbol.scope = std::move(scope);
  symbol.line = clamp_to_u32(position.line);
  symbol.column = clamp_to_u32(position.column);
  symbol.untyped = !declared.has_value();
  symbol.declared_type = declared;
  symbol.inferred_type = inferred;
  return symbol;
}

/// Whether `parts` joined with "." spell `path`, without joining them.
bool spells(const std::vector<std::string>& parts, std::string_view path) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= path.size() || path[at] != '.') return false;
      ++at;
    }
    if (path.substr(at, parts[i].size()) != parts[i]) return false;
    at += parts[i].size();
  }
  return at == path.size();
}

/// Where a repeated name was first defined in the section: the first simple or object
/// property called `name` (flat), the first table entry or group array of `path`, or the
/// first assignment of `member` under table path `path`. The scans run only for the first
/// `kMaxEarlierLookups` repeats of an analysis (`may_look_back`).
std::optional<Position> first_flat(const DataSection& data, std::string_view name) {
  for (const DataEntry& entry : data.entries) {
    if (const auto* p = entry.as<DataEntry::SimpleProperty>(); p != nullptr && p->name == name) return p->position;
    if (const auto* o = entry.as<DataEntry::ObjectProperty>(); o != nullptr && o->name == name) return o->position;
  }
  return std::nullopt;
}

template <class Entry>
std::optional<Position> first_path(const DataSection& data, std::string_view path) {
  for (const DataEntry& entry : data.entries) {
    if (const auto* e = entry.as<Entry>(); e != nullptr && spells(e->path, path)) return e->position;
  }
  return std::nullopt;
}

std::optional<Position> first_member(const DataSection& data, std::string_view path, std::string_view member) {
  for (const DataEntry& entry : data.entries) {
    const auto* t = entry.as<DataEntry::TableProperty>();
    if (t == nullptr || !spells(t->path, path)) continue;
    for (const PropertyAssignment& a : t->properties) {
      if (a.name == member) return a.position;
    }
  }
  return std::nullopt;
}

/// Phase 3 of one analysis: the per-entry checks, the indexes and the symbols.
class EntryChecker {
 public:
  /// `repeated_table_paths`: the table paths that more than one entry assigns under;
  /// `flat_count`: how many simple and object properties the section holds.
  EntryChecker(DataAnalysisState& state, const DataSection& data, std::size_t flat_count,
               std::unordered_set<std::string> repeated_table_paths)
      : state_(state), data_(data), repeated_table_paths_(std::move(repeated_table_paths)) {
    flat_names_.reserve(flat_count);
  }

  void check(const DataEntry& entry) {
    std::visit([this](const auto& e) { check_entry(e); }, entry.node);
  }

  /// Whether to stop at this entry, member or item: a request to stop is asked every few
  /// thousand of them (interruption.h), and once heard the checks end where they are.
  bool stopping() { return steps_.step(); }

 private:
  std::optional<DataType> validate(const AstValue& value, const ValueContext& context) {
    state_.depth = 0;
    return validate_value(state_, value, context);
  }

  void register_symbol(std::string key, VariableSymbol symbol) {
    state_.symbols.variables.insert_or_assign(std::move(key), std::move(symbol));
  }

  bool verbose() const { return state_.ctx.verbose; }

  std::optional<Position> earlier_flat(std::string_view name) {
    return state_.may_look_back() ? first_flat(data_, name) : std::nullopt;
  }
  bool products() const { return state_.ctx.data_products; }

  void check_entry(const DataEntry::SimpleProperty& p) {
    if (verbose()) state_.log_debug(fmt::format("  Validating simple property: {}", p.name));
    if (is_reserved_in_section(p.name, kSection)) {
      state_.push_error(kReservedKeyword, reserved_word_message(p.name, kSection), p.position,
                        fmt::format("Choose a different name for property '{}'", p.name));
      return;
    }
    if (!flat_names_.insert(p.name)) {
      state_.push_error(
          kDuplicateFlatProperty,
          fmt::format("Flat property '{}' is defined more than once in @DATA. Each flat property name must be unique.",
                      p.name),
          p.position,
          fmt::format("Remove or rename the duplicate '{}' property. Note: table properties (path:) and group "
                      "arrays (path::) may share this name.",
                      p.name),
          earlier_flat(p.name));
      return;
    }
    std::optional<DataType> r = validate(p.value, ValueContext::root("property '", p.name, "'"));
    std::optional<DataType> recorded = r ? r : p.declared_type;
    if (p.declared_type && r) {
      DataType widened = widen(*p.declared_type, annotated_value_type(state_, *p.declared_type, p.value, *r));
      recorded = widened;
      if (!DataSectionAnalyzer::is_type_compatible(*p.declared_type, widened)) {
        state_.push_error(kTypeMismatch,
                          fmt::format("Property '{}' is declared as <{}> but the value is <{}>. These types are not "
                                      "compatible.",
                                      p.name, type_text(*p.declared_type), type_text(widened)),
                          p.position,
                          fmt::format("Either change the type annotation to <{}> or provide a value of type <{}>.",
                                      type_text(widened), type_text(*p.declared_type)));
      }
    }
    if (!products()) return;
    std::string_view segments[] = {p.name};
    std::string full = build_data_path(segments);
    if (recorded) state_.indexes.type_index.insert_or_assign(full, *recorded);
    if (verbose()) {
      state_.log_debug(fmt::format("  Indexed: {} -> {} ({})", p.name, full, optional_type_debug(recorded)));
    }
    state_.index_short_name(p.name, std::move(full));
    register_symbol(p.name, make_symbol(p.name, "global", p.position, p.declared_type, r));
  }

  void check_entry(const DataEntry::ObjectProperty& p) {
    if (verbose()) state_.log_debug(fmt::format("  Validating object property: {}", p.name));
    // Object property names are not tested for reserved words.
    if (!flat_names_.insert(p.name)) {
      state_.push_error(
          kDuplicateFlatProperty,
          fmt::format("Flat property '{}' is defined more than once in @DATA. Each flat property name must be unique.",
                      p.name),
          p.position, fmt::format("Remove or rename the duplicate '{}' property.", p.name), earlier_flat(p.name));
      return;
    }
    if (p.value) {
      state_.depth = 0;
      collect_object_paths(state_, *p.value, ValueContext::root("object property '", p.name, "'"));
    }
    if (!products()) return;
    std::string_view segments[] = {p.name};
    std::string full = build_data_path(segments);
    DataType recorded = p.declared_type ? *p.declared_type : DataType(DataType::Object);
    state_.indexes.type_index.insert_or_assign(full, recorded);
    if (verbose()) {
      state_.log_debug(fmt::format("  Indexed object: {} -> {} ({})", p.name, full, recorded.to_debug_string()));
    }
    state_.index_short_name(p.name, std::move(full));
    VariableSymbol symbol = make_symbol(p.name, "global", p.position, recorded, DataType(DataType::Object));
    // The declared type defaults to Object, but the name counts as untyped without one.
    symbol.untyped = !p.declared_type.has_value();
    register_symbol(p.name, std::move(symbol));
  }

  void check_entry(const DataEntry::TableProperty& t) {
    std::string joined;
    const std::string_view path = path_text(t.path, joined);
    if (verbose()) state_.log_debug(fmt::format("  Validating table property: {}", path));
    // Member names are unique per table path, also across separate entries of that path,
    // so the data never holds two values for one member.
    NameSet* names = &scratch_members_;
    if (!repeated_table_paths_.empty() && repeated_table_paths_.contains(std::string(path))) {
      names = &table_members_[std::string(path)];
    } else {
      scratch_members_.clear();
    }
    for (const PropertyAssignment& a : t.properties) {
      if (stopping()) return;
      if (!names->insert(a.name)) {
        state_.push_error(kDuplicateTablePropertyName,
                          fmt::format("Property '{}' is defined more than once in table path '{}'", a.name, path),
                          a.position,
                          fmt::format("Remove or rename the duplicate '{}' property in table '{}'", a.name, path),
                          state_.may_look_back() ? first_member(data_, path, a.name) : std::nullopt);
        continue;
      }
      std::optional<DataType> r = validate(a.value, ValueContext::root("table property '", path, ".", a.name, "'"));
      if (a.declared_type && r) {
        DataType widened = widen(*a.declared_type, annotated_value_type(state_, *a.declared_type, a.value, *r));
        if (!DataSectionAnalyzer::is_type_compatible(*a.declared_type, widened)) {
          state_.push_error(kTypeMismatch,
                            fmt::format("Property '{}.{}' declared as <{}> but value is <{}>. These types are not "
                                        "compatible.",
                                        path, a.name, type_text(*a.declared_type), type_text(widened)),
                            a.position,
                            fmt::format("Either change the type annotation to <{}> or provide a value of type <{}>.",
                                        type_text(widened), type_text(*a.declared_type)));
        }
      }
      if (!products()) continue;
      std::string full = join_data_path(path, a.name);
      if (r) state_.indexes.type_index.insert_or_assign(full, *r);  // not widened
      if (verbose()) state_.log_debug(fmt::format("  Indexed: {} -> {}", a.name, full));
      state_.index_short_name(a.name, std::move(full));
      std::string key = fmt::format("{}.{}", path, a.name);
      register_symbol(key, make_symbol(key, std::string(path), a.position, a.declared_type, r));
    }
  }

  void check_entry(const DataEntry::GroupArray& g) {
    std::string path = joined(g.path, ".");
    if (verbose()) state_.log_debug(fmt::format("  Validating group array: {}", path));
    if (g.items.empty()) {
      state_.push_warning(fmt::format("Group array '{}' is empty", path), g.position);
      return;
    }
    std::optional<DataType> first;
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      if (stopping()) return;
      const AstValue& item = g.items[i];
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
      std::string_view index(digits, static_cast<std::size_t>(end - digits));
      std::optional<DataType> r = validate(item, ValueContext::root("group array '", path, "[", index, "]'"));
      if (!first) {
        first = r;
      } else if (r && !types_match(*r, *first)) {
        state_.push_error(kArrayNotHomogeneous,
                          fmt::format("Group array '{}' contains mixed types: {} and {}", path,
                                      first->to_debug_string(), r->to_debug_string()),
                          item.position(), "All items in a group array must be the same type.");
      }
      if (const auto* object = item.as<AstValue::Object>(); object != nullptr && products()) {
        std::string item_path = concat({path, "[", index, "]"});
        for (const ObjectProperty& property : object->properties) {
          std::string full = join_data_path(item_path, property.key);
          if (verbose()) state_.log_debug(fmt::format("  Indexed: {} -> {}", property.key, full));
          state_.index_short_name(property.key, std::move(full));
        }
      }
    }
    if (!products()) return;
    register_symbol(path, [&] {
      VariableSymbol symbol = make_symbol(path, "global", g.position, DataType(DataType::Array), DataType(DataType::Array));
      symbol.untyped = false;
      return symbol;
    }());
  }

  DataAnalysisState& state_;
  const DataSection& data_;
  /// Simple and object property names seen so far (views into the section, which outlives
  /// the check).
  NameSet flat_names_;
  std::unordered_set<std::string> repeated_table_paths_;
  /// Repeated table path -> the member names assigned under it so far, over its entries.
  std::unordered_map<std::string, NameSet> table_members_;
  /// The member names of the current table entry, when its path is not repeated.
  NameSet scratch_members_;
  InterruptSteps steps_;  // entries, members and items checked
};

void check_ordering(DataAnalysisState& state, const DataSection& data) {
  if (state.ctx.verbose) state.log_debug("Phase 1: Validating two-tier ordering");
  bool grouped = false;
  for (const DataEntry& entry : data.entries) {
    if (entry.is<DataEntry::TableProperty>() || entry.is<DataEntry::GroupArray>()) {
      grouped = true;
      continue;
    }
    if (!grouped) continue;
    const std::string& name = entry.is<DataEntry::SimpleProperty>() ? entry.as<DataEntry::SimpleProperty>()->name
                                                                     : entry.as<DataEntry::ObjectProperty>()->name;
    state.push_error(kOrderingViolation,
                     fmt::format("Flat property '{}' appears after grouped data. All flat properties must come before "
                                 "table properties and group arrays.",
                                 name),
                     entry.position(), "Move this property before any table properties (path:) or group arrays (path::)");
  }
}

/// How many entries of each kind a section holds: each name set is sized once for its own
/// kind (sets grown from empty rehash again and again; sized for every entry, they clear far
/// more slots than they use).
struct EntryCounts {
  std::size_t flat = 0;
  std::size_t tables = 0;
  std::size_t groups = 0;
};

EntryCounts count_entries(const DataSection& data) {
  EntryCounts counts;
  for (const DataEntry& entry : data.entries) {
    if (entry.is<DataEntry::TableProperty>()) {
      ++counts.tables;
    } else if (entry.is<DataEntry::GroupArray>()) {
      ++counts.groups;
    } else {
      ++counts.flat;
    }
  }
  return counts;
}

/// Reports repeated table and group-array paths; returns the repeated table paths.
std::unordered_set<std::string> check_path_uniqueness(DataAnalysisState& state, const DataSection& data,
                                                      const EntryCounts& counts) {
  if (state.ctx.verbose) state.log_debug("Phase 2: Validating table path uniqueness");
  // One-segment paths are viewed in the section; joined ones are kept in a deque, whose
  // texts stay put as it grows.
  std::deque<std::string> joined_paths;
  NameSet table_paths;
  NameSet group_paths;
  table_paths.reserve(counts.tables);
  group_paths.reserve(counts.groups);
  std::unordered_set<std::string> repeated;
  auto text_of = [&](const std::vector<std::string>& parts) -> std::string_view {
    if (parts.size() == 1) return parts[0];
    return joined_paths.emplace_back(joined(parts, "."));
  };
  for (const DataEntry& entry : data.entries) {
    if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      const std::string_view path = text_of(t->path);
      if (!table_paths.insert(path)) {
        repeated.emplace(path);
        state.push_error(kDuplicateTablePath, fmt::format("Table property path '{}' is defined multiple times", path),
                         t->position, "Combine assignments into a single table property or use different paths",
                         state.may_look_back() ? first_path<DataEntry::TableProperty>(data, path) : std::nullopt);
      }
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      const std::string_view path = text_of(g->path);
      if (!group_paths.insert(path)) {
        state.push_error(kDuplicateGroupArrayPath, fmt::format("Group array path '{}' is defined multiple times", path),
                         g->position, "Combine items into a single group array or use different paths",
                         state.may_look_back() ? first_path<DataEntry::GroupArray>(data, path) : std::nullopt);
      }
    }
  }
  if (state.ctx.verbose) {
    state.log_debug(fmt::format("Table path uniqueness: {} unique paths", table_paths.size() + group_paths.size()));
  }
  return repeated;
}

}  // namespace

bool DataSectionAnalyzer::is_type_compatible(const DataType& declared, const DataType& value) {
  const DataType::Kind d = declared.kind();
  const DataType::Kind v = value.kind();
  if (d == v) {
    if (d == DataType::TypedArray) return element_compatible(declared.element(), value.element());
    if (d == DataType::TypedTuple) {
      // Item by item; an item whose type is not known is taken, an item past the declared
      // ones is not.
      for (std::size_t i = 0; i < DataType::kTupleSlots; ++i) {
        const auto& want = declared.tuple_slots()[i];
        const auto& got = value.tuple_slots()[i];
        if (got && (!want || !element_compatible(*want, *got))) return false;
      }
    }
    return true;
  }
  if (d == DataType::Any || v == DataType::Any) return true;
  auto numeric = [](DataType::Kind k) {
    return k == DataType::Int || k == DataType::Long || k == DataType::Float || k == DataType::Double;
  };
  switch (d) {
    case DataType::Long: return v == DataType::Int;
    case DataType::Float:
    case DataType::Double: return numeric(v);
    case DataType::Hex: return v == DataType::Int || v == DataType::Long;
    case DataType::Array: return v == DataType::TypedArray;
    case DataType::TypedArray: return v == DataType::Array;
    case DataType::Tuple: return v == DataType::TypedTuple;
    case DataType::TypedTuple: return v == DataType::Tuple;
    default: return false;
  }
}

SectionAnalysisResult DataSectionAnalyzer::analyze(const SectionAnalyzerContext& ctx, const DataSection& data,
                                                   SymbolTable& symbols, DataIndexes& indexes) {
  SectionAnalysisResult result("DATA");
  DataAnalysisState state(ctx, symbols, indexes, result);
  const std::size_t count = data.entries.size();
  if (ctx.debug) ctx.error_manager->log_info(fmt::format("Analyzing DATA section with {} entries", count));

  check_ordering(state, data);
  const EntryCounts counts = count_entries(data);
  std::unordered_set<std::string> repeated_table_paths = check_path_uniqueness(state, data, counts);

  if (ctx.verbose) state.log_debug("Phase 3: Validating entries and building indexes");
  // Every entry adds at least one name to each product; sizing them once spares the rehashes
  // (and the large allocations they make) while they grow.
  if (ctx.data_products) {
    symbols.variables.reserve(symbols.variables.size() + count);
    indexes.short_name_index.reserve(indexes.short_name_index.size() + count);
    indexes.type_index.reserve(indexes.type_index.size() + count);
  }
  EntryChecker checker(state, data, counts.flat, std::move(repeated_table_paths));
  for (const DataEntry& entry : data.entries) {
    if (checker.stopping()) break;
    checker.check(entry);
    if (ctx.error_manager->should_halt()) break;
  }

  result.success = result.errors.empty();
  if (ctx.debug) {
    ctx.error_manager->log_info(fmt::format("DATA analysis {}: {} entries, {} short names, {} types, {} errors, {} warnings",
                                            result.success ? "SUCCESS" : "FAILED", count,
                                            indexes.short_name_index.size(), indexes.type_index.size(),
                                            result.errors.size(), result.warnings.size()));
  }
  return result;
}

}  // namespace zelk
