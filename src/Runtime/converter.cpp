/*
 * Converts JSON and TOML text into a QelScript tree, and a tree's DATA back into flat members or
 * TOML text. On the way in, a recursive reader turns the parsed document into DataValues, then
 * `import_to_script` checks the top-level keys as paths, assembles the roots and passes them to
 * `data_to_script`. The two readers share the rules for integers, mixed lists, names and depth, so
 * both formats meet the same limits. On the way out, the DATA entries are walked in source order,
 * with enum numbers taken from a map built once per call.
 */
#include "Runtime/converter.h"

#include <fmt/format.h>
#include <simdjson.h>

// toml++ compiled into this file alone, with floats written by std::to_chars: the shortest
// digits that read back exactly (the shared library's build writes 17 digits, so 0.1 would
// come out as 0.10000000000000001).
#define TOML_HEADER_ONLY 1
// Has to stand before the include, because the header reads its settings while it is being
// compiled.
#define TOML_FLOAT_CHARCONV 1
#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#include "Common/number_text.h"
#include "Common/source_forms.h"
#include "Compiler/AST/data_type.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Runtime/data_to_script.h"
#include "Runtime/qel_data.h"

namespace zelk {
namespace {

/// Most items a Tuple can hold: tuple types carry this many element slots, so a longer
/// mixed array would be refused by the analysis of the text it is written to.
constexpr std::size_t kMaxTupleItems = DataType::kTupleSlots;

// Both limits are held as 64-bit values, so a Long is compared with them without being narrowed
// first.
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Picks the smallest kind that holds the number: 2147483647 becomes an Int, 2147483648 a Long. One
// source list can therefore yield both kinds, which `widen_numbers` evens out.
DataValue integer_value(std::int64_t v) {
  if (v >= kIntMin && v <= kIntMax) return DataValue::make_int(static_cast<std::int32_t>(v));
  return DataValue::make_long(v);
}

// Shared by the two ways an oversized integer shows up: as an unsigned 64-bit element, or as a
// number the parser refused and `out_of_range_integer` found in the text.
std::string range_error(std::string_view number) {
  return fmt::format(
      "JSON number {} exceeds QelScript's Long range (i64::MAX = {}). f64 cannot represent it exactly (2^53 = "
      "9007199254740992 is the largest exactly-representable integer in f64). Store this value as a JSON string "
      "and parse it in your application code.",
      number, std::numeric_limits<std::int64_t>::max());
}

// A member name is written as a name of the DATA section, so it must read back as one.
bool is_plain_name(std::string_view text) { return is_source_identifier(text) && !is_reserved_in_section(text, "DATA"); }

// For a nested member `key` is the whole path, such as `server.my key`, so the message shows where
// the bad name stands.
std::string invalid_name_error(std::string_view key) {
  return fmt::format(
      "key '{}' is not a valid QelScript name (a letter or '_', then letters, digits, '_' or '-'; not a reserved "
      "word)",
      key);
}

// The class that decides whether an array's items are alike.
enum class ValueClass { Number, Boolean, Text, Null, Object, Sequence, Enum };

// All four numeric kinds fall in one class, so [1, 2.5] counts as alike and is widened instead of
// becoming a Tuple. Arrays and Tuples share a class too, so a list of both stays an Array.
ValueClass value_class(const DataValue& v) {
  switch (v.kind()) {
    case DataKind::Int:
    case DataKind::Long:
    case DataKind::Float:
    case DataKind::Double: return ValueClass::Number;
    case DataKind::Bool: return ValueClass::Boolean;
    case DataKind::Null: return ValueClass::Null;
    case DataKind::Object: return ValueClass::Object;
    case DataKind::Array:
    case DataKind::Tuple: return ValueClass::Sequence;
    case DataKind::Enum: return ValueClass::Enum;
    default: return ValueClass::Text;
  }
}

// A QelScript array holds one number type, while JSON and TOML have just numbers: an array
// of Ints and Longs becomes all Long, one with a fraction anywhere all Double. Integers
// beyond 2^53 have no exact double, so such an array is refused rather than rounded.
Status widen_numbers(DataList& items, std::string_view format, const std::string& path) {
  // Float is not looked for, since the readers produce Int, Long and Double only.
  bool has_double = false, has_long = false, has_int = false;
  for (const DataValue& v : items) {
    has_double = has_double || v.kind() == DataKind::Double;
    has_long = has_long || v.kind() == DataKind::Long;
    has_int = has_int || v.kind() == DataKind::Int;
  }
  // With fewer than two kinds present the list already holds one number type and stays untouched.
  if (static_cast<int>(has_double) + static_cast<int>(has_long) + static_cast<int>(has_int) < 2) return {};
  // Up to this magnitude each integer has its own double; 9007199254740993, one past it, would
  // round to 9007199254740992.
  constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
  for (DataValue& v : items) {
    // The widest kind found decides for the whole list: [1, 2.5] becomes two Doubles, [1,
    // 3000000000] two Longs. Items already of that kind match neither branch and are left alone.
    if (has_double) {
      if (auto i = v.as_int()) {
        // Needs no range check: a 32-bit integer fits in a double's 53-bit significand.
        v = DataValue::make_double(*i);
      } else if (auto l = v.as_long()) {
        if (*l > kExactInDouble || *l < -kExactInDouble) {
          // Items before this one may be widened already, which does no harm because
          // `sequence_value` owns the list and drops it on an error.
          return Err(fmt::format(
              "{} array '{}' mixes fractions with the integer {}, which a double cannot hold exactly; QelScript "
              "cannot hold it",
              format, path, *l));
        }
        v = DataValue::make_double(static_cast<double>(*l));
      }
    } else if (auto i = v.as_int()) {
      v = DataValue::make_long(*i);
    }
  }
  return {};
}

// An Array when every item has the class of the first, else a Tuple when it fits one.
Result<DataValue> sequence_value(DataList items, std::string_view format, const std::string& path) {
  // Comparing with the first item is enough to tell whether all classes agree. Lists of no items
  // or one item never count as mixed and become Arrays.
  bool mixed = false;
  for (std::size_t i = 1; i < items.size() && !mixed; ++i) mixed = value_class(items[i]) != value_class(items[0]);
  if (!mixed) {
    // The emptiness test has to come first, as `items[0]` does not exist in an empty list.
    if (!items.empty() && value_class(items[0]) == ValueClass::Number) {
      if (Status st = widen_numbers(items, format, path); !st) return Err(std::move(st).error());
    }
    return DataValue::make_array(std::move(items));
  }
  // Only mixed lists meet this limit; an Array may be longer. The items of a Tuple keep their own
  // kinds, so [1, "a", 3000000000] holds an Int, a text and a Long.
  if (items.size() > kMaxTupleItems) {
    return Err(fmt::format("{} array '{}' mixes value types and has more than {} items; QelScript cannot hold it",
                           format, path, kMaxTupleItems));
  }
  return DataValue::make_tuple(std::move(items));
}

// The readers call this for containers only, before reading any item, which is what bounds their
// recursion. Depth starts at 1 for a top-level value, so exactly kMaxConvertedDepth nested
// containers pass and one more is refused.
Status depth_check(std::size_t depth, std::string_view format, const std::string& path) {
  if (depth <= kMaxConvertedDepth) return {};
  return Err(fmt::format("{} value at '{}' is nested deeper than {} levels; QelScript cannot hold it", format, path,
                         kMaxConvertedDepth));
}

// ---- JSON ------------------------------------------------------------------------------------

// The first integer literal of valid JSON text that lies outside the signed 64-bit range
// (the reader would give it as a rounded double).
std::optional<std::string_view> out_of_range_integer(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    // Strings are stepped over whole, so digits inside them are not taken for numbers. A backslash
    // also skips the character after it, so an escaped quote does not end the string.
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool integral = true;
    while (i < n) {
      const char d = text[i];
      if (d >= '0' && d <= '9') {
        ++i;
      } else if (d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E') {
        // Only a minus sign in first place keeps the token an integer. A point, exponent or later
        // sign marks it as a fraction, yet the loop still consumes it to the end, so the 3 of
        // `12e3` is not read as a number of its own.
        integral = integral && d == '-' && i == start;
        ++i;
      } else {
        break;
      }
    }
    if (!integral) continue;
    std::string_view token = text.substr(start, i - start);
    const bool negative = token.front() == '-';
    std::string_view digits = negative ? token.substr(1) : token;
    constexpr std::string_view kMaxDigits = "9223372036854775807";
    constexpr std::string_view kMinDigits = "9223372036854775808";
    // The negative side reaches one further: -9223372036854775808 passes, while the same digits
    // without the sign are out of range.
    const std::string_view limit = negative ? kMinDigits : kMaxDigits;
    // A longer run of digits is larger, and runs of equal length compare as text just as they do
    // as numbers, because JSON numbers carry no leading zeros. The result is a view into `text`
    // and lives no longer than it.
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) return token;
  }
  return std::nullopt;
}

