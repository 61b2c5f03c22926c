// The unpacker: a binary image (binary_format.h) back into a syntax tree with its CONFIG,
// ENUMS, DATA and SECURITY sections.
//
// The bytes are untrusted: a compressed-only file carries no authentication and an audit
// snapshot sits in an editable text file. So the reader checks the trailer digest before it
// interprets anything, refuses a magic other than "KLEZ" and a major version other than 1,
// does all offset arithmetic in 64 bits, rejects negative or out-of-range fields as
// corrupt data, never reads outside the bytes before the trailer, and never reserves memory
// for more items than the remaining bytes could hold. It never crashes on any input; every
// failure is inside the result.
//
// Sections are decoded on the oneTBB pool when at least two are selected and the context's
// log is not Verbose; either way they are merged in table order, the last of a kind winning.
//
/// Use: `BinaryPacker context(ErrorManager::new_shared());`
///      `DeserializationResult r = BinaryUnpacker::deserialize(context, bytes);`
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/BinarySerialization/binary_format.h"
#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Compiler/Core/BinarySerialization/value_decoder.h"

namespace zelk {

struct DeserializationResult {
  /// On failure: the one text form of the error.
  std::vector<std::string> errors;
  /// Sections left out under Continue or Recover, one text each.
  std::vector<std::string> warnings;
  std::optional<QelScript> script;
  std::chrono::nanoseconds elapsed{0};
  std::map<std::string, std::uint64_t> type_counts;
  std::uint64_t values_written = 0;
  std::uint64_t section_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t input_size = 0;
  /// The number stored with each enum value read (a value node holds only the names), so
  /// that values of enums the image does not declare (imported ones) keep their numbers.
  EnumNumbers enum_numbers;
  bool success = false;
};

/// What one section decodes to: nothing (IMPORTS), or the entries of its kind.
using DecodedSection = std::variant<std::monostate, std::vector<ConfigEntry>, std::vector<EnumDeclaration>,
                                    std::vector<DataEntry>, std::vector<SecurityEntry>>;

struct SectionOutcome {
  DecodedSection section;
  EnumNumbers enum_numbers;
};

class BinaryUnpacker {
 public:
  /// Reads `input` with `context` as its working record: its manager receives the log lines
  /// and error reports (its mode decides whether a failed section stops the call), and its
  /// `section_count` and `total_bytes` are set on success.
  static DeserializationResult deserialize(BinaryPacker& context, std::span<const std::uint8_t> input);

  /// One section: `data` is the image without its trailer. Safe to run for several entries
  /// at once; reports go to a fresh manager of the call's own.
  static Result<SectionOutcome, BinarySerializationError> decode_section(std::span<const std::uint8_t> data,
                                                                         const OffsetEntry& entry);
};

/// The typed CONFIG value of `key` from its decoded value: "debug_mode", "error_handling",
/// "compatibility_mode" and "features" (keys in any case) need a String; other keys take
/// an Integer, Float, String, Boolean, Date or Timestamp. Errors are InvalidFormat at "Root".
Result<ConfigValue, BinarySerializationError> decode_config_entry(std::string_view key, const AstValue& value);

}  // namespace zelk
