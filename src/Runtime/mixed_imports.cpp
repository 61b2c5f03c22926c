#include "Runtime/mixed_imports.h"

#include "Common/interruption.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Compiler/Core/SectionParsers/imports_section_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/ImportsResolution/imports_resolver.h"
#include "Compiler/ImportsResolution/kept_imports.h"
#include "ErrorManager/error_manager.h"
#include "ErrorManager/output_capture.h"

namespace zelk {
namespace {

// `text` read at `path`, scanned as the resolution scans it (in the modes of its own CONFIG
// section), with its QUICKFUNCS sections' tokens and bound names; null on a lexical error.
std::shared_ptr<const ImportedFunctions::File> functions_of(const std::string& path, const std::string& text) {
  // Made in place: the tokens view the text, which must not move after the scan.
  auto read = std::make_shared<ImportedFunctions::File>();
  read->path = path;
  read->text = text;
  const std::string_view source = without_byte_order_mark(read->text);
  ErrorManagerSettings lexer_settings = ErrorManagerSettings::default_settings();
  lexer_settings.source_path = path;
  const SharedErrorManager manager = silent_scratch_manager(ErrorManagerSettings{});
  const SharedErrorManager scratch = silent_scratch_manager(ErrorManagerSettings{});
  {
    // The resolution reads the file again and writes its CONFIG section's validation lines
    // then, where a load that reads no file ahead writes them: this read writes nothing.
    const OutputCapture unwritten([](OutputStream, std::string_view) {});
    // Unknown escapes are told at the end of the load: a read that found one is not kept, so
    // that every load tells them.
    const LexerWarnings noted(manager);
    read->scan = scan_configured(source, std::move(lexer_settings), manager, scratch, path);
    // A scan a request to stop cut short is never kept (interruption.h).
    read->keepable = !noted.any() && !interrupt_requested();
  }
  ConfiguredScan& scan = read->scan;
  if (scan.lexical_errors) return nullptr;
  std::vector<Token>& tokens = scan.split.other;
  if (scan.has_comments) std::erase_if(tokens, [](const Token& t) { return t.kind() == TokenKind::Comment; });
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind() != TokenKind::SectionQuickFuncs) continue;
    const std::size_t end = section_end(tokens, i);
    read->functions.insert(read->functions.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i),
                           tokens.begin() + static_cast<std::ptrdiff_t>(end));
    i = end - 1;
  }
  read->bound = bound_names_in(read->functions, scan.config.settings);
  return read;
}

class ImportReader {
 public:
  explicit ImportReader(ImportedFunctions& out) : out_(out) {}

  // The files the IMPORTS sections among `tokens` declare, with `settings` (their parser's)
  // and relative paths joined to `base`. False where the source is to be compiled whole.
  bool imports_of(std::span<const Token> tokens, const ErrorManagerSettings& settings, const std::string& base,
                  std::size_t depth) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].kind() != TokenKind::SectionImports) continue;
      std::size_t end = 0;
      const std::vector<Token> section = section_tokens(tokens, i, end);
      SharedErrorManager scratch = silent_scratch_manager(settings);
      std::optional<ImportsSection> parsed = ImportsSectionParser(section, settings, scratch).parse();
      if (!parsed || scratch->has_errors()) return false;
      for (const ImportDeclaration& decl : parsed->entries) {
        if (decl.is_cloud || !file(resolve_import_path(base, decl.path), depth)) return false;
      }
      i = end - 1;
    }
    return true;
  }

 private:
  bool file(const std::string& resolved, std::size_t depth) {
    // The resolution refuses a chain this deep, and one that comes back to a file on it.
    if (depth + 1 >= ImportsResolver::kMaxImportDepth) return false;
    const std::string key = import_key(resolved);
    if (chain_.contains(key)) return false;
    if (auto done = texts_by_key_.find(key); done != texts_by_key_.end()) {
      // Read already; the resolution may still read it at this path too (a second top-level
      // import of it), and must find the same text there.
      if (out_.texts.contains(resolved)) return true;
      auto text = read_import_file(resolved, ImportsResolver::kMaxImportBytes);
      if (!text || *text != *done->second) return false;
      out_.texts.emplace(resolved, std::move(*text));
      return true;
    }
    auto text = read_import_file(resolved, ImportsResolver::kMaxImportBytes);
    if (!text) return false;
    std::shared_ptr<const ImportedFunctions::File> read = kept_store<ImportedFunctions::File>().find(resolved);
    if (!read || read->path != resolved || read->text != *text) {
      read = functions_of(resolved, *text);
      if (!read) return false;
      if (read->keepable) kept_store<ImportedFunctions::File>().keep(resolved, read, read->text.size());
    }
    const std::string& held = out_.texts.emplace(resolved, std::move(*text)).first->second;
    texts_by_key_.emplace(key, &held);
    const ImportedFunctions::File& kept = *out_.files.emplace_back(std::move(read));

    chain_.insert(key);
    const bool nested =
        imports_of(kept.scan.split.other, kept.scan.config.settings, import_base_directory(key), depth + 1);
    chain_.erase(key);
    return nested;
  }

  ImportedFunctions& out_;
  std::unordered_map<std::string, const std::string*> texts_by_key_;
  std::unordered_set<std::string> chain_;
};

}  // namespace

std::optional<ImportedFunctions> read_imported_functions(std::span<const Token> tokens,
                                                         const ErrorManagerSettings& settings) {
  ImportedFunctions out;
  ImportReader reader(out);
  if (!reader.imports_of(tokens, settings, ImportsResolver::base_directory(settings), 0)) return std::nullopt;
  return out;
}

void forget_kept_imports() {
  kept_store<ImportedFunctions::File>().clear();
  ImportsResolver::forget_kept_imports();
}

}  // namespace zelk