class JsonReader {
 public:
  // `path` serves the error messages alone and `depth` counts the containers around the value,
  // this one included. The `value_unsafe` calls rely on the type just switched on, so a getter
  // must match its case.
  Result<DataValue> convert(simdjson::dom::element el, const std::string& path, std::size_t depth) {
    using T = simdjson::dom::element_type;
    switch (el.type()) {
      case T::NULL_VALUE: return DataValue::make_null();
      case T::BOOL: return DataValue::make_bool(el.get_bool().value_unsafe());
      case T::INT64: return integer_value(el.get_int64().value_unsafe());
      // The parser uses this type only for integers above the signed 64-bit maximum, so no number
      // that fits a Long is refused here.
      case T::UINT64: return Err(range_error(std::to_string(el.get_uint64().value_unsafe())));
      case T::DOUBLE: return DataValue::make_double(el.get_double().value_unsafe());
      case T::STRING: return DataValue::make_string(el.get_string().value_unsafe());
      case T::ARRAY: {
        if (Status st = depth_check(depth, "JSON", path); !st) return Err(std::move(st).error());
        simdjson::dom::array array;
        if (el.get_array().get(array) != simdjson::SUCCESS) return DataValue::make_null();
        DataList items;
        items.reserve(array.size());
        std::size_t i = 0;
        for (simdjson::dom::element item : array) {
          // The path grows by the index, as in `list[0]`, and the first item that fails ends the
          // whole conversion.
          Result<DataValue> v = convert(item, fmt::format("{}[{}]", path, i++), depth + 1);
          if (!v) return v;
          items.push_back(std::move(v).value());
        }
        return sequence_value(std::move(items), "JSON", path);
      }
      case T::OBJECT: {
        if (Status st = depth_check(depth, "JSON", path); !st) return Err(std::move(st).error());
        simdjson::dom::object object;
        if (el.get_object().get(object) != simdjson::SUCCESS) return DataValue::make_null();
        DataObject members;
        members.reserve(object.size());
        for (simdjson::dom::key_value_pair kv : object) {
          std::string member_path = fmt::format("{}.{}", path, kv.key);
          // The name is tested before its value is converted, so a bad key is reported ahead of
          // any error inside it.
          if (!is_plain_name(kv.key)) return Err(invalid_name_error(member_path));
          Result<DataValue> v = convert(kv.value, member_path, depth + 1);
          if (!v) return v;
          // simdjson keeps both members when an object repeats a key, so the repeat is caught by
          // the insert, which reports that the key was already there.
          if (!members.insert({std::string(kv.key), std::move(v).value()}).second) {
            return Err(fmt::format("duplicate key '{}'", member_path));
          }
        }
        return DataValue::make_object(std::move(members));
      }
    }
    return DataValue::make_null();
  }
};

