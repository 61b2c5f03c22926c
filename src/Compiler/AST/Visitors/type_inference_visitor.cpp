/*
 * Works out the type an expression or literal will have without running it, from the literals
 * themselves, the symbol table, the types recorded for variables and the registries of built-in
 * methods. Expressions enter through infer_type, which walks a chain of operations down to its
 * innermost operand, types that with node_type and folds the result outward with link_type.
 * Literals enter through infer_value_type, which calls back into infer_type for an embedded
 * expression. An empty optional means the type is not known; callers pass it on or settle for a
 * wider type such as a plain Array. The setters change the maps that later lookups read, so an
 * answer depends on the calls made before it.
 */
#include "Compiler/AST/Visitors/type_inference_visitor.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Builtins/Instance/instance_method_registry.h"
#include "Builtins/Static/static_object_registry.h"
#include "Common/joined_text.h"
#include "Compiler/AST/ast_children.h"
#include "Common/overloaded.h"

namespace zelk {
namespace {

// The kinds arithmetic_type widens among. Any is not one of them, so it has to be dealt with
// before this test is asked.
bool is_numeric(DataType::Kind k) {
  return k == DataType::Int || k == DataType::Long || k == DataType::Float || k == DataType::Double;
}

// Serves where one type must stand for the whole tuple. A first slot that is empty gives none,
// even when later slots are filled.
std::optional<DataType> first_slot_type(const DataType& tuple) {
  const auto& slot = tuple.tuple_slots()[0];
  if (!slot) return std::nullopt;
  return from_element_type(*slot);
}

/// The type of a typed tuple's item at `index`: the slot's own type for a constant index, the
/// first slot's for an index known only at run time. None for an empty or missing slot.
std::optional<DataType> tuple_item_type(const DataType& tuple, const Expression& index) {
  // Only a bare Int or Long literal counts as a constant. An index in any other form, a
  // parenthesised literal included, leaves this empty and is treated as known only at run time.
  std::optional<std::int64_t> constant;
  if (const auto* literal = index.as<Expression::Value>()) {
    if (const auto* i = literal->value.as<AstValue::Integer>()) constant = i->value;
    if (const auto* l = literal->value.as<AstValue::Long>()) constant = l->value;
  }
  if (!constant) return first_slot_type(tuple);
  const auto& slots = tuple.tuple_slots();
  // The sign is tested first because the cast would turn a negative index into a huge unsigned
  // one. Index -1 or one past the last slot gives none instead of reading outside the slots.
  if (*constant < 0 || static_cast<std::uint64_t>(*constant) >= slots.size()) return std::nullopt;
  const auto& slot = slots[static_cast<std::size_t>(*constant)];
  if (!slot) return std::nullopt;
  return from_element_type(*slot);
}

/// The dotted path of an identifier or a chain of property accesses ending in one
/// (`server.ports`); none for any other receiver.

/// True when the name's first character is an upper-case letter: A to Z, or a letter of the
/// Latin, Greek or Cyrillic capitals beyond U+00BF (static objects are written capitalised;
/// namespaces and variables are not).
bool starts_upper(std::string_view name) {
  if (name.empty()) return false;
  const auto b0 = static_cast<unsigned char>(name[0]);
  if (b0 < 0x80) return b0 >= 'A' && b0 <= 'Z';
  // Only two-byte sequences are decoded. A name that starts with a longer one, such as a CJK
  // character, counts as not upper-case, so qualified_type looks it up as a namespace or a
  // variable.
  if (name.size() < 2 || (b0 & 0xE0) != 0xC0) return false;
  // Joins five payload bits of the lead byte with six of the next. For "É", bytes C3 89, that is
  // (0x03 << 6) | 0x09 = 0xC9, which the next range accepts.
  const unsigned cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(name[1]) & 0x3Fu);
  // U+00D7 is the multiplication sign, which sits in the middle of the Latin-1 capitals without
  // being a letter.
  if (cp >= 0xC0 && cp <= 0xDE) return cp != 0xD7;
  if (cp >= 0x100 && cp <= 0x17F) return cp % 2 == 0;
  if (cp >= 0x391 && cp <= 0x3A9) return true;
  return cp >= 0x400 && cp <= 0x42F;
}

/// The type every value of kind `T` has as written; none when the kind alone does not
/// fix it.
template <class T>
constexpr std::optional<DataType> fixed_type_of() {
  using V = AstValue;
  // A kind left out of this chain compiles and yields none, so infer_value_type then visits the
  // value and needs a case for it there. A kind listed here never reaches that visit, so a case
  // added there for it would not run.
  if constexpr (std::is_same_v<T, V::Integer>) return DataType::Int;
  else if constexpr (std::is_same_v<T, V::Long>) return DataType::Long;
  else if constexpr (std::is_same_v<T, V::Float>) return DataType::Float;
  else if constexpr (std::is_same_v<T, V::Double> || std::is_same_v<T, V::ScientificNotation>) return DataType::Double;
  else if constexpr (std::is_same_v<T, V::String> || std::is_same_v<T, V::InterpolatedString>) return DataType::String;
  else if constexpr (std::is_same_v<T, V::Boolean>) return DataType::Bool;
  else if constexpr (std::is_same_v<T, V::HexColor>) return DataType::Hex;
  else if constexpr (std::is_same_v<T, V::Date>) return DataType::Date;
  else if constexpr (std::is_same_v<T, V::Timestamp>) return DataType::Timestamp;
  else if constexpr (std::is_same_v<T, V::Object>) return DataType::Object;
  else if constexpr (std::is_same_v<T, V::EnumValue>) return DataType::Enum;
  else if constexpr (std::is_same_v<T, V::Range>) return DataType::Range;
  else if constexpr (std::is_same_v<T, V::Lambda>) return DataType::Function;
  else return std::nullopt;
}

template <std::size_t... I>
constexpr std::array<std::optional<DataType>, sizeof...(I)> fixed_types(std::index_sequence<I...>) {
  return {fixed_type_of<std::variant_alternative_t<I, AstValue::Node>>()...};
}

/// Per alternative of a value's node: its fixed type, or none. DATA analysis types every
/// literal it meets; copying a ready answer costs a fraction of a visit that builds the
/// optional type afresh in each alternative.
constexpr auto kFixedTypes = fixed_types(std::make_index_sequence<std::variant_size_v<AstValue::Node>>{});

// Turns a positional accessor into a zero-based slot, so "third" gives 2. method_on uses the
// result on tuple_slots() without a range check, so the list of names must not outgrow the slots
// of a tuple.
std::optional<std::size_t> tuple_accessor_index(std::string_view method) {
  static constexpr std::string_view kNames[] = {"first", "second", "third", "fourth", "fifth", "sixth"};
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (method == kNames[i]) return i;
  return std::nullopt;
}

bool is_one_of(std::string_view method, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (method == n) return true;
  return false;
}

// Carries from_element_type over an optional code, so an empty tuple slot stays an unknown type.
std::optional<DataType> code_type(std::optional<ElementType> code) {
  if (!code) return std::nullopt;
  return from_element_type(*code);
}

/// A typed array of the type's code, or a plain Array when the type has no code.
DataType array_of(const std::optional<DataType>& item) {
  if (!item) return DataType::Array;
  std::optional<ElementType> code = to_element_type(*item);
  if (!code) return DataType::Array;
  return DataType::typed_array(*code);
}

}  // namespace

