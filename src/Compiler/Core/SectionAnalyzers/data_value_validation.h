// The working record of one DATA analysis and the walk over DATA values, shared by
// data_section_analyzer.cpp (the phases and entries) and data_value_validation.cpp (values,
// constructors, enum references, calls and object literals). Internal to those two files.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Common/debug_text.h"
#include "Compiler/AST/Visitors/type_inference_visitor.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk::data_analysis {

/// Deepest nesting of arrays and object literals that is looked into: a value met below
/// this many levels is reported and skipped. Keeps DATA shallow enough to read and to
/// resolve, well inside the tree's own bound.
inline constexpr std::size_t kMaxValueDepth = 12;
/// Most elements a tuple may have: tuple types carry this many element slots.
inline constexpr std::size_t kMaxTupleElements = DataType::kTupleSlots;
/// Repeated names of one analysis whose first definition is looked up (by a scan back over
/// their group): as many findings as a failure's text lists.
inline constexpr std::size_t kMaxEarlierLookups = kMaxListedErrors;

/// "DATA" followed by the decimal sum of the bytes of `kind_name`.
std::string data_code(std::string_view kind_name);
/// "DATAW" followed by the decimal sum of the bytes of `message`.
std::string data_warning_code(std::string_view message);

// Kind names of the DATA diagnostics.
inline constexpr std::string_view kOrderingViolation = "ORDERING_VIOLATION";
inline constexpr std::string_view kDuplicateTablePath = "DUPLICATE_TABLE_PATH";
inline constexpr std::string_view kDuplicateGroupArrayPath = "DUPLICATE_GROUP_ARRAY_PATH";
inline constexpr std::string_view kReservedKeyword = "RESERVED_KEYWORD";
inline constexpr std::string_view kDuplicateFlatProperty = "DUPLICATE_FLAT_PROPERTY";
inline constexpr std::string_view kDuplicateTablePropertyName = "DUPLICATE_TABLE_PROPERTY_NAME";
inline constexpr std::string_view kTypeMismatch = "TYPE_MISMATCH";
inline constexpr std::string_view kArrayNotHomogeneous = "ARRAY_NOT_HOMOGENEOUS";
inline constexpr std::string_view kNestingTooDeep = "NESTING_TOO_DEEP";
inline constexpr std::string_view kInvalidExpression = "INVALID_EXPRESSION";
inline constexpr std::string_view kFunctionNotFound = "FUNCTION_NOT_FOUND";
inline constexpr std::string_view kDuplicateProperty = "DUPLICATE_PROPERTY";
inline constexpr std::string_view kTupleTooLarge = "TUPLE_TOO_LARGE";
inline constexpr std::string_view kInvalidLiteralForm = "INVALID_LITERAL_FORM";
inline constexpr std::string_view kInvalidBlobContent = "INVALID_BLOB_CONTENT";
inline constexpr std::string_view kInvalidRegexPattern = "INVALID_REGEX_PATTERN";
inline constexpr std::string_view kEnumNotFound = "ENUM_NOT_FOUND";
inline constexpr std::string_view kEnumValueNotFound = "ENUM_VALUE_NOT_FOUND";

/// True when `text` is standard Base64 (alphabet with "+" and "/", length a multiple of 4,
/// "=" padding only at the end and canonical: at most two, unused bits zero).
bool is_canonical_base64(std::string_view text);

/// Where a value stands, for messages: a top-level text ("property 'x'", "table property
/// 'a.b'") extended on the way down by "[i]" for array and tuple elements and ".key" for
/// object properties. Contexts are chained on the stack and made into text only when a
/// message or an object literal needs it, so valid values cost no text at all.
class ValueContext {
 public:
  /// A top-level context: the pieces one after the other. They must outlive it and every
  /// context made from it.
  static ValueContext root(std::string_view a, std::string_view b = {}, std::string_view c = {},
                           std::string_view d = {}, std::string_view e = {}) {
    return ValueContext(nullptr, Kind::Root, {a, b, c, d, e}, 0);
  }
  /// This context followed by "[index]"; must not outlive this one.
  ValueContext element(std::size_t index) const { return ValueContext(this, Kind::Element, {}, index); }
  /// This context followed by "." and `key`; must not outlive this one or `key`.
  ValueContext member(std::string_view key) const { return ValueContext(this, Kind::Member, {key}, 0); }
  std::string text() const;

