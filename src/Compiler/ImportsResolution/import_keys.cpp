#include "Compiler/ImportsResolution/import_keys.h"

#include <fmt/format.h>

#include <filesystem>

#include "Common/utf8.h"

namespace zelk {

namespace fs = std::filesystem;

bool is_url_import(std::string_view path) { return path.starts_with("http://") || path.starts_with("https://"); }

std::string import_key(const std::string& resolved_path) {
  // The whole URL: two URLs that differ only in their query may serve two different texts,
  // and each import must get the text its own URL serves.
  if (is_url_import(resolved_path)) return resolved_path;
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(resolved_path), ec);
  return ec ? resolved_path : canonical.string();
}

std::string import_base_directory(const std::string& key) {
  if (is_url_import(key)) {
    // Relative paths merge with the base's path alone: its query and its fragment (which a
    // redirect may carry, `a.zelk#/rd/`) take no part (RFC 3986, section 5.2).
    std::string url(std::string_view(key).substr(0, key.find_first_of("?#")));
    const std::size_t slash = url.rfind('/');
    if (slash != std::string::npos) url.resize(slash + 1);
    return url;
  }
  const fs::path path(key);
  if (!path.has_relative_path()) return ".";  // empty, or a root
  return path.parent_path().string();  // "" for a bare file name: the working directory
}

std::string resolve_import_path(std::string_view base, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(path);
  return out;
}

std::string import_display_name(std::string_view key) {
  if (is_url_import(key)) {
    const std::string_view rest = key.substr(key.find("://") + 3);
    return std::string(rest.substr(0, rest.find('/')));
  }
  const fs::path name = fs::path(key).filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || !is_valid_utf8(text)) return std::string(key);
  return text;
}

std::vector<std::string> import_chain_names(const std::vector<std::string>& stack, std::string_view key) {
  std::vector<std::string> names;
  names.reserve(stack.size() + 1);
  for (const auto& entry : stack) names.push_back(import_display_name(entry));
  names.push_back(import_display_name(key));
  return names;
}

std::string format_import_chain(const std::vector<std::string>& stack, std::string_view key) {
  return fmt::format("{}", fmt::join(import_chain_names(stack, key), " -> "));
}

}  // namespace zelk