// The code a type has as an item of a typed array or tuple. A code holds no nested detail: an Int
// array becomes just Array, and from_element_type gives back a plain Array, not the Int array. The
// switch has no default, so a compiler that warns about unhandled enumerators can point out a
// newly added kind.
std::optional<ElementType> to_element_type(const DataType& type) {
  switch (type.kind()) {
    case DataType::Int: return ElementType::Int;
    case DataType::Long: return ElementType::Long;
    case DataType::Float: return ElementType::Float;
    case DataType::Double: return ElementType::Double;
    case DataType::String: return ElementType::String;
    case DataType::Bool: return ElementType::Bool;
    case DataType::Hex: return ElementType::Hex;
    case DataType::Blob: return ElementType::Blob;
    case DataType::Regex: return ElementType::Regex;
    case DataType::Object: return ElementType::Object;
    case DataType::Date: return ElementType::Date;
    case DataType::Timestamp: return ElementType::Timestamp;
    case DataType::Enum: return ElementType::Enum;
    case DataType::Any: return ElementType::Any;
    case DataType::Array:
    case DataType::TypedArray: return ElementType::Array;
    case DataType::Tuple:
    case DataType::TypedTuple: return ElementType::Tuple;
    // These two cannot be items of a typed collection. Callers read the missing code as a reason
    // to use the untyped collection or to leave a slot empty.
    case DataType::Function:
    case DataType::Range: return std::nullopt;
  }
  return std::nullopt;
}

// The reverse of to_element_type, except that the typed collections come back untyped because the
// code does not say what they held.
DataType from_element_type(ElementType element) {
  switch (element.kind()) {
    case ElementType::Int: return DataType::Int;
    case ElementType::Long: return DataType::Long;
    case ElementType::Float: return DataType::Float;
    case ElementType::Double: return DataType::Double;
    case ElementType::String: return DataType::String;
    case ElementType::Bool: return DataType::Bool;
    case ElementType::Hex: return DataType::Hex;
    case ElementType::Blob: return DataType::Blob;
    case ElementType::Regex: return DataType::Regex;
    case ElementType::Object: return DataType::Object;
    case ElementType::Date: return DataType::Date;
    case ElementType::Timestamp: return DataType::Timestamp;
    case ElementType::Enum: return DataType::Enum;
    case ElementType::Any: return DataType::Any;
    case ElementType::Array: return DataType::Array;
    case ElementType::Tuple: return DataType::Tuple;
  }
  return DataType::Any;
}

