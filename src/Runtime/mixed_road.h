// The mixed road of a compile: a source whose DATA is literal data apart from some entries,
// and whose other sections are ENUMS, QUICKFUNCS and IMPORTS, has its literal entries read
// straight into the store (with the literal road's reader, literal_reader.h) and only the rest
// parsed, analysed and resolved, with the other sections, by the whole road's stages
// (whole_road.h). Its stages, in order: the mixed read of DATA (`read_mixed_literal_data` from
// a token list, or `read_streamed_mixed_data` straight from the text of a source without a
// CONFIG section, which holds no list of the DATA's tokens);
// the names the functions (and those of the imported files, mixed_imports.h) may read DATA
// values by, which decide the entries left to the general route (`leave_readers`); the tree
// of those entries and the other sections, parsed and checked against the whole source's
// parse; the later stages; the store, written in the entries' order.
//
/// Internal to the compile pipeline (compile_pipeline.h). The readers are pure; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/result.h"
#include "Common/view_table.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/Functions/bound_names.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"
#include "Runtime/compile_pipeline.h"
#include "Runtime/literal_road.h"
#include "Runtime/qel_data.h"
#include "Runtime/store_writer.h"

namespace zelk {

class CallShapes;

/// Names read, each as its segments, each once in the order first read. Every entry that
/// reads a name (an enum's value, a setting many entries share) adds it, and every list
/// made from these (the masks each literal entry is tried against, the names looked for in
/// the entries taken) grows by name, not by entry: one copy per reader made a source of
/// such pairs cost the square of its entries.
class NamesRead {
 public:
  /// Adds `name` unless it is held already.
  void add(std::vector<std::string_view> name);
  const std::vector<std::vector<std::string_view>>& list() const { return names_; }
  void clear();

 private:
  std::vector<std::vector<std::string_view>> names_;
  /// The position in `names_` of each name, by the hash of its segments.
  std::unordered_multimap<std::size_t, std::uint32_t> by_hash_;
};

/// The names `tokens` may read DATA values by, each as its segments, added to `out`: each
/// dotted name not written as a key or called, and each word of an interpolated text; with
/// `bound`, none of the functions' own variables (as `MixedLiteralData::leave_readers` reads
/// them).
void names_read_in(std::span<const Token> tokens, NamesRead& out, const BoundNames* bound);

/// A DATA section read by the literal route where it can: each entry is read into stored
/// values, or, where the route does not take it (a value to compute, or anything else above),
/// left whole to the general route, which then parses, checks and resolves those entries
/// alone. The store is written in the entries' order, the literal ones as read and the others
/// from the tree the general route resolved.
///
/// What the general route resolves must see what the whole section would show it: the
/// entries a computed entry or a function may read (`leave_readers`), and every entry that
/// shares its first name with an entry left to it (the DATA analysis compares those with
/// each other, and the flattening merges them).
class MixedLiteralData {
 public:
  /// An entry's tokens: indexes into the tokens read.
  struct TokenRange {
    std::uint32_t begin;
    std::uint32_t end;
  };
  /// A member of a table apart that the read left to the general route: its tokens (a ','
  /// after it with them), and whether it still is (false once its value is computed where
  /// it stands, mixed_calls.h).
  struct TreeMember {
    TokenRange tokens;
    bool computed;
  };
  /// An entry left to the general route: its tokens whole (`members` empty), or, for a table
  /// whose members are partly literal (a table apart), the tokens of its path up to its ':'
  /// and each of its members left to the general route (its literal ones are the read's).
  /// Its members are a run of one list the read holds for all entries (until
  /// `let_go_of_tokens`), not a list each: a section of tables apart left as many small
  /// blocks in the general heap as it has tables.
  struct TreeEntry {
    TokenRange tokens;
    std::uint32_t entry = 0;  // among the section's entries
    bool alone = false;       // the one entry left of its first name
    std::span<TreeMember> members;
    std::string_view root;    // its first name (a view of the source)
  };
  using WriteComputed = std::function<void(std::size_t, std::size_t, StoreWriter&)>;

  MixedLiteralData(MixedLiteralData&&) noexcept;
  MixedLiteralData& operator=(MixedLiteralData&&) noexcept;
  ~MixedLiteralData();

