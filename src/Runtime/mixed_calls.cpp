#include "Runtime/mixed_calls.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Builtins/Core/value_readings.h"
#include "Common/view_table.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/Tokenizer/token_words.h"
#include "Runtime/qel_data.h"

namespace zelk {
namespace {

bool is_symbol(const Token& t, char c) { return t.token_type.is_symbol(c); }

// The declared types whose values a call taken here may give (stored as they are).
bool plain_type(std::string_view word) {
  return word == "int" || word == "long" || word == "float" || word == "double" || word == "string" ||
         word == "bool";
}

// One function of the source, as its tokens show it.
struct FunctionTokens {
  std::string_view name;
  std::size_t begin = 0;  // its '~'
  std::size_t end = 0;
  bool takeable = false;
  std::vector<std::string_view> calls;  // the names it calls
};

// The names of the functions of `tokens` (the source's sections besides DATA) whose calls
// may be taken: declared to give a plain value, reading no name that may be a DATA value
// (an enum's or Math's aside), and calling only such functions. Any other name called (a
// lambda held by a variable is bound) may be anything, so it keeps the caller out.
std::vector<std::string_view> takeable_functions(std::span<const Token> tokens, const BoundNames& bound) {
  std::unordered_set<std::string_view> enums;
  std::vector<FunctionTokens> functions;
  TokenKind section = TokenKind::EndOfFile;
  auto close = [&](std::size_t at) {
    if (!functions.empty() && functions.back().end == 0) functions.back().end = at;
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.token_type.is_section() || t.kind() == TokenKind::EndOfFile) {
      close(i);
      section = t.kind();
      continue;
    }
    if (section == TokenKind::SectionEnums) {
      if (t.kind() == TokenKind::Identifier && i + 1 < tokens.size() && is_symbol(tokens[i + 1], '{')) {
        enums.insert(t.token_type.text());
      }
    } else if (section == TokenKind::SectionQuickFuncs && is_symbol(t, '~') && i + 1 < tokens.size() &&
               tokens[i + 1].kind() == TokenKind::Identifier &&
               bound.declarations.contains(place_key(t.line, t.column))) {
      close(i);
      functions.push_back({tokens[i + 1].token_type.text(), i, 0, false, {}});
    }
  }
  close(tokens.size());