// The tag under which the instance method registry is asked. Typed and plain collections share a
// tag, so the registry cannot tell an Int array from a String array. Any, Function and Range have
// no tag and therefore no registry methods.
std::optional<QelType> data_type_to_qel_type(const DataType& type) {
  switch (type.kind()) {
    case DataType::Int: return QelType::Int;
    case DataType::Long: return QelType::Long;
    case DataType::Float: return QelType::Float;
    case DataType::Double: return QelType::Double;
    case DataType::String: return QelType::String;
    case DataType::Bool: return QelType::Bool;
    case DataType::Array:
    case DataType::TypedArray: return QelType::Array;
    case DataType::Tuple:
    case DataType::TypedTuple: return QelType::Tuple;
    case DataType::Hex: return QelType::Hex;
    case DataType::Blob: return QelType::Blob;
    case DataType::Regex: return QelType::Regex;
    case DataType::Object: return QelType::Object;
    case DataType::Timestamp: return QelType::Timestamp;
    case DataType::Date: return QelType::Date;
    case DataType::Enum: return QelType::Enum;
    case DataType::Any:
    case DataType::Function:
    case DataType::Range: return std::nullopt;
  }
  return std::nullopt;
}

// Turns a registry's result tag into a type. The tag says nothing about items, so an Array result
// comes back untyped; method_on and static_method_type answer the methods whose item type is known
// before they ask a registry.
std::optional<DataType> qel_type_to_data_type(QelType type) {
  switch (type) {
    case QelType::Int: return DataType::Int;
    case QelType::Long: return DataType::Long;
    case QelType::Float: return DataType::Float;
    case QelType::Double: return DataType::Double;
    case QelType::String: return DataType::String;
    case QelType::Bool: return DataType::Bool;
    case QelType::Array: return DataType::Array;
    case QelType::Tuple: return DataType::Tuple;
    case QelType::Object: return DataType::Object;
    case QelType::Hex: return DataType::Hex;
    case QelType::Blob: return DataType::Blob;
    case QelType::Regex: return DataType::Regex;
    case QelType::Date: return DataType::Date;
    case QelType::Timestamp: return DataType::Timestamp;
    case QelType::Enum: return DataType::Enum;
    // Neither tag names a type a value could be declared with, so the result counts as unknown.
    case QelType::Null:
    case QelType::Void: return std::nullopt;
    case QelType::Any: return DataType::Any;
  }
  return std::nullopt;
}

bool types_match(const DataType& a, const DataType& b) {
  // DataType keeps its unused payload at defaults, so equality compares exactly the kind,
  // a typed array's element and a typed tuple's slots.
  return a == b;
}

TypeInferenceVisitor::TypeInferenceVisitor(const SymbolTable& symbols, VariableTypes variable_types,
                                           VariableTypes element_types)
    : symbols_(symbols), variable_types_(std::move(variable_types)), element_types_(std::move(element_types)) {}

// A recorded variable hides an enum of the same name, because the variables are searched first.
std::optional<DataType> TypeInferenceVisitor::lookup_identifier_type(std::string_view name) const {
  if (auto it = variable_types_.find(std::string(name)); it != variable_types_.end()) return it->second;
  if (symbols_.has_enum(name)) return DataType(DataType::Enum);
  return std::nullopt;
}

std::optional<DataType> TypeInferenceVisitor::local_function_type(std::string_view name) const {
  const FunctionSignature* signature = symbols_.function(name);
  if (signature == nullptr) return std::nullopt;
  return signature->return_type;
}

// An unknown alias and a known namespace without that function both give none, so the caller
// cannot tell the two apart.
std::optional<DataType> TypeInferenceVisitor::imported_function_type(std::string_view alias,
                                                                     std::string_view name) const {
  const NamespaceInfo* ns = symbols_.find_namespace(alias);
  if (ns == nullptr) return std::nullopt;
  auto it = ns->functions.find(std::string(name));
  if (it == ns->functions.end()) return std::nullopt;
  return it->second.return_type;
}

// Looks for the path as written and then under "DATA.", so `server.port` also finds an entry
// stored as "DATA.server.port". When both keys exist, the one without the prefix wins.
std::optional<DataType> TypeInferenceVisitor::data_entry_type(std::string_view path) const {
  auto it = symbols_.variables.find(std::string(path));
  if (it == symbols_.variables.end()) it = symbols_.variables.find("DATA." + std::string(path));
  if (it == symbols_.variables.end()) return std::nullopt;
  const VariableSymbol& symbol = it->second;
  // A declared type outranks the inferred one; the result is none when the symbol has neither.
  return symbol.declared_type ? symbol.declared_type : symbol.inferred_type;
}

