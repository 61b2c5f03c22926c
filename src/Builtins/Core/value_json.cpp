#include "Builtins/Core/value_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Core/value_readings.h"
#include "Builtins/Core/work_meter.h"

namespace zelk {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(HEX[u >> 4]);
          out.push_back(HEX[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

namespace {

// Lays out the shortest digits of a finite, non-zero number; plain notation when the
// decimal exponent of the first digit lies in [plain_min, plain_max].
template <class F>
void append_number(std::string& out, F value, int plain_min, int plain_max) {
  // An infinity is written as a number too large for a double, which JSON readers that take
  // it (Python's json, JavaScript, `from_json`) read back as that infinity; NaN has no such
  // form and is written null.
  if (std::isinf(value)) {
    out += value < 0 ? "-1e999" : "1e999";
    return;
  }
  if (std::isnan(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  std::size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exp_text = text.substr(e_pos + 1);
  bool exp_negative = exp_text.front() == '-';
  if (exp_text.front() == '+' || exp_text.front() == '-') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exp_negative) exponent = -exponent;

  if (exponent >= plain_min && exponent <= plain_max) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent) + 1);
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  fmt::format_to(std::back_inserter(out), "{}", exponent < 0 ? -exponent : exponent);
}

// Integers beyond this magnitude lose digits in readers that hold numbers as doubles.
constexpr std::int64_t MAX_SAFE_JSON_INTEGER = 9007199254740991;  // 2^53 - 1

struct JsonFrame {
  QelItemsRef list;
  const ObjectMap* map = nullptr;
  std::size_t index = 0;
  ObjectMap::const_iterator it{};
};

void append_display_string(std::string& out, const QelValue& value) {
  std::string text;
  value.fmt(text);
  append_json_string(out, text);
}

// Writes a scalar, or opens a container and pushes its frame.
Status write_value(std::string& out, const QelValue& value, std::vector<JsonFrame>& stack) {
  const QelValueData& p = value.value;
  switch (value.qel_type) {
    case QelType::Null: out += "null"; break;
    case QelType::Int: fmt::format_to(std::back_inserter(out), "{}", p.to_i32()); break;
    case QelType::Long: {
      std::int64_t v = p.to_i64();
      if (v > MAX_SAFE_JSON_INTEGER || v < -MAX_SAFE_JSON_INTEGER) {
        fmt::format_to(std::back_inserter(out), "\"{}\"", v);
      } else {
        fmt::format_to(std::back_inserter(out), "{}", v);
      }
      break;
    }
    case QelType::Float: append_json_number(out, payload_as_f32(p)); break;
    case QelType::Double: append_json_number(out, p.to_f64()); break;
    case QelType::String: append_json_string(out, value.to_display_string()); break;
    case QelType::Bool: out += payload_truth(p) ? "true" : "false"; break;
    case QelType::Array:
      if (const auto list = p.as_list()) {
        out.push_back('[');
        stack.push_back(JsonFrame{list, nullptr, 0, {}});
      } else {
        append_display_string(out, value);
      }
      break;
    case QelType::Object:
      if (const ObjectMap* map = p.as_object()) {
        out.push_back('{');
        stack.push_back(JsonFrame{std::nullopt, map, 0, map->begin()});
      } else {
        append_display_string(out, value);
      }
      break;
    case QelType::Date:
    case QelType::Timestamp: {
      auto when = payload_as_datetime(p);
      if (!when) return Err(std::move(when).error());
      std::string text;
      if (value.qel_type == QelType::Date) {
        when->fmt_date(text);
      } else {
        when->fmt_timestamp(text, 3);
      }
      append_json_string(out, text);
      break;
    }
    default: append_display_string(out, value); break;
  }
  return {};
}

}  // namespace

void append_json_number(std::string& out, double value) { append_number(out, value, -5, 15); }

void append_json_number(std::string& out, float value) { append_number(out, value, -6, 12); }

namespace {
/// Bytes of text work charged for each byte of JSON written: escaping a text took about 7 ns
/// a byte where copying one takes well under one.
constexpr std::uint64_t kJsonWorkPerByte = 6;
}  // namespace

Result<std::string> value_json_text(const QelValue& value) {
  std::string out;
  std::vector<JsonFrame> stack;
  // Each item written is work, and each byte of text written more than a copied one
  // (escaping goes byte by byte): a list may hold one long text many times over. A text
  // the budget no longer allows is not written on.
  auto charge_written = [&out](std::size_t before) {
    return charge_work(1, (out.size() - before) * kJsonWorkPerByte);
  };
  if (auto st = write_value(out, value, stack); !st) return Err(std::move(st).error());
  if (!charge_written(0)) return Err(std::string(kWorkBudgetSpent));
  while (!stack.empty()) {
    JsonFrame& frame = stack.back();
    const QelValue* next = nullptr;
    if (frame.list) {
      if (frame.index < frame.list->size()) {
        if (frame.index > 0) out.push_back(',');
        next = &(*frame.list)[frame.index++];
      } else {
        out.push_back(']');
        stack.pop_back();
      }
    } else if (frame.it != frame.map->end()) {
      if (frame.index++ > 0) out.push_back(',');
      append_json_string(out, frame.it->first);
      out.push_back(':');
      next = &frame.it->second;
      ++frame.it;
    } else {
      out.push_back('}');
      stack.pop_back();
    }
    // `frame` may dangle from here on: writing can push.
    if (next != nullptr) {
      const std::size_t before = out.size();
      if (auto st = write_value(out, *next, stack); !st) return Err(std::move(st).error());
      if (!charge_written(before)) return Err(std::string(kWorkBudgetSpent));
    }
  }
  return out;
}

}  // namespace zelk
