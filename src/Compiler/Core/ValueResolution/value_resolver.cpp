#include "Compiler/Core/ValueResolution/value_resolver.h"

#include "Common/interruption.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Common/source_forms.h"
#include "Common/text_map.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/ValueResolution/data_walk.h"
#include "Compiler/Core/ValueResolution/declared_types.h"
#include "Compiler/Core/ValueResolution/enum_preresolution.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"
#include "Compiler/Core/ValueResolution/identifier_resolution.h"
#include "Compiler/Core/ValueResolution/literal_evaluation.h"

namespace zelk {
namespace {

using namespace value_resolution;

// The value a literal argument token evaluates to, as the DATA parser reads the literal and
// the interpreter evaluates it; nullopt for any other token.
std::optional<QelValue> literal_token_value(const Token& t) {
  const TokenType& type = t.token_type;
  switch (t.kind()) {
    case TokenKind::Integer: return QelValue::make_int(type.as_int());
    case TokenKind::Long: return QelValue::make_long(type.as_long());
    case TokenKind::Float: return QelValue::make_float(type.as_float());
    case TokenKind::Double:
    case TokenKind::ScientificNotation: return QelValue::make_double(type.as_double());
    case TokenKind::String: return QelValue::make_string(std::string(type.text()));
    case TokenKind::Bool: return QelValue::make_bool(type.as_bool());
    case TokenKind::Keyword:
      if (type.text() == "true" || type.text() == "false") return QelValue::make_bool(type.text() == "true");
      if (type.text() == "null") return QelValue::make_null();
      return std::nullopt;
    // The parser keeps these as their text, which the evaluation reads.
    case TokenKind::HexColor: return literal_to_value(AstValue(AstValue::HexColor{std::string(type.text()), {}}));
    case TokenKind::Date: return literal_to_value(AstValue(AstValue::Date{std::string(type.text()), {}}));
    case TokenKind::Timestamp: return literal_to_value(AstValue(AstValue::Timestamp{std::string(type.text()), {}}));
    default: return std::nullopt;
  }
}

// The value of the literal argument at `tokens[at]` (`at` moved past it): a literal token, an
// enum value (`Level.High`), or an array, an object or a tuple of those, as the DATA parser
// reads the argument and the interpreter evaluates it, charged a step for each literal and
// each container as that evaluation is. Empty where it is taken, else why not.
std::string literal_argument(std::span<const Token> tokens, std::size_t& at, FunctionInterpreter& interpreter,
                             const Frame& frame, Position position, QelValue& out) {
  auto symbol = [&](std::size_t k, char c) { return k < tokens.size() && tokens[k].token_type.is_symbol(c); };
  if (at >= tokens.size()) return "an argument is not a literal";
  if (auto unbound = interpreter.take_literal_argument_steps(1, frame, position)) return unbound->to_string();
  const Token& t = tokens[at];
  if (std::optional<QelValue> value = literal_token_value(t)) {
    out = std::move(*value);
    ++at;
    return {};
  }
  if (t.kind() == TokenKind::Identifier) {
    if (!symbol(at + 1, '.') || at + 2 >= tokens.size()) return "an argument is not a literal";
    auto value = interpreter.evaluate_enum_access(std::nullopt, t.token_type.text(),
                                                  tokens[at + 2].token_type.text(), t.position(), frame.ns);
    if (!value) return value.error().to_string();
    out = std::move(value).value();
    at += 3;
    return {};
  }
  const bool tuple = t.kind() == TokenKind::TupleConstructor;
  if (tuple || symbol(at, '[') || symbol(at, '{')) {
    const bool object = symbol(at, '{');
    const char close = object ? '}' : tuple ? ')' : ']';
    at += tuple ? 2 : 1;
    QelList items;
    ObjectMap members;
    while (at < tokens.size() && !symbol(at, close)) {
      std::string_view key;
      if (object) {
        key = tokens[at].token_type.text();
        at += 2;  // the key and its '='
      }
      QelValue item;
      if (std::string why = literal_argument(tokens, at, interpreter, frame, position, item); !why.empty()) return why;
      if (object) {
        (void)members.insert(std::string(key), std::move(item));
      } else {
        items.push_back(std::move(item));
      }
      if (symbol(at, ',')) ++at;
    }
    ++at;  // the close
    out = object ? QelValue::make_object(std::move(members))
                 : tuple ? QelValue::make_tuple(std::move(items)) : QelValue::make_array(std::move(items));
    return {};
  }
  return "an argument is not a literal";
}

// ---------------------------------------------------------------------------------------
// What a computed value may not hold

// Two items of `items` of different kinds (an array's items are of one kind), or nullopt.
// Numbers of several kinds count as one where nothing else is beside them (the store widens
// them to one kind), but not beside a null.
std::optional<std::pair<QelType, QelType>> mixed_kinds(QelItems items) {
  const QelValue* first = nullptr;
  const QelValue* other = nullptr;
  bool null_seen = false;
  for (const QelValue& item : items) {
    if (item.qel_type == QelType::Null) {
      null_seen = true;
      continue;
    }
    if (first == nullptr) {
      first = &item;
    } else if (item.qel_type != first->qel_type) {
      if (!item.is_numeric() || !first->is_numeric()) return std::pair{first->qel_type, item.qel_type};
      if (other == nullptr) other = &item;
    }
  }
  if (other != nullptr && null_seen) return std::pair{first->qel_type, other->qel_type};
  return std::nullopt;
}

// The first part of a computed value that no DATA value can be, said for the value computed
// at `path` (the call's `position`); nullopt when every part can be one. Three parts cannot: a
// function (the reference a lambda evaluates to, which `is_function` knows), an object
// member whose name the text form cannot write, and an array whose items are of more than
// one kind (numbers of several kinds excepted: the store widens them to one), which the
// analysis refuses when written; no export or second load could read either of the last two
// back ("a b", "", "true", "a.b": a dotted name given to `set` is one name, never a path).
// Walked with a stack of its own, after the value's size was bounded.
template <class IsFunction>
std::optional<std::string> unstorable_part(const QelValue& value, std::string_view path, Position position,
                                           const IsFunction& is_function) {
  struct Level {
    QelItemsRef list;
    const ObjectMap* map;
    std::size_t next;
  };
  std::vector<Level> levels;
  // The path of the item last taken from the innermost level, for the message.
  auto where = [&] {
    std::string text(path);
    for (const Level& level : levels) {
      const std::size_t i = level.next - 1;
      if (level.list) {
        text += fmt::format("[{}]", i);
      } else {
        text += '.';
        text += std::next(level.map->begin(), static_cast<std::ptrdiff_t>(i))->first;
      }
    }
    return text;
  };
  auto check = [&](const QelValue& v) -> std::optional<std::string> {
    if (is_function(v)) {
      return fmt::format(
          "The value computed at {} ({}) {} a function (a lambda), which DATA cannot hold: call it inside the "
          "QuickFunction and store what it returns",
          path, position.to_string(), levels.empty() ? std::string("is") : fmt::format("holds, at {},", where()));
    }
    if (const auto list = v.value.as_list()) {
      if (v.qel_type == QelType::Array) {
        if (auto kinds = mixed_kinds(*list)) {
          return fmt::format(
              "The value computed at {} ({}) {} an array that contains mixed types: {} and {}, which DATA cannot "
              "hold: all array elements must be the same type",
              path, position.to_string(), levels.empty() ? std::string("is") : fmt::format("holds, at {},", where()),
              qel_type_name(kinds->first), qel_type_name(kinds->second));
        }
      }
      if (!list->empty()) levels.push_back({list, nullptr, 0});
    } else if (const ObjectMap* map = v.value.as_object()) {
      for (const auto& [name, member] : *map) {
        if (is_member_name(name)) continue;
        const std::string holder = levels.empty() ? std::string(path) : where();
        return fmt::format(
            "The value computed at {} ({}) has at {} a member named '{}', which is not a valid QelScript name (a "
            "letter or '_', then letters, digits and '_'; a '-' only between two such words, as in max-width; not "
            "true or false){}",
            path, position.to_string(), holder, name,
            name.find('.') != std::string::npos
                ? ": a dotted name is one name, not a path; to nest a member, set an object holding it"
                : ": give the member such a name");
      }
      if (!map->empty()) levels.push_back({std::nullopt, map, 0});
    }
    return std::nullopt;
  };
  if (auto fault = check(value)) return fault;
  while (!levels.empty()) {
    Level& top = levels.back();
    const std::size_t items = top.list ? top.list->size() : top.map->size();
    if (top.next == items) {
      levels.pop_back();
      continue;
    }
    const QelValue& item =
        top.list ? (*top.list)[top.next] : std::next(top.map->begin(), static_cast<std::ptrdiff_t>(top.next))->second;
    ++top.next;
    if (auto fault = check(item)) return fault;  // may add a level, so `top` is not used after this
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// The resolver

class ValueResolver {
 public:
  ValueResolver(QelScript script, const SymbolTable& symbols, SharedErrorManager em, ValueResolverOptions options,
           std::chrono::steady_clock::time_point started)
      : script_(std::move(script)),
        symbols_(symbols),
        em_(std::move(em)),
        options_(options),
        started_(started),
        context_(std::make_shared<SharedValues>()),
        enum_numbers_([this](std::string_view enum_name, std::string_view value) { return enum_number(enum_name, value); }) {}

  ResolutionResult run() && {
    if (options_.debug) em_->log_info("[Phase 4.1] Starting value resolution");
    if (options_.literal_calls != nullptr && options_.literal_calls->size() != 0) {
      interpreter().with_evaluation_stack([&] { evaluate_literal_calls(); });
      if (!errors_.empty()) return finish();
    }
    if (!script_.data) {
      if (options_.debug) em_->log_debug("No DATA section — skipping enum pre-resolution");
      return finish();
    }
    if (auto error = pre_resolve_enums()) return fail_early(std::move(*error));

    ASTWalker walker;
    walker.walk(*script_.data);
    if (walker.error) return fail_early(std::move(*walker.error));
    walker_ = &walker;
    if (walker.pending.empty()) return finish();
    populate_context();
    if (options_.debug) {
      std::size_t calls = 0, namespaced = 0;
      for (const PendingNode& p : walker.pending) {
        if (p.kind != PendingKind::Call) continue;
        ++calls;
        if (p.node->as<AstValue::QuickFuncCall>()->function_name.find('.') != std::string::npos) ++namespaced;
      }
      em_->log_info(fmt::format("[DIAGNOSTIC] Found {} function calls to resolve", calls));
      em_->log_info(fmt::format("  local: {}, namespaced: {}", calls - namespaced, namespaced));
      em_->log_info(fmt::format("  values to resolve: {}", walker.pending.size()));
    }
    build_graph();
    // One switch onto the interpreter's stack for all the calls, not one per call. Without a
    // call among the values (names, expressions and texts) there is no switch: a call inside
    // an expression moves onto that stack by itself. The copies count against the load's work
    // budget either way.
    const bool calls = std::any_of(walker.pending.begin(), walker.pending.end(),
                                   [](const PendingNode& p) { return p.kind == PendingKind::Call; });
    if (calls) {
      interpreter().with_evaluation_stack([&] { evaluate_in_order(); });
    } else {
      const WorkMeterScope metered = interpreter().metering();
      evaluate_in_order();
    }
    if (errors_.empty()) check_arrays_of_computed_items();
    return finish();
  }

 private:
  // An array or group array whose items were computed one by one holds items of one kind,
  // as its literal twin must: each list is read once, whole, after every item is known.
  void check_arrays_of_computed_items() {
    std::unordered_set<std::string_view> seen;
    for (const PendingNode& p : walker_->pending) {
      if (p.list_path.empty() || !seen.insert(p.list_path).second) continue;
      const std::optional<QelValue> list = value_at(p.list_path);
      const QelItemsRef items = list ? list->value.as_list() : QelItemsRef();
      if (!items) continue;
      if (auto kinds = mixed_kinds(*items)) {
        errors_.push_back(fmt::format(
            "The array at {} contains mixed types: {} and {}, with the values computed for it ({}), which DATA "
            "cannot hold: all array elements must be the same type",
            p.list_path, qel_type_name(kinds->first), qel_type_name(kinds->second), p.node->position().to_string()));
      }
    }
  }

  std::optional<std::string> pre_resolve_enums() {
    if (options_.debug) em_->log_info("Pre-processing: resolving all enum values to integers");
    EnumPreResolution enums = zelk::pre_resolve_enums(script_, symbols_);
    if (enums.error) return std::move(enums.error);
    if (options_.debug) {
      if (enums.merged > 0) em_->log_info(fmt::format("Merged {} imported enum declaration(s) into local @ENUMS", enums.merged));
      em_->log_info(fmt::format("Resolved {} local + {} imported enum values", enums.local, enums.imported));
    }
    return std::nullopt;
  }

  // The number of an enum value as DATA writes it: "Enum" of the script, or "alias.Enum" of
  // an import (enum pre-resolution has checked every one).
  std::optional<std::int32_t> enum_number(std::string_view enum_name, std::string_view value) const {
    const std::unordered_map<std::string, EnumValueMap>* enums = &symbols_.enums;
    if (const std::size_t dot = enum_name.find('.'); dot != std::string_view::npos) {
      const NamespaceInfo* ns = symbols_.find_namespace(enum_name.substr(0, dot));
      if (!ns) return std::nullopt;
      enums = &ns->enums;
      enum_name = enum_name.substr(dot + 1);
    }
    auto it = enums->find(std::string(enum_name));
    if (it == enums->end()) return std::nullopt;
    auto field = it->second.find(value);
    if (field == it->second.end()) return std::nullopt;
    return field->second;
  }

  // Every literal value of DATA under its path, containers included (function bodies read
  // DATA values by name from this map). Children first, so a container's value is built
  // from its children's.
  void populate_context() {
    const ASTWalker& w = *walker_;
    context_->reserve(std::max<std::size_t>(w.paths.size(), 8));
    std::size_t recorded = 0;
    auto record = [&](std::string_view path, const AstValue& node) {
      if (auto value = literal_to_value(node, &enum_numbers_)) {
        context_->insert_or_assign(std::string(path), std::move(*value));
        ++recorded;
      }
    };
    // Leaves now; containers after them, once their children are in.
    std::vector<std::pair<std::string_view, const AstValue*>> containers;
    for (const std::string_view path : w.paths) {
      auto found = w.nodes.find(path);
      if (found == w.nodes.end()) continue;  // a table or group array, built on demand (value_at)
      const AstValue* node = found->second;
      if (node->is<AstValue::Object>() && tables_joining(path) != nullptr) continue;  // likewise
      if (node->is<AstValue::Array>() || node->is<AstValue::NestedArray>() || node->is<AstValue::Object>() ||
          node->is<AstValue::PrefixedConstructor>()) {
        containers.emplace_back(path, node);
      } else {
        record(path, *node);
      }
    }
    // Containers whose whole content is literal, outermost last (paths are in walk order,
    // parents before children, so walking backwards meets children first).
    for (auto it = containers.rbegin(); it != containers.rend(); ++it) record(it->first, *it->second);
    if (options_.debug) em_->log_info(fmt::format("Data context populated: {} literal entries", recorded));
  }

  // A full path as written first, then the entry's table variables (a name inside a table,
  // an object or a group item is its own scope's key before a root entry's, as a function
  // body reading it sees it), then the root entry, then a unique last-segment match. A table
  // variable that is the asking value itself, or holds it, is passed over: a value never
  // names itself (`srv: a = a` reads the root `a`).
  NameTarget find_path(std::string_view name, const ScopeContext& table_variables, std::string_view asking = {}) const {
    const ASTWalker& w = *walker_;
    auto known = [&](const std::string& path) {
      return w.nodes.find(path) != w.nodes.end() || w.wholes.find(path) != w.wholes.end() ||
             context_->find(path) != context_->end();
    };
    if (name.starts_with("DATA.") || name.starts_with("DATA[")) {
      if (known(std::string(name))) return {std::string(name), {}};
    }
    if (auto it = table_variables.find(name); it != table_variables.end() && !holds(it->second, asking)) {
      return {std::string(it->second), {}};
    }
    std::string full = "DATA." + std::string(name);
    if (known(full)) return {std::move(full), {}};
    NameTarget target = find_by_last_segment(name);
    if (target.path || target.ambiguity) return target;
    // A dotted name whose head is a DATA value: the rest is read inside that value.
    if (const std::size_t first = name.find('.'); first != std::string_view::npos) {
      NameTarget head = find_path(name.substr(0, first), table_variables);
      if (head.path) return {*head.path + std::string(name.substr(first)), {}};
      return head;
    }
    return {};
  }

  // True when `path` is `inner` or a path above it.
  static bool holds(std::string_view path, std::string_view inner) {
    if (inner.empty() || !inner.starts_with(path)) return false;
    return inner.size() == path.size() || inner[path.size()] == '.' || inner[path.size()] == '[';
  }

  // The paths ending in "." and the name: one gives it, several are ambiguous. The answer
  // depends on the name alone, so each name is scanned once however many values read it.
  NameTarget find_by_last_segment(std::string_view name) const {
    if (auto it = by_segment_memo_.find(name); it != by_segment_memo_.end()) return it->second;
    const ASTWalker& w = *walker_;
    const std::size_t dot = name.rfind('.');
    const std::string last(dot == std::string_view::npos ? name : name.substr(dot + 1));
    const std::string suffix = "." + std::string(name);
    std::vector<std::string> candidates;
    const auto& by_last_segment = walker_->by_last_segment();
    if (auto it = by_last_segment.find(last); it != by_last_segment.end()) {
      for (std::size_t id : it->second) {
        const std::string_view path = w.paths[id];
        if (path.size() > suffix.size() && path.ends_with(suffix)) candidates.emplace_back(path);
      }
    }
    NameTarget target;
    if (candidates.size() == 1) {
      target.path = std::move(candidates.front());
    } else if (candidates.size() > 1) {
      std::sort(candidates.begin(), candidates.end());
      const std::size_t total = candidates.size();
      if (total > kMaxListedCandidates) candidates.resize(kMaxListedCandidates);
      target.ambiguity = fmt::format("[{}]", fmt::join(candidates, ", "));
      if (total > kMaxListedCandidates) {
        target.ambiguity->insert(target.ambiguity->size() - 1, fmt::format(", ... and {} more", total - kMaxListedCandidates));
      }
    }
    by_segment_memo_.insert({std::string(name), target});
    return target;
  }

  // The function a call names: the script's own, or `alias.name` of an import.
  struct CallTarget {
    const QuickFunctionDecl* decl = nullptr;
    const NamespaceInfo* ns = nullptr;
    std::string function;
    std::optional<std::string> error;
  };

  CallTarget find_target(const AstValue::QuickFuncCall& call, std::string_view path, Position position) {
    const std::string& written = call.function_name;
    CallTarget target;
    target.function = written;
    const std::size_t dot = written.find('.');
    if (dot != std::string::npos && written.find('.', dot + 1) == std::string::npos &&
        symbols_.find_namespace(written.substr(0, dot))) {
      const std::string alias = written.substr(0, dot);
      target.function = written.substr(dot + 1);
      target.ns = symbols_.find_namespace(alias);
      auto it = target.ns->functions.find(target.function);
      if (it == target.ns->functions.end()) {
        target.error = fmt::format("Function '{}' not found in namespace '{}' at {} ({})", target.function, alias, path,
                                   position.to_string());
      } else {
        target.decl = &it->second;
      }
      return target;
    }
    target.decl = interpreter().find_function(written);
    if (!target.decl) {
      target.error = fmt::format("Function '{}' not found at {} ({})", written, path, position.to_string());
    }
    return target;
  }

  // Every name the body of `decl` reads without declaring it, and those of the functions it
  // calls, transitively (each function once). Kept per function.
  const std::vector<std::string>& body_reads(const QuickFunctionDecl* root, const NamespaceInfo* root_ns) {
    if (auto it = body_reads_.find(root); it != body_reads_.end()) return it->second;
    std::vector<std::string> names;
    std::unordered_set<const QuickFunctionDecl*> seen{root};
    std::vector<std::pair<const QuickFunctionDecl*, const NamespaceInfo*>> work{{root, root_ns}};
    while (!work.empty()) {
      auto [decl, ns] = work.back();
      work.pop_back();
      BodyNames body;
      for (const QuickFunctionParam& param : decl->parameters) body.declared.insert(param.name);
      body.statements(decl->body, 0);
      for (std::string& name : body.read) names.push_back(std::move(name));
      auto visit = [&](const QuickFunctionDecl* callee, const NamespaceInfo* callee_ns) {
        if (callee && seen.insert(callee).second) work.emplace_back(callee, callee_ns);
      };
      // Calls resolve as the interpreter resolves them: in the file that wrote the body.
      for (const std::string& called : body.calls) {
        if (ns) {
          visit(ns->own_function(called), ns);
        } else {
          visit(interpreter().find_function(called), nullptr);
        }
      }
      for (const auto& [alias, called] : body.imported_calls) {
        const NamespaceInfo* target = ns ? ns->own_import(alias) : symbols_.find_namespace(alias);
        if (!target) continue;
        if (auto it = target->functions.find(called); it != target->functions.end()) visit(&it->second, target);
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return body_reads_.emplace(root, std::move(names)).first->second;
  }

  void build_graph() {
    auto& pending = walker_->pending;
    targets_.resize(pending.size());
    // Pending nodes by path, and by each path above them: built when the first name is
    // met, since values that read no name need neither.
    TextMap<std::size_t> by_path;
    std::unordered_map<std::string, std::vector<std::size_t>> under;
    auto index_paths = [&] {
      by_path.reserve(pending.size());
      for (std::size_t i = 0; i < pending.size(); ++i) {
        by_path.insert({std::string(pending[i].path), i});
        for (std::string_view up = parent_path(pending[i].path); !up.empty(); up = parent_path(up)) {
          under[std::string(up)].push_back(i);
        }
      }
    };
    bool indexed = false;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      PendingNode& p = pending[i];
      std::vector<std::string> names;
      visit_names(*p.node, [&](const std::string& name, Position) -> std::optional<AstValue> {
        names.push_back(name);
        return std::nullopt;
      });
      auto need = [&](const std::string& path) {
        if (!std::exchange(indexed, true)) index_paths();
        if (auto it = by_path.find(path); it != by_path.end()) p.needs.push_back(it->second);
        for (std::string_view up = parent_path(path); !up.empty(); up = parent_path(up)) {
          if (auto it = by_path.find(up); it != by_path.end()) p.needs.push_back(it->second);
        }
        if (auto it = under.find(path); it != under.end()) p.needs.insert(p.needs.end(), it->second.begin(), it->second.end());
      };
      for (std::string& name : names) {
        NameTarget target = find_path(name, *p.table_variables, p.path);
        if (target.ambiguity) {
          fail(p, fmt::format("Ambiguous reference '{}' at {}: it matches {}", name, p.path, *target.ambiguity));
          break;
        }
        if (!target.path) continue;
        need(*target.path);
        p.names.emplace_back(std::move(name), std::move(*target.path));
      }
      // The DATA values the called function reads by name are needed too (a name the body
      // cannot pin down is left to the body, which reports it when it runs).
      if (auto* call = p.node->as<AstValue::QuickFuncCall>()) {
        const CallTarget& target = targets_[i] = find_target(*call, p.path, p.node->position());
        if (target.decl) {
          for (const std::string& name : body_reads(target.decl, target.ns)) {
            // find_path tries the table variables before the root entries.
            NameTarget read = find_path(name, *p.table_variables);
            if (read.path) {
              need(*read.path);
              p.body_paths.push_back(std::move(*read.path));
            }
          }
        }
      }
      std::sort(p.needs.begin(), p.needs.end());
      p.needs.erase(std::unique(p.needs.begin(), p.needs.end()), p.needs.end());
    }
  }

  void evaluate_in_order() {
    auto& pending = walker_->pending;
    const std::size_t n = pending.size();
    std::vector<std::size_t> waiting_on(n, 0);
    std::vector<std::vector<std::size_t>> dependents(n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t need : pending[i].needs) {
        ++waiting_on[i];
        dependents[need].push_back(i);
      }
    }
    std::deque<std::size_t> ready;
    for (std::size_t i = 0; i < n; ++i) {
      if (waiting_on[i] == 0) ready.push_back(i);
    }
    std::vector<bool> done(n, false);
    // Set for nodes whose resolution failed: why, for the nodes that needed them.
    std::vector<std::size_t> first_failed_need(n, n);
    std::size_t taken = 0;
    while (!ready.empty()) {
      // A host's request to stop: the values are dropped (interruption.h).
      if (interrupt_requested_every(++taken)) break;
      const std::size_t i = ready.front();
      ready.pop_front();
      done[i] = true;
      PendingNode& p = pending[i];
      if (p.state == PendingState::Waiting) {
        std::size_t failed_need = n;
        for (std::size_t need : p.needs) {
          if (pending[need].state == PendingState::Failed) {
            failed_need = need;
            break;
          }
        }
        if (interpreter_ && interpreter_->budget_spent()) {
          leave_unresolved(p);
        } else if (failed_need != n) {
          fail(p, fmt::format("Skipped {}: it depends on {}, which failed", p.path, pending[failed_need].path));
        } else {
          evaluate(p);
        }
      }
      for (std::size_t next : dependents[i]) {
        if (--waiting_on[next] == 0) ready.push_back(next);
      }
    }
    report_cycles(done);
    report_left_unresolved();
  }

  // Once the load's budget is spent nothing more runs, a plain reference included (it would
  // read, and so share or build, a value): the entries still to resolve are left as they
  // are. The failure that spent the budget says so once, with its path; the entries left
  // are named together in one line after it, not each as a failure of its own.
  void leave_unresolved(PendingNode& p) {
    if (p.state == PendingState::Failed) return;
    p.state = PendingState::Failed;
    left_by_budget_.push_back(p.path);
  }

  void report_left_unresolved() {
    if (left_by_budget_.empty()) return;
    const std::size_t shown = std::min(left_by_budget_.size(), kMaxPathsNamed);
    const auto named = left_by_budget_.begin() + static_cast<std::ptrdiff_t>(shown);
    std::string line = fmt::format("Left unresolved once the evaluation budget was spent ({} {}): {}",
                                   left_by_budget_.size(), left_by_budget_.size() == 1 ? "entry" : "entries",
                                   fmt::join(left_by_budget_.begin(), named, ", "));
    if (shown < left_by_budget_.size()) line += fmt::format(" and {} more", left_by_budget_.size() - shown);
    errors_.push_back(std::move(line));
  }

  // What is left waiting lies on a cycle or depends on one. Every node left waits for at
  // least one other node left, so following such needs from any of them runs into a cycle.
  void report_cycles(std::vector<bool>& done) {
    auto& pending = walker_->pending;
    const std::size_t n = pending.size();
    std::vector<std::size_t> on_walk(n, n);  // the walk a node was met on
    for (std::size_t start = 0; start < n; ++start) {
      if (done[start]) continue;
      std::vector<std::size_t> walk;
      std::size_t at = start;
      while (!done[at] && on_walk[at] == n) {
        on_walk[at] = start;
        walk.push_back(at);
        std::size_t next = n;
        for (std::size_t need : pending[at].needs) {
          if (!done[need]) {
            next = need;
            break;
          }
        }
        if (next == n) break;  // cannot happen; stop rather than loop
        at = next;
      }
      std::size_t cycle_start = walk.size();
      if (!done[at] && on_walk[at] == start) {
        cycle_start = static_cast<std::size_t>(std::find(walk.begin(), walk.end(), at) - walk.begin());
        std::vector<std::string_view> cycle_paths;
        for (std::size_t k = cycle_start; k < walk.size(); ++k) cycle_paths.push_back(pending[walk[k]].path);
        cycle_paths.push_back(pending[at].path);
        const std::size_t size = walk.size() - cycle_start;
        errors_.push_back(fmt::format("Circular dependency: {} calls unresolvable: {}", size, fmt::join(cycle_paths, " -> ")));
        for (std::size_t k = cycle_start; k < walk.size(); ++k) pending[walk[k]].state = PendingState::Failed;
      }
      // The nodes before the cycle (or before a node an earlier walk met) only wait for it.
      for (std::size_t k = walk.size(); k-- > 0;) {
        if (k >= cycle_start) continue;
        const std::size_t node = walk[k];
        const std::size_t blocker = k + 1 < walk.size() ? walk[k + 1] : at;
        fail(pending[node], fmt::format("Skipped {}: it depends on {}, which could not be resolved", pending[node].path,
                                        pending[blocker].path));
      }
      for (std::size_t node : walk) done[node] = true;
    }
  }

  void fail(PendingNode& p, std::string text) {
    if (p.state == PendingState::Failed) return;
    p.state = PendingState::Failed;
    errors_.push_back(std::move(text));
  }

  // The members that tables or group arrays written after an object at `path` add to it
  // (member name -> path), or nullptr when they add none.
  const TextMap<std::string_view>* tables_joining(std::string_view path) const {
    auto it = walker_->wholes.find(path);
    if (it == walker_->wholes.end() || it->second.array || it->second.members.empty()) return nullptr;
    return &it->second.members;
  }

  // The value stored for `path`: recorded, or built from the (now literal) tree, or made of
  // its members (a table or a group array), or read inside the value of a path above it.
  // Tables nest one level per segment of a dotted name, which kMaxAstDepth bounds.
  std::optional<QelValue> value_at(std::string_view path, std::size_t depth = 0) {
    if (depth > kMaxAstDepth) return std::nullopt;
    if (auto it = context_->find(path); it != context_->end()) return it->second.clone();
    if (auto it = walker_->nodes.find(path); it != walker_->nodes.end()) {
      auto value = literal_to_value(*it->second, &enum_numbers_);
      if (!value) return std::nullopt;
      // An object that tables or group arrays written after it add to, as the store adds
      // them: each such member's own value, over the object's member of that name. Copied:
      // building a member may add wholes' values to the context, never wholes.
      ObjectMap* object = value->value.mutable_object();
      if (const TextMap<std::string_view>* joined = object != nullptr ? tables_joining(path) : nullptr) {
        const std::vector<std::pair<std::string, std::string_view>> members(joined->begin(), joined->end());
        for (const auto& [key, member] : members) {
          auto member_value = value_at(member, depth + 1);
          if (!member_value) return std::nullopt;
          (void)object->insert(key, std::move(*member_value));
        }
      }
      context_->insert_or_assign(std::string(path), value->clone());
      return value;
    }
    if (auto it = walker_->wholes.find(path); it != walker_->wholes.end()) {
      // Copied: building a member may add wholes' values to the context, never wholes.
      const bool array = it->second.array;
      const std::vector<std::pair<std::string, std::string_view>> members(it->second.members.begin(),
                                                                          it->second.members.end());
      QelList items;
      ObjectMap object;
      for (const auto& [key, member] : members) {
        auto value = value_at(member, depth + 1);
        if (!value) return std::nullopt;
        if (array) {
          items.push_back(std::move(*value));
        } else {
          (void)object.insert(key, std::move(*value));
        }
      }
      QelValue value = array ? QelValue::make_array(std::move(items)) : QelValue::make_object(std::move(object));
      context_->insert_or_assign(std::string(path), value.clone());
      return value;
    }
    for (std::string_view up = parent_path(path); !up.empty(); up = parent_path(up)) {
      if (context_->find(up) == context_->end() && walker_->nodes.find(up) == walker_->nodes.end() &&
          walker_->wholes.find(up) == walker_->wholes.end()) {
        continue;
      }
      auto base = value_at(up, depth + 1);
      if (!base) return std::nullopt;
      return descend(*base, path.substr(up.size()));
    }
    return std::nullopt;
  }

  // A copy by name reads back as what it copies, every literal inside as its target wrote
  // it, where `copy` (the literal of the value at `target`) is the computed form: each
  // timestamp takes the text written at its place in the target (its offset and every digit
  // of its fraction, where the computed form is UTC to milliseconds), and each enum value
  // stays that enum value (the computed form is its number). A timestamp a function computed
  // is stored in the computed form, which the copy then keeps too.
  void keep_written_literals(AstValue& copy, std::string_view target) {
    std::vector<std::pair<AstValue*, std::string>> stack;
    stack.emplace_back(&copy, std::string(target));
    while (!stack.empty()) {
      AstValue* at = stack.back().first;
      const std::string path = std::move(stack.back().second);
      stack.pop_back();
      auto items = [&](std::vector<AstValue>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) stack.emplace_back(&list[i], fmt::format("{}[{}]", path, i));
      };
      if (auto* a = at->as<AstValue::Array>()) {
        items(a->values);
      } else if (auto* n = at->as<AstValue::NestedArray>()) {
        items(n->values);
      } else if (auto* c = at->as<AstValue::PrefixedConstructor>()) {
        items(c->arguments);
      } else if (auto* o = at->as<AstValue::Object>()) {
        for (ObjectProperty& member : o->properties) stack.emplace_back(&member.value, path + "." + member.key);
      } else if (auto it = walker_->nodes.find(path); it != walker_->nodes.end()) {
        if (const auto* written = it->second->as<AstValue::Timestamp>(); written && at->is<AstValue::Timestamp>()) {
          at->as<AstValue::Timestamp>()->value = written->value;
        } else if (const auto* e = it->second->as<AstValue::EnumValue>()) {
          *at = AstValue(AstValue::EnumValue{e->enum_name, e->value, at->position()});
        }
      }
    }
  }

  void trace(std::string_view line) {
    if (!options_.trace || trace_lines_ >= kMaxResolutionTraceLines) return;
    ++trace_lines_;
    em_->log_debug(line);
  }

  void evaluate(PendingNode& p) {
    // Once one value was too large, nothing more is computed: each further copy of a large
    // value would cost as much again before it could be refused.
    if (resolved_size_.values > kMaxResolvedValues) {
      return fail(p, fmt::format("Skipped {}: the values computed before it are as large as one load may compute", p.path));
    }
    // The clock is read only for the trace line that shows it.
    const auto timer = options_.trace ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const Position position = p.node->position();
    if (auto* id = p.node->as<AstValue::Identifier>()) {
      // Told with the reference's own place: the path alone does not say which line wrote it.
      auto unresolved = [&] {
        fail(p, fmt::format("Unresolved reference '{}' at {}{}{}", id->value, p.path, position.message_suffix(),
                            literal_spelling_hint(id->value)));
      };
      if (p.names.empty()) return unresolved();
      const std::string& target = p.names.front().second;
      auto value = value_at(target);
      if (!value) return unresolved();
      // An alias of an enum entry is that enum value, not only its number; so is an enum
      // value inside what it copies, and a timestamp keeps its offset and every digit as written.
      auto literal = value_to_ast_value(*value, position);
      if (!literal) return store(p, std::move(*value), position, timer);
      keep_written_literals(literal.value(), target);
      return store(p, std::move(*value), position, timer, std::move(literal).value());
    }
    FunctionInterpreter& interpreter = this->interpreter();
    // Copies and built-in calls made for this value count against the load's work budget.
    const WorkMeterScope metered = interpreter.metering();
    ExecutionContext data_context("<data>");
    const Frame frame{data_context, *p.table_variables, nullptr};
    // The names read become the values they name, so evaluation never searches for them. A
    // value that reads back as itself is bound under its path (a name no source can write)
    // and shared, whatever it holds; any other becomes its literal. The node as written
    // stays as it is: the evaluation works on a copy, made only when a name is bound in it.
    std::optional<AstValue> bound;
    if (!p.names.empty()) bound.emplace(p.node->clone());
    auto bind = [&](const std::string& name, Position at) -> std::optional<AstValue> {
      auto it = std::find_if(p.names.begin(), p.names.end(), [&](const auto& entry) { return entry.first == name; });
      if (it == p.names.end()) return std::nullopt;
      const std::string& path = it->second;
      if (data_context.is_defined(path)) return AstValue(AstValue::Identifier{path, at});
      auto value = value_at(path);
      if (!value) return std::nullopt;
      if (is_literal_form(*value)) {
        (void)data_context.declare(path, std::move(*value));
        return AstValue(AstValue::Identifier{path, at});
      }
      auto literal = value_to_ast_value(*value, position);
      if (!literal) return std::nullopt;
      return std::move(literal).value();
    };
    if (bound) visit_names(*bound, bind);
    const AstValue& node = bound ? *bound : *p.node;
    if (auto* call = node.as<AstValue::QuickFuncCall>()) {
      const CallTarget& target = targets_[static_cast<std::size_t>(&p - walker_->pending.data())];
      if (target.error) return fail(p, *target.error);
      if (const BudgetSpentApart* spent = spent_apart_at(position)) {
        return fail(p, execution_failed(target.function, p.path, spent->error));
      }
      // The DATA values the body reads by name, tables and group arrays included, are in the
      // context before it runs (one that cannot be built is left for the body to report).
      for (const std::string& read : p.body_paths) {
        if (context_->find(read) == context_->end()) (void)value_at(read);
      }
      auto arguments = interpreter.bind_call_arguments(call->arguments, frame);
      if (!arguments) {
        report_undefined_argument(target.function, p.path, arguments.error());
        return fail(p, execution_failed(target.function, p.path, arguments.error()));
      }
      ExecutionContext callee(call->function_name);
      auto result = interpreter.call_quick_function_with_values(*target.decl, std::move(arguments).value(), callee,
                                                                *p.table_variables, target.ns);
      if (!result) {
        InterpreterError error = std::move(result).error();
        interpreter.name_file(error, target.ns, nullptr, position);
        note_spent_apart(position, error);
        return fail(p, execution_failed(target.function, p.path, error));
      }
      ++calls_resolved_;
      return store(p, std::move(result).value(), position, timer);
    }
    auto evaluation_failed = [&](std::string_view error) {
      fail(p, fmt::format("Evaluation of the value at {} failed: {}", p.path, error));
    };
    if (const BudgetSpentApart* spent = spent_apart_at(position)) return evaluation_failed(spent->error);
    EvalResult<QelValue> result = [&]() -> EvalResult<QelValue> {
      if (auto* x = node.as<AstValue::Expression>()) {
        if (!x->expr) return Err(InterpreterError{InterpreterError::InvalidOperation{"empty expression", position}});
        return interpreter.evaluate(*x->expr, frame);
      }
      return interpreter.evaluate_value(node, frame);
    }();
    if (!result) {
      note_spent_apart(position, result.error());
      return evaluation_failed(result.error().to_string());
    }
    store(p, std::move(result).value(), position, timer);
  }

  // The calls computed apart from the tree, before any DATA value is in the data context
  // (an empty scope context too): a body that reads one fails. Charged and bounded as the
  // tree's calls are; the first failure ends them.
  void evaluate_literal_calls() {
    FunctionInterpreter& interpreter = this->interpreter();
    static const ScopeContext kNoScope;
    ExecutionContext data_context("<data>");
    const Frame frame{data_context, kNoScope, nullptr};
    ExecutionContext callee("");  // one for every call, emptied before each
    std::vector<QelValue> values;  // each call's argument values, in turn
    // The functions called so far (a few), each found and checked once.
    std::vector<std::pair<std::string_view, const QuickFunctionDecl*>> known;
    std::size_t computed = 0;
    LiteralCalls& calls = *options_.literal_calls;
    for (std::size_t at = 0; at < calls.size(); ++at) {
      const LiteralCall call = calls.call(at);
      auto failed = [&](std::string_view why) {
        errors_.push_back(fmt::format("The call of '{}'{} was not computed apart: {}", call.function,
                                      call.position.message_suffix(), why));
      };
      if (interrupt_requested_every(++computed)) return failed(kInterruptedText);
      if (interpreter.budget_spent()) return failed("the budget is spent");
      if (resolved_size_.values > kMaxResolvedValues) return failed("too many values");
      const WorkMeterScope metered = interpreter.metering();
      auto seen = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == call.function; });
      if (seen == known.end()) {
        const QuickFunctionDecl* found = interpreter.find_function(call.function);
        if (found == nullptr) return failed("no such function");
        if (!body_reads(found, nullptr).empty()) return failed("its body reads names");
        seen = known.emplace(known.end(), call.function, found);
      }
      const QuickFunctionDecl* decl = seen->second;
      // Arguments past the parameters are warned about by the DATA analysis, which the whole
      // compile runs.
      if (call.argument_count > decl->parameters.size()) return failed("more arguments than parameters");
      values.clear();
      for (std::size_t token = 0; token < call.arguments.size();) {
        // A literal of one token, most arguments, goes straight to the values.
        if (std::optional<QelValue> value = literal_token_value(call.arguments[token])) {
          if (auto unbound = interpreter.take_literal_argument_steps(1, frame, call.position)) {
            return failed(unbound->to_string());
          }
          values.push_back(std::move(*value));
          ++token;
        } else {
          QelValue& made = values.emplace_back();
          if (std::string why = literal_argument(call.arguments, token, interpreter, frame, call.position, made);
              !why.empty()) {
            return failed(why);
          }
        }
        if (token < call.arguments.size() && call.arguments[token].token_type.is_symbol(',')) ++token;
      }
      callee.reuse_for(call.function);
      auto result = interpreter.call_with_values(*decl, values, callee, kNoScope, nullptr);
      if (!result) {
        note_spent_apart(call.position, result.error());
        return failed(result.error().to_string());
      }
      ++calls_resolved_;
      if (interpreter.budget_spent()) return failed("the budget is spent");
      QelValue value = std::move(result).value();
      if (!count_resolved(value)) return failed("too large");
      if (interpreter.is_lambda_value(value)) return failed("a function");
      // The value of the literal the tree would take: the plain kinds are their own; any
      // other the tree writes as a literal, of which only a text is plain.
      switch (value.qel_type) {
        case QelType::Int:
        case QelType::Long:
        case QelType::Float:
        case QelType::Double:
        case QelType::String:
        case QelType::Bool:
        case QelType::Null: break;
        default: {
          auto literal = value_to_ast_value(value, call.position);
          const auto* text = literal ? literal->as<AstValue::String>() : nullptr;
          if (text == nullptr) return failed("not a plain value");
          value = QelValue::make_string(text->value);
        }
      }
      calls.computed(at, std::move(value));
      ++values_resolved_;
    }
  }

