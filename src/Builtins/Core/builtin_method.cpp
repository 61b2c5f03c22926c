#include "Builtins/Core/builtin_method.h"

#include <fmt/format.h>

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

std::string call_error_text(std::string_view owner, std::string_view method_name,
                            std::string_view inner) {
  return fmt::format("Error calling {}.{}: {}", owner, method_name, inner);
}

void MethodMap::insert(std::unique_ptr<MethodDescriptor> method) {
  std::string key(method->name());
  methods_.insert_or_assign(std::move(key), std::move(method));
}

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
  methods_.clear();
  return out;
}

}  // namespace zelk