// ---- TOML --------------------------------------------------------------------------------------

class TomlReader {
 public:
  // Follows the same steps as the JSON reader. Each `as_...` pointer may be dereferenced because
  // the node's type was checked by the switch.
  Result<DataValue> convert(const toml::node& node, const std::string& path, std::size_t depth) {
    switch (node.type()) {
      case toml::node_type::string: return DataValue::make_string(node.as_string()->get());
      case toml::node_type::integer: return integer_value(node.as_integer()->get());
      case toml::node_type::floating_point: return DataValue::make_double(node.as_floating_point()->get());
      case toml::node_type::boolean: return DataValue::make_bool(node.as_boolean()->get());
      // Dates and times have no kind of their own among the values built here, so they are carried
      // as text.
      case toml::node_type::date: return text_of(*node.as_date());
      case toml::node_type::time: return text_of(*node.as_time());
      case toml::node_type::date_time: return text_of(*node.as_date_time());
      case toml::node_type::array: {
        if (Status st = depth_check(depth, "TOML", path); !st) return Err(std::move(st).error());
        DataList items;
        std::size_t i = 0;
        for (const toml::node& item : *node.as_array()) {
          Result<DataValue> v = convert(item, fmt::format("{}[{}]", path, i++), depth + 1);
          if (!v) return v;
          items.push_back(std::move(v).value());
        }
        return sequence_value(std::move(items), "TOML", path);
      }
      case toml::node_type::table: {
        if (Status st = depth_check(depth, "TOML", path); !st) return Err(std::move(st).error());
        DataObject members;
        for (const auto& [key, value] : *node.as_table()) {
          std::string member_path = fmt::format("{}.{}", path, key.str());
          if (!is_plain_name(key.str())) return Err(invalid_name_error(member_path));
          Result<DataValue> v = convert(value, member_path, depth + 1);
          if (!v) return v;
          // The insert result needs no check: a TOML table holds each key once, and the parser
          // refuses a document that defines one twice.
          members.insert({std::string(key.str()), std::move(v).value()});
        }
        return DataValue::make_object(std::move(members));
      }
      case toml::node_type::none: break;
    }
    return DataValue::make_null();
  }