  // A name passed to a function that matches nothing, said in words for the failure's
  // detail (the failure's own text is the error's debug form): "undefined name 'x' in
  // argument 1 of f(), at DATA.a, line 6".
  void report_undefined_argument(std::string_view function, std::string_view path, const InterpreterError& error) {
    const auto* argument = error.as<InterpreterError::ParameterEvalFailed>();
    if (argument == nullptr) return;
    const InterpreterError* inner = argument->inner.get();
    // A nested call's argument wraps its own; the nesting follows argument expressions,
    // which the parser bounds.
    while (const auto* nested = inner->as<InterpreterError::ParameterEvalFailed>()) inner = nested->inner.get();
    const auto* undefined = inner->as<InterpreterError::UndefinedVariable>();
    if (undefined == nullptr) return;
    const Position at = undefined->position;
    em_->report_value_resolution_error(
        ValueResolutionErrorKind::UndefinedVariable,
        fmt::format("undefined name '{}' in argument {} of {}(), at {}, line {}", undefined->name, argument->index + 1,
                    function, path, at.line),
        static_cast<std::uint32_t>(at.line), static_cast<std::uint32_t>(at.column), "DATA", undefined->name,
        std::string(function));
  }

  static std::string execution_failed(std::string_view function, std::string_view path, const InterpreterError& error) {
    return execution_failed(function, path, error.to_string());
  }
  static std::string execution_failed(std::string_view function, std::string_view path, std::string_view error) {
    return fmt::format("Execution of '{}' at {} failed: {}", function, path, error);
  }

