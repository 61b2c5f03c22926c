/*
 * Converts between literals of the syntax tree (AstValue) and runtime values (QelValue), in both
 * directions. literal_to_value reads a literal without running anything, while evaluate_value runs
 * what it contains, counts steps and work against the budget, reports errors, and hands the
 * remaining plain scalars to literal_to_value. The way back is value_to_literal, which builds tree
 * nodes, and literal_form, which rewrites a value into what a literal can hold and stays a value.
 * literal_height lets literal_form return early when nothing needs rewriting. Regex, Blob, date
 * and timestamp texts go through the same checking functions in both readers.
 */
#include "Compiler/Core/ValueResolution/literal_evaluation.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Builtins/Core/value_readings.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Builtins/Instance/regex_cache.h"
#include "Common/base64.h"
#include "Common/rfc3339_scan.h"
#include "Common/source_forms.h"
#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"

namespace zelk {
namespace {

// Tuples hold at most six items; further constructor arguments are ignored.
constexpr std::size_t kMaxTupleItems = 6;

// Why `text` is not strict Base64, or nullopt when it is.
std::optional<std::string> base64_fault(std::string_view text) {
  // symbols becomes the index of the first '=', or the full length without padding. The checks
  // after the scan build on it: "QQ==" has 2 symbols and 2 padding characters.
  std::size_t symbols = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      symbols = i;
      break;
    }
    if (base64_digit(text[i]) < 0) {
      return fmt::format("Invalid byte {}, offset {}.", static_cast<unsigned char>(text[i]), i);
    }
  }
  // Padding may only end the text.
  for (std::size_t i = symbols; i < text.size(); ++i) {
    // Reports the first '=' and not the byte found after it, since that padding came too early:
    // "Q=Q=" gives byte 61 at offset 1.
    if (text[i] != '=') return fmt::format("Invalid byte {}, offset {}.", static_cast<unsigned char>('='), symbols);
  }
  const std::size_t remainder = symbols % 4;
  // A single leftover symbol carries 6 bits, too few for a byte, so no amount of padding could
  // complete it.
  if (remainder == 1) return std::string("Encoded text cannot have a 6-bit remainder.");
  const std::size_t padding = text.size() - symbols;
  // Remainders 0, 2 and 3 call for 0, 2 and 1 padding characters. The outer % 4 turns the 4 of
  // remainder 0 into 0, so a complete text must not carry any '='.
  if (padding != (4 - remainder) % 4) return std::string("Invalid padding");
  if (remainder != 0) {
    // Two symbols hold 12 bits for one byte and leave 4 spare; three hold 18 bits for two bytes
    // and leave 2. Strict form wants the spare bits zero: "QQ==" passes, but "QR==" fails because
    // R is digit 17 and 17 & 0x0F is 1, reported as symbol 82 at offset 1.
    const int spare_bits_mask = remainder == 2 ? 0x0F : 0x03;
    const char last = text[symbols - 1];
    if ((base64_digit(last) & spare_bits_mask) != 0) {
      return fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(last), symbols - 1);
    }
  }
  return std::nullopt;
}

// The text of a constructor argument when it is a String literal as written.
const std::string* string_literal(const AstValue& v) {
  // The pointer leads into the literal itself and is valid only while that literal lives. An
  // interpolated or wrapped string is a different node and answers null.
  if (auto* s = v.as<AstValue::String>()) return &s->value;
  return nullptr;
}

