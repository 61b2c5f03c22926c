/*
 * Walks one DATA value at a time, reports what is wrong with it and hands back its static type
 * where one is known. validate_value is the entry: it dispatches on the node kind, and arrays,
 * tuples and objects call it again for their children. All the handlers share one
 * DataAnalysisState, which carries the nesting depth, the diagnostics, the regex verdicts and the
 * path indexes, so whoever raises the depth must lower it again before returning. An empty type
 * means "not known", and callers leave such a value out of type comparison. The place of a value
 * travels as a chain of ValueContext links and is normally made into text only when a message or
 * an index path needs it.
 */
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "Builtins/Instance/regex_cache.h"
#include "Builtins/Static/static_object_registry.h"
#include "Common/base64.h"
#include "Common/overloaded.h"
#include "Common/source_forms.h"
#include "Compiler/Core/SectionAnalyzers/name_hints.h"
#include "Compiler/Utilities/path_builder.h"

namespace zelk::data_analysis {
namespace {

// The cast keeps bytes from 0x80 up positive where char is signed, so the sum is the same on every
// platform. Order does not count: "ab" and "ba" both give 97 + 98 = 195, so two texts made of the
// same bytes share a sum.
std::uint64_t byte_sum(std::string_view text) {
  std::uint64_t sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  return sum;
}

std::string debug_text(const DataType& type) { return type.to_debug_string(); }

constexpr std::string_view kBlobFormat = "Use format: b:(\"base64EncodedData\")";
constexpr std::string_view kRegexFormat = "Use format: r:(\"pattern\")";

/// The one string argument of a blob or regex constructor, after the argument checks.
const AstValue::String* single_string_argument(DataAnalysisState& state, const AstValue::PrefixedConstructor& c,
                                               std::string_view kind, std::string count_message,
                                               std::string literal_message, std::string_view suggestion) {
  // A null return means an error has already been pushed, so the callers just stop. A wrong count
  // is reported at the constructor, a wrong kind of argument at the argument itself.
  if (c.arguments.size() != 1) {
    state.push_error(kind, std::move(count_message), c.position, std::string(suggestion));
    return nullptr;
  }
  const auto* text = c.arguments.front().as<AstValue::String>();
  if (text == nullptr) {
    state.push_error(kind, std::move(literal_message), c.arguments.front().position(), std::string(suggestion));
  }
  return text;
}

void check_blob(DataAnalysisState& state, const AstValue::PrefixedConstructor& c, const ValueContext& context) {
  const AstValue::String* text = single_string_argument(
      state, c, kInvalidBlobContent,
      fmt::format("Blob constructor in {} must have exactly 1 argument (base64 string)", context),
      fmt::format("Blob constructor in {} requires a string literal", context), kBlobFormat);
  // An empty string passes, since is_canonical_base64 accepts it as zero bytes of data.
  if (text == nullptr || is_canonical_base64(text->value)) return;
  state.push_error(kInvalidBlobContent, fmt::format("Invalid base64 content in blob at {}", context), text->position,
                   "Ensure the string is valid base64 encoded data");
}

void check_regex(DataAnalysisState& state, const AstValue::PrefixedConstructor& c, const ValueContext& context) {
  const AstValue::String* text = single_string_argument(
      state, c, kInvalidRegexPattern,
      fmt::format("Regex constructor in {} must have exactly 1 argument (pattern string)", context),
      fmt::format("Regex constructor in {} requires a string literal", context), kRegexFormat);
  if (text == nullptr) return;
  // Compiled as the run-time regex values compile it, so a pattern accepted here is one
  // their methods can use; only whether it compiles matters here.
  auto known = state.regex_verdicts.find(std::string_view(text->value));
  // The verdict is remembered under the pattern text, so a pattern used by many entries is
  // compiled here once, while each bad use still gets its own error at its own position.
  if (known == state.regex_verdicts.end()) {
    known = state.regex_verdicts.emplace(text->value, compiled_regex(text->value)->ok()).first;
  }
  if (known->second) return;
  state.push_error(kInvalidRegexPattern, fmt::format("Invalid regex pattern in {}", context), text->position,
                   "Fix the regular expression syntax");
}

void check_tuple(DataAnalysisState& state, const AstValue::PrefixedConstructor& c, const ValueContext& context) {
  if (c.arguments.size() > kMaxTupleElements) {
    state.push_error(kTupleTooLarge,
                     fmt::format("Tuple in {} has {} elements (maximum is {})", context, c.arguments.size(),
                                 kMaxTupleElements),
                     c.position, fmt::format("Use an array or object for more than {} elements", kMaxTupleElements));
  }
  // Every element is checked, also past the limit; the elements are one level deeper, as
  // an array's are, so tuples count toward the nesting limit.
  ++state.depth;
  // The element types are dropped on purpose: unlike an array, a tuple may mix types, so only the
  // errors inside the elements matter.
  for (std::size_t i = 0; i < c.arguments.size(); ++i) {
    validate_value(state, c.arguments[i], context.element(i));
  }
  --state.depth;
}

std::string add_namespace_suggestion(std::string_view ns) {
  // A built-in static object is not something an import could supply, so the advice for it is to
  // move the call into a function; other names get the import line to add.
  if (StaticObjectRegistry::has_object(ns)) return fmt::format("Call {} inside a QuickFunction", ns);
  return fmt::format("Add: {} from \"path/to/file.zelk\" in @IMPORTS", ns);
}

// "; " and `text`, or nothing for an empty text.
std::string with_separator(const std::string& text) { return text.empty() ? text : "; " + text; }

// `Math.pi` or `lib.f` read where no import of that name is known: why, in words.
std::string missing_namespace_text(const DataAnalysisState& state, std::string_view ns, std::string_view member,
                                   const ValueContext& context) {
  // The place is rendered once because both the fallback sentence and the helper that may replace
  // it need it as text.
  const std::string where(context.text());
  return unknown_namespace_text(state.ctx, state.symbols, ns, member, where,
                                fmt::format("Namespace '{}' not found — import it with @IMPORTS in {}", ns, where));
}

// Looks for the enum first and for the value only if the enum exists, so one bad reference gives
// one error. When the enum is missing, the hint about a built-in object wins over the hint about a
// left-out section.
void check_local_enum(DataAnalysisState& state, std::string_view enum_name, std::string_view value,
                      const ValueContext& context, Position position) {
  if (!state.symbols.has_enum(enum_name)) {
    std::string builtin = builtin_object_outside_function_hint(enum_name, value);
    state.push_error(kEnumNotFound,
                     fmt::format("Enum '{}' not found in {}", enum_name, context) +
                         (builtin.empty() ? with_separator(left_out_section_hint(state.ctx.settings, "enums"))
                                          : "; " + builtin),
                     position, "Check @ENUMS section for available enums");
    return;
  }
  if (!state.symbols.enum_has_value(enum_name, value)) {
    std::string message = fmt::format("Enum value '{}.{}' not found in {}", enum_name, value, context);
    // A field written but dropped by the ENUMS parser: said so, with both places.
    const auto& dropped = state.symbols.dropped_enum_fields;
    // The joined "Enum.Value" key is built only when some field was dropped, which spares the
    // formatting in the usual case.
    if (!dropped.empty()) {
      if (auto it = dropped.find(fmt::format("{}.{}", enum_name, value)); it != dropped.end()) {
        message += fmt::format(" (line {}, column {}): the field was dropped where it is declared, line {}, column {}, "
                               "as it could not be read whole",
                               position.line, position.column, it->second.line, it->second.column);
      }
    }
    state.push_error(kEnumValueNotFound, std::move(message), position,
                     fmt::format("Check available values in enum '{}'", enum_name));
    return;
  }
  if (state.ctx.verbose) state.log_debug(fmt::format("  Validated local enum value: {}.{}", enum_name, value));
}

/// The value names of an enum, by value and then by name, so the list reads the same on
/// every run.
std::string joined_value_names(const EnumValueMap& values) {
  // Pairs compare by number first and name second, so Low = 0, Base = 0, High = 2 is listed as
  // "Base, Low, High". The names are views into the map's keys, which outlive this call.
  std::vector<std::pair<std::int32_t, std::string_view>> sorted;
  sorted.reserve(values.size());
  for (const auto& [name, number] : values) sorted.emplace_back(number, name);
  std::sort(sorted.begin(), sorted.end());
  std::string out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ", ";
    out += sorted[i].second;
  }
  return out;
}

// Checks the namespace, then the enum, then the value, and returns at the first failure, since
// each lookup needs the one before it.
void check_namespaced_enum(DataAnalysisState& state, std::string_view ns, std::string_view enum_name,
                           std::string_view value, const ValueContext& context, Position position) {
  if (!state.symbols.has_namespace(ns)) {
    state.push_error(kEnumNotFound, missing_namespace_text(state, ns, enum_name, context), position,
                     add_namespace_suggestion(ns));
    return;
  }
  const EnumValueMap* values = state.symbols.imported_enum(ns, enum_name);
  if (values == nullptr) {
    state.push_error(kEnumNotFound, fmt::format("Enum '{}' not found in namespace '{}' in {}", enum_name, ns, context),
                     position, fmt::format("Check that '{}' exports enum '{}'", ns, enum_name));
    return;
  }
  if (!values->contains(std::string(value))) {
    state.push_error(kEnumValueNotFound,
                     fmt::format("Enum value '{}.{}.{}' not found in {}", ns, enum_name, value, context), position,
                     fmt::format("Valid values: {}", joined_value_names(*values)));
    return;
  }
  if (state.ctx.verbose) state.log_debug(fmt::format("  Validated namespaced enum: {}.{}.{}", ns, enum_name, value));
}

// Splits the enum's name at its dots to decide where to look. "Lv" is local, "lib.Lv" is enum Lv
// of namespace lib, and "lib.Lv.Mid" carries its own value.
void check_enum_value(DataAnalysisState& state, const AstValue::EnumValue& e, const ValueContext& context) {
  std::string_view name = e.enum_name;
  if (name.find('.') == std::string_view::npos) {
    check_local_enum(state, name, e.value, context, e.position);
    return;
  }
  // At most three parts matter; count them without building a list.
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Parts past the third are counted but not stored, which keeps the write inside the array.
    // Empty parts count too: "a..b" has three, the middle one empty.
    if (count < 3) parts[count] = part;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count == 2) {
    check_namespaced_enum(state, parts[0], parts[1], e.value, context, e.position);
  } else if (count == 3) {
    // ns.Enum.Value written as the enum's name: the value after it is not looked at.
    check_namespaced_enum(state, parts[0], parts[1], parts[2], context, e.position);
  } else {
    // With four or more parts, the whole dotted name is looked up as a local enum.
    check_local_enum(state, name, e.value, context, e.position);
  }
}

