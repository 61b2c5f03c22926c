/*
 * Prepares an analysed script for the stages after it: typed parameters without a default get one,
 * and dotted names become nodes that say what they refer to. `AstEnhancer::enhance` takes each
 * QuickFunction in turn: synthetic defaults first, then the body, then the defaults, which use
 * resolutions gathered by `classify_default_names`. `QualifiedIdentifierResolver` walks a tree in
 * place, looks names up by `resolution_key` and lets `build` choose the node. Those keys contain
 * positions, so a name must still carry the position the analysis saw, or its lookup misses.
 */
#include "Compiler/Core/SectionEnhancers/ast_enhancer.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "Common/joined_text.h"
#include "Compiler/AST/ast_children.h"
#include "Compiler/Core/ValueResolution/identifier_resolution.h"

namespace zelk {
namespace {


std::string_view kind_name(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::ObjectPropertyAccess: return "ObjectPropertyAccess";
    case ReferenceKind::LocalEnumAccess: return "LocalEnumAccess";
    case ReferenceKind::ImportedEnumAccess: return "ImportedEnumAccess";
    case ReferenceKind::NamespaceEnumReference: return "NamespaceEnumReference";
    case ReferenceKind::ImportedFunctionCall: return "ImportedFunctionCall";
    case ReferenceKind::StaticObjectAccess: return "StaticObjectAccess";
  }
  return "Unknown";
}

// p0, (p0 . p1), ((p0 . p1) . p2), ...
Expression property_chain(const std::vector<std::string>& parts, std::size_t count, Position position) {
  // Needs at least one part, since the first is read unchecked. Each step moves the chain so far
  // into the new node as its object, so no subtree is cloned, and each node carries the position
  // of the whole name.
  Expression chain(Expression::Identifier{parts.front(), position});
  for (std::size_t i = 1; i < count; ++i) {
    chain = Expression(Expression::PropertyAccess{boxed(std::move(chain)), parts[i], position});
  }
  return chain;
}

// The first `count` parts read as one DATA path: the name `a.b.c` as a whole, which the
// interpreter looks up as a path (a member of a table is read without the rest of it).
Expression data_path(const std::vector<std::string>& parts, std::size_t count, Position position) {
  // A single part gives the same identifier in either form. For `cfg.db.host` with `count` 3 the
  // result is one identifier holding all of that text, where `property_chain` would give host of
  // (db of cfg).
  if (count < 2) return property_chain(parts, count, position);
  std::string name = parts.front();
  for (std::size_t i = 1; i < count; ++i) {
    name += '.';
    name += parts[i];
  }
  return Expression(Expression::Identifier{std::move(name), position});
}

// `a.m(args)` on the chain of all parts but the last (read as a DATA path with `as_path`).
Expression chain_method_call(const std::vector<std::string>& parts, std::vector<Expression> arguments,
                             Position position, bool as_path = false) {
  if (parts.size() < 2) return property_chain(parts, parts.size(), position);
  // The last part is the method: `a.b.m(1)` has three parts, so `count` is 2, the object is `a.b`
  // and the method is `m`.
  const std::size_t count = parts.size() - 1;
  return Expression(Expression::InstanceMethodCall{
      boxed(as_path ? data_path(parts, count, position) : property_chain(parts, count, position)), parts.back(),
      std::move(arguments), position});
}

}  // namespace

