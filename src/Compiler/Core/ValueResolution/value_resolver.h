// ValueResolver: turns the DATA values that need computing into the values they compute.
//
// Runs once per compile, after semantic analysis and AST enhancement. What needs computing:
// a bare name (`b = a`), a QuickFunction call (`x = add(1, 2)`, `y = ns.f(x)`), an
// expression and an interpolated string with expressions. Enum values are checked, enum
// accesses inside expressions become their numbers, and the imported enums DATA names are
// added to ENUMS (so the data store can number `lib.Color.Green`).
//
// Order: every computed value is one node of a dependency graph. The names a node reads are
// turned into DATA paths once (exact path, then the table variables of its entry, then a
// unique last-segment match; an ambiguous match is an error listing the candidates), and
// the nodes are evaluated in topological order, each exactly once. A node that reads a
// failed node is reported as skipped because of it; a real cycle is reported with its paths.
// Every resolved node is replaced in place by its literal, so the tree handed back holds
// plain values wherever resolution succeeded.
//
// Walks over the tree are bounded by kMaxAstDepth (the bound every tree builder keeps), not
// by the native stack. Log lines are bounded: summaries at debug level, and per-value trace
// lines for at most kMaxResolutionTraceLines values.
//
// Not thread-safe; the compile pipeline runs it under its compile lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Builtins/Core/qel_value.h"
#include "Builtins/Core/work_meter.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// Per-value trace lines one resolution writes at most: the log is kept in memory for the
/// life of its manager, so a long DATA section must not add a line per value.
inline constexpr std::size_t kMaxResolutionTraceLines = 64;

/// What the values computed in one load (references, calls, expressions) may hold together:
/// values at every depth, and bytes of text. A reference copies what it names, so references
/// to references double at each step (`a0 = [a1, a1]`, `a1 = [a2, a2]`, ...) and forty lines
/// would ask for 2^40 values; each value computed also costs a syntax-tree copy and a data
/// store entry, some hundreds of bytes in all. Far above what a configuration computes, and
/// reached within a second.
inline constexpr std::size_t kMaxResolvedValues = 1'000'000;
inline constexpr std::size_t kMaxResolvedTextBytes = std::size_t{128} * 1024 * 1024;

/// Entries named in the one line that lists those left unresolved once the evaluation budget
/// was spent; the line gives the count of the rest. The count says how many there were, and
/// the first ones where to look; a line naming a hundred thousand paths says no more.
inline constexpr std::size_t kMaxPathsNamed = 100;

/// A call to one of the script's own functions with literal arguments only, whose value is
/// wanted outside the DATA tree (the load writes it into the store itself). Its function
/// must read no DATA value by name, nor may anything it calls; it runs before any DATA value
/// is known, so that a body that reads one fails rather than finds something else.
/// Its arguments are literal tokens, not expressions: each becomes the value its literal
/// evaluates to, for the steps the literal would cost, and goes to the function as it is.
struct LiteralCall {
  std::string_view function;
  /// The tokens of the arguments, one after another (a ',' between two may be left out). Each
  /// argument is a literal token (a number, a string, a colour, a date, a timestamp, true,
  /// false or null), an enum value (`Level.High`), or an array, an object (`{ key = value, … }`)
  /// or a tuple (`t:(…)`) of those.
  std::span<const Token> arguments;
  std::size_t argument_count = 0;
  Position position;
};

/// The calls computed apart, as their holder keeps them: each is asked for in turn, and its
/// value handed back once computed (a load of thousands keeps no list of calls and values
/// made for the resolution beside what it read).
class LiteralCalls {
 public:
  virtual std::size_t size() const = 0;
  virtual LiteralCall call(std::size_t at) const = 0;
  /// The value of the `at`-th call, of a kind the tree would hold as a literal (an int, a
  /// long, a float, a double, a text, a bool or null; a value the tree would write as text
  /// is that text). Given in the calls' order, as each succeeds.
  virtual void computed(std::size_t at, QelValue value) = 0;

 protected:
  ~LiteralCalls() = default;
};

/// The value whose evaluation spent the budget in a compile that then gave way to another
/// (a road computing part of the source apart from the tree, which then compiles it whole):
/// the next compile fails that value as it failed there, with the budget spent as there,
/// instead of running it again to the same end. Values are told apart by their position.
struct BudgetSpentApart {
  Position position;
  /// The evaluation's failure, in its text form.
  std::string error;
  BudgetSpending spent;
};

struct ValueResolverOptions {
  /// Summary lines (debug mode Regular or Verbose).
  bool debug = false;
  /// Per-value lines, bounded (debug mode Verbose).
  bool trace = false;
  /// Computed first, in order, with the tree's calls' interpreter, budget and bounds, and
  /// counted among the calls resolved. A call that fails, or a value other than a number, a
  /// text, a bool or null, fails the resolution (its caller computes those values the
  /// general way instead, which reports what it finds).
  LiteralCalls* literal_calls = nullptr;
  /// Set to the value whose evaluation spent the budget, if one did.
  std::optional<BudgetSpentApart>* spent_apart_out = nullptr;
  /// A value found spending the budget before (see BudgetSpentApart), failed when reached.
  const BudgetSpentApart* spent_apart = nullptr;
};

struct ResolutionResult {
  /// True exactly when `errors` is empty.
  bool success = false;
  /// In the order met.
  std::vector<std::string> errors;
  /// Values computed by a QuickFunction call.
  std::uint64_t resolved_count = 0;
  /// The script with DATA (and ENUMS) rewritten; always present.
  std::optional<QelScript> script;
};

/// True when `value` itself needs computing: a name, a call, an expression, an interpolated
/// string with expressions (the items of a container are not looked at).
bool value_needs_computing(const AstValue& value);

/// True when some DATA value needs computing: a name, a call, an expression or an
/// interpolated string with expressions. One linear scan.
bool data_needs_resolution(const DataSection& data);

/// Resolves the DATA values of `script`. `symbols` (local enums, import namespaces, CONFIG
/// entries) must outlive the call; every log line goes to `error_manager`.
ResolutionResult resolve_values(QelScript script, const SymbolTable& symbols, SharedErrorManager error_manager,
                                ValueResolverOptions options,
                                std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

}  // namespace zelk