 private:
  template <class V>
  static DataValue text_of(const V& v) {
    // The library's stream operator writes the value in TOML notation, so the date 1979-05-27
    // becomes the text "1979-05-27".
    std::ostringstream os;
    os << v;
    return DataValue::make_string(os.str());
  }
};

// A Float keeps its own shortest digits in TOML: 0.1f is written 0.1, not the digits of its
// widened double.
double float_as_written(float f) {
  // Infinities and NaN have no decimal digits to read back, so they are widened directly.
  if (!std::isfinite(f)) return static_cast<double>(f);
  // Reading the short text back gives the double nearest to 0.1, where a plain cast of 0.1f would
  // give 0.10000000149011612.
  return std::strtod(plain_number(f).c_str(), nullptr);
}

// Where one converted TOML value goes: appended to an array, or stored in a table under a key.
struct TomlSink {
  // One of the two pointers is set, never both; `key` matters only with `table`. The sink owns
  // nothing, so the container and the key's text must outlive it.
  toml::array* array = nullptr;
  toml::table* table = nullptr;
  std::string_view key;

  template <class X>
  void put(X&& x) const {
    if (array != nullptr) {
      array->push_back(std::forward<X>(x));
    } else {
      // A second value under the same key replaces the first.
      table->insert_or_assign(key, std::forward<X>(x));
    }
  }
};

// Hands the TOML form of `v` to `sink`; Null gives nothing. Values come from a syntax tree,
// whose depth is bounded, so the recursion is too.
void to_toml(const DataValue& v, const TomlSink& sink) {
  switch (v.kind()) {
    // TOML has no null. A null member leaves no key, and a null item closes the gap: [1, null, 2]
    // is written as [1, 2], with later items moving down.
    case DataKind::Null: return;
    case DataKind::Bool: sink.put(*v.as_bool()); return;
    case DataKind::Int: sink.put(static_cast<std::int64_t>(*v.as_int())); return;
    case DataKind::Long: sink.put(*v.as_long()); return;
    case DataKind::Float: sink.put(float_as_written(*v.as_float())); return;
    case DataKind::Double: sink.put(*v.as_double()); return;
    // Only the enum's number is written; its name does not reach the TOML text.
    case DataKind::Enum: sink.put(static_cast<std::int64_t>(v.as_enum()->value)); return;
    case DataKind::Array:
    case DataKind::Tuple: {
      // The array is filled completely and then moved into the sink, so nested containers are
      // built from the inside out. Tuples take the same way, since TOML arrays may mix types.
      toml::array arr;
      for (const DataValue& item : *v.as_list()) to_toml(item, TomlSink{&arr, nullptr, {}});
      sink.put(std::move(arr));
      return;
    }
    case DataKind::Object: {
      toml::table table;
      for (const auto& m : *v.as_object()) to_toml(m.second, TomlSink{nullptr, &table, m.first});
      sink.put(std::move(table));
      return;
    }
    // The kinds not named above are those carried as text, and they are all written as plain
    // strings.
    default: sink.put(std::string(*v.as_text())); return;
  }
}