  std::unordered_map<std::string_view, std::size_t> by_name;
  for (std::size_t f = 0; f < functions.size(); ++f) by_name.emplace(functions[f].name, f);  // the first wins
  std::vector<std::vector<std::string_view>> names;
  for (FunctionTokens& function : functions) {
    const std::span<const Token> own = tokens.subspan(function.begin, function.end - function.begin);
    // `~ name < type >`
    if (own.size() < 5 || !is_symbol(own[2], '<') || !plain_type(own[3].token_type.text()) || !is_symbol(own[4], '>')) {
      continue;
    }
    names.clear();
    names_read_in(own, names, &bound);
    // Of the static objects only Math: the others log (in the order the calls run), draw
    // random numbers or read the clock.
    const bool reads = std::any_of(names.begin(), names.end(), [&](const std::vector<std::string_view>& name) {
      return !enums.contains(name.front()) && name.front() != "Math";
    });
    if (reads) continue;
    function.takeable = true;
    for (std::size_t i = 2; i + 1 < own.size(); ++i) {
      const Token& t = own[i];
      if (t.kind() != TokenKind::Identifier || !is_symbol(own[i + 1], '(') || is_symbol(own[i - 1], '.')) continue;
      if (bound.names.contains(place_key(t.line, t.column))) continue;
      if (!by_name.contains(t.token_type.text())) {
        function.takeable = false;
        break;
      }
      function.calls.push_back(t.token_type.text());
    }
  }
  // A function calling one that is not takeable is not: that spreads back along the calls,
  // each function's callers visited once.
  std::vector<std::vector<std::size_t>> callers(functions.size());
  std::vector<std::size_t> refused;
  for (std::size_t f = 0; f < functions.size(); ++f) {
    if (!functions[f].takeable) {
      refused.push_back(f);
      continue;
    }
    for (std::string_view called : functions[f].calls) callers[by_name.at(called)].push_back(f);
  }
  while (!refused.empty()) {
    const std::size_t f = refused.back();
    refused.pop_back();
    for (std::size_t caller : callers[f]) {
      if (!functions[caller].takeable) continue;
      functions[caller].takeable = false;
      refused.push_back(caller);
    }
  }
  std::vector<std::string_view> out;
  for (const auto& [name, f] : by_name) {
    if (functions[f].takeable) out.push_back(name);
  }
  return out;
}

// The literal of an argument token, as the DATA parser reads it; nullopt for any other.
std::optional<Expression> literal_argument(const Token& t) {
  const Position p = t.position();
  auto value = [&](AstValue v) { return std::optional<Expression>(Expression(Expression::Value{std::move(v), p})); };
  const TokenType& type = t.token_type;
  switch (t.kind()) {
    case TokenKind::Integer: return value(AstValue::Integer{type.as_int(), p});
    case TokenKind::Long: return value(AstValue::Long{type.as_long(), p});
    case TokenKind::Float: return value(AstValue::Float{type.as_float(), p});
    case TokenKind::Double: return value(AstValue::Double{type.as_double(), p});
    case TokenKind::ScientificNotation: return value(AstValue::ScientificNotation{type.as_double(), p});
    case TokenKind::String: return value(AstValue::String{std::string(type.text()), p});
    case TokenKind::Bool: return value(AstValue::Boolean{type.as_bool(), p});
    case TokenKind::Keyword:
      if (type.text() == "true" || type.text() == "false") return value(AstValue::Boolean{type.text() == "true", p});
      if (type.text() == "null") return value(AstValue::Null{p});
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The stored value of a call's value (LiteralCall::value, of the plain kinds); nullopt for a
// NaN, which has no value in QelScript: the store refuses it, and says where.
std::optional<DataValue> stored_value(const QelValue& value) {
  switch (value.qel_type) {
    case QelType::Int: return DataValue::make_int(value.to_i32());
    case QelType::Long: return DataValue::make_long(value.to_i64());
    case QelType::Float: {
      const float f = payload_as_f32(value.value);
      if (std::isnan(f)) return std::nullopt;
      return DataValue::make_float(f);
    }
    case QelType::Double: {
      const double d = value.to_f64();
      if (std::isnan(d)) return std::nullopt;
      return DataValue::make_double(d);
    }
    case QelType::String: {
      if (const auto text = value.value.as_string()) return DataValue::make_string(*text);
      return DataValue::make_string(value.to_display_string());
    }
    case QelType::Bool: return DataValue::make_bool(payload_truth(value.value));
    case QelType::Null: return DataValue::make_null();
    default: return std::nullopt;
  }
}

// Whether `t` is a literal a call computed apart takes as an argument (the value resolution
// evaluates it as the tree's argument: one token, a number, a text, a colour, a date or a
// timestamp, true, false or null).
bool is_literal_argument(const Token& t) {
  if (is_literal_kind(t.kind(), false)) return true;
  if (t.kind() != TokenKind::Keyword) return false;
  const std::string_view word = t.token_type.text();
  return word == "true" || word == "false" || word == "null";
}

// Whether a member's tokens (`name = f(literal, ...)`, a ',' after it or not) write a call
// of one of `functions`.
bool member_call(std::span<const Token> member, std::span<const std::string_view> functions) {
  if (member.size() < 5 || !is_symbol(member[1], '=') || member[2].kind() != TokenKind::Identifier ||
      !is_symbol(member[3], '(') ||
      std::find(functions.begin(), functions.end(), member[2].token_type.text()) == functions.end()) {
    return false;
  }
  std::size_t end = member.size();
  if (is_symbol(member[end - 1], ',')) --end;
  if (!is_symbol(member[end - 1], ')')) return false;
  std::size_t arguments = 0;
  for (std::size_t i = 4; i + 1 < end; ++i) {
    if (arguments > 0 && (!is_symbol(member[i], ',') || ++i + 1 >= end)) break;
    if (!is_literal_argument(member[i])) break;
    ++arguments;
    if (i + 2 == end) return true;
  }
  // `f()`, or a list not read to its end.
  return end == 5 && arguments == 0;
}

// The declared type of each function of `tokens` (`~ name < type >`, the first of a name).
std::unordered_map<std::string_view, std::string_view> declared_types(std::span<const Token> tokens,
                                                                      const BoundNames& bound) {
  std::unordered_map<std::string_view, std::string_view> out;
  for (std::size_t i = 0; i + 4 < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (is_symbol(t, '~') && bound.declarations.contains(place_key(t.line, t.column)) &&
        tokens[i + 1].kind() == TokenKind::Identifier && is_symbol(tokens[i + 2], '<')) {
      out.emplace(tokens[i + 1].token_type.text(), tokens[i + 3].token_type.text());
    }
  }
  return out;
}

// The type the analysis gives a literal group-array item, named as a declared type; empty for
// a token taken no further (any other literal, or a form the analysis may read otherwise).
std::string_view literal_item_type(const Token& t) {
  switch (t.kind()) {
    case TokenKind::Integer: return "int";
    case TokenKind::Long: return "long";
    case TokenKind::Float: return "float";
    case TokenKind::Double: return "double";
    case TokenKind::String: return "string";
    case TokenKind::Bool: return "bool";
    default: return {};
  }
}

}  // namespace

std::vector<std::string_view> functions_computed_apart(std::span<const Token> others, const BoundNames& bound) {
  if (std::any_of(others.begin(), others.end(), [](const Token& t) { return t.kind() == TokenKind::SectionImports; })) {
    return {};
  }
  return takeable_functions(others, bound);
}

bool writes_call_apart(std::span<const Token> member, std::span<const std::string_view> functions) {
  return member_call(member, functions);
}

bool CallShapes::rewind(Mark to) {
  nodes_.resize(to.nodes);
  calls_.resize(to.calls);
  arguments_.resize(to.arguments);
  literals_.resize(to.literals);
  paths_.resize(to.paths);
  return false;
}

bool CallShapes::holds(std::uint32_t entry) const { return entry < held_.size() && held_[entry]; }

bool CallShapes::read(std::uint32_t entry, std::span<const Token> tokens) {
  if (tokens.empty()) return false;
  mixed_calls::Shape shape{};
  shape.entry = entry;
  shape.name = tokens.front().token_type.text();
  const Mark before = mark();
  shape.nodes_begin = static_cast<std::uint32_t>(before.nodes);
  shape.calls_begin = static_cast<std::uint32_t>(before.calls);
  shape.path_begin = static_cast<std::uint32_t>(before.paths);
  if (!read_call(tokens, shape) && !read_inline(tokens, shape) && !read_group(tokens, shape)) return rewind(before);
  shape.nodes_end = static_cast<std::uint32_t>(nodes_.size());
  shape.calls_end = static_cast<std::uint32_t>(calls_.size());
  shape.path_end = static_cast<std::uint32_t>(paths_.size());
  shapes_.push_back(shape);
  if (held_.size() <= entry) held_.resize(entry + 1);
  held_[entry] = true;
  return true;
}

void CallShapes::reserve_for(std::size_t bytes) {
  // About what a section of services computed inline holds (a node in 13 bytes, a call in
  // 90): a denser one grows the lists as they fill. Past kMaxReservedBytes they grow as
  // they fill too, so that room reserved never stands far beyond what is read.
  bytes = std::min(bytes, kMaxReservedBytes);
  shapes_.reserve(bytes / 64);
  nodes_.reserve(bytes / 8);
  literals_.reserve(bytes / 12);
  calls_.reserve(bytes / 32);
  arguments_.reserve(bytes / 32);
}

bool CallShapes::read_member(std::uint32_t entry, std::uint32_t begin, std::span<const Token> tokens) {
  if (tokens.empty()) return false;
  mixed_calls::Shape shape{};
  shape.name = tokens.front().token_type.text();
  if (!read_call(tokens, shape)) return false;
  members_.push_back({entry, begin, static_cast<std::uint32_t>(calls_.size() - 1)});
  return true;
}

const mixed_calls::ReadCall* CallShapes::member(std::uint32_t entry, std::uint32_t begin) const {
  // Asked for in the members' order most of the time: the one after the last found first.
  auto is = [&](std::size_t m) {
    return m < members_.size() && members_[m].entry == entry && members_[m].begin == begin;
  };
  std::size_t m = last_member_ + 1;
  if (!is(m)) {
    auto at = std::lower_bound(members_.begin(), members_.end(), std::pair(entry, begin),
                               [](const Member& held, auto key) { return std::pair(held.entry, held.begin) < key; });
    m = static_cast<std::size_t>(at - members_.begin());
    if (!is(m)) return nullptr;
  }
  last_member_ = m;
  return &calls_[members_[m].call];
}

std::size_t CallShapes::call_at(std::span<const Token> tokens, std::size_t at, std::string_view name) {
  if (at + 2 >= tokens.size() || tokens[at].kind() != TokenKind::Identifier || !is_symbol(tokens[at + 1], '(') ||
      (only_ && std::find(functions_.begin(), functions_.end(), tokens[at].token_type.text()) == functions_.end())) {
    return 0;
  }
  const std::size_t before = arguments_.size();
  auto called = [&](std::size_t end) {
    calls_.push_back({tokens[at], name, static_cast<std::uint32_t>(before),
                      static_cast<std::uint32_t>(arguments_.size() - before)});
    return end;
  };
  std::size_t i = at + 2;
  if (is_symbol(tokens[i], ')')) return called(i + 1);
  while (i < tokens.size()) {
    if (!is_literal_argument(tokens[i]) || i + 1 >= tokens.size()) break;
    arguments_.push_back(tokens[i]);
    if (is_symbol(tokens[i + 1], ')')) return called(i + 2);
    if (!is_symbol(tokens[i + 1], ',')) break;
    i += 2;
  }
  arguments_.resize(before);
  return 0;
}

bool CallShapes::read_call(std::span<const Token> tokens, mixed_calls::Shape& shape) {
  // `name = f(literal, …)`, a ',' after it or not.
  std::size_t end = tokens.size();
  if (end > 0 && is_symbol(tokens[end - 1], ',')) --end;
  if (end < 5 || !is_symbol(tokens[1], '=') || call_at(tokens.first(end), 2, shape.name) != end) return false;
  shape.kind = mixed_calls::Shape::Kind::Call;
  return true;
}

bool CallShapes::read_inline(std::span<const Token> tokens, mixed_calls::Shape& shape) {
  // `name = { key = value, … }` or `name = t:(…)`, a ',' after it or not, holding a call.
  std::size_t end = tokens.size();
  if (end > 0 && is_symbol(tokens[end - 1], ',')) --end;
  if (end < 4 || !is_symbol(tokens[1], '=') ||
      !(is_symbol(tokens[2], '{') || tokens[2].kind() == TokenKind::TupleConstructor)) {
    return false;
  }
  const std::size_t calls = calls_.size();
  std::size_t i = 2;
  if (!read_value(tokens.first(end), i, 1, false) || i != end || calls_.size() == calls) return false;
  shape.kind = mixed_calls::Shape::Kind::Value;
  return true;
}

bool CallShapes::read_value(std::span<const Token> tokens, std::size_t& i, std::size_t depth, bool in_array) {
  // As the literal read reads an inline value: objects, arrays and tuples at most as deep as
  // a value may be, an array's items literals of one kind; calls only as an object's members
  // or as the elements of a tuple no array holds (an array's items must agree in kind, which
  // a call's value may not).
  using Kind = Node::Kind;
  if (i >= tokens.size() || depth > data_analysis::kMaxValueDepth) return false;
  const Token& t = tokens[i];
  if (t.kind() == TokenKind::TupleConstructor) {
    // `t:(element, …)`: at most as many elements as a tuple holds, of any kinds.
    if (i + 1 >= tokens.size() || !is_symbol(tokens[i + 1], '(')) return false;
    const std::size_t at = nodes_.size();
    nodes_.push_back({Kind::Tuple, 0, 0, {}});
    i += 2;
    while (i < tokens.size() && !is_symbol(tokens[i], ')')) {
      if (nodes_[at].count == data_analysis::kMaxTupleElements) return false;
      // A tuple's element is no key: the call is named by nothing but its entry.
      const std::size_t after = in_array ? 0 : call_at(tokens, i, {});
      if (after != 0) {
        nodes_.push_back({Kind::Call, static_cast<std::uint32_t>(calls_.size() - 1), 0, {}});
        i = after;
      } else if (is_symbol(tokens[i], '{') || !read_value(tokens, i, depth + 1, in_array)) {
        return false;
      }
      ++nodes_[at].count;
      if (i < tokens.size() && is_symbol(tokens[i], ',')) {
        ++i;
      } else if (i >= tokens.size() || !is_symbol(tokens[i], ')')) {
        return false;
      }
    }
    if (i >= tokens.size() || nodes_[at].count == 0) return false;
    ++i;
    return true;
  }
  if (is_symbol(t, '{') || is_symbol(t, '[')) {
    const bool object = is_symbol(t, '{');
    const char close = object ? '}' : ']';
    const std::size_t at = nodes_.size();
    nodes_.push_back({object ? Kind::Object : Kind::Array, 0, 0, {}});
    ViewTable<bool> keys;
    TokenKind items = TokenKind::EndOfFile;
    ++i;
    while (i < tokens.size() && !is_symbol(tokens[i], close)) {
      if (object) {
        // `key = value`: a key named once.
        if (i + 1 >= tokens.size() || tokens[i].kind() != TokenKind::Identifier || !is_symbol(tokens[i + 1], '=')) {
          return false;
        }
        const std::string_view key = tokens[i].token_type.text();
        if (!keys.try_emplace(key).second) return false;
        i += 2;
        const std::size_t member = nodes_.size();
        if (const std::size_t after = call_at(tokens, i, key); after != 0) {
          nodes_.push_back({Kind::Call, static_cast<std::uint32_t>(calls_.size() - 1), 0, key});
          i = after;
        } else if (!read_value(tokens, i, depth + 1, in_array)) {
          return false;
        }
        nodes_[member].name = key;
      } else {
        if (items == TokenKind::EndOfFile) items = tokens[i].kind();
        if (tokens[i].kind() != items || is_symbol(tokens[i], '{') || is_symbol(tokens[i], '[') ||
            !read_value(tokens, i, depth + 1, true)) {
          return false;
        }
      }
      ++nodes_[at].count;
      // Parted by commas; one after the last is allowed, as in a literal.
      if (i < tokens.size() && is_symbol(tokens[i], ',')) {
        ++i;
      } else if (i >= tokens.size() || !is_symbol(tokens[i], close)) {
        return false;
      }
    }
    if (i >= tokens.size()) return false;
    ++i;
    return true;
  }
  // A plain literal, finite, as the literal read takes it.
  if (literal_item_type(t).empty() && !(t.kind() == TokenKind::Keyword && (t.token_type.text() == "true" ||
                                                                          t.token_type.text() == "false"))) {
    return false;
  }
  if (t.kind() == TokenKind::Float && !std::isfinite(t.token_type.as_float())) return false;
  if (t.kind() == TokenKind::Double && !std::isfinite(t.token_type.as_double())) return false;
  std::optional<Expression> literal = literal_argument(t);
  if (!literal) return false;
  std::optional<DataValue> value = ast_value_to_data_value(literal->as<Expression::Value>()->value);
  if (!value) return false;
  nodes_.push_back({Kind::Literal, static_cast<std::uint32_t>(literals_.size()), 0, {}});
  literals_.push_back(std::move(*value));
  ++i;
  return true;
}

bool CallShapes::read_group(std::span<const Token> tokens, mixed_calls::Shape& shape) {
  // `a.b:: item, item`: items each a literal or a call, at least one a call, parted by
  // commas (none after the last). Whether they are of one type is told once the functions'
  // types are known (MixedCalls::take_shape).
  std::size_t i = 0;
  while (true) {
    if (i >= tokens.size() || tokens[i].kind() != TokenKind::Identifier) return false;
    paths_.push_back(tokens[i].token_type.text());
    if (i + 1 < tokens.size() && is_symbol(tokens[i + 1], '.')) {
      i += 2;
      continue;
    }
    break;
  }
  if (++i >= tokens.size() || tokens[i].kind() != TokenKind::DoubleColon) return false;
  ++i;
  const std::size_t calls = calls_.size();
  while (i < tokens.size()) {
    if (const std::size_t end = call_at(tokens, i, shape.name); end != 0) {
      nodes_.push_back({Node::Kind::Call, static_cast<std::uint32_t>(calls_.size() - 1), 0, {}});
      i = end;
    } else {
      // The type the analysis gives the literal, named as a declared type.
      const std::string_view type = literal_item_type(tokens[i]);
      std::optional<Expression> literal = literal_argument(tokens[i]);
      if (type.empty() || !literal) return false;
      std::optional<DataValue> value = ast_value_to_data_value(literal->as<Expression::Value>()->value);
      if (!value) return false;
      nodes_.push_back({Node::Kind::Literal, static_cast<std::uint32_t>(literals_.size()), 0, type});
      literals_.push_back(std::move(*value));
      ++i;
    }
    if (i == tokens.size()) break;
    if (!is_symbol(tokens[i], ',') || ++i == tokens.size()) return false;
  }
  if (calls_.size() == calls) return false;
  shape.kind = mixed_calls::Shape::Kind::Group;
  return true;
}

std::uint32_t MixedCalls::add_call(const mixed_calls::ReadCall& call, std::vector<ArgumentRange>& arguments) {
  // Its literal tokens stay where the read put them, which become this object's.
  arguments.push_back({call.first_argument, call.arguments});
  names_.push_back(call.name);
  calls_.push_back({call.function.token_type.text(), {}, call.function.position(), std::nullopt});
  return static_cast<std::uint32_t>(calls_.size() - 1);
}

bool MixedCalls::take_shape(CallShapes& shapes, const mixed_calls::Shape& shape, std::size_t k, bool alone,
                            std::span<const std::string_view> functions,
                            const std::unordered_map<std::string_view, std::string_view>& types,
                            const ViewTable<bool>& segments, std::vector<ArgumentRange>& arguments) {
  using Kind = mixed_calls::Shape::Kind;
  // The one entry of its name (the tree's analysis compares the entries of a name with each
  // other), calling only functions whose calls may be taken.
  if (!alone) return false;
  using mixed_calls::ReadCall;
  const std::span<const ReadCall> calls =
      std::span<const ReadCall>(shapes.calls_).subspan(shape.calls_begin, shape.calls_end - shape.calls_begin);
  for (const ReadCall& call : calls) {
    if (std::find(functions.begin(), functions.end(), call.function.token_type.text()) == functions.end()) return false;
  }
  const std::span<Node> nodes =
      std::span<Node>(shapes.nodes_).subspan(shape.nodes_begin, shape.nodes_end - shape.nodes_begin);
  if (shape.kind == Kind::Group) {
    // No name read may name a segment of its path; its items are of one declared type, as the
    // analysis requires of a group array (the values computed must then agree: `settle`).
    for (std::uint32_t p = shape.path_begin; p < shape.path_end; ++p) {
      if (segments.contains(shapes.paths_[p])) return false;
    }
    std::string_view type;
    for (const Node& item : nodes) {
      std::string_view item_type = item.name;
      if (item.kind == Node::Kind::Call) {
        const auto declared = types.find(shapes.calls_[item.index].function.token_type.text());
        if (declared == types.end()) return false;
        item_type = declared->second;
      }
      if (type.empty()) type = item_type;
      if (item_type != type) return false;
    }
  } else {
    // A flat entry's name that is a reserved word is the analysis's to report; a value read
    // elsewhere by name (the entry or a key inside it) stays in the tree with its entry.
    if (is_reserved_in_section(shape.name, "DATA") || segments.contains(shape.name)) return false;
    for (const Node& node : nodes) {
      if (!node.name.empty() && segments.contains(node.name)) return false;
    }
  }
  if (shape.kind == Kind::Call) {
    first_slot_[k] = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back({true, add_call(calls.front(), arguments)});
    return true;
  }
  for (Node& node : nodes) {
    if (node.kind == Node::Kind::Call) node.index = add_call(shapes.calls_[node.index], arguments);
  }
  const Whole whole{shape.name, shape.nodes_begin, shape.nodes_end, shape.path_begin, shape.path_end};
  if (shape.kind == Kind::Group) {
    group_index_[k] = static_cast<std::uint32_t>(groups_.size());
    groups_.push_back(whole);
  } else {
    object_index_[k] = static_cast<std::uint32_t>(objects_.size());
    objects_.push_back(whole);
  }
  return true;
}

DataValue MixedCalls::build(std::size_t& at) {
  // Depth-bounded as the read was (kMaxValueDepth).
  const Node& node = nodes_[at++];
  switch (node.kind) {
    case Node::Kind::Literal: return std::move(literals_[node.index]);
    case Node::Kind::Call: return std::move(values_[node.index]);
    case Node::Kind::Array: {
      DataList items;
      items.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) items.push_back(build(at));
      return DataValue::make_array(std::move(items));
    }
    case Node::Kind::Tuple: {
      DataList elements;
      elements.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) elements.push_back(build(at));
      return DataValue::make_tuple(std::move(elements));
    }
    case Node::Kind::Object: {
      DataObject members;
      members.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) {
        const std::string_view key = nodes_[at].name;
        members.insert_or_assign(key, build(at));
      }
      return DataValue::make_object(std::move(members));
    }
  }
  return DataValue::make_null();
}

