#include "Compiler/AST/Visitors/type_inference_visitor.h"

#include <string>
#include <utility>
#include <variant>

namespace zelk {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool is_numeric(DataType::Kind k) {
  return k == DataType::Int || k == DataType::Long || k == DataType::Float || k == DataType::Double;
}

std::optional<DataType> first_slot_type(const DataType& tuple) {
  const auto& slot = tuple.tuple_slots()[0];
  if (!slot) return std::nullopt;
  return from_element_type(*slot);
}

/// The dotted path of an identifier or a chain of property accesses ending in one
/// (`server.ports`); none for any other receiver.
std::optional<std::string> expression_path(const Expression& expression) {
  if (const auto* id = expression.as<Expression::Identifier>()) return id->name;
  if (const auto* access = expression.as<Expression::PropertyAccess>()) {
    auto base = expression_path(*access->object);
    if (!base) return std::nullopt;
    *base += '.';
    *base += access->property;
    return base;
  }
  return std::nullopt;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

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
    case DataType::Function:
    case DataType::Range: return std::nullopt;
  }
  return std::nullopt;
}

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

bool types_match(const DataType& a, const DataType& b) {
  // DataType keeps its unused payload at defaults, so equality compares exactly the kind,
  // a typed array's element and a typed tuple's slots.
  return a == b;
}

TypeInferenceVisitor::TypeInferenceVisitor(const SymbolTable& symbols, VariableTypes variable_types,
                                           VariableTypes element_types)
    : symbols_(symbols), variable_types_(std::move(variable_types)), element_types_(std::move(element_types)) {}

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

std::optional<DataType> TypeInferenceVisitor::imported_function_type(std::string_view alias,
                                                                     std::string_view name) const {
  const NamespaceInfo* ns = symbols_.find_namespace(alias);
  if (ns == nullptr) return std::nullopt;
  auto it = ns->functions.find(std::string(name));
  if (it == ns->functions.end()) return std::nullopt;
  return it->second.return_type;
}

std::optional<DataType> TypeInferenceVisitor::data_entry_type(std::string_view path) const {
  auto it = symbols_.variables.find(std::string(path));
  if (it == symbols_.variables.end()) it = symbols_.variables.find("DATA." + std::string(path));
  if (it == symbols_.variables.end()) return std::nullopt;
  const VariableSymbol& symbol = it->second;
  return symbol.declared_type ? symbol.declared_type : symbol.inferred_type;
}

std::optional<DataType> TypeInferenceVisitor::array_type(const std::vector<AstValue>& values) const {
  if (values.empty()) return DataType(DataType::Array);
  std::optional<DataType> first = infer_value_type(values.front());
  if (!first) return DataType(DataType::Array);
  for (std::size_t i = 1; i < values.size(); ++i) {
    std::optional<DataType> t = infer_value_type(values[i]);
    if (!t || !types_match(*t, *first)) return DataType(DataType::Array);
  }
  std::optional<ElementType> element = to_element_type(*first);
  if (!element) return DataType(DataType::Array);
  return DataType::typed_array(*element);
}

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
  if (!any_filled) return DataType(DataType::Tuple);
  return DataType::typed_tuple(slots);
}

