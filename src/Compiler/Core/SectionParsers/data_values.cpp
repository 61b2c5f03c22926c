// DATA values: literals, type annotations, object and array literals and the prefixed
// constructors b:, t: and r:. Identifiers inside values are in data_calls.cpp.
#include <array>

#include "Compiler/Core/SectionParsers/angle_brackets.h"
#include "Compiler/Core/SectionParsers/data_parser.h"

namespace zelk::data_parsing {

const std::optional<DataType> kNoDeclaredType;

namespace {

struct TypeWord {
  std::string_view word;
  DataType::Kind kind;
};

/// The words a type annotation accepts (`any` is not one of them).
constexpr std::array<TypeWord, 15> kTypeWords{{
    {"int", DataType::Int},
    {"long", DataType::Long},
    {"float", DataType::Float},
    {"double", DataType::Double},
    {"string", DataType::String},
    {"bool", DataType::Bool},
    {"array", DataType::Array},
    {"tuple", DataType::Tuple},
    {"hex", DataType::Hex},
    {"blob", DataType::Blob},
    {"regex", DataType::Regex},
    {"object", DataType::Object},
    {"timestamp", DataType::Timestamp},
    {"date", DataType::Date},
    {"enum", DataType::Enum},
}};

/// Element type words in code order (the code is the index).
constexpr std::array<std::string_view, ElementType::kCodeCount> kElementWords{
    "int",  "long", "float", "double", "string",    "bool", "hex", "blob",
    "regex", "object", "date", "timestamp", "enum", "any", "array", "tuple",
};

std::uint8_t element_code(std::string_view word) {
  for (std::size_t i = 0; i < kElementWords.size(); ++i) {
    if (kElementWords[i] == word) return static_cast<std::uint8_t>(i);
  }
  return kNoElementType;
}

}  // namespace

bool is_literal(TokenKind kind, bool single_quoted) { return is_literal_kind(kind, single_quoted); }

std::optional<AstValue> DataParser::take_literal(bool single_quoted) {
  const Token& t = cur();  // stays valid past `advance`, which only moves the cursor
  const TokenType& type = t.token_type;
  const Position p = t.position();
  if (unclosed_string(t)) taint();  // the lexer has reported it
  // Each literal is built straight into the caller's optional (a named optional filled by
  // `emplace` is cleared whole first, which cost more than building the node).
  switch (t.kind()) {
    case TokenKind::Integer: advance(); return some<AstValue, AstValue::Integer>(type.as_int(), p);
    case TokenKind::Long: advance(); return some<AstValue, AstValue::Long>(type.as_long(), p);
    case TokenKind::Float: advance(); return some<AstValue, AstValue::Float>(type.as_float(), p);
    case TokenKind::Double: advance(); return some<AstValue, AstValue::Double>(type.as_double(), p);
    case TokenKind::ScientificNotation:
      advance();
      return some<AstValue, AstValue::ScientificNotation>(type.as_double(), p);
    case TokenKind::String: advance(); return some<AstValue, AstValue::String>(TextOf{type.text()}, p);
    case TokenKind::StringSingle:
      if (!single_quoted) return std::nullopt;
      advance();
      return some<AstValue, AstValue::String>(TextOf{type.text()}, p);
    case TokenKind::Bool: advance(); return some<AstValue, AstValue::Boolean>(type.as_bool(), p);
    case TokenKind::HexColor: advance(); return some<AstValue, AstValue::HexColor>(TextOf{type.text()}, p);
    case TokenKind::Date: advance(); return some<AstValue, AstValue::Date>(TextOf{type.text()}, p);
    case TokenKind::Timestamp: advance(); return some<AstValue, AstValue::Timestamp>(TextOf{type.text()}, p);
    default: return std::nullopt;
  }
}

std::optional<AstValue> DataParser::parse_property_value() {
  verbose_log("Parsing property value");
  if (is_literal(cur().kind(), true)) return take_literal(true);
  const Token& t = cur();
  const Position p = t.position();
  switch (t.kind()) {
    case TokenKind::Keyword:
      if (t.token_type.text() == "null") {
        advance();
        return some<AstValue, AstValue::Null>(p);
      }
      if (t.token_type.text() == "true" || t.token_type.text() == "false") {
        bool value = t.token_type.text() == "true";
        advance();
        return some<AstValue, AstValue::Boolean>(value, p);
      }
      break;
    case TokenKind::BlobConstructor:
      advance();
      return parse_blob_or_regex_constructor('b', p);
    case TokenKind::RegexConstructor:
      advance();
      return parse_blob_or_regex_constructor('r', p);
    case TokenKind::TupleConstructor:
      advance();
      return parse_tuple_constructor(p);
    case TokenKind::Identifier:
      return parse_identifier_value();
    case TokenKind::Symbol: {
      if (t.token_type.is_symbol('[')) return parse_array_literal();
      if (t.token_type.is_symbol('{')) return parse_object_literal();
      // `$"..."`: DATA reads no interpolated strings, so the '$' stands before a string. A
      // computed text is written where computing is, in a function. Told here, where every
      // spelling of a value passes; the entry around it goes.
      const Token* text = peek(1);
      if (t.token_type.is_symbol('$') && text != nullptr && text->line == t.line &&
          (text->kind() == TokenKind::String || text->kind() == TokenKind::StringSingle)) {
        report_here(ParserErrorKind::SectionSyntaxError,
                    "An interpolated string ($\"...\") is written inside a QuickFunction: write one that returns "
                    "it (~name<string>() { return $\"...\" }) and call it here (name())");
        if (should_halt()) return std::nullopt;
        advance();
        advance();
        return some<AstValue, AstValue::Error>("Interpolated string in DATA", p);
      }
      break;
    }
    default:
      break;
  }
  if (debug_enabled()) debug_log("Unknown property value type: {}", t.token_type.debug());
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Type annotations

bool DataParser::expect_closing_angle() { return angle_brackets::take_closing_angle(*this); }

std::uint8_t DataParser::parse_element_type() {
  const Token& t = cur();
  if (t.kind() != TokenKind::Keyword && t.kind() != TokenKind::Identifier) {
    report_here(ParserErrorKind::UnexpectedToken,
                "Expected element type keyword (int, string, bool, …) in typed collection annotation");
    return kNoElementType;
  }
  const std::uint8_t code = element_code(t.token_type.text());
  if (code == kNoElementType) {
    report_here(ParserErrorKind::UnexpectedToken,
                fmt::format("Unknown element type '{}' in typed collection annotation; valid types: int, long, "
                            "float, double, string, bool, hex, blob, regex, object, date, timestamp, enum, any, "
                            "array, tuple",
                            t.token_type.text()));
    if (!should_halt()) advance();
    return kNoElementType;
  }
  advance();
  if (!cur_is('<')) return code;
  // A nested element list (`array<array<int>>`) is read past and not represented.
  angle_brackets::skip_nested_element_list(*this);
  return code;
}

std::optional<DataType> DataParser::parse_annotation_at_open() {
  advance();
  std::optional<DataType> result;
  const Token& word = cur();
  const TypeWord* found = nullptr;
  if (word.kind() == TokenKind::Keyword) {
    for (const TypeWord& w : kTypeWords) {
      if (w.word == word.token_type.text()) {
        found = &w;
        break;
      }
    }
  }
  if (!found) {
    report_here(ParserErrorKind::UnexpectedToken, "Expected data type in type annotation");
  } else {
    advance();
    result = DataType(found->kind);
    if ((found->kind == DataType::Array || found->kind == DataType::Tuple) && cur_is('<')) {
      advance();
      bool abandoned = false;
      if (found->kind == DataType::Array) {
        const std::uint8_t code = parse_element_type();
        if (!expect_closing_angle()) {
          report_here(ParserErrorKind::MissingToken,
                      "Expected '>' to close array element type annotation (e.g. <array<int>>)");
          abandoned = should_halt();
        }
        auto element = ElementType::from_code(code);
        result = element ? DataType::typed_array(*element) : DataType(DataType::Array);
      } else {
        std::vector<std::uint8_t> codes;
        codes.push_back(parse_element_type());
        while (cur_is(',') && codes.size() < DataType::kTupleSlots) {
          advance();
          codes.push_back(parse_element_type());
        }
        if (codes.size() == DataType::kTupleSlots && cur_is(',')) {
          // Element types past the sixth are read past without a report.
          advance();
          angle_brackets::skip_to_closing_angle(*this);
        }
        if (!expect_closing_angle()) {
          report_here(ParserErrorKind::MissingToken,
                      "Expected '>' to close tuple element types annotation (e.g. <tuple<int,bool>>)");
          abandoned = should_halt();
        }
        DataType::TupleSlots slots{};
        for (std::size_t i = 0; i < codes.size(); ++i) slots[i] = ElementType::from_code(codes[i]);
        result = DataType::typed_tuple(slots);
      }
      if (abandoned) {
        report_here(ParserErrorKind::UnexpectedToken, "Expected data type in type annotation");
        result.reset();
      }
    }
  }
  if (!expect_closing_angle()) report_here(ParserErrorKind::MissingToken, "Expected '>' to close type annotation");
  return result;
}

// ---------------------------------------------------------------------------------------------
// Object and array literals

std::optional<AstValue> DataParser::parse_object_literal() {
  DepthScope depth(nesting_depth);
  if (depth.value() > kMaxNestingDepth) {
    report_here(ParserErrorKind::SectionSyntaxError,
                fmt::format("Maximum nesting depth ({}) exceeded. Consider flattening your data structure.",
                            kMaxNestingDepth));
    return std::nullopt;
  }
  verbose_log("Parsing object literal — depth {}/{}", depth.value(), kMaxNestingDepth);
  const Position open = cur().position();
  if (!cur_is('{') || brace_left_open()) return std::nullopt;
  advance();

  ListScope properties(property_lists);
  while (pos_ < tokens_.size() && !cur_is('}') && cur().kind() != TokenKind::EndOfFile && !stops_at_section_close()) {
    Pass pass = loop_guard({});
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;

    verbose_log("Parsing object property");
    const std::size_t property_start = pos_;
    const Position key_position = cur().position();
    bool failed = true;
    // A value missing at the end of its line leaves the cursor on the next member, whose line
    // needs no ',' before it: that fault is reported once, as the missing value.
    bool value_missing = false;
    // A member that is not whole is dropped; the object around it stays whole.
    UnitScope member(*this);
    const std::size_t key_index = pos_;
    if (auto key = parse_property_name()) {
      parse_type_annotation();  // Read past; an object key keeps no declared type.
      const Token& t = cur();
      const Token* next = peek(1);
      bool has_equals = false;
      if (t.token_type.is_symbol(':') && next && !next->token_type.is_symbol(':')) {
        report_here(ParserErrorKind::SectionSyntaxError,
                    fmt::format("WRONG SYNTAX: Property '{0}' uses ':' but DATA section requires '='.\n"
                                "Wrong:   {{ {0}: value }}\nCorrect: {{ {0} = value }}",
                                *key));
      } else if (t.kind() == TokenKind::DoubleColon) {
        report_here(ParserErrorKind::SectionSyntaxError,
                    fmt::format("NESTED GROUP ARRAY: Property '{0}' uses '::' inside an object.\n"
                                "Group arrays can only appear at the top level of the DATA section.\n\n"
                                "Wrong:   {{ {0}:: item1, item2 }}\nCorrect: {{ {0} = [item1, item2] }}\n"
                                "Or move to top level: path.{0}:: item1, item2",
                                *key));
        if (!should_halt()) skip_to_symbols(",}");
      } else if (take_equals()) {
        has_equals = true;
      } else {
        report_here(ParserErrorKind::MissingToken,
                    missing_equals_message(key_index,
                                           fmt::format("Expected '=' after property key '{}' in object literal", *key)));
      }
      if (has_equals) {
        value_missing = value_missing_at_line_end();
        std::optional<AstValue> value = value_missing ? std::nullopt : parse_property_value();
        if (!value) {
          // No null stands in for it: the member goes whole.
          if (should_halt() || unbounded_damage()) return std::nullopt;
          report_for_line_end(ParserErrorKind::UnexpectedToken,
                              fmt::format("Expected property value after '=' for key '{}'", *key));
        } else if (junk_after_unit('}')) {
          // A tail after the value on its line (`port = 8x0, on = true`): the member goes whole.
          report_here(ParserErrorKind::UnexpectedToken, "Expected ',' or '}' in object literal");
          if (should_halt()) return std::nullopt;
        } else if (!member.failed() || mode_ == ErrorHandlingMode::Halt) {
          verbose_log("Parsed object property: {}", *key);
          properties.emplace(TextOf{*key}, std::move(*value), key_position);
          failed = false;
        }
      }
    }
    if (failed && should_halt()) return std::nullopt;
    // A member whose object lost its '{' (`u =` over its members) goes with its lines.
    if (failed && after_lost_brace() && skip_lost_brace_members()) continue;
    if (value_missing || pos_ == open_list_end_) continue;
    if (failed) {
      // The failed member goes whole: its tail (`port = 5` of `server.port = 5`) is no member.
      skip_failed_entry(property_start, '}');
      if (!cur_is(',')) continue;
    }

    if (at_assignment_start()) {
      // The ',' is missing before the next member (or was taken along by the member before it,
      // as by a raw string left open): the member is kept, the fault told where its line ends.
      report_missing_separator("Expected ',' or '}' in object literal");
      if (should_halt()) return std::nullopt;
      continue;
    }
    const ListStep step = after_list_item('}', [] { return std::string("Expected ',' or '}' in object literal"); });
    if (step == ListStep::Halt) return std::nullopt;
    if (step == ListStep::Close) break;
  }

  if (!take_or_report('}', "Expected '}' to close object literal", MissingAt::LineEnd)) return std::nullopt;
  verbose_log("Successfully parsed object literal");
  return some<AstValue, AstValue::Object>(properties.take(), open);
}

std::optional<AstValue> DataParser::parse_array_literal() {
  verbose_log("Parsing array literal");
  DepthScope depth(nesting_depth);
  if (depth.value() > kMaxNestingDepth) {
    report_here(ParserErrorKind::SectionSyntaxError,
                fmt::format("Maximum nesting depth ({}) exceeded. Consider flattening your data structure.",
                            kMaxNestingDepth));
    return std::nullopt;
  }
  const Position open = cur().position();
  if (!cur_is('[')) return std::nullopt;
  const std::size_t open_index = pos_;
  const bool open_ended = list_left_open();
  advance();
  // An array left open ends at a ')' that closes nothing else (`[1, 2)`), taken for its ']'.
  auto at_stray_close = [&] { return open_ended && cur_is(')') && !at_section_close() && stray_paren(pos_); };
  auto ends_here = [&] { return open_ended && open_list_ends_here(open_index); };

  ListScope values(value_lists);
  while (pos_ < tokens_.size() && !cur_is(']') && cur().kind() != TokenKind::EndOfFile && !stops_at_section_close()) {
    Pass pass = loop_guard({});
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;
    if (ends_here() || at_stray_close()) break;

    if (auto value = parse_property_value()) {
      values.push(std::move(*value));
    } else {
      if (should_halt()) return std::nullopt;
      report_here(ParserErrorKind::UnexpectedToken, "Failed to parse array value");
      if (should_halt()) return std::nullopt;
      // Up to the next ',' or ']'; an array left open never skips past where it ends.
      while (!at_end() && !cur_is(',') && !cur_is(']') && !stops_at_section_close() && !ends_here()) advance();
    }
    if (ends_here() || at_stray_close()) break;

    const ListStep step = after_list_item(']', [] { return std::string("Expected ',' or ']' in array literal"); });
    if (step == ListStep::Halt) return std::nullopt;
    if (step == ListStep::Close) break;
  }

  if (at_stray_close()) {
    report_here(ParserErrorKind::MissingToken, "Expected ']' to close array literal");
    advance();
  } else if (open_ended && !cur_is(']')) {
    report_for_line_end(ParserErrorKind::MissingToken, "Expected ']' to close array literal");
  } else if (!take_or_report(']', "Expected ']' to close array literal", MissingAt::LineEnd)) {
    return std::nullopt;
  }
  verbose_log("Successfully parsed array literal");
  return some<AstValue, AstValue::Array>(values.take(), open);
}

// ---------------------------------------------------------------------------------------------
// Prefixed constructors

std::optional<AstValue> DataParser::parse_blob_or_regex_constructor(char prefix, Position position) {
  const bool blob = prefix == 'b';
  if (blob) {
    verbose_log("Parsing blob constructor");
  } else {
    verbose_log("Parsing regex constructor");
  }
  if (!take_or_report('(', blob ? "Expected '(' after 'b:'" : "Expected '(' after 'r:'")) return std::nullopt;
  std::vector<AstValue> arguments;
  const Token& t = cur();
  if (t.kind() == TokenKind::String) {
    arguments.emplace_back(AstValue::String{std::string(t.token_type.text()), t.position()});
    advance();
  } else {
    report_here(ParserErrorKind::UnexpectedToken,
                blob ? "Expected string value in blob constructor" : "Expected string value in regex constructor");
    if (should_halt()) return std::nullopt;
    arguments.emplace_back(AstValue::String{std::string(), position});
  }
  const char* unclosed = blob ? "Expected ')' to close blob constructor" : "Expected ')' to close regex constructor";
  if (stops_at_section_close()) {
    // The section's own ')' is never a constructor's.
    report_for_line_end(ParserErrorKind::MissingToken, unclosed);
  } else if (!take_or_report(')', unclosed, MissingAt::LineEnd)) {
    return std::nullopt;
  }
  return some<AstValue, AstValue::PrefixedConstructor>(std::string(1, prefix), std::move(arguments), position);
}

std::optional<AstValue> DataParser::parse_tuple_constructor(Position position) {
  verbose_log("Parsing tuple constructor");
  // A tuple nests like an array: without the count, `t:(t:(...))` recursed without bound.
  DepthScope depth(nesting_depth);
  if (depth.value() > kMaxNestingDepth) {
    report_here(ParserErrorKind::SectionSyntaxError,
                fmt::format("Maximum nesting depth ({}) exceeded. Consider flattening your data structure.",
                            kMaxNestingDepth));
    return std::nullopt;
  }
  const std::size_t open_index = pos_;
  const bool open_ended = cur_is('(') && list_left_open();
  if (!take_or_report('(', "Expected '(' after 't:'")) return std::nullopt;
  auto ends_here = [&] { return open_ended && open_list_ends_here(open_index); };
  ListScope elements(value_lists);
  while (pos_ < tokens_.size() && !cur_is(')') && cur().kind() != TokenKind::EndOfFile) {
    Pass pass = loop_guard({});
    if (pass == Pass::Stop) break;
    if (pass == Pass::Skip) continue;
    if (ends_here()) break;

    const std::size_t reports_before = report_count();
    if (auto element = parse_property_value()) {
      elements.push(std::move(*element));
    } else {
      if (should_halt()) return std::nullopt;
      // The tuple is then not the one written: whatever holds it is not whole.
      taint();
      // A failed element is dropped. One that failed without a report of its own at a ','
      // (`t:(, 1)`) would vanish without a trace; every other such token is reported by the
      // separator step below.
      if (report_count() == reports_before && cur_is(',')) {
        report_here(ParserErrorKind::UnexpectedToken, "Expected value before ',' in tuple constructor");
        if (should_halt()) return std::nullopt;
      }
    }
    if (ends_here()) break;

    const ListStep step = after_list_item(')', [] { return std::string("Expected ',' or ')' in tuple constructor"); });
    if (step == ListStep::Halt) return std::nullopt;
    if (step == ListStep::Close) break;
  }
  if ((open_ended && !cur_is(')')) || stops_at_section_close()) {
    // A tuple left open ends with what it has; the section's own ')' is never a tuple's.
    report_for_line_end(ParserErrorKind::MissingToken, "Expected ')' to close tuple constructor");
  } else if (!take_or_report(')', "Expected ')' to close tuple constructor")) {
    return std::nullopt;
  }
  return some<AstValue, AstValue::PrefixedConstructor>("t", elements.take(), position);
}

}  // namespace zelk::data_parsing
