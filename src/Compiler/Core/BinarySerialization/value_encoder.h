// The value encoder: one syntax-tree value into one tagged value of the binary format.
//
// A tagged value is a tag byte (`BinaryValueTag`) and a payload whose shape the tag fixes.
// Literal texts are parsed on the way: dates and timestamps become 100-ns ticks since the
// epoch (a timestamp keeps whole seconds only, as the format has always stored it), colours
// four bytes, blobs keep their text with the encoding it was found to be in, regex patterns
// must compile. Enum values are written with their number, looked up in the script's own
// @ENUMS or, for `ns.Enum.Value`, in the namespace the import registered; a value found in
// neither fails instead of being stored with a made-up number.
//
// Also here: the nesting state that the encoder and the decoder share (path, depth,
// statistics). One state per section; nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/result.h"
#include "Common/text_map.h"
#include "Compiler/AST/ast_nodes.h"
#include "Compiler/AST/qel_script.h"
#include "Compiler/Core/BinarySerialization/binary_format.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

/// The nesting path and statistics of one section's encoding or decoding.
struct CodecState {
  /// "Array", "Object" or "Tuple" per container entered and not yet left.
  std::vector<std::string_view> path;
  TypeCounts type_counts;
  std::uint64_t values_written = 0;

  std::uint64_t depth() const { return path.size(); }
  /// The path joined with " > ", or "Root" when empty.
  std::string path_text() const;
  /// Enters a container of `kind`; fails with "Nesting depth {} exceeds maximum {} at {}"
  /// when that makes the depth exceed MAX_NESTING_DEPTH (the path then holds `kind`).
  Status enter(std::string_view kind);
  void leave();
  void count(BinaryValueTag tag) {
    type_counts.count(tag);
    ++values_written;
  }
};

/// The numbers of enum values: the script's own @ENUMS and its imported namespaces.
class EnumScope {
 public:
  /// No enum at all.
  EnumScope() = default;
  /// Field values as declared (a field without a value: the previous one plus 1, from 0);
  /// a later declaration or field of the same name replaces an earlier one. `imported` is
  /// borrowed and may be null.
  EnumScope(const EnumsSection* local, const NamespaceMap* imported);

  /// `Enum`.`field` in the local tables, or `ns.Enum`.`field` in namespace `ns`.
  std::optional<std::int32_t> find(std::string_view enum_name, std::string_view field) const;

 private:
  TextMap<EnumValueMap> local_;
  const NamespaceMap* imported_ = nullptr;
};

/// The effective values of a declaration's fields, in field order.
EnumValueMap effective_enum_values(const EnumDeclaration& declaration);

/// Value resolution appends the imported enums DATA names to ENUMS under their dotted names
/// ("lib.Color"); the packer looks dotted names up by namespace, so a resolved script is
/// packed with this map of them.
NamespaceMap imported_enum_namespaces(const QelScript& script);

/// The tag of a value node; 0xFF for kinds the format cannot hold.
BinaryValueTag value_type_tag(const AstValue& value);

class ValueEncoder {
 public:
  /// `enums` is borrowed for the encoder's lifetime.
  explicit ValueEncoder(const EnumScope& enums) : enums_(enums) {}

  /// Appends one tagged value. On failure the text is the message (or, for a tuple of a
  /// wrong size, an unsupported constructor or a node without a tag, the display of a
  /// `BinarySerializationError`) and `out` may hold a partial value.
  Status encode_value(const AstValue& value, ByteWriter& out, CodecState& state) const;

 private:
  const EnumScope& enums_;
};

/// Days since 1970-01-01 of a "%Y-%m-%d" or "%Y/%m/%d" text; else why not.
Result<std::int64_t> parse_binary_date(std::string_view text);
/// Ticks of 100 ns since the epoch (UTC) of an RFC 3339 date-time: its fraction of a second
/// is kept to the tick, further digits are dropped.
Result<std::int64_t> parse_binary_timestamp(std::string_view text);

}  // namespace zelk
