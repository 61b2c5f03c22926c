// Static types of values and expressions, without evaluating anything.
//
// The answer is an optional `DataType`: none means the type cannot be inferred, and every
// user then skips its check (none is not `Any`). The visitor reads the analysed script's
// symbol table (QuickFunction signatures, local enums, import namespaces, DATA names) and a
// scope of variable types; it reports nothing and never fails.
//
// Method calls take their result from the built-in registries (static objects by name,
// instance methods by the receiver's run-time tag), except where the collection's element
// types say more than the registry's plain tag (`first` of an array<int> is an int).
//
// One visitor serves a whole function body: the checks update its variable and element
// types in place as declarations and assignments give names their types, instead of building
// a fresh visitor per query.
//
// Recursion follows the tree, one level per node; trees stay within kMaxAstDepth.
// Ownership: borrows the symbol table, which must outlive the visitor. Not shared between
// threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Builtins/Core/qel_value.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/data_type.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

/// The element code of a type: Int 0 ... Any 13, Array and TypedArray 14, Tuple and
/// TypedTuple 15; Function and Range have none.
std::optional<ElementType> to_element_type(const DataType& type);

/// The plain type of an element code (Array for 14, Tuple for 15).
DataType from_element_type(ElementType element);

/// Two known types match for homogeneity: same kind, and for typed arrays the same element,
/// for typed tuples the same six slots.
bool types_match(const DataType& a, const DataType& b);

/// The run-time tag of a declared type, for registry lookups: each plain kind to the tag of
/// the same name, typed arrays to Array, typed tuples to Tuple; none for Any, Function, Range.
std::optional<QelType> data_type_to_qel_type(const DataType& type);

/// The declared type of a method's result tag: none for Null and Void, Any for Any.
std::optional<DataType> qel_type_to_data_type(QelType type);

class TypeInferenceVisitor {
 public:
  /// Variable or parameter name -> type.
  using VariableTypes = std::unordered_map<std::string, DataType>;

  explicit TypeInferenceVisitor(const SymbolTable& symbols, VariableTypes variable_types = {},
                                VariableTypes element_types = {});

  /// The type of an expression, by its kind; none when it cannot be inferred. A chain
  /// (`chain_operand`) is typed link by link in a loop, from its foot up.
  std::optional<DataType> infer_type(const Expression& expression) const;
  /// The type of chain link `link` whose chain operand has type `operand`.
  std::optional<DataType> link_type(const Expression& link, const std::optional<DataType>& operand) const;

  /// The type of a value as written: literals by kind, arrays as a typed array when every
  /// element has the first element's type, tuple constructors slot by slot, identifiers by
  /// `lookup_identifier_type`, calls by their declared return type.
  std::optional<DataType> infer_value_type(const AstValue& value) const;

  /// The variable's type in scope; else Enum when a local enum has that name; else none.
  std::optional<DataType> lookup_identifier_type(std::string_view name) const;

  /// The result of `object.method(arguments)` on a static object.
  std::optional<DataType> static_method_type(std::string_view object, std::string_view method,
                                             const std::vector<Expression>& arguments) const;
  /// The result of `receiver.method(...)`; the arguments are never looked at.
  std::optional<DataType> instance_method_type(const Expression& receiver, std::string_view method) const;
  /// The type of the items of a collection expression.
  std::optional<DataType> element_type(const Expression& expression) const;
  /// The type of the DATA entry `receiver.property`, the receiver being a name or a chain of
  /// property reads ending in one.
  std::optional<DataType> property_type(const Expression& receiver, std::string_view property) const;

  /// Sets (or, with none, removes) the type of a variable in scope.
  void set_variable_type(const std::string& name, std::optional<DataType> type);
  /// Sets (or, with none, removes) the element type recorded for a collection variable.
  void set_element_type(const std::string& name, std::optional<DataType> type);

  const SymbolTable& symbols() const { return symbols_; }

 private:
  std::optional<DataType> array_type(const std::vector<AstValue>& values) const;
  std::optional<DataType> tuple_type(const std::vector<AstValue>& arguments) const;
  std::optional<DataType> arithmetic_type(const std::optional<DataType>& l, const std::optional<DataType>& r) const;
  /// The type of a node that is no chain link.
  std::optional<DataType> node_type(const Expression& expression) const;
  std::optional<DataType> data_entry_type(std::string_view path) const;
  std::optional<DataType> local_function_type(std::string_view name) const;
  std::optional<DataType> imported_function_type(std::string_view alias, std::string_view name) const;
  std::optional<DataType> qualified_type(const Expression::QualifiedIdentifier& q) const;
  /// Instance-method rules; `variable` names the receiver when it is a plain variable.
  std::optional<DataType> method_on(const DataType& receiver_type, std::string_view method,
                                    const Expression* receiver, const std::string* variable) const;
  std::optional<DataType> registry_method_type(const DataType& receiver_type, std::string_view method) const;
  std::optional<DataType> literal_element_type(const AstValue& value) const;

  const SymbolTable& symbols_;
  VariableTypes variable_types_;
  VariableTypes element_types_;
};

}  // namespace zelk
