// Exclusive and shared use of a mutable binding object for the length of one call.
//
// The interpreter lock is held for a whole call, but Python code still runs inside one (an
// argument's `__index__`, `__float__` or `__repr__`). If that code calls back into the same
// object, it must not see, or change, a half-made update: a call that changes the object
// holds it exclusively, a call that reads holds it shared, and a conflicting hold fails with
// RuntimeError "Already borrowed" (asking for exclusive use while any hold exists) or
// "Already mutably borrowed" (asking for shared use while an exclusive hold exists).
#pragma once

#include "py_ref.h"

namespace zelk::py {

/// The hold counter an object carries: 0 free, n > 0 shared holds, -1 held exclusively.
using BorrowFlag = int;

class Borrow {
 public:
  /// Takes a hold on `flag`; `ok()` is false with the RuntimeError set when it conflicts.
  static Borrow exclusive(BorrowFlag& flag) {
    if (flag != 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return Borrow(nullptr, 0);
    }
    flag = -1;
    return Borrow(&flag, -1);
  }
  static Borrow shared(BorrowFlag& flag) {
    if (flag < 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return Borrow(nullptr, 0);
    }
    ++flag;
    return Borrow(&flag, 1);
  }

  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  Borrow(Borrow&& other) noexcept : flag_(other.flag_), delta_(other.delta_) { other.flag_ = nullptr; }
  ~Borrow() {
    if (flag_ == nullptr) return;
    if (delta_ < 0) {
      *flag_ = 0;
    } else {
      --*flag_;
    }
  }

  bool ok() const noexcept { return flag_ != nullptr; }

 private:
  Borrow(BorrowFlag* flag, int delta) : flag_(flag), delta_(delta) {}
  BorrowFlag* flag_;
  int delta_;
};

}  // namespace zelk::py
