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
#include "Runtime/literal_reader.h"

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
  NamesRead names;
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
    const bool reads = std::any_of(names.list().begin(), names.list().end(), [&](const std::vector<std::string_view>& name) {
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

// The type the analysis gives a call's value, by its function's declared type (one of
// `plain_type`); None for any other.
LiteralType declared_tag(std::string_view type) {
  if (type == "int") return LiteralType::Int;
  if (type == "long") return LiteralType::Long;
  if (type == "float") return LiteralType::Float;
  if (type == "double") return LiteralType::Double;
  if (type == "string") return LiteralType::String;
  if (type == "bool") return LiteralType::Bool;
  return LiteralType::None;
}

// The keys of one object, each to be named once: a few compared in place, more in a list.
class KeysOnce {
 public:
  bool add(std::string_view key) {
    if (std::find(few_, few_ + std::min(count_, kFew), key) != few_ + std::min(count_, kFew)) return false;
    if (std::find(many_.begin(), many_.end(), key) != many_.end()) return false;
    if (count_ < kFew) {
      few_[count_] = key;
    } else {
      many_.push_back(key);
    }
    ++count_;
    return true;
  }

 private:
  static constexpr std::size_t kFew = 16;
  std::string_view few_[kFew];
  std::size_t count_ = 0;
  std::vector<std::string_view> many_;
};

// Whether the values of `items` not null are of one kind, as the store holds an array's
// items (the tree's resolution refuses others, or widens numbers of several kinds).
bool one_kind(const DataList& items) {
  const DataValue* first = nullptr;
  for (const DataValue& item : items) {
    if (item.is_null()) continue;
    if (first == nullptr) {
      first = &item;
    } else if (item.kind() != first->kind()) {
      return false;
    }
  }
  return true;
}


}  // namespace

FunctionTypes function_types(std::span<const Token> tokens, const BoundNames& bound) {
  FunctionTypes out;
  for (std::size_t i = 0; i + 4 < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (is_symbol(t, '~') && bound.declarations.contains(place_key(t.line, t.column)) &&
        tokens[i + 1].kind() == TokenKind::Identifier && is_symbol(tokens[i + 2], '<')) {
      out.emplace(tokens[i + 1].token_type.text(), tokens[i + 3].token_type.text());
    }
  }
  return out;
}

std::vector<std::string_view> functions_computed_apart(std::span<const Token> others, const BoundNames& bound) {
  if (std::any_of(others.begin(), others.end(), [](const Token& t) { return t.kind() == TokenKind::SectionImports; })) {
    return {};
  }
  return takeable_functions(others, bound);
}

bool writes_call_apart(std::span<const Token> member, std::span<const std::string_view> functions,
                       const ViewTable<bool>& segments) {
  CallShapes read{std::vector<std::string_view>(functions.begin(), functions.end())};
  if (!read.read_member(0, 0, member)) return false;
  return read.may_take(*read.member(0, 0), functions, segments, nullptr);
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
  if (!read_named(tokens, shape)) {
    rewind(before);
    if (!read_group(tokens, shape)) return rewind(before);
  }
  shape.nodes_end = static_cast<std::uint32_t>(nodes_.size());
  shape.calls_end = static_cast<std::uint32_t>(calls_.size());
  shape.path_end = static_cast<std::uint32_t>(paths_.size());
  if (!agrees(shape)) return rewind(before);
  // About what a section of services computed inline holds (a node in 13 bytes, a call in
  // 90, a member apart in 95 in a section of tables): a denser one grows the lists as they
  // fill. Past kMaxReservedBytes they grow as they fill too, so that room reserved never
  // stands far beyond what is read.
  make_room(shapes_, 64);
  shapes_.push_back(shape);
  if (held_.size() <= entry) held_.resize(entry + 1);
  held_[entry] = true;
  return true;
}

bool CallShapes::read_member(std::uint32_t entry, std::uint32_t begin, std::span<const Token> tokens) {
  if (tokens.empty()) return false;
  mixed_calls::Shape shape{};
  shape.entry = entry;
  shape.name = tokens.front().token_type.text();
  const Mark before = mark();
  shape.nodes_begin = static_cast<std::uint32_t>(before.nodes);
  shape.calls_begin = static_cast<std::uint32_t>(before.calls);
  if (!read_named(tokens, shape)) return rewind(before);
  shape.nodes_end = static_cast<std::uint32_t>(nodes_.size());
  shape.calls_end = static_cast<std::uint32_t>(calls_.size());
  if (!agrees(shape)) return rewind(before);
  make_room(members_, 64);
  members_.push_back({entry, begin, shape});
  return true;
}

const mixed_calls::Shape* CallShapes::member(std::uint32_t entry, std::uint32_t begin) const {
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
  return &members_[m].shape;
}

std::size_t CallShapes::argument_end(std::span<const Token> tokens, std::size_t at, std::size_t depth) {
  // As the DATA parser reads an argument, which the analysis never looks into: a literal
  // token, an enum value, or an array, an object (each key once) or a tuple (of the size a
  // tuple may have) of those, nested no deeper than a value may be. The resolution
  // evaluates it (value_resolver.h, `LiteralCall`).
  if (at >= tokens.size() || depth > data_analysis::kMaxValueDepth) return 0;
  const Token& t = tokens[at];
  if (is_literal_argument(t)) return at + 1;
  if (t.kind() == TokenKind::Identifier) {
    // `Enum.Value`: not a name of DATA, a call or a longer path.
    if (at + 3 >= tokens.size() || !is_symbol(tokens[at + 1], '.') ||
        tokens[at + 2].kind() != TokenKind::Identifier || is_symbol(tokens[at + 3], '(') ||
        is_symbol(tokens[at + 3], '.')) {
      return 0;
    }
    return at + 3;
  }
  const bool tuple = t.kind() == TokenKind::TupleConstructor;
  const bool object = is_symbol(t, '{');
  if (!tuple && !object && !is_symbol(t, '[')) return 0;
  if (tuple && (at + 1 >= tokens.size() || !is_symbol(tokens[at + 1], '('))) return 0;
  const char close = object ? '}' : tuple ? ')' : ']';
  std::size_t i = at + (tuple ? 2 : 1);
  std::size_t count = 0;
  KeysOnce keys;
  while (i < tokens.size() && !is_symbol(tokens[i], close)) {
    if (object) {
      if (i + 1 >= tokens.size() || tokens[i].kind() != TokenKind::Identifier || !is_symbol(tokens[i + 1], '=')) {
        return 0;
      }
      if (!keys.add(tokens[i].token_type.text())) return 0;
      i += 2;
    }
    if (tuple && count == data_analysis::kMaxTupleElements) return 0;
    i = argument_end(tokens, i, depth + 1);
    if (i == 0) return 0;
    ++count;
    // Parted by commas; one after the last is allowed, as in a literal.
    if (i < tokens.size() && is_symbol(tokens[i], ',')) {
      ++i;
    } else if (i >= tokens.size() || !is_symbol(tokens[i], close)) {
      return 0;
    }
  }
  if (i >= tokens.size() || (tuple && count == 0)) return 0;
  return i + 1;
}

std::size_t CallShapes::call_at(std::span<const Token> tokens, std::size_t at) {
  if (at + 2 >= tokens.size() || tokens[at].kind() != TokenKind::Identifier || !is_symbol(tokens[at + 1], '(') ||
      (only_ && std::find(functions_.begin(), functions_.end(), tokens[at].token_type.text()) == functions_.end())) {
    return 0;
  }
  std::size_t i = at + 2;
  std::uint32_t count = 0;
  make_room(arguments_, 32);
  make_room(calls_, 32);
  const std::size_t before = arguments_.size();
  if (!is_symbol(tokens[i], ')')) {
    for (;;) {
      const std::size_t argument = i;
      i = is_literal_argument(tokens[i]) ? i + 1 : argument_end(tokens, i, 1);
      if (i == 0 || i >= tokens.size()) {
        arguments_.resize(before);
        return 0;
      }
      ++count;
      arguments_.insert(arguments_.end(), tokens.begin() + static_cast<std::ptrdiff_t>(argument),
                        tokens.begin() + static_cast<std::ptrdiff_t>(i));
      if (is_symbol(tokens[i], ')')) break;
      if (!is_symbol(tokens[i], ',')) {
        arguments_.resize(before);
        return 0;
      }
      ++i;
    }
  }
  const Token& function = tokens[at];
  const std::string_view text = function.token_type.text();
  calls_.push_back({text.data(), static_cast<std::uint32_t>(text.size()), function.line, function.column,
                    static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(arguments_.size() - before), count});
  return i + 1;
}

bool CallShapes::read_named(std::span<const Token> tokens, mixed_calls::Shape& shape) {
  // `name = value`, a ',' after it or not, the value holding a call.
  std::size_t end = tokens.size();
  if (end > 0 && is_symbol(tokens[end - 1], ',')) --end;
  if (end < 5 || !is_symbol(tokens[1], '=')) return false;
  const std::span<const Token> own = tokens.first(end);
  if (call_at(own, 2) == end) {
    shape.kind = mixed_calls::Shape::Kind::Call;
    return true;
  }
  const std::size_t calls = calls_.size();
  std::size_t i = 2;
  if (!read_value(own, i, 0) || i != end || calls_.size() == calls) return false;
  shape.kind = mixed_calls::Shape::Kind::Value;
  return true;
}

bool CallShapes::read_value(std::span<const Token> tokens, std::size_t& i, std::size_t depth) {
  // As the literal read reads an inline value (literal_reader.h): objects, arrays and tuples
  // at most as deep as a value may be; a call wherever a value stands. Whether an array's
  // items are of one type is told once the functions' types are known (`may_take`).
  using Kind = Node::Kind;
  if (i >= tokens.size() || depth > data_analysis::kMaxValueDepth) return false;
  const Token& t = tokens[i];
  make_room(nodes_, 8);
  if (const std::size_t after = call_at(tokens, i); after != 0) {
    nodes_.push_back({Kind::Call, LiteralType::None, static_cast<std::uint32_t>(calls_.size() - 1), 0, {}});
    i = after;
    return true;
  }
  const bool tuple = t.kind() == TokenKind::TupleConstructor;
  const bool object = is_symbol(t, '{');
  if (tuple || object || is_symbol(t, '[')) {
    if (tuple && (i + 1 >= tokens.size() || !is_symbol(tokens[i + 1], '('))) return false;
    const char close = object ? '}' : tuple ? ')' : ']';
    const std::size_t at = nodes_.size();
    KeysOnce keys;
    nodes_.push_back({object ? Kind::Object : tuple ? Kind::Tuple : Kind::Array,
                      object ? LiteralType::Object : tuple ? LiteralType::Tuple : LiteralType::Array, 0, 0, {}});
    i += tuple ? 2 : 1;
    while (i < tokens.size() && !is_symbol(tokens[i], close)) {
      std::string_view key;
      if (object) {
        // `key = value`: a key named once.
        if (i + 1 >= tokens.size() || tokens[i].kind() != TokenKind::Identifier || !is_symbol(tokens[i + 1], '=')) {
          return false;
        }
        key = tokens[i].token_type.text();
        if (!keys.add(key)) return false;
        i += 2;
      } else if (tuple && nodes_[at].count == data_analysis::kMaxTupleElements) {
        return false;
      }
      const std::size_t member = nodes_.size();
      if (!read_value(tokens, i, depth + 1)) return false;
      nodes_[member].set_name(key);
      ++nodes_[at].count;
      // Parted by commas; one after the last is allowed, as in a literal.
      if (i < tokens.size() && is_symbol(tokens[i], ',')) {
        ++i;
      } else if (i >= tokens.size() || !is_symbol(tokens[i], close)) {
        return false;
      }
    }
    if (i >= tokens.size() || (tuple && nodes_[at].count == 0)) return false;
    ++i;
    return true;
  }
  // A literal of one token, as the literal read takes it.
  DataValue value;
  LiteralType tag = LiteralType::None;
  if (!literal_reading::scalar_literal(t, value, tag)) return false;
  make_room(literals_, 12);
  nodes_.push_back({Kind::Literal, tag, static_cast<std::uint32_t>(literals_.size()), 0, {}});
  literals_.push_back(std::move(value));
  ++i;
  return true;
}

bool CallShapes::read_group(std::span<const Token> tokens, mixed_calls::Shape& shape) {
  // `a.b:: item, item`: items each a value holding calls or a literal, at least one call,
  // parted by commas (none after the last).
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
    if (!read_value(tokens, i, 0)) return false;
    ++shape.items;
    if (i == tokens.size()) break;
    if (!is_symbol(tokens[i], ',') || ++i == tokens.size()) return false;
  }
  if (calls_.size() == calls) return false;
  shape.kind = mixed_calls::Shape::Kind::Group;
  return true;
}