// A call in DATA with more arguments than the function takes runs with the ones it takes;
// the rest are never read, which is said rather than passed over.
void warn_unused_arguments(DataAnalysisState& state, const AstValue::QuickFuncCall& call, std::size_t parameters,
                           const ValueContext& context) {
  // Too few arguments pass without a word here; only a surplus is reported. With 4 given and 2
  // taken the text ends in "the last 2 are not used", with 3 given in "the last 1 is not used".
  const std::size_t given = call.arguments.size();
  if (given <= parameters) return;
  std::string text = fmt::format(
      "Call {}() in {} passes {} arguments, but '{}' takes {}: the last {} {} not used{}", call.function_name, context,
      given, call.function_name, parameters, given - parameters, given - parameters == 1 ? "is" : "are",
      call.position.message_suffix());
  // Must come before the next line, which moves the text away. Outside debug this is the one place
  // the warning is logged; in debug it would be logged twice without the test.
  if (!state.ctx.debug) state.ctx.error_manager->log_warning(text);  // push_warning logs it in debug
  state.push_warning(std::move(text), call.position);
}

// The type of the value a call of a function declared `declared` gives. An enum value is its
// number inside a function, so one declared <enum> (or <array<enum>>) gives Ints: typed so,
// an array holding it beside an enum value is refused as its literal twin `[Lv.Mid, 5]` is.
std::optional<DataType> call_value_type(const std::optional<DataType>& declared) {
  // A function without a declared return type stays untyped, so an array holding its call does not
  // compare that element with the others.
  if (!declared) return declared;
  if (declared->kind() == DataType::Enum) return DataType(DataType::Int);
  if (declared->kind() == DataType::TypedArray && declared->element() == ElementType::Enum) {
    return DataType::typed_array(ElementType::Int);
  }
  return declared;
}