// Stores `value` along `path`: missing tables are created; a path through a value that is
// not a table drops it; two tables at the same place are merged, one level.
template <class V>
void toml_insert_path(toml::table& root, const std::vector<std::string>& path, V&& value) {
  if (path.empty()) return;
  toml::table* at = &root;
  // Walks every segment but the last: for a, b, c it opens or creates `a` and `a.b`, and leaves
  // `c` to be set below.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    toml::node* next = at->get(path[i]);
    if (next == nullptr) next = &at->insert_or_assign(path[i], toml::table{}).first->second;
    // Gives null when the node is not a table; the existing value then stays and the new one is
    // dropped.
    at = next->as_table();
    if (at == nullptr) return;
  }
  toml::node* present = at->get(path.back());
  // Decided at compile time, because only a table has keys to merge; an array goes straight to the
  // assignment below.
  if constexpr (std::is_same_v<std::decay_t<V>, toml::table>) {
    if (present != nullptr && present->is_table()) {
      // Members of the new table win over those of the same name, and a nested table is replaced
      // whole, not merged.
      for (auto&& [k, v] : value) present->as_table()->insert_or_assign(k, std::move(v));
      return;
    }
  }
  at->insert_or_assign(path.back(), std::forward<V>(value));
}

// Every top-level key must be a path of plain names (and indices) before it is placed.
Result<QelScript> import_to_script(const TextWriterOptions& options, DataObject top) {
  std::vector<PathEntry> entries;
  entries.reserve(top.size());
  for (auto& member : top) {
    // The readers leave top-level keys unchecked because they may be paths: `a.b[0]` splits into
    // two names and an index. Each name is then tested alone, and indices are exempt.
    std::optional<std::vector<PathSegment>> segments = split_path(member.first);
    if (!segments) return Err(invalid_name_error(member.first));
    for (const PathSegment& s : *segments) {
      if (!s.is_index && !is_plain_name(s.name)) return Err(invalid_name_error(member.first));
    }
    entries.push_back(PathEntry{std::move(member.first), std::move(*segments), std::move(member.second)});
  }
  // Clashes between paths are settled here under the Refuse rule, and an error ends the import
  // before any tree is built.
  Result<DataObject> roots = assemble_roots(std::move(entries), PathConflict::Refuse);
  if (!roots) return Err(std::move(roots).error());
  return data_to_script(options, *roots);
}

}  // namespace

