/*
 * Implements built-in methods as descriptors that check their arguments before running a handler,
 * the factories that make them, and a map that owns them by name. A call goes through
 * validate_args, which tests the count and then an optional validator, and only then reaches the
 * handler. When a call is refused, explain_invalid_arguments finds the reason by experiment: it
 * puts sample values in place of each argument and asks validate_args again.
 */
#include "Builtins/Core/builtin_method.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "Common/utf8.h"

namespace zelk {

BuiltinMethod::BuiltinMethod(std::string name, std::string description, MethodHandler handler,
                             ArgValidator validator, std::int32_t param_count,
                             std::int32_t min_args, QelType return_type)
    : name_(std::move(name)),
      description_(std::move(description)),
      handler_(handler),
      validator_(validator),
      param_count_(param_count),
      min_args_(min_args),
      return_type_(return_type) {}

// The count is tested first, so a validator for a fixed count can index its arguments without
// checking the size. A variadic method with min_args_ below 1 has no lower limit, and its
// validator may get an empty span. A null validator accepts whatever passes the count.
bool BuiltinMethod::validate_args(std::span<const QelValue> args) const {
  const auto count = static_cast<std::int64_t>(args.size());
  if (param_count_ == VARIADIC_PARAM_COUNT) {
    if (min_args_ >= 1 && count < min_args_) return false;
  } else if (count != param_count_) {
    return false;
  }
  return validator_ == nullptr || validator_(args);
}

Result<QelValue> BuiltinMethod::call(std::span<const QelValue> args) const {
  if (!validate_args(args)) return Err(invalid_arguments_text(name_));
  return handler_(args);
}

// param_count is passed a second time as min_args. For a fixed count validate_args does not read
// min_args, so the two only have to agree for callers that ask the descriptor.
std::unique_ptr<MethodDescriptor> make_method(std::string name, std::string description,
                                              std::int32_t param_count, QelType return_type,
                                              MethodHandler handler, ArgValidator validator) {
  return std::make_unique<BuiltinMethod>(std::move(name), std::move(description), handler,
                                         validator, param_count, param_count, return_type);
}

std::unique_ptr<MethodDescriptor> make_variadic_method(std::string name,
                                                       std::string description,
                                                       std::int32_t min_args,
                                                       QelType return_type,
                                                       MethodHandler handler,
                                                       ArgValidator validator) {
  return std::make_unique<BuiltinMethod>(std::move(name), std::move(description), handler,
                                         validator, VARIADIC_PARAM_COUNT, min_args,
                                         return_type);
}

std::string invalid_arguments_text(std::string_view method_name) {
  return fmt::format("Invalid arguments for method {}", method_name);
}

namespace {

std::string kind_word(QelType type) { return ascii_lowered(qel_type_name(type)); }

// One value of every kind a caller can pass, for asking a check which kinds a place takes.
// Numbers are 1 and texts short, so a check that also looks at a value finds a plain one.
std::vector<QelValue> sample_values() {
  // The order here is the order in which an error message lists the accepted kinds. A kind without
  // a sample is never offered in a message, so a new value kind needs an entry here.
  std::vector<QelValue> out;
  out.push_back(QelValue::make_int(1));
  out.push_back(QelValue::make_long(1));
  out.push_back(QelValue::make_float(1.0f));
  out.push_back(QelValue::make_double(1.0));
  out.push_back(QelValue::make_string("a"));
  out.push_back(QelValue::make_bool(true));
  out.push_back(QelValue::make_array({}));
  out.push_back(QelValue::make_tuple({}));
  out.push_back(QelValue::make_object({}));
  out.push_back(QelValue::make_hex("#000000"));
  out.push_back(QelValue::make_blob(""));
  out.push_back(QelValue::make_regex("a"));
  out.push_back(QelValue::make_date(QelDateTime{}));
  out.push_back(QelValue::make_timestamp(QelDateTime{}));
  out.push_back(QelValue::make_null());
  return out;
}

// A value as a message shows it: its display form, cut short where it is long.
std::string shown_value(const QelValue& value) {
  constexpr std::size_t kShownValueBytes = 40;
  std::string text = value.to_display_string();
  if (text.size() > kShownValueBytes) {
    // The limit counts bytes, so it can fall inside a letter. If a three-byte letter starts at
    // index 39, byte 40 is a continuation byte, the cut moves back to 39, and the result is 39
    // bytes plus the dots.
    std::size_t cut = kShownValueBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 letters
    text.resize(cut);
    text += "...";
  }
  return text;
}

}  // namespace

std::string explain_invalid_arguments(const MethodDescriptor& method, std::span<const QelValue> args,
                                      std::size_t receivers) {
  std::string text = invalid_arguments_text(method.name());
  const auto count = static_cast<std::int64_t>(args.size());
  // The method's counts and args both include the receiver, but the user did not write it as an
  // argument. With a param_count of 2, one receiver and nothing else passed, the message says "it
  // takes 1 argument, got 0".
  const auto shown = [&](std::int64_t n) { return n - static_cast<std::int64_t>(receivers); };
  if (method.param_count() == VARIADIC_PARAM_COUNT) {
    // These count tests mirror BuiltinMethod::validate_args and must change together with it, or a
    // wrong count would be explained as a wrong kind.
    if (method.min_args() >= 1 && count < method.min_args()) {
      const std::int64_t least = shown(method.min_args());
      return text + fmt::format(": it takes at least {} argument{}, got {}", least, least == 1 ? "" : "s", shown(count));
    }
  } else if (count != method.param_count()) {
    const std::int64_t takes = shown(method.param_count());
    return text + fmt::format(": it takes {} argument{}, got {}", takes, takes == 1 ? "" : "s", shown(count));
  }
  // The experiments run on clones, so args keeps the original kinds and values for the message.
  std::vector<QelValue> trial;
  trial.reserve(args.size());
  for (const QelValue& arg : args) trial.push_back(arg.clone());
  std::vector<QelValue> samples = sample_values();
  // Starting at receivers leaves the receiver itself untested. One place is varied at a time while
  // the others keep their real values, and the first place that explains the refusal ends the
  // search.
  for (std::size_t i = receivers; i < trial.size(); ++i) {
    std::vector<std::string> takes;
    bool own_kind_taken = false;
    for (QelValue& sample : samples) {
      std::swap(trial[i], sample);
      const bool taken = method.validate_args(trial);
      // The swap back must come before anything else: until then sample holds the caller's
      // argument, so its kind would be misread below, and the next round would start from a
      // changed trial.
      std::swap(trial[i], sample);
      if (!taken) continue;
      if (sample.qel_type == args[i].qel_type) {
        own_kind_taken = true;
      } else {
        takes.push_back(kind_word(sample.qel_type));
      }
    }
    // The place takes a plain value of the argument's own kind: what is refused is the value
    // (a negative number for a square root), not its kind, so no other kind is offered.
    if (own_kind_taken) {
      // Positions are counted from 1 without the receiver: index 1 with one receiver, or index 0
      // with none, is "argument 1".
      return text + fmt::format(": argument {} is {} {}, which it does not take", i - receivers + 1,
                                kind_word(args[i].qel_type), shown_value(args[i]));
    }
    // No sample helps in this place, for example because another argument is wrong too. With two
    // bad arguments neither place can be fixed alone, so the loop runs out and the short text is
    // returned.
    if (takes.empty()) continue;
    return text + fmt::format(": argument {} is {}; it takes {}", i - receivers + 1, kind_word(args[i].qel_type),
                              fmt::join(takes, ", "));
  }
  return text;
}

// Puts the receiver in front of the arguments, the layout in which the other overload expects it.
// With a null receiver args is already the whole sequence.
std::string explain_invalid_arguments(const MethodDescriptor& method, const QelValue* receiver,
                                      std::span<const QelValue> args) {
  if (receiver == nullptr) return explain_invalid_arguments(method, args, 0);
  std::vector<QelValue> sequence;
  sequence.reserve(args.size() + 1);
  sequence.push_back(receiver->clone());
  for (const QelValue& arg : args) sequence.push_back(arg.clone());
  return explain_invalid_arguments(method, sequence, 1);
}

std::string call_error_text(std::string_view owner, std::string_view method_name,
                            std::string_view inner) {
  return fmt::format("Error calling {}.{}: {}", owner, method_name, inner);
}

// The key is copied out before the descriptor is moved. A second method of the same name replaces
// and destroys the first, so pointers that find gave for it become invalid.
void MethodMap::insert(std::unique_ptr<MethodDescriptor> method) {
  std::string key(method->name());
  methods_.insert_or_assign(std::move(key), std::move(method));
}

// The map keeps ownership of the result; an unknown name gives null.
const MethodDescriptor* MethodMap::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : it->second.get();
}

std::vector<std::string> MethodMap::names() const {
  std::vector<std::string> out;
  out.reserve(methods_.size());
  for (const auto& entry : methods_) out.push_back(entry.first);
  return out;
}

std::vector<std::unique_ptr<MethodDescriptor>> MethodMap::take_all() {
  std::vector<std::unique_ptr<MethodDescriptor>> out;
  out.reserve(methods_.size());
  for (auto& entry : methods_) out.push_back(std::move(entry.second));
  // Moving out the pointers leaves null ones under their names, so the map is emptied to keep
  // names and find from reporting methods that are gone.
  methods_.clear();
  return out;
}

}  // namespace zelk