// Resolves the called name and returns the type its result has in DATA. The result is empty both
// after an error and for a function with no declared return type; the caller cannot tell these
// apart and treats both as unknown.
std::optional<DataType> check_call(DataAnalysisState& state, const AstValue::QuickFuncCall& call,
                                   const ValueContext& context) {
  std::string_view name = call.function_name;
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    if (const FunctionSignature* signature = state.symbols.function(name)) {
      if (state.ctx.verbose) state.log_debug(fmt::format("  Validated local function call: {}()", name));
      warn_unused_arguments(state, call, signature->parameters.size(), context);
      return call_value_type(signature->return_type);
    }
    state.push_error(kFunctionNotFound, fmt::format("Function '{}' not found in {}", name, context), call.position,
                     "Check @QUICKFUNCS section or imports for available functions");
    return std::nullopt;
  }
  // The split is at the first dot, so "a.b.c" asks namespace a for a function called "b.c".
  std::string_view ns = name.substr(0, dot);
  std::string_view function = name.substr(dot + 1);
  const NamespaceInfo* info = state.symbols.find_namespace(ns);
  if (info == nullptr) {
    state.push_error(kFunctionNotFound, missing_namespace_text(state, ns, function, context), call.position,
                     add_namespace_suggestion(ns));
    return std::nullopt;
  }
  auto it = info->functions.find(std::string(function));
  if (it == info->functions.end()) {
    state.push_error(kFunctionNotFound, fmt::format("Function '{}.{}' not found in {}", ns, function, context),
                     call.position, fmt::format("Check that '{}' exports function '{}'", ns, function));
    return std::nullopt;
  }
  if (state.ctx.verbose) state.log_debug(fmt::format("  Validated namespaced function call: {}.{}()", ns, function));
  warn_unused_arguments(state, call, it->second.parameters.size(), context);
  return call_value_type(it->second.return_type);
}