MixedCalls::MixedCalls(const MemberTokens& member_tokens, std::span<const Token> others, const BoundNames& bound,
                       const std::vector<std::vector<std::string_view>>& names_read,
                       std::vector<MixedLiteralData::TreeEntry>& left, CallShapes* read_ahead) {
  const std::vector<std::string_view> functions = functions_computed_apart(others, bound);
  if (functions.empty()) return;
  // Every segment of a name read: a member any of them may name stays in the tree.
  ViewTable<bool> segments;
  for (const auto& name : names_read) {
    for (std::string_view segment : name) segments.try_emplace(segment);
  }
  CallShapes here;  // the entries read now, where the read held their tokens
  CallShapes& shapes = read_ahead != nullptr ? *read_ahead : here;
  std::size_t computed = shapes.calls_.size();
  if (read_ahead == nullptr) {
    for (const MixedLiteralData::TreeEntry& entry : left) computed += entry.members.size();
  }
  calls_.reserve(computed);
  std::vector<ArgumentRange> arguments;  // of each call, among the read's argument tokens
  arguments.reserve(computed);
  names_.reserve(computed);
  tree_index_.resize(left.size());
  first_slot_.assign(left.size(), kNone);
  group_index_.assign(left.size(), kNone);
  object_index_.assign(left.size(), kNone);
  const std::unordered_map<std::string_view, std::string_view> types = declared_types(others, bound);
  // Whether a member of a table apart is a call to take (one no name read names); if so it
  // is taken.
  auto take = [&](const MixedLiteralData::TreeEntry& entry, MixedLiteralData::TokenRange range) {
    const mixed_calls::ReadCall* call = nullptr;
    if (read_ahead != nullptr) {
      call = shapes.member(entry.entry, range.begin);
    } else if (here.read_member(entry.entry, range.begin, member_tokens(entry, range))) {
      call = &here.calls_.back();
    }
    if (call == nullptr || segments.contains(call->name) ||
        std::find(functions.begin(), functions.end(), call->function.token_type.text()) == functions.end()) {
      return false;
    }
    slots_.push_back({true, add_call(*call, arguments)});
    return true;
  };
  std::size_t next_shape = 0;  // of `read_ahead`, whose shapes are in the entries' order
  for (std::size_t k = 0; k < left.size(); ++k) {
    MixedLiteralData::TreeEntry& entry = left[k];
    const std::size_t first = slots_.size();
    if (entry.members.empty()) {
      // A flat entry or a group array, taken whole or left whole.
      const mixed_calls::Shape* shape = nullptr;
      if (read_ahead != nullptr) {
        while (next_shape < shapes.shapes_.size() && shapes.shapes_[next_shape].entry < entry.entry) ++next_shape;
        if (next_shape < shapes.shapes_.size() && shapes.shapes_[next_shape].entry == entry.entry) {
          shape = &shapes.shapes_[next_shape];
        }
      } else if (here.read(entry.entry, member_tokens(entry, entry.tokens))) {
        shape = &here.shapes_.back();
      }
      tree_index_[k] = 0;
      // Taken only where it is the one entry of its name left, since the tree's analysis
      // compares the entries of a name with each other (every entry of a name is left to
      // the tree with the others).
      if (shape != nullptr &&
          take_shape(shapes, *shape, k, entry.alone, functions, types, segments, arguments)) {
        tree_index_[k] = kNone;
      }
      continue;
    }
    bool any_taken = false;
    bool any_left = false;
    std::uint32_t in_tree = 0;
    for (MixedLiteralData::TreeMember& member : entry.members) {
      if (!member.computed) continue;
      if (take(entry, member.tokens)) {
        member.computed = false;
        any_taken = true;
      } else {
        slots_.push_back({false, in_tree++});
        any_left = true;
      }
    }
    if (any_taken) {
      first_slot_[k] = static_cast<std::uint32_t>(first);
    } else {
      slots_.resize(first);
    }
    tree_index_[k] = any_left ? 0 : kNone;
  }
  // The values taken whole hold their nodes, literals and paths where they were read; the
  // calls read become the resolution's (`add_call`), their argument tokens kept for it.
  nodes_ = std::move(shapes.nodes_);
  literals_ = std::move(shapes.literals_);
  paths_ = std::move(shapes.paths_);
  if (!calls_.empty()) arguments_ = std::move(shapes.arguments_);
  shapes = CallShapes();
  if (calls_.empty()) return;
  for (std::size_t c = 0; c < calls_.size(); ++c) {
    calls_[c].arguments = std::span<const Token>(arguments_).subspan(arguments[c].first, arguments[c].count);
  }
  // The entries left whole or in part, in order; an entry all of whose members were taken
  // is no longer the tree's.
  std::vector<MixedLiteralData::TreeEntry> kept;
  kept.reserve(left.size());
  for (std::size_t k = 0; k < left.size(); ++k) {
    if (tree_index_[k] == kNone) continue;
    tree_index_[k] = static_cast<std::uint32_t>(kept.size());
    kept.push_back(std::move(left[k]));
  }
  left = std::move(kept);
}