  // A value that failed at `position` with `error` having spent the evaluation budget, told
  // to the compile that follows when this one gives way (see BudgetSpentApart).
  void note_spent_apart(Position position, const InterpreterError& error) {
    if (options_.spent_apart_out == nullptr || !interpreter().budget_spent()) return;
    options_.spent_apart_out->emplace(BudgetSpentApart{position, error.to_string(), interpreter().spent_budget()});
  }
  // The failure a compile before this one found spending the budget in the value at
  // `position`, if this is that value; its spending becomes this resolution's, so that what
  // follows finds the budget spent as it would have.
  const BudgetSpentApart* spent_apart_at(Position position) {
    const BudgetSpentApart* spent = options_.spent_apart;
    if (spent == nullptr || spent->position != position) return nullptr;
    interpreter().spend(spent->spent);
    return spent;
  }

  // `node`, when given, is the literal to write instead of the value's own.
  // Counts a computed value into what the load has computed: its size, or nullopt (and
  // nothing more is computed) once the load's values pass their bounds.
  std::optional<ValueSize> count_resolved(const QelValue& value) {
    const ValueSize size = measure_value(value, kMaxResolvedValues - resolved_size_.values);
    resolved_size_.values += size.values;
    resolved_size_.text_bytes += size.text_bytes;
    if (resolved_size_.values <= kMaxResolvedValues && resolved_size_.text_bytes <= kMaxResolvedTextBytes) return size;
    resolved_size_.values = kMaxResolvedValues + 1;
    return std::nullopt;
  }