// Takes the first element of known type as the reference and compares each later one with it, not
// with its neighbour: where an Int is followed by two Strings, both Strings are reported. Inner
// arrays come back as plain Array, so a difference between the elements of two inner arrays is not
// seen at the outer level.
std::optional<DataType> validate_array(DataAnalysisState& state, const std::vector<AstValue>& values,
                                       const ValueContext& context) {
  // Returns before the depth is raised, so there is nothing to undo.
  if (values.empty()) return DataType::Array;
  ++state.depth;
  std::optional<DataType> first;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::optional<DataType> r = validate_value(state, values[i], context.element(i));
    // An element of unknown type neither becomes the reference nor counts as a mismatch; if its
    // type is missing because of an error, that error is not followed by a second one about mixed
    // types.
    if (!r) continue;
    if (!first) {
      first = r;
    } else if (!types_match(*r, *first)) {
      state.push_error(kArrayNotHomogeneous,
                       fmt::format("Array in {} contains mixed types: {} and {}", context, debug_text(*first),
                                   debug_text(*r)),
                       values[i].position(), "All array elements must be the same type.");
    }
  }
  // The loop above has no early return, so this line is always reached and the depth goes back to
  // what the caller had.
  --state.depth;
  // Array literals count as the untyped array, whatever their elements.
  return DataType::Array;
}

}  // namespace

// Sizes the table for `count` names up front, so that inserting them causes no rehash. The
// capacity is a power of two of at least twice the count: past the small-list limit, 20 names need
// 40 slots and get 64. The table grows before hashing starts, so names already in the small list
// go straight into the final size.
void NameSet::reserve(std::size_t count) {
  if (count <= kFewNames) return;
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;
  if (capacity > slots_.size()) rehash(capacity);
  if (!hashed_) start_hashing();
}

// Returns false for a name already present. Up to kFewNames names sit in a plain list and are
// compared one by one; the first new name beyond that moves them all into the hash table. Only
// views are stored, so the text behind a name must stay alive until clear().
bool NameSet::insert(std::string_view name) {
  if (hashed_) return insert_hashed(name);
  for (std::size_t i = 0; i < few_count_; ++i) {
    if (few_[i] == name) return false;
  }
  if (few_count_ < kFewNames) {
    few_[few_count_++] = name;
    return true;
  }
  start_hashing();
  return insert_hashed(name);
}

// The names in the small list are already distinct, so each finds a free slot. The list is emptied
// afterwards because from here on only the table is consulted.
void NameSet::start_hashing() {
  hashed_ = true;
  for (std::size_t i = 0; i < few_count_; ++i) insert_hashed(few_[i]);
  few_count_ = 0;
}