// The literal of one value; `depth` counts the levels above it. A Tuple becomes a `t:(...)`
// constructor when `tuples` is set, else an Array.
Result<AstValue> value_to_literal(const QelValue& value, Position at, std::size_t depth, bool tuples = false) {
  // The outermost value has depth 0, so exactly kMaxAstDepth levels are allowed. Checking before
  // the switch also bounds the recursion on nested containers.
  if (depth >= kMaxAstDepth) {
    return Err(fmt::format("A value nested deeper than {} levels cannot be written as a literal", kMaxAstDepth));
  }
  // Builds a constructor with one String argument, the shape that evaluate_value and
  // literal_to_value read back for the prefixes r and b.
  auto text_arg = [&](std::string prefix, std::string text) {
    return AstValue(AstValue::PrefixedConstructor{std::move(prefix),
                                                  node_list<AstValue>(AstValue::String{std::move(text), at}), at});
  };
  switch (value.qel_type) {
    case QelType::Int: return AstValue(AstValue::Integer{value.to_i32(), at});
    case QelType::Long: return AstValue(AstValue::Long{value.to_i64(), at});
    case QelType::Float: return AstValue(AstValue::Float{payload_as_f32(value.value), at});
    case QelType::Double: return AstValue(AstValue::Double{value.to_f64(), at});
    case QelType::Bool: return AstValue(AstValue::Boolean{payload_truth(value.value), at});
    case QelType::Array:
    case QelType::Tuple: {
      std::vector<AstValue> items;
      // When the payload yields no list, the result is an empty container and not an error.
      if (const auto list = value.value.as_list()) {
        items.reserve(list->size());
        for (const QelValue& item : *list) {
          auto literal = value_to_literal(item, at, depth + 1, tuples);
          // The first item that cannot be written ends the conversion, and its error is passed up
          // unchanged.
          if (!literal) return literal;
          items.push_back(std::move(literal).value());
        }
      }
      // The flag travels down the recursion, so a tuple inside an array or object is treated like
      // one at the top. Without the flag a Tuple is written as an Array and its type is lost on
      // reading back.
      if (tuples && value.qel_type == QelType::Tuple) {
        return AstValue(AstValue::PrefixedConstructor{"t", std::move(items), at});
      }
      return AstValue(AstValue::Array{std::move(items), at});
    }
    case QelType::Object: {
      std::vector<ObjectProperty> properties;
      if (const ObjectMap* map = value.value.as_object()) {
        properties.reserve(map->size());
        for (const auto& [key, item] : *map) {
          auto literal = value_to_literal(item, at, depth + 1, tuples);
          if (!literal) return literal;
          properties.push_back(ObjectProperty{key, std::move(literal).value(), at});
        }
      }
      return AstValue(AstValue::Object{std::move(properties), at});
    }
    case QelType::Hex: return AstValue(AstValue::HexColor{value.to_display_string(), at});
    case QelType::Blob: {
      const std::string* blob = value.value.as_blob();
      // The payload goes out without encoding, because decode_blob_base64 builds a Blob from the
      // Base64 text itself and not from decoded bytes.
      return text_arg("b", blob ? *blob : std::string());
    }
    case QelType::Regex: return text_arg("r", value.to_display_string());
    case QelType::Date: return AstValue(AstValue::Date{value.to_display_string(), at});
    case QelType::Timestamp: {
      // Every digit of the fraction the value keeps, so the literal reads back the same instant.
      std::string text;
      if (const QelDateTime* t = value.value.as_timestamp()) {
        t->fmt_timestamp(text, QelDateTime::kFractionDigitsNeeded);
      } else {
        text = value.to_display_string();
      }
      return AstValue(AstValue::Timestamp{std::move(text), at});
    }
    case QelType::Null: return AstValue(AstValue::Null{at});
    // Strings end here as intended; a type without a case of its own is reduced to its display
    // text.
    default: return AstValue(AstValue::String{value.to_display_string(), at});
  }
}

