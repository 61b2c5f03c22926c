// Expressions of QuickFunction bodies and parameter defaults: binary operators by precedence,
// the ternary, unary operators, literals, names and calls, member and index chains,
// parentheses, lambdas, array and object literals, the prefixed constructors and interpolated
// strings.
#include "Compiler/Core/Functions/bound_names.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionParsers/quickfuncs_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"

namespace zelk::quickfuncs_parsing {

namespace {

// A failed parse gives back this node as well as a written `null`, so a null in the tree does not
// prove that the source said `null`. Callers learn of a failure from stopping() or the reports,
// not from the value.
Expression null_at(Position p) { return Expression(Expression::Value{AstValue(AstValue::Null{p}), p}); }
// Used where there is no token whose position could be given, such as at the end of the input; 0,
// 0 is then the position in the tree.
Expression null_nowhere() { return null_at(Position{0, 0}); }

struct BinaryOperator {
  std::string_view text;
  int precedence;
};

/// Higher binds tighter; all are left-associative except "**". The ternary `? :` sits at 2.
constexpr BinaryOperator kBinaryOperators[] = {
    {"**", 13}, {"*", 12}, {"/", 12},  {"%", 12},  {"%%", 12}, {"%&", 12}, {"&%", 12}, {"+", 11},
    {"-", 11},  {"<<", 10}, {">>", 10}, {"<", 9},   {">", 9},   {"<=", 9},  {">=", 9},  {"==", 8},
    {"!=", 8},  {"&", 7},   {"^", 6},   {"|", 5},   {"&&", 4},  {"and", 4}, {"||", 3},  {"or", 3},
};
// Lower than the 3 of "||" and "or", so in `a || b ? c : d` the whole `a || b` is the condition.
constexpr int kTernaryPrecedence = 2;

// The filter that ends an expression: operator_text passes the text of every symbol and keyword,
// including ')' and ',', and only those found in the table give a precedence. Nothing found means
// that the operator loop in parse_expression stops and leaves the token alone.
std::optional<int> precedence_of(std::string_view text) {
  for (const BinaryOperator& op : kBinaryOperators) {
    if (op.text == text) return op.precedence;
  }
  return std::nullopt;
}

/// The operator text of a token that may continue an expression, or none.
std::optional<std::string_view> operator_text(const Token& t) {
  switch (t.kind()) {
    case TokenKind::Keyword:
    case TokenKind::ArithmeticOp:
    case TokenKind::ComparisonOp:
    case TokenKind::LogicalOp:
    case TokenKind::Symbol: return t.token_type.text();
    case TokenKind::BitwiseOp: {
      // Compound assignments ("&=", ">>=") and the bitwise not end an expression.
      const std::string_view text = t.token_type.text();
      // The comparison operators "<=", ">=", "==" and "!=" also end in '=', but this test is
      // limited to bitwise tokens, so `a <= b` still continues while `a &= b` ends after `a`.
      if (text == "~?" || (!text.empty() && text.back() == '=')) return std::nullopt;
      return text;
    }
    default: return std::nullopt;
  }
}

// Chooses the node type by the operator's text. What no group claims becomes an ArithmeticOp, so a
// new operator added to the table alone would silently be built as arithmetic. The text is
// compared before it is moved into the node, and each group returns, so it is moved once.
Expression make_binary(Expression left, std::string op, Expression right, Position position) {
  auto l = boxed(std::move(left));
  auto r = boxed(std::move(right));
  if (op == ">=" || op == "<=" || op == "==" || op == "!=" || op == "<" || op == ">") {
    return Expression(Expression::ComparisonOp{std::move(l), std::move(op), std::move(r), position});
  }
  if (op == "&&" || op == "||" || op == "or" || op == "and") {
    return Expression(Expression::LogicalOp{std::move(l), std::move(op), std::move(r), position});
  }
  if (op == "<<" || op == ">>" || op == "&" || op == "^" || op == "|") {
    return Expression(Expression::BitwiseOp{std::move(l), std::move(op), std::move(r), position});
  }
  return Expression(Expression::ArithmeticOp{std::move(l), std::move(op), std::move(r), position});
}

/// How many unary operators a token stands for ("--" is two negations), with their text.
std::pair<std::size_t, std::string_view> unary_operator(const Token& t) {
  const std::string_view text = t.token_type.text();
  switch (t.kind()) {
    case TokenKind::Keyword: return {text == "not" ? 1 : 0, text};
    case TokenKind::ArithmeticOp:
      if (text == "-" || text == "+") return {1, text};
      if (text == "--") return {2, "-"};
      if (text == "++") return {2, "+"};
      return {0, text};
    case TokenKind::BitwiseOp: return {text == "~?" ? 1 : 0, text};
    case TokenKind::Symbol: return {text == "!" ? 1 : 0, text};
    default: return {0, text};
  }
}

/// Tokens that close or separate an enclosing construct: reported in expression position but
/// left for that construct.
bool is_closer(const Token& t) {
  const TokenType& type = t.token_type;
  return type.is_symbol(')') || type.is_symbol(']') || type.is_symbol('}') || type.is_symbol(',') ||
         type.is_symbol(';');
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Text of nothing but spaces has no first position; returning here keeps npos out of substr,
  // which would throw. The result is a view into the argument, so it lives no longer than the
  // argument's characters.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A literal other than a lambda: a value that can never be called.
bool is_plain_literal(const Expression& e) {
  const auto* value = e.as<Expression::Value>();
  // Arrays, objects, `null`, constructors and interpolated strings are Value nodes too, so
  // `[1](2)` is not read as a call. A parenthesised literal is a Parenthesized node and therefore
  // does not count as plain here.
  return value != nullptr && !value->value.is<AstValue::Lambda>();
}

}  // namespace

// Decides by the token's kind alone and consumes nothing; the caller advances. Colours, dates and
// timestamps keep their source text in the value. `null` and interpolated strings give nothing
// here, because parse_primary builds them in branches of its own.
std::optional<AstValue> QuickFuncsParser::literal_value(const Token& t) {
  const TokenType& type = t.token_type;
  const Position p = t.position();
  switch (t.kind()) {
    case TokenKind::Integer: return AstValue(AstValue::Integer{type.as_int(), p});
    case TokenKind::Long: return AstValue(AstValue::Long{type.as_long(), p});
    case TokenKind::Float: return AstValue(AstValue::Float{type.as_float(), p});
    case TokenKind::Double: return AstValue(AstValue::Double{type.as_double(), p});
    case TokenKind::ScientificNotation: return AstValue(AstValue::ScientificNotation{type.as_double(), p});
    case TokenKind::String:
    case TokenKind::StringSingle: return AstValue(AstValue::String{std::string(type.text()), p});
    case TokenKind::Bool: return AstValue(AstValue::Boolean{type.as_bool(), p});
    case TokenKind::HexColor: return AstValue(AstValue::HexColor{std::string(type.text()), p});
    case TokenKind::Date: return AstValue(AstValue::Date{std::string(type.text()), p});
    case TokenKind::Timestamp: return AstValue(AstValue::Timestamp{std::string(type.text()), p});
    default: return std::nullopt;
  }
}

// Flattens an expression where the tree holds a value: `a.b` without a call becomes the single
// Identifier "a.b", and a literal is taken out of its node. `a.b(1)` has arguments, so it stays
// wrapped as an Expression, as do operators. The position is read first because the branches move
// from the expression.
AstValue QuickFuncsParser::expression_to_value(Expression expression) {
  const Position p = expression.position();
  if (auto* id = expression.as<Expression::Identifier>()) return AstValue(AstValue::Identifier{std::move(id->name), p});
  if (auto* q = expression.as<Expression::QualifiedIdentifier>(); q && !q->arguments) {
    std::string name;
    for (std::size_t i = 0; i < q->parts.size(); ++i) {
      if (i > 0) name += '.';
      name += q->parts[i];
    }
    return AstValue(AstValue::Identifier{std::move(name), p});
  }
  if (auto* v = expression.as<Expression::Value>()) return std::move(v->value);
  return AstValue(AstValue::Expression{boxed(std::move(expression)), p});
}

// ---------------------------------------------------------------------------------------------
// Operators

Expression QuickFuncsParser::parse_expression(int min_precedence) {
  skip_trivia();
  if (stopping()) return null_nowhere();
  if (at_end()) {
    // Only a placeholder's code or a cut-off section ends inside an expression.
    report_here(ParserErrorKind::UnexpectedToken, "Expected an expression, found end of input");
    return null_nowhere();
  }
  Nest nest(*this);
  if (nest.over()) {
    report_too_deep(DepthSite::Expression);
    return null_nowhere();
  }
  // From here on the function leaves its loop by `break`, never by `return`, so that end_peak at
  // the bottom always pairs with this begin_peak. The earlier returns come before it and need no
  // pairing.
  const std::size_t outer = begin_peak();
  Expression left = parse_unary();
  // `chain` follows the depth of `left` as operators wrap it. The loop nests `a + b + c` to the
  // left without recursing, so the Nest guard does not see that growth; wrap_chain has to be asked
  // before each new node.
  std::size_t chain = peak_;
  while (!stopping()) {
    skip_trivia();
    if (at_end()) break;
    const Token& t = cur();
    if (t.token_type.is_symbol('?')) {
      // While the right side of a binary operator is read, the minimum is at least 4, so the '?'
      // is left to the outer call. In `a + b ? c : d` the sum is thus the condition, not `b`
      // alone.
      if (min_precedence > kTernaryPrecedence) break;
      const Position position = t.position();
      advance();
      skip_trivia();
      // The peak is put back to the base level before each branch so that the branch is measured
      // by itself; the deeper of the two then goes to wrap_chain.
      peak_ = base_level();
      Expression true_value = parse_expression(kTernaryPrecedence);
      const std::size_t true_peak = peak_;
      skip_trivia();
      if (!cur_is(':')) {
        if (!stopping()) report_here(ParserErrorKind::MissingToken, "Expected ':' in ternary expression");
        break;
      }
      advance();
      skip_trivia();
      peak_ = base_level();
      // Reading this branch at the ternary's own level lets it hold another ternary: `a ? b : c ?
      // d : e` groups as `a ? b : (c ? d : e)`.
      Expression false_value = parse_expression(kTernaryPrecedence);
      if (!wrap_chain(chain, std::max(true_peak, peak_), DepthSite::Expression, 1)) break;
      left = Expression(Expression::Conditional{boxed(std::move(left)), boxed(std::move(true_value)),
                                                boxed(std::move(false_value)), position});
      continue;
    }
    const auto text = operator_text(t);
    if (!text) break;
    const auto precedence = precedence_of(*text);
    if (!precedence || *precedence < min_precedence) break;
    const Position position = t.position();
    std::string op(*text);
    advance();
    skip_trivia();
    peak_ = base_level();
    // "**" is right-associative: its right operand may hold another "**".
    Expression right = parse_expression(op == "**" ? *precedence : *precedence + 1);
    if (!wrap_chain(chain, peak_, DepthSite::Expression)) break;
    left = make_binary(std::move(left), std::move(op), std::move(right), position);
  }
  end_peak(outer, chain);
  return left;
}

Expression QuickFuncsParser::parse_unary() {
  skip_trivia();
  if (at_end()) {
    if (!stopping()) report_here(ParserErrorKind::UnexpectedToken, "Expected an expression, found end of input");
    return null_nowhere();
  }
  const Token& t = cur();
  const auto [count, op] = unary_operator(t);
  if (count > 0) {
    const Position position = t.position();
    const std::string text(op);
    // Takes one level for each node built below, so "--" counts twice although it is a single
    // token.
    Nest nest(*this, count);
    if (nest.over()) {
      report_too_deep(DepthSite::Expression);
      return null_at(position);
    }
    advance();
    skip_trivia();
    // The operand is another unary expression with its member, index and call chain, not a full
    // expression, so a prefix operator binds tighter than every binary one: `-a.b * c` negates
    // `a.b` only, `not a == b` is `(not a) == b`, and `-2 ** 2` is `(-2) ** 2`.
    Expression operand = parse_unary();
    for (std::size_t i = 0; i < count; ++i) {
      operand = Expression(Expression::UnaryOp{text, boxed(std::move(operand)), position});
    }
    return operand;
  }
  const std::size_t outer = begin_peak();
  // The primary is measured first and its depth handed to parse_postfix as `chain`, which raises
  // it for each link it adds; end_peak then receives the depth of the finished chain.
  Expression primary = parse_primary();
  std::size_t chain = peak_;
  Expression result = parse_postfix(std::move(primary), chain);
  end_peak(outer, chain);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Primaries

Expression QuickFuncsParser::parse_primary() {
  const Token& t = cur();
  const Position p = t.position();
  if (at_end()) return null_nowhere();
  if (auto literal = literal_value(t)) {
    advance();
    return Expression(Expression::Value{std::move(*literal), p});
  }
  switch (t.kind()) {
    case TokenKind::Keyword:
      if (t.token_type.text() == "null") {
        advance();
        return null_at(p);
      }
      // A keyword this section leaves free (`long`) is a name here as everywhere else.
      if (reserved(t.token_type.text())) break;
      [[fallthrough]];
    case TokenKind::Identifier: {
      std::string name(t.token_type.text());
      advance();
      skip_trivia();
      if (cur_is('(')) return Expression(Expression::QuickFuncCall{std::move(name), parse_call_arguments(), p});
      return Expression(Expression::Identifier{std::move(name), p});
    }
    case TokenKind::InterpolatedString: return parse_interpolated_string();
    case TokenKind::Symbol:
      if (t.token_type.is_symbol('(')) {
        // This look-ahead must come before the '(' is consumed, since it searches from the current
        // position for the matching parenthesis and parse_lambda expects to read the '(' itself.
        if (is_lambda_ahead()) return parse_lambda();
        advance();
        skip_trivia();
        Nest nest(*this);
        if (nest.over()) {
          report_too_deep(DepthSite::Expression);
          return null_at(p);
        }
        Expression inner = parse_expression(0);
        skip_trivia();
        if (stopping() || !expect_symbol(')')) return null_at(p);
        // The parentheses stay in the tree as a node. So `(a).b` opens no dotted path in
        // parse_postfix and becomes a property access on the parenthesised value, unlike `a.b`.
        return Expression(Expression::Parenthesized{boxed(std::move(inner)), p});
      }
      if (t.token_type.is_symbol('[')) return parse_array_literal();
      if (t.token_type.is_symbol('{')) return parse_object_literal();
      break;
    case TokenKind::BlobConstructor:
    case TokenKind::TupleConstructor:
    case TokenKind::RegexConstructor: return parse_prefixed_constructor();
    case TokenKind::Error:
      // The lexer has reported this one already.
      advance();
      return null_at(p);
    default: break;
  }
  verbose_log("QuickFunctions: unexpected primary token {}", t.token_type.lexeme());
  // Reported, never a silent null: the code around it is malformed. A closing token is left
  // for its construct; met again (as the next statement), it is not reported twice.
  if (pos_ != last_unexpected_) {
    report_here(ParserErrorKind::UnexpectedToken,
                fmt::format("Expected an expression, found {}", t.token_type.lexeme()));
    last_unexpected_ = pos_;
  }
  // Consuming any other token guarantees progress; otherwise a caller that loops would meet the
  // same token again.
  if (!is_closer(t)) advance();
  return null_at(p);
}

// Applies '.', '[' and '(' from left to right, each wrapping what came before. `a.b.c(1)[0]`
// collects the path a, b, c, closes it as one qualified call with the argument 1, then wraps that
// in an index access. In `a[0].b` the path has a single part when '[' arrives, so `a` stays an
// Identifier and `.b` becomes a property access.
Expression QuickFuncsParser::parse_postfix(Expression primary, std::size_t& chain) {
  // A plain name followed by ".name" parts stays one dotted path until something else follows.
  std::vector<std::string> path;
  bool path_open = false;
  const Position first = primary.position();
  if (auto* id = primary.as<Expression::Identifier>()) {
    path.push_back(id->name);
    path_open = true;
  }
  Expression expr = std::move(primary);
  // Turns the collected parts into one node and ends the path. A path of one part leaves `expr` as
  // it is and drops `arguments`, so they may be passed only when the path has two parts or more.
  // Since `path` is moved from, path_open must be false afterwards.
  auto close_path = [&](std::optional<std::vector<Expression>> arguments) {
    if (path_open && path.size() >= 2) {
      expr = Expression(Expression::QualifiedIdentifier{std::move(path), std::move(arguments), first});
    }
    path_open = false;
  };
  while (!stopping()) {
    skip_trivia();
    const Token& t = cur();
    const Position position = t.position();
    if (t.token_type.is_symbol('.')) {
      advance();
      skip_trivia();
      const Token& name = cur();
      if (!(name.kind() == TokenKind::Identifier ||
            (name.kind() == TokenKind::Keyword && !reserved(name.token_type.text())))) {
        report_here(ParserErrorKind::UnexpectedToken, "Expected identifier after '.'");
        break;
      }
      // Limits the parts of the open path only; names that follow a call or an index are property
      // accesses and are bounded through wrap_chain. The parts kept so far are still closed into a
      // node after the loop.
      if (path_open && path.size() >= kMaxDottedNameParts) {
        report_at(ParserErrorKind::UnexpectedToken,
                  fmt::format("A dotted name may have at most {} parts", kMaxDottedNameParts), name,
                  "Read the value in steps through local variables");
        too_deep_ = true;
        break;
      }
      std::string member(name.token_type.text());
      advance();
      if (path_open) {
        if (!wrap_chain(chain, 0, DepthSite::CallChain)) break;
        path.push_back(std::move(member));
        continue;
      }
      if (!wrap_chain(chain, 0, DepthSite::CallChain)) break;
      expr = Expression(Expression::PropertyAccess{boxed(std::move(expr)), std::move(member), position});
    } else if (t.token_type.is_symbol('[')) {
      advance();
      skip_trivia();
      peak_ = base_level();
      Expression index = parse_expression(0);
      const std::size_t index_peak = peak_;
      skip_trivia();
      if (stopping() || !expect_symbol(']')) break;
      // Closed before the index node is built, so that the index applies to the whole path:
      // `a.b[0]` indexes `a.b`. The index has been parsed by then and does not touch this path.
      close_path(std::nullopt);
      if (!wrap_chain(chain, index_peak, DepthSite::CallChain)) break;
      expr = Expression(Expression::IndexAccess{boxed(std::move(expr)), boxed(std::move(index)), position});
    } else if (t.token_type.is_symbol('(')) {
      const bool dotted = path_open && path.size() >= 2;
      // A call applies to whatever value the expression before it gives (a call's result, an
      // item, a parenthesised lambda), not only to names: `add(1)(2)` is two calls. A literal
      // is never a function, so a '(' after one is left to start what follows.
      if (!dotted && is_plain_literal(expr)) break;
      peak_ = base_level();
      std::vector<Expression> arguments = parse_call_arguments();
      const std::size_t arguments_peak = peak_;
      if (dotted) {
        close_path(std::move(arguments));
        chain = std::max(chain, arguments_peak);
      } else if (auto* access = expr.as<Expression::PropertyAccess>()) {
        // The call takes the access's place: the object keeps its level.
        const Position at = access->position;
        // `access` points into `expr`. The new node is complete, with object and property moved
        // out, before the assignment replaces the old one, so the pointer must not be used after
        // this statement; the position was copied for that reason.
        expr = Expression(Expression::InstanceMethodCall{std::move(access->object), std::move(access->property),
                                                         std::move(arguments), at});
        chain = std::max(chain, arguments_peak);
      } else {
        if (!wrap_chain(chain, arguments_peak, DepthSite::CallChain)) break;
        // The callee itself becomes the object and "__call__" the method name. For `add(1)(2)`,
        // the object is the call `add(1)` and the argument is 2.
        expr = Expression(
            Expression::InstanceMethodCall{boxed(std::move(expr)), "__call__", std::move(arguments), position});
      }
    } else {
      break;
    }
  }
  // Also reached after every `break`, so a path that ended without a call, such as `a.b`, is built
  // here with no arguments. expression_to_value relies on that absence to tell a dotted name from
  // a call with an empty list.
  close_path(std::nullopt);
  return expr;
}

std::vector<Expression> QuickFuncsParser::parse_call_arguments() {
  std::vector<Expression> arguments;
  if (!expect_symbol('(')) return arguments;
  skip_trivia();
  // Handled before the nesting guard, so an empty `f()` takes no level of depth.
  if (cur_is(')')) {
    advance();
    return arguments;
  }
  Nest nest(*this);
  if (nest.over()) {
    report_too_deep(DepthSite::CallChain);
    return arguments;
  }
  while (!stopping()) {
    skip_trivia();
    arguments.push_back(parse_expression(0));
    skip_trivia();
    if (!cur_is(',')) break;
    advance();
    skip_trivia();
    // Arrays, objects and tuples accept a comma before their closer, but a call does not. The ')'
    // is left in place for the expect_symbol call below, so the argument list still closes
    // normally after the report.
    if (cur_is(')')) {
      report_here(ParserErrorKind::UnexpectedToken, "Trailing comma in function arguments");
      break;
    }
  }
  if (stopping()) return arguments;
  if (cur_is('=') || cur_is(':')) {
    // `f(name = value)`, `f(name: value)`: the first report says what to write instead.
    report_here(ParserErrorKind::MissingToken, fmt::format("Expected ')': {}", kPositionalArgumentsHint));
  }
  if (!expect_symbol(')') && !stopping()) {
    report_here(ParserErrorKind::MissingToken, "Expected ')' after function arguments");
  }
  return arguments;
}

// ---------------------------------------------------------------------------------------------
// Lambdas

bool QuickFuncsParser::is_lambda_ahead() {
  const auto close = matching_paren(position());
  if (!close) return false;
  for (std::size_t i = *close + 1; i < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    if (t.kind() == TokenKind::Arrow || t.token_type.is_symbol('=')) return true;
    if (!is_blank(t)) return false;
  }
  return false;
}

Expression QuickFuncsParser::parse_lambda() {
  const Position p = cur().position();
  expect_symbol('(');
  skip_trivia();
  std::vector<std::string> parameters;
  if (cur_is(')')) {
    advance();
  } else {
    while (!stopping()) {
      skip_trivia();
      if (cur().kind() != TokenKind::Identifier) {
        report_here(ParserErrorKind::UnexpectedToken, "Expected parameter name in lambda");
        break;
      }
      std::string name(cur().token_type.text());
      advance();
      skip_trivia();
      if (cur_is('<')) {
        // A type on a lambda parameter is read past; lambdas keep names only.
        advance();
        skip_trivia();
        if (cur().kind() == TokenKind::Identifier || cur().kind() == TokenKind::Keyword) advance();
        skip_trivia();
        if (!expect_symbol('>')) break;
        skip_trivia();
      }
      parameters.push_back(std::move(name));
      if (!cur_is(',')) break;
      advance();
    }
    if (stopping()) return null_at(p);
    if (!expect_symbol(')') && !stopping()) {
      report_here(ParserErrorKind::MissingToken, "Expected ')' after lambda parameters");
    }
  }
  skip_trivia();
  bool arrow = false;
  if (cur_is('=')) {
    advance();
    arrow = expect_symbol('>');
  } else if (cur().kind() == TokenKind::Arrow) {
    advance();
    arrow = true;
  }
  if (!arrow) {
    if (!stopping()) report_here(ParserErrorKind::MissingToken, "Expected '=>' after lambda parameters");
    return null_at(p);
  }
  skip_trivia();
  std::unique_ptr<Expression> body;
  std::vector<Statement> statements;
  if (cur_is('{')) {
    // `body` always points to a node: a block lambda gets a null at its brace and keeps its code
    // in `statements`, while an expression lambda leaves `statements` empty.
    body = boxed(null_at(cur().position()));
    statements = parse_block(true, "Expected '}' to close lambda block");
  } else {
    body = boxed(parse_expression(0));
  }
  verbose_log("QuickFunctions: lambda with {} params", parameters.size());
  return Expression(
      Expression::Value{AstValue(AstValue::Lambda{std::move(parameters), std::move(body), std::move(statements), p}), p});
}

// ---------------------------------------------------------------------------------------------
// Collection literals and constructors

Expression QuickFuncsParser::parse_array_literal() {
  const Position p = cur().position();
  Nest nest(*this);
  if (nest.over()) {
    report_too_deep(DepthSite::DataStructure);
    return Expression(Expression::Value{AstValue(AstValue::Array{{}, p}), p});
  }
  advance();  // '['
  std::vector<AstValue> values;
  while (!stopping()) {
    skip_trivia();
    // Tested before each element, so both `[]` and a comma before the closing bracket end the loop
    // without asking for another value.
    if (cur_is(']') || at_end()) break;
    Expression element = parse_expression(0);
    // `[1, x]` stores the integer itself but wraps `x` as an expression. A bare name is not turned
    // into an Identifier value here, as expression_to_value would do for an object property.
    if (auto* v = element.as<Expression::Value>()) {
      values.push_back(std::move(v->value));
    } else {
      values.emplace_back(AstValue::Expression{boxed(std::move(element)), cur().position()});
    }
    skip_trivia();
    if (!cur_is(',')) break;
    advance();
  }
  if (!stopping()) expect_symbol(']');
  return Expression(Expression::Value{AstValue(AstValue::Array{std::move(values), p}), p});
}

Expression QuickFuncsParser::parse_object_literal() {
  const Position p = cur().position();
  Nest nest(*this);
  if (nest.over()) {
    report_too_deep(DepthSite::DataStructure);
    return Expression(Expression::Value{AstValue(AstValue::Object{{}, p}), p});
  }
  advance();  // '{'
  std::vector<ObjectProperty> properties;
  while (!stopping()) {
    skip_trivia();
    if (cur_is('}') || at_end()) break;
    const Token& key_token = cur();
    const Position key_position = key_token.position();
    // In key position a word is a name, whatever it means elsewhere: `{ enum: 2 }` as DATA's
    // `{ enum = 2 }`.
    if (!(key_token.kind() == TokenKind::Identifier || key_token.kind() == TokenKind::String ||
          key_token.kind() == TokenKind::Keyword)) {
      report_here(ParserErrorKind::UnexpectedToken,
                  fmt::format("Expected property name, found {}", key_token.token_type.lexeme()));
      advance();
      continue;
    }
    std::string key(key_token.token_type.text());
    advance();
    skip_trivia();
    if (cur_is('<')) (void)parse_type_annotation();  // read past; a property keeps no type
    skip_trivia();
    // A set flag takes the place of the separator, so nothing is consumed; it is cleared at once,
    // or the next property would pass without its own ':' or '='.
    if (pending_eq) {
      pending_eq = false;
    } else if (cur_is(':') || cur_is('=')) {
      advance();
    } else {
      report_here(ParserErrorKind::MissingToken, fmt::format("Expected ':' or '=' after property '{}'", key));
      while (!at_end() && !cur_is(',') && !cur_is('}')) advance();
      continue;
    }
    skip_trivia();
    AstValue value = expression_to_value(parse_expression(0));
    properties.push_back(ObjectProperty{std::move(key), std::move(value), key_position});
    skip_trivia();
    // The comma is optional for the loop: in `{ a: 1 b: 2 }` the next round reads `b` as another
    // property.
    if (cur_is(',')) {
      advance();
      skip_trivia();
      if (cur_is('}')) break;
    }
  }
  if (!stopping()) expect_symbol('}');
  return Expression(Expression::Value{AstValue(AstValue::Object{std::move(properties), p}), p});
}

// Only a tuple takes a list, and wraps each element as an expression, even a literal. Blob and
// regex take one argument, so a ',' after it fails the ')' check and gives null. An empty blob
// gets an empty string as its argument; an empty regex has no such case and is reported by
// parse_primary.
Expression QuickFuncsParser::parse_prefixed_constructor() {
  const Token& t = cur();
  const Position p = t.position();
  const TokenKind kind = t.kind();
  advance();
  skip_trivia();
  if (!expect_symbol('(')) return null_at(p);
  std::vector<AstValue> arguments;
  std::string prefix(kind == TokenKind::TupleConstructor ? "t" : kind == TokenKind::BlobConstructor ? "b" : "r");
  if (kind == TokenKind::TupleConstructor) {
    while (!stopping()) {
      skip_trivia();
      if (cur_is(')') || at_end()) break;
      Expression element = parse_expression(0);
      arguments.emplace_back(AstValue::Expression{boxed(std::move(element)), cur().position()});
      skip_trivia();
      if (!cur_is(',')) break;
      advance();
    }
  } else {
    skip_trivia();
    if (kind == TokenKind::BlobConstructor && cur_is(')')) {
      arguments.emplace_back(AstValue::String{std::string(), cur().position()});
    } else {
      arguments.push_back(expression_to_value(parse_expression(0)));
    }
  }
  skip_trivia();
  if (stopping() || !expect_symbol(')')) return null_at(p);
  return Expression(
      Expression::Value{AstValue(AstValue::PrefixedConstructor{std::move(prefix), std::move(arguments), p}), p});
}

// ---------------------------------------------------------------------------------------------
// Interpolated strings

Expression QuickFuncsParser::parse_interpolated_string() {
  const Token& t = cur();
  const Position p = t.position();
  const std::string_view text = t.token_type.text();
  advance();
  std::string template_text;
  std::vector<Expression> expressions;
  // Literal pieces go into the template and placeholders become numbers into `expressions`: `Hi
  // {name}, {a-1}` gives the template `Hi {0}, {1}` and two expressions. A blank placeholder still
  // takes a number, with null as its expression.
  for (const InterpolationPiece& piece : split_interpolated(text)) {
    if (!piece.is_placeholder) {
      append_template_literal(template_text, piece.text);
      continue;
    }
    const std::string code(trimmed(piece.text));
    Expression expression = code.empty() ? null_at(p) : parse_placeholder(code, t);
    // The number is the size before the push below, so the two lines must keep this order. The
    // stop check comes after both, so every number in the template has its expression.
    fmt::format_to(std::back_inserter(template_text), "{{{}}}", expressions.size());
    expressions.push_back(std::move(expression));
    if (stopping()) break;
  }
  return Expression(
      Expression::Value{AstValue(AstValue::InterpolatedString{std::move(template_text), std::move(expressions), p}), p});
}

Expression QuickFuncsParser::parse_placeholder(const std::string& code, const Token& string) {
  const Position string_position = string.position();
  // Lexed outside any section, where '-' after an operand is a minus: `{a-1}` subtracts.
  ErrorManagerSettings settings;
  settings.error_handling = mode_;
  settings.debug_mode = debug_mode_;
  // Created on the first placeholder and reused for later ones. The lexer's errors are collected
  // here and then reported again through this parser, which places them at the string instead of
  // at a position inside the cut-out code.
  if (!placeholder_lexing_) placeholder_lexing_ = silent_scratch_manager(settings);
  Lexer lexer(std::string_view(code), settings, placeholder_lexing_);
  TokenizeResult lexed = std::move(lexer).tokenize();
  // What the lexer refused in the code (`{1e}`, a string left open) is a fault of the body
  // like any other, told at the string: the function never runs.
  if (placeholder_lexing_->has_errors()) {
    for (const LexerErrorRecord& record : placeholder_lexing_->lexer_errors()) {
      if (halted_) break;
      report_at(ParserErrorKind::UnexpectedToken,
                fmt::format("In a placeholder of the interpolated string: {}", record.message), string);
    }
    // Without this, the next placeholder of the same parser would report these errors once more.
    placeholder_lexing_->clear();
  }
  if (lexed.tokens.size() <= 1) return Expression(Expression::Identifier{code, string_position});
  // One level for the interpolated string inside its value node.
  QuickFuncsParser inner(lexed.tokens, mode_, debug_mode_, em_, depth_ + 1);
  // The statements and clauses around the string count in the tree's depth there too.
  inner.statement_depth_ = statement_depth_;
  inner.peak_ = inner.base_level();
  Expression expression = inner.parse_expression(0);
  inner.skip_trivia();
  // In `{a b}` the parse ends after `a`, and `b` is reported here. When something was already
  // reported inside, the leftover tokens are probably its consequence, so no second report is
  // added.
  if (!inner.stopping() && !inner.at_end() && inner.report_count_ == 0) {
    inner.report_here(ParserErrorKind::UnexpectedToken,
                      fmt::format("Expected the end of the interpolated expression, found {}",
                                  inner.cur().token_type.lexeme()));
  }
  // What happened in the inner parser is added to this one, so that a halt or an excessive depth
  // inside a placeholder also counts for the function around it. The first report is taken over
  // only when there was none before, which keeps the earliest.
  report_count_ += inner.report_count_;
  if (!first_report_) first_report_ = std::move(inner.first_report_);
  halted_ = halted_ || inner.halted_;
  too_deep_ = too_deep_ || inner.too_deep_;
  note_level(inner.peak_);
  return expression;
}

}  // namespace zelk::quickfuncs_parsing
