// Blocks and statements of QuickFunction bodies: return, if/elif/else, chk switches, let and
// const declarations, log:, assignments and expression statements.
#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionParsers/quickfuncs_parser.h"

namespace zelk::quickfuncs_parsing {

namespace {

/// `=`-ending bitwise operators are compound assignments ("&=", "<<=", ...).
bool is_bitwise_assign(const Token& t) {
  // The kind is tested first, so another token whose text ends in '=' does not count. With a
  // bitwise token, "&=" passes and "&" does not.
  if (t.kind() != TokenKind::BitwiseOp) return false;
  const std::string_view text = t.token_type.text();
  return !text.empty() && text.back() == '=';
}

// Both the value and the expression around it carry `p`, so a placeholder still has a source
// position.
Expression null_at(Position p) { return Expression(Expression::Value{AstValue(AstValue::Null{p}), p}); }

}  // namespace

// Reads from '{' through the matching '}' and returns the statements in source order. On an error
// it returns those read so far, so the caller can go on with a partial block. `nested` makes the
// block count as a nesting level; `unclosed`, when not empty, replaces the default text of the
// missing '}' report.
std::vector<Statement> QuickFuncsParser::parse_block(bool nested, std::string_view unclosed) {
  std::vector<Statement> statements;
  if (!expect_symbol('{')) return statements;
  std::optional<Nest> nest;
  if (nested) {
    // The guard is declared outside the `if`, so the level is held until the function returns,
    // across each nested parse_statement() call, and not just to the end of this branch.
    nest.emplace(*this, Nest::StatementBranch{});
    if (nest->over()) {
      report_too_deep(DepthSite::Statement);
      return statements;
    }
  }
  while (!stopping() && !at_end()) {
    skip_trivia();
    if (cur_is('}')) {
      advance();
      return statements;
    }
    // The section's own ')' is never a statement's: the block was left open before it (its
    // '}' taken by a string left open, or never written).
    if (at_section_close()) break;
    if (cur_is(';')) {  // an empty statement
      advance();
      continue;
    }
    // The end is tested again because skip_trivia() may have reached it. A false from
    // count_iteration() leaves the loop as the end of input does, so the block is then reported as
    // unclosed unless the parse is stopping.
    if (at_end() || !count_iteration()) break;
    // Trivia is already behind at this point, so an unchanged position later means that
    // parse_statement() consumed nothing.
    const std::size_t start = position();
    // A nullopt adds no statement but may still have consumed tokens, as with a `log` that lacks
    // its ':'.
    if (auto statement = parse_statement()) statements.push_back(std::move(*statement));
    if (position() == start && !at_end()) {
      // No statement could start here; a '}' still closes the block.
      if (cur_is('}')) {
        advance();
        return statements;
      }
      advance();
    }
  }
  // A block that never closes is an error, not a silent end of the function.
  if (!stopping()) {
    // Told where the block's last line ends, not at the section's close on a later line.
    const Token& at = at_section_close() && pos_ > 0 ? tokens_[pos_ - 1] : cur();
    report_at(ParserErrorKind::MissingToken, unclosed.empty() ? std::string("Expected '}'") : std::string(unclosed), at);
  }
  return statements;
}

// Picks the statement form from its first token: fixed keywords, then `log`, then forms known from
// other languages, then assignment, and last a plain expression. Returns nullopt at the end of
// input, before a '}' and for a faulty `log`.
std::optional<Statement> QuickFuncsParser::parse_statement() {
  skip_trivia();
  if (at_end() || cur_is('}')) return std::nullopt;
  const Token& t = cur();
  const Position at = t.position();
  const std::string_view text = t.token_type.text();
  bool try_assignment = false;
  if (t.kind() == TokenKind::Keyword) {
    if (text == "if") return parse_if();
    if (text == "chk") return parse_switch();
    if (text == "let") return parse_variable_declaration(VariableKind::Let);
    if (text == "const") return parse_variable_declaration(VariableKind::Const);
    if (text == "return") return parse_return();
    // A keyword that is not reserved may serve as a variable name, so it can be the target of an
    // assignment.
    try_assignment = !reserved(text);
  } else if (t.kind() == TokenKind::Identifier) {
    // `log` arrives as an identifier and is matched in any letter case. The test comes before the
    // assignment path, so `log = 1` is read as a log statement and reported for its missing ':'.
    if (ascii_iequal(text, "log")) return parse_log();
    try_assignment = true;
  }
  // What no statement begins with, but other languages' statements do (a loop, a '#'
  // comment): said with what to write, then read past, so that one mistake is one report.
  if (auto meaning = likely_meaning(tokens_, pos_, TokenPlace::FunctionStatement)) {
    if (meaning->kind == LikelyMeaning::Kind::Loop) return parse_loop_attempt(std::move(meaning->text));
    report_here(ParserErrorKind::UnexpectedToken, std::move(meaning->text));
    skip_meaning_line();
    return Statement(Statement::ExpressionStatement{null_at(at), at});
  }
  if (try_assignment) {
    // Kept so the look past the name can be undone. In `total(a)` the token after the name is '(',
    // so the position returns to `total` and parse_expression() reads the whole call.
    const std::size_t name_index = pos_;
    std::string name(text);
    const bool keyword = t.kind() == TokenKind::Keyword;
    advance();
    skip_trivia();
    const Token& op = cur();
    // Arithmetic and bitwise forms share one node and are told apart by the operator text: `n +=
    // 2` is stored as "n", "+=" and 2. A keyword used as a name takes the arithmetic forms and
    // '=', but not the bitwise ones.
    if (op.kind() == TokenKind::ArithmeticAssignOp || (!keyword && is_bitwise_assign(op))) {
      std::string operator_text(op.token_type.text());
      advance();
      skip_trivia();
      Expression value = parse_expression(0);
      skip_trivia();
      skip_semicolon();
      return Statement(Statement::ArithmeticAssignment{std::move(name), std::move(operator_text), std::move(value),
                                                       at});
    }
    // The target is a single name. In `a.b = 1` the token after `a` is '.', so this test fails and
    // the text is read as an expression.
    if (op.token_type.is_symbol('=')) {
      advance();
      skip_trivia();
      Expression value = parse_expression(0);
      skip_trivia();
      skip_semicolon();
      return Statement(Statement::Assignment{std::move(name), std::move(value), at});
    }
    pos_ = name_index;  // not an assignment: the name starts an expression
  }
  Expression expression = parse_expression(0);
  skip_trivia();
  skip_semicolon();
  return Statement(Statement::ExpressionStatement{std::move(expression), at});
}

// Stops at the first token of another line, and before the section's closing ')', which the
// callers still need to see.
void QuickFuncsParser::skip_meaning_line() {
  const std::uint32_t line = cur().line;
  while (!at_end() && !at_section_close() && cur().line == line) advance();
}

Statement QuickFuncsParser::parse_loop_attempt(std::string message) {
  // `while: n > 0 { ... }` as other languages loop: said with the form that repeats work
  // here, then read past (its head and block) so that one mistake is one report.
  const Position position = cur().position();
  // Taken before advance(), since the token after the loop word may already stand on another line.
  const std::uint32_t line = cur().line;
  report_here(ParserErrorKind::UnexpectedToken, std::move(message));
  advance();
  // The head (`i < 3`, `x in items`, `(let i = 0; i < n; i++)`) is no expression of this
  // language: passed up to the block's '{' on the word's line.
  std::size_t depth = 0;
  // A '{' inside brackets belongs to the head. In `while (f({a: 1})) {` the depth is 2 at the
  // first '{' and back to 0 at the second, where the loop stops.
  while (!stopping() && !at_end() && !at_section_close() && cur().line == line && (depth > 0 || !cur_is('{'))) {
    if (cur_is('(') || cur_is('[')) ++depth;
    // The test for a depth above 0 keeps a stray closing bracket from wrapping the unsigned
    // counter around.
    if ((cur_is(')') || cur_is(']')) && depth > 0) --depth;
    advance();
  }
  // The block is parsed, not just skipped, so inner braces pair up and mistakes inside it are
  // still reported. Its statements are discarded.
  if (!stopping() && cur_is('{')) (void)parse_block(true);
  return Statement(Statement::ExpressionStatement{null_at(position), position});
}

Statement QuickFuncsParser::parse_return() {
  const Position position = cur().position();
  advance();
  skip_trivia();
  // A bare `return` has the value null, placed at the `return` keyword itself.
  Expression value = cur_is(';') || cur_is('}') ? null_at(position) : parse_expression(0);
  skip_trivia();
  skip_semicolon();
  return Statement(Statement::Return{std::move(value), position});
}

std::optional<Statement> QuickFuncsParser::parse_log() {
  const Position position = cur().position();
  advance();
  skip_trivia();
  if (!cur_is(':')) {
    report_here(ParserErrorKind::MissingToken, "Expected ':' after 'log'");
    // The word `log` is consumed but the token after it is not: in `log 5` the 5 is read next, as
    // a statement of its own.
    return std::nullopt;
  }
  advance();
  skip_trivia();
  Expression value = parse_expression(0);
  skip_trivia();
  skip_semicolon();
  return Statement(Statement::Log{std::move(value), position});
}

// Reads `let` or `const`, an optional `mut`, the name, an optional type and the required '=' with
// its value. If the name or the '=' is missing, a null expression statement takes the place of the
// declaration, and the token found there is left for the next statement.
Statement QuickFuncsParser::parse_variable_declaration(VariableKind kind) {
  const Position position = cur().position();
  const std::string_view keyword = kind == VariableKind::Let ? "let" : "const";
  advance();
  skip_trivia();
  bool is_mutable = false;
  if (cur_is_keyword("mut")) {
    if (kind == VariableKind::Let) {
      is_mutable = true;
    } else {
      // After the report `mut` is still consumed and `is_mutable` stays false, so the rest is read
      // as an ordinary `const`.
      report_here(ParserErrorKind::InvalidOperation, "'const' declarations cannot be mutable — use 'let mut' instead",
                  "Replace 'const' with 'let mut'");
    }
    advance();
    skip_trivia();
  }
  const Token& name_token = cur();
  if (!(name_token.kind() == TokenKind::Identifier ||
        (name_token.kind() == TokenKind::Keyword && !reserved(name_token.token_type.text())))) {
    report_here(ParserErrorKind::MissingToken, fmt::format("Expected variable name after '{}'", keyword));
    return Statement(Statement::ExpressionStatement{null_at(position), position});
  }
  std::string name(name_token.token_type.text());
  advance();
  skip_trivia();
  std::optional<DataType> type;
  if (cur_is('<')) type = parse_type_annotation();
  skip_trivia();
  // `let x<int>= 1`: the '=' came with the closing '>' of the annotation.
  if (pending_eq) {
    // There is no advance(), as the token holding the '=' is already consumed. The flag must be
    // cleared here: left set, it would let a later `let y 2` pass as if its '=' had been written.
    pending_eq = false;
  } else if (cur_is('=')) {
    advance();
  } else {
    report_here(ParserErrorKind::MissingToken, fmt::format("Expected '=' after variable declaration '{}'", name));
    return Statement(Statement::ExpressionStatement{null_at(position), position});
  }
  skip_trivia();
  Expression value = parse_expression(0);
  skip_trivia();
  skip_semicolon();
  return Statement(Statement::VariableDeclaration{kind, is_mutable, std::move(name), type, std::move(value), position});
}

// Reads the one statement of a branch without braces. It takes a nesting level because it can
// recurse: each `else if:` goes through parse_statement() back into parse_if(). The result is
// empty when the limit is passed or no statement could be read.
std::vector<Statement> QuickFuncsParser::parse_single_statement_branch() {
  std::vector<Statement> branch;
  Nest nest(*this, Nest::StatementBranch{});
  if (nest.over()) {
    report_too_deep(DepthSite::Statement);
    return branch;
  }
  if (auto statement = parse_statement()) branch.push_back(std::move(*statement));
  return branch;
}

Statement QuickFuncsParser::parse_if() {
  const Position position = cur().position();
  advance();
  if (!expect_keyword_colon("if", "if: condition { ... }")) {
    // The placeholder has a false condition and no branches, so it stands for an `if` that does
    // nothing.
    return Statement(Statement::If{Expression(Expression::Value{AstValue(AstValue::Boolean{false, position}), position}),
                                   {}, {}, std::nullopt, position});
  }
  skip_trivia();
  Expression condition = parse_expression(0);
  skip_trivia();
  std::vector<Statement> then_branch;
  if (cur_is('{')) {
    then_branch = parse_block(true);
  } else if (cur_is_keyword("then")) {
    advance();
    skip_trivia();
    then_branch = parse_single_statement_branch();
  } else {
    if (!stopping()) report_here(ParserErrorKind::MissingToken, "Expected '{' or 'then' after if condition");
    return Statement(Statement::If{std::move(condition), {}, {}, std::nullopt, position});
  }
  // Trivia may stand between the branch and a following `elif` or `else`; without this skip the
  // keyword tests below would miss them.
  skip_trivia();

  // The clauses are read in a loop, as written, and kept as one flat list: no nesting level.
  std::vector<ElifClause> clauses;
  while (!stopping() && cur_is_keyword("elif")) {
    const Position clause_position = cur().position();
    advance();
    skip_trivia();
    // Leaving the loop keeps the clauses already read, and an `else` that comes next is still
    // accepted.
    if (!expect_keyword_colon("elif", "elif: condition { ... }")) break;
    skip_trivia();
    Expression clause_condition = parse_expression(0);
    skip_trivia();
    // Unlike `if`, an `elif` has no `then` form; its body must be a block.
    if (!cur_is('{')) {
      if (!stopping()) report_here(ParserErrorKind::MissingToken, "Expected '{' after elif condition");
      break;
    }
    std::vector<Statement> block = parse_block(true);
    clauses.push_back(ElifClause{std::move(clause_condition), std::move(block), clause_position});
    skip_trivia();
  }
  // nullopt means that there is no else branch, while `else { }` gives a branch with an empty
  // list.
  std::optional<std::vector<Statement>> else_branch;
  if (!stopping() && cur_is_keyword("else")) {
    advance();
    skip_trivia();
    if (cur_is(':')) {
      // `else:` as `if:` is written: said, and read on as the `else` meant.
      report_here(ParserErrorKind::UnexpectedToken, "Unexpected ':' after 'else': the form is `else { ... }`");
      advance();
      skip_trivia();
    }
    if (cur_is('{')) {
      else_branch = parse_block(true);
    } else {
      std::vector<Statement> branch = parse_single_statement_branch();
      // An empty result means that no statement was read, so the `if` is kept as one without an
      // else.
      if (!branch.empty()) else_branch = std::move(branch);
    }
  }
  return Statement(
      Statement::If{std::move(condition), std::move(then_branch), std::move(clauses), std::move(else_branch), position});
}

// Reads `chk: value { ... }`. Ordinary cases are gathered in source order and the `miss` case is
// kept apart from them. Without the colon or either brace, the result is a switch with no cases;
// once the value has been read, it is kept.
Statement QuickFuncsParser::parse_switch() {
  const Position position = cur().position();
  advance();
  if (!expect_keyword_colon("chk", "chk: value { -> case then ... }")) {
    return Statement(Statement::Switch{null_at(position), {}, std::nullopt, position});
  }
  skip_trivia();
  Expression expression = parse_expression(0);
  skip_trivia();
  if (stopping() || !expect_symbol('{')) {
    return Statement(Statement::Switch{std::move(expression), {}, std::nullopt, position});
  }
  std::vector<SwitchCase> cases;
  std::optional<SwitchCase> default_case;
  while (!stopping()) {
    skip_trivia();
    if (cur_is('}') || at_end()) break;
    const Position case_position = cur().position();
    if (cur().kind() != TokenKind::SwitchCase) {
      report_here(ParserErrorKind::UnexpectedToken, "Expected '->' to begin switch case", "Each case must start with '->'");
      // Moving on by one token guarantees progress; the loop tries again until it meets a '->',
      // the '}' or the end.
      advance();
      continue;
    }
    advance();
    skip_trivia();
    if (cur_is_keyword("miss")) {
      advance();
      skip_trivia();
      std::vector<Statement> statements = parse_case_body();
      // The null is just a filler: the default is known by its own slot, so a written `-> null`
      // remains an ordinary case. If `miss` appears twice, the later one replaces the earlier.
      default_case = SwitchCase{AstValue(AstValue::Null{case_position}), std::move(statements), case_position};
    } else {
      AstValue value = parse_case_value();
      skip_trivia();
      std::vector<Statement> statements = parse_case_body();
      cases.push_back(SwitchCase{std::move(value), std::move(statements), case_position});
    }
    skip_trivia();
  }
  if (stopping() || !expect_symbol('}')) {
    // Cases already read are dropped here, and the switch keeps just its value.
    return Statement(Statement::Switch{std::move(expression), {}, std::nullopt, position});
  }
  return Statement(Statement::Switch{std::move(expression), std::move(cases), std::move(default_case), position});
}

// After `=>` or `then` the body is one statement; without them it must be a block. On any other
// token the body is empty and that token is left for the loop in parse_switch().
std::vector<Statement> QuickFuncsParser::parse_case_body() {
  skip_trivia();
  if (cur().kind() == TokenKind::Arrow || cur_is_keyword("then")) {
    advance();
    skip_trivia();
    return parse_single_statement_branch();
  }
  if (cur_is('{')) return parse_block(true);
  report_here(ParserErrorKind::MissingToken, "Expected 'then', '=>', or '{' after switch case value");
  return {};
}

// Reads a case label as a value, not as a general expression, so operators and calls are not
// handled. Apart from the end of input, tokens that fit no form are taken as identifiers by their
// lexeme.
AstValue QuickFuncsParser::parse_case_value() {
  const Token& t = cur();
  const Position p = t.position();
  if (at_end()) return AstValue(AstValue::Null{p});
  if (auto literal = literal_value(t)) {
    advance();
    return std::move(*literal);
  }
  switch (t.kind()) {
    case TokenKind::Keyword: {
      std::string word(t.token_type.text());
      advance();
      if (word == "null") return AstValue(AstValue::Null{p});
      // Keywords other than `null` are accepted as labels under their own spelling, reserved ones
      // included.
      return AstValue(AstValue::Identifier{std::move(word), p});
    }
    case TokenKind::Identifier: {
      std::string name(t.token_type.text());
      advance();
      // Joins a dotted name into one identifier: `Color.Dark.Red` becomes "Color.Dark.Red". The
      // bound protects the look at the token after the '.'. Trivia is not skipped, so the parts
      // must follow each other directly.
      while (cur_is('.') && position() + 1 < tokens_.size()) {
        const Token& segment = tokens_[position() + 1];
        if (!(segment.kind() == TokenKind::Identifier ||
              (segment.kind() == TokenKind::Keyword && !reserved(segment.token_type.text())))) {
          // The '.' is left unread, so the label ends with the last complete part.
          break;
        }
        name += '.';
        name += segment.token_type.text();
        advance();
        advance();
      }
      return AstValue(AstValue::Identifier{std::move(name), p});
    }
    case TokenKind::InterpolatedString: return expression_to_value(parse_interpolated_string());
    case TokenKind::Symbol:
      if (t.token_type.is_symbol('[')) return expression_to_value(parse_array_literal());
      // A '{' straight after '->' therefore opens an object label, not the body of the case.
      if (t.token_type.is_symbol('{')) return expression_to_value(parse_object_literal());
      break;
    default: break;
  }
  std::string lexeme = t.token_type.lexeme();
  // Consuming the token even when it fits no form lets parse_switch() move forward.
  advance();
  return AstValue(AstValue::Identifier{std::move(lexeme), p});
}

}  // namespace zelk::quickfuncs_parsing
