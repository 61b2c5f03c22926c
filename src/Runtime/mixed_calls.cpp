#include "Runtime/mixed_calls.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Common/view_table.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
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

// Whether a member's tokens (`name = f(literal, ...)`, a ',' after it or not) write a call
// of one of `functions`; its arguments are added to `arguments` (nothing is, where not).
bool member_call(std::span<const Token> member, std::span<const std::string_view> functions,
                 std::vector<Expression>& arguments) {
  if (member.size() < 5 || !is_symbol(member[1], '=') || member[2].kind() != TokenKind::Identifier ||
      !is_symbol(member[3], '(') ||
      std::find(functions.begin(), functions.end(), member[2].token_type.text()) == functions.end()) {
    return false;
  }
  std::size_t end = member.size();
  if (is_symbol(member[end - 1], ',')) --end;
  if (!is_symbol(member[end - 1], ')')) return false;
  const std::size_t before = arguments.size();
  for (std::size_t i = 4; i + 1 < end; ++i) {
    if (arguments.size() > before && (!is_symbol(member[i], ',') || ++i + 1 >= end)) break;
    std::optional<Expression> argument = literal_argument(member[i]);
    if (!argument) break;
    arguments.push_back(std::move(*argument));
    if (i + 2 == end) return true;
  }
  // `f()`, or a list not read to its end.
  if (end == 5 && arguments.size() == before) return true;
  arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(before), arguments.end());
  return false;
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

// The call `f(literal, …)` of one of `functions` at `tokens[at]`, its arguments added to
// `arguments`: one past its ')', or 0 where there is none (nothing is added then).
std::size_t call_at(std::span<const Token> tokens, std::size_t at, std::span<const std::string_view> functions,
                    std::vector<Expression>& arguments) {
  if (at + 2 >= tokens.size() || tokens[at].kind() != TokenKind::Identifier || !is_symbol(tokens[at + 1], '(') ||
      std::find(functions.begin(), functions.end(), tokens[at].token_type.text()) == functions.end()) {
    return 0;
  }
  const std::size_t before = arguments.size();
  std::size_t i = at + 2;
  if (is_symbol(tokens[i], ')')) return i + 1;
  while (i < tokens.size()) {
    std::optional<Expression> argument = literal_argument(tokens[i]);
    if (!argument || i + 1 >= tokens.size()) break;
    arguments.push_back(std::move(*argument));
    if (is_symbol(tokens[i + 1], ')')) return i + 2;
    if (!is_symbol(tokens[i + 1], ',')) break;
    i += 2;
  }
  arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(before), arguments.end());
  return 0;
}

}  // namespace

std::vector<std::string_view> functions_computed_apart(std::span<const Token> others, const BoundNames& bound) {
  if (std::any_of(others.begin(), others.end(), [](const Token& t) { return t.kind() == TokenKind::SectionImports; })) {
    return {};
  }
  return takeable_functions(others, bound);
}

bool writes_call_apart(std::span<const Token> member, std::span<const std::string_view> functions) {
  std::vector<Expression> arguments;
  return member_call(member, functions, arguments);
}

bool MixedCalls::take_object(std::span<const Token> tokens, std::span<const std::string_view> functions,
                             const ViewTable<bool>& segments, std::vector<std::uint32_t>& first_argument) {
  // `name = { key = value, … }` (a ',' after it or not), where no name read names the entry
  // or any key inside it: a value read elsewhere by name stays in the tree with its entry.
  std::size_t end = tokens.size();
  if (end > 0 && is_symbol(tokens[end - 1], ',')) --end;
  if (end < 4 || !is_symbol(tokens[1], '=') ||
      !(is_symbol(tokens[2], '{') || tokens[2].kind() == TokenKind::TupleConstructor) ||
      segments.contains(tokens.front().token_type.text())) {
    return false;
  }
  Object object;
  object.name = tokens.front().token_type.text();
  const Mark before = mark();
  std::size_t i = 2;
  if (!read_value(tokens.first(end), i, 1, false, functions, segments, first_argument, object.nodes) || i != end ||
      calls_.size() == before.calls) {
    return rewind(before, first_argument);
  }
  objects_.push_back(std::move(object));
  return true;
}

MixedCalls::Mark MixedCalls::mark() const { return {calls_.size(), arguments_.size(), literals_.size()}; }

bool MixedCalls::rewind(Mark to, std::vector<std::uint32_t>& first_argument) {
  calls_.resize(to.calls);
  names_.resize(to.calls);
  first_argument.resize(to.calls);
  arguments_.erase(arguments_.begin() + static_cast<std::ptrdiff_t>(to.arguments), arguments_.end());
  literals_.resize(to.literals);
  return false;
}