// Typed only when every item has a known type equal to the first one's. `[1, 2]` is an Int array
// and `[1, "a"]` a plain Array. Items are compared in full before they are reduced to a code:
// `[[1], [2]]` becomes a typed array whose element is Array, while `[[1], ["a"]]` stays plain
// because the inner types differ.
std::optional<DataType> TypeInferenceVisitor::array_type(const std::vector<AstValue>& values) const {
  if (values.empty()) return DataType(DataType::Array);
  std::optional<DataType> first = infer_value_type(values.front());
  if (!first) return DataType(DataType::Array);
  for (std::size_t i = 1; i < values.size(); ++i) {
    std::optional<DataType> t = infer_value_type(values[i]);
    // One item of unknown type is enough to give up the element type, unlike in
    // literal_element_type, which skips such items.
    if (!t || !types_match(*t, *first)) return DataType(DataType::Array);
  }
  std::optional<ElementType> element = to_element_type(*first);
  if (!element) return DataType(DataType::Array);
  return DataType::typed_array(*element);
}

// Slots go by position, so an item of unknown type leaves a gap and does not move the later ones:
// for `1, x, "a"` with `x` unknown they are Int, empty, String. Items beyond kTupleSlots are not
// looked at.
std::optional<DataType> TypeInferenceVisitor::tuple_type(const std::vector<AstValue>& arguments) const {
  if (arguments.empty()) return DataType(DataType::Tuple);
  DataType::TupleSlots slots{};
  bool any_filled = false;
  for (std::size_t i = 0; i < arguments.size() && i < DataType::kTupleSlots; ++i) {
    std::optional<DataType> t = infer_value_type(arguments[i]);
    if (!t) continue;
    slots[i] = to_element_type(*t);
    any_filled = any_filled || slots[i].has_value();
  }
  // A tuple without one known slot is reported as plain, so a typed tuple made here has at least
  // one filled slot.
  if (!any_filled) return DataType(DataType::Tuple);
  return DataType::typed_tuple(slots);
}

std::optional<DataType> TypeInferenceVisitor::infer_value_type(const AstValue& value) const {
  // Most literal kinds end here with a ready copy. The bound also keeps out variant_npos, the
  // index of a variant that holds no value.
  if (const std::size_t index = value.node.index(); index < kFixedTypes.size() && kFixedTypes[index]) {
    return kFixedTypes[index];
  }
  using V = AstValue;
  return std::visit(
      Overloaded{
          [this](const V::Array& a) { return array_type(a.values); },
          [this](const V::NestedArray& a) { return array_type(a.values); },
          [this](const V::PrefixedConstructor& c) -> std::optional<DataType> {
            // Only the one-letter prefixes below are known, in either case. The length test also
            // makes reading `prefix[0]` valid.
            if (c.prefix.size() != 1) return std::nullopt;
            switch (c.prefix[0]) {
              case 'b': case 'B': return DataType::Blob;
              case 'r': case 'R': return DataType::Regex;
              case 't': case 'T': return tuple_type(c.arguments);
              default: return std::nullopt;
            }
          },
          [this](const V::Identifier& id) { return lookup_identifier_type(id.value); },
          [this](const V::QuickFuncCall& call) { return local_function_type(call.function_name); },
          [this](const V::Expression& e) -> std::optional<DataType> {
            if (!e.expr) return std::nullopt;
            return infer_type(*e.expr);
          },
          // Null and errors; the kinds of a fixed type were answered above.
          [](const auto&) -> std::optional<DataType> { return std::nullopt; },
      },
      value.node);
}

// The type of two operands joined by an arithmetic operator, which itself plays no part in the
// answer. The rules run from strong to weak: String, an unknown side, Any, arrays, and last the
// widening of numbers.
std::optional<DataType> TypeInferenceVisitor::arithmetic_type(const std::optional<DataType>& l,
                                                               const std::optional<DataType>& r) const {
  // This must come before the non-numeric rule below, which returns the left side and would type
  // `1 + "a"` as Int.
  if ((l && l->kind() == DataType::String) || (r && r->kind() == DataType::String)) return DataType::String;
  // With one side unknown, the other side's type stands for the result. With both unknown, this
  // returns the empty left side.
  if (!r) return l;
  if (!l) return r;
  if (l->kind() == DataType::Any) {
    // Any on both sides says nothing about the result, so it is reported as unknown rather than as
    // Any.
    if (r->kind() == DataType::Any) return std::nullopt;
    return r;
  }
  if (r->kind() == DataType::Any) return l;
  // Two arrays joined: one element type when both have it, else the untyped array.
  const auto is_array = [](const DataType& t) { return t.kind() == DataType::Array || t.kind() == DataType::TypedArray; };
  if (is_array(*l) && is_array(*r)) return *l == *r ? *l : DataType(DataType::Array);
  // Reached for pairs with no common rule, such as a Date and an Int: the left operand decides.
  if (!is_numeric(l->kind()) || !is_numeric(r->kind())) return l;
  auto either = [&](DataType::Kind k) { return l->kind() == k || r->kind() == k; };
  // The wider kind wins in the order Double, Float, Long, Int, so Long with Float gives Float. The
  // tests must stay in this order, since each one presumes that no wider kind is present.
  if (either(DataType::Double)) return DataType::Double;
  if (either(DataType::Float)) return DataType::Float;
  if (either(DataType::Long)) return DataType::Long;
  return DataType::Int;
}