std::optional<DataType> TypeInferenceVisitor::infer_value_type(const AstValue& value) const {
  using V = AstValue;
  return std::visit(
      Overloaded{
          [](const V::Integer&) -> std::optional<DataType> { return DataType::Int; },
          [](const V::Long&) -> std::optional<DataType> { return DataType::Long; },
          [](const V::Float&) -> std::optional<DataType> { return DataType::Float; },
          [](const V::Double&) -> std::optional<DataType> { return DataType::Double; },
          [](const V::ScientificNotation&) -> std::optional<DataType> { return DataType::Double; },
          [](const V::String&) -> std::optional<DataType> { return DataType::String; },
          [](const V::InterpolatedString&) -> std::optional<DataType> { return DataType::String; },
          [](const V::Boolean&) -> std::optional<DataType> { return DataType::Bool; },
          [](const V::HexColor&) -> std::optional<DataType> { return DataType::Hex; },
          [](const V::Date&) -> std::optional<DataType> { return DataType::Date; },
          [](const V::Timestamp&) -> std::optional<DataType> { return DataType::Timestamp; },
          [](const V::Object&) -> std::optional<DataType> { return DataType::Object; },
          [](const V::EnumValue&) -> std::optional<DataType> { return DataType::Enum; },
          [](const V::Range&) -> std::optional<DataType> { return DataType::Range; },
          [](const V::Lambda&) -> std::optional<DataType> { return DataType::Function; },
          [this](const V::Array& a) { return array_type(a.values); },
          [this](const V::NestedArray& a) { return array_type(a.values); },
          [this](const V::PrefixedConstructor& c) -> std::optional<DataType> {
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
          [](const auto&) -> std::optional<DataType> { return std::nullopt; },  // Null, errors
      },
      value.node);
}

std::optional<DataType> TypeInferenceVisitor::arithmetic_type(const Expression& left, const Expression& right) const {
  std::optional<DataType> l = infer_type(left);
  std::optional<DataType> r = infer_type(right);
  if ((l && l->kind() == DataType::String) || (r && r->kind() == DataType::String)) return DataType::String;
  if (!r) return l;
  if (!l) return r;
  if (l->kind() == DataType::Any) {
    if (r->kind() == DataType::Any) return std::nullopt;
    return r;
  }
  if (r->kind() == DataType::Any) return l;
  if (!is_numeric(l->kind()) || !is_numeric(r->kind())) return l;
  auto either = [&](DataType::Kind k) { return l->kind() == k || r->kind() == k; };
  if (either(DataType::Double)) return DataType::Double;
  if (either(DataType::Float)) return DataType::Float;
  if (either(DataType::Long)) return DataType::Long;
  return DataType::Int;
}

std::optional<DataType> TypeInferenceVisitor::infer_type(const Expression& expression) const {
  using E = Expression;
  return std::visit(
      Overloaded{
          [this](const E::Identifier& id) { return lookup_identifier_type(id.name); },
          [this](const E::QualifiedIdentifier& q) -> std::optional<DataType> {
            if (q.parts.size() < 2) return std::nullopt;
            if (!q.arguments) {
              if (q.parts.size() == 2) {
                if (symbols_.has_enum(q.parts[0])) return DataType::Enum;
                return data_entry_type(join_parts(q.parts));
              }
              if (q.parts.size() == 3 && symbols_.imported_enum(q.parts[0], q.parts[1]) != nullptr) {
                return DataType::Enum;
              }
              return std::nullopt;
            }
            if (q.parts.size() != 2) return std::nullopt;
            // A call a.m(...) on a namespace; static-object and receiver methods are not
            // typed yet.
            return imported_function_type(q.parts[0], q.parts[1]);
          },
          [this](const E::FunctionCall& call) { return local_function_type(call.name); },
          [this](const E::QuickFuncCall& call) { return local_function_type(call.name); },
          [](const E::QelFunctionCall& call) -> std::optional<DataType> {
            if (call.function_name == "Join" || call.function_name == "Format") return DataType::String;
            return std::nullopt;
          },
          [this](const E::ImportedFunctionCall& call) {
            return imported_function_type(call.namespace_name, call.function_name);
          },
          [this](const E::ArithmeticOp& op) { return arithmetic_type(*op.left, *op.right); },
          [](const E::BitwiseOp&) -> std::optional<DataType> { return DataType::Int; },
          [](const E::ComparisonOp&) -> std::optional<DataType> { return DataType::Bool; },
          [](const E::LogicalOp&) -> std::optional<DataType> { return DataType::Bool; },
          [this](const E::UnaryOp& op) -> std::optional<DataType> {
            if (op.operator_ == "!" || op.operator_ == "not") return DataType::Bool;
            return infer_type(*op.operand);
          },
          [](const E::ConfigAccess&) -> std::optional<DataType> { return std::nullopt; },
          [](const E::EnumAccess&) -> std::optional<DataType> { return DataType::Enum; },
          [this](const E::ObjectAccess& access) { return data_entry_type(join_parts(access.path)); },
          [this](const E::PropertyAccess& access) -> std::optional<DataType> {
            auto base = expression_path(*access.object);
            if (!base) return std::nullopt;
            return data_entry_type(*base + "." + access.property);
          },
          [this](const E::IndexAccess& access) -> std::optional<DataType> {
            std::optional<DataType> object = infer_type(*access.object);
            if (!object) return std::nullopt;
            switch (object->kind()) {
              case DataType::String: return DataType::String;
              case DataType::TypedArray: return from_element_type(object->element());
              case DataType::TypedTuple: return first_slot_type(*object);
              case DataType::Array:
              case DataType::Tuple: {
                // The element type recorded for a collection variable.
                const auto* id = access.object->as<E::Identifier>();
                if (id == nullptr) return std::nullopt;
                auto it = element_types_.find(id->name);
                if (it == element_types_.end()) return std::nullopt;
                return it->second;
              }
              default: return std::nullopt;
            }
          },
          [this](const E::Value& v) { return infer_value_type(v.value); },
          [this](const E::Parenthesized& p) { return infer_type(*p.expression); },
          [this](const E::Conditional& c) -> std::optional<DataType> {
            if (auto t = infer_type(*c.true_value)) return t;
            return infer_type(*c.false_value);
          },
          [](const E::TypeCast& cast) -> std::optional<DataType> { return cast.target_type; },
          // Static-object and instance-method calls need the built-in registries; not typed yet.
          [](const auto&) -> std::optional<DataType> { return std::nullopt; },
      },
      expression.node);
}

}  // namespace zelk
