/*
 * Walks the bodies of parsed QuickFunctions and records, by source place, which names refer to a
 * variable already bound there. The token entry point cuts out each QUICKFUNCS section, parses it
 * with a scratch manager and passes the result to the walker, which keeps one scope stack while it
 * descends through statements, expressions and values. Findings of several sections add up in one
 * BoundNames, but a single section that fails to parse cleanly voids the whole answer. The scope
 * holds views into the parsed tree, so the tree must outlive the walk; the result holds only
 * numbers and its own strings.
 */
#include "Compiler/Core/Functions/bound_names.h"

#include <string_view>

#include "Compiler/AST/ast_children.h"
#include "Compiler/Core/SectionParsers/quickfuncs_section_parser.h"
#include "ErrorManager/error_manager.h"

namespace zelk {
namespace {

std::uint64_t key_of(Position p) { return place_key(p.line, p.column); }

// The names bound at the point of the walk, as a stack that a block or a lambda winds back to
// where it found it when it ends.
class Scope {
 public:
  // One name may be bound several times. With a parameter x and a lambda parameter x the count is
  // 2; leaving the lambda lowers it to 1, and x is still bound.
  void bind(std::string_view name) {
    stack_.push_back(name);
    ++counts_[name];
  }
  // DATA always names the data section, whatever a body binds.
  bool has(std::string_view name) const { return name != "DATA" && counts_.contains(name); }
  std::size_t mark() const { return stack_.size(); }
  void unwind(std::size_t mark) {
    while (stack_.size() > mark) {
      auto it = counts_.find(stack_.back());
      // A count of zero must be erased, not kept, because has() and names() go by the presence of
      // the key.
      if (--it->second == 0) counts_.erase(it);
      stack_.pop_back();
    }
  }
  // Gives each bound name once, in no fixed order, copied because the views do not outlive the
  // tree.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    out.reserve(counts_.size());
    for (const auto& [name, count] : counts_) out.emplace_back(name);
    return out;
  }
  bool empty() const { return stack_.empty(); }

 private:
  std::vector<std::string_view> stack_;
  std::unordered_map<std::string_view, std::size_t> counts_;
};

class BoundWalker {
 public:
  explicit BoundWalker(BoundNames& out) : out_(out) {}

  void function(const QuickFunctionDecl& f) {
    out_.declarations.insert(key_of(f.position));
    // Defaults are evaluated before the parameters exist.
    for (const auto& p : f.parameters) {
      if (p.default_value) expression(*p.default_value, 0);
    }
    for (const auto& p : f.parameters) {
      out_.names.insert(key_of(p.position));
      scope_.bind(p.name);
    }
    block(f.body, 0);
    // Empties the scope, so no parameter of this function is taken for bound in the next one.
    scope_.unwind(0);
  }

 private:
  // The statements of one block run in order: what one declares binds the uses after it.
  void block(const std::vector<Statement>& statements, std::size_t depth) {
    const std::size_t mark = scope_.mark();
    for (const auto& s : statements) statement(s, depth);
    scope_.unwind(mark);
  }

  void statement(const Statement& s, std::size_t depth) {
    // Stopping here records nothing for what lies deeper, which errs on the permitted side: an
    // unrecorded use still counts as a possible DATA read.
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    if (const auto* v = s.as<Statement::VariableDeclaration>()) {
      // Visited before the name is bound: in `let port = port` the right-hand port is not the new
      // variable and may read DATA.
      expression(v->value, d);
      scope_.bind(v->variable_name);
      return;
    }
    if (const auto* a = s.as<Statement::Assignment>()) {
      // After it the name is a variable, assigned or declared.
      expression(a->value, d);
      scope_.bind(a->variable);
      return;
    }
    // Conditions are walked in the surrounding scope, and each branch unwinds before the next
    // begins. A name declared in the then branch is therefore unbound in the elif conditions, in
    // the else branch and after the statement.
    if (const auto* i = s.as<Statement::If>()) {
      expression(i->condition, d);
      block(i->then_branch, d);
      for (const auto& clause : i->elif_clauses) {
        expression(clause.condition, d);
        block(clause.block, d);
      }
      if (i->else_branch) block(*i->else_branch, d);
      return;
    }
    if (const auto* w = s.as<Statement::Switch>()) {
      expression(w->expression, d);
      // Only the statements of a case are walked, each case in a scope of its own; the case values
      // are passed over.
      for (const auto& c : w->cases) block(c.statements, d);
      if (w->default_case) block(w->default_case->statements, d);
      return;
    }
    for_each_child_of_statement(
        s, [&](const Statement& child) { statement(child, d); }, [&](const Expression& x) { expression(x, d); },
        [&](const AstValue& v) { value(v, d); }, CaseValues::Skip);
  }

