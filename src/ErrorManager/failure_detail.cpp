#include "ErrorManager/failure_detail.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <optional>
#include <vector>

#include "Common/utf8.h"
#include "ErrorManager/error_manager.h"

namespace zelk {
namespace {

// One record reduced to what a detail shows.
struct Picked {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // The quoted source line of a lexer or parser record: one space, then the line.
  std::optional<std::string> source_line;
  // For an import record: "import 'c' from "x.zelk" (/abs/x.zelk)".
  std::string import_place;
  // For a repeated name: where it was first defined.
  std::optional<Position> earlier;
  // For a refused character: its bytes, also where the line was too long to quote.
  std::optional<std::string> character;
  // For a syntax error inside an imported file: that file (the place is in it), where the
  // import is declared, and the file declaring it when that is not the loaded source.
  std::string in_import;
  std::optional<Position> declaration;
  std::string importer;
  // The importers above `importer`, nearest first (an empty file: the loaded source).
  std::vector<std::pair<std::string, std::uint32_t>> outer_importers;
};

// A stage's summary text names the family whose records explain it; other texts take the
// first record of any family, imports first (their records carry the alias and path).
// The analysis's summary lists its findings itself, so its records are not counted again.
enum class Stage { Parse, Resolution, Analysis, Other };

Stage stage_of(std::string_view text) {
  if (text.starts_with("Parse failed")) return Stage::Parse;
  if (text.starts_with("Semantic analysis failed: ")) return Stage::Analysis;
  if (text.starts_with("Value resolution failed")) return Stage::Resolution;
  return Stage::Other;
}

Picked plain(const std::string& message, std::size_t line = 0, std::size_t column = 0) {
  Picked picked;
  picked.message = message;
  picked.line = line;
  picked.column = column;
  return picked;
}

template <class Record>
Picked positioned(const Record& record) {
  return plain(record.message, record.line, record.column);
}

template <class Record>
Picked quoted(const Record& record) {
  Picked picked = plain(record.message, record.line, record.column);
  picked.source_line = record.source_line;
  return picked;
}

Picked from_import(const ImportErrorRecord& record) {
  Picked picked = positioned(record);
  picked.outer_importers = record.outer_importers;
  picked.import_place = fmt::format("import '{}'", record.import_alias);
  if (record.import_path) picked.import_place += fmt::format(" from \"{}\"", *record.import_path);
  if (record.resolved_path && record.resolved_path != record.import_path)
    picked.import_place += fmt::format(" ({})", *record.resolved_path);
  if (record.declaring_file) {
    picked.in_import = *record.declaring_file;
    picked.declaration = record.declaration;
    picked.importer = record.importer.value_or(std::string());
  } else if (record.declaration) {
    picked.in_import = record.resolved_path.value_or(record.import_path.value_or(std::string()));
    picked.declaration = record.declaration;
    picked.importer = record.importer.value_or(std::string());
  }
  return picked;
}

// What explains a failure at `stage`: the first record of the stage's own families, how many
// records those families hold (and whether the first is among them), and, for a stage after
// parsing, the first syntax error the load went past and how many there were.
struct Found {
  std::optional<Picked> first;
  std::size_t count = 0;
  bool first_counted = false;
  std::optional<Picked> syntax;
  std::size_t syntax_count = 0;
};

Found first_record(const ErrorManager& manager, Stage stage) {
  Found found;
  const auto take = [&](const auto& records, auto reduce, bool counted = true) {
    if (!records.empty() && !found.first) {
      found.first = reduce(records.front());
      found.first_counted = counted;
    }
    if (counted) found.count += records.size();
  };
  const auto lexer = [&] {
    take(manager.lexer_errors(), [](const LexerErrorRecord& r) {
      Picked picked = quoted(r);
      picked.character = r.character;
      return picked;
    });
  };
  const auto parser = [&] { take(manager.parser_errors(), [](const auto& r) { return quoted(r); }); };
  const auto values = [&] { take(manager.value_resolution_errors(), [](const auto& r) { return positioned(r); }); };
  const auto runtime = [&] { take(manager.runtime_errors(), [](const auto& r) { return positioned(r); }); };
  if (stage == Stage::Parse) {
    lexer();
    parser();
    return found;
  }
  // A load that went on past syntax errors (Continue, Recover) and failed later names its
  // own failure first: the syntax errors come after it, as what the load went past.
  Found syntax;
  std::swap(found, syntax);
  lexer();
  parser();
  std::swap(found, syntax);
  switch (stage) {
    case Stage::Resolution:
      values();
      runtime();
      break;
    default:
      take(manager.import_errors(), from_import);
      take(
          manager.semantic_errors(),
          [](const SemanticErrorRecord& r) {
            Picked picked = positioned(r);
            picked.earlier = r.earlier;
            return picked;
          },
          stage != Stage::Analysis);
      values();
      take(manager.binary_errors(), [](const auto& r) { return plain(r.message); });
      take(manager.dlm_errors(), [](const auto& r) { return plain(r.message); });
      runtime();
      break;
  }
  found.syntax = std::move(syntax.first);
  found.syntax_count = syntax.count;
  return found;
}

// `text` cut to `limit` bytes on a character boundary, "..." marking the cut.
std::string capped(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(utf8_prefix(text, limit));
  out += "...";
  return out;
}

// The name of an ASCII control character, which has no Unicode name of its own: its alias
// from the Unicode name aliases. Empty for any other character.
std::string_view control_name(char32_t cp) {
  static constexpr std::string_view kNames[] = {
      "NULL", "START OF HEADING", "START OF TEXT", "END OF TEXT", "END OF TRANSMISSION", "ENQUIRY",
      "ACKNOWLEDGE", "ALERT", "BACKSPACE", "CHARACTER TABULATION", "LINE FEED", "LINE TABULATION", "FORM FEED",
      "CARRIAGE RETURN", "SHIFT OUT", "SHIFT IN", "DATA LINK ESCAPE", "DEVICE CONTROL ONE", "DEVICE CONTROL TWO",
      "DEVICE CONTROL THREE", "DEVICE CONTROL FOUR", "NEGATIVE ACKNOWLEDGE", "SYNCHRONOUS IDLE",
      "END OF TRANSMISSION BLOCK", "CANCEL", "END OF MEDIUM", "SUBSTITUTE", "ESCAPE", "INFORMATION SEPARATOR FOUR",
      "INFORMATION SEPARATOR THREE", "INFORMATION SEPARATOR TWO", "INFORMATION SEPARATOR ONE"};
  if (cp < 0x20) return kNames[cp];
  if (cp == 0x7F) return "DELETE";
  return {};
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A byte that starts a character no token may hold: one outside ASCII, or a control.
bool is_refused_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// The note for the character at byte `at` of `text`: named by code point and name, and
// whether it broke a name (`after_name`, or a letter outside ASCII) or stands where nothing
// may. Empty when `at` starts no character.
std::string refused_character(std::string_view text, std::size_t at, bool after_name) {
  const std::string shown = shown_character(text, at);
  if (shown.empty()) return {};
  char32_t cp = 0;
  decode_utf8(text, at, cp);
  const bool in_name = after_name || u_isalnum(static_cast<UChar32>(cp)) ||
                       u_charType(static_cast<UChar32>(cp)) == U_NON_SPACING_MARK;
  return fmt::format("character {} {}", shown,
                     in_name ? "cannot appear in a name (names are ASCII letters, digits and '_')"
                             : "is not allowed here");
}

// What the source holds at a report's column, when it says more than the message: a
// character outside ASCII (a name may not hold one; white space and quotes outside ASCII
// look like their ASCII twins), or the word read there.
std::string note_at(const std::string& source_line, std::size_t column, std::string_view text) {
  // The quoted line starts with one space, so byte `column` is the column's first byte.
  if (column == 0 || column >= source_line.size()) return {};
  const std::string_view line(source_line);
  std::size_t at = column;
  const bool starts_name = is_name_byte(line[at]) || line[at] == '@';
  // A literal that starts with a digit (a number, a date, a time) runs on over its own
  // punctuation, so that it is quoted whole rather than up to its first '-' or ':'.
  const bool starts_literal = line[at] >= '0' && line[at] <= '9';
  auto in_word = [&](char c) {
    return is_name_byte(c) || (starts_literal && (c == '-' || c == ':' || c == '.' || c == '+'));
  };
  std::size_t end = at + 1;
  while (end < line.size() && in_word(line[end])) ++end;
  // A name cut short by a character outside ASCII: the character is the fault.
  if (starts_name && end < line.size() && static_cast<unsigned char>(line[end]) >= 0x80) at = end;
  if (is_refused_byte(line[at])) return refused_character(line, at, at > column);
  if (!starts_name) return {};
  const std::string_view word = line.substr(column, end - column);
  // A date or time the message already spells out needs no second quote.
  const bool dated = starts_literal && word.find_first_of("-:") != std::string_view::npos;
  if ((dated && text.find(word) != std::string_view::npos) ||
      text.find(fmt::format("\"{}\"", word)) != std::string_view::npos ||
      text.find(fmt::format("`{}`", word)) != std::string_view::npos)
    return {};
  return fmt::format("read there: `{}`", capped(word, 80));
}

}  // namespace

std::string shown_character(std::string_view line, std::size_t at) {
  char32_t cp = 0;
  const std::size_t len = at < line.size() ? decode_utf8(line, at, cp) : 0;
  if (len == 0) {
    // A byte that starts no UTF-8 character: shown as the byte.
    if (at >= line.size()) return {};
    return fmt::format("byte 0x{:02X} (not UTF-8)", static_cast<unsigned char>(line[at]));
  }
  std::string code = fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp));
  if (const std::string_view control = control_name(cp); !control.empty()) {
    code += fmt::format(" {}", control);
  } else {
    char name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t name_len = u_charName(static_cast<UChar32>(cp), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    if (U_SUCCESS(status) && name_len > 0 && static_cast<std::size_t>(name_len) < sizeof name)
      code += fmt::format(" {}", std::string_view(name, static_cast<std::size_t>(name_len)));
  }
  // Spaces, controls and format characters would show as nothing, or as their ASCII twins.
  const bool visible = u_isgraph(static_cast<UChar32>(cp)) && u_charType(static_cast<UChar32>(cp)) != U_FORMAT_CHAR;
  if (!visible) return code;
  return fmt::format("'{}' ({})", line.substr(at, len), code);
}

std::string failure_detail(const ErrorManager& manager, std::string_view text, std::string_view file) {
  Found found = first_record(manager, stage_of(text));
  std::optional<Picked>& record = found.first;
  std::string out;
  std::string place;
  if (record && record->line > 0) {
    place = fmt::format("line {}", record->line);
    if (record->column > 0) place += fmt::format(", column {}", record->column);
  }
  // The place is already in the text when the text quotes the record with its position.
  const bool reason_in_text = record && text.find(record->message) != std::string_view::npos;
  const bool place_in_text = !place.empty() && text.find(fmt::format("(line {}, column {})", record->line,
                                                                       record->column)) != std::string_view::npos;
  const bool file_in_text = !file.empty() && text.find(file) != std::string_view::npos;
  if (record && !record->in_import.empty()) {
    // The place is in the imported file; the import's own place follows.
    out += fmt::format("\n  in {}", record->in_import);
    if (!place.empty()) out += fmt::format(", {}", place);
    const std::string_view importer =
        !record->importer.empty() ? std::string_view(record->importer) : file.empty() ? "the source" : file;
    out += fmt::format("\n  imported by {}", importer);
    if (record->declaration->line > 0) out += fmt::format(", line {}", record->declaration->line);
    for (const auto& [outer, line] : record->outer_importers) {
      out += fmt::format("\n  imported by {}", !outer.empty() ? std::string_view(outer)
                                                : file.empty() ? std::string_view("the source") : file);
      if (line > 0) out += fmt::format(", line {}", line);
    }
  } else if ((!file.empty() && !file_in_text) || (!place.empty() && !place_in_text)) {
    out += "\n  in ";
    out += file.empty() ? "the source" : fmt::format("{}", file);
    if (!place.empty()) out += fmt::format(", {}", place);
  }
  if (record && record->earlier && record->earlier->line > 0) {
    out += fmt::format("\n  first defined at line {}, column {}", record->earlier->line, record->earlier->column);
  }
  if (record && !record->import_place.empty()) {
    out += fmt::format("\n  {}: {}", record->import_place, capped(record->message, kMaxDetailReasonBytes));
  } else if (record && !reason_in_text) {
    out += fmt::format("\n  {}", capped(record->message, kMaxDetailReasonBytes));
  }
  // What the source holds at a record's place, when it says more than the message.
  auto append_note = [&](const Picked& picked) {
    std::string note;
    if (picked.source_line) note = note_at(*picked.source_line, picked.column, text);
    if (note.empty() && picked.character) note = refused_character(*picked.character, 0, false);
    if (!note.empty()) out += fmt::format("\n  {}", note);
  };
  if (record) append_note(*record);
  if (const std::optional<Picked>& syntax = found.syntax) {
    out += found.syntax_count == 1 ? std::string("\n  past a syntax error")
                                   : fmt::format("\n  past {} syntax errors, the first", found.syntax_count);
    out += fmt::format(" at line {}, column {}: {}", syntax->line, syntax->column,
                       capped(syntax->message, kMaxDetailReasonBytes));
    append_note(*syntax);
  }
  // The records on standard error that the text has not shown.
  const std::size_t shown = (record && found.first_counted ? 1 : 0) + (found.syntax ? 1 : 0);
  const std::size_t more = found.count + found.syntax_count - shown;
  if ((record || found.syntax) && more > 0)
    out += fmt::format("\n  ({} more {} on standard error)", more, more == 1 ? "report" : "reports");
  return out;
}

}  // namespace zelk
