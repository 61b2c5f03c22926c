// Static types of values and expressions, without evaluating anything.
//
// The answer is an optional `DataType`: none means the type cannot be inferred, and every
// user then skips its check (none is not `Any`). The visitor reads the analysed script's
// symbol table (QuickFunction signatures, local enums, import namespaces, DATA names) and a
// scope of variable types; it reports nothing and never fails.
//
// Built so far: the typing of plain values (everything a DATA value can be) and of the
// expression kinds whose type follows from the tree and the symbol table alone. Method
// calls on static objects and on values answer none for now; they need the built-in
// registries and come with the QuickFunction checks.
//
// Recursion follows the tree, one level per node; trees stay within kMaxAstDepth.
// Ownership: borrows the symbol table, which must outlive the visitor. Not shared between
// threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

class TypeInferenceVisitor {
 public:
  /// Variable or parameter name -> type.
  using VariableTypes = std::unordered_map<std::string, DataType>;

  explicit TypeInferenceVisitor(const SymbolTable& symbols, VariableTypes variable_types = {},
                                VariableTypes element_types = {});

  /// The type of an expression, by its kind; none when it cannot be inferred.
  std::optional<DataType> infer_type(const Expression& expression) const;

  /// The type of a value as written: literals by kind, arrays as a typed array when every
  /// element has the first element's type, tuple constructors slot by slot, identifiers by
  /// `lookup_identifier_type`, calls by their declared return type.
  std::optional<DataType> infer_value_type(const AstValue& value) const;

  /// The variable's type in scope; else Enum when a local enum has that name; else none.
  std::optional<DataType> lookup_identifier_type(std::string_view name) const;

  const SymbolTable& symbols() const { return symbols_; }

 private:
  std::optional<DataType> array_type(const std::vector<AstValue>& values) const;
  std::optional<DataType> tuple_type(const std::vector<AstValue>& arguments) const;
  std::optional<DataType> arithmetic_type(const Expression& left, const Expression& right) const;
  std::optional<DataType> data_entry_type(std::string_view path) const;
  std::optional<DataType> local_function_type(std::string_view name) const;
  std::optional<DataType> imported_function_type(std::string_view alias, std::string_view name) const;

  const SymbolTable& symbols_;
  VariableTypes variable_types_;
  VariableTypes element_types_;
};

}  // namespace zelk