// Open addressing with linear probing. The table grows before it would be more than half full: 16
// slots hold 8 names, and the ninth gives 18 > 16 and doubles it to 32. That leaves free slots at
// all times, without which the probe loops would not end.
bool NameSet::insert_hashed(std::string_view name) {
  if ((used_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  const std::size_t hash = std::hash<std::string_view>{}(name);
  // Works as a remainder only because the slot count is a power of two; any new way of sizing the
  // table has to keep that.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].occupied; i = (i + 1) & mask) {
    if (slots_[i].hash == hash && slots_[i].name == name) return false;
  }
  place(hash, name);
  return true;
}

// Puts in a name known to be absent, with no comparison and no growth, so the caller must have
// done both. The slot number goes into used_, which serves as the count of names and as the list
// of slots to free.
void NameSet::place(std::size_t hash, std::string_view name) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].occupied) i = (i + 1) & mask;
  slots_[i] = Slot{hash, name, true};
  used_.push_back(i);
}

// Frees only the slots in use and keeps the table's memory, so clearing a large table that holds
// few names is cheap. All marks go at once, so no probe chain is left with a gap in it.
void NameSet::clear() {
  for (std::size_t i : used_) slots_[i].occupied = false;
  used_.clear();
  few_count_ = 0;
  hashed_ = false;
}

// Slot positions depend on the capacity, so every occupied slot is placed anew, using its stored
// hash instead of hashing the name again. used_ is emptied first because place() fills it with the
// new positions.
void NameSet::rehash(std::size_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(capacity, Slot{});
  used_.clear();
  used_.reserve(capacity / 2);
  for (const Slot& slot : old) {
    if (slot.occupied) place(slot.hash, slot.name);
  }
}

// Renders the chain from the root outwards: root "tags", element 2, member "name" gives
// "tags[2].name". The links point at the contexts of the enclosing calls, so a context is usable
// only while those calls are still running.
std::string ValueContext::text() const {
  // Chains are as deep as the value (bounded by the depth limit and the tree's own bound);
  // collect them root first without recursion.
  std::vector<const ValueContext*> chain;
  for (const ValueContext* c = this; c != nullptr; c = c->parent_) chain.push_back(c);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const ValueContext& c = **it;
    switch (c.kind_) {
      case Kind::Root:
        for (std::string_view piece : c.pieces_) out += piece;
        break;
      case Kind::Element: fmt::format_to(std::back_inserter(out), "[{}]", c.index_); break;
      case Kind::Member:
        out += '.';
        out += c.pieces_[0];
        break;
    }
  }
  return out;
}

std::string data_code(std::string_view kind_name) { return fmt::format("DATA{}", byte_sum(kind_name)); }

// The code depends on the whole message, including the names and numbers put into it, so rewording
// a warning changes its code.
std::string data_warning_code(std::string_view message) { return fmt::format("DATAW{}", byte_sum(message)); }

// Accepts only padded text whose length is a multiple of four and whose unused bits are zero.
// "QQ==" passes, since Q is 16 and its low four bits are clear; "QR==" is refused, since R is 17
// and leaves a bit set. That way a given run of bytes has just one accepted spelling.
bool is_canonical_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  // The count above stops at three, which is enough to tell too much padding from the two signs
  // allowed.
  if (padding > 2) return false;
  std::size_t data_end = text.size() - padding;
  int last = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    last = base64_digit(text[i]);
    if (last < 0) return false;
  }
  // The bits past the last whole byte must be zero: one "=" leaves 2 spare bits, two leave 4.
  if (padding == 1) return (last & 0x03) == 0;
  if (padding == 2) return (last & 0x0F) == 0;
  return true;
}

void DataAnalysisState::push_error(std::string_view kind, std::string message, Position position,
                                   std::optional<std::string> suggestion, std::optional<Position> earlier) {
  // The log lines come first because the message and the suggestion are moved into the diagnostic
  // below.
  if (ctx.debug) {
    ctx.error_manager->log_error(fmt::format("  [{}] {}", kind, message));
    if (suggestion) ctx.error_manager->log_error(fmt::format("    Suggestion: {}", *suggestion));
  }
  SemanticDiagnostic d;
  d.code = data_code(kind);
  d.name = std::string(kind);
  d.message = std::move(message);
  d.section = "DATA";
  d.suggestion = suggestion ? std::move(*suggestion) : std::string();
  d.position = position;
  d.earlier = earlier;
  result.errors.push_back(std::move(d));
}