// Picks a neutral value for a type. The nodes take `at`, which `enhance` sets to the parameter's
// own position, so a generated value points at a real place in the script.
std::optional<AstValue> synthetic_default(const DataType& type, Position at) {
  switch (type.kind()) {
    case DataType::Int: return AstValue(AstValue::Integer{0, at});
    case DataType::Long: return AstValue(AstValue::Long{0, at});
    case DataType::Float: return AstValue(AstValue::Float{0.0f, at});
    case DataType::Double: return AstValue(AstValue::Double{0.0, at});
    case DataType::String: return AstValue(AstValue::String{"", at});
    case DataType::Bool: return AstValue(AstValue::Boolean{false, at});
    case DataType::Array:
    case DataType::TypedArray: return AstValue(AstValue::Array{{}, at});
    case DataType::Tuple:
    case DataType::TypedTuple: return AstValue(AstValue::PrefixedConstructor{"t", {}, at});
    case DataType::Hex: return AstValue(AstValue::HexColor{"#000000", at});
    case DataType::Blob:
      return AstValue(AstValue::PrefixedConstructor{"b", node_list<AstValue>(AstValue::String{"", at}), at});
    case DataType::Regex:
      return AstValue(AstValue::PrefixedConstructor{"r", node_list<AstValue>(AstValue::String{".*", at}), at});
    case DataType::Object: return AstValue(AstValue::Object{{}, at});
    case DataType::Timestamp:
    // No value is made for these two, and `enhance` then leaves the parameter without a default.
    case DataType::Date: return std::nullopt;
    case DataType::Enum:
    case DataType::Any:
    case DataType::Function:
    // Null is a default in its own right, unlike the `nullopt` above: a parameter of one of these
    // kinds counts as having a default afterwards.
    case DataType::Range: return AstValue(AstValue::Null{at});
  }
  return std::nullopt;
}

// ---- QualifiedIdentifierResolver

QualifiedIdentifierResolver::QualifiedIdentifierResolver(
    const std::unordered_map<std::string, QualifiedIdentifierResolution>& resolutions, SharedErrorManager error_manager,
    bool debug, bool rewrite_names)
    : resolutions_(resolutions), error_manager_(std::move(error_manager)), debug_(debug), rewrite_names_(rewrite_names) {}

// The `resolve` forms rewrite a clone and leave the caller's tree as it was. `enhance` owns its
// tree, so it calls `rewrite` directly and saves the copy.
Expression QualifiedIdentifierResolver::resolve(const Expression& expression) const {
  Expression copy = expression.clone();
  rewrite(copy);
  return copy;
}

std::vector<Statement> QualifiedIdentifierResolver::resolve_statements(const std::vector<Statement>& statements) const {
  std::vector<Statement> copy;
  copy.reserve(statements.size());
  for (const Statement& s : statements) {
    copy.push_back(s.clone());
    rewrite(copy.back());
  }
  return copy;
}

AstValue QualifiedIdentifierResolver::resolve_value(const AstValue& value) const {
  AstValue copy = value.clone();
  rewrite(copy);
  return copy;
}

