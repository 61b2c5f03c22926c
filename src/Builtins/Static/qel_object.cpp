#include "Builtins/Static/qel_object.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Core/datetime_calendar.h"
#include "Builtins/Core/value_readings.h"
#include "Builtins/Core/work_meter.h"
#include "Builtins/Resolver/argument_checks.h"
#include "Builtins/Static/print_output.h"
#include "Common/joined_text.h"
#include "Common/number_text.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

// A container whose items are being written.
struct Frame {
  QelItemsRef list;
  const ObjectMap* map = nullptr;
  ObjectMap::const_iterator it{};
  std::size_t index = 0;
  std::size_t total = 0;
  bool limited = true;  // Arrays and Objects stop after MAX_SHOWN_ITEMS; Tuples do not
  const char* closing = "";
};

Frame list_frame(QelItems items, bool limited, const char* closing) {
  Frame f;
  f.list = items;
  f.total = items.size();
  f.limited = limited;
  f.closing = closing;
  return f;
}

void write_datetime(std::string& out, const QelValue& v, bool with_time) {
  auto when = read_datetime(v);
  if (!when) {
    out += "<invalid date>";
  } else if (with_time) {
    when->fmt_timestamp(out, 3);
  } else {
    when->fmt_date(out);
  }
}

// Writes the text of a value that has no items, or the opening of a container and returns
// the frame that writes its items.
std::optional<Frame> write_or_open(std::string& out, const QelValue& v) {
  const QelValueData& p = v.value;
  switch (v.qel_type) {
    case QelType::Int: fmt::format_to(std::back_inserter(out), "{}", p.to_i32()); return std::nullopt;
    case QelType::Float: append_plain_number(out, payload_as_f32(p)); return std::nullopt;
    case QelType::Double: append_plain_number(out, p.to_f64()); return std::nullopt;
    case QelType::Bool: out += payload_truth(p) ? "true" : "false"; return std::nullopt;
    case QelType::Null: out += "null"; return std::nullopt;
    case QelType::Date: write_datetime(out, v, false); return std::nullopt;
    case QelType::Timestamp: write_datetime(out, v, true); return std::nullopt;
    case QelType::Regex: fmt::format_to(std::back_inserter(out), "r:({})", v.to_display_string()); return std::nullopt;
    case QelType::Blob:
      if (const std::string* blob = p.as_blob()) {
        fmt::format_to(std::back_inserter(out), "b:(<{} bytes>)", blob->size());
      } else {
        out += "b:(<invalid>)";
      }
      return std::nullopt;
    case QelType::Array:
      if (const auto items = p.as_list()) {
        if (items->empty()) {
          out += "[]";
          return std::nullopt;
        }
        out += "[";
        return list_frame(*items, true, "]");
      }
      break;
    case QelType::Tuple:
      if (const auto items = p.as_list()) {
        out += "t:(";
        return list_frame(*items, false, ")");
      }
      break;
    case QelType::Object:
      if (const ObjectMap* map = p.as_object()) {
        if (map->empty()) {
          out += "{}";
          return std::nullopt;
        }
        out += "{ ";
        Frame f;
        f.map = map;
        f.it = map->begin();
        f.total = map->size();
        f.closing = " }";
        return f;
      }
      break;
    default: break;
  }
  // Long, String, Hex, Enum, Void, Any, and containers whose payload is of another kind.
  out += v.to_display_string();
  return std::nullopt;
}

}  // namespace

