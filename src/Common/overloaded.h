// One visitor for std::visit out of several lambdas: `std::visit(Overloaded{[](const A&) {...},
// [](const B&) {...}}, v)`.
#pragma once

namespace zelk {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace zelk