bool CallShapes::agreeing(std::size_t& at, const FunctionTypes& types, LiteralType& tag) const {
  // Bounded in depth as the read was.
  const Node& node = nodes_[at++];
  tag = node.tag;
  if (node.kind == Node::Kind::Call) {
    const auto declared = types.find(calls_[node.index].function());
    if (declared == types.end()) return false;
    tag = declared_tag(declared->second);
    return tag != LiteralType::None;
  }
  if (node.kind == Node::Kind::Literal) return true;
  LiteralType first = LiteralType::None;
  for (std::uint32_t n = 0; n < node.count; ++n) {
    LiteralType item = LiteralType::None;
    if (!agreeing(at, types, item)) return false;
    if (node.kind == Node::Kind::Array && !literal_types_agree(first, item)) return false;
  }
  return true;
}

bool CallShapes::agrees(const mixed_calls::Shape& shape) const {
  static const ViewTable<bool> kNoNames;
  return types_.empty() || may_take(shape, functions_, kNoNames, &types_);
}

bool CallShapes::may_take(const mixed_calls::Shape& shape, std::span<const std::string_view> functions,
                          const ViewTable<bool>& segments, const FunctionTypes* types) const {
  for (std::uint32_t c = shape.calls_begin; c < shape.calls_end; ++c) {
    if (std::find(functions.begin(), functions.end(), calls_[c].function()) == functions.end()) {
      return false;
    }
  }
  if (shape.kind == mixed_calls::Shape::Kind::Group) {
    // No name read may name a segment of its path.
    for (std::uint32_t p = shape.path_begin; p < shape.path_end; ++p) {
      if (segments.contains(paths_[p])) return false;
    }
  } else if (segments.contains(shape.name)) {
    // A value read elsewhere by name (the entry or a key inside it) stays in the tree.
    return false;
  }
  for (std::uint32_t n = shape.nodes_begin; n < shape.nodes_end; ++n) {
    if (nodes_[n].name_size != 0 && segments.contains(nodes_[n].name())) return false;
  }
  if (types == nullptr || shape.kind == mixed_calls::Shape::Kind::Call) return true;
  // The items of each array, and a group array's, of one type.
  LiteralType first = LiteralType::None;
  for (std::size_t at = shape.nodes_begin; at < shape.nodes_end;) {
    LiteralType tag = LiteralType::None;
    if (!agreeing(at, *types, tag)) return false;
    if (shape.kind == mixed_calls::Shape::Kind::Group && !literal_types_agree(first, tag)) return false;
  }
  return true;
}
std::uint32_t MixedCalls::add_call(std::uint32_t read, std::string_view name, std::vector<std::uint32_t>& taken) {
  taken.push_back(read);
  names_.push_back(name);
  return static_cast<std::uint32_t>(taken.size() - 1);
}