// The height of `value` (1 for a scalar or an empty container) when `literal_form_at` gives
// it back as it is: nothing to convert at any depth, and no deeper than `room` more levels
// (kMaxAstDepth less its own depth). 0 otherwise. The usual case, which then costs a read,
// not a copy of a shared container; a container keeps its height as its contents' note,
// so a list passed on and on is walked once, not at every call, and a list grown by
// appending in place is walked only past the items its note is about.
std::size_t literal_height(const QelValue& value, std::size_t room) {
  // No level is left for this value. The 0 sends literal_form_at on to its own walk, which is
  // where the depth error is made.
  if (room == 0) return 0;
  const PayloadKind payload = value.value.kind();
  auto container = [&](auto&& items, auto&& item_of) -> std::size_t {
    // A note pairs a height with the number of leading items it covers, and height 0 stands for no
    // note. The shortcut holds only while those leading items are the ones the note was taken
    // from.
    const QelValueData::ContentsNote known = value.value.contents_note();
    // The height belongs to the contents, but room depends on where the container stands, so a
    // container accepted near the top can be refused deeper down without another walk.
    if (known.note > room) return 0;
    std::size_t height = known.note != 0 ? known.note : 1;
    if (known.note != 0 && known.items == std::size(items)) return height;
    auto entry = std::begin(items);
    // Starts behind the items already covered: a list noted at 1000 items that has grown to 1001
    // has one item examined.
    std::advance(entry, static_cast<std::ptrdiff_t>(known.items));
    for (; entry != std::end(items); ++entry) {
      // Each level uses up one of room and adds one to the height: a list of integers has height
      // 2, a list of such lists 3. An item that answers 0 returns before the note is written, so a
      // container that needs converting is not marked as done.
      const std::size_t below = literal_height(item_of(*entry), room - 1);
      if (below == 0) return 0;
      height = std::max(height, below + 1);
    }
    // height is at least 1 here, which keeps 0 free to mean that nothing is known.
    value.value.set_contents_note(static_cast<std::uint32_t>(height));
    return height;
  };
  auto flag = [](bool literal) -> std::size_t { return literal ? 1 : 0; };
  switch (value.qel_type) {
    // A scalar counts as literal only when its payload kind agrees with its declared type. These
    // cases mirror the conversions in literal_form_at, and the two switches have to change
    // together: a value accepted here is returned there unconverted.
    case QelType::Int: return flag(payload == PayloadKind::Int);
    case QelType::Long: return flag(payload == PayloadKind::Long);
    case QelType::Float: return flag(payload == PayloadKind::Float);
    case QelType::Double: return flag(payload == PayloadKind::Double);
    case QelType::Bool: return flag(payload == PayloadKind::Bool);
    case QelType::Array: {
      const auto items = value.value.as_array();
      if (!items) return 0;
      return container(*items, [](const QelValue& item) -> const QelValue& { return item; });
    }
    case QelType::Object: {
      const ObjectMap* entries = value.value.as_object();
      if (entries == nullptr) return 0;
      return container(*entries, [](const auto& entry) -> const QelValue& { return entry.second; });
    }
    case QelType::Date: {
      const QelDateTime* d = value.value.as_date();
      // A Date that carries a time of day needs converting. One without a date payload is left
      // alone, as literal_form_at leaves it too.
      return flag(d == nullptr || (d->seconds_of_day == 0 && d->nanoseconds == 0));
    }
    case QelType::Timestamp: return 1;
    case QelType::Hex:
    case QelType::Blob:
    case QelType::Regex:
    case QelType::Null: return 1;
    case QelType::String: return flag(payload == PayloadKind::String);
    // Tuples arrive here, since their literal form is an Array, and so do the types that turn into
    // text.
    default: return 0;
  }
}

bool already_literal(const QelValue& value, std::size_t depth) {
  // The depth comparison must come first: it keeps the unsigned subtraction from wrapping and
  // guarantees room of at least 1.
  return depth < kMaxAstDepth && literal_height(value, kMaxAstDepth - depth) != 0;
}

