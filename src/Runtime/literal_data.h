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
/// Pure: reads the tokens, touches no shared state, never fails otherwise; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/error_settings.h"
#include "Runtime/qel_data.h"

namespace zelk {

/// Values nested deeper than this many containers are left to the general route. Below the
/// DATA analysis's depth bound (12 levels, `kMaxValueDepth`) with room to spare, so that no
/// source the analysis would report for its depth is taken, and far below the parser's.
inline constexpr std::size_t kMaxLiteralNesting = 10;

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

/// The same straight from the text of a source without a CONFIG section: tokens are read from
/// the lexer one by one as the route comes to them and never held as a list, so that a load
/// needs room for little more than its store. Gives up also at a CONFIG section, at any
/// lexical error and at a section marker the language version leaves open to doubt. The
/// lexer (of `lexer_settings`) reports to `scratch`, whose records and log nobody reads.
std::optional<FlatMap> read_literal_source(std::string_view source, const ErrorManagerSettings& lexer_settings,
                                           SharedErrorManager scratch);

}  // namespace zelk
