// Array homogenisation over value trees, with an explicit work stack.
#include "Runtime/array_homogenizer.h"

#include <cstdint>
#include <optional>

namespace zelk {
namespace {

// The numeric rank of a literal, or nullopt for anything else.
std::optional<int> numeric_rank(const AstValue& v) {
  switch (v.node.index()) {
    case 0: return 0;  // Integer
    case 1: return 1;  // Long
    case 2: return 2;  // Float
    case 3:            // Double
    case 4: return 3;  // ScientificNotation
    default: return std::nullopt;
  }
}

// The item rewritten as a literal of the target rank; only called for items below it that
// widen exactly.
AstValue widened(const AstValue& item, int target) {
  Position pos = item.position();
  if (const auto* i = item.as<AstValue::Integer>()) {
    if (target == 1) return AstValue::Long{i->value, pos};
    if (target == 2) return AstValue::Float{static_cast<float>(i->value), pos};
    return AstValue::Double{static_cast<double>(i->value), pos};
  }
  if (const auto* l = item.as<AstValue::Long>()) {
    if (target == 2) return AstValue::Float{static_cast<float>(l->value), pos};
    return AstValue::Double{static_cast<double>(l->value), pos};
  }
  const auto* f = item.as<AstValue::Float>();
  return AstValue::Double{static_cast<double>(f->value), pos};
}

// True when the item reads back unchanged after widening to `target`: an Integer to Long
// or Double always; a Long to Double, and anything to Float, only when the value is exactly
// representable there. A list with an item that would change stays as it is.
bool widens_exactly(const AstValue& item, int target) {
  if (const auto* i = item.as<AstValue::Integer>()) {
    return target != 2 || static_cast<std::int32_t>(static_cast<float>(i->value)) == i->value;
  }
  if (const auto* l = item.as<AstValue::Long>()) {
    // 2^63 is the first value past the range; a rounded result there does not read back.
    if (target == 2) {
      const float f = static_cast<float>(l->value);
      return f < 9223372036854775808.0f && static_cast<std::int64_t>(f) == l->value;
    }
    const double d = static_cast<double>(l->value);
    return d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == l->value;
  }
  return true;  // Float to Double is exact
}

// The rank `homogenize_items` widens the list to, or 0 when it leaves the list as it is.
int widening_target(const std::vector<AstValue>& items) {
  if (items.size() < 2) return 0;
  int target = 0;
  for (const AstValue& item : items) {
    std::optional<int> rank = numeric_rank(item);
    if (!rank) return 0;
    if (*rank > target) target = *rank;
  }
  if (target == 0) return 0;
  bool below = false;
  for (const AstValue& item : items) {
    if (*numeric_rank(item) < target) {
      if (!widens_exactly(item, target)) return 0;
      below = true;
    }
  }
  return below ? target : 0;
}

}  // namespace

bool ArrayHomogenizer::would_widen(const std::vector<AstValue>& items) { return widening_target(items) != 0; }

void ArrayHomogenizer::homogenize_items(std::vector<AstValue>& items) {
  const int target = widening_target(items);
  if (target == 0) return;
  for (AstValue& item : items) {
    if (*numeric_rank(item) < target) item = widened(item, target);
  }
}

void ArrayHomogenizer::visit(AstValue& value) {
  // A scalar holds nothing to widen: most values are scalars, so they cost no work stack.
  if (!value.is<AstValue::Array>() && !value.is<AstValue::NestedArray>() && !value.is<AstValue::Object>() &&
      !value.is<AstValue::PrefixedConstructor>() && !value.is<AstValue::Range>()) {
    return;
  }
  std::vector<AstValue*> work;
  visit(value, work);
}

void ArrayHomogenizer::visit(AstValue& value, std::vector<AstValue*>& work) {
  // Widening a list touches only its numeric items, which hold no arrays, so the order in
  // which lists are widened does not change the outcome.
  work.clear();
  work.push_back(&value);
  while (!work.empty()) {
    AstValue* v = work.back();
    work.pop_back();
    if (auto* a = v->as<AstValue::Array>()) {
      homogenize_items(a->values);
      for (AstValue& item : a->values) work.push_back(&item);
    } else if (auto* n = v->as<AstValue::NestedArray>()) {
      homogenize_items(n->values);
      for (AstValue& item : n->values) work.push_back(&item);
    } else if (auto* o = v->as<AstValue::Object>()) {
      for (ObjectProperty& p : o->properties) work.push_back(&p.value);
    } else if (auto* c = v->as<AstValue::PrefixedConstructor>()) {
      for (AstValue& arg : c->arguments) work.push_back(&arg);
    } else if (auto* r = v->as<AstValue::Range>()) {
      if (r->start) work.push_back(r->start.get());
      if (r->end) work.push_back(r->end.get());
    }
  }
}

}  // namespace zelk