// Chooses the node that replaces `q`. The arguments are moved out of `q` and end up in the one
// node returned, so `rewrite` must have handled them before this call. The parts are only
// borrowed, so `q` has to stay alive until the call returns.
Expression QualifiedIdentifierResolver::build(Expression::QualifiedIdentifier& q) const {
  const Position at = q.position;
  const std::vector<std::string>& parts = q.parts;
  const bool called = q.arguments.has_value();
  std::vector<Expression> arguments = called ? std::move(*q.arguments) : std::vector<Expression>{};
  // Has to come first: `property_chain` and the indexing below rely on at least one part.
  if (parts.empty()) return Expression(Expression::ObjectAccess{{}, at});
  // Chooses by shape alone when no usable classification exists. An uncalled name becomes a
  // property chain; `Obj.f(x)` a static call if `Obj` is a static object, else an instance call on
  // `Obj`; `a.b.f(x)` a QuickFunction call named "a.b.f". It moves the arguments away, so its
  // result must be returned at once and it cannot run twice.
  auto fallback = [&]() -> Expression {
    if (!called) return property_chain(parts, parts.size(), at);
    if (parts.size() == 2) {
      if (is_static_object(parts[0])) {
        return Expression(Expression::StaticMethodCall{parts[0], parts[1], std::move(arguments), at});
      }
      return Expression(Expression::InstanceMethodCall{boxed(Expression(Expression::Identifier{parts[0], at})),
                                                       parts[1], std::move(arguments), at});
    }
    return Expression(Expression::QuickFuncCall{joined(parts, "."), std::move(arguments), at});
  };
  auto found = resolutions_.find(resolution_key(parts, at, called));
  if (found == resolutions_.end()) {
    if (debug_) error_manager_->log_debug(fmt::format("[QualIdResolver] No resolution found for {}", joined(parts, ".")));
    return fallback();
  }
  // The enum value the first `used` parts name; with arguments, the call of the method the
  // part after them names, on that value.
  auto enum_value = [&](Expression::EnumAccess access, std::size_t used) -> Expression {
    if (!called) return Expression(std::move(access));
    // A call on an enum value needs exactly one part after it. `Color.Red.text()` has 3 parts and
    // `used` is 2, so `parts[2]`, `text`, is the method; `Color.Red()` has just 2 and takes the
    // fallback.
    if (parts.size() != used + 1) return fallback();
    return Expression(Expression::InstanceMethodCall{boxed(Expression(std::move(access))), parts[used],
                                                     std::move(arguments), at});
  };
  const ReferenceKind kind = found->second.kind;
  if (debug_) error_manager_->log_debug(fmt::format("[QualIdResolver] Resolved {}: {}", joined(parts, "."), kind_name(kind)));
  switch (kind) {
    case ReferenceKind::LocalEnumAccess:
      // The size checks in these cases protect the indexing that follows, as the resolution found
      // does not itself prove how many parts `q` has.
      if (parts.size() < 2) return fallback();
      return enum_value(Expression::EnumAccess{std::nullopt, parts[0], parts[1], at}, 2);
    case ReferenceKind::ImportedEnumAccess:
      if (parts.size() < 3) return fallback();
      // `lib.Color.Red` gives alias `lib`, enum `Color` and value `Red`. The local form above has
      // no alias and passes `nullopt` in its place.
      return enum_value(Expression::EnumAccess{parts[0], parts[1], parts[2], at}, 3);
    case ReferenceKind::ImportedFunctionCall:
      if (parts.size() < 2) return fallback();
      return Expression(Expression::ImportedFunctionCall{parts[0], parts[1], std::move(arguments), at});
    case ReferenceKind::StaticObjectAccess:
      // A static object's member that is read and not called stays a property chain, since the
      // static node describes a call.
      if (!called) return property_chain(parts, parts.size(), at);
      if (parts.size() < 2) return fallback();
      return Expression(Expression::StaticMethodCall{parts[0], parts[1], std::move(arguments), at});
    case ReferenceKind::ObjectPropertyAccess: {
      // A name that is no variable of the body is a DATA path (or one only the run can tell).
      const std::string& label = found->second.label;
      // The label decides how the name is read. `user.name` labelled "local" is the variable
      // `user` followed by a property step; labelled "data" it is one identifier "user.name". With
      // a call, `cfg.list.size()` labelled "data" calls `size` on the path "cfg.list".
      const bool as_path = label == "data" || label == "unknown";
      if (!called) return as_path ? data_path(parts, parts.size(), at) : property_chain(parts, parts.size(), at);
      return chain_method_call(parts, std::move(arguments), at, as_path);
    }
    // The name stops at the enum and picks no value, so the parts are kept together for a later
    // stage to interpret.
    case ReferenceKind::NamespaceEnumReference: return Expression(Expression::ObjectAccess{parts, at});
  }
  return fallback();
}

void QualifiedIdentifierResolver::rewrite(Expression& e, std::size_t depth) const {
  // Past the limit the tree is left as it stands, without an error: dotted names below that depth
  // keep their unresolved form.
  if (depth > kMaxAstDepth) return;
  const std::size_t d = depth + 1;
  if (auto* q = e.as<Expression::QualifiedIdentifier>()) {
    // The arguments come first, because `build` moves them into the new node and that node is not
    // walked again.
    if (q->arguments) {
      for (Expression& item : *q->arguments) rewrite(item, d);
    }
    // Even with name rewriting off, the arguments above have been visited, as dotted name values
    // inside them still become enum values.
    if (!rewrite_names_) return;
    // `q` points into `e`, so the new node must be complete before `e` is overwritten. After the
    // assignment `q` is dangling, hence the return.
    Expression built = build(*q);
    e = std::move(built);
    return;
  }
  // Not entered by this pass: plain function calls, type casts and the call forms built later.
  if (is_any_of<Expression::FunctionCall, Expression::TypeCast, Expression::QelFunctionCall,
                Expression::BuiltinFunction, Expression::StaticFunction>(e)) {
    return;
  }
  for_each_child_expression_flat(
      e, [&](Expression& child) { rewrite(child, d); }, [&](AstValue& v) { rewrite(v, d); });
}

