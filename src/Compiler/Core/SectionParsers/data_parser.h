// The DATA parser's working record, shared by its three source files (internal to them):
//   data_section_parser.cpp  the section loop, entries, loop guards and error reports;
//   data_values.cpp          values, type annotations, literals and constructors;
//   data_calls.cpp           identifiers in values, enum values and QuickFunction calls.
//
// Every operation works at the current token and returns the node or nullopt for a failure;
// a failure has been reported unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "Compiler/Core/Tokenizer/token_words.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"

namespace zelk::data_parsing {


/// Object and array literals nested inside each other, together. Calls written as arguments and
/// parenthesised arguments count toward it too: with the call limit below this keeps every tree
/// the parser builds far within kMaxAstDepth, and the parser's own recursion shallow.
inline constexpr std::size_t kMaxNestingDepth = 64;
/// Names in a table or group-array path (`a.b.c: ...` has three). Everything downstream keeps
/// each prefix of a path (the parents of a table), which costs the square of its length; a
/// path is a nesting of tables, so it gets the nesting limit.
inline constexpr std::size_t kMaxPathSegments = kMaxNestingDepth;
/// Calls in value position nested through literals (`f([g([h(1)])])` is three).
inline constexpr std::size_t kMaxCallDepth = 10;
/// Every loop pass of a parse counts against this many passes per token. A valid section needs
/// at most one pass per token (each pass reads at least one token); the budget only stops
/// pathological input, and it grows with the input so that large valid sections are never cut.
inline constexpr std::size_t kIterationsPerToken = 3;
/// Tokens read when measuring a type annotation ahead of an entry. A real annotation is a few
/// words; the bound keeps a stray '<' from making every later entry rescan the rest of the
/// section (quadratic time on bad input).
inline constexpr std::size_t kMaxAnnotationLookahead = 256;
/// The section's entry list starts with room for one entry per this many tokens (an entry takes
/// at least three), so that a large section grows it rarely.
inline constexpr std::size_t kTokensPerEntryHint = 5;
/// Tokens skipped at most by the Recover-mode synchronisation after a failed entry.
inline constexpr std::size_t kMaxRecoverySkip = 50;
/// Tokens read at most to find where a stray '(' group closes on its own line: a remark in
/// parentheses is a few words, and the bound keeps a line of unclosed '(' linear to skip.
inline constexpr std::size_t kMaxStrayGroupTokens = 256;
/// Element type code of a word that names no element type (also an empty tuple slot).
inline constexpr std::uint8_t kNoElementType = 255;

/// "No annotation", read from memory: built in place (`std::nullopt`) the compiler writes only
/// its flag byte, and the 16-byte copy that follows at once into the node stalls on that store.
extern const std::optional<DataType> kNoDeclaredType;

/// Whether `DataParser::take_literal` takes a token of this kind. `single_quoted`: whether a
/// StringSingle counts.
bool is_literal(TokenKind kind, bool single_quoted);

/// The parser's classification of an entry before it is parsed (verbose logs show the name).
enum class DataEntryType : std::uint8_t { Unknown, SimpleProperty, TableProperty, GroupArray, ObjectProperty };
std::string_view to_string(DataEntryType type);

/// What the tokens after an identifier make of it (verbose logs show the name).
enum class IdentifierPattern : std::uint8_t {
  Unknown,
  SimpleIdentifier,
  LocalFunctionCall,
  LocalEnumAccess,
  ImportedFunctionCall,
  ImportedEnumAccess,
  StaticMethodCall,
  TableOrGroupSyntax,
};
std::string_view to_string(IdentifierPattern pattern);

/// A classification with the names it found (views into the tokens): `a.b.c` gives a, b, c.
struct PatternMatch {
  IdentifierPattern pattern = IdentifierPattern::Unknown;
  std::string_view a, b, c;
};

/// Where the lists of a parse are built: the items of every unfinished list, innermost last.
/// A finished list is moved out into a vector of its exact size, so a parse allocates each list
/// once and none larger than needed (the nodes are large, and growing many small vectors costs
/// more than the parse itself).
template <class T>
class ScratchStack {
 public:
  std::size_t mark() const { return items_.size(); }
  void push(T&& item) { items_.push_back(std::move(item)); }
  /// Builds the item from its fields in its place on the stack (no temporary to move from
  /// where the compiler builds aggregates from parentheses; see ast_detail::node_in_place).
  template <class... Args>
  T& emplace(Args&&... args) {
#if defined(__cpp_aggregate_paren_init)
    return items_.emplace_back(std::forward<Args>(args)...);
#else
    return items_.emplace_back(T{std::forward<Args>(args)...});
#endif
  }
  std::size_t count_since(std::size_t mark) const { return items_.size() - mark; }
  /// The items pushed since `mark`, in order; they leave the stack.
  std::vector<T> take(std::size_t mark) {
    std::vector<T> out;
    out.reserve(items_.size() - mark);
    for (std::size_t i = mark; i < items_.size(); ++i) out.push_back(std::move(items_[i]));
    drop(mark);
    return out;
  }
  void drop(std::size_t mark) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(mark), items_.end()); }

 private:
  std::vector<T> items_;
};