void MixedCalls::add_call(const Token& function, std::string_view name, std::size_t arguments,
                          std::vector<std::uint32_t>& first_argument) {
  names_.push_back(name);
  calls_.push_back({function.token_type.text(), {}, function.position(), std::nullopt});
  first_argument.push_back(static_cast<std::uint32_t>(arguments));
}

bool MixedCalls::read_value(std::span<const Token> tokens, std::size_t& i, std::size_t depth, bool in_array,
                            std::span<const std::string_view> functions, const ViewTable<bool>& segments,
                            std::vector<std::uint32_t>& first_argument, std::vector<Node>& nodes) {
  // As the literal read reads an inline value: objects, arrays and tuples at most as deep as
  // a value may be, an array's items literals of one kind; calls only as an object's members
  // or as the elements of a tuple no array holds (an array's items must agree in kind, which
  // a call's value may not).
  if (i >= tokens.size() || depth > data_analysis::kMaxValueDepth) return false;
  const Token& t = tokens[i];
  if (t.kind() == TokenKind::TupleConstructor) {
    // `t:(element, …)`: at most as many elements as a tuple holds, of any kinds.
    if (i + 1 >= tokens.size() || !is_symbol(tokens[i + 1], '(')) return false;
    const std::size_t at = nodes.size();
    nodes.push_back({Node::Kind::Tuple, 0, 0, {}});
    i += 2;
    while (i < tokens.size() && !is_symbol(tokens[i], ')')) {
      if (nodes[at].count == data_analysis::kMaxTupleElements) return false;
      const std::size_t arguments = arguments_.size();
      const std::size_t after = in_array ? 0 : call_at(tokens, i, functions, arguments_);
      if (after != 0) {
        nodes.push_back({Node::Kind::Call, static_cast<std::uint32_t>(calls_.size()), 0, {}});
        // A tuple's element is no key: the call is named by nothing but its entry.
        add_call(tokens[i], {}, arguments, first_argument);
        i = after;
      } else if (is_symbol(tokens[i], '{') ||
                 !read_value(tokens, i, depth + 1, in_array, functions, segments, first_argument, nodes)) {
        return false;
      }
      ++nodes[at].count;
      if (i < tokens.size() && is_symbol(tokens[i], ',')) {
        ++i;
      } else if (i >= tokens.size() || !is_symbol(tokens[i], ')')) {
        return false;
      }
    }
    if (i >= tokens.size() || nodes[at].count == 0) return false;
    ++i;
    return true;
  }
  if (is_symbol(t, '{') || is_symbol(t, '[')) {
    const bool object = is_symbol(t, '{');
    const char close = object ? '}' : ']';
    const std::size_t at = nodes.size();
    nodes.push_back({object ? Node::Kind::Object : Node::Kind::Array, 0, 0, {}});
    ViewTable<bool> keys;
    TokenKind items = TokenKind::EndOfFile;
    ++i;
    while (i < tokens.size() && !is_symbol(tokens[i], close)) {
      if (object) {
        // `key = value`: a key named once, by no name read.
        if (i + 1 >= tokens.size() || tokens[i].kind() != TokenKind::Identifier || !is_symbol(tokens[i + 1], '=')) {
          return false;
        }
        const std::string_view key = tokens[i].token_type.text();
        if (segments.contains(key) || !keys.try_emplace(key).second) return false;
        i += 2;
        const std::size_t member = nodes.size();
        const std::size_t arguments = arguments_.size();
        if (const std::size_t after = call_at(tokens, i, functions, arguments_); after != 0) {
          nodes.push_back({Node::Kind::Call, static_cast<std::uint32_t>(calls_.size()), 0, key});
          add_call(tokens[i], key, arguments, first_argument);
          i = after;
        } else if (!read_value(tokens, i, depth + 1, in_array, functions, segments, first_argument, nodes)) {
          return false;
        }
        nodes[member].name = key;
      } else {
        if (items == TokenKind::EndOfFile) items = tokens[i].kind();
        if (tokens[i].kind() != items || is_symbol(tokens[i], '{') || is_symbol(tokens[i], '[') ||
            !read_value(tokens, i, depth + 1, true, functions, segments, first_argument, nodes)) {
          return false;
        }
      }
      ++nodes[at].count;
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
  nodes.push_back({Node::Kind::Literal, static_cast<std::uint32_t>(literals_.size()), 0, {}});
  literals_.push_back(std::move(*value));
  ++i;
  return true;
}

DataValue MixedCalls::build(const std::vector<Node>& nodes, std::size_t& at) {
  // Depth-bounded as the read was (kMaxValueDepth).
  const Node& node = nodes[at++];
  switch (node.kind) {
    case Node::Kind::Literal: return std::move(literals_[node.index]);
    case Node::Kind::Call: return std::move(values_[node.index]);
    case Node::Kind::Array: {
      DataList items;
      items.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) items.push_back(build(nodes, at));
      return DataValue::make_array(std::move(items));
    }
    case Node::Kind::Tuple: {
      DataList elements;
      elements.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) elements.push_back(build(nodes, at));
      return DataValue::make_tuple(std::move(elements));
    }
    case Node::Kind::Object: {
      DataObject members;
      members.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) {
        const std::string_view key = nodes[at].name;
        members.insert_or_assign(key, build(nodes, at));
      }
      return DataValue::make_object(std::move(members));
    }
  }
  return DataValue::make_null();
}