// Follows the operand chain in a loop, so a long chain such as `a + b + c + …` does not use a
// stack frame per link. Only side parts, such as the right operand of each operator, go through
// recursion.
std::optional<DataType> TypeInferenceVisitor::infer_type(const Expression& expression) const {
  if (chain_operand(expression) == nullptr) return node_type(expression);
  std::vector<const Expression*> links;
  const Expression* foot = &expression;
  while (const Expression* next = chain_operand(*foot)) {
    links.push_back(foot);
    foot = next;
  }
  std::optional<DataType> type = node_type(*foot);
  // The links were gathered from the outermost inward, so they are read backwards: each one needs
  // the type of the operand beneath it. An unknown type is handed on too, because some links can
  // be typed without it.
  for (auto it = links.rbegin(); it != links.rend(); ++it) type = link_type(**it, type);
  return type;
}

// Types one link, given the type already found for its operand. Taking the type as an argument
// avoids inferring the operand again at each level, which would repeat the work below for every
// link.
std::optional<DataType> TypeInferenceVisitor::link_type(const Expression& link,
                                                        const std::optional<DataType>& operand) const {
  using E = Expression;
  if (const auto* op = link.as<E::ArithmeticOp>()) return arithmetic_type(operand, infer_type(*op->right));
  if (link.is<E::BitwiseOp>()) return DataType::Int;
  // The result is a Bool whatever the operands are, so an unknown operand does not matter here.
  if (link.is<E::ComparisonOp>() || link.is<E::LogicalOp>()) return DataType::Bool;
  if (const auto* call = link.as<E::InstanceMethodCall>()) {
    if (!operand) return std::nullopt;
    return method_on(*operand, call->method_name, call->instance.get(), nullptr);
  }
  // A member is typed by its whole path in the data entries; the type found for the object is not
  // used.
  if (const auto* access = link.as<E::PropertyAccess>()) return property_type(*access->object, access->property);
  if (const auto* access = link.as<E::IndexAccess>()) {
    if (!operand) return std::nullopt;
    switch (operand->kind()) {
      case DataType::String: return DataType::String;
      case DataType::TypedArray: return from_element_type(operand->element());
      case DataType::TypedTuple: return tuple_item_type(*operand, *access->index);
      case DataType::Array:
      // A plain collection's type does not name its items, so the object expression is examined
      // for them, for instance a variable with a recorded element type.
      case DataType::Tuple: return element_type(*access->object);
      default: return std::nullopt;
    }
  }
  return node_type(link);
}

// Types one node that is not a chain link. The visit has no catch-all case, so a new expression
// kind does not compile until it is given one; a new chain link also needs its rule in link_type.
std::optional<DataType> TypeInferenceVisitor::node_type(const Expression& expression) const {
  using E = Expression;
  return std::visit(
      Overloaded{
          [this](const E::Identifier& id) { return lookup_identifier_type(id.name); },
          [this](const E::QualifiedIdentifier& q) { return qualified_type(q); },
          [this](const E::FunctionCall& call) { return local_function_type(call.name); },
          [this](const E::QuickFuncCall& call) { return local_function_type(call.name); },
          [](const E::QelFunctionCall& call) -> std::optional<DataType> {
            if (call.function_name == "Join" || call.function_name == "Format") return DataType::String;
            return std::nullopt;
          },
          [this](const E::StaticMethodCall& call) {
            return static_method_type(call.object_name, call.method_name, call.arguments);
          },
          [this](const E::StaticFunction& call) { return static_method_type(call.class_name, call.method, call.arguments); },
          // Chain links: typed by `link_type`, never reached here.
          [](const E::InstanceMethodCall&) -> std::optional<DataType> { return std::nullopt; },
          [this](const E::BuiltinFunction& call) -> std::optional<DataType> {
            // With an argument list, even an empty one, this is a method call; without one the
            // name is read as a member of the target.
            if (call.arguments) return instance_method_type(*call.target, call.method);
            return property_type(*call.target, call.method);
          },
          [this](const E::ImportedFunctionCall& call) {
            return imported_function_type(call.namespace_name, call.function_name);
          },
          [](const E::ArithmeticOp&) -> std::optional<DataType> { return std::nullopt; },
          [](const E::BitwiseOp&) -> std::optional<DataType> { return std::nullopt; },
          [](const E::ComparisonOp&) -> std::optional<DataType> { return std::nullopt; },
          [](const E::LogicalOp&) -> std::optional<DataType> { return std::nullopt; },
          [this](const E::UnaryOp& op) -> std::optional<DataType> {
            // Negation gives a Bool for any operand, while the other unary operators keep the
            // operand's type.
            if (op.operator_ == "!" || op.operator_ == "not") return DataType::Bool;
            return infer_type(*op.operand);
          },
          [](const E::ConfigAccess&) -> std::optional<DataType> { return std::nullopt; },
          [](const E::EnumAccess&) -> std::optional<DataType> { return DataType::Enum; },
          [this](const E::ObjectAccess& access) { return data_entry_type(joined(access.path, ".")); },
          [](const E::PropertyAccess&) -> std::optional<DataType> { return std::nullopt; },
          [](const E::IndexAccess&) -> std::optional<DataType> { return std::nullopt; },
          [this](const E::Value& v) { return infer_value_type(v.value); },
          [this](const E::Parenthesized& p) { return infer_type(*p.expression); },
          [this](const E::Conditional& c) -> std::optional<DataType> {
            // The first branch whose type is known decides. The two are not compared, so differing
            // branches take the type of the true one.
            if (auto t = infer_type(*c.true_value)) return t;
            return infer_type(*c.false_value);
          },
          [](const E::TypeCast& cast) -> std::optional<DataType> { return cast.target_type; },
      },
      expression.node);
}