/// One list under construction on a `ScratchStack`; what it did not hand over leaves the stack
/// with it (on failure paths).
template <class T>
class ListScope {
 public:
  explicit ListScope(ScratchStack<T>& stack) : stack_(stack), mark_(stack.mark()) {}
  ~ListScope() { stack_.drop(mark_); }
  ListScope(const ListScope&) = delete;
  ListScope& operator=(const ListScope&) = delete;
  void push(T&& item) { stack_.push(std::move(item)); }
  template <class... Args>
  T& emplace(Args&&... args) {
    return stack_.emplace(std::forward<Args>(args)...);
  }
  std::size_t size() const { return stack_.count_since(mark_); }
  /// Takes back the last item pushed (one that turned out not to be whole).
  void pop() {
    if (size() > 0) stack_.drop(stack_.mark() - 1);
  }
  std::vector<T> take() { return stack_.take(mark_); }

 private:
  ScratchStack<T>& stack_;
  std::size_t mark_;
};

/// A token's text for a node's string field, which is built from it in its place: a
/// `std::string` argument would be built first and then moved in, copying a short text twice.
struct TextOf {
  std::string_view text;
  operator std::string() const { return std::string(text); }  // NOLINT: implicit by design
};

/// A node held in an optional, its variant `Alt` built there from the fields: returning
/// `Node(Alt{...})` instead would build the variant on the stack and then move it twice (and
/// the compiler copies a just-written position back as one 16-byte load, a stalled read).
template <class Node, class Alt, class... Fields>
std::optional<Node> some(Fields&&... fields) {
  return std::optional<Node>(std::in_place, std::in_place_type<Alt>, std::forward<Fields>(fields)...);
}

/// How a loop pass begins (see `DataParser::loop_guard`).
enum class Pass : std::uint8_t { Parse, Skip, Stop };

class DataParser {
 public:
  /// `ends_unclosed`: the input ended before the section's ')' (see the general parser).
  DataParser(std::span<const Token> tokens, ErrorHandlingMode mode, DebugMode debug, SharedErrorManager em,
             bool ends_unclosed = false);

  std::optional<DataSection> parse();

  // --- cursor (data_section_parser.cpp) ---
  const Token& cur() const { return pos_ < tokens_.size() ? tokens_[pos_] : eof_token(); }
  /// The token `k` places after the cursor, or nullptr past the end of the list.
  const Token* peek(std::size_t k) const {
    return pos_ + k < tokens_.size() ? &tokens_[pos_ + k] : nullptr;
  }
  const Token* at(std::size_t index) const { return index < tokens_.size() ? &tokens_[index] : nullptr; }
  void advance() {
    if (pos_ < tokens_.size()) ++pos_;
  }
  /// The cursor is on EndOfFile or past the list.
  bool at_end() const { return pos_ >= tokens_.size() || tokens_[pos_].kind() == TokenKind::EndOfFile; }
  bool cur_is(char symbol) const { return cur().token_type.is_symbol(symbol); }
  static const Token& eof_token();