bool MixedCalls::settle() {
  values_.reserve(calls_.size());
  for (const LiteralCall& call : calls_) {
    if (!call.value) return false;
    std::optional<DataValue> value = stored_value(*call.value);
    if (!value) return false;
    values_.push_back(std::move(*value));
  }
  object_values_.reserve(objects_.size());
  for (const Whole& object : objects_) {
    std::size_t at = object.nodes_begin;
    object_values_.push_back(build(at));
  }
  // A group array's items, of one kind as the tree's would have to be: a call giving
  // another kind than its type declares (a long from an int function) gives way.
  lists_.reserve(groups_.size());
  for (const Whole& group : groups_) {
    DataList& list = lists_.emplace_back();
    list.reserve(group.nodes_end - group.nodes_begin);
    for (std::uint32_t n = group.nodes_begin; n < group.nodes_end; ++n) {
      const Node& item = nodes_[n];
      DataValue& value = item.kind == Node::Kind::Call ? values_[item.index] : literals_[item.index];
      if (list.size() > 0 && value.kind() != list[0].kind()) return false;
      list.push_back(item.kind == Node::Kind::Call ? value.clone() : std::move(value));
    }
  }
  std::vector<LiteralCall>().swap(calls_);
  std::vector<Token>().swap(arguments_);
  std::vector<Node>().swap(nodes_);
  return true;
}

void MixedCalls::write(std::size_t k, std::size_t member, StoreWriter& writer, const WriteTree& tree) const {
  if (k >= tree_index_.size()) return tree(k, member, writer);
  if (object_index_[k] != kNone) {
    const std::uint32_t o = object_index_[k];
    return writer.property(objects_[o].name, object_values_[o]);
  }
  if (group_index_[k] != kNone) {
    const Whole& group = groups_[group_index_[k]];
    return writer.group_array(
        std::span<const std::string_view>(paths_).subspan(group.path_begin, group.path_end - group.path_begin),
        std::move(lists_[group_index_[k]]));
  }
  if (first_slot_[k] == kNone) return tree(tree_index_[k], member, writer);
  if (member == kWholeTreeEntry) {
    // A flat entry taken whole.
    const std::uint32_t call = slots_[first_slot_[k]].index;
    return writer.property(names_[call], values_[call]);
  }
  const Slot slot = slots_[first_slot_[k] + member];
  if (slot.taken) return writer.table_member(names_[slot.index], values_[slot.index]);
  tree(tree_index_[k], slot.index, writer);
}

}  // namespace zelk
