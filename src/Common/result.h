// Result<T, E>: a value or an error, the way failures cross component boundaries.
//
// The core never throws across a component boundary; an operation that can fail on input
// returns a Result and the caller decides. The Python binding is the only place that turns
// an error into an exception. Bugs (broken invariants) are asserts, not Results.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelk {

/// The error side of a Result, so that `return Err("...")` converts to any Result<T>.
template <class E>
struct Err {
  // A constructor rather than an aggregate, so that `Err(text)` compiles without
  // parenthesised aggregate initialisation (clang before 16 has none; the fuzz build uses it).
  Err(E e) : error(std::move(e)) {}  // NOLINT: implicit by design
  E error;
};
template <class E>
Err(E) -> Err<E>;
Err(const char*) -> Err<std::string>;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class E2>
  Result(Err<E2> err) : data_(std::in_place_index<1>, E(std::move(err.error))) {}  // NOLINT

  bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(data_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(data_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(data_));
  }

 private:
  std::variant<T, E> data_;
};

/// A Result that carries no value on success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class E2>
  Result(Err<E2> err) : error_(E(std::move(err.error))), failed_(true) {}  // NOLINT

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace zelk