// The depth count runs on through all the overloads, since a statement can hold an expression that
// holds a lambda with statements of its own.
void QualifiedIdentifierResolver::rewrite(Statement& s, std::size_t depth) const {
  if (depth > kMaxAstDepth) return;
  const std::size_t d = depth + 1;
  for_each_child_of_statement(
      s, [&](Statement& child) { rewrite(child, d); }, [&](Expression& x) { rewrite(x, d); },
      [&](AstValue& v) { rewrite(v, d); });
}

void QualifiedIdentifierResolver::rewrite(AstValue& v, std::size_t depth) const {
  if (depth > kMaxAstDepth) return;
  const std::size_t d = depth + 1;
  if (auto* l = v.as<AstValue::Lambda>()) {
    // The expression body may be null, and the statement list may be empty; whichever is present
    // gets rewritten.
    if (l->body) rewrite(*l->body, d);
    for (Statement& s : l->statements) rewrite(s, d);
  } else if (auto* id = v.as<AstValue::Identifier>()) {
    // A dotted name the analysis classified reads what the same name in an expression reads
    // (a variable or DATA value shadows an enum or alias of that name).
    std::vector<std::string> parts = dotted_value_parts(id->value);
    // A name without a dot is left as it is, so the code below can count on at least one dot.
    if (parts.empty()) return;
    const Position at = id->position;
    if (rewrite_names_) {
      // The key is built as uncalled because a name in value position carries no arguments. Enum
      // kinds are passed over here: the split below turns them into an `EnumValue` and not into a
      // wrapped expression.
      auto found = resolutions_.find(resolution_key(parts, at, false));
      if (found != resolutions_.end() && found->second.kind != ReferenceKind::LocalEnumAccess &&
          found->second.kind != ReferenceKind::ImportedEnumAccess) {
        Expression::QualifiedIdentifier q{std::move(parts), std::nullopt, at};
        v = AstValue(AstValue::Expression{boxed(build(q)), at});
        return;
      }
    }
    // Otherwise the last part is the value and the rest the enum: "Enum.Value", or
    // "alias.Enum.Value" for an imported enum, whose enum name then reads "alias.Enum".
    if (const std::size_t dot = id->value.rfind('.'); dot != std::string::npos) {
      // For "lib.Color.Red" the last dot is at index 9, which gives enum "lib.Color" and value
      // "Red". Both texts are copied out before `v` is replaced, because `id` points into `v`.
      std::string enum_name = id->value.substr(0, dot);
      std::string value = id->value.substr(dot + 1);
      v = AstValue(AstValue::EnumValue{std::move(enum_name), std::move(value), at});
    }
  } else if (!is_any_of<AstValue::NestedArray, AstValue::QuickFuncCall, AstValue::Range>(v)) {
    // Nested arrays, QuickFunction calls written as values and range ends are not entered.
    for_each_child_value(
        v, [&](AstValue& child) { rewrite(child, d); }, [&](Expression& x) { rewrite(x, d); });
  }
}

// ---- Dotted names of parameter defaults

namespace {

// Gathers a resolution for the dotted names in parameter defaults. An entry the analysis recorded
// wins; otherwise the name is classified here, if there is a symbol table. With `symbols` set,
// `earlier` must point to a list before a walk starts, because `name` reads it unchecked.
struct DefaultNames {
  const std::unordered_map<std::string, QualifiedIdentifierResolution>& recorded;
  const SymbolTable* symbols;
  const std::vector<std::string>* earlier = nullptr;
  std::unordered_map<std::string, QualifiedIdentifierResolution> found;

  void name(const std::vector<std::string>& parts, Position position, bool called) {
    // A single name has no path to resolve. This also drops the empty list that
    // `dotted_value_parts` returns for a text without a dot.
    if (parts.size() < 2) return;
    std::string key = resolution_key(parts, position, called);
    if (auto it = recorded.find(key); it != recorded.end()) {
      found.insert_or_assign(std::move(key), it->second);
    } else if (symbols != nullptr) {
      // A default sees the parameters before it as its only variables.
      const bool variable = std::find(earlier->begin(), earlier->end(), parts[0]) != earlier->end();
      found.insert_or_assign(std::move(key), classify_dotted_name(parts, called, variable, *symbols));
    }
  }