std::optional<MixedCalls::Slot> MixedCalls::take_shape(CallShapes& shapes, const mixed_calls::Shape& shape,
                                                       std::span<const std::string_view> functions,
                                                       const FunctionTypes& types, const ViewTable<bool>& segments,
                                                       std::vector<std::uint32_t>& taken) {
  using Kind = mixed_calls::Shape::Kind;
  if (!shapes.may_take(shape, functions, segments, &types)) return std::nullopt;
  if (shape.kind == Kind::Call) return Slot{Slot::Kind::Call, add_call(shape.calls_begin, shape.name, taken)};
  for (std::uint32_t n = shape.nodes_begin; n < shape.nodes_end; ++n) {
    Node& node = shapes.nodes_[n];
    if (node.kind == Node::Kind::Call) node.index = add_call(node.index, {}, taken);
  }
  const Whole whole{shape.name, shape.nodes_begin, shape.nodes_end, shape.path_begin, shape.path_end, shape.items};
  if (shape.kind == Kind::Group) {
    groups_.push_back(whole);
    return Slot{Slot::Kind::Value, static_cast<std::uint32_t>(groups_.size() - 1)};
  }
  objects_.push_back(whole);
  return Slot{Slot::Kind::Value, static_cast<std::uint32_t>(objects_.size() - 1)};
}

