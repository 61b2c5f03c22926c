// The value decoder: one tagged value of the binary format back into a syntax-tree value.
//
// The bytes come from outside (a decrypted or merely decompressed file, an audit line), so
// every length and count is checked before anything is read or allocated for it: negative
// ones are corrupt data, the limits of binary_format.h hold, no read leaves the section's
// slice, and memory is reserved for at most as many items as the bytes left could hold.
// Nesting is bounded by MAX_NESTING_DEPTH, and with it the recursion.
//
// Dates and timestamps come back as text ("%Y-%m-%d", RFC 3339 with "+00:00"), whole
// seconds only; colours as "#RRGGBBAA"; blobs and regexes as their constructors with the
// text; enum values as their names, their stored numbers kept aside (`EnumNumbers`),
// because a value node has no place for them.
#pragma once

#include <string>

#include "Common/result.h"
#include "Common/text_map.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/Core/BinarySerialization/binary_format.h"
#include "Compiler/Core/BinarySerialization/value_encoder.h"

namespace zelk {

/// Enum name -> field name -> the number stored with it, in the order first read.
using EnumNumbers = TextMap<EnumValueMap>;

/// Why a read failed: the message, and CorruptedData for a field no writer can produce (a
/// negative length or count), else DeserializationFailed.
struct ReadError {
  BinaryErrorType kind = BinaryErrorType::DeserializationFailed;
  std::string message;
};

/// "Negative or out-of-range field: {what} {value}", as CorruptedData.
ReadError out_of_range_field(std::string_view what, std::int64_t value);

class ValueDecoder {
 public:
  /// `numbers` is borrowed and receives the number of every enum value read (the first
  /// one read wins for a name read twice).
  explicit ValueDecoder(EnumNumbers& numbers) : numbers_(numbers) {}

  /// Reads one tagged value at the cursor; counts it (and what it holds) in `state`.
  Result<AstValue, ReadError> decode_value(ByteCursor& cursor, CodecState& state) const;
  /// The same, built in `slot` (which it replaces) instead of moved there; false with
  /// `error` set on failure, when `slot` may hold anything.
  bool decode_into(ByteCursor& cursor, CodecState& state, AstValue& slot, ReadError& error) const;

  /// A length-prefixed UTF-8 text that no limit applies to (keys, names, paths), checked
  /// against the bytes left; `what` names it in the out-of-range message.
  static Result<std::string_view, ReadError> read_text(ByteCursor& cursor, std::string_view what);

 private:
  EnumNumbers& numbers_;
};

}  // namespace zelk