  // --- reports and logs (data_section_parser.cpp) ---
  void report_error(ParserErrorKind kind, std::string message, std::uint32_t line, std::uint32_t column);
  /// Reported at the current token.
  void report_here(ParserErrorKind kind, std::string message) {
    const Token& t = cur();
    report_error(kind, std::move(message), t.line, t.column);
  }
  bool should_halt() const { return em_->should_halt(); }
  template <class... Args>
  void debug_log(fmt::format_string<Args...> format, Args&&... args) {
    if (debug_) em_->log_debug(fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void verbose_log(fmt::format_string<Args...> format, Args&&... args) {
    if (verbose_) em_->log_info(fmt::format(format, std::forward<Args>(args)...));
  }
  bool verbose() const { return verbose_; }
  bool debug_enabled() const { return debug_; }
  /// Reports made during this parse; lets a caller tell whether a failure below it was reported.
  std::size_t report_count() const { return report_count_; }
  /// Reports kept past the printing cap of a section (counted in one line by the caller).
  std::size_t reports_not_printed() const {
    return report_count_ > kMaxPrintedReportsPerSection ? report_count_ - kMaxPrintedReportsPerSection : 0;
  }

  // --- loop guards (data_section_parser.cpp) ---
  /// Begins a loop pass: Stop when the iteration budget is spent (reported once) or a stuck
  /// cursor cannot move; Skip after forcing the cursor past a token it was stuck on.
  Pass loop_guard(std::string_view stuck_line);
  bool force_advance();
  void ensure_progress();

  /// What follows an item of a comma-separated list closed by `close`.
  enum class ListStep { Next, Close, Halt };
  /// Consumes a ',' (Next); stops before `close` (Close), or outside Halt before the section's
  /// own ')' (Close, the caller reports the missing `close`); at the end of the tokens goes on
  /// (Next, the loop then ends); otherwise reports `message()` and moves past the token (a group
  /// in parentheses on its line whole) (Next), unless the report halts the parse (Halt).
  template <class Message>
  ListStep after_list_item(char close, Message&& message) {
    if (cur_is(',')) {
      advance();
      return ListStep::Next;
    }
    if (cur_is(close) || stops_at_section_close()) return ListStep::Close;
    if (at_end()) return ListStep::Next;
    report_here(ParserErrorKind::UnexpectedToken, message());
    if (should_halt()) return ListStep::Halt;
    // A remark in parentheses goes whole: its words are no items of the list.
    skip_token_or_group();
    return ListStep::Next;
  }
  /// Where a missing closing token is reported: at the current token, or where the line ends.
  enum class MissingAt { Here, LineEnd };
  /// Consumes `expected` when it is the current token; else reports `message` as a missing
  /// token. False when that report halts the parse.
  bool take_or_report(char expected, std::string_view message, MissingAt at = MissingAt::Here) {
    return take_or_report(expected, [message] { return std::string(message); }, at);
  }
  /// The same with the message made only when it is reported: a message that names what
  /// was parsed is not formatted for every entry and call that closes as it should.
  template <class MakeMessage>
    requires std::is_invocable_r_v<std::string, MakeMessage&>
  bool take_or_report(char expected, MakeMessage&& make_message, MissingAt at = MissingAt::Here) {
    if (cur_is(expected)) {
      advance();
      return true;
    }
    if (at == MissingAt::LineEnd) {
      report_for_line_end(ParserErrorKind::MissingToken, make_message());
    } else {
      report_here(ParserErrorKind::MissingToken, make_message());
    }
    return !should_halt();
  }
  /// Advances until the current token is one of `stops` (symbols) or EndOfFile.
  void skip_to_symbols(std::string_view stops);

  // --- recovery outside Halt (data_section_parser.cpp) ---
  // An error costs the entries it touches and no others: a stray ')' never ends the section,
  // damage ends with its line, and a value missing at the end of a line is that line's fault.

  /// The cursor is on the ')' that closes the section (the last token before EndOfFile), not
  /// on the ')' of some group inside it.
  bool at_section_close() const { return pos_ == close_index_; }
  /// Outside Halt a literal left open ends at the section's close, which stays the section's.
  bool stops_at_section_close() const { return mode_ != ErrorHandlingMode::Halt && at_section_close(); }
  /// Moves past the token at the cursor; a '(' whose group closes on the same line is passed
  /// whole, so that the ')' of a remark in parentheses is never read as a closing bracket.
  void skip_token_or_group();
  /// The message for the unexpected current token standing at `place`, in words and with
  /// what was likely meant (token_words.h).
  std::string unexpected_here(TokenPlace place);
  /// The message for a name at `name_index` not followed by its '=': the table's meaning of
  /// that name where one fits (`retry-2 = 1`), else `expected` with the dotted-name hint.
  std::string missing_equals_message(std::size_t name_index, std::string expected);
  /// At a '.' after a member's name (`t: a.b = 1`, `{ a.b = 1 }`): what to write instead,
  /// to follow a message; empty elsewhere.
  std::string dotted_name_hint();
  /// Skips what is left of line `line`, stopping at the section's close and at EndOfFile.
  void skip_rest_of_line(std::uint32_t line);
  /// The cursor has left the line of the token before it for a line that begins an entry of
  /// its own (a name followed by '=', ':', '::' or '<', or a grouped entry's path): after an
  /// '=' the value is missing, not on that line; in a list left open the list ends there.
  bool value_missing_at_line_end();
  /// The '{', '[' or '(' at `index` is one that no later closer of its kind closes in this
  /// section (the section's own parentheses aside). A '[' or '(' still open where a line
  /// begins a member or an entry is left open there, whatever closer comes later.
  bool left_open(std::size_t index);
  /// Where the bracket that the '}', ']' or ')' at `index` closes was opened; none when it
  /// closes no bracket of the section's body (a '}' too many that an object which lost its
  /// '{' took, `skip_lost_brace_members`, closes the object it ended early).
  std::optional<std::size_t> opener_of(std::size_t index);
  /// The '}', ']' or ')' at `index` closes a bracket opened before `open` (`{ q = [1 }`,
  /// `t:([1)`): a list left open at `open` ends there, and the bracket stays with the literal
  /// it closes.
  bool closes_outside(std::size_t index, std::size_t open);
  /// Whether the list left open at `open` ends at the cursor: before a bracket that closes a
  /// literal around it (`{ q = [1 }`), or before the next member or entry (`name =`, a grouped
  /// entry's path, a line that begins an entry).
  bool open_list_ends_here(std::size_t open);
  /// Where a list left open ended before the next member or entry (npos: none): that member
  /// needs no ',' before it, the list's report tells the fault.
  std::size_t open_list_end() const { return open_list_end_; }
  /// The '}' or ']' at `index` closes no bracket of the section's body.
  bool closes_nothing(std::size_t index);
  /// The ')' at `index` closes no '(' of the section's body (`[1, 2)`).
  bool stray_paren(std::size_t index);
  /// Outside Halt, what is left of an entry that failed, from the cursor: to the end of the
  /// line it reached, past brackets it opened and closes later, up to a ',' between entries
  /// or a name that follows a finished value. Its tail never becomes an entry of its own
  /// (`server.port = 5` stores no `port`, `bad<int = 1` no `int`).
  /// `closer`: the bracket that ends the list the entry is in ('}' for an object's member).
  void skip_failed_entry(std::size_t entry_start, char closer = 0);
  /// A name that begins an assignment: maybe an annotation, then '='.
  bool at_assignment_start() const;
  /// The same for the token at `index`.
  bool assignment_at(std::size_t index) const;
  /// Outside Halt, what stands between a table's assignment and the next one on its line
  /// (`port = 80; on = true`): skipped, brackets it opens whole, up to a ',', the next
  /// assignment or grouped entry, or the end of the line.
  void skip_to_next_assignment();
  /// Outside Halt, the list opening at the cursor ('[' or a tuple's '(') is never closed: it
  /// ends where a line begins the next entry, and the entries after it are kept.
  bool list_left_open() { return mode_ != ErrorHandlingMode::Halt && left_open(pos_); }
  /// `report_here`, except that outside Halt a fault found only on the next line is reported
  /// at the end of the line it belongs to.
  void report_for_line_end(ParserErrorKind kind, std::string message);
  /// Outside Halt, a '{' at the cursor that no later '}' of the section closes: every line
  /// after it would fit into the object, so where its damage ends cannot be told. Reports it
  /// at the '{' and marks the parse as damaged beyond recovery.
  bool brace_left_open();
  /// Set once a fault's damage cannot be bounded: the report, with its position.
  const std::optional<std::string>& unbounded_damage() const { return unbounded_damage_; }

  // --- whole units (data_section_parser.cpp) ---
  // Outside Halt an entry, a member or a group-array item whose tokens do not form one whole
  // unit fails whole: it is dropped, never stored in part (`port = 8` for `port = 8x0`, `[1]`
  // for `[1, blob(-19)]`, a null for a value that could not be read). Every report counts as a
  // fault of the innermost unit being read; a unit dropped takes its faults along, so that the
  // object or table around a dropped member stays whole.

  /// A fault without a report of its own (a tuple element dropped, which its report names).
  void taint() { ++faults_; }
  /// The ',' between two whole members or entries is missing: reported where the line ends,
  /// and no fault of either.
  void report_missing_separator(std::string message);
  /// Outside Halt, the cursor stands on the line the unit before it ended on, on a token that
  /// neither separates it from the next (',', `closer`, the section's ')', the end) nor begins
  /// the next member or entry: the unit before it has a tail that belongs to no unit.
  /// This is where every unit's value ends (flat entry, table member on the header's line or
  /// its own, object member, in a group-array item too): at a ',' followed by bare values up
  /// to a '}', ']' or ')' that closes nothing, the value lost its list's '[' (or its tuple's
  /// `t:(`) and the unit fails there, reported at that closer, with the cursor after it.
  bool junk_after_unit(char closer);
  /// How deep the line that `first` begins is indented, as it reads: its spaces, a tab as
  /// deep as the spaces it stands for, and a comment before its first token not counted (the
  /// token's column less one where the source's text is not at hand). Where a header's
  /// member lines end is told by it alike for every header.
  std::size_t line_depth(const Token& first) const;
  /// The cursor begins the line after a unit that failed on a line ending in its '=' (the
  /// '{' of its object may be missing: `m =` over its members).
  bool after_lost_brace() const;
  /// Outside Halt, from the cursor at the start of a line: where an object lost its '{' (a
  /// unit whose line ended after '=', a group-array item that begins with a member), the
  /// lines that begin with members up to a '}' that closes nothing are its members. Inside
  /// an object written over lines the lost object's '}' pairs with that object's '{' instead,
  /// and the object's own '}' closes nothing: a '}' that ends objects around the members
  /// counts, when member lines follow it to the '}' that closes nothing. Every kind of unit
  /// ends there alike: reported at the first '}', and skipped with it and a ',' after it.
  /// False, nothing moved, when another line comes first.
  bool skip_lost_brace_members();
  /// At the ',' after a unit's value: the index of the '}', ']' or ')' that closes nothing
  /// after values (`n = 1, 2, 3]`, `t:(1)` and `Size.M` among them; no assignment or header
  /// between), on the line or on the lines a list over several runs on to (each but the last
  /// ending in a ',', the closer perhaps alone on its line), npos when there is none.
  std::size_t lost_opener_closer();
  /// The token at `index` begins a member or an entry (`z = 4`, `t.x:`, `g::`): a name, or a
  /// dotted one, before '=', ':' or '::'.
  bool begins_member_or_entry(std::size_t index) const;
  /// A dotted name followed by '=' (`server.port = 5`, no entry of this language) at the cursor.
  bool starts_dotted_assignment() const;
  bool dotted_assignment_at(std::size_t index) const;
  /// After a failed entry outside Halt, from the cursor: a line whose header could not be read
  /// as a table's (`5.t: x = 1`, `g0|.t:` and its member lines) goes with its members; else
  /// what is left of the entry is skipped (`skip_failed_entry`). Recover then synchronises.
  void drop_failed_entry(std::size_t entry_start);
  /// The members of a table whose header could not be read, from the cursor: read as the
  /// table's would be, and dropped, each reported on its own line.
  /// False when nothing on the header's line is an assignment (no table was meant).
  bool drop_table_members(std::uint32_t header_line);
  /// A string the lexer closed where its source left it open.
  bool unclosed_string(const Token& t) const;

  // --- names and paths (data_section_parser.cpp) ---
  /// The name at the cursor, a view of its token (the tokens outlive the parse).
  std::optional<std::string_view> parse_property_name();
  std::optional<std::vector<std::string>> parse_table_path();
  bool at_grouped_entry_start();
  /// The index of the last name of the dotted name `a(.b)*` starting at the name at `from`,
  /// reading at most `max_names` names.
  std::size_t dotted_name_end(std::size_t from, std::size_t max_names) const;

  // --- values (data_values.cpp) ---
  std::optional<AstValue> parse_property_value();
  /// The annotation at the cursor (`<int>`), nullopt when there is none or it is faulty.
  std::optional<DataType> parse_type_annotation() {
    if (!cur_is('<')) return kNoDeclaredType;  // Most names have none: no call for them.
    return parse_annotation_at_open();
  }
  std::optional<DataType> parse_annotation_at_open();
  std::optional<AstValue> parse_object_literal();
  std::optional<AstValue> parse_array_literal();
  std::optional<AstValue> parse_blob_or_regex_constructor(char prefix, Position position);
  std::optional<AstValue> parse_tuple_constructor(Position position);
  std::uint8_t parse_element_type();
  bool expect_closing_angle();
  /// The literal at the cursor as a value (consumed), or nullopt without consuming when the
  /// token is no literal. `single_quoted`: whether a StringSingle counts.
  std::optional<AstValue> take_literal(bool single_quoted);
  /// Measures the type annotation whose '<' is at `open` without consuming it: the index of its
  /// closing token and whether that token carries '='; nullopt when it does not close.
  std::optional<std::pair<std::size_t, bool>> annotation_span(std::size_t open) const;

  // --- identifiers and calls (data_calls.cpp) ---
  PatternMatch analyze_identifier(std::size_t index);
  std::optional<AstValue> parse_identifier_value();
  /// `call`, unless a '(' follows it (`mk(1)(2)`): then reported, read past, and an Error value.
  std::optional<AstValue> called_result_refused(std::optional<AstValue> call, std::string_view name, Position position);
  std::optional<AstValue> parse_value_call(std::string_view ns, std::string_view name, Position position);
  std::optional<Expression> parse_argument_expression();
  std::optional<Expression> parse_argument_call(std::string_view ns, std::string_view name, Position position);

  // --- entries (data_section_parser.cpp) ---
  DataEntryType classify_entry();
  std::optional<DataEntry> parse_data_entry();
  std::optional<DataEntry> parse_simple_property();
  std::optional<DataEntry> parse_object_property();
  std::optional<DataEntry> parse_table_property();
  std::optional<DataEntry> parse_group_array();
  /// What `parse_property_assignment` made of the tokens at the cursor.
  enum class Assignment : std::uint8_t { None, Faulty, Added };
  /// Parses one assignment onto `into`: None when the tokens begin no assignment (no name or
  /// no '='), Faulty when its value could not be read, Added when one was added.
  Assignment parse_property_assignment(ListScope<PropertyAssignment>& into);
  /// How the members after a table's ':' were read: all of them, none because no table was
  /// meant (nothing on the header's line is an assignment, and an '=' there: `f:0 = 0`; or the
  /// parse halts), or none because the header's line has a tail (`g0.t: $`), skipped.
  enum class TableBody : std::uint8_t { Read, NotATable, FaultyHeader };
  /// The members of a table after its ':' onto `into` (see the table property). `lone_name`:
  /// the header is one name, as a ':' slipped into a flat entry's name also makes it.
  TableBody parse_table_members(ListScope<PropertyAssignment>& into, std::uint32_t header_line,
                                bool lone_name = false);
  /// The index of the ':' or '::' that ends a table or group-array header on the line of the
  /// token at `from`, before any '=' and outside brackets; nullopt when there is none.
  std::optional<std::size_t> header_marker_on_line(std::size_t from);
  /// The index of the last token on the line of the token at `from`.
  std::size_t line_last(std::size_t from);
  /// Whether the line whose last token is at `last` ends as a header does: ':' for a table's,
  /// 'g' for a group array's (a ':' or '::', or a string left open over one); 0 otherwise.
  char ends_as_header(std::size_t last);
  /// Outside Halt, the cursor begins a line that is a grouped entry's header made faulty
  /// (`$g1.t:`, `g)1::`): a table or group array before it ends there, and the section drops
  /// the line with its members.
  bool failed_header_line();
  std::optional<AstValue> parse_array_item();
  /// Consumes the '=' after a name (or the one a closing '>=' carried); false when missing.
  bool take_equals();
  /// The value after an '=': nullopt, with nothing consumed or reported, when the line ends
  /// first (`value_missing_at_line_end`). Returned straight into the caller's optional: a
  /// default-built optional assigned afterwards costs a clear and a move of the node.
  std::optional<AstValue> parse_value_after_equals();
  std::optional<std::size_t> find_group_marker(std::size_t from);

  std::size_t nesting_depth = 0;
  std::size_t call_depth = 0;
  ScratchStack<AstValue> value_lists;
  ScratchStack<ObjectProperty> property_lists;
  ScratchStack<Expression> argument_lists;
  ScratchStack<PropertyAssignment> assignment_lists;

 private:
  std::optional<DataSection> halt_exit(Position section_position);
  void synchronize();

  std::span<const Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t last_pos_ = static_cast<std::size_t>(-1);
  std::size_t stuck_count_ = 0;
  std::size_t iterations_ = 0;
  std::size_t max_iterations_;
  ErrorHandlingMode mode_;
  bool debug_;
  bool verbose_;
  bool pattern_log_;
  SharedErrorManager em_;
  std::size_t report_count_ = 0;
  bool budget_reported_ = false;
  // Index of the section's closing ')' (npos when it has none).
  std::size_t close_index_ = static_cast<std::size_t>(-1);
  // The '{', '[' and '(' tokens that nothing closes, ascending; found on first need.
  std::optional<std::vector<std::size_t>> unclosed_openers_;
  // The ')' tokens that close no '(' of the body, ascending; found with the openers.
  std::vector<std::size_t> stray_parens_;
  // Each '}' and ']' that closes a bracket, with the index of that bracket; ascending.
  std::vector<std::pair<std::size_t, std::size_t>> closer_openers_;
  std::size_t open_list_end_ = static_cast<std::size_t>(-1);
  // Each '}' that closed nothing until `skip_lost_brace_members` found a '}' before it ending
  // an object that lost its '{': it closes the outermost object that '}' ended early, whose
  // '{' it is paired with here; ascending.
  std::vector<std::pair<std::size_t, std::size_t>> lost_brace_closers_;
  // The last search of `skip_lost_brace_members` that found no '}': from, and where it stopped.
  std::pair<std::size_t, std::size_t> lost_brace_scan_{0, 0};
  std::optional<std::string> unbounded_damage_;
  // Faults of the unit being read (see `UnitScope`).
  std::size_t faults_ = 0;
  // The entry that just failed was read to its end (a table with a faulty header, with its
  // members): nothing of it is left to skip.
  bool failed_entry_read_ = false;
  // The last token of the latest line `drop_failed_entry` looked at: (line, index).
  std::pair<std::uint32_t, std::size_t> line_end_{0, 0};
  // And its first token: (line, index).
  std::pair<std::uint32_t, std::size_t> line_start_{0, 0};
  // Outside Halt, where the lexer closed a string its source left open (line, column),
  // ascending: such a string holds what the line had left, no value written whole.
  std::vector<std::pair<std::size_t, std::size_t>> unclosed_strings_;
  friend class UnitScope;

 public:
  bool grouped = false;
  bool pending_gt = false;
  bool pending_eq = false;

 private:
  // Memo of the last group-marker search: a search from `from` found `found` (npos: none).
  // Later searches start further on, so a hit inside the range answers them without a rescan.
  std::size_t marker_from_ = static_cast<std::size_t>(-1);
  std::size_t marker_found_ = 0;
  // Memo of the last dotted-name walk of `at_grouped_entry_start`: from the identifier at
  // `chain_start_` the names run to `chain_end_` (the first token after them); `chain_result_`
  // whether a ':' or '::' follows. An identifier at an even offset inside shares the answer.
  std::size_t chain_start_ = static_cast<std::size_t>(-1);
  std::size_t chain_end_ = 0;
  bool chain_result_ = false;
};

/// One entry, member or group-array item being read: its faults start at none, and whatever
/// it leaves on leaving goes with it (a unit that failed is dropped by its reader).
class UnitScope {
 public:
  explicit UnitScope(DataParser& parser) : parser_(parser), saved_(parser.faults_) { parser_.faults_ = 0; }
  ~UnitScope() { parser_.faults_ = saved_; }
  UnitScope(const UnitScope&) = delete;
  UnitScope& operator=(const UnitScope&) = delete;
  /// A fault was reported inside the unit, outside any unit inside it that was dropped.
  bool failed() const { return parser_.faults_ > 0; }

 private:
  DataParser& parser_;
  std::size_t saved_;
};

/// Recursion counter for literals, calls and parenthesised arguments: adds one to `depth` and
/// takes it back on every way out.
class DepthScope {
 public:
  explicit DepthScope(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthScope() { --depth_; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
  std::size_t value() const { return depth_; }

 private:
  std::size_t& depth_;
};

}  // namespace zelk::data_parsing
