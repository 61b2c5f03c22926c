// Identifiers inside DATA values: plain names, enum values (`E.V`, `ns.E.V`) and calls of local
// and imported QuickFunctions (`f(...)`, `ns.f(...)`) with their argument expressions.
#include "Compiler/Core/SectionParsers/data_parser.h"
#include "Compiler/Core/SectionParsers/quickfuncs_parser.h"

namespace zelk::data_parsing {

// The switch has no default label; the return after it answers a value that matches no enumerator.
std::string_view to_string(IdentifierPattern pattern) {
  switch (pattern) {
    case IdentifierPattern::Unknown: return "Unknown";
    case IdentifierPattern::SimpleIdentifier: return "SimpleIdentifier";
    case IdentifierPattern::LocalFunctionCall: return "LocalFunctionCall";
    case IdentifierPattern::LocalEnumAccess: return "LocalEnumAccess";
    case IdentifierPattern::ImportedFunctionCall: return "ImportedFunctionCall";
    case IdentifierPattern::ImportedEnumAccess: return "ImportedEnumAccess";
    case IdentifierPattern::StaticMethodCall: return "StaticMethodCall";
    case IdentifierPattern::TableOrGroupSyntax: return "TableOrGroupSyntax";
  }
  return "Unknown";
}

namespace {

// The three token tests accept null, which `at()` can give for a lookahead, and answer false for
// it. The classification can therefore test several tokens ahead without checking each pointer
// first.
bool is_identifier(const Token* t) { return t && t->kind() == TokenKind::Identifier; }
bool is_symbol(const Token* t, char c) { return t && t->token_type.is_symbol(c); }
bool is_double_colon(const Token* t) { return t && t->kind() == TokenKind::DoubleColon; }

// Joins with a dot: "ns" and "f" give "ns.f". An empty `ns` marks a local name, which comes back
// unchanged, without a leading dot.
std::string qualified(std::string_view ns, std::string_view name) {
  if (ns.empty()) return std::string(name);
  std::string out;
  out.reserve(ns.size() + 1 + name.size());
  out += ns;
  out += '.';
  out += name;
  return out;
}

// `f(name = value)`, `f(name: value)`: what to write instead, when a '=' or ':' follows an
// argument.
std::string named_argument_hint(const Token& t) {
  // Any other token yields an empty string, so callers can append the result to their message
  // unconditionally.
  if (!t.token_type.is_symbol('=') && !t.token_type.is_symbol(':')) return {};
  return fmt::format("; {}", kPositionalArgumentsHint);
}

}  // namespace

// Classifies the name at `index` from up to five tokens after it and consumes nothing; the caller
// must then advance over the tokens its pattern covers. Both the value path
// (`parse_identifier_value`) and the argument path (`parse_argument_expression`) decide by this
// result. `a` is set for every pattern, `b` once an identifier follows the dot, and `c` only for
// an imported enum access.
PatternMatch DataParser::analyze_identifier(std::size_t index) {
  auto log = [this](const std::string& line) {
    if (pattern_log_) em_->log_debug(fmt::format("[IdentifierPatternAnalyzer] {}", line));
  };
  PatternMatch m;
  m.a = tokens_[index].token_type.text();
  // The lambda tests `pattern_log_` as well, but its argument would be formatted before the call;
  // the outer test saves that work for every identifier when the log is off.
  if (pattern_log_) log(fmt::format("[DATA] Analyzing pattern: {}", m.a));
  const Token* t1 = at(index + 1);
  if (!t1) {
    m.pattern = IdentifierPattern::SimpleIdentifier;
  } else if (is_double_colon(t1) || is_symbol(t1, ':')) {
    m.pattern = IdentifierPattern::TableOrGroupSyntax;
  } else if (is_symbol(t1, '(')) {
    m.pattern = IdentifierPattern::LocalFunctionCall;
  } else if (is_symbol(t1, '.')) {
    const Token* t2 = at(index + 2);
    if (!t2) {
      // The name and its dot end the tokens. Both callers handle this pattern in their default
      // branch, as a plain identifier.
      m.pattern = IdentifierPattern::Unknown;
    } else if (!is_identifier(t2)) {
      // A dot not followed by an identifier does not belong to the name: the callers consume only
      // `a` and leave the dot at the cursor.
      m.pattern = IdentifierPattern::SimpleIdentifier;
    } else {
      m.b = t2->token_type.text();
      const Token* t3 = at(index + 3);
      // The order matters: '::', ':' and '(' after `a.b` are ruled out first, so that the last
      // branch can take whatever remains as an enum access, including a null `t3` where `E.V` ends
      // the tokens.
      if (is_double_colon(t3)) {
        m.pattern = IdentifierPattern::TableOrGroupSyntax;
        if (pattern_log_) log(fmt::format("Pattern: {}.{}:: - Group Array", m.a, m.b));
      } else if (is_symbol(t3, ':')) {
        m.pattern = IdentifierPattern::TableOrGroupSyntax;
        if (pattern_log_) log(fmt::format("Pattern: {}.{}: - Table Property", m.a, m.b));
      } else if (is_symbol(t3, '(')) {
        m.pattern = IdentifierPattern::ImportedFunctionCall;
        if (pattern_log_) log(fmt::format("Pattern: {}.{}() - Imported Function", m.a, m.b));
      } else {
        const Token* t4 = at(index + 4);
        const Token* t5 = at(index + 5);
        // Three names make an imported enum value only when nothing after them says otherwise.
        // `ns.E.V` followed by a comma, or by no token at all, passes, since the tests answer
        // false for a null `t5`. With `ns.E.V(`, `ns.E.V:` or `ns.E.V::` the result is a local
        // access of `ns.E`, and `.V` stays unread.
        if (is_symbol(t3, '.') && is_identifier(t4) && !is_double_colon(t5) && !is_symbol(t5, ':') &&
            !is_symbol(t5, '(')) {
          m.c = t4->token_type.text();
          m.pattern = IdentifierPattern::ImportedEnumAccess;
          if (pattern_log_) log(fmt::format("Pattern: {}.{}.{} - Imported Enum", m.a, m.b, m.c));
        } else {
          m.pattern = IdentifierPattern::LocalEnumAccess;
          if (pattern_log_) log(fmt::format("Pattern: {}.{} - Local Enum", m.a, m.b));
        }
      }
    }
  } else {
    m.pattern = IdentifierPattern::SimpleIdentifier;
  }
  return m;
}

// Parses a value that starts with an identifier. A missing result means that parsing halts or that
// a call could not be completed; other errors are reported and leave an `Error` value in the tree,
// so parsing can go on.
std::optional<AstValue> DataParser::parse_identifier_value() {
  const Token& name_token = cur();
  const Position position = name_token.position();
  verbose_log("ParseIdentifierValue: '{}' at position {}", name_token.token_type.text(), pos_);
  // Must run before the `advance()` below, because the pattern is read from the name's own index.
  // That `advance()` takes the name; each case then takes the rest of its pattern.
  PatternMatch m = analyze_identifier(pos_);
  verbose_log("Pattern detected: {}", to_string(m.pattern));
  advance();
  switch (m.pattern) {
    case IdentifierPattern::LocalFunctionCall:
      verbose_log("Detected local function call: {}()", m.a);
      return called_result_refused(parse_value_call({}, m.a, position), m.a, position);
    case IdentifierPattern::LocalEnumAccess:
      verbose_log("Detected local enum access: {}.{}", m.a, m.b);
      // Two more tokens, the dot and the value name, complete `E.V`. The call cases instead stop
      // on '(', where `parse_value_call` expects the cursor.
      advance();
      advance();
      return some<AstValue, AstValue::EnumValue>(TextOf{m.a}, TextOf{m.b}, position);
    case IdentifierPattern::ImportedFunctionCall:
      verbose_log("Detected imported function call: {}.{}()", m.a, m.b);
      advance();
      advance();
      return called_result_refused(parse_value_call(m.a, m.b, position), qualified(m.a, m.b), position);
    case IdentifierPattern::ImportedEnumAccess:
      verbose_log("Detected imported enum access: {}.{}.{}", m.a, m.b, m.c);
      // With the name already taken, these four steps cover `.`, `E`, `.` and `V` of `ns.E.V`. The
      // value keeps the enum as the single string "ns.E", whereas an argument expression stores
      // namespace and enum separately.
      advance();
      advance();
      advance();
      advance();
      return some<AstValue, AstValue::EnumValue>(qualified(m.a, m.b), TextOf{m.c}, position);
    case IdentifierPattern::TableOrGroupSyntax:
      // Only the name has been consumed here; the ':' or '::' is still at the cursor when the
      // `Error` value is returned.
      report_here(ParserErrorKind::SectionSyntaxError,
                  fmt::format("Table/group array syntax '{0}:' or '{0}::' is not valid as a value", m.a));
      if (should_halt()) return std::nullopt;
      return some<AstValue, AstValue::Error>("Invalid table syntax in value context", position);
    default:
      verbose_log("Simple identifier reference");
      return some<AstValue, AstValue::Identifier>(TextOf{m.a}, position);
  }
}

// Passes `call` through, a missing one included, unless another '(' follows directly. In that case
// the parsed call is dropped and one `Error` value replaces the whole chain: `mk(1)(2)(3)` gives a
// single report, and the loop skips both trailing groups.
std::optional<AstValue> DataParser::called_result_refused(std::optional<AstValue> call, std::string_view name,
                                                          Position position) {
  if (!call || !cur_is('(')) return call;
  // `mk(1)(2)`: the function a call returns, called in turn, runs only inside a function.
  report_here(ParserErrorKind::SectionSyntaxError,
              fmt::format("A DATA value cannot call what a call returns ({0}(...)(...)): write a QuickFunction that "
                          "makes the call (~name<type>() {{ return {0}(...)(...) }}) and call it here (name())",
                          name));
  if (should_halt()) return std::nullopt;
  while (cur_is('(')) skip_token_or_group();
  return some<AstValue, AstValue::Error>("Call of a call's result in DATA", position);
}

// Parses the argument list of a call that stands as a DATA value, with the cursor on '('. An empty
// `ns` means a local function. Calls written directly as arguments do not come back here: they go
// through `parse_argument_call`, which counts `nesting_depth` instead of `call_depth`.
std::optional<AstValue> DataParser::parse_value_call(std::string_view ns, std::string_view name, Position position) {
  const bool imported = !ns.empty();
  const std::string full_name = qualified(ns, name);
  if (imported) verbose_log("Parsing imported function call: {}()", full_name);
  DepthScope depth(call_depth);
  if (depth.value() > kMaxCallDepth) {
    report_here(ParserErrorKind::SectionSyntaxError,
                fmt::format("Maximum function call nesting depth ({}) exceeded. Function: {}", kMaxCallDepth, full_name));
    return std::nullopt;
  }
  if (!imported) verbose_log("Parsing QuickFunc call: {} (depth {}/{})", full_name, depth.value(), kMaxCallDepth);
  // An argument list left open ends as a list left open does (before the next entry).
  const std::size_t open_index = pos_;
  // Asked while the cursor is still on '(' and before any argument is read; `open_index` keeps
  // that position, because `ends_here` needs it after the cursor has moved on.
  const bool open_ended = cur_is('(') && list_left_open();
  auto ends_here = [&] { return open_ended && open_list_ends_here(open_index); };
  if (cur_is('(')) {
    advance();
  } else {
    report_here(ParserErrorKind::MissingToken,
                imported ? fmt::format("Expected '(' after imported function name '{}'", full_name)
                         : fmt::format("Expected '(' after function name '{}'", full_name));
    return std::nullopt;
  }

  ListScope arguments(argument_lists);
  // An empty list `f()` skips the loop and yields a call without arguments. Besides ')' and the
  // end of the input, the loop stops where an unclosed list is taken to end and at the section's
  // own ')', so the call does not swallow what follows it.
  while (pos_ < tokens_.size() && !cur_is(')') && cur().kind() != TokenKind::EndOfFile && !ends_here() &&
         !stops_at_section_close()) {
    std::string stuck_line;
    // The text is needed only for debugging, so the string is not built on every pass otherwise.
    if (debug_enabled()) {
      stuck_line = imported ? fmt::format("Parser stuck in imported function arguments for '{}'", full_name)
                            : fmt::format("Parser stuck in function arguments for '{}'", full_name);
    }
    Pass pass = loop_guard(stuck_line);
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;

    if (auto argument = parse_argument_expression()) {
      arguments.push(std::move(*argument));
    } else {
      if (should_halt()) {
        if (imported) {
          debug_log("HALT detected while parsing imported function '{}'", full_name);
        } else {
          debug_log("HALT detected while parsing QuickFunc call '{}'", full_name);
        }
        return std::nullopt;
      }
      // `parse_argument_expression` can fail without reporting anything, for example on a keyword
      // that is not a literal. This report makes sure that such an argument does not vanish
      // silently.
      report_here(ParserErrorKind::UnexpectedToken,
                  imported ? fmt::format("Failed to parse argument in imported function call '{}'", full_name)
                           : fmt::format("Failed to parse argument in QuickFunc call '{}'", full_name));
      if (should_halt()) return std::nullopt;
      // Up to the next ',' or ')'; a call left open never skips past where it ends.
      while (!at_end() && !cur_is(',') && !cur_is(')') && !stops_at_section_close() && !ends_here()) advance();
    }
    // Leaves before the separator check: at the end of an open list the next token belongs to a
    // later entry, and asking for ',' or ')' there would add a second error to the missing ')'
    // reported below.
    if (ends_here()) break;

    const ListStep step = after_list_item(')', [&] {
      return (imported ? fmt::format("Expected ',' or ')' in function arguments for '{}'", full_name)
                       : fmt::format("Expected ',' or ')' in function arguments for '{}', found {}", full_name,
                                     cur().token_type.lexeme())) +
             named_argument_hint(cur());
    });
    if (step == ListStep::Halt) return std::nullopt;
    if (step == ListStep::Close) break;
  }

  auto unclosed = [&] {
    return imported ? fmt::format("Expected ')' to close imported function call '{}'", full_name)
                    : fmt::format("Expected ')' to close function call '{}'", full_name);
  };
  // A list left open is reported, but the call is still returned with the arguments read so far.
  // Only the other branch, where `take_or_report` fails, gives up the call.
  if ((open_ended && !cur_is(')')) || stops_at_section_close()) {
    // The section's own ')' is never a call's.
    report_for_line_end(ParserErrorKind::MissingToken, unclosed());
  } else if (!take_or_report(')', unclosed)) {
    return std::nullopt;
  }
  if (imported) {
    verbose_log("Parsed imported function call: {} with {} arguments", full_name, arguments.size());
  } else {
    verbose_log("Parsed QuickFunc call: {} with {} arguments", full_name, arguments.size());
  }
  return some<AstValue, AstValue::QuickFuncCall>(full_name, arguments.take(), position);
}

// Parses one argument into an expression node; literals, arrays, objects and constructors are
// wrapped in `Expression::Value`. An empty result may come without a report, so the argument loops
// add their own, naming the function.
std::optional<Expression> DataParser::parse_argument_expression() {
  verbose_log("ParseArgumentExpression at position {}", pos_);
  const Token& t = cur();
  const Position p = t.position();
  switch (t.kind()) {
    case TokenKind::Keyword:
      if (t.token_type.text() == "true" || t.token_type.text() == "false") {
        bool value = t.token_type.text() == "true";
        advance();
        return some<Expression, Expression::Value>(AstValue::Boolean{value, p}, p);
      }
      if (t.token_type.text() == "null") {
        advance();
        return some<Expression, Expression::Value>(AstValue::Null{p}, p);
      }
      break;
    // Reached only when an argument begins with an operator. In `f(a + b)` the `a` is already a
    // complete argument, and the '+' meets the separator check of the argument loop instead.
    case TokenKind::ArithmeticOp: {
      const std::string op(t.token_type.text());
      report_here(ParserErrorKind::SectionSyntaxError,
                  fmt::format("Arithmetic operations ('{}') are not allowed in DATA section", op));
      if (should_halt()) return std::nullopt;
      // Steps past the operator, since the `Error` value returned here stands for it as the
      // argument.
      advance();
      return some<Expression, Expression::Value>(
          AstValue::Error{fmt::format("Illegal arithmetic operator: {}", op), p}, p);
    }
    case TokenKind::Identifier: {
      PatternMatch m = analyze_identifier(pos_);
      advance();
      switch (m.pattern) {
        case IdentifierPattern::LocalFunctionCall:
          // A second '(' after this call is not handled here, unlike in the value path; it stays
          // at the cursor for the enclosing list's separator check.
          return parse_argument_call({}, m.a, p);
        case IdentifierPattern::LocalEnumAccess:
          advance();
          advance();
          return some<Expression, Expression::EnumAccess>(std::nullopt, TextOf{m.a}, TextOf{m.b}, p);
        case IdentifierPattern::ImportedFunctionCall:
          advance();
          advance();
          return parse_argument_call(m.a, m.b, p);
        case IdentifierPattern::ImportedEnumAccess:
          advance();
          advance();
          advance();
          advance();
          return some<Expression, Expression::EnumAccess>(
              TextOf{m.a}, TextOf{m.b}, TextOf{m.c}, p);
        default:
          // Also covers table syntax. In `f(name: 1)` the ':' makes the pattern
          // `TableOrGroupSyntax`, yet `name` becomes an ordinary identifier argument. The cursor
          // then rests on ':', which is how `named_argument_hint` comes to add its advice to the
          // separator error.
          return some<Expression, Expression::Identifier>(TextOf{m.a}, p);
      }
    }
    case TokenKind::BlobConstructor:
    case TokenKind::TupleConstructor:
    case TokenKind::RegexConstructor: {
      const TokenKind kind = t.kind();
      advance();
      std::optional<AstValue> value = kind == TokenKind::TupleConstructor ? parse_tuple_constructor(p)
                                      : kind == TokenKind::BlobConstructor
                                          ? parse_blob_or_regex_constructor('b', p)
                                          : parse_blob_or_regex_constructor('r', p);
      // When parsing may continue after a failed constructor, a `Null` takes its place, so the
      // call keeps its number of arguments. Arrays and objects below do the same with an empty
      // array or object.
      if (!value) {
        if (should_halt()) return std::nullopt;
        value.emplace(std::in_place_type<AstValue::Null>, p);
      }
      return some<Expression, Expression::Value>(std::move(*value), p);
    }
    case TokenKind::Symbol:
      if (t.token_type.is_symbol('(')) {
        // Parentheses add no node but do recurse: they count toward the nesting limit.
        DepthScope depth(nesting_depth);
        if (depth.value() > kMaxNestingDepth) {
          report_here(ParserErrorKind::SectionSyntaxError,
                      fmt::format("Maximum nesting depth ({}) exceeded in parenthesized argument", kMaxNestingDepth));
          return std::nullopt;
        }
        advance();
        auto nested = parse_argument_expression();
        if (!nested) return std::nullopt;
        // Exactly one expression fits between the parentheses. Without the closing ')' the inner
        // expression is discarded and the whole argument fails.
        if (!take_or_report(')', "Expected ')' to close parenthesized expression")) return std::nullopt;
        return nested;
      }
      if (t.token_type.is_symbol('[')) {
        auto value = parse_array_literal();
        if (!value) {
          if (should_halt()) return std::nullopt;
          value.emplace(AstValue::Array{{}, p});
        }
        return some<Expression, Expression::Value>(std::move(*value), p);
      }
      if (t.token_type.is_symbol('{')) {
        auto value = parse_object_literal();
        if (!value) {
          if (should_halt()) return std::nullopt;
          value.emplace(AstValue::Object{{}, p});
        }
        return some<Expression, Expression::Value>(std::move(*value), p);
      }
      break;
    default:
      // Token kinds without a case of their own get a last chance as a literal; what is not one
      // falls through to the empty result at the end.
      if (auto literal = take_literal(false)) return some<Expression, Expression::Value>(std::move(*literal), p);
      break;
  }
  if (debug_enabled()) debug_log("Unknown argument expression type: {}", t.token_type.debug());
  return std::nullopt;
}

// The counterpart of `parse_value_call` for a call inside an argument list, building an
// `Expression` instead of an `AstValue`. It recurses with `parse_argument_expression`: in
// `f(g(h(1)))`, `g` and `h` are both parsed here, `h` one nesting level deeper.
std::optional<Expression> DataParser::parse_argument_call(std::string_view ns, std::string_view name,
                                                          Position position) {
  const bool imported = !ns.empty();
  const std::string full_name = qualified(ns, name);
  if (imported) {
    verbose_log("ParseImportedFunctionCallExpression: {}", full_name);
  } else {
    verbose_log("ParseFunctionCallExpression: {}", full_name);
  }
  // A call written as an argument adds a level to the tree and to the parser's recursion; it
  // counts toward the nesting limit so that deep input ends in an error, not a stack overflow.
  DepthScope depth(nesting_depth);
  if (depth.value() > kMaxNestingDepth) {
    report_here(ParserErrorKind::SectionSyntaxError,
                fmt::format("Maximum nesting depth ({}) exceeded in call arguments. Function: {}", kMaxNestingDepth,
                            full_name));
    return std::nullopt;
  }
  if (cur_is('(')) {
    advance();
  } else {
    report_here(ParserErrorKind::MissingToken,
                imported ? fmt::format("Expected '(' after imported function name '{}'", full_name)
                         : fmt::format("Expected '(' after function name '{}'", full_name));
    if (should_halt()) return std::nullopt;
    // If parsing may go on without the '(', the name alone becomes the argument, with its
    // namespace prefix when it has one.
    return some<Expression, Expression::Identifier>(full_name, position);
  }

  ListScope arguments(argument_lists);
  while (pos_ < tokens_.size() && !cur_is(')') && cur().kind() != TokenKind::EndOfFile) {
    Pass pass = loop_guard({});
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;

    if (auto argument = parse_argument_expression()) {
      arguments.push(std::move(*argument));
    } else {
      // The halt test comes first so that no further error is reported once parsing has to stop;
      // the second test is needed because the report itself can bring about the halt.
      if (should_halt()) return std::nullopt;
      report_here(ParserErrorKind::UnexpectedToken,
                  imported ? fmt::format("Failed to parse argument in imported function '{}'", full_name)
                           : fmt::format("Failed to parse argument in function call '{}'", full_name));
      if (should_halt()) return std::nullopt;
      skip_to_symbols("),");
    }

    const ListStep step = after_list_item(')', [&] {
      return (imported ? fmt::format("Expected ',' or ')' in arguments for '{}'", full_name)
                       : fmt::format("Expected ',' or ')' in function arguments for '{}'", full_name)) +
             named_argument_hint(cur());
    });
    if (step == ListStep::Halt) return std::nullopt;
    if (step == ListStep::Close) break;
  }

  if (!take_or_report(')', [&] {
        return imported ? fmt::format("Expected ')' to close imported function '{}'", full_name)
                        : fmt::format("Expected ')' to close function call '{}'", full_name);
      })) {
    return std::nullopt;
  }
  if (imported) {
    // An imported call keeps namespace and function name apart, while `parse_value_call` joins
    // them as "ns.f". For a local call `full_name` equals `name`, since `ns` is empty.
    return some<Expression, Expression::ImportedFunctionCall>(TextOf{ns}, TextOf{name}, arguments.take(), position);
  }
  return some<Expression, Expression::QuickFuncCall>(full_name, arguments.take(), position);
}

}  // namespace zelk::data_parsing
