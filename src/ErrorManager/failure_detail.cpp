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
};

// A stage's summary text names the family whose records explain it; other texts take the
// first record of any family, imports first (their records carry the alias and path).
enum class Stage { Parse, Resolution, Other };

Stage stage_of(std::string_view text) {
  if (text.starts_with("Parse failed")) return Stage::Parse;
  if (text.starts_with("Value resolution failed")) return Stage::Resolution;
  return Stage::Other;
}

template <class Record>
Picked positioned(const Record& record) {
  return Picked{record.message, record.line, record.column, std::nullopt, {}};
}

template <class Record>
Picked quoted(const Record& record) {
  return Picked{record.message, record.line, record.column, record.source_line, {}};
}

Picked from_import(const ImportErrorRecord& record) {
  Picked picked = positioned(record);
  picked.import_place = fmt::format("import '{}'", record.import_alias);
  if (record.import_path) picked.import_place += fmt::format(" from \"{}\"", *record.import_path);
  if (record.resolved_path && record.resolved_path != record.import_path)
    picked.import_place += fmt::format(" ({})", *record.resolved_path);
  return picked;
}

// The first record that explains a failure at `stage`, and how many records were kept in
// the families looked at.
std::pair<std::optional<Picked>, std::size_t> first_record(const ErrorManager& manager, Stage stage) {
  std::optional<Picked> first;
  std::size_t count = 0;
  const auto take = [&](const auto& records, auto reduce) {
    if (!records.empty() && !first) first = reduce(records.front());
    count += records.size();
  };
  const auto lexer = [&] { take(manager.lexer_errors(), [](const auto& r) { return quoted(r); }); };
  const auto parser = [&] { take(manager.parser_errors(), [](const auto& r) { return quoted(r); }); };
  const auto values = [&] { take(manager.value_resolution_errors(), [](const auto& r) { return positioned(r); }); };
  const auto runtime = [&] { take(manager.runtime_errors(), [](const auto& r) { return positioned(r); }); };
  switch (stage) {
    case Stage::Parse:
      lexer();
      parser();
      break;
    case Stage::Resolution:
      values();
      runtime();
      break;
    case Stage::Other:
      take(manager.import_errors(), from_import);
      take(manager.semantic_errors(), [](const auto& r) { return positioned(r); });
      lexer();
      parser();
      values();
      take(manager.binary_errors(), [](const auto& r) { return Picked{r.message, 0, 0, std::nullopt, {}}; });
      take(manager.dlm_errors(), [](const auto& r) { return Picked{r.message, 0, 0, std::nullopt, {}}; });
      runtime();
      break;
  }
  return {std::move(first), count};
}

// `text` cut to `limit` bytes on a character boundary, "..." marking the cut.
std::string capped(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(utf8_prefix(text, limit));
  out += "...";
  return out;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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
  std::size_t end = at + 1;
  while (end < line.size() && is_name_byte(line[end])) ++end;
  // A name cut short by a character outside ASCII: the character is the fault.
  if (starts_name && end < line.size() && static_cast<unsigned char>(line[end]) >= 0x80) at = end;
  if (static_cast<unsigned char>(line[at]) >= 0x80) {
    const std::string shown = shown_character(line, at);
    if (shown.empty()) return {};
    char32_t cp = 0;
    decode_utf8(line, at, cp);
    const bool in_name = at > column || u_isalnum(static_cast<UChar32>(cp)) || u_charType(static_cast<UChar32>(cp)) ==
                                                                                   U_NON_SPACING_MARK;
    return fmt::format("character {} {}", shown,
                       in_name ? "cannot appear in a name (names are ASCII letters, digits and '_')"
                               : "is not allowed here");
  }
  if (!starts_name) return {};
  const std::string_view word = line.substr(column, end - column);
  if (text.find(fmt::format("\"{}\"", word)) != std::string_view::npos ||
      text.find(fmt::format("`{}`", word)) != std::string_view::npos)
    return {};
  return fmt::format("read there: `{}`", capped(word, 80));
}

}  // namespace

std::string shown_character(std::string_view line, std::size_t at) {
  char32_t cp = 0;
  const std::size_t len = at < line.size() ? decode_utf8(line, at, cp) : 0;
  if (len == 0) return {};
  char name[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t name_len = u_charName(static_cast<UChar32>(cp), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  std::string code = fmt::format("U+{:04X}", static_cast<std::uint32_t>(cp));
  if (U_SUCCESS(status) && name_len > 0 && static_cast<std::size_t>(name_len) < sizeof name)
    code += fmt::format(" {}", std::string_view(name, static_cast<std::size_t>(name_len)));
  // Spaces, controls and format characters would show as nothing, or as their ASCII twins.
  const bool visible = u_isgraph(static_cast<UChar32>(cp)) && u_charType(static_cast<UChar32>(cp)) != U_FORMAT_CHAR;
  if (!visible) return code;
  return fmt::format("'{}' ({})", line.substr(at, len), code);
}

std::string failure_detail(const ErrorManager& manager, std::string_view text, std::string_view file) {
  auto [record, count] = first_record(manager, stage_of(text));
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
  if ((!file.empty() && !file_in_text) || (!place.empty() && !place_in_text)) {
    out += "\n  in ";
    out += file.empty() ? "the source" : fmt::format("{}", file);
    if (!place.empty()) out += fmt::format(", {}", place);
  }
  if (record && !record->import_place.empty()) {
    out += fmt::format("\n  {}: {}", record->import_place, capped(record->message, kMaxDetailReasonBytes));
  } else if (record && !reason_in_text) {
    out += fmt::format("\n  {}", capped(record->message, kMaxDetailReasonBytes));
  }
  if (record && record->source_line) {
    const std::string note = note_at(*record->source_line, record->column, text);
    if (!note.empty()) out += fmt::format("\n  {}", note);
  }
  if (record && count > 1) out += fmt::format("\n  ({} more {} on standard error)", count - 1,
                                              count == 2 ? "report" : "reports");
  return out;
}

}  // namespace zelk
