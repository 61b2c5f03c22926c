// Field-wise deep copy, equality and debug text for the syntax-tree structs.
//
// Internal to the AST sources: a .cpp lists each node struct's fields once with
// ZELK_NODE_FIELDS, and `deep_clone`, `deep_equal` and `append_debug` walk them, so the
// per-variant code cannot drift from the structs (the field values are read by structured
// binding, whose arity the compiler checks against the list). Everything here has internal
// linkage: each source knows its own structs and asks the others through their members.
//
// Recursion follows the tree, one level per node; trees stay within kMaxAstDepth, except along
// the chains of `chain_operand`, which are walked in a loop.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Common/debug_text.h"
#include "Common/number_text.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/Core/SectionParsers/dlm_module_kinds.h"
#include "ErrorManager/error_settings.h"

namespace zelk::ast_detail {
namespace {

/// Specialised by ZELK_NODE_FIELDS; `known` is false for every other type.
template <class T>
struct NodeFields {
  static constexpr bool known = false;
};

constexpr std::string_view last_name_component(std::string_view qualified) {
  auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

constexpr std::size_t count_field_names(std::string_view names) {
  if (names.empty()) return 0;
  std::size_t n = 1;
  for (char c : names) n += c == ',';
  return n;
}

// Type: the struct; the rest: its fields in declaration order. The debug name is the last
// component of Type, and a field's trailing underscore (template_) is dropped in debug text.
#define ZELK_NODE_FIELDS(Type, ...)                                                     \
  template <>                                                                           \
  struct NodeFields<Type> {                                                             \
    static constexpr bool known = true;                                                 \
    static constexpr std::string_view name = last_name_component(#Type);                \
    static constexpr std::string_view field_names = #__VA_ARGS__;                       \
    static constexpr std::size_t count = count_field_names(field_names);                \
  }

/// The fields of a listed struct as a tuple of const references, in declaration order.
template <class T>
auto tie_fields(const T& n) {
  constexpr std::size_t count = NodeFields<T>::count;
  static_assert(count <= 7, "extend tie_fields for structs with more fields");
  if constexpr (count == 0) {
    return std::tuple<>();
  } else if constexpr (count == 1) {
    const auto& [a] = n;
    return std::tie(a);
  } else if constexpr (count == 2) {
    const auto& [a, b] = n;
    return std::tie(a, b);
  } else if constexpr (count == 3) {
    const auto& [a, b, c] = n;
    return std::tie(a, b, c);
  } else if constexpr (count == 4) {
    const auto& [a, b, c, d] = n;
    return std::tie(a, b, c, d);
  } else if constexpr (count == 5) {
    const auto& [a, b, c, d, e] = n;
    return std::tie(a, b, c, d, e);
  } else if constexpr (count == 6) {
    const auto& [a, b, c, d, e, f] = n;
    return std::tie(a, b, c, d, e, f);
  } else {
    const auto& [a, b, c, d, e, f, g] = n;
    return std::tie(a, b, c, d, e, f, g);
  }
}

/// The name of field `index` of a listed struct as the debug form shows it (no trailing '_').
template <class T>
constexpr std::string_view field_name(std::size_t index) {
  std::string_view names = NodeFields<T>::field_names;
  for (std::size_t i = 0; i < index; ++i) names = names.substr(names.find(',') + 1);
  std::string_view name = names.substr(0, names.find(','));
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  if (!name.empty() && name.back() == '_') name.remove_suffix(1);
  return name;
}

/// Calls `f(index, field)` for each field of a listed struct from field `From` on, in order.
template <std::size_t From, class T, class F>
void for_each_field_from(const T& v, F&& f) {
  auto fields = tie_fields(v);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(From + I, std::get<From + I>(fields)), ...);
  }(std::make_index_sequence<NodeFields<T>::count - From>());
}

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_unique_ptr : std::false_type {};
template <class T> struct is_unique_ptr<std::unique_ptr<T>> : std::true_type {};
template <class T> struct is_variant : std::false_type {};
template <class... Ts> struct is_variant<std::variant<Ts...>> : std::true_type {};

template <class T>
T deep_clone(const T& v) {
  if constexpr (is_vector<T>::value) {
    T out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(deep_clone(item));
    return out;
  } else if constexpr (is_optional<T>::value) {
    if (!v) return std::nullopt;
    return T(deep_clone(*v));
  } else if constexpr (is_unique_ptr<T>::value) {
    if (!v) return nullptr;
    return std::make_unique<typename T::element_type>(deep_clone(*v));
  } else if constexpr (is_variant<T>::value) {
    return std::visit(
        [](const auto& alt) -> T {
          using Alt = std::decay_t<decltype(alt)>;
          return T(std::in_place_type<Alt>, deep_clone(alt));
        },
        v);
  } else if constexpr (NodeFields<T>::known) {
    return std::apply([](const auto&... field) { return T{deep_clone(field)...}; }, tie_fields(v));
  } else if constexpr (requires { v.clone(); }) {
    return v.clone();
  } else {
    static_assert(std::is_copy_constructible_v<T>, "a node type needs its fields listed or a clone()");
    return v;
  }
}

template <class T>
bool deep_equal(const T& a, const T& b) {
  if constexpr (is_vector<T>::value) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!deep_equal(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a || deep_equal(*a, *b);
  } else if constexpr (is_unique_ptr<T>::value) {
    if (!a || !b) return !a && !b;
    return deep_equal(*a, *b);
  } else if constexpr (is_variant<T>::value) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& alt) {
          using Alt = std::decay_t<decltype(alt)>;
          return deep_equal(alt, *std::get_if<Alt>(&b));
        },
        a);
  } else if constexpr (NodeFields<T>::known) {
    auto fa = tie_fields(a);
    auto fb = tie_fields(b);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (deep_equal(std::get<I>(fa), std::get<I>(fb)) && ...);
    }(std::make_index_sequence<NodeFields<T>::count>());
  } else {
    return a == b;
  }
}