Result<QelValue> literal_form_at(QelValue value, std::size_t depth) {
  // The common way out, which returns the value untouched. Below it, at least one thing in the
  // value has to change or the nesting is too deep.
  if (already_literal(value, depth)) return value;
  if (depth >= kMaxAstDepth) {
    return Err(fmt::format("A value nested deeper than {} levels cannot be written as a literal", kMaxAstDepth));
  }
  const PayloadKind payload = value.value.kind();
  switch (value.qel_type) {
    case QelType::Int:
      if (payload != PayloadKind::Int) return QelValue::make_int(value.to_i32());
      return value;
    case QelType::Long:
      if (payload != PayloadKind::Long) return QelValue::make_long(value.to_i64());
      return value;
    case QelType::Float:
      if (payload != PayloadKind::Float) return QelValue::make_float(payload_as_f32(value.value));
      return value;
    case QelType::Double:
      if (payload != PayloadKind::Double) return QelValue::make_double(value.to_f64());
      return value;
    case QelType::Bool:
      if (payload != PayloadKind::Bool) return QelValue::make_bool(payload_truth(value.value));
      return value;
    case QelType::Array:
    case QelType::Tuple: {
      QelList* items = value.value.mutable_list();
      if (!items) return QelValue::make_array({});
      for (QelValue& item : *items) {
        // Each item is moved out, converted and put back into its own slot, so order and count
        // stay the same. If one fails, the half-converted container is dropped with value and the
        // caller receives only the error.
        auto converted = literal_form_at(std::move(item), depth + 1);
        if (!converted) return converted;
        item = std::move(converted).value();
      }
      // An Array already held as an array is done once its items are. A Tuple, or an Array on
      // another list payload, has its items moved into a new array.
      if (value.qel_type == QelType::Array && payload == PayloadKind::Array) return value;
      return QelValue::make_array(std::move(*items));
    }
    case QelType::Object: {
      ObjectMap* entries = value.value.mutable_object();
      if (!entries) return QelValue::make_object({});
      for (const auto& entry : *entries) {
        // Iteration offers the entries as const, so find supplies the slot to write to. Only the
        // value behind an existing key is replaced; no key is added or removed, which would
        // disturb the loop.
        QelValue* item = entries->find(entry.first);
        auto converted = literal_form_at(std::move(*item), depth + 1);
        if (!converted) return converted;
        *item = std::move(converted).value();
      }
      return value;
    }
    case QelType::Date:
      if (const QelDateTime* d = value.value.as_date(); d && (d->seconds_of_day != 0 || d->nanoseconds != 0)) {
        // Keeps the day and clears the time, because a date literal has no place for hours.
        return QelValue::make_date(QelDateTime{d->days, 0, 0});
      }
      return value;
    case QelType::Timestamp:
    case QelType::Hex:
    case QelType::Blob:
    case QelType::Regex:
    case QelType::Null:
    case QelType::String:
      // The five types listed before String pass through unchanged. A String reaches the next line
      // only when its payload is of another kind, and then takes its display text.
      if (value.qel_type != QelType::String || payload == PayloadKind::String) return value;
      return QelValue::make_string(value.to_display_string());
    default: return QelValue::make_string(value.to_display_string());
  }
}

}  // namespace

// The one failure possible is nesting beyond kMaxAstDepth; other values are converted, if need be
// to text.
Result<QelValue> literal_form(QelValue value) { return literal_form_at(std::move(value), 0); }

// Answers false for a Tuple, for a container holding something to convert and for nesting that is
// too deep, the cases where literal_form would change the value or fail.
bool is_literal_form(const QelValue& value) { return already_literal(value, 0); }

// Writes tuples as plain arrays, unlike value_to_ast_value, because the tuples flag keeps its
// default.
Result<Expression> value_to_expression(const QelValue& value, Position position) {
  auto literal = value_to_literal(value, position, 0);
  if (!literal) return Err(std::move(literal).error());
  return Expression(Expression::Value{std::move(literal).value(), position});
}

// Keeps a Tuple as a t constructor, so reading the literal back gives a Tuple again and not an
// Array.
Result<AstValue> value_to_ast_value(const QelValue& value, Position position) {
  return value_to_literal(value, position, 0, /*tuples=*/true);
}

// Compiling serves to reject a bad pattern early; the value itself is made from the pattern's
// text.
Result<QelValue> compile_regex_literal(std::string_view pattern) {
  auto compiled = compiled_regex(pattern);
  if (!compiled->ok()) return Err(fmt::format("Invalid regex pattern: {}", compiled->error()));
  return QelValue::make_regex(std::string(pattern));
}

// Only checks the text and does not decode it: the Blob is made from the Base64 characters as
// given.
Result<QelValue> decode_blob_base64(std::string_view text) {
  if (auto fault = base64_fault(text)) return Err(fmt::format("Invalid base64 blob data: {}", *fault));
  return QelValue::make_blob(std::string(text));
}

