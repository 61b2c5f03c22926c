// The `.zelk` text writer: a syntax tree as built by `data_to_script` back to source text.
//
// It writes at most three sections, in the order CONFIG, ENUMS, DATA; the DATA entries it
// knows are simple properties, tables and group arrays. Its text is compiled again by the
// JSON and TOML imports and by unpickling, so everything it writes must read back as the
// same value:
//  - every quoted text (strings, and the texts of b:(...) and r:(...)) is escaped the way
//    the lexer decodes it (`escape_string_literal`);
//  - numbers are written with the shortest digits that read back exactly; a NaN or an
//    infinity has no literal that reads back as a number, so it is refused with
//    "non-finite number at '{}' cannot be written as .zelk" naming its path;
//  - no comma is written before a table or group-array line (the DATA grammar has none);
//  - a dotted enum name (an imported enum) is declared and referenced under a substitute
//    (`enum_renames`, exported_enum_names.h).
//
/// Thread-safety: pure functions over their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Common/result.h"
#include "Common/text_map.h"
#include "Compiler/AST/qel_script.h"
#include "Runtime/exported_enum_names.h"

namespace zelk {

/// How the writer lays the text out.
struct TextWriterOptions {
  /// Spaces per indentation level.
  std::uint64_t indent_width = 2;
  /// Indentation on.
  bool indent = true;
  /// One tab per level instead of `indent_width` spaces.
  bool use_tabs = false;
  /// No line breaks and no optional spaces.
  bool compact = false;
  /// Write the CONFIG section.
  bool write_config = true;
  /// Leave ENUMS out and write enum references as their numbers.
  bool flatten_enums = false;

  /// `to_zelk` and pickling: four spaces per level.
  static TextWriterOptions for_export() {
    TextWriterOptions o;
    o.indent_width = 4;
    return o;
  }
  /// The intermediate text of the JSON and TOML imports: two spaces per level.
  static TextWriterOptions for_import() { return TextWriterOptions{}; }
};

/// The text of `script`. Error: a non-finite number (message above).
Result<std::string> to_zelk_string(const TextWriterOptions& options, const QelScript& script);

/// Appends the literal text of one value node; `path` names it in the error text.
/// Error: a non-finite number.
Status write_value_text(std::string& out, const AstValue& value, bool compact, const EnumRenames& renames,
                        const std::string& path);

/// A copy of `value` with every reference to an enum declared in `enums` with an explicit
/// number replaced by that number.
AstValue flatten_enum_values(const AstValue& value, const EnumsSection& enums);

}  // namespace zelk