  void store(PendingNode& p, QelValue value, Position position, std::chrono::steady_clock::time_point timer,
             std::optional<AstValue> node = std::nullopt) {
    // A value whose computation ran out of budget on its last step is not kept: a walk the
    // budget stopped (an equality, a text) gave no real answer.
    if (interpreter_ && interpreter_->budget_spent()) {
      return fail(p, fmt::format("Evaluation of the value at {} failed: {}", p.path,
                                 interpreter_->budget_exhausted("<data>", position).to_string()));
    }
    // An entry declared with a type holds the value computed for it as that type, by the
    // rule a function's result or a typed variable follows. A DATA entry declared <hex> also
    // takes a whole number, as it does when written (`mask<hex> = 0xFF`).
    const bool hex_number = p.declared != nullptr && p.declared->kind() == DataType::Hex &&
                            (value.qel_type == QelType::Int || value.qel_type == QelType::Long);
    if (p.declared != nullptr && !hex_number) {
      bool converted = false;
      if (!hold_as_declared(*p.declared, value, &converted)) {
        return fail(p, fmt::format("{} is declared <{}> but the value computed for it ({}) is {}", p.path,
                                   p.declared->to_string(), position.to_string(), not_held_text(*p.declared, value)));
      }
      if (converted) node.reset();  // the literal as written no longer spells the value
    }
    const std::optional<ValueSize> size = count_resolved(value);
    if (!size) {
      return fail(p, fmt::format("The value computed at {} is too large: the values one load computes may hold at most "
                                 "{} values and {} bytes of text together",
                                 p.path, kMaxResolvedValues, kMaxResolvedTextBytes));
    }
    // A computed value nests no deeper than a literal written in its place may: the text
    // form, and so every export that goes through it, could not hold it. (A scalar adds no
    // level to the tree it is written into.)
    if (size->depth > 0 && p.depth + size->depth > data_analysis::kMaxValueDepth) {
      return fail(p, fmt::format("The value computed at {} is nested {} levels deep; a DATA value may be nested at most "
                                 "{} levels",
                                 p.path, p.depth + size->depth, data_analysis::kMaxValueDepth));
    }
    auto is_function = [this](const QelValue& v) { return interpreter_ && interpreter_->is_lambda_value(v); };
    if (auto fault = unstorable_part(value, p.path, position, is_function)) return fail(p, std::move(*fault));
    if (node) {
      *p.node = std::move(*node);
    } else {
      auto literal = value_to_ast_value(value, position);
      if (!literal) return fail(p, fmt::format("The value computed at {} cannot be stored: {}", p.path, literal.error()));
      *p.node = std::move(literal).value();
    }
    context_->insert_or_assign(std::string(p.path), std::move(value));
    p.state = PendingState::Resolved;
    ++values_resolved_;
    if (options_.trace) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - timer).count();
      trace(fmt::format("resolved {} ({:.3f}ms)", p.path, ms));
    }
  }

  // The interpreter borrows the script's functions for the resolution (nothing else reads
  // them meanwhile) instead of a copy; `finish` puts them back.
  FunctionInterpreter& interpreter() {
    if (!interpreter_) {
      std::vector<QuickFunctionDecl> functions;
      if (script_.quickfuncs) functions = std::move(script_.quickfuncs->entries);
      interpreter_.emplace(std::move(functions), &symbols_, context_, em_,
                           FunctionInterpreter::Options{options_.debug, options_.trace});
    }
    return *interpreter_;
  }

  ResolutionResult fail_early(std::string error) {
    ResolutionResult result;
    result.errors.push_back(std::move(error));
    result.script = std::move(script_);
    return result;
  }

  ResolutionResult finish() {
    if (options_.debug) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
      em_->log_info("[Phase 4.1] Resolution complete");
      em_->log_info(fmt::format("  Resolved: {}", values_resolved_));
      em_->log_info(fmt::format("  Failed:   {}", errors_.size()));
      em_->log_info(fmt::format("  Duration: {:.2f}ms", ms));
    }
    if (interpreter_ && script_.quickfuncs) {
      script_.quickfuncs->entries = std::move(*interpreter_).take_functions();
      interpreter_.reset();
    }
    ResolutionResult result;
    result.success = errors_.empty();
    result.errors = std::move(errors_);
    result.resolved_count = calls_resolved_;
    result.script = std::move(script_);
    return result;
  }

  QelScript script_;
  const SymbolTable& symbols_;
  SharedErrorManager em_;
  ValueResolverOptions options_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<SharedValues> context_;
  EnumNumberLookup enum_numbers_;
  std::optional<FunctionInterpreter> interpreter_;
  ASTWalker* walker_ = nullptr;
  /// Name -> its last-segment lookup (table variables aside, it depends on the name only).
  mutable TextMap<NameTarget> by_segment_memo_;
  /// Function -> the names its body (and what it calls) reads.
  std::unordered_map<const QuickFunctionDecl*, std::vector<std::string>> body_reads_;
  /// The function each pending call names (by pending index), found once.
  std::vector<CallTarget> targets_;
  std::vector<std::string> errors_;
  /// The entries left unresolved because the budget was spent before their turn.
  std::vector<std::string_view> left_by_budget_;
  std::uint64_t calls_resolved_ = 0;
  std::uint64_t values_resolved_ = 0;
  /// What the values computed so far hold together, against kMaxResolvedValues and
  /// kMaxResolvedTextBytes; past the value bound once a value was refused.
  ValueSize resolved_size_;
  std::size_t trace_lines_ = 0;
};

