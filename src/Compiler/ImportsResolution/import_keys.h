// How imported files are named: the key that identifies a file within one resolution (for
// cycle and repeat detection), the folder its own relative imports are joined to, and the
// short names that cycle reports show.
//
// Pure text and path functions; the only system access is the canonicalisation of a local
// path in `import_key`.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk {

/// The texts of local imported files read before their resolution, by the resolved path the
/// resolution reads each at: it takes them instead of reading the files again.
using ImportTexts = std::unordered_map<std::string, std::string>;

/// True when `path` begins with "http://" or "https://" (exact case).
bool is_url_import(std::string_view path);

/// A URL as written, query included; a local path as its canonical absolute form (links, "." and ".."
/// resolved), or unchanged when it cannot be canonicalised (a missing file).
std::string import_key(const std::string& resolved_path);

/// The folder a file's relative imports are joined to: for a URL key the URL (query and fragment dropped)
/// up to and including its last "/"; for a local key its parent folder, "." without one.
std::string import_base_directory(const std::string& key);

/// `path` when it begins with "/", else `base`, one "/" unless `base` is empty or already ends
/// in "/", and `path`. No normalisation of "." or "..".
std::string resolve_import_path(std::string_view base, std::string_view path);

/// The name a cycle report shows: the host (with its port) of a URL key, the file name of a
/// local key, else the whole key.
std::string import_display_name(std::string_view key);

/// The display names of every key of `stack` (outermost first) and then of `key`.
std::vector<std::string> import_chain_names(const std::vector<std::string>& stack, std::string_view key);

/// `import_chain_names` joined with " -> ", such as "a.zelk -> b.zelk -> a.zelk".
std::string format_import_chain(const std::vector<std::string>& stack, std::string_view key);

}  // namespace zelk
