#include "Compiler/VersionControl/forward_compatibility.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "Common/utf8.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

namespace {

// Upper-cases for comparison with the section names: ASCII letters, plus the two non-ASCII
// letters whose capital is an ASCII letter (dotless i and long s), so a name that upper-cases
// to a known section is treated as that section. Other bytes are kept as they are.
std::string upper_section_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(name, i, cp);
    if (len == 0) {
      out.push_back(name[i]);
      ++i;
      continue;
    }
    if (cp == U'\u0131') {
      out.push_back('I');
    } else if (cp == U'\u017F') {
      out.push_back('S');
    } else if (cp >= 'a' && cp <= 'z') {
      out.push_back(static_cast<char>(cp - 'a' + 'A'));
    } else {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The known sections and the feature each needs ("data_section", ...). The parsers and
// analyzers ask with these names as they stand: that question is answered without building
// the upper-cased name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSectionFeatures = {{
    {"DLM", "dlm_section"},
    {"DATA", "data_section"},
    {"ENUMS", "enums_section"},
    {"CONFIG", "config_section"},
    {"IMPORTS", "imports_section"},
    {"SECURITY", "security_section"},
    {"QUICKFUNCS", "quickfuncs_section"},
}};

template <class ReadFeature, class ReadVersion>
bool decide(std::uint8_t mode, std::string_view raw, ReadFeature&& has_feature, ReadVersion&& version_text) {
  if (raw.empty()) return false;
  const std::size_t first = raw.find_first_not_of('@');
  if (first != std::string_view::npos) {
    for (const auto& [known, feature] : kSectionFeatures) {
      if (raw.substr(first) == known) return has_feature(feature);
    }
  }
  std::string upper = upper_section_name(raw);
  std::size_t at = upper.find_first_not_of('@');
  std::string name = at == std::string::npos ? std::string() : upper.substr(at);
  for (const auto& [known, feature] : kSectionFeatures) {
    if (name == known) return has_feature(feature);
  }
  if (mode == ForwardCompatibilityManager::kNoMode) return false;
  const auto& manager = ERROR_MANAGER();
  manager->log_info(fmt::format("Processing unknown element: {}::{}", "section", name));
  switch (mode) {
    case 0:
      version_text([&](std::string_view version) {
        manager->log_error(fmt::format("Unknown {} '{}' not supported in v{}", "section", name, version));
      });
      return false;
    case 1:
      ForwardCompatibilityManager::warn_ignored("section", name);
      return true;
    default:
      manager->log_warning(fmt::format("Unknown {} '{}' - using tolerant handling", "section", name));
      ForwardCompatibilityManager::warn_ignored("section", name);
      return true;
  }
}

}  // namespace

bool ForwardCompatibilityManager::is_section_supported(std::uint8_t mode, std::string_view name) {
  return decide(
      mode, name,
      [](std::string_view feature) {
        auto reader = read_version_manager();
        return reader->has(feature);
      },
      [](auto&& log) {
        // The version manager's lock is taken before the log mutex, never after it.
        auto reader = read_version_manager();
        log(reader->version);
      });
}

bool ForwardCompatibilityManager::is_section_supported(const VersionManager& manager, std::uint8_t mode,
                                                       std::string_view name) {
  return decide(
      mode, name, [&manager](std::string_view feature) { return manager.has(feature); },
      [&manager](auto&& log) { log(manager.version); });
}

void ForwardCompatibilityManager::warn_ignored(std::string_view kind, std::string_view name) {
  ERROR_MANAGER()->log_warning(fmt::format("Ignoring unknown {}: {}", kind, name));
}

}  // namespace zelk
