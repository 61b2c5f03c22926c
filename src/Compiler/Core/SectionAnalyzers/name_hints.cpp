#include "Compiler/Core/SectionAnalyzers/name_hints.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "Builtins/Static/static_object_registry.h"
#include "Common/closest_name.h"
#include "Common/utf8.h"
#include "Compiler/VersionControl/version_manager.h"

namespace zelk {

std::optional<std::string> failed_import_text(const ErrorManager* error_manager, std::string_view alias,
                                              std::string_view member, std::string_view where) {
  if (error_manager == nullptr) return std::nullopt;
  for (const ImportErrorRecord& record : error_manager->import_errors()) {
    if (record.import_alias != alias || record.importer) continue;
    // A place inside a file names the file that declares the import. The source's own
    // import that failed there (its analysis) is that file itself; any other is a nested
    // import of it, whose alias means nothing here.
    if (record.declaring_file && record.resolved_path != record.declaring_file) continue;
    const std::uint32_t line = record.declaration ? record.declaration->line : record.line;
    return fmt::format("Import '{}' failed (line {}), so '{}.{}' is unresolved in {} — {}", alias, line, alias, member,
                       where, record.message);
  }
  return std::nullopt;
}

std::string left_out_section_hint(const ErrorManagerSettings& settings, std::string_view feature) {
  if (has_feature(settings.features, feature)) return {};
  std::string section(feature);
  for (char& c : section) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return fmt::format("the @{} section is left out by `features` (\"{}\"): add {} to it", section,
                     fmt::join(settings.features, ", "), feature);
}

std::string unknown_namespace_text(const SectionAnalyzerContext& ctx, const SymbolTable& symbols, std::string_view ns,
                                   std::string_view member, std::string_view where, std::string missing) {
  if (auto failed = failed_import_text(ctx.error_manager.get(), ns, member, where)) return std::move(*failed);
  // A built-in object, also misspelt (`math.pi()`, `Maths.max`): said as one, by its name.
  const std::optional<std::string_view> meant = meant_builtin_object(ns);
  if (meant || StaticObjectRegistry::has_object(ns)) {
    const std::string_view object = meant ? *meant : ns;
    return fmt::format("Namespace '{}' not found in {}: {}{}", ns, where,
                       meant ? fmt::format("did you mean `{}`? ", object) : std::string(),
                       builtin_object_outside_function_hint(object, member));
  }
  // Where `features` leaves the imports out, no import is read: to say "import it" would send
  // the writer to the import the source already has.
  if (std::string left_out = left_out_section_hint(ctx.settings, "imports"); !left_out.empty()) {
    return fmt::format("Namespace '{}' is not imported in {}: {}", ns, where, left_out);
  }
  std::vector<std::string_view> aliases;
  aliases.reserve(symbols.namespaces.size());
  for (const auto& entry : symbols.namespaces) aliases.push_back(entry.first);
  return missing + alias_slip_hint(ns, std::move(aliases));
}

std::string alias_slip_hint(std::string_view name, std::vector<std::string_view> aliases) {
  std::sort(aliases.begin(), aliases.end());
  auto meant = closest_name(name, aliases);
  if (!meant || edit_distance(name, *meant) >= meant->size()) return {};
  return fmt::format(" — did you mean '{}'?", *meant);
}

}  // namespace zelk
