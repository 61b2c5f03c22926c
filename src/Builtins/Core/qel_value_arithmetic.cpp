// The arithmetic operators on values and the numeric conversions behind them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "Builtins/Core/qel_value.h"
#include "Builtins/Core/work_meter.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Common/numeric_cast.h"

namespace zelk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// The whole text must be an optional "+" or "-" and one or more digits, in range.
template <class I>
std::optional<I> parse_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // from_chars takes a "-" but not a "+", so a "+" is left out of what it reads.
  const char* first = text.front() == '+' ? digits.data() : text.data();
  const char* last = text.data() + text.size();
  I value{};
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc{} || ptr != last) return std::nullopt;
  return value;
}

// Whether a decimal text whose number is out of a float's range lies above it (true) or
// below its smallest step (false): the power of ten of its first non-zero digit decides.
// `body` is unsigned and already matches the float grammar.
bool decimal_overflows(std::string_view body) {
  std::size_t exp_at = body.find_first_of("eE");
  std::string_view mantissa = body.substr(0, exp_at);
  // The exponent, saturated: beyond a few thousand the direction no longer changes.
  constexpr std::int64_t kExponentCap = 1'000'000'000;
  std::int64_t exponent = 0;
  if (exp_at != std::string_view::npos) {
    std::string_view e = body.substr(exp_at + 1);
    bool negative = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    for (char c : e) exponent = std::min(kExponentCap, exponent * 10 + (c - '0'));
    if (negative) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  std::int64_t int_digits =
      static_cast<std::int64_t>(point == std::string_view::npos ? mantissa.size() : point);
  std::int64_t order = 0;
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    char c = mantissa[i];
    if (c == '.' || c == '0') continue;
    auto pos = static_cast<std::int64_t>(i);
    order = pos < int_digits ? int_digits - 1 - pos : int_digits - pos;  // the '.' sits between
    break;
  }
  return order + exponent >= 0;
}

// The whole text must be an optional sign, then digits with an optional "." (digits on at
// least one side) and an optional exponent; or inf, infinity or nan in any case. Rounds to
// the nearest F, overflow to an infinity and underflow to zero.
template <class F>
std::optional<F> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  F sign = negative ? F(-1) : F(1);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<F>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<F>::quiet_NaN();

  std::size_t i = 0;
  std::size_t n = body.size();
  std::size_t mantissa_digits = 0;
  for (; i < n && is_digit(body[i]); ++i) ++mantissa_digits;
  if (i < n && body[i] == '.') {
    for (++i; i < n && is_digit(body[i]); ++i) ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < n && is_digit(body[i]); ++i) ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;

  F value{};
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    value = decimal_overflows(body) ? std::numeric_limits<F>::infinity() : F(0);
  } else if (ec != std::errc{} || ptr != body.data() + n) {
    return std::nullopt;
  }
  return sign * value;
}

float to_f32(const QelValueData& d) {
  switch (d.kind()) {
    case PayloadKind::Int: return static_cast<float>(*d.as_int());
    case PayloadKind::Long: return static_cast<float>(*d.as_long());
    case PayloadKind::Float: return *d.as_float();
    case PayloadKind::Double: return narrow_to_float(*d.as_double());
    case PayloadKind::String: return parse_float<float>(*d.as_string()).value_or(0.0f);
    default: return 0.0f;  // a Bool too: it counts as a number only for the integer reads
  }
}

enum class Op { Add, Subtract, Multiply };

template <class T>
T apply(Op op, T a, T b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Subtract: return a - b;
    case Op::Multiply: return a * b;
  }
  return T{};
}

// The result type of two numeric tags: the wider float, else the wider integer.
QelType promote(QelType a, QelType b) {
  if (a == QelType::Double || b == QelType::Double) return QelType::Double;
  if (a == QelType::Float || b == QelType::Float) return QelType::Float;
  if (a == QelType::Long || b == QelType::Long) return QelType::Long;
  return QelType::Int;
}

// Both operands numeric by tag; each payload is read as the promoted type. Integers wrap in
// two's complement, computed on unsigned types where wrapping is defined.
QelValue numeric(Op op, const QelValue& left, const QelValue& right) {
  switch (promote(left.qel_type, right.qel_type)) {
    case QelType::Int: {
      auto a = static_cast<std::uint32_t>(left.to_i32());
      auto b = static_cast<std::uint32_t>(right.to_i32());
      return QelValue::make_int(static_cast<std::int32_t>(apply(op, a, b)));
    }
    case QelType::Long: {
      auto a = static_cast<std::uint64_t>(left.to_i64());
      auto b = static_cast<std::uint64_t>(right.to_i64());
      return QelValue::make_long(static_cast<std::int64_t>(apply(op, a, b)));
    }
    case QelType::Float:
      return QelValue::make_float(apply(op, to_f32(left.value), to_f32(right.value)));
    default:
      return QelValue::make_double(apply(op, left.to_f64(), right.to_f64()));
  }
}

}  // namespace