  /// Leaves to the general route also every entry that holds a key named by a word of a
  /// computed value or of `readers` (the tokens of the functions, whose bodies read DATA
  /// values by name), the words of interpolated texts included (a plain string names no
  /// value: a function reads a DATA value by a string only inside a value it names); then
  /// every entry that shares its first name with one left. A table whose members are partly
  /// computed stays apart only while no other entry shares its first name and nothing reads
  /// its literal members (its own computed members read its members by their names), else
  /// it is left whole. A name matches a key wherever it lies, so that a name read by its
  /// last segment finds every candidate it would find in the whole section. Where no entry
  /// is left, the first is (with those sharing its first name). With `bound`, the names of
  /// `readers` that it holds as their functions' own variables read nothing.
  /// With `apart_functions` (functions_computed_apart, mixed_calls.h), tables apart that
  /// share their first name stay apart, the other tables of that name literal, where each of
  /// their computed members is a call of one of those functions that no name read names.
  /// `root_elsewhere`: whether a flat property of that name stands before these entries (taken
  /// by a literal head), where a bare name of it is found first.
  void leave_readers(std::span<const Token> readers, const BoundNames* bound = nullptr,
                     std::span<const std::string_view> apart_functions = {},
                     const std::function<bool(std::string_view)>& root_elsewhere = {});
  /// After `leave_readers`: whether the bare name `name` is found at a root entry bearing it
  /// as its whole path (and so reads nothing else).
  bool read_at_root(std::string_view name) const;
  /// Whether `entry` is a table apart that shares its first name (kept apart by
  /// `leave_readers` on condition that its computed members are all computed apart).
  bool apart_beside_others(const TreeEntry& entry) const;
  /// Adds the names `readers` read (as `leave_readers` finds them, with `bound` for their
  /// functions' own variables) to those that decide which entries are left: the functions of
  /// an imported file, whose bodies read this section's values by name as well. Before
  /// `leave_readers`; the tokens must outlive this object.
  void add_readers(std::span<const Token> readers, const BoundNames* bound);
  /// The entries left to the general route, in order.
  std::vector<TreeEntry> tree_entries();
  /// The tokens of `range`, which lies in `entry`; nullopt where they cannot be had again
  /// (a read from the text whose entry does not lex again as it did).
  std::optional<std::span<const Token>> tokens(const TreeEntry& entry, TokenRange range);
  /// Whether the tokens of an entry were wanted (by `leave_readers`) and could not be had.
  bool failed() const;
  /// Once the tree of the entries left to the general route is made: lets go of the tokens
  /// and of all that only their choice needed (`tree_entries`, `tokens`, `names_read`,
  /// `first_names` are then not to be asked); what `write` needs stays.
  void let_go_of_tokens();
  /// The section's `@DATA`, '(' and ')'.
  const Token& data_token() const;
  const Token& open_token() const;
  const Token& close_token() const;
  /// About how many keys the entries read give.
  std::size_t literal_keys() const;
  /// Whether the entries read (not those left to the general route) may overlap.
  bool literal_overlap() const;
  /// After `leave_readers`: the names read (each as its segments) by the values left to the
  /// general route and by the readers, and the first name of each entry.
  const std::vector<std::vector<std::string_view>>& names_read() const;
  std::vector<std::string_view> first_names() const;
  /// The entries left whole that the read took as calls with literal arguments and literals
  /// (mixed_calls.h), without keeping their tokens; null where it took none so. Until
  /// `let_go_of_tokens`.
  CallShapes* call_shapes();
  /// Writes the store: the entries read as read, and the k-th entry left to the general
  /// route by `write_computed(k, kWholeTreeEntry, writer)`, or, for a table apart, each of
  /// its members left to it by `write_computed(k, m, writer)` (m counts those members) with
  /// its table open. `computed_overlap`: the entries left to it may overlap (`writes_overlap`
  /// of their section); `computed_keys` about how many keys they give.
  FlatMap write(bool computed_overlap, std::size_t computed_keys, const WriteComputed& write_computed);
  /// The same into a store begun elsewhere, left open.
  void write_into(StoreWriter& writer, const WriteComputed& write_computed);

  struct State;