inline std::string_view debug_name(VariableKind kind) { return to_string(kind); }
inline std::string_view debug_name(DLMModuleType type) { return to_string(type); }
inline std::string_view debug_name(ErrorHandlingMode mode) { return to_string(mode); }
inline std::string_view debug_name(CompatibilityMode mode) { return to_string(mode); }
inline std::string_view debug_name(DebugMode mode) { return to_string(mode); }
inline std::string_view debug_name(DLMSubtype subtype) { return dlm_subtype_variant_name(subtype); }

template <class T>
void append_debug(std::string& out, const T& v);

/// The fields of a listed struct from field `From` on, as "name: value" joined by ", " (a
/// leading ", " when `From` is not the first field).
template <std::size_t From, class T>
void append_debug_fields_from(std::string& out, const T& v) {
  for_each_field_from<From>(v, [&](std::size_t index, const auto& field) {
    if (index > 0) out += ", ";
    out += field_name<T>(index);
    out += ": ";
    append_debug(out, field);
  });
}

/// The field-by-field debug form: `Name { field: value, ... }`, a struct without fields as
/// its name alone, lists in [ ], optionals as Some(...) or None, texts quoted and escaped.
template <class T>
void append_debug(std::string& out, const T& v) {
  if constexpr (is_vector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ", ";
      append_debug(out, v[i]);
    }
    out += ']';
  } else if constexpr (is_optional<T>::value) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    append_debug(out, *v);
    out += ')';
  } else if constexpr (is_unique_ptr<T>::value) {
    if (v) {
      append_debug(out, *v);
    } else {
      out += "null";
    }
  } else if constexpr (is_variant<T>::value) {
    std::visit([&out](const auto& alt) { append_debug(out, alt); }, v);
  } else if constexpr (NodeFields<T>::known) {
    out += NodeFields<T>::name;
    if constexpr (NodeFields<T>::count > 0) {
      out += " { ";
      append_debug_fields_from<0>(out, v);
      out += " }";
    }
  } else if constexpr (requires { v.fmt_debug(out); }) {
    v.fmt_debug(out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    append_debug_quoted(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", v);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_decimal_number(out, v);  // "2.0", "-0.0": always a fraction
  } else {
    static_assert(std::is_enum_v<T>, "no debug form for this field type");
    out += debug_name(v);
  }
}

template <class T>
void append_canonical(std::string& out, const T& v);

/// The links of the chain that `e` heads, from `e` down (empty when `e` is no link), and the
/// operand at its foot.
inline std::pair<std::vector<const Expression*>, const Expression*> chain_links(const Expression& e) {
  std::vector<const Expression*> links;
  const Expression* at = &e;
  while (const Expression* next = chain_operand(*at)) {
    links.push_back(at);
    at = next;
  }
  return {std::move(links), at};
}

/// An expression's canonical form with its chain walked in a loop: each link's variant index
/// and the presence of its operand down the chain, the foot, then each link's other fields
/// back up (the same bytes as the recursive form).
template <class E>
void append_canonical_chain(std::string& out, const E& e) {
  const auto [links, foot] = chain_links(e);
  for (const Expression* link : links) {
    const std::size_t index = link->node.index();
    out.append(reinterpret_cast<const char*>(&index), sizeof index);
    out += '\1';
  }
  append_canonical(out, foot->node);
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    std::visit(
        [&out](const auto& alt) {
          using Alt = std::decay_t<decltype(alt)>;
          if constexpr (NodeFields<Alt>::count > 0) {
            for_each_field_from<1>(alt, [&out](std::size_t, const auto& field) { append_canonical(out, field); });
          }
        },
        (*it)->node);
  }
}