// None removes the record instead of storing an unknown. After that the name is looked up as if it
// had never been set, and an enum of that name becomes visible again.
void TypeInferenceVisitor::set_variable_type(const std::string& name, std::optional<DataType> type) {
  if (type) {
    variable_types_.insert_or_assign(name, *type);
  } else {
    variable_types_.erase(name);
  }
}

// Kept apart from the variable's own type: changing one does not touch the other. element_type
// prefers this record, so a variable given a new collection needs both set, or the old item type
// is still reported.
void TypeInferenceVisitor::set_element_type(const std::string& name, std::optional<DataType> type) {
  if (type) {
    element_types_.insert_or_assign(name, *type);
  } else {
    element_types_.erase(name);
  }
}

// Resolves a dotted name whose meaning the parser left open. Without arguments it may be an enum
// member, a data entry or a member of an imported enum; with arguments it is a call on a static
// object, a namespace or a variable.
std::optional<DataType> TypeInferenceVisitor::qualified_type(const Expression::QualifiedIdentifier& q) const {
  if (q.parts.size() < 2) return std::nullopt;
  if (!q.arguments) {
    if (q.parts.size() == 2) {
      // An enum hides a data entry whose path starts with the same name.
      if (symbols_.has_enum(q.parts[0])) return DataType::Enum;
      return data_entry_type(joined(q.parts, "."));
    }
    // The three parts are read as namespace, enum and member. Longer names, and three-part names
    // that match no imported enum, give none.
    if (q.parts.size() == 3 && symbols_.imported_enum(q.parts[0], q.parts[1]) != nullptr) return DataType::Enum;
    return std::nullopt;
  }
  if (q.parts.size() != 2) return std::nullopt;
  const std::string& receiver = q.parts[0];
  const std::string& method = q.parts[1];
  // The capital alone decides here. If the static registry does not know the method the answer is
  // none, and neither a namespace nor a variable of that name is tried.
  if (starts_upper(receiver)) return static_method_type(receiver, method, *q.arguments);
  if (const NamespaceInfo* ns = symbols_.find_namespace(receiver)) {
    // A namespace that lacks the function does not end the search; a variable of the same name is
    // still tried below.
    if (auto fn = ns->functions.find(method); fn != ns->functions.end()) return fn->second.return_type;
  }
  if (auto it = variable_types_.find(receiver); it != variable_types_.end()) {
    return method_on(it->second, method, nullptr, &receiver);
  }
  return std::nullopt;
}

// Gives the declared result of a built-in method. A result of Any is turned into none, so that
// callers treat it as unknown and not as a type that was found.
std::optional<DataType> TypeInferenceVisitor::registry_method_type(const DataType& receiver_type,
                                                                   std::string_view method) const {
  std::optional<QelType> tag = data_type_to_qel_type(receiver_type);
  if (!tag) return std::nullopt;
  const MethodDescriptor* descriptor = InstanceMethodRegistry::get_method(*tag, method);
  // Dispatch runs the Tuple methods the Array family lacks on an array's items.
  if (descriptor == nullptr && *tag == QelType::Array) descriptor = InstanceMethodRegistry::get_method(QelType::Tuple, method);
  if (descriptor == nullptr) return std::nullopt;
  const QelType result = descriptor->return_type();
  if (result == QelType::Any) return std::nullopt;
  return qel_type_to_data_type(result);
}