 private:
  friend std::optional<MixedLiteralData> read_mixed_literal_data(std::span<const Token>, const Token&, bool,
                                                                 std::optional<std::vector<std::string_view>>);
  friend std::optional<struct StreamedMixedData> read_streamed_mixed_data(std::string_view,
                                                                          const ErrorManagerSettings&,
                                                                          SharedErrorManager, bool*);
  explicit MixedLiteralData(std::unique_ptr<State> state);
  std::vector<char> apart_beside_others(const std::vector<char>& chosen, const std::vector<std::uint32_t>& root_entries,
                                        std::span<const std::string_view> functions);
  std::unique_ptr<State> state_;
};

/// Reads `tokens` (`@DATA`, '(', the entries and ')', comments taken out; `end`, an EndOfFile,
/// stands after them) as a mixed read, or nullopt where the route gives up on the section: a
/// flat property after grouped data, or an entry whose end is not certain from the tokens
/// (see `skip_entry`). The tokens must outlive the result. `grouped_before`: the section's
/// entries before these (read elsewhere) hold grouped data.
/// `functions_apart`, where known before the read: the functions whose calls with literal
/// arguments may be computed where they stand (none where no call is), which tells the read
/// that a call of any other goes to the tree.
std::optional<MixedLiteralData> read_mixed_literal_data(
    std::span<const Token> tokens, const Token& end, bool grouped_before = false,
    std::optional<std::vector<std::string_view>> functions_apart = std::nullopt);

/// A source's DATA read as `read_mixed_literal_data` reads it, straight from the source's
/// text: its tokens are read from the lexer as the read comes to them and let go once read
/// (those of the entries left to the general route kept, or lexed again where a name reads
/// an entry read; with the functions first, an entry or member that is a call, or a value of
/// calls and literals, is read as it comes instead, `call_shapes`, and lexed again only where
/// it is left after all), so that the load never holds a list of them all. The tokens of the other
/// sections, before DATA and after it, are held whole. Nullopt where the route gives up on
/// the section (as `read_mixed_literal_data` does), at a CONFIG section, at any lexical error
/// (the lexer of `lexer_settings` reports to `scratch`, whose records and log nobody reads),
/// or without a DATA section. The source must outlive the result.
struct StreamedMixedData {
  MixedLiteralData data;
  std::vector<Token> before;  // the tokens before `@DATA`
  std::vector<Token> after;   // from the section marker after DATA on, ending with EndOfFile
  /// The functions' own variables (bound_names.h), where a function section stands before DATA.
  std::optional<BoundNames> bound;
};
/// nullopt where the read gives up; `gave_way` (when given) then tells whether it gave the
/// section to the whole road because it kept most entries for the tree.
std::optional<StreamedMixedData> read_streamed_mixed_data(std::string_view source,
                                                          const ErrorManagerSettings& lexer_settings,
                                                          SharedErrorManager scratch, bool* gave_way = nullptr);


/// The error of `compile_mixed` that asks the pipeline to compile the source again, whole
/// (without the mixed route); never seen outside the pipeline.
inline constexpr std::string_view kCompileWhole = "the source is compiled whole";

/// The mixed route: a source whose DATA is literal data apart from some entries, and whose
/// other sections are ENUMS, QUICKFUNCS and IMPORTS, has the literal entries read straight
/// into the store (literal_reader.h) and only the rest parsed, analysed and resolved, with the
/// other sections, as the general route would treat the whole. Nullopt when the route does not
/// apply (the caller then compiles the source whole): the DATA is not read so, or the tree
/// of the entries left over is not the one the whole source's parse would give them (that
/// parse reports into a scratch manager, and any line or record there gives way to the
/// whole source's parse, which then reports it). Past the parse the stages report into
/// `error_manager`, and their outcome is the compile's. `tokens` (comments taken out) are let
/// go once the route is taken.
//
/// With `head`, `tokens` are DATA's from an entry on (LiteralHead::rest) and the entries
/// before it are stored in `head`'s store, which the rest continues. Those of them that the
/// entries left over may read are read again into the tree, ahead of those, to be read there
/// only. The route also gives way where an entry after shares its first name with one before
/// (as a word of the text before), and where writes may overlap.
std::optional<Result<CompiledSource>> compile_mixed(std::vector<Token>& tokens, ConfigSection& config_section,
                                                    const ConfigExtraction& config,
                                                    const SharedErrorManager& error_manager,
                                                    const ErrorManagerSettings& settings, const CompileStages& stages,
                                                    std::chrono::steady_clock::time_point started,
                                                    LiteralHead* head = nullptr);

/// Whether `source` may take the mixed route straight from its text (`compile_streamed_mixed`):
/// it shows no section that the route does not take or that a read from the text gives up at
/// (a CONFIG section is read from the whole token list). A marker's text anywhere counts (in
/// a string or a comment too).
bool may_take_streamed_mixed(std::string_view source);

/// The mixed route read straight from the text (`read_streamed_mixed_data`, the lexer of
/// `lexer_settings` reporting to `scratch`), for a source without a CONFIG section whose other
/// sections are those the route takes: the load never holds a list of the DATA's tokens.
/// Nullopt where the route does not apply, as for `compile_mixed`.
std::optional<Result<CompiledSource>> compile_streamed_mixed(std::string_view source,
                                                             const ErrorManagerSettings& lexer_settings,
                                                             const SharedErrorManager& scratch,
                                                             ConfigSection& config_section,
                                                             const ConfigExtraction& config,
                                                             const SharedErrorManager& error_manager,
                                                             const ErrorManagerSettings& settings,
                                                             const CompileStages& stages,
                                                             std::chrono::steady_clock::time_point started);

}  // namespace zelk