Result<QelScript> json_text_to_script(const TextWriterOptions& options, std::string_view json) {
  simdjson::dom::parser parser;
  // Reserves at least 64 bytes, even for empty text, and sets the nesting limit that the
  // DEPTH_ERROR message below quotes.
  if (parser.allocate(std::max<std::size_t>(json.size(), 64), kMaxJsonReaderDepth) != simdjson::SUCCESS) {
    return Err(std::string("JSON parse failed: out of memory"));
  }
  // simdjson reads in blocks past the end of the text, so it needs this padded copy. The elements
  // point into `parser`, which must stay alive while they are read.
  simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root); error != simdjson::SUCCESS) {
    // The reader refuses integers past 64 bits as malformed numbers; say what is wrong.
    if (error == simdjson::NUMBER_ERROR) {
      // Searches the original text. When no oversized integer is found, the number was malformed
      // in another way and the general message below is used.
      if (auto big = out_of_range_integer(json)) return Err(range_error(*big));
    }
    if (error == simdjson::DEPTH_ERROR) {
      return Err(fmt::format("JSON parse failed: recursion limit exceeded (more than {} levels of nesting)",
                             kMaxJsonReaderDepth));
    }
    return Err(fmt::format("JSON parse failed: {}", simdjson::error_message(error)));
  }
  // DATA consists of named members, so an array or a scalar at the top has no place to go.
  if (root.type() != simdjson::dom::element_type::OBJECT) {
    return Err(fmt::format("Expected a JSON object at the top level, got: {}", simdjson::minify(root)));
  }
  JsonReader reader;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return Err(std::string("JSON parse failed: not an object"));
  DataObject top;
  top.reserve(object.size());
  for (simdjson::dom::key_value_pair kv : object) {
    // The key is passed on as written, since it may be a path; `import_to_script` tests it later.
    Result<DataValue> v = reader.convert(kv.value, std::string(kv.key), 1);
    if (!v) return Err(std::move(v).error());
    // Compares whole keys as written; different keys that lead to the same place are left to
    // `assemble_roots`.
    if (!top.insert({std::string(kv.key), std::move(v).value()}).second) {
      return Err(fmt::format("duplicate key '{}'", kv.key));
    }
  }
  return import_to_script(options, std::move(top));
}

Result<QelScript> from_toml_text(const TextWriterOptions& options, std::string_view text) {
  toml::table doc;
  try {
    // The parser reports bad text by throwing, so the exception is caught here and turned into an
    // error with its line and column.
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Err(fmt::format("TOML parse failed: {} (line {}, column {})", e.description(), at.line, at.column));
  }
  TomlReader reader;
  DataObject top;
  for (const auto& [key, value] : doc) {
    // A quoted key such as "a.b" arrives as one key and is split into a path on import, while the
    // same key inside a nested table is refused as a name.
    Result<DataValue> v = reader.convert(value, std::string(key.str()), 1);
    if (!v) return Err(std::move(v).error());
    top.insert({std::string(key.str()), std::move(v).value()});
  }
  return import_to_script(options, std::move(top));
}

// Gives each group twice: as an object or array under its own path, and as one member per item. A
// table `server` with port 80 yields `server` holding {port: 80} and also `server.port` holding
// 80. Without a DATA section the result is empty.
DataObject script_json_members(const QelScript& script) {
  DataObject members;
  if (!script.data) return members;
  const std::optional<EnumMaps> enums = build_enum_value_map(script);
  // Points into the local `enums`, so the map must stay in scope as long as `convert` is used.
  const EnumMaps* enum_numbers = enums ? &*enums : nullptr;
  auto convert = [&](const AstValue& node) { return ast_value_to_data_value(node, enum_numbers); };
  auto under = [](const std::string& prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : fmt::format("{}.{}", prefix, name);
  };
  // Adds `group` to the object member `p` (members already there stay) or makes it that member.
  auto add_group = [&](const std::string& p, DataObject group, bool replace) {
    auto present = members.find(p);
    if (present == members.end() || replace) {
      members.insert_or_assign(p, DataValue::make_object(std::move(group)));
      return;
    }
    // When the present value is not an object, it stays and the group is not added to it.
    DataObject* obj = present->second.mutable_object();
    if (obj == nullptr) return;
    for (auto& m : group) obj->insert({std::move(m.first), std::move(m.second)});
  };
  for (const DataEntry& entry : script.data->entries) {
    if (const auto* s = entry.as<DataEntry::SimpleProperty>()) {
      if (auto v = convert(s->value)) members.insert_or_assign(s->name, std::move(*v));
    } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
      const std::string p = join_dotted_path(t->path);
      DataObject group;
      for (const PropertyAssignment& prop : t->properties) {
        auto v = convert(prop.value);
        if (!v) continue;
        // The value goes to two places, so the copy has to be taken before the original is moved
        // away on the next line.
        group.insert_or_assign(prop.name, v->clone());
        members.insert_or_assign(under(p, prop.name), std::move(*v));
      }
      // A table with no converted properties makes no member, whereas an object property below is
      // stored even when empty.
      if (!group.empty()) add_group(p, std::move(group), false);
    } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
      const std::string p = join_dotted_path(g->path);
      DataList values;
      values.reserve(g->items.size());
      for (const AstValue& item : g->items) {
        if (auto v = convert(item)) values.push_back(std::move(*v));
      }
      // The list is copied before the loop moves its items out. Items that did not convert are
      // already left out, so the indices run without gaps from 0.
      members.insert_or_assign(p, DataValue::make_array(data_value_vec_clone(values)));
      for (std::size_t i = 0; i < values.size(); ++i) {
        members.insert_or_assign(fmt::format("{}[{}]", p, i), std::move(values[i]));
      }
    } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
      const auto* obj = o->value ? o->value->as<AstValue::Object>() : nullptr;
      if (obj == nullptr) continue;
      DataObject group;
      for (const ObjectProperty& prop : obj->properties) {
        auto v = convert(prop.value);
        if (!v) continue;
        group.insert_or_assign(prop.key, v->clone());
        members.insert_or_assign(under(o->name, prop.key), std::move(*v));
      }
      // An object property takes the place of whatever its name held, while a table at that path
      // adds only the members not yet there.
      add_group(o->name, std::move(group), true);
    }
  }
  return members;
}