  void expression(const Expression& e, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    // Only records the name and goes on, so dotted names among its children can get entries too.
    if (auto* q = e.as<Expression::QualifiedIdentifier>()) name(q->parts, q->position, q->arguments.has_value());
    for_each_child_expression_flat(
        e, [&](const Expression& child) { expression(child, depth + 1); },
        [&](const AstValue& v) { value(v, depth + 1); });
  }
  void value(const AstValue& v, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    if (auto* id = v.as<AstValue::Identifier>()) return name(dotted_value_parts(id->value), id->position, false);
    for_each_child_value(
        v, [&](const AstValue& child) { value(child, depth + 1); },
        [&](const Expression& x) { expression(x, depth + 1); });
  }
};

}  // namespace

// Returns the entries a resolver needs for the defaults of one function, under the same keys that
// `build` looks up. With `symbols` null the result holds recorded entries only.
std::unordered_map<std::string, QualifiedIdentifierResolution> classify_default_names(
    const QuickFunctionDecl& function, const std::unordered_map<std::string, QualifiedIdentifierResolution>& recorded,
    const SymbolTable* symbols) {
  DefaultNames names{recorded, symbols};
  std::vector<std::string> earlier;
  for (const QuickFunctionParam& param : function.parameters) {
    if (param.default_value) {
      names.earlier = &earlier;
      names.expression(*param.default_value, 0);
    }
    // Added after the parameter's own default is walked. For parameters `a`, `b = a.x`, `c = b.y`,
    // the list is {a} during the second default and {a, b} during the third, so a default never
    // sees its own parameter as a variable.
    earlier.push_back(param.name);
  }
  // A member of a local object is not moved implicitly on return; without `std::move` the whole
  // map would be copied.
  return std::move(names.found);
}

// ---- AstEnhancer

AstEnhancer::AstEnhancer(const ErrorManagerSettings& settings, SharedErrorManager error_manager, bool debug,
                         bool verbose, bool log_to_caller, std::chrono::steady_clock::time_point started)
    : settings_(settings),
      error_manager_(std::move(error_manager)),
      debug_(debug),
      verbose_(verbose),
      log_to_caller_(log_to_caller),
      started_(started) {}

// For callers that keep their script: the pass runs on a clone, and the overload below does the
// work.
EnhancementResult AstEnhancer::enhance(const QelScript& script, const SemanticAnalysisResult& analysis) && {
  return std::move(*this).enhance(script.clone(), analysis);
}