 private:
  enum class Kind : std::uint8_t { Root, Element, Member };
  using Pieces = std::array<std::string_view, 5>;
  ValueContext(const ValueContext* parent, Kind kind, const Pieces& pieces, std::size_t index)
      : parent_(parent), kind_(kind), pieces_(pieces), index_(index) {}
  const ValueContext* parent_;
  Kind kind_;
  Pieces pieces_;
  std::size_t index_;
};

/// A set of names viewed elsewhere (in the section being analysed), for the uniqueness
/// checks. The first few names are compared one by one, as most groups (the members of a
/// table entry or an object literal) hold only a handful and comparing costs less than
/// hashing each; past that, open addressing in one array, so a name costs no allocation of
/// its own. `clear` costs the number of names inserted, not the capacity, so one set can be
/// reused for many small groups. The viewed texts must outlive the set.
class NameSet {
 public:
  void reserve(std::size_t count);
  /// True when `name` was not in the set; it is now.
  bool insert(std::string_view name);
  void clear();
  std::size_t size() const { return hashed_ ? used_.size() : few_count_; }

 private:
  /// Names kept in the plain array before the set moves them to the hashed slots.
  static constexpr std::size_t kFewNames = 8;
  struct Slot {
    std::size_t hash = 0;
    std::string_view name;
    bool occupied = false;
  };
  bool insert_hashed(std::string_view name);
  /// Moves the names of the plain array to the hashed slots.
  void start_hashing();
  void rehash(std::size_t capacity);
  void place(std::size_t hash, std::string_view name);

  std::array<std::string_view, kFewNames> few_{};
  std::size_t few_count_ = 0;
  /// True once the names are in `slots_` (and `few_` is unused until `clear`).
  bool hashed_ = false;
  std::vector<Slot> slots_;  // capacity a power of two, at most half full
  std::vector<std::size_t> used_;
};

/// Hash and equality that let a set of std::string be searched with a string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

/// The state of one DATA analysis.
struct DataAnalysisState {
  DataAnalysisState(const SectionAnalyzerContext& ctx_, SymbolTable& symbols_, DataIndexes& indexes_,
                    SectionAnalysisResult& result_)
      : ctx(ctx_), symbols(symbols_), indexes(indexes_), result(result_), visitor(symbols_) {}

  const SectionAnalyzerContext& ctx;
  SymbolTable& symbols;
  DataIndexes& indexes;
  SectionAnalysisResult& result;
  /// Over the run's symbol table, with an empty variable scope.
  TypeInferenceVisitor visitor;
  /// Nesting depth of the value being validated; 0 at each top-level value.
  std::size_t depth = 0;
  /// Per nesting level, the keys of the object literal being walked there (reused).
  std::array<NameSet, kMaxValueDepth + 2> object_keys;
  /// Regex patterns already compiled in this analysis -> whether they compiled; a pattern
  /// written many times is compiled once.
  std::unordered_map<std::string, bool, TextHash, std::equal_to<>> regex_verdicts;

  /// Repeats whose first definition was looked up so far (see `kMaxEarlierLookups`).
  std::size_t earlier_lookups = 0;

  /// Appends a DATA error; logs it when debugging. `earlier`: where a repeated name was
  /// first defined.
  void push_error(std::string_view kind, std::string message, Position position,
                  std::optional<std::string> suggestion = std::nullopt,
                  std::optional<Position> earlier = std::nullopt);
  /// True while a repeat may still look back for the first definition of its name: the
  /// failure's text lists only the first `kMaxEarlierLookups` findings, and a look-back for
  /// each of thousands of repeats would make the analysis quadratic.
  bool may_look_back() {
    if (earlier_lookups >= kMaxEarlierLookups) return false;
    ++earlier_lookups;
    return true;
  }
  /// Appends the DATA warning; logs it when debugging.
  void push_warning(std::string message, Position position);
  /// Appends `path` to the list of `key` in the short-name index.
  void index_short_name(const std::string& key, std::string path);
  void log_debug(std::string_view message) const;
};

/// Validates one value met at `context`: reports what may not stand in DATA or cannot be
/// resolved, and returns the value's type, or none.
std::optional<DataType> validate_value(DataAnalysisState& state, const AstValue& value, const ValueContext& context);

/// Walks an object literal (anything else is ignored): reports duplicate keys, validates
/// every property value and indexes the properties that have a named place.
void collect_object_paths(DataAnalysisState& state, const AstValue& value, const ValueContext& context);

}  // namespace zelk::data_analysis

/// A context formats as its text.
template <>
struct fmt::formatter<zelk::data_analysis::ValueContext> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const zelk::data_analysis::ValueContext& context, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(context.text(), ctx);
  }
};
