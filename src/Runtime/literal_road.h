// The literal route of a load: a source whose DATA holds literal values only, read from its
// tokens straight into the store, with no syntax tree, no analysis walk and no scan for
// values to compute.
//
// Most configuration files are such sources, and for them the tree, the DATA analysis (which
// finds nothing), the scan (which finds nothing to compute) and the conversion of every node
// into a stored value cost more than the store itself. The route reads the values once, into
// the values the store keeps, and writes them with the flattening's own writer
// (store_writer.h), so the store is the one the general route builds.
//
// It is conservative: it takes only what it can read exactly as the general route reads it,
// and gives up (nullopt) at the first thing it does not take: any token outside the grammar
// below, a type annotation, a name, a call, an interpolated string, a blob or regex, and
// anything the DATA parser or the DATA analysis would report, error or warning (a repeated
// flat name, table path, group-array path, table member or object key; a reserved name; a
// flat property after grouped data; an empty table or group array; an array or group array
// of mixed types; a tuple over its size; nesting beyond `kMaxLiteralNesting`). Giving up
// costs nothing but the time spent: nothing is reported or logged, and the caller runs the
// general route, whose messages, positions and log lines are then the only ones.
//
// Taken: one DATA section (and comments), after a CONFIG section or none, of flat properties
// (`name = value`, commas optional between entries) then tables (`a.b: x = 1, y = 2`) and
// group arrays (`a.b:: 1, 2`, commas between the items); names are identifiers; values are
// numbers, strings, booleans, null, hex colours, dates, timestamps, arrays `[...]`, objects
// `{ k = v, ... }` and tuples `t:(...)`. Writes that overlap (`t: b = { x = 1 }` then
// `t.b: y = 2`) are stored as the flattening stores them, through its write log.
//
/// The readers are pure: they read the tokens, touch no shared state and never fail otherwise;
/// any thread. `finish_literal` runs the later stages (whole_road.h) under the compile lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Compiler/Core/Functions/bound_names.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"
#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/compile_pipeline.h"
#include "Runtime/qel_data.h"
#include "Runtime/store_writer.h"

namespace zelk {

class MixedLiteralData;  // mixed_road.h
struct CompileStages;     // resolution_stages.h

/// Values nested deeper than this many containers are left to the general route. The DATA
/// analysis reports a value that lies below more than `kMaxValueDepth` (12) containers, so a
/// container at this depth holds values it accepts: a source nested as deep as the analysis
/// allows is taken, and none it would report for its depth (an empty container one level
/// deeper, which it also accepts, is left to the general route). Far below the parser's bound.
inline constexpr std::size_t kMaxLiteralNesting = data_analysis::kMaxValueDepth;

/// The type the DATA analysis gives a value when it checks that an array's items (or a group
/// array's) agree: literals by kind (a ScientificNotation is a Double), every array an Array,
/// every object an Object, every tuple a Tuple. A null has none and agrees with anything.
enum class LiteralType : std::uint8_t { None, Int, Long, Float, Double, String, Bool, Hex, Date, Timestamp, Array, Object, Tuple };

/// Whether an item of type `next` may stand in one list with the items before it, whose type
/// `first` is (None until a typed item came; set by it): the analysis refuses two different
/// types. An array it accepts therefore holds numbers of one type only, and the widening of
/// arrays leaves it as written (Double and ScientificNotation have one rank), which is why the
/// literal route does no widening.
bool literal_types_agree(LiteralType& first, LiteralType next);

/// The settled flat map of the DATA section of `tokens`, or nullopt when the route gives up.
/// `tokens` are a source's tokens with its CONFIG run and its comments taken out, ending with
/// one EndOfFile: `@DATA`, '(', the entries, ')' and EndOfFile, nothing else.
std::optional<FlatMap> read_literal_data(std::span<const Token> tokens);

/// What a read straight from a source's text took before it gave up at an entry it does not
/// take: the store of the entries before that one, open for more, and where it stopped. A
/// source whose DATA is literal apart from its last entries is then read on from there (the
/// mixed route, `read_mixed_literal_data`), not again from its start.
class LiteralHead {
 public:
  LiteralHead(LiteralHead&&) noexcept;
  LiteralHead& operator=(LiteralHead&&) noexcept;
  ~LiteralHead();
  /// The section's `@DATA` and '(' tokens, then those of the text from the entry it stopped
  /// at on, comments taken out, ending with EndOfFile; nullopt where they hold a section
  /// marker or a lexical error.
  std::optional<std::vector<Token>> rest() const;
  /// The entries taken that the rest of the section (read as `rest`) may read, as the tokens
  /// the tree needs of them: each entry that holds every segment of a name `rest` reads as
  /// a word of its text (a name matches by its whole path, its last segments or its first
  /// name, each of which needs them all), and each that shares its first name with one of
  /// those. They are in the store already; the tree holds them for the values left to the
  /// general route to read. Nullopt where an entry of `rest` shares its first name with an
  /// entry taken (as a word of the text taken), or their tokens are not certain.
  struct Context {
    std::vector<Token> tokens;     // the entries' tokens, in order
    std::vector<Position> firsts;  // where each entry begins
  };
  std::optional<Context> context_for(const MixedLiteralData& rest) const;
  /// Whether a flat property named `name` is among the entries taken.
  bool took_flat(std::string_view name) const;
  /// Whether grouped data came before the entry it stopped at.
  bool grouped() const;
  /// Whether the entries taken may have written over each other (their store then wants the
  /// flattening's write log, and is not to be continued).
  bool overlapped();
  /// The writer of the store, open for the entries after.
  StoreWriter& writer();
  /// The settled store.
  FlatMap finish();