bool MixedCalls::build(std::size_t& at, DataValue& out) {
  // Depth-bounded as the read was (kMaxValueDepth).
  const Node& node = nodes_[at++];
  switch (node.kind) {
    case Node::Kind::Literal: out = std::move(literals_[node.index]); return true;
    case Node::Kind::Call: out = std::move(values_[node.index]); return true;
    case Node::Kind::Array:
    case Node::Kind::Tuple: {
      DataList items;
      items.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) {
        DataValue item;
        if (!build(at, item)) return false;
        items.push_back(std::move(item));
      }
      if (node.kind == Node::Kind::Tuple) {
        out = DataValue::make_tuple(std::move(items));
        return true;
      }
      if (!one_kind(items)) return false;
      out = DataValue::make_array(std::move(items));
      return true;
    }
    case Node::Kind::Object: {
      DataObject members;
      members.reserve(node.count);
      for (std::uint32_t n = 0; n < node.count; ++n) {
        const std::string_view key = nodes_[at].name();
        DataValue value;
        if (!build(at, value)) return false;
        members.insert_or_assign(key, std::move(value));
      }
      out = DataValue::make_object(std::move(members));
      return true;
    }
  }
  return false;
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
  // The calls read that are taken, by their place among those read: the calls stay where the
  // read put them (a computed member costs no record made here beside the read's).
  std::vector<std::uint32_t> taken;
  taken.reserve(shapes.calls_.size());
  names_.reserve(shapes.calls_.size());
  tree_index_.resize(left.size());
  first_slot_.assign(left.size(), kNone);
  group_.assign(left.size(), 0);
  const FunctionTypes types = function_types(others, bound);
  // The value of a member of a table apart, or of a flat entry or a group array, computed
  // where it stands if it may be; if so it is taken.
  auto take = [&](const mixed_calls::Shape* shape) {
    return shape != nullptr ? take_shape(shapes, *shape, functions, types, segments, taken)
                            : std::optional<Slot>();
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
      // the tree with the others); a flat entry's name that is a reserved word is the
      // analysis's to report.
      if (shape == nullptr || !entry.alone ||
          (shape->kind != mixed_calls::Shape::Kind::Group && is_reserved_in_section(shape->name, "DATA"))) {
        continue;
      }
      if (const std::optional<Slot> slot = take(shape)) {
        first_slot_[k] = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(*slot);
        group_[k] = shape->kind == mixed_calls::Shape::Kind::Group;
        tree_index_[k] = kNone;
      }
      continue;
    }
    bool any_taken = false;
    bool any_left = false;
    std::uint32_t in_tree = 0;
    for (MixedLiteralData::TreeMember& member : entry.members) {
      if (!member.computed) continue;
      const mixed_calls::Shape* shape = nullptr;
      if (read_ahead != nullptr) {
        shape = shapes.member(entry.entry, member.tokens.begin);
      } else if (here.read_member(entry.entry, member.tokens.begin, member_tokens(entry, member.tokens))) {
        shape = &here.members_.back().shape;
      }
      if (const std::optional<Slot> slot = take(shape)) {
        slots_.push_back(*slot);
        member.computed = false;
        any_taken = true;
      } else {
        slots_.push_back({Slot::Kind::Tree, in_tree++});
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
  // calls read taken become the resolution's (`call`), moved up in place over those left
  // (taken in the read's order, each at or after its new place), their argument tokens kept.
  nodes_ = std::move(shapes.nodes_);
  literals_ = std::move(shapes.literals_);
  paths_ = std::move(shapes.paths_);
  taken_ = taken.size();
  if (taken_ != 0) {
    arguments_ = std::move(shapes.arguments_);
    calls_ = std::move(shapes.calls_);
    if (std::is_sorted(taken.begin(), taken.end())) {
      for (std::size_t c = 0; c < taken_; ++c) calls_[c] = calls_[taken[c]];
      calls_.resize(taken_);
    } else {
      mixed_calls::ReadList<mixed_calls::ReadCall> read = std::move(calls_);
      calls_.clear();
      calls_.reserve(taken_);
      for (std::uint32_t c : taken) calls_.push_back(read[c]);
    }
  }
  std::vector<std::uint32_t>().swap(taken);
  shapes = CallShapes();
  if (taken_ == 0) return;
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

LiteralCall MixedCalls::call(std::size_t at) const {
  const mixed_calls::ReadCall& read = calls_[at];
  return {read.function(), std::span<const Token>(arguments_).subspan(read.first_argument, read.arguments), read.count,
          Position{read.line, read.column}};
}

void MixedCalls::computed(std::size_t at, QelValue value) {
  if (unstorable_) return;
  if (values_.empty()) values_.reserve(taken_);
  std::optional<DataValue> stored = stored_value(value);
  if (!stored || at != values_.size()) {
    unstorable_ = true;
    return;
  }
  values_.push_back(std::move(*stored));
}

bool MixedCalls::settle() {
  if (unstorable_ || values_.size() != taken_) return false;
  // The calls and their argument tokens are done with once their values are stored values:
  // let go before the objects are built, which would otherwise stand beside them.
  decltype(calls_)().swap(calls_);
  decltype(arguments_)().swap(arguments_);
  object_values_.reserve(objects_.size());
  for (const Whole& object : objects_) {
    std::size_t at = object.nodes_begin;
    if (!build(at, object_values_.emplace_back())) return false;
  }
  // A group array's items, of one kind as the tree's would have to be: a call giving
  // another kind than its type declares (a long from an int function) gives way.
  lists_.reserve(groups_.size());
  for (const Whole& group : groups_) {
    DataList& list = lists_.emplace_back();
    list.reserve(group.items);
    for (std::size_t at = group.nodes_begin; at < group.nodes_end;) {
      DataValue item;
      if (!build(at, item)) return false;
      list.push_back(std::move(item));
    }
    if (!one_kind(list)) return false;
  }
  decltype(nodes_)().swap(nodes_);
  decltype(literals_)().swap(literals_);
  return true;
}

void MixedCalls::write(std::size_t k, std::size_t member, StoreWriter& writer, const WriteTree& tree) {
  if (k >= tree_index_.size()) return tree(k, member, writer);
  if (first_slot_[k] == kNone) return tree(tree_index_[k], member, writer);
  // Each value is written once and handed over: the store holds its containers as views of
  // their members' entries, so the value goes as soon as it is written, and the values not
  // written yet are all the write holds beside the store.
  if (member == kWholeTreeEntry) {
    // A flat entry or a group array taken whole.
    const Slot slot = slots_[first_slot_[k]];
    if (slot.kind == Slot::Kind::Call) {
      writer.property(names_[slot.index], std::exchange(values_[slot.index], DataValue()));
      return;
    }
    if (group_[k]) {
      const Whole& group = groups_[slot.index];
      return writer.group_array(
          std::span<const std::string_view>(paths_).subspan(group.path_begin, group.path_end - group.path_begin),
          std::move(lists_[slot.index]));
    }
    writer.property(objects_[slot.index].name, std::exchange(object_values_[slot.index], DataValue()));
    return;
  }
  const Slot slot = slots_[first_slot_[k] + member];
  switch (slot.kind) {
    case Slot::Kind::Call: return writer.table_member(names_[slot.index], std::exchange(values_[slot.index], DataValue()));
    case Slot::Kind::Value:
      return writer.table_member(objects_[slot.index].name, std::exchange(object_values_[slot.index], DataValue()));
    case Slot::Kind::Tree: return tree(tree_index_[k], slot.index, writer);
  }
}

}  // namespace zelk