void DataAnalysisState::push_warning(std::string message, Position position) {
  if (ctx.debug) ctx.error_manager->log_warning(message);
  SemanticWarning w;
  // The code is computed from the message, so it has to be taken before the message is moved.
  w.code = data_warning_code(message);
  w.message = std::move(message);
  w.section = "DATA";
  w.position = position;
  result.warnings.push_back(std::move(w));
}

void DataAnalysisState::index_short_name(const std::string& key, std::string path) {
  // Several paths may end in the same short name; they are kept in the order they were added.
  indexes.short_name_index[key].push_back(std::move(path));
}

void DataAnalysisState::log_debug(std::string_view message) const { ctx.error_manager->log_debug(message); }

namespace {

// A date, timestamp or colour literal must have the one form every reader of its value takes
// (the store and its exports, the packed form of an encrypted build), or it is refused here,
// by its key and line, rather than loaded by one road and refused or changed by another.
std::optional<DataType> check_literal_form(DataAnalysisState& state, const AstValue& value, std::string_view what,
                                           std::string_view text, std::optional<std::string> (*fault)(std::string_view),
                                           const ValueContext& context) {
  // `fault` gives the reason for a refusal, or nothing for a good literal. The type is returned
  // either way, so a badly written date still counts as a date and causes no further type error.
  if (auto why = fault(text)) {
    state.push_error(kInvalidLiteralForm, fmt::format("Invalid {} {} in {}: {}", what, text, context, *why),
                     value.position());
  }
  return state.visitor.infer_value_type(value);
}

}  // namespace

std::optional<DataType> validate_value(DataAnalysisState& state, const AstValue& value, const ValueContext& context) {
  // Tested before any dispatch, which is what bounds the recursion. A value at exactly
  // kMaxValueDepth is still accepted, one level deeper is refused and not walked.
  if (state.depth > kMaxValueDepth) {
    state.push_error(kNestingTooDeep,
                     fmt::format("Nesting depth exceeds maximum of {} levels in {}", kMaxValueDepth, context),
                     value.position(), "Flatten your data structure or break it into multiple properties");
    return std::nullopt;
  }
  using V = AstValue;
  // The overloads for exact node types win over the generic one at the end, so a node kind newly
  // added to the AST falls silently into the leaf case unless it gets an overload here.
  return std::visit(
      Overloaded{
          [&](const V::Array& a) { return validate_array(state, a.values, context); },
          [&](const V::NestedArray& a) { return validate_array(state, a.values, context); },
          [&](const V::Object&) -> std::optional<DataType> {
            collect_object_paths(state, value, context);
            return DataType::Object;
          },
          [&](const V::PrefixedConstructor& c) -> std::optional<DataType> {
            // Prefix letters count in either case. The type is returned even when the check fails,
            // so a bad blob is reported once and not also as a type mismatch. Other prefixes give
            // Any, which is compatible with every declared type.
            if (c.prefix.size() == 1) {
              switch (c.prefix[0]) {
                case 'b': case 'B': check_blob(state, c, context); return DataType::Blob;
                case 'r': case 'R': check_regex(state, c, context); return DataType::Regex;
                case 't': case 'T': check_tuple(state, c, context); return DataType::Tuple;
                default: break;
              }
            }
            return DataType::Any;
          },
          [&](const V::EnumValue& e) -> std::optional<DataType> {
            check_enum_value(state, e, context);
            return DataType::Enum;
          },
          [&](const V::QuickFuncCall& call) { return check_call(state, call, context); },
          [&](const V::Expression& e) -> std::optional<DataType> {
            state.push_error(kInvalidExpression, fmt::format("Expression values not allowed in DATA section at {}", context),
                             e.position, "Use only literals, function calls, or enum values");
            return std::nullopt;
          },
          [&](const V::Date& d) { return check_literal_form(state, value, "date", d.value, date_form_fault, context); },
          [&](const V::Timestamp& t) {
            return check_literal_form(state, value, "timestamp", t.value, timestamp_form_fault, context);
          },
          [&](const V::HexColor& h) {
            return check_literal_form(state, value, "hex colour", h.value, hex_color_form_fault, context);
          },
          // Leaves (literals, identifiers, ranges, ...): their static type. Typed only here,
          // so a nested value is never typed once per enclosing level.
          [&](const auto&) { return state.visitor.infer_value_type(value); },
      },
      value.node);
}