// Builds the whole table in memory and then writes it in one go. A script without DATA gives an
// empty document.
Result<std::string> script_to_toml(const QelScript& script) {
  toml::table root;
  if (script.data) {
    const std::optional<EnumMaps> enums = build_enum_value_map(script);
    const EnumMaps* enum_numbers = enums ? &*enums : nullptr;
    auto convert = [&](const AstValue& node) {
      // A node that cannot be converted becomes Null, which `to_toml` drops, so it leaves no key
      // behind.
      return ast_value_to_data_value(node, enum_numbers).value_or(DataValue::make_null());
    };
    for (const DataEntry& entry : script.data->entries) {
      if (const auto* s = entry.as<DataEntry::SimpleProperty>()) {
        to_toml(convert(s->value), TomlSink{nullptr, &root, s->name});
      } else if (const auto* t = entry.as<DataEntry::TableProperty>()) {
        toml::table table;
        for (const PropertyAssignment& prop : t->properties) {
          to_toml(convert(prop.value), TomlSink{nullptr, &table, prop.name});
        }
        // Uses the path's segments, not the joined text, so `a.b` becomes a table `b` inside `a`
        // instead of one dotted key.
        toml_insert_path(root, t->path, std::move(table));
      } else if (const auto* g = entry.as<DataEntry::GroupArray>()) {
        toml::array arr;
        for (const AstValue& item : g->items) {
          to_toml(convert(item), TomlSink{&arr, nullptr, {}});
        }
        // An array is not merged: it replaces what the last segment of its path held.
        toml_insert_path(root, g->path, std::move(arr));
      } else if (const auto* o = entry.as<DataEntry::ObjectProperty>()) {
        if (o->value) {
          to_toml(convert(*o->value), TomlSink{nullptr, &root, o->name});
        }
      }
    }
  }
  try {
    std::ostringstream os;
    // Sub-tables start at the left margin, like hand-written TOML. Strings are written as
    // basic strings with escapes: a multi-line string drops a line break right after its
    // opening quotes, so "\n..." would not read back as written.
    constexpr auto kFlags = toml::toml_formatter::default_flags & ~toml::format_flags::indent_sub_tables &
                            ~toml::format_flags::allow_multi_line_strings & ~toml::format_flags::allow_literal_strings;
    // The formatter only refers to `root` and does its work while being streamed, so writing
    // errors arise inside this try block.
    os << toml::toml_formatter{root, kFlags};
    return os.str();
  } catch (const std::exception& e) {
    return Err(fmt::format("TOML serialization failed: {}", e.what()));
  }
}

}  // namespace zelk