Result<QelValue> parse_date_literal(std::string_view text) {
  // The rules of a DATA literal: one answer for one text wherever it is written.
  if (auto fault = date_literal_fault(text)) return Err(std::move(*fault));
  // In form: YYYY-MM-DD, digits where they stand.
  auto number = [&](std::size_t at, std::size_t count) {
    // Subtracts '0' without testing the characters, which is why the form check has to run first.
    // For "2024-03-15" the calls below read 2024 at offset 0, 3 at offset 5 and 15 at offset 8,
    // stepping over the separators.
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  auto date = QelDateTime::from_civil(static_cast<int>(number(0, 4)), number(5, 2), number(8, 2));
  // Digits in the right places can still name a day that does not exist, such as February 30.
  if (!date) return Err(std::string("not a calendar date"));
  return QelValue::make_date(*date);
}

Result<QelValue> parse_timestamp_literal(std::string_view text) {
  // As in DATA: a time without an offset is UTC.
  if (auto fault = timestamp_literal_fault(text)) return Err(std::move(*fault));
  auto parsed = parse_rfc3339(text, Rfc3339Offset::Optional);
  if (!parsed) return Err(std::string("not a date and time the calendar has"));
  return QelValue::make_timestamp(*parsed);
}

// Answers nullopt both for a literal that would have to be run (identifier, call, lambda) and for
// one whose text is invalid, without telling which. A single such item makes the whole surrounding
// container nullopt.
std::optional<QelValue> literal_to_value(const AstValue& literal, const EnumNumberLookup* enums) {
  // Containers nest at most kMaxAstDepth levels (the parsers' bound), so recursion is bounded.
  return std::visit(
      [enums](const auto& v) -> std::optional<QelValue> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AstValue::Integer>) return QelValue::make_int(v.value);
        else if constexpr (std::is_same_v<T, AstValue::Long>) return QelValue::make_long(v.value);
        else if constexpr (std::is_same_v<T, AstValue::Float>) return QelValue::make_float(v.value);
        else if constexpr (std::is_same_v<T, AstValue::Double> || std::is_same_v<T, AstValue::ScientificNotation>)
          return QelValue::make_double(v.value);
        else if constexpr (std::is_same_v<T, AstValue::String>) return QelValue::make_string(v.value);
        else if constexpr (std::is_same_v<T, AstValue::Boolean>) return QelValue::make_bool(v.value);
        else if constexpr (std::is_same_v<T, AstValue::InterpolatedString>)
          return QelValue::make_string(fill_template(v.template_));
        else if constexpr (std::is_same_v<T, AstValue::HexColor>) return QelValue::make_hex(v.value);
        else if constexpr (std::is_same_v<T, AstValue::Null>) return QelValue::make_null();
        else if constexpr (std::is_same_v<T, AstValue::Date>) {
          if (auto date = parse_date_literal(v.value)) return std::move(date).value();
          // A Date node whose text is a full date and time is accepted as well, and only its day
          // is kept: "2024-03-15T10:30:00Z" gives 2024-03-15. evaluate_value has no such second
          // reading and reports an error.
          if (auto stamp = parse_rfc3339(v.value)) {
            return QelValue::make_date(QelDateTime{stamp->days, 0, 0});
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, AstValue::Timestamp>) {
          if (auto stamp = parse_timestamp_literal(v.value)) return std::move(stamp).value();
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, AstValue::Array> || std::is_same_v<T, AstValue::NestedArray>) {
          QelList items;
          items.reserve(v.values.size());
          for (const AstValue& item : v.values) {
            auto value = literal_to_value(item, enums);
            if (!value) return std::nullopt;
            items.push_back(std::move(*value));
          }
          return QelValue::make_array(std::move(items));
        } else if constexpr (std::is_same_v<T, AstValue::Object>) {
          ObjectMap map;
          for (const ObjectProperty& p : v.properties) {
            auto value = literal_to_value(p.value, enums);
            if (!value) return std::nullopt;
            (void)map.insert(p.key, std::move(*value));
          }
          return QelValue::make_object(std::move(map));
        } else if constexpr (std::is_same_v<T, AstValue::PrefixedConstructor>) {
          std::string prefix = v.prefix;
          // Prefixes are matched without regard to case, so T and t build the same tuple.
          for (char& c : prefix) c = ascii_lower(c);
          if (prefix == "t") {
            QelList items;
            // Arguments past the sixth are not even read, so an unreadable seventh does not make
            // the tuple fail.
            for (std::size_t i = 0; i < v.arguments.size() && i < kMaxTupleItems; ++i) {
              auto value = literal_to_value(v.arguments[i], enums);
              if (!value) return std::nullopt;
              items.push_back(std::move(*value));
            }
            return QelValue::make_tuple(std::move(items));
          }
          if (prefix == "r" || prefix == "b") {
            const std::string* text = v.arguments.empty() ? nullptr : string_literal(v.arguments[0]);
            std::string_view chosen = text ? std::string_view(*text) : (prefix == "r" ? ".*" : "");
            auto made = prefix == "r" ? compile_regex_literal(chosen) : decode_blob_base64(chosen);
            if (!made) return std::nullopt;
            return std::move(made).value();
          }
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, AstValue::EnumValue>) {
          // Both a null pointer and an empty lookup function are ruled out before the call.
          // Without a lookup an enum literal has no number and the answer is nullopt.
          if (enums == nullptr || !*enums) return std::nullopt;
          if (auto number = (*enums)(v.enum_name, v.value)) return QelValue::make_int(*number);
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, AstValue::Expression>) {
          // A literal wrapped as an expression (constructor arguments) is still a literal.
          if (auto* wrapped = v.expr ? v.expr->template as<Expression::Value>() : nullptr) {
            return literal_to_value(wrapped->value, enums);
          }
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      literal.node);
}

// ---- Inside the interpreter

EvalResult<QelValue> FunctionInterpreter::evaluate_value(const AstValue& literal, Frame frame) {
  using Error = InterpreterError;
  // One step per literal node, the items of a written array or object included.
  if (!take_step()) return Err(budget_exhausted(frame.context.function_name(), literal.position()));
  // The scalars first: they are most literals a body meets.
  if (auto* v = literal.as<AstValue::Integer>()) return QelValue::make_int(v->value);
  if (auto* v = literal.as<AstValue::String>()) return QelValue::make_string(v->value);
  // Shared by the failures below; callers that pass {} have no position at hand for the message.
  auto invalid_at = [](Position position, std::string message) -> EvalResult<QelValue> {
    return Err(Error{Error::InvalidOperation{std::move(message), position}});
  };
  if (auto* v = literal.as<AstValue::Date>()) {
    auto date = parse_date_literal(v->value);
    if (!date) return invalid_at({}, fmt::format("Invalid date {}: {}", v->value, date.error()));
    return std::move(date).value();
  }
  if (auto* v = literal.as<AstValue::Timestamp>()) {
    auto stamp = parse_timestamp_literal(v->value);
    if (!stamp) return invalid_at({}, fmt::format("Invalid timestamp {}: {}", v->value, stamp.error()));
    return std::move(stamp).value();
  }
  if (auto* v = literal.as<AstValue::InterpolatedString>()) {
    if (trace_) {
      debug_log(fmt::format("[InterpolatedString] Template: '{}', expressions: {}", v->template_,
                            v->expressions.size()));
    }
    std::vector<std::string> texts;
    texts.reserve(v->expressions.size());
    // A template that starts with its first text, a String that is used once ($"{s}line"), is
    // that text with the rest appended: in place where its buffer has room, so a text built
    // by interpolating in a loop costs the bytes appended, as with +.
    constexpr std::string_view kFirst = "{0}";
    const std::string_view tpl = v->template_;
    // "{0}line" qualifies. "{0}{0}" does not, because the first text is about to be moved away and
    // could not be filled in a second time.
    const bool appends = tpl.starts_with(kFirst) && tpl.find(kFirst, kFirst.size()) == std::string_view::npos;
    std::optional<QelValue> first;
    // The result is bounded like every other text a built-in builds ($"{s}{s}" doubles at
    // each step): the texts going in, as they come, and the result exactly.
    std::size_t total = 0;
    for (const Expression& e : v->expressions) {
      auto value = evaluate(e, frame);
      if (!value) return value;
      if (value->holds_function()) return invalid_at(v->position, std::string(kFunctionInText));
      // An empty texts means this is the first expression. A first value that holds no string,
      // such as a number, takes the ordinary path through its display text.
      if (texts.empty() && appends && value->value.as_string()) {
        first.emplace(std::move(value).value());
        // The empty entry keeps the numbering aligned, so {1} still finds the second text at index
        // 1.
        texts.emplace_back();  // never read: {0} stands nowhere else
        total += first->value.as_string()->size();
      } else {
        texts.push_back(value->to_display_string());
        total += texts.back().size();
      }
      // Checked after each expression, so an oversized result stops before the remaining
      // expressions are evaluated.
      if (auto st = check_string_size(total); !st) return invalid_at(v->position, std::move(st).error());
      if (trace_) {
        const std::string_view text = first && texts.size() == 1 ? *first->value.as_string() : texts.back();
        debug_log(fmt::format("[InterpolatedString] Replacing '{{{}}}' with '{}'", texts.size() - 1, text));
      }
    }
    if (first) {
      // Drops the leading "{0}" and fills what is left: for "{0}line{1}" that is "line{1}", with
      // {1} taken from texts.
      const std::string rest = fill_template(tpl.substr(kFirst.size()), texts);
      // The running total counted the inserted texts but not the template's own characters, so the
      // final length is checked again before anything is appended.
      if (auto st = check_string_size(first->value.as_string()->size() + rest.size()); !st) {
        return invalid_at(v->position, std::move(st).error());
      }
      QelValue out(first->value.extended(rest), QelType::String);  // charged the bytes written
      // The append has already been charged, so this adds no work and only turns an exhausted
      // budget into an error.
      if (!charge_work(0, 0)) return Err(budget_exhausted(frame.context.function_name(), v->position));
      if (trace_) debug_log(fmt::format("[InterpolatedString] Result: '{}'", *out.value.as_string()));
      return out;
    }
    std::string out = fill_template(v->template_, texts);
    if (auto st = check_string_size(out.size()); !st) return invalid_at(v->position, std::move(st).error());
    // The text built is work by its bytes, like a joined one.
    if (!charge_work(1, out.size())) return Err(budget_exhausted(frame.context.function_name(), v->position));
    if (trace_) debug_log(fmt::format("[InterpolatedString] Result: '{}'", out));
    return QelValue::make_string(std::move(out));
  }
  // A flat and a nested list literal both become one array of their evaluated items.
  const std::vector<AstValue>* list_items = nullptr;
  if (auto* v = literal.as<AstValue::Array>()) list_items = &v->values;
  if (auto* v = literal.as<AstValue::NestedArray>()) list_items = &v->values;
  if (list_items) {
    QelList items;
    items.reserve(list_items->size());
    for (const AstValue& item : *list_items) {
      auto value = evaluate_value(item, frame);
      // Items are evaluated in written order, and the first failure stops the list before later
      // items run.
      if (!value) return value;
      items.push_back(std::move(value).value());
    }
    return QelValue::make_array(std::move(items));
  }
  if (auto* v = literal.as<AstValue::Object>()) {
    ObjectMap map;
    map.reserve(v->properties.size());
    for (const ObjectProperty& p : v->properties) {
      auto value = evaluate_value(p.value, frame);
      if (!value) return value;
      (void)map.insert(p.key, std::move(value).value());
    }
    return QelValue::make_object(std::move(map));
  }
  if (auto* v = literal.as<AstValue::PrefixedConstructor>()) {
    std::string prefix = v->prefix;
    for (char& c : prefix) c = ascii_lower(c);
    if (prefix == "t") {
      QelList items;
      // Arguments past the sixth are not evaluated, so a function call written there does not run.
      for (std::size_t i = 0; i < v->arguments.size() && i < kMaxTupleItems; ++i) {
        auto value = evaluate_value(v->arguments[i], frame);
        if (!value) return value;
        items.push_back(std::move(value).value());
      }
      return QelValue::make_tuple(std::move(items));
    }
    if (prefix == "r" || prefix == "b") {
      std::string text = prefix == "r" ? ".*" : "";
      if (!v->arguments.empty()) {
        // A plain String is taken directly, without spending a step. Other arguments are evaluated
        // and turned into display text, except that a value holding a function is refused.
        if (const std::string* s = string_literal(v->arguments[0])) {
          text = *s;
        } else {
          auto value = evaluate_value(v->arguments[0], frame);
          if (!value) return value;
          if (value->holds_function()) return invalid_at(v->position, std::string(kFunctionInText));
          text = value->to_display_string();
        }
      }
      auto made = prefix == "r" ? compile_regex_literal(text) : decode_blob_base64(text);
      if (!made) return invalid_at(v->position, std::move(made).error());
      return std::move(made).value();
    }
    // Quotes the prefix as the user wrote it and not the lowercased copy used for matching.
    return invalid_at(v->position, fmt::format("Unknown prefix constructor: {}", v->prefix));
  }
  if (auto* v = literal.as<AstValue::EnumValue>()) {
    // An imported enum is written "alias.Enum".
    std::string_view name = v->enum_name;
    // Splits at the last dot, so "a.b.Color" looks for the enum Color under the alias "a.b".
    // Without a dot, the search below is made with no alias.
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
      return evaluate_enum_access(std::string(name.substr(0, dot)), name.substr(dot + 1), v->value, v->position,
                                  frame.ns);
    }
    return evaluate_enum_access(std::nullopt, name, v->value, v->position, frame.ns);
  }
  if (auto* v = literal.as<AstValue::Identifier>()) return resolve_identifier(v->value, v->position, frame);
  if (auto* v = literal.as<AstValue::QuickFuncCall>()) {
    return call_function(v->function_name, v->arguments, v->position, frame);
  }
  if (auto* v = literal.as<AstValue::Expression>()) {
    if (!v->expr) return QelValue::make_null();
    return evaluate(*v->expr, frame);
  }
  if (auto* v = literal.as<AstValue::Lambda>()) return make_lambda(*v, frame);
  // These kinds are refused by name because literal_to_value would answer nullopt for them, and
  // the last line would then turn them into null without a word.
  if (literal.is<AstValue::Range>()) return invalid_at({}, "Unsupported value type: Range");
  if (literal.is<AstValue::ParseError>()) return invalid_at({}, "Unsupported value type: ParseError");
  if (literal.is<AstValue::Error>()) return invalid_at({}, "Unsupported value type: Error");
  if (literal.is<AstValue::Unknown>()) return invalid_at({}, "Unsupported value type: Unknown");
  // The self-contained scalars.
  auto value = literal_to_value(literal);
  // Called without an enum lookup, since enum literals were handled above. What still arrives are
  // kinds such as Long, Double, Boolean, HexColor and Null.
  return value ? std::move(*value) : QelValue::make_null();
}

// Stores a record of the lambda in lambda_registry_ and returns a function value that carries only
// the record's key. The record owns clones of the body and statements together with the variables
// captured now, so it does not depend on the syntax tree or the running frame.
EvalResult<QelValue> FunctionInterpreter::make_lambda(const AstValue::Lambda& lambda, Frame frame,
                                                     std::string_view self_name) {
  auto captured = frame.context.capture_variables();
  // The counter rises with each evaluation, so one lambda written inside a loop gets a new key,
  // and its own captured variables, on each pass.
  std::string key = fmt::format("__lam_{}", lambda_counter_++);
  auto record = std::make_shared<LambdaRecord>(LambdaRecord{
      lambda.body ? lambda.body->clone() : Expression(Expression::Value{AstValue::Null{}, {}}),
      lambda.parameters, clone_statement_vec(lambda.statements), std::nullopt, {}, frame.ns, {}, {}});
  // The declared types are taken along only when there are captured variables for them to
  // describe.
  if (!captured.empty()) {
    record->captured = std::move(captured);
    record->captured_types = frame.context.declared_types();
  }
  // Name and key are set together: a lambda made without a name, as evaluate_value does, leaves
  // both at their defaults in the record.
  if (!self_name.empty()) {
    record->self_name = std::string(self_name);
    record->key = key;
  }
  if (trace_) {
    std::string params;
    for (const auto& p : lambda.parameters) params += fmt::format("{}\"{}\"", params.empty() ? "" : ", ", p);
    debug_log(fmt::format("[Lambda] Registered under key {} (params: [{}])", key, params));
  }
  // The registry copies the key here, and only then may the next line move it into the returned
  // value.
  lambda_registry_.insert_or_assign(key, std::move(record));
  return QelValue::make_function(std::move(key));
}

}  // namespace zelk