namespace {

// Where the object first gave `key` a value (for the first few repeats of an analysis).
std::optional<Position> earlier_key(DataAnalysisState& state, const AstValue::Object& object, std::string_view key) {
  // Each look back scans the object from its start, so the limit keeps an object full of repeated
  // keys from costing quadratic time.
  if (!state.may_look_back()) return std::nullopt;
  for (const ObjectProperty& property : object.properties) {
    if (property.key == key) return property.position;
  }
  return std::nullopt;
}

}  // namespace

// Checks an object's properties and, when data products are wanted, also records their full paths
// and types. Without them the indexes stay untouched. A value that is not an object is ignored.
void collect_object_paths(DataAnalysisState& state, const AstValue& value, const ValueContext& context) {
  const auto* object = value.as<AstValue::Object>();
  if (object == nullptr) return;
  ++state.depth;
  // Nested objects are walked while this one's keys are still in use, hence a set for each depth.
  // Siblings at the same depth reuse it after the clear; the clamp keeps the index inside the
  // container.
  NameSet& keys = state.object_keys[std::min(state.depth, state.object_keys.size() - 1)];
  keys.clear();

  if (!state.ctx.data_products) {
    // Only the checks: the place is made into text only for a message.
    for (const ObjectProperty& property : object->properties) {
      if (!keys.insert(property.key)) {
        state.push_error(kDuplicateProperty,
                         fmt::format("Duplicate property '{}' in object at {}", property.key, context),
                         property.position, std::nullopt, earlier_key(state, *object, property.key));
      }
      // A repeated key is reported, but its value is still checked, so errors inside it are not
      // hidden.
      validate_value(state, property.value, context.member(property.key));
    }
    --state.depth;
    return;
  }
  // The object's own place is needed as text (for its base path), so it is built here once.
  const std::string text = context.text();
  // Starts a fresh chain at the text just built, so deeper places do not walk the outer links
  // again. `here` refers to `text`, which must therefore outlive it.
  const ValueContext here = ValueContext::root(text);
  std::string base = object_literal_base_path(text);
  if (state.ctx.verbose) {
    state.log_debug(fmt::format("    Object literal in '{}', extracted path: '{}'", text, base));
  }
  // The properties of a named object entry are indexed under its own name.
  std::optional<std::string> entry_name = find_object_property_name(text);
  std::string base_prefix = base.empty() ? std::string() : ensure_data_prefix(base);

  for (const ObjectProperty& property : object->properties) {
    if (!keys.insert(property.key)) {
      state.push_error(kDuplicateProperty,
                       fmt::format("Duplicate property '{}' in object at {}", property.key, text),
                       property.position, std::nullopt, earlier_key(state, *object, property.key));
    }
    // The value is validated before its own path is recorded, so the paths inside a nested object
    // enter the index ahead of the property that holds it.
    std::optional<DataType> r =
        validate_value(state, property.value, here.member(property.key));

    std::string full;
    if (entry_name) {
      std::string_view segments[] = {*entry_name, property.key};
      full = build_data_path(segments);
    } else if (base.empty()) {
      if (state.ctx.verbose) {
        state.log_debug(fmt::format("    Skipping index for anonymous object property: {}", property.key));
      }
      // An object with neither an entry name nor a base path has no address to index; its values
      // have been checked by now all the same.
      continue;
    } else {
      full = join_data_path(base_prefix, property.key);
    }
    // A value of unknown type gets no type entry, yet its path is still indexed by short name
    // below. For a repeated key the later known type replaces the earlier one.
    if (r) state.indexes.type_index.insert_or_assign(full, *r);
    if (state.ctx.verbose) {
      state.log_debug(fmt::format("    Indexed: {} -> {} ({})", property.key, full, optional_type_debug(r)));
    }
    // Comes last because it moves the path away, after the type index and the log have used it.
    state.index_short_name(property.key, std::move(full));
  }
  --state.depth;
}

}  // namespace zelk::data_analysis