// The type of `method` called on a value of type `t`. Exactly one of `receiver` and `variable`
// must be given: without a variable name the receiver is dereferenced unchecked. Methods whose
// items can be told are answered here first, because the registry's tags can only say Array.
std::optional<DataType> TypeInferenceVisitor::method_on(const DataType& t, std::string_view method,
                                                        const Expression* receiver,
                                                        const std::string* variable) const {
  // The items of a plain collection: what is recorded for the variable, or what the
  // receiver expression shows.
  auto plain_items = [&]() -> std::optional<DataType> {
    if (variable != nullptr) {
      auto it = element_types_.find(*variable);
      if (it == element_types_.end()) return std::nullopt;
      return it->second;
    }
    return element_type(*receiver);
  };
  switch (t.kind()) {
    case DataType::String:
      if (method == "split") return DataType::typed_array(ElementType::String);
      return registry_method_type(t, method);
    case DataType::Array:
    case DataType::TypedArray:
      // A typed array answers from its own element; a plain one has to rely on what is known about
      // its items from elsewhere.
      if (is_one_of(method, {"first", "get", "last"})) {
        if (t.kind() == DataType::TypedArray) return from_element_type(t.element());
        return plain_items();
      }
      if (is_one_of(method, {"push", "pop", "set", "shift", "unshift", "slice", "sort", "reverse", "concat", "filter",
                             "distinct"})) {
        // The receiver's type is returned unchanged, so an Int array is still an Int array after
        // `filter` or `sort`.
        return t;
      }
      if (method == "flatten") return DataType::Array;
      return registry_method_type(DataType::Array, method);
    case DataType::Tuple:
    case DataType::TypedTuple: {
      std::optional<std::size_t> index = tuple_accessor_index(method);
      // The arguments are not passed to this method, so `get` is typed by the first slot whichever
      // item it asks for.
      if (!index && method == "get") index = 0;
      if (index) {
        if (t.kind() == DataType::TypedTuple) {
          // An empty slot does not end the search: an expression receiver may still show its items
          // below.
          if (auto slot = code_type(t.tuple_slots()[*index])) return slot;
        }
        // A plain tuple variable records no item types; an expression may show them.
        if (variable != nullptr) return std::nullopt;
        return element_type(*receiver);
      }
      if (method == "toArray") {
        if (t.kind() != DataType::TypedTuple) return DataType::Array;
        std::optional<ElementType> common;
        // Looks for one code shared by the filled slots. Int, empty, Int gives an Int array, and
        // Int, String a plain one. Empty slots are skipped, so an item of unknown type does not
        // prevent a typed result.
        for (const auto& slot : t.tuple_slots()) {
          if (!slot) continue;
          if (common && *common != *slot) return DataType::Array;
          common = *slot;
        }
        if (!common) return DataType::Array;
        return DataType::typed_array(*common);
      }
      if (method == "reverse" || method == "swap") return DataType::Tuple;
      return registry_method_type(DataType::Tuple, method);
    }
    case DataType::Regex:
      if (method == "matchAll") return DataType::Array;
      if (method == "match" || method == "split") return DataType::typed_array(ElementType::String);
      return registry_method_type(t, method);
    case DataType::Object:
      if (method == "keys") return DataType::typed_array(ElementType::String);
      if (is_one_of(method, {"values", "entries", "toArray"})) return DataType::Array;
      // For a variable only these three methods are answered and the rest give none. Only a
      // receiver given as an expression goes on to the registry.
      if (variable != nullptr) {
        if (method == "count") return DataType::Int;
        if (method == "has" || method == "containsValue") return DataType::Bool;
        return std::nullopt;
      }
      return registry_method_type(t, method);
    case DataType::Any:
    case DataType::Function:
    case DataType::Range: return std::nullopt;
    default: return registry_method_type(t, method);
  }
}

// For a receiver that is a full expression. It hands the expression on as well as its type, since
// method_on may have to look inside it for the items of a plain collection.
std::optional<DataType> TypeInferenceVisitor::instance_method_type(const Expression& receiver,
                                                                   std::string_view method) const {
  std::optional<DataType> t = infer_type(receiver);
  if (!t) return std::nullopt;
  return method_on(*t, method, &receiver, nullptr);
}

