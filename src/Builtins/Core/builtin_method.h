// The record every built-in method is made of, instance and static alike.
//
// A method is a name, a one-line description, an arity, an optional argument check and a
// handler. Callers reach it through the `MethodDescriptor` interface, which applies the
// arity rule and the check before the handler ever runs. `MethodMap` holds the records of
// one type tag or one static object, keyed by name.
//
// Thread-safety: records and maps are built once and then only read; reading them from
// several threads at once is safe. Handlers keep no state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Common/result.h"

namespace zelk {

/// Computes a method's result. For an instance method element 0 is the receiver and the
/// user's arguments follow; a static method gets the user's arguments only. The handler only
/// reads the arguments; failures are error texts.
using MethodHandler = Result<QelValue> (*)(std::span<const QelValue> args);
/// Accepts or rejects an argument list by its count and type tags, before the handler runs.
using ArgValidator = bool (*)(std::span<const QelValue> args);

/// `param_count` of a method that takes any number of arguments (from `min_args` on).
inline constexpr std::int32_t VARIADIC_PARAM_COUNT = -1;

/// What callers see of a built-in method.
class MethodDescriptor {
 public:
  virtual ~MethodDescriptor() = default;
  virtual std::string_view name() const = 0;
  /// Exact argument count (the receiver included for instance methods), or -1 (variadic).
  virtual std::int32_t param_count() const = 0;
  /// Least argument count of a variadic method; equals `param_count` otherwise.
  virtual std::int32_t min_args() const = 0;
  /// The result type analysis assumes; Void and Any are allowed.
  virtual QelType return_type() const = 0;
  virtual std::string_view description() const = 0;
  /// The arity rule, then the argument check when there is one. Does not run the handler.
  virtual bool validate_args(std::span<const QelValue> args) const = 0;
  /// `validate_args`, then the handler's result unchanged; when validation fails the error
  /// is "Invalid arguments for method {name}" and the handler does not run.
  virtual Result<QelValue> call(std::span<const QelValue> args) const = 0;
};

/// The one implementation of `MethodDescriptor`.
class BuiltinMethod final : public MethodDescriptor {
 public:
  BuiltinMethod(std::string name, std::string description, MethodHandler handler,
                ArgValidator validator, std::int32_t param_count, std::int32_t min_args,
                QelType return_type);

  std::string_view name() const override { return name_; }
  std::int32_t param_count() const override { return param_count_; }
  std::int32_t min_args() const override { return min_args_; }
  QelType return_type() const override { return return_type_; }
  std::string_view description() const override { return description_; }
  bool validate_args(std::span<const QelValue> args) const override;
  Result<QelValue> call(std::span<const QelValue> args) const override;

 private:
  std::string name_;
  std::string description_;
  MethodHandler handler_;
  ArgValidator validator_;  // may be null
  std::int32_t param_count_;
  std::int32_t min_args_;
  QelType return_type_;
};

/// A method taking exactly `param_count` arguments; `validator` may be null.
std::unique_ptr<MethodDescriptor> make_method(std::string name, std::string description,
                                              std::int32_t param_count, QelType return_type,
                                              MethodHandler handler,
                                              ArgValidator validator = nullptr);
/// A method taking `min_args` or more arguments (any count when `min_args` <= 0).
std::unique_ptr<MethodDescriptor> make_variadic_method(std::string name,
                                                       std::string description,
                                                       std::int32_t min_args,
                                                       QelType return_type,
                                                       MethodHandler handler,
                                                       ArgValidator validator = nullptr);

/// "Invalid arguments for method {}".
std::string invalid_arguments_text(std::string_view method_name);
/// `invalid_arguments_text` and what was wrong with `args`, which `method` refused: ": it
/// takes 2 arguments, got 1", or for the first argument of a kind the method does not take
/// there ": argument 1 is null; it takes date, timestamp" (found by asking the method's own
/// check with a value of each kind in that place, so it holds for every check). The first
/// `receivers` arguments are not the caller's (1 for an instance method's receiver) and are
/// not counted. The plain text when no single argument is at fault. Only for the failure path.
std::string explain_invalid_arguments(const MethodDescriptor& method, std::span<const QelValue> args,
                                      std::size_t receivers);
/// The same for a call as the language makes it: `receiver` (null for a static method) and
/// the caller's `args`.
std::string explain_invalid_arguments(const MethodDescriptor& method, const QelValue* receiver,
                                      std::span<const QelValue> args);
/// "Error calling {}.{}: {}": how a failed built-in call reaches its caller.
std::string call_error_text(std::string_view owner, std::string_view method_name,
                            std::string_view inner);

/// Methods by name. Inserting a present name replaces (and releases) the earlier method.
class MethodMap {
 public:
  void insert(std::unique_ptr<MethodDescriptor> method);
  /// The method of that name, or null. The pointer lives as long as the map.
  const MethodDescriptor* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::size_t size() const noexcept { return methods_.size(); }
  /// Copies of the names, in no particular order.
  std::vector<std::string> names() const;
  /// Empties the map, handing its methods over (in no particular order).
  std::vector<std::unique_ptr<MethodDescriptor>> take_all();

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, std::unique_ptr<MethodDescriptor>, NameHash,
                     std::equal_to<>>
      methods_;
};

}  // namespace zelk