double QelValueData::to_f64() const {
  switch (kind()) {
    case PayloadKind::Int: return *as_int();
    case PayloadKind::Long: return static_cast<double>(*as_long());
    case PayloadKind::Float: return *as_float();
    case PayloadKind::Double: return *as_double();
    case PayloadKind::String: return parse_float<double>(*as_string()).value_or(0.0);
    default: return 0.0;  // a Bool too
  }
}

std::int32_t QelValueData::to_i32() const {
  switch (kind()) {
    case PayloadKind::Int: return *as_int();
    case PayloadKind::Long: return static_cast<std::int32_t>(*as_long());  // low 32 bits
    case PayloadKind::Float: return truncate_saturating<std::int32_t>(*as_float());
    case PayloadKind::Double: return truncate_saturating<std::int32_t>(*as_double());
    case PayloadKind::String: return parse_integer<std::int32_t>(*as_string()).value_or(0);
    case PayloadKind::Bool: return *as_bool() ? 1 : 0;
    default: return 0;
  }
}

std::int64_t QelValueData::to_i64() const {
  switch (kind()) {
    case PayloadKind::Int: return *as_int();
    case PayloadKind::Long: return *as_long();
    case PayloadKind::Float: return truncate_saturating<std::int64_t>(*as_float());
    case PayloadKind::Double: return truncate_saturating<std::int64_t>(*as_double());
    case PayloadKind::String: return parse_integer<std::int64_t>(*as_string()).value_or(0);
    case PayloadKind::Bool: return *as_bool() ? 1 : 0;
    default: return 0;
  }
}

Result<QelValue> QelValue::add(const QelValue& right) const {
  if (is_numeric() && right.is_numeric()) return numeric(Op::Add, *this, right);
  if (qel_type == QelType::String || right.qel_type == QelType::String) {
    if (holds_function() || right.holds_function()) return Err(std::string(kFunctionInText));
    std::string right_owned;
    std::string_view right_text;
    if (const auto text = right.value.as_string()) {
      right_text = *text;
    } else {
      right_owned = right.to_display_string();
      right_text = right_owned;
    }
    // Joining doubles a text at each step (s = s + s), so the sum is bounded like every other
    // text a built-in builds, before anything is copied.
    if (const auto left_text = value.as_string()) {
      if (auto st = check_string_size(left_text->size() + right_text.size()); !st) return Err(std::move(st).error());
      // Appended where the left text ends, charged the bytes written (the evaluation fails at
      // its next step once the budget is spent).
      return QelValue(value.extended(right_text), QelType::String);
    }
    std::string joined = to_display_string();
    if (auto st = check_string_size(joined.size() + right_text.size()); !st) return Err(std::move(st).error());
    joined += right_text;
    charge_work(1, joined.size());
    return make_string(std::move(joined));
  }
  if (qel_type == QelType::Array && right.qel_type == QelType::Array) {
    const auto left_items = value.as_list();
    if (!left_items) return Err(fmt::format("Cannot convert {} to array", qel_type));
    const auto right_items = right.value.as_list();
    if (!right_items) {
      return Err(fmt::format("Cannot convert {} to array", right.qel_type));
    }
    // Joining doubles a list at each step (a = a + a): the values both sides hold at every
    // depth are bounded like every other list a built-in builds.
    if (auto st = check_combined_size(*this, right); !st) return Err(std::move(st).error());
    QelList items;
    items.reserve(left_items->size() + right_items->size());
    for (const QelValue& item : *left_items) items.push_back(item.clone());
    for (const QelValue& item : *right_items) items.push_back(item.clone());
    return make_array(std::move(items));
  }
  return Err(fmt::format("Cannot add {} and {}", qel_type, right.qel_type));
}

Result<QelValue> QelValue::subtract(const QelValue& right) const {
  if (is_numeric() && right.is_numeric()) return numeric(Op::Subtract, *this, right);
  return Err(fmt::format("Cannot subtract {} from {}", right.qel_type, qel_type));
}

Result<QelValue> QelValue::multiply(const QelValue& right) const {
  if (is_numeric() && right.is_numeric()) return numeric(Op::Multiply, *this, right);
  return Err(fmt::format("Cannot multiply {} and {}", qel_type, right.qel_type));
}

Result<QelValue> QelValue::divide(const QelValue& right) const {
  if (!is_numeric() || !right.is_numeric()) {
    return Err(fmt::format("Cannot divide {} by {}", qel_type, right.qel_type));
  }
  // The divisor must be a number in its own right: an unparsable text or a payload of
  // another kind counts as no divisor at all.
  std::optional<double> divisor;
  switch (right.kind()) {
    case PayloadKind::Int:
    case PayloadKind::Long:
    case PayloadKind::Float:
    case PayloadKind::Double: divisor = right.to_f64(); break;
    case PayloadKind::String: divisor = parse_float<double>(*right.value.as_string()); break;
    default: break;
  }
  if (!divisor || *divisor == 0.0) return Err("Division by zero");
  return make_double(to_f64() / *divisor);
}

}  // namespace zelk
