// The variables of one QuickFunction body under check, and the walk that finds which of
// them the body reads.
//
// A `VariableScope` lives for the check of one function: the parameters go in first, then
// declarations and object creations add names, and an assignment gives an untyped variable
// its first type. Entries are never removed: a name declared inside a branch stays visible
// after it. The scope owns the one `TypeInferenceVisitor` of the body and keeps its variable
// and element types in step with every change, so a type query costs no rebuild.
// Ownership: borrows the symbol table. Not shared between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

struct VariableInfo {
  /// const, let without mut, and parameters.
  bool immutable = false;
  bool is_parameter = false;
  /// The declared type, or the first type inferred for it.
  std::optional<DataType> data_type;
  /// The items' type of a collection variable.
  std::optional<DataType> element_type;
};

/// The element type a collection type shows by itself: a typed array's element, a typed
/// tuple's first slot; none otherwise.
std::optional<DataType> declared_element_type(const DataType& type);

class VariableScope {
 public:
  explicit VariableScope(const SymbolTable& symbols) : types_(symbols) {}

  /// Empties the scope and fills it with the function's parameters (immutable, marked as
  /// parameters, with their declared type and the element type it shows).
  void reset(const QuickFunctionDecl& function);

  /// Adds (or replaces) a variable.
  void declare(const std::string& name, VariableInfo info);
  /// Sets the type and element type of an existing variable.
  void set_types(const std::string& name, std::optional<DataType> type, std::optional<DataType> element);

  /// Opens a nested scope (a lambda body's): what is declared or retyped from here on is
  /// undone by `close_nested` with the mark returned, outer names shadowed included.
  std::size_t open_nested() {
    ++nested_;
    return undo_.size();
  }
  void close_nested(std::size_t mark);

  const VariableInfo* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  bool is_parameter(std::string_view name) const { return parameters_.contains(std::string(name)); }

  const std::unordered_map<std::string, VariableInfo>& variables() const { return variables_; }
  const std::unordered_set<std::string>& parameters() const { return parameters_; }
  /// The body's type inference, in step with the scope.
  const TypeInferenceVisitor& types() const { return types_; }

 private:
  std::unordered_map<std::string, VariableInfo> variables_;
  std::unordered_set<std::string> parameters_;
  TypeInferenceVisitor types_;
  /// Each change made since the outermost open nested scope: the name and what it held before
  /// (none: it was not declared).
  std::vector<std::pair<std::string, std::optional<VariableInfo>>> undo_;
  std::size_t nested_ = 0;
  /// Records the state of `name` before a change, when a nested scope is open.
  void remember(const std::string& name);
};

/// The names a body reads, parameters left out.
struct VariableUsage {
  std::unordered_set<std::string> used;
  const std::unordered_set<std::string>* parameters = nullptr;
};

/// Adds to `usage.used` the names `statement` reads (declared names themselves are not
/// reads; a compound assignment reads its target). Walks at most kMaxAstDepth levels.
void collect_variable_usage(VariableUsage& usage, const Statement& statement);

}  // namespace zelk