std::string qel_value_to_text(const QelValue& value) {
  std::string out;
  std::vector<Frame> stack;
  if (auto frame = write_or_open(out, value)) stack.push_back(*frame);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.index == f.total) {
      out += f.closing;
      stack.pop_back();
      continue;
    }
    if (f.index > 0) {
      out += ", ";
      if (f.limited && f.index == MAX_SHOWN_ITEMS) {
        fmt::format_to(std::back_inserter(out), "... ({} more)", f.total - MAX_SHOWN_ITEMS);
        out += f.closing;
        stack.pop_back();
        continue;
      }
    }
    const QelValue* item = nullptr;
    if (f.list) {
      item = &(*f.list)[f.index];
    } else {
      out += f.it->first;
      out += ": ";
      item = &f.it->second;
      ++f.it;
    }
    ++f.index;
    // Each item written counts as work; text the budget no longer allows is left unwritten
    // (the callers below then fail with the spent budget instead of using it).
    if (!charge_work(1, 0)) break;
    // `f` is not used after this point: pushing may move the stack.
    if (auto child = write_or_open(out, *item)) stack.push_back(*child);
  }
  return out;
}

namespace {

// The value texts of `values`, or kWorkBudgetSpent when the evaluation's work budget ran
// out while they were written (a shared value can stand for a huge tree): nothing is then
// logged or printed.
template <std::size_t N>
Result<std::array<std::string, N>> texts_of(Args a) {
  std::array<std::string, N> texts;
  for (std::size_t i = 0; i < N; ++i) texts[i] = qel_value_to_text(a[i]);
  if (!charge_work(0, 0)) return Err(std::string(kWorkBudgetSpent));
  return texts;
}

// A method that writes its one argument's text with `write`, charged what it writes before
// anything is written.
template <auto Write>
Result<QelValue> log_with(Args a) {
  auto text = texts_of<1>(a);
  if (!text) return Err(std::move(text).error());
  if (!charge_written((*text)[0].size())) return Err(std::string(kWorkBudgetSpent));
  Write((*text)[0]);
  return QelValue::make_null();
}

Result<QelValue> log_info(Args a) {
  return log_with<[](const std::string& text) { ERROR_MANAGER()->log_info(text); }>(a);
}
Result<QelValue> log_warning(Args a) {
  return log_with<[](const std::string& text) { ERROR_MANAGER()->log_warning(text); }>(a);
}
Result<QelValue> log_error(Args a) {
  return log_with<[](const std::string& text) { ERROR_MANAGER()->log_error(text); }>(a);
}
Result<QelValue> log_debug(Args a) {
  return log_with<[](const std::string& text) { ERROR_MANAGER()->log_debug(text); }>(a);
}
Result<QelValue> log_verbose(Args a) {
  return log_with<[](const std::string& text) { ERROR_MANAGER()->log_debug("[VERBOSE] " + text); }>(a);
}

Result<QelValue> assert_true(Args a) {
  bool holds = payload_truth(a[0].value);
  auto texts = texts_of<2>(a);
  if (!texts) return Err(std::move(texts).error());
  if (holds) return QelValue::make_null();
  std::string failure = "Assertion failed: " + (*texts)[1];
  if (!charge_written(failure.size())) return Err(std::string(kWorkBudgetSpent));
  ERROR_MANAGER()->log_error(failure);
  return Err(std::move(failure));
}

Result<QelValue> trace(Args a) {
  auto texts = texts_of<2>(a);
  if (!texts) return Err(std::move(texts).error());
  const std::string& message = (*texts)[0];
  const std::string& context = (*texts)[1];
  if (!charge_written(message.size() + context.size())) return Err(std::string(kWorkBudgetSpent));
  ERROR_MANAGER()->log_debug(context.empty() ? fmt::format("[TRACE] {}", message)
                                             : fmt::format("[TRACE:{}] {}", context, message));
  return QelValue::make_null();
}

Result<QelValue> print(Args a) {
  return log_with<[](const std::string& text) { write_print_output(text + "\n"); }>(a);
}

// The index of a placeholder "{i}" starting at `pos` (i in decimal without leading zeros),
// and where it ends; nullopt when the text there is no placeholder.
std::optional<std::pair<std::size_t, std::size_t>> placeholder_at(std::string_view text,
                                                                  std::size_t pos) {
  std::size_t i = pos + 1;
  std::size_t index = 0;
  std::size_t digits = 0;
  // More digits than any index of an argument list could have are no placeholder.
  constexpr std::size_t MAX_INDEX_DIGITS = 9;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (++digits > MAX_INDEX_DIGITS) return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(text[i] - '0');
    ++i;
  }
  if (digits == 0 || i >= text.size() || text[i] != '}') return std::nullopt;
  if (digits > 1 && text[pos + 1] == '0') return std::nullopt;  // "{01}" is not "{1}"
  return std::pair{index, i + 1};
}

