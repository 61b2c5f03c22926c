/*
 * Checks the modules of one DLM section in a chain of passes, each leaving entries out of the
 * next. The first pass finds repeated type and subtype pairs, and every copy of such a pair, the
 * first included, is left out of the later passes. These look at each module alone, then at two
 * modules of one kind, then at the order of compressor and encryptor, and last at the strength of
 * the encryption. All findings go through push_error and push_warning, which tell the error
 * manager and append to the shared result; in Halt mode an error ends the work early.
 */
#include "Compiler/Core/SectionAnalyzers/dlm_section_analyzer.h"

#include <fmt/format.h>

#include <set>
#include <utility>

namespace zelk {

namespace {

// Stamped on each diagnostic and warning. The result in analyze gets its own "DLM" literal, so the
// two must be changed together.
constexpr std::string_view kSection = "DLM";

using ModulePair = std::pair<DLMModuleType, std::optional<DLMSubtype>>;

// Text for the DLM003 suggestion only. What is accepted is decided by dlm_subtype_allowed, so a
// subtype added there must be added here too, or the advice will be incomplete.
std::string_view allowed_list(DLMModuleType type) {
  switch (type) {
    case DLMModuleType::DCompressor: return "Gzip, Bzip2, Lzma";
    case DLMModuleType::DAuditor: return "Diy, Enhanced";
    case DLMModuleType::DEncryptor: return "Xor, Aes128, Aes256, Chacha20";
    case DLMModuleType::ParseError: return "";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // a compiler warn when a new enumerator is not handled.
  return "";
}

std::string_view description(DLMSubtype s) {
  switch (s) {
    case DLMSubtype::Gzip: return "fast compression, moderate ratio";
    case DLMSubtype::Bzip2: return "better compression, slower";
    case DLMSubtype::Lzma: return "best compression, slowest";
    case DLMSubtype::Diy: return "simple text audit log";
    case DLMSubtype::Enhanced: return "structured comprehensive audit trail";
    case DLMSubtype::Xor: return "XOR cipher — obfuscation only, LOW security";
    case DLMSubtype::Aes128: return "AES-128-GCM — faster, MEDIUM security";
    case DLMSubtype::Aes256: return "AES-256-GCM — recommended, HIGH security";
    case DLMSubtype::Chacha20: return "ChaCha20-Poly1305 — modern, HIGH security";
    case DLMSubtype::ParseError: return "";
  }
  return "";
}

// An empty text means there is no level to log. Xor falls here because analyze gives it a warning
// instead.
std::string_view security_level(DLMSubtype s) {
  switch (s) {
    case DLMSubtype::Aes128: return "MEDIUM — faster, suitable for most use cases";
    case DLMSubtype::Aes256: return "HIGH — recommended for sensitive data";
    case DLMSubtype::Chacha20: return "HIGH — modern, mobile-optimised";
    default: return "";
  }
}

// A module without a subtype is named by its type alone; the test has to come before the optional
// is dereferenced.
std::string module_name(const ModulePair& pair) {
  if (!pair.second) return std::string(to_string(pair.first));
  return fmt::format("{}.{}", to_string(pair.first), dlm_subtype_variant_name(*pair.second));
}

}  // namespace

void DLMSectionAnalyzer::push_error(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result,
                                    std::string code, std::string name, std::string message, std::string suggestion,
                                    std::optional<Position> position, SemanticErrorKind kind) {
  // The manager needs plain numbers, so a missing position is passed to it as a default Position,
  // while the stored diagnostic keeps the empty optional.
  const Position at = position.value_or(Position{});
  // Report before storing: the statement below moves message and suggestion away, and they would
  // be empty or unspecified if read afterwards.
  ctx.error_manager->report_semantic_error(kind, message, static_cast<std::uint32_t>(at.line),
                                           static_cast<std::uint32_t>(at.column), std::string(kSection), suggestion);
  result.errors.push_back(SemanticDiagnostic{std::move(code), std::move(name), std::move(message), std::string(kSection),
                                             std::move(suggestion), position});
}

void DLMSectionAnalyzer::push_warning(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result,
                                      std::string code, std::string message, std::optional<Position> position) {
  // Shown at every debug mode: a warning tells of a build weaker than it may look.
  ctx.error_manager->log_warning(message);
  result.warnings.push_back(SemanticWarning{std::move(code), std::move(message), std::string(kSection), position});
}

SectionAnalysisResult DLMSectionAnalyzer::analyze(const SectionAnalyzerContext& ctx, const DLMSection& section) {
  SectionAnalysisResult result("DLM");
  const auto& modules = section.entries;
  const auto& log = ctx.error_manager;
  if (ctx.debug) log->log_info(fmt::format("Analyzing DLM section with {} module definitions", modules.size()));
  // Warnings alone do not stop the section, even in Halt mode, because only result.errors is
  // looked at.
  auto stop = [&] { return !result.errors.empty() && ctx.halting(); };

  // An absent subtype is part of the pair, so two bare DEncryptor entries repeat each other, while
  // DEncryptor and DEncryptor.Aes256 differ here and are caught by the kind check further down.
  std::set<ModulePair> seen;
  std::set<ModulePair> repeated;
  bool encryptor_present = false;
  for (const auto& m : modules) {
    ModulePair pair{m.module_type, m.subtype};
    if (m.module_type == DLMModuleType::DEncryptor) encryptor_present = true;
    // Each copy after the first is reported, so three equal entries give two errors. Halt is
    // tested only after the loop, which lets one run list all the repeats.
    if (!seen.insert(pair).second) {
      repeated.insert(pair);
      push_error(ctx, result, "DLM001", "DUPLICATE_MODULE",
                 fmt::format("Module '{}' is defined multiple times", module_name(pair)),
                 "Each DLM module (type + subtype) can only appear once", m.position,
                 SemanticErrorKind::DuplicateDefinition);
    }
  }
  if (stop()) return result;
  auto unique = [&](const DLMModule& m) { return !repeated.contains(ModulePair{m.module_type, m.subtype}); };

  if (ctx.verbose) log->log_debug("Validating individual modules");
  for (const auto& m : modules) {
    if (!unique(m)) continue;
    const std::string_view type = to_string(m.module_type);
    if (ctx.verbose) log->log_debug(fmt::format("Validating module: {}", type));
    // An unknown name is quoted as the source wrote it: the part before the '.' for a type, after
    // it for a subtype.
    const std::string_view written = m.written;
    // Without a dot, find gives npos and substr(0, npos) is the whole text, so "Foo" and
    // "Foo.Gzip" are both quoted as "Foo".
    const std::size_t dot = written.find('.');
    if (m.module_type == DLMModuleType::ParseError) {
      push_error(ctx, result, "DLM002", "INVALID_MODULE_TYPE",
                 fmt::format("Unknown module type: {}", written.empty() ? type : written.substr(0, dot)),
                 "Valid module types: DCompressor, DAuditor, DEncryptor", m.position,
                 SemanticErrorKind::InvalidConfiguration);
    } else if (!m.subtype) {
      // A missing subtype is no error: the module still counts in the kind and order checks below,
      // and only the encryption strength check passes over it.
      push_warning(ctx, result, "DLM_WARN001", fmt::format("Module '{}' has no subtype specified - using default", type),
                   m.position);
    } else if (!dlm_subtype_allowed(m.module_type, *m.subtype)) {
      // The npos test matters because npos + 1 wraps to 0 and would quote the whole text as the
      // subtype. A known subtype under the wrong type has a proper name and is shown by that.
      push_error(ctx, result, "DLM003", "INVALID_MODULE_SUBTYPE",
                 fmt::format("Subtype '{}' is not valid for module type '{}'",
                             *m.subtype == DLMSubtype::ParseError && dot != std::string_view::npos
                                 ? written.substr(dot + 1)
                                 : dlm_subtype_variant_name(*m.subtype),
                             type),
                 fmt::format("Valid subtypes for {}: {}", type, allowed_list(m.module_type)), m.position,
                 SemanticErrorKind::InvalidConfiguration);
    } else if (ctx.verbose) {
      log->log_debug(fmt::format("Module validated: {}.{} — {}", type, dlm_subtype_variant_name(*m.subtype),
                                 description(*m.subtype)));
    }
    if (stop()) return result;
  }

  // The build has one compressor, one encryptor and one auditor, each replacing the one
  // before: a second of a kind would be dropped without a word (and a second encryptor's
  // defaults follow the first), so it is refused, naming both.
  const DLMModule* first_of_kind[3] = {nullptr, nullptr, nullptr};
  for (const auto& m : modules) {
    if (!unique(m) || m.module_type == DLMModuleType::ParseError) continue;
    // Indexing by the enum value needs the three real kinds to be numbered 0 to 2; ParseError is
    // skipped above, before it can be used as an index. The reference lets the assignment below
    // fill the slot.
    const DLMModule*& first = first_of_kind[static_cast<std::size_t>(m.module_type)];
    if (first == nullptr) {
      first = &m;
      continue;
    }
    const std::string_view kind = m.module_type == DLMModuleType::DCompressor  ? "compressor"
                                  : m.module_type == DLMModuleType::DEncryptor ? "encryptor"
                                                                               : "auditor";
    // The slot keeps the first module, so Gzip, Bzip2 and Lzma together give two errors, both
    // naming Gzip as the first.
    push_error(ctx, result, "DLM001", "REPEATED_MODULE_KIND",
               fmt::format("@DLM names more than one {} ({} on line {}, {} on line {}): the build runs one {}, so "
                           "name only the one meant",
                           kind, first->to_string(), first->position.line, m.to_string(), m.position.line, kind),
               fmt::format("Keep one {} in @DLM", kind), m.position, SemanticErrorKind::DuplicateDefinition);
    if (stop()) return result;
  }

  std::optional<std::size_t> first_compressor;
  std::optional<std::size_t> first_encryptor;
  // Indexes stand for the order in the source. With DEncryptor at 0 and DCompressor at 1, the test
  // below sees 1 > 0 and warns; with either kind absent there is nothing to compare.
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (!unique(modules[i])) continue;
    if (modules[i].module_type == DLMModuleType::DCompressor && !first_compressor) first_compressor = i;
    if (modules[i].module_type == DLMModuleType::DEncryptor && !first_encryptor) first_encryptor = i;
  }
  if (first_compressor && first_encryptor && *first_compressor > *first_encryptor) {
    push_warning(ctx, result, "DLM_WARN002", "DCompressor should appear before DEncryptor for optimal performance",
                 std::nullopt);
  }
  if (stop()) return result;

  for (const auto& m : modules) {
    if (!unique(m) || m.module_type != DLMModuleType::DEncryptor || !m.subtype) continue;
    // Xor warns in every mode, whereas the level of the other ciphers is only information and is
    // logged under debug.
    if (*m.subtype == DLMSubtype::Xor) {
      push_warning(ctx, result, "DLM_WARN003",
                   "Encryption subtype 'Xor' provides LOW security - suitable for obfuscation only", m.position);
    } else if (ctx.debug && !security_level(*m.subtype).empty()) {
      log->log_info(fmt::format("DEncryptor.{} — Security Level: {}", dlm_subtype_variant_name(*m.subtype),
                                security_level(*m.subtype)));
    }
  }
  // The early returns above do not reach this line, so they leave success as the result's
  // constructor set it.
  result.success = result.errors.empty();
  if (ctx.debug) {
    const std::size_t count = modules.size() > repeated.size() ? modules.size() - repeated.size() : 0;
    log->log_info(fmt::format("DLM analysis complete: {} — modules: {}, encryptor: {}, errors: {}, warnings: {}",
                              result.success ? "SUCCESS" : "FAILURE", count, encryptor_present,
                              result.errors.size(), result.warnings.size()));
  }
  return result;
}

}  // namespace zelk