bool value_needs_resolution(const AstValue& v, std::size_t depth) {
  if (depth > kMaxAstDepth) return false;
  if (is_pending(v)) return true;
  auto any = [&](const std::vector<AstValue>& items) {
    return std::any_of(items.begin(), items.end(), [&](const AstValue& item) { return value_needs_resolution(item, depth + 1); });
  };
  if (auto* a = v.as<AstValue::Array>()) return any(a->values);
  if (auto* n = v.as<AstValue::NestedArray>()) return any(n->values);
  if (auto* c = v.as<AstValue::PrefixedConstructor>()) return any(c->arguments);
  if (auto* o = v.as<AstValue::Object>()) {
    return std::any_of(o->properties.begin(), o->properties.end(),
                       [&](const ObjectProperty& p) { return value_needs_resolution(p.value, depth + 1); });
  }
  return false;
}

}  // namespace

bool value_needs_computing(const AstValue& value) { return is_pending(value); }

bool data_needs_resolution(const DataSection& data) {
  for (const DataEntry& entry : data.entries) {
    if (auto* p = entry.as<DataEntry::SimpleProperty>()) {
      if (value_needs_resolution(p->value, 0)) return true;
    } else if (auto* t = entry.as<DataEntry::TableProperty>()) {
      for (const PropertyAssignment& property : t->properties) {
        if (value_needs_resolution(property.value, 0)) return true;
      }
    } else if (auto* g = entry.as<DataEntry::GroupArray>()) {
      for (const AstValue& item : g->items) {
        if (value_needs_resolution(item, 0)) return true;
      }
    } else if (auto* o = entry.as<DataEntry::ObjectProperty>()) {
      if (o->value && value_needs_resolution(*o->value, 0)) return true;
    }
  }
  return false;
}

ResolutionResult resolve_values(QelScript script, const SymbolTable& symbols, SharedErrorManager error_manager,
                                ValueResolverOptions options, std::chrono::steady_clock::time_point started) {
  return ValueResolver(std::move(script), symbols, std::move(error_manager), options, started).run();
}

}  // namespace zelk