// One left-to-right pass over the template: text brought in by a replacement is never
// scanned again, so a value holding "{1}" stays as it is.
Result<QelValue> format(Args a) {
  std::string template_text = a[0].to_display_string();
  if (a.size() == 1) return QelValue::make_string(std::move(template_text));
  std::vector<std::string> texts;
  texts.reserve(a.size() - 1);
  for (const QelValue& v : a.subspan(1)) texts.push_back(qel_value_to_text(v));

  std::string out;
  std::size_t pos = 0;
  while (pos < template_text.size()) {
    std::size_t brace = template_text.find('{', pos);
    std::size_t literal_end = brace == std::string::npos ? template_text.size() : brace;
    std::string_view piece(template_text.data() + pos, literal_end - pos);
    std::size_t next = literal_end;
    if (brace != std::string::npos) {
      auto found = placeholder_at(template_text, brace);
      if (found && found->first < texts.size()) {
        if (auto st = check_result_size(out.size() + piece.size() + texts[found->first].size()); !st) {
          return Err(std::move(st).error());
        }
        out += piece;
        out += texts[found->first];
        pos = found->second;
        continue;
      }
      next = brace + 1;  // a brace that opens no known placeholder is plain text
    }
    piece = std::string_view(template_text.data() + pos, next - pos);
    if (auto st = check_result_size(out.size() + piece.size()); !st) return Err(std::move(st).error());
    out += piece;
    pos = next;
  }
  return QelValue::make_string(std::move(out));
}

Result<QelValue> join(Args a) {
  std::string separator = a[0].to_display_string();
  if (a.size() == 1) return QelValue::make_string("");
  std::vector<std::string> texts;
  texts.reserve(a.size() - 1);
  std::size_t total = separator.size() * (a.size() - 2);
  for (const QelValue& v : a.subspan(1)) {
    texts.push_back(qel_value_to_text(v));
    total += texts.back().size();
  }
  if (auto st = check_result_size(total); !st) return Err(std::move(st).error());
  return QelValue::make_string(joined(texts, separator));
}

}  // namespace

StaticObject make_qel_object() {
  StaticObject object("Qel");
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler) {
    object.add_method(make_method(name, description, params, result, handler));
  };
  add("Log", "Logs an informational message", 1, QelType::Void, log_info);
  add("LogInfo", "Logs an informational message", 1, QelType::Void, log_info);
  add("LogWarning", "Logs a warning message", 1, QelType::Void, log_warning);
  add("LogError", "Logs an error message", 1, QelType::Void, log_error);
  add("LogDebug", "Logs a debug message (shown only when debug_mode is verbose)", 1,
      QelType::Void, log_debug);
  add("LogVerbose",
      "Logs a verbose debug message (only shown when verbose debug mode is enabled)", 1,
      QelType::Void, log_verbose);
  add("Assert", "Asserts that a condition is true, throws error if false", 2, QelType::Void,
      assert_true);
  add("Trace",
      "Logs a trace message with a context identifier (both required; shown only when debug_mode is verbose)", 2,
      QelType::Void, trace);
  add("Print", "Prints a message directly to console output", 1, QelType::Void, print);
  add("PrintLine", "Prints a message to console with newline", 1, QelType::Void, print);
  object.add_method(make_variadic_method(
      "Format", "Formats a string using placeholders (e.g., 'Value: {0}', value)", 1,
      QelType::String, format));
  object.add_method(make_variadic_method(
      "Join", "Joins multiple values into a string with the specified separator", 1,
      QelType::String, join));
  return object;
}

}  // namespace zelk