/// The canonical form: a byte string that two nodes share exactly when they are equal field
/// by field with every source position left out and floating-point numbers taken by their
/// bit pattern (a NaN matches the same NaN, 0.0 differs from -0.0). Every variant writes its
/// index and every list and text its length first, so no two different trees meet.
template <class T>
void append_canonical(std::string& out, const T& v) {
  auto put_size = [&out](std::size_t n) { out.append(reinterpret_cast<const char*>(&n), sizeof n); };
  if constexpr (std::is_same_v<T, Position>) {
    // Where a node stands in its source is no part of what it says.
  } else if constexpr (is_vector<T>::value) {
    put_size(v.size());
    for (const auto& item : v) append_canonical(out, item);
  } else if constexpr (is_optional<T>::value || is_unique_ptr<T>::value) {
    out += v ? '\1' : '\0';
    if (v) append_canonical(out, *v);
  } else if constexpr (is_variant<T>::value) {
    put_size(v.index());
    std::visit([&out](const auto& alt) { append_canonical(out, alt); }, v);
  } else if constexpr (NodeFields<T>::known) {
    std::apply([&out](const auto&... field) { (append_canonical(out, field), ...); }, tie_fields(v));
  } else if constexpr (std::is_same_v<T, Expression>) {
    append_canonical_chain(out, v);
  } else if constexpr (requires { v.node; }) {
    append_canonical(out, v.node);
  } else if constexpr (std::is_same_v<T, std::string>) {
    put_size(v.size());
    out += v;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? '\1' : '\0';
  } else if constexpr (std::is_arithmetic_v<T>) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  } else if constexpr (std::is_enum_v<T>) {
    auto raw = static_cast<std::underlying_type_t<T>>(v);
    out.append(reinterpret_cast<const char*>(&raw), sizeof raw);
  } else {
    // Position-free plain values (declared types): their debug text names every field.
    std::string text;
    v.fmt_debug(text);
    put_size(text.size());
    out += text;
  }
}

}  // namespace
}  // namespace zelk::ast_detail