bool MixedCalls::take_group(std::span<const Token> tokens, std::span<const std::string_view> functions,
                            const std::unordered_map<std::string_view, std::string_view>& types,
                            const ViewTable<bool>& segments, std::vector<std::uint32_t>& first_argument) {
  // `a.b:: item, item`: the path, no segment of which a name read may name.
  Group group;
  std::size_t i = 0;
  while (true) {
    if (i >= tokens.size() || tokens[i].kind() != TokenKind::Identifier ||
        segments.contains(tokens[i].token_type.text())) {
      return false;
    }
    group.path.push_back(tokens[i].token_type.text());
    if (i + 1 < tokens.size() && is_symbol(tokens[i + 1], '.')) {
      i += 2;
      continue;
    }
    break;
  }
  if (++i >= tokens.size() || tokens[i].kind() != TokenKind::DoubleColon) return false;
  ++i;
  // Items of one declared type, as the analysis requires of a group array: each a literal
  // or a call, at least one a call; the values computed must then agree (`settle`).
  std::string_view type;
  const Mark before = mark();
  auto give_up = [&] { return rewind(before, first_argument); };
  while (i < tokens.size()) {
    std::string_view item_type;
    const std::size_t arguments = arguments_.size();
    if (const std::size_t end = call_at(tokens, i, functions, arguments_); end != 0) {
      const auto declared = types.find(tokens[i].token_type.text());
      if (declared == types.end()) return give_up();
      item_type = declared->second;
      group.items.push_back(static_cast<std::int64_t>(calls_.size()));
      add_call(tokens[i], group.path.front(), arguments, first_argument);
      i = end;
    } else {
      item_type = literal_item_type(tokens[i]);
      std::optional<Expression> literal = literal_argument(tokens[i]);
      if (item_type.empty() || !literal) return give_up();
      std::optional<DataValue> value = ast_value_to_data_value(literal->as<Expression::Value>()->value);
      if (!value) return give_up();
      group.items.push_back(-static_cast<std::int64_t>(literals_.size()) - 1);
      literals_.push_back(std::move(*value));
      ++i;
    }
    if (type.empty()) type = item_type;
    if (item_type != type) return give_up();
    if (i == tokens.size()) break;
    // Items are parted by commas; none after the last.
    if (!is_symbol(tokens[i], ',') || ++i == tokens.size()) return give_up();
  }
  if (calls_.size() == before.calls) return give_up();
  groups_.push_back(std::move(group));
  return true;
}