// Types a call on a static object. The Array and Random methods whose result depends on their
// arguments are worked out first; what those branches do not answer goes on to the registry and
// its fixed result type.
std::optional<DataType> TypeInferenceVisitor::static_method_type(std::string_view object, std::string_view method,
                                                                 const std::vector<Expression>& arguments) const {
  auto code_of = [](const std::optional<DataType>& t) -> std::optional<ElementType> {
    if (!t) return std::nullopt;
    return to_element_type(*t);
  };
  if (object == "Array") {
    if (method == "of") {
      if (arguments.empty()) return DataType::Array;
      std::optional<ElementType> first = code_of(infer_type(arguments[0]));
      if (!first) return DataType::Array;
      for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::optional<DataType> t = infer_type(arguments[i]);
        // Arguments that are unknown, functions or ranges are passed over and do not spoil the
        // result: `Array.of(1, x)` with `x` unknown is an Int array, while `Array.of(1, "a")` is a
        // plain one. The first argument gets no such leniency, as it supplies the code.
        if (!t || t->kind() == DataType::Function || t->kind() == DataType::Range) continue;
        if (code_of(t) != first) return DataType::Array;
      }
      return DataType::typed_array(*first);
    }
    if (method == "fill") {
      if (arguments.empty()) return DataType::Array;
      std::optional<ElementType> first = code_of(infer_type(arguments[0]));
      if (!first) return DataType::Array;
      return DataType::typed_array(*first);
    }
    if (is_one_of(method, {"sort", "slice", "repeat", "unique", "filter", "reverse"})) {
      if (arguments.empty()) return DataType::Array;
      std::optional<DataType> t = infer_type(arguments[0]);
      // The source array's type carries over to the result, but only when its element is known.
      // Any other argument gives a plain Array.
      if (t && t->kind() == DataType::TypedArray) return t;
      return DataType::Array;
    }
    if (method == "range") return DataType::typed_array(ElementType::Int);
    if (method == "empty" || method == "flatten") return DataType::Array;
    if (method == "fromString") return DataType::typed_array(ElementType::String);
    if (method == "concat") {
      std::optional<ElementType> common;
      // Takes the element of the first typed array as the candidate. The second pass starts again
      // from the beginning, so an argument of another kind that came before it is checked as well.
      for (const auto& argument : arguments) {
        std::optional<DataType> t = infer_type(argument);
        if (t && t->kind() == DataType::TypedArray) {
          common = t->element();
          break;
        }
      }
      if (!common) return DataType::Array;
      for (const auto& argument : arguments) {
        std::optional<DataType> t = infer_type(argument);
        // Unknown arguments and plain arrays do not contradict the candidate, so an Int array
        // joined with a plain one is still typed as Int. A typed array of another element, or
        // something that is no array, makes the result plain.
        if (!t || t->kind() == DataType::Array) continue;
        if (t->kind() != DataType::TypedArray || t->element() != *common) return DataType::Array;
      }
      return DataType::typed_array(*common);
    }
  } else if (object == "Random") {
    if (method == "sample" || method == "choices") {
      if (arguments.empty()) return DataType::Array;
      return array_of(element_type(arguments[0]));
    }
    if ((method == "choice" || method == "weighted") && !arguments.empty()) {
      // When the items are unknown this does not return, and the registry's general answer is used
      // instead.
      if (auto items = element_type(arguments[0])) return items;
    }
  }
  if (object.empty() || method.empty()) return std::nullopt;
  std::optional<StaticMethodInfo> info = StaticObjectRegistry::get_method_info(object, method);
  if (!info) return std::nullopt;
  return qel_type_to_data_type(info->return_type);
}

// The common type of the items written in a literal. For a `t` constructor it is the type of the
// first argument alone, in line with how a tuple is treated under an unknown index.
std::optional<DataType> TypeInferenceVisitor::literal_element_type(const AstValue& value) const {
  const std::vector<AstValue>* items = nullptr;
  if (const auto* a = value.as<AstValue::Array>()) items = &a->values;
  if (const auto* a = value.as<AstValue::NestedArray>()) items = &a->values;
  if (items != nullptr) {
    if (items->empty()) return std::nullopt;
    std::optional<DataType> first = infer_value_type(items->front());
    if (!first) return std::nullopt;
    for (std::size_t i = 1; i < items->size(); ++i) {
      std::optional<DataType> t = infer_value_type((*items)[i]);
      // An item of unknown type is passed over, but two known types that differ leave no common
      // type. The first item must be known, as it is the measure for the rest.
      if (t && !types_match(*t, *first)) return std::nullopt;
    }
    return first;
  }
  if (const auto* c = value.as<AstValue::PrefixedConstructor>()) {
    if ((c->prefix == "t" || c->prefix == "T") && !c->arguments.empty()) return infer_value_type(c->arguments[0]);
  }
  return std::nullopt;
}

// What an item of the collection behind `expression` would be. For a name, the recorded element
// type comes first and the variable's own type second. Only names, member chains and literals are
// understood; a call or an operator gives none.
std::optional<DataType> TypeInferenceVisitor::element_type(const Expression& expression) const {
  if (const auto* id = expression.as<Expression::Identifier>()) {
    if (auto it = element_types_.find(id->name); it != element_types_.end()) return it->second;
    auto it = variable_types_.find(id->name);
    if (it == variable_types_.end()) return std::nullopt;
    if (it->second.kind() == DataType::TypedArray) return from_element_type(it->second.element());
    if (it->second.kind() == DataType::TypedTuple) return first_slot_type(it->second);
    // The variable is known, but its type says nothing about items, as with a plain Array that has
    // no recorded element type.
    return std::nullopt;
  }
  if (const auto* access = expression.as<Expression::PropertyAccess>()) {
    // The items of a member are those of its object: down a member chain in a loop.
    const Expression* object = access->object.get();
    while (const auto* inner = object->as<Expression::PropertyAccess>()) object = inner->object.get();
    return element_type(*object);
  }
  if (const auto* v = expression.as<Expression::Value>()) return literal_element_type(v->value);
  return std::nullopt;
}

// Builds the full path and looks it up as a data entry: receiver `server.ports` with property
// `http` asks for "server.ports.http". A receiver that has no such path gives none.
std::optional<DataType> TypeInferenceVisitor::property_type(const Expression& receiver,
                                                            std::string_view property) const {
  auto base = member_path(receiver);
  if (!base) return std::nullopt;
  *base += '.';
  *base += property;
  return data_entry_type(*base);
}

}  // namespace zelk
