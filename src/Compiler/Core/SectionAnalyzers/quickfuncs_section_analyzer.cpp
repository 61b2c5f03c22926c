/*
 * Checks the quick function declarations of a script in four phases and gathers the errors and
 * warnings into one result. Duplicate names are found first, then the signatures of the remaining
 * functions go into the caller's symbol table, so that later checks find a function wherever it is
 * declared. Next come each declaration's name, parameters, scopes and body, and last a call graph
 * over all functions shows cycles and calls to undeclared names. The phases share the result, the
 * symbol table and the set of duplicate names, so their order matters. In halting mode the first
 * three phases stop early once an error is recorded.
 */
#include "Compiler/Core/SectionAnalyzers/quickfuncs_section_analyzer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "Common/utf8.h"
#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Compiler/Core/Functions/call_graph.h"
#include "Compiler/Core/SectionAnalyzers/quickfuncs_checks.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"

namespace zelk {
namespace {

// The type words a parameter may not be named after, compared in lower case ("long" is not
// among them).
constexpr std::array<std::string_view, 15> kDataTypeWords = {"any",  "array", "blob",   "bool",      "date",
                                                            "double", "enum", "float", "hex",       "int",
                                                            "object", "regex", "string", "timestamp", "tuple"};

// Lowering the name first makes the match ignore case, so "Int" and "INT" are both caught by the
// entry "int".
bool is_data_type_word(std::string_view name) {
  const std::string lower = ascii_lowered(name);
  return std::find(kDataTypeWords.begin(), kDataTypeWords.end(), lower) != kDataTypeWords.end();
}

// Accepts "global" in any letter case, or a dotted path whose segments each pass the identifier
// check. "user.profile" is tested as "user" (dot at 4, next start 5) and then "profile", where no
// dot is left and the path is accepted.
bool valid_scope(std::string_view scope) {
  if (ascii_iequal(scope, "global")) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = scope.find('.', start);
    // Without a further dot the length is npos, which takes the rest of the string. After a
    // trailing dot, start equals the size, for which substr gives an empty segment rather than
    // throwing, so the empty segment is judged like the others.
    if (!is_valid_identifier(scope.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Holds the state of a single analysis. It keeps references to the context, declarations and
// symbol table, so all three must outlive it.
class Driver {
 public:
  Driver(const SectionAnalyzerContext& ctx, const std::vector<QuickFunctionDecl>& functions, SymbolTable& symbols)
      : ctx_(ctx), functions_(functions), symbols_(symbols), result_("QUICKFUNCS"), checks_(ctx, symbols, result_) {}

  // Callable only on an rvalue because it moves the result out, which leaves the object spent.
  // Both the early and the normal exit set success from the error list alone, so warnings never
  // make the analysis fail.
  SectionAnalysisResult run() && {
    // Fills in the shared builtins only when the caller gave none. The pointer is written to the
    // caller's table and stays there after the analysis.
    if (symbols_.builtins == nullptr) symbols_.builtins = &BuiltinSymbols::instance();
    if (ctx_.debug) {
      info(fmt::format("Analyzing QUICKFUNCS section with {} function definitions", functions_.size()));
      debug("Phase 1: checking for duplicate function names");
    }
    if (!find_duplicates()) return finish_early();
    register_signatures();
    if (halt()) return finish_early();
    if (ctx_.debug) debug("Phase 3: validating individual function declarations");
    for (const auto& fn : functions_) {
      // validate_function also returns true for a declaration it has found faulty, meaning "go on
      // to the next one", so halt() has to be asked again here.
      if (!validate_function(fn) || halt()) return finish_early();
    }
    // Runs even if the earlier phases recorded errors in non-halting mode. It has no halt test of
    // its own, so it reports all the cycles and undefined calls it finds.
    check_call_graph();
    result_.success = result_.errors.empty();
    if (ctx_.debug) {
      info(fmt::format("QUICKFUNCS analysis complete: {} — errors: {}, warnings: {}",
                       result_.success ? "SUCCESS" : "FAILURE", result_.errors.size(), result_.warnings.size()));
    }
    // The move is written out because a member, unlike a local variable, is not moved implicitly
    // on return.
    return std::move(result_);
  }

 private:
  void debug(std::string_view m) const { ctx_.error_manager->log_debug(m); }
  void info(std::string_view m) const { ctx_.error_manager->log_info(m); }
  // Formatted only when written.
  template <class... Args>
  void verbose(fmt::format_string<Args...> format, Args&&... args) const {
    if (ctx_.verbose) debug(fmt::format(format, std::forward<Args>(args)...));
  }
  // True only when the context asks for halting and at least one error is recorded; warnings do
  // not count. Since it looks at the whole result, an error from an earlier function stops the
  // later ones too.
  bool halt() const { return ctx_.halting() && !result_.errors.empty(); }
  SectionAnalysisResult finish_early() {
    result_.success = result_.errors.empty();
    return std::move(result_);
  }

  // Phase 1. False when the analysis halts.
  bool find_duplicates() {
    // Name -> where it was first defined.
    std::unordered_map<std::string_view, Position> seen;
    // The map keeps the first definition, because emplace leaves an existing entry alone. Three
    // definitions of one name therefore give two errors, both pointing back to the first position,
    // but a single entry in duplicates_.
    for (const auto& fn : functions_) {
      auto [first, fresh] = seen.emplace(fn.name, fn.position);
      if (fresh) continue;
      duplicates_.insert(fn.name);
      checks_.push_error("QFUNC001", "DUPLICATE_FUNCTION_NAME",
                         fmt::format("Function '{}' is defined multiple times", fn.name),
                         "Each function must have a unique name. Remove or rename the duplicate.", fn.position,
                         first->second);
      if (halt()) return false;
    }
    return true;
  }

  // Phase 2.
  void register_signatures() {
    if (ctx_.debug) debug("Phase 2: pre-registering functions in symbol table");
    std::size_t registered = 0;
    for (const auto& fn : functions_) {
      // All definitions of a duplicated name are left out, the first one included, since nothing
      // says which is meant. For f, g, f only g is registered, and the log shows 1 registered and
      // 1 skipped.
      if (duplicates_.contains(fn.name)) continue;
      // Replaces an entry of the same name that the table already holds, so the declaration in
      // this section wins.
      symbols_.functions.insert_or_assign(fn.name, signature_of(fn, /*valid_names_only=*/true));
      ++registered;
      verbose("Pre-registered function '{}' in symbol table", fn.name);
    }
    if (ctx_.debug) {
      info(fmt::format("Symbol table populated: {} functions registered, {} duplicates skipped", registered,
                       duplicates_.size()));
    }
  }

  // Phase 3, one declaration. False when the analysis halts.
  bool validate_function(const QuickFunctionDecl& fn) {
    if (duplicates_.contains(fn.name)) {
      verbose("Skipping duplicate function '{}'", fn.name);
      return true;
    }
    verbose("Validating function '{}'", fn.name);
    // A bad name, a reserved name or a missing return type ends the checks of this function after
    // one error, so its parameters and body add no follow-up errors.
    if (!is_valid_identifier(fn.name)) {
      checks_.push_error("QFUNC002", "INVALID_FUNCTION_NAME",
                         fmt::format("Function name '{}' is not a valid identifier", fn.name),
                         "Function names must start with a letter and contain only alphanumeric characters and "
                         "underscores.",
                         fn.position);
      return true;
    }
    if (is_reserved_in_section(fn.name, "QUICKFUNCS")) {
      checks_.push_error("QFUNC002B", "RESERVED_KEYWORD_AS_NAME", reserved_word_message(fn.name, "QUICKFUNCS"),
                         fmt::format("Choose a different name for function '{}'", fn.name), fn.position);
      return true;
    }
    // Must come before the body checks, because their messages dereference return_type.
    if (!fn.return_type) {
      checks_.push_error("QFUNC003", "MISSING_RETURN_TYPE", fmt::format("Function '{}' must specify a return type", fn.name),
                         fmt::format("Add a return type, e.g. ~{}<int> or ~{}<bool>", fn.name, fn.name), fn.position);
      return true;
    }
    if (halt()) return false;
    // check_parameters returns true after the "too many parameters" error, so the extra halt() is
    // what stops the analysis in that case.
    if (!check_parameters(fn) || halt()) return false;
    if (!check_scopes(fn) || halt()) return false;
    // A body whose read failed is not the body written, and it never runs (each call of it
    // fails naming the read error): what its checks would find there is no fault of the source.
    if (fn.fault) return true;

    const std::size_t count = fn.body.size();
    // Counts top-level statements only; those nested inside a statement do not add to the size. A
    // body of exactly the limit passes.
    if (count > QuickFuncsSectionAnalyzer::kMaxBodyStatements) {
      checks_.push_error("QFUNC012", "FUNCTION_BODY_TOO_LARGE",
                         fmt::format("Function '{}' has {} statements, exceeds limit of {}", fn.name, count,
                                     QuickFuncsSectionAnalyzer::kMaxBodyStatements),
                         fmt::format("Reduce to {} or fewer statements", QuickFuncsSectionAnalyzer::kMaxBodyStatements),
                         fn.position);
      return true;
    }
    if (count == 0) {
      checks_.push_error("QFUNC011", "EMPTY_FUNCTION_BODY",
                         fmt::format("Function '{}' has an empty body but declares return type {}", fn.name,
                                     fn.return_type->to_debug_string()),
                         "Add a function body with a return statement, or remove the function.", fn.position);
      return true;
    }

    // Prepares the checker for this function before its statements are visited. The scope read
    // further down for unused variables is the one these visits leave behind, so the next function
    // must not be begun before that reading is done.
    checks_.begin_function(fn);
    const std::size_t limit = QuickFuncsChecks::validation_limit(count);
    // One flag serves the whole body: it starts false and is handed to each top-level statement in
    // turn. If it is still false after the last one, the function gets QFUNC013.
    bool all_paths_return = false;
    for (const auto& statement : fn.body) {
      checks_.validate_statement(statement, 0, limit, all_paths_return);
      if (halt()) return false;
    }
    if (!all_paths_return) {
      checks_.push_error("QFUNC013", "NOT_ALL_PATHS_RETURN",
                         fmt::format("Function '{}' (return type {}) does not return on all code paths", fn.name,
                                     fn.return_type->to_debug_string()),
                         "Ensure every branch (if/else, switch/miss) ends with a return statement.", fn.position);
    }
    VariableUsage usage;
    usage.parameters = &checks_.scope().parameters();
    // Usage is collected in a second pass over the complete body, so a use counts wherever it
    // stands relative to the declaration. This pass also runs after a missing-return error, which
    // means a function can get that error and the unused warnings together.
    for (const auto& statement : fn.body) collect_variable_usage(usage, statement);
    // Sorted, so the warnings come in the same order on every run.
    std::vector<std::string_view> unused;
    std::size_t locals = 0;
    for (const auto& [name, var] : checks_.scope().variables()) {
      // Parameters share the variable table with locals but get no unused warning, and they are
      // left out of the count of locals.
      if (var.is_parameter) continue;
      ++locals;
      if (!usage.used.contains(name)) unused.push_back(name);
    }
    std::sort(unused.begin(), unused.end());
    for (std::string_view name : unused) {
      checks_.push_warning("QFUNC_WARN005",
                           fmt::format("Variable '{}' declared but never used in function '{}'", name, fn.name),
                           fn.position);
    }
    verbose("Variable usage: {}/{} variables used", usage.used.size(), locals);
    return true;
  }

  // False when the analysis halts.
  bool check_parameters(const QuickFunctionDecl& fn) {
    const std::size_t count = fn.parameters.size();
    // Exactly the limit is allowed. Above it the function gets this one error and no checks of
    // single parameters, while its scopes and body are still checked unless the analysis halts.
    if (count > QuickFuncsSectionAnalyzer::kMaxParameters) {
      checks_.push_error("QFUNC004", "TOO_MANY_PARAMETERS",
                         fmt::format("Function '{}' has {} parameters, exceeds limit of {}", fn.name, count,
                                     QuickFuncsSectionAnalyzer::kMaxParameters),
                         fmt::format("Reduce to {} or fewer parameters", QuickFuncsSectionAnalyzer::kMaxParameters),
                         fn.position);
      return true;
    }
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> repeated;
    for (const auto& p : fn.parameters) {
      // Each occurrence after the first is reported at its own position: for a, b, a, a the third
      // and fourth parameters get an error. The name goes into a second set so that the next loop
      // can skip it.
      if (seen.insert(p.name).second) continue;
      repeated.insert(p.name);
      checks_.push_error("QFUNC005", "DUPLICATE_PARAMETER_NAME",
                         fmt::format("Parameter '{}' is defined multiple times in function '{}'", p.name, fn.name),
                         "Each parameter must have a unique name.", p.position);
      if (halt()) return false;
    }
    // The inference works on the symbol table after phase 2, so the signatures registered there
    // are already present when default values are typed.
    const TypeInferenceVisitor defaults(symbols_);
    bool default_seen = false;
    for (const auto& p : fn.parameters) {
      // Skips every occurrence of a repeated name, the first included. A parameter skipped here or
      // by one of the name checks below does not reach default_seen, so its default has no effect
      // on the order rule.
      if (repeated.contains(p.name)) continue;
      if (!is_valid_identifier(p.name)) {
        checks_.push_error("QFUNC006", "INVALID_PARAMETER_NAME",
                           fmt::format("Parameter '{}' in function '{}' is not a valid identifier", p.name, fn.name),
                           "Parameter names must start with a letter and contain only alphanumeric characters and "
                           "underscores.",
                           p.position);
        if (halt()) return false;
        continue;
      }
      // Tested before the reserved words, so a name found in both lists gets only the data type
      // error, whose hint proposes concrete names.
      if (is_data_type_word(p.name)) {
        // The name matched a type word, so it is not empty and has a first character. The cast to
        // unsigned char is needed because toupper is undefined for negative values other than EOF.
        // For "int" the hint offers 'myInt' or 'intValue'.
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(p.name[0])));
        checks_.push_error(
            "QFUNC006C", "DATA_TYPE_KEYWORD_AS_PARAMETER",
            fmt::format("Parameter '{}' in function '{}' cannot use a data type keyword as name", p.name, fn.name),
            fmt::format("Use a different name like 'my{}{}' or '{}Value'", first, p.name.substr(1), p.name), p.position);
        if (halt()) return false;
        continue;
      }
      if (is_reserved_in_section(p.name, "QUICKFUNCS")) {
        checks_.push_error("QFUNC006B", "RESERVED_KEYWORD_AS_PARAMETER", reserved_word_message(p.name, "QUICKFUNCS"),
                           fmt::format("Choose a different name for parameter '{}' in function '{}'", p.name, fn.name),
                           p.position);
        if (halt()) return false;
        continue;
      }
      // Only a parameter with both a declared type and a default can mismatch. If the type of the
      // default cannot be inferred, no error is recorded and at most a verbose log line tells of
      // it.
      if (p.param_type && p.default_value) {
        std::optional<DataType> t = defaults.infer_type(*p.default_value);
        if (!t) {
          verbose("Cannot infer default-value type for '{}' in '{}' — skipping", p.name, fn.name);
        } else if (!types_compatible(*t, *p.param_type)) {
          checks_.push_error("QFUNC009", "DEFAULT_VALUE_TYPE_MISMATCH",
                             fmt::format("Default value type ({}) does not match parameter type ({}) for '{}' in "
                                         "function '{}'",
                                         t->to_debug_string(), p.param_type->to_debug_string(), p.name, fn.name),
                             fmt::format("Change default value to match {} or remove the type annotation",
                                         p.param_type->to_debug_string()),
                             p.position);
        }
      }
      // default_seen stays true once set, so each later parameter without a default is reported.
      // In (a, b = 1, c, d) both c and d get QFUNC008, while a is accepted.
      if (!p.default_value && default_seen) {
        checks_.push_error(
            "QFUNC008", "PARAMETER_ORDER_VIOLATION",
            fmt::format("Non-default parameter '{}' cannot follow default parameters in function '{}'", p.name, fn.name),
            "Place all parameters with default values at the end of the parameter list.", p.position);
        if (halt()) return false;
      }
      if (p.default_value) default_seen = true;
    }
    // Asks once more because the type mismatch branch records its error without a halt test of its
    // own.
    return !halt();
  }

  // False when the analysis halts.
  bool check_scopes(const QuickFunctionDecl& fn) {
    // A missing declaration is only a warning, so the function stays valid. A declaration that is
    // present but lists no scopes passes the loop below with neither a warning nor an error.
    if (!fn.scopes) {
      checks_.push_warning(
          "QFUNC_WARN006",
          fmt::format("Function '{}' has no scope declaration — callable only within its definition context", fn.name),
          fn.position);
      return true;
    }
    for (const auto& scope : *fn.scopes) {
      if (valid_scope(scope)) continue;
      checks_.push_error("QFUNC010", "INVALID_SCOPE_SYNTAX",
                         fmt::format("Function '{}' has invalid scope syntax: '{}'", fn.name, scope),
                         "Scope must be 'global' or a valid dotted path (e.g. 'user.profile').", fn.position);
      if (halt()) return false;
    }
    return true;
  }

  // The debug test comes after the caller has built its argument, so costly text such as the
  // printed graph needs a guard at the call site as well.
  void cycle_log(std::string_view m) const {
    if (ctx_.debug) debug(fmt::format("[Cycle Detector] {}", m));
  }

  // Phase 4.
  void check_call_graph() {
    if (ctx_.debug) debug("Phase 4: detecting circular function calls");
    cycle_log("Building function call graph...");
    CallGraph graph;
    // Goes over all declarations, including duplicates and those that failed phase 3. Definitions
    // that share a name add their calls under that one name.
    for (const auto& fn : functions_) {
      graph.add_function(fn.name);
      CallCollector collector{fn.name, {}};
      // The collector starts without a scope, and back() on an empty container is undefined, so
      // one is added first. The parameters are put into it before any default or statement is
      // collected.
      collector.scopes.emplace_back();
      for (const auto& p : fn.parameters) collector.scopes.back().insert(p.name);
      // A default is evaluated by the call itself, so its calls are the function's calls.
      for (const auto& p : fn.parameters)
        if (p.default_value) graph.collect_calls(collector, *p.default_value);
      for (const auto& statement : fn.body) graph.collect_calls(collector, statement);
    }
    if (ctx_.debug) {
      const CallGraphStatistics stats = graph.statistics();
      cycle_log(graph.to_string());
      cycle_log(fmt::format("Graph statistics: {}", stats.to_string()));
      cycle_log("Detecting cycles...");
    }
    const std::vector<std::vector<std::string>> cycles = graph.detect_cycles();
    if (cycles.empty()) {
      cycle_log("No cycles detected - call graph is acyclic (DAG)");
    } else {
      ctx_.error_manager->log_warning(fmt::format("Detected {} circular dependency cycle(s)", cycles.size()));
      for (const auto& cycle : cycles) report_cycle(graph, cycle);
    }
    cycle_log("Validating that all called functions are defined...");
    std::unordered_set<std::string_view> declared;
    // Duplicated names count as declared here although phase 2 left them out of the symbol table,
    // so calling one is not also reported as undefined.
    for (const auto& fn : functions_) declared.insert(fn.name);
    std::unordered_set<std::string_view> done;
    for (const auto& fn : functions_) {
      // Callees are looked up by name, so a duplicated function would repeat the same errors for
      // each of its definitions. Only the first occurrence of a name is handled.
      if (!done.insert(fn.name).second) continue;
      for (const std::string& callee : graph.callees(fn.name)) {
        if (declared.contains(callee)) continue;
        const Position* at = graph.first_call(fn.name, callee);
        // Falls back to a default position when the graph has no location for the call, so the
        // error is still reported.
        const Position position = at != nullptr ? *at : Position{};
        std::string message = fmt::format("Function '{}' calls undefined function '{}'", fn.name, callee);
        std::string suggestion =
            fmt::format("Define function '{}' in the @QUICKFUNCS section, or remove the call if it's not needed.", callee);
        // Has to come before the push below, which moves message and suggestion into the stored
        // diagnostic and leaves them unspecified.
        ctx_.error_manager->report_semantic_error(SemanticErrorKind::UndefinedReference, message,
                                                  static_cast<std::uint32_t>(position.line),
                                                  static_cast<std::uint32_t>(position.column), "QUICKFUNCS", suggestion);
        result_.errors.push_back(SemanticDiagnostic{"QFUNC076", "UNDEFINED_FUNCTION_CALL", std::move(message),
                                                    "QUICKFUNCS", std::move(suggestion), position});
      }
    }
    if (ctx_.debug) info(fmt::format("Call graph validation complete: {}", graph.statistics().to_string()));
  }

  // Reads the cycle as a path in which each name calls the next one, and records a single error
  // placed at the first call of the path. A cycle {a, b, a} is shown as "a → b → a", and the
  // detail lines read "a calls b" and "b calls a".
  void report_cycle(const CallGraph& graph, const std::vector<std::string>& cycle) {
    // The code below reads the first two and the last two names, so a shorter path cannot be
    // described.
    if (cycle.size() < 2) return;
    std::string message = fmt::format("Circular function call detected: {}", fmt::join(cycle, " → "));
    std::string suggestion = "Remove or break the circular dependency.\n";
    // A function that calls itself arrives as the same name twice, {f, f}. Longer paths get the
    // general advice, which names the last call of the path: for {a, b, a} that is the one from b
    // to a.
    if (cycle.size() == 2 && cycle[0] == cycle[1]) {
      suggestion += fmt::format(
          "Function '{}' calls itself directly (recursion).\nQelScript does not support recursion.\nConsider "
          "restructuring '{}' to avoid self-reference.",
          cycle[0], cycle[0]);
    } else {
      suggestion += fmt::format(
          "This is an indirect circular dependency.\nConsider one of these approaches:\n  1. Remove the call from "
          "'{}' to '{}'\n2. Extract shared logic into a new utility function\n3. Restructure the functions to avoid "
          "the circular dependency",
          cycle[cycle.size() - 2], cycle[cycle.size() - 1]);
    }
    const Position* at = graph.first_call(cycle[0], cycle[1]);
    const Position position = at != nullptr ? *at : Position{};
    ctx_.error_manager->report_semantic_error(SemanticErrorKind::InvalidReference, message,
                                              static_cast<std::uint32_t>(position.line),
                                              static_cast<std::uint32_t>(position.column), "QUICKFUNCS", suggestion);
    ctx_.error_manager->log_error("  Cycle details:");
    // Steps over pairs of neighbours. Writing the bound as i + 1 < size keeps cycle[i + 1] in
    // range, and a path of n names gives n - 1 lines, numbered from 1.
    for (std::size_t i = 0; i + 1 < cycle.size(); ++i) {
      const Position* call = graph.first_call(cycle[i], cycle[i + 1]);
      if (call == nullptr) {
        ctx_.error_manager->log_error(
            fmt::format("    {}. {} calls {} (location unknown)", i + 1, cycle[i], cycle[i + 1]));
      } else if (call->line == 0 || call->column == 0) {
        // A line or column of 0 is taken as no usable location, so the call is listed without one.
        ctx_.error_manager->log_error(fmt::format("    {}. {} calls {}", i + 1, cycle[i], cycle[i + 1]));
      } else {
        ctx_.error_manager->log_error(fmt::format("    {}. {} calls {} at Line {}, Column {}", i + 1, cycle[i],
                                                  cycle[i + 1], call->line, call->column));
      }
    }
    result_.errors.push_back(SemanticDiagnostic{"QFUNC075", "CIRCULAR_FUNCTION_CALL", std::move(message), "QUICKFUNCS",
                                                std::move(suggestion), position});
  }

  const SectionAnalyzerContext& ctx_;
  const std::vector<QuickFunctionDecl>& functions_;
  SymbolTable& symbols_;
  // Must stay declared before checks_, which is constructed from it, because members are
  // initialised in the order of their declaration.
  SectionAnalysisResult result_;
  QuickFuncsChecks checks_;
  // Filled in phase 1 and only read afterwards. The views point at the names inside the caller's
  // declarations, which therefore must not change during the analysis.
  std::set<std::string_view> duplicates_;
};

}  // namespace

// Uses a fresh Driver for each call, so no findings carry over from one analysis to the next. What
// does remain is the change to symbols: the registered signatures and, if it was unset, the
// builtins pointer, even when the result is a failure.
SectionAnalysisResult QuickFuncsSectionAnalyzer::analyze(const SectionAnalyzerContext& ctx,
                                                         const std::vector<QuickFunctionDecl>& functions,
                                                         SymbolTable& symbols) {
  return Driver(ctx, functions, symbols).run();
}

}  // namespace zelk
