#include "Compiler/Core/Tokenizer/configured_scan.h"

#include <utility>
#include <vector>

namespace zelk {

ConfiguredScan scan_configured(std::string_view source, ErrorManagerSettings lexer_settings,
                               const SharedErrorManager& manager, const SharedErrorManager& scratch,
                               std::string_view imported_file, const ErrorManagerSettings* unwritten) {
  ConfiguredScan out;
  ErrorManagerSettings first_settings = scratch->settings();
  first_settings.error_handling = ErrorHandlingMode::Continue;
  scratch->configure(first_settings);
  out.first_scan = Lexer(source, lexer_settings, scratch).tokenize();
  out.has_config_section = out.first_scan.has_config_section;
  out.has_comments = out.first_scan.has_comments;
  if (out.has_config_section) {
    out.split = split_config_tokens(std::move(out.first_scan.tokens));
  } else {
    out.split.other = std::move(out.first_scan.tokens);  // what the split would do, without its search
  }
  ConfigExtractor extractor(manager);
  extractor.imported_file = config_file_name(lexer_settings.source_path, imported_file);
  extractor.unwritten = unwritten;
  out.config = extractor.extract_from_tokens(out.split.config);
  out.config.settings.source_path = lexer_settings.source_path;
  manager->configure(out.config.settings);

  const std::vector<LexerErrorRecord> reports = scratch->lexer_errors();
  out.lexical_errors = !reports.empty();
  if (!out.lexical_errors) return out;
  if (out.config.settings.error_handling != ErrorHandlingMode::Halt) {
    // The first scan went as this source asks: its reports are this compile's.
    for (const LexerErrorRecord& r : reports)
      manager->report_lexer_error(r.kind, r.message, r.line, r.column, r.suggestion, r.source_line);
    return out;
  }
  // In Halt the scan stops at the first error, which is the one reported; the CONFIG section
  // read above stays the one in force.
  out.second_scan.emplace(Lexer(source, std::move(lexer_settings), manager).tokenize());
  out.split.other = split_config_tokens(std::move(out.second_scan->tokens)).other;
  out.has_comments = out.second_scan->has_comments;
  return out;
}

std::string_view config_file_name(const std::optional<std::string>& source_path, std::string_view imported_file) {
  // A file's CONFIG messages name it, whichever door read it; a string source is no file.
  if (!imported_file.empty()) return imported_file;
  if (!source_path || source_path->empty() || *source_path == "<string_input>") return {};
  return *source_path;
}

}  // namespace zelk