EnhancementResult AstEnhancer::enhance(QelScript&& script, const SemanticAnalysisResult& analysis) && {
  EnhancementResult result;
  // Imported files are enhanced with the process-wide manager, whose log lives as long as
  // the process: only the compile pipeline's own pass writes a line without debug mode.
  if (log_to_caller_ || debug_) error_manager_->log_info("Starting AST enhancement");
  QelScript copy = std::move(script);
  // Without this section the script passes through unchanged and the result gets no section entry.
  if (!copy.quickfuncs) {
    if (debug_) error_manager_->log_debug("No QUICKFUNCS section to enhance");
  } else {
    const SectionAnalysisResult* section = analysis.section("QUICKFUNCS");
    if (debug_) {
      if (section) {
        error_manager_->log_debug(
            fmt::format("QUICKFUNCS: {} qualified identifier resolutions available", section->resolutions.size()));
      } else {
        error_manager_->log_warning("No QUICKFUNCS semantic analysis result — enhancement will be limited");
      }
    }
    const SharedErrorManager& log = log_to_caller_ ? error_manager_ : ERROR_MANAGER();
    // Two switches are at work: `debug_`, handed in, gates lines sent to `error_manager_`, while
    // this one, read from the settings, gates the per-function and per-parameter lines.
    const bool log_debug = settings_.debug_mode != DebugMode::Off;
    auto& functions = copy.quickfuncs->entries;
    if (log_debug) log->log_debug(fmt::format("Enhancing {} functions", functions.size()));
    // A named map lets the conditional below yield a reference. With a temporary in its place, the
    // section's map would be copied.
    static const std::unordered_map<std::string, QualifiedIdentifierResolution> kNoResolutions;
    const auto& resolutions = section ? section->resolutions : kNoResolutions;
    if (verbose_) {
      for (const auto& [key, resolution] : resolutions) {
        log->log_debug(fmt::format("Resolution available: {} -> {}", joined(resolution.parts, "."), kind_name(resolution.kind)));
      }
    }
    // Dotted names are rewritten only as the analysis classified them; a dotted name value
    // it did not classify becomes an enum value whatever else the section holds.
    const QualifiedIdentifierResolver resolver(resolutions, log, log_debug, !resolutions.empty());
    // Borrowed from `analysis`; null when the run left no table, in which case defaults use
    // recorded entries alone.
    const SymbolTable* symbols = analysis.symbol_table ? &*analysis.symbol_table : nullptr;
    std::size_t defaults = 0;
    for (QuickFunctionDecl& function : functions) {
      if (log_debug) log->log_debug(fmt::format("Enhancing function: {}", function.name));
      std::size_t applied = 0;
      for (QuickFunctionParam& param : function.parameters) {
        // A default written in the script is kept, and without a declared type there is nothing to
        // derive one from.
        if (param.default_value || !param.param_type) continue;
        std::optional<AstValue> literal = synthetic_default(*param.param_type, param.position);
        if (!literal) continue;
        // An Int parameter without a default now holds the literal 0, at the parameter's position.
        param.default_value.emplace(Expression::Value{std::move(*literal), param.position});
        ++applied;
        // One line per parameter only in debug mode: the log is kept in memory.
        if (log_debug) {
          ERROR_MANAGER()->log_debug(fmt::format("Applied synthetic default for parameter '{}' of type {}", param.name,
                                                 param.param_type->to_debug_string()));
        }
      }
      for (Statement& statement : function.body) resolver.rewrite(statement);
      // Must run before the defaults are rewritten, because rewriting replaces the very names it
      // searches for. The defaults get a resolver of their own, since their names may have no
      // entry in the section's map.
      const auto default_names = classify_default_names(function, resolutions, symbols);
      const QualifiedIdentifierResolver defaults_resolver(default_names, log, log_debug, !default_names.empty());
      for (QuickFunctionParam& param : function.parameters) {
        if (param.default_value) defaults_resolver.rewrite(*param.default_value);
      }
      if (applied > 0 && log_debug) log->log_debug(fmt::format("Applied {} default(s) to '{}'", applied, function.name));
      defaults += applied;
    }
    if (log_debug) {
      log->log_info(fmt::format("Enhanced {} functions, {} parameter defaults applied", functions.size(), defaults));
      if (section) log->log_info(fmt::format("Resolved {} qualified identifiers", section->resolutions.size()));
    }
    // Counts parameter defaults only: two functions with 1 and 3 defaults applied add 4, however
    // many names were rewritten.
    result.enhancements_applied += defaults;
    // Recorded even when no default was applied, so an entry here shows that the section was
    // processed.
    result.sections.insert_or_assign(
        "QUICKFUNCS",
        SectionEnhancement{"QUICKFUNCS", {"parameter_defaults", "qualified_identifier_resolution"}, defaults});
    if (debug_) {
      error_manager_->log_debug(fmt::format("QUICKFUNCS enhancement complete — {} parameter defaults applied", defaults));
    }
  }
  result.script = std::move(copy);
  result.success = result.errors.empty();
  if (debug_) {
    error_manager_->log_debug(fmt::format("Enhancement complete — {} enhancements applied, {} warnings",
                                          result.enhancements_applied, result.warnings.size()));
  }
  const auto now = std::chrono::steady_clock::now();
  // The time runs from `started_`, fixed when the enhancer was built, so it includes whatever
  // happened between then and this call. A start that is not in the past gives zero and not a
  // negative duration.
  result.duration = now > started_ ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_)
                                   : std::chrono::nanoseconds{0};
  if (debug_) {
    error_manager_->log_debug(
        fmt::format("Enhancement duration: {:.2f}ms", std::chrono::duration<double, std::milli>(result.duration).count()));
  }
  return result;
}

}  // namespace zelk