  struct State;

 private:
  friend std::optional<FlatMap> read_literal_source(std::string_view, const ErrorManagerSettings&, SharedErrorManager,
                                                    std::optional<LiteralHead>*);
  explicit LiteralHead(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// The same straight from the text of a source without a CONFIG section: tokens are read from
/// the lexer one by one as the route comes to them and never held as a list, so that a load
/// needs room for little more than its store. Gives up also at a CONFIG section, at any
/// lexical error and at a section marker the language version leaves open to doubt. The
/// lexer (of `lexer_settings`) reports to `scratch`, whose records and log nobody reads.
/// With `head`, a read that gave up at an entry leaves there what it took (see LiteralHead).
std::optional<FlatMap> read_literal_source(std::string_view source, const ErrorManagerSettings& lexer_settings,
                                           SharedErrorManager scratch, std::optional<LiteralHead>* head = nullptr);

/// The same for a source that begins with a CONFIG section (comments aside) and holds no other
/// section but DATA: the section is taken from the text too, rather than from a list of the
/// whole text's tokens. Once the DATA is stored, `take_config` is given the section's run
/// (`@CONFIG` to its closing ')', comments inside), whose tokens live for that call only.
/// Gives up also at a CONFIG section left open or naming `debug_mode` (whose log lines the
/// general road writes). `data_read` tells a read that gave up after the CONFIG run: then the
/// DATA's tokens hold something the road does not take, read from any list of them.
std::optional<FlatMap> read_configured_literal_source(std::string_view source,
                                                      const ErrorManagerSettings& lexer_settings,
                                                      SharedErrorManager scratch,
                                                      const std::function<void(std::span<const Token>)>& take_config,
                                                      bool& data_read);

/// The end of a compile whose DATA this road stored (`store`): the stages after the parser run
/// on a tree of the CONFIG section alone, and log and fail as for the whole source.
Result<CompiledSource> finish_literal(ConfigSection config, FlatMap store, const SharedErrorManager& error_manager,
                                      const ErrorManagerSettings& settings, const CompileStages& stages,
                                      std::chrono::steady_clock::time_point started);

}  // namespace zelk