  void expression(const Expression& e, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    // Only the first segment decides: `cfg.port` is recorded when cfg is bound, whatever port is,
    // and under the place of the whole expression.
    auto at = [&](const Expression& x) {
      if (const auto* id = x.as<Expression::Identifier>()) {
        if (scope_.has(id->name)) out_.names.insert(key_of(id->position));
      } else if (const auto* q = x.as<Expression::QualifiedIdentifier>()) {
        if (!q->parts.empty() && scope_.has(q->parts.front())) out_.names.insert(key_of(q->position));
      } else if (const auto* o = x.as<Expression::ObjectAccess>()) {
        if (!o->path.empty() && scope_.has(o->path.front())) out_.names.insert(key_of(o->position));
      }
    };
    at(e);
    // Links handed to the last callback are only tested with `at`, not passed to expression(), so
    // they use up no depth here.
    for_each_child_expression_flat(
        e, [&](const Expression& child) { expression(child, d); }, [&](const AstValue& v) { value(v, d); },
        [&](const Expression& link) {
          at(link);
          return true;
        });
  }

  void value(const AstValue& v, std::size_t depth) {
    if (depth > kMaxAstDepth) return;
    const std::size_t d = depth + 1;
    if (const auto* l = v.as<AstValue::Lambda>()) {
      out_.lambdas.insert(key_of(l->position));
      // Parameters go on top of what is already bound, so the body sees both; the unwind below
      // removes just the lambda's own names.
      const std::size_t mark = scope_.mark();
      for (const auto& p : l->parameters) scope_.bind(p);
      if (!l->statements.empty()) {
        block(l->statements, d);
      } else if (l->body) {
        expression(*l->body, d);
      }
      scope_.unwind(mark);
      return;
    }
    // Where nothing is bound no entry is made, so a place missing from the map means that no names
    // were bound there.
    if (const auto* text = v.as<AstValue::InterpolatedString>()) {
      // Its expressions are not looked into: they were read from the text alone, so their
      // places are not the source's.
      if (!scope_.empty()) out_.interpolations[key_of(text->position)] = scope_.names();
      return;
    }
    for_each_child_value(
        v, [&](const AstValue& child) { value(child, d); }, [&](const Expression& x) { expression(x, d); });
  }

  BoundNames& out_;
  Scope scope_;
};

}  // namespace

void collect_bound_names(const QuickFuncsSection& section, BoundNames& out) {
  // One walker can serve all functions because function() leaves its scope empty.
  BoundWalker walker(out);
  for (const auto& f : section.entries) walker.function(f);
}

SharedErrorManager silent_scratch_manager(const ErrorManagerSettings& settings) {
  SharedErrorManager manager = ErrorManager::new_shared();
  manager->configure(settings);
  // Drops the log lines only; has_errors() remains the way to learn whether the read failed.
  manager->set_log_sink([](std::string_view) {});
  return manager;
}

std::size_t section_end(std::span<const Token> tokens, std::size_t marker) {
  // Starts behind the marker, which is itself a section token and would end the search at once.
  std::size_t end = marker + 1;
  while (end < tokens.size() && !tokens[end].token_type.is_section() && tokens[end].kind() != TokenKind::EndOfFile) {
    ++end;
  }
  return end;
}

std::vector<Token> section_tokens(std::span<const Token> tokens, std::size_t marker, std::size_t& end) {
  end = section_end(tokens, marker);
  std::vector<Token> section(tokens.begin() + static_cast<std::ptrdiff_t>(marker + 1),
                             tokens.begin() + static_cast<std::ptrdiff_t>(end));
  // An empty section borrows the marker's place. The new token is built from this reference before
  // push_back can move the storage, so the reference is still valid when read. With the last token
  // at 4:10 the EndOfFile stands at 4:11.
  const Token& last = section.empty() ? tokens[marker] : section.back();
  section.push_back(Token{TokenType::bare(TokenKind::EndOfFile), last.line,
                          static_cast<std::uint32_t>(last.column) + 1, SectionKind::NoSection});
  return section;
}

std::optional<BoundNames> bound_names_in(std::span<const Token> tokens, const ErrorManagerSettings& settings,
                                         std::optional<ReadQuickFuncs>* read) {
  BoundNames bound;
  std::size_t sections = 0;
  bool wrote = false;  // a line a parse of its own would write again
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind() != TokenKind::SectionQuickFuncs) continue;
    std::size_t end = 0;
    const std::vector<Token> section = section_tokens(tokens, i, end);
    // A fresh manager per section keeps has_errors() about this section alone.
    SharedErrorManager scratch = silent_scratch_manager(settings);
    scratch->set_log_sink([&wrote](std::string_view) { wrote = true; });
    std::optional<QuickFuncsSection> parsed = QuickFuncsSectionParser(section, settings, scratch).parse();
    // Names collected from earlier sections are dropped as well, and `read` is cleared so that no
    // earlier section stays in it.
    if (!parsed || scratch->has_errors()) {
      if (read != nullptr) read->reset();
      return std::nullopt;
    }
    // Must run before `parsed` is moved from below.
    collect_bound_names(*parsed, bound);
    if (read != nullptr && ++sections == 1) {
      *read = ReadQuickFuncs{std::move(*parsed), section.size(), section.front().line, section.front().column};
    }
    // The loop's ++i then lands on `end`, which may itself be the next QUICKFUNCS marker.
    i = end - 1;
  }
  // No section at all clears `read` too, so a value the caller left in it does not survive.
  if (read != nullptr && (sections != 1 || wrote)) read->reset();
  return bound;
}

}  // namespace zelk