MixedCalls::MixedCalls(const MemberTokens& member_tokens, std::span<const Token> others, const BoundNames& bound,
                       const std::vector<std::vector<std::string_view>>& names_read,
                       std::vector<MixedLiteralData::TreeEntry>& left) {
  const std::vector<std::string_view> functions = functions_computed_apart(others, bound);
  if (functions.empty()) return;
  // Every segment of a name read: a member any of them may name stays in the tree.
  ViewTable<bool> segments;
  for (const auto& name : names_read) {
    for (std::string_view segment : name) segments.try_emplace(segment);
  }
  // How many entries left to the tree have each first name: a flat entry is taken only where
  // it is the one entry of its name, since the tree's analysis compares the entries of a
  // name with each other (every entry of a name is left to the tree with the others).
  ViewTable<std::uint32_t> firsts;
  firsts.reserve(left.size());
  for (const MixedLiteralData::TreeEntry& entry : left) ++firsts[entry.root];
  std::size_t computed = 0;
  for (const MixedLiteralData::TreeEntry& entry : left) computed += entry.members.empty() ? 1 : entry.members.size();
  calls_.reserve(computed);
  arguments_.reserve(computed);
  std::vector<std::uint32_t> first_argument;  // of each call, then one past the last
  first_argument.reserve(computed + 1);
  names_.reserve(computed);
  slots_.reserve(computed);
  tree_index_.resize(left.size());
  first_slot_.assign(left.size(), kNone);
  group_index_.assign(left.size(), kNone);
  object_index_.assign(left.size(), kNone);
  const std::unordered_map<std::string_view, std::string_view> types = declared_types(others, bound);
  // Whether `tokens` (a member, or a flat entry) write a call to take; if so it is taken.
  auto take = [&](std::span<const Token> tokens) {
    const std::size_t arguments = arguments_.size();
    if (tokens.empty() || segments.contains(tokens.front().token_type.text()) ||
        !member_call(tokens, functions, arguments_)) {
      return false;
    }
    slots_.push_back({true, static_cast<std::uint32_t>(calls_.size())});
    add_call(tokens[2], tokens.front().token_type.text(), arguments, first_argument);
    return true;
  };
  for (std::size_t k = 0; k < left.size(); ++k) {
    MixedLiteralData::TreeEntry& entry = left[k];
    const std::size_t first = slots_.size();
    if (entry.members.empty()) {
      // A flat entry `name = f(…)`, or a group array `name:: f(…), 2`, the one entry of its
      // name: its one slot, or its group, written whole.
      const std::span<const Token> tokens = member_tokens(entry, entry.tokens);
      const bool alone = !tokens.empty() && *firsts.find(entry.root) == 1;
      // A flat entry's name that is a reserved word is the analysis's to report.
      const bool flat_name = alone && !is_reserved_in_section(tokens.front().token_type.text(), "DATA");
      if (flat_name && take(tokens)) {
        first_slot_[k] = static_cast<std::uint32_t>(first);
        tree_index_[k] = kNone;
      } else if (flat_name && take_object(tokens, functions, segments, first_argument)) {
        object_index_[k] = static_cast<std::uint32_t>(objects_.size() - 1);
        tree_index_[k] = kNone;
      } else if (alone && take_group(tokens, functions, types, segments, first_argument)) {
        group_index_[k] = static_cast<std::uint32_t>(groups_.size() - 1);
        tree_index_[k] = kNone;
      }
      continue;
    }
    bool any_taken = false;
    bool any_left = false;
    std::uint32_t in_tree = 0;
    for (MixedLiteralData::TreeMember& member : entry.members) {
      if (!member.computed) continue;
      if (take(member_tokens(entry, member.tokens))) {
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
  if (calls_.empty()) return;
  first_argument.push_back(static_cast<std::uint32_t>(arguments_.size()));
  for (std::size_t c = 0; c < calls_.size(); ++c) {
    calls_[c].arguments = std::span<const Expression>(arguments_).subspan(first_argument[c],
                                                                         first_argument[c + 1] - first_argument[c]);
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
    const AstValue& literal = *call.value;
    // NaN has no value in QelScript: the store refuses it, and says where.
    if (const auto* f = literal.as<AstValue::Float>(); f != nullptr && std::isnan(f->value)) return false;
    if (const auto* d = literal.as<AstValue::Double>(); d != nullptr && std::isnan(d->value)) return false;
    std::optional<DataValue> value = ast_value_to_data_value(literal);
    if (!value) return false;
    values_.push_back(std::move(*value));
  }
  object_values_.reserve(objects_.size());
  for (const Object& object : objects_) {
    std::size_t at = 0;
    object_values_.push_back(build(object.nodes, at));
  }
  // A group array's items, of one kind as the tree's would have to be: a call giving
  // another kind than its type declares (a long from an int function) gives way.
  lists_.reserve(groups_.size());
  for (Group& group : groups_) {
    DataList& list = lists_.emplace_back();
    list.reserve(group.items.size());
    for (const std::int64_t item : group.items) {
      DataValue& value = item >= 0 ? values_[static_cast<std::size_t>(item)]
                                   : literals_[static_cast<std::size_t>(-item - 1)];
      if (list.size() > 0 && value.kind() != list[0].kind()) return false;
      list.push_back(item >= 0 ? value.clone() : std::move(value));
    }
  }
  std::vector<LiteralCall>().swap(calls_);
  std::vector<Expression>().swap(arguments_);
  return true;
}

void MixedCalls::write(std::size_t k, std::size_t member, StoreWriter& writer, const WriteTree& tree) const {
  if (k >= tree_index_.size()) return tree(k, member, writer);
  if (object_index_[k] != kNone) {
    const std::uint32_t o = object_index_[k];
    return writer.property(objects_[o].name, object_values_[o]);
  }
  if (group_index_[k] != kNone) {
    const std::uint32_t g = group_index_[k];
    return writer.group_array(groups_[g].path, std::move(lists_[g]));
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
