/*
 * Checks the written form of import declarations without opening a file or a connection. check()
 * walks the declarations in order and sends each through the alias check, then the cloud or the
 * local path check, then the hash check if a hash is given. Errors go through error(), which
 * counts them as well as reporting them, while warnings are logged and leave the count alone. The
 * seen sets and the count are not reset, so a second check() on the same object continues from the
 * first.
 */
#include "Compiler/Core/SectionAnalyzers/imports_analyzer.h"

#include <fmt/format.h>

#include <algorithm>

#include "Common/utf8.h"

namespace zelk {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test must come first: for a text shorter than the suffix the unsigned subtraction would
// wrap and substr would throw.
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// Non-ASCII letters, approximated by blocks: the scripts' letter ranges count, the
// punctuation, symbol, space and private-use blocks do not. Close enough for a log check
// that only decides whether an alias can be referenced.
bool is_unicode_letter(char32_t c) {
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  // The multiplication sign (U+00D7) and the division sign (U+00F7) sit among the Latin letters
  // and are left out.
  if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
  // The gaps are modifier and combining marks (U+02B9 to U+036F), the Greek question mark (U+037E)
  // and the Greek raised dot (U+0387).
  if (c >= 0x250 && c <= 0x1FFF) return !(c >= 0x2B9 && c <= 0x36F) && c != 0x37E && c != 0x387;
  if (c >= 0x2C00 && c <= 0x2DFF) return true;
  if (c >= 0x3040 && c <= 0x9FFF) return true;
  if (c >= 0xA000 && c <= 0xD7FF) return true;
  if (c >= 0xF900 && c <= 0xFAFF) return true;
  if (c >= 0xFB00 && c <= 0xFDFF) return true;
  // U+FEFF is the byte order mark, which is invisible and not a letter.
  if (c >= 0xFE70 && c <= 0xFEFF) return c != 0xFEFF;
  if (c >= 0xFF21 && c <= 0xFF3A) return true;
  if (c >= 0xFF41 && c <= 0xFF5A) return true;
  // Planes 1 and 2 are accepted whole, so an emoji such as U+1F600 passes as a letter too.
  if (c >= 0x10000 && c <= 0x2FFFF) return true;
  return false;
}

bool is_unicode_digit(char32_t c) {
  // Wider than decimal digits in some scripts: Roman numerals (U+2160 to U+2188), the superscripts
  // 1 to 3 and the fractions U+00BC to U+00BE count as well.
  return (c >= 0x660 && c <= 0x669) || (c >= 0x6F0 && c <= 0x6F9) || (c >= 0x966 && c <= 0x96F) ||
         (c >= 0xFF10 && c <= 0xFF19) || (c >= 0x2160 && c <= 0x2188) || (c >= 0xB2 && c <= 0xB3) || c == 0xB9 ||
         (c >= 0xBC && c <= 0xBE);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool ImportsAnalyzer::is_alias_identifier(std::string_view alias) {
  if (alias.empty()) return false;
  bool first = true;
  for (std::size_t i = 0; i < alias.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(alias, i, cp);
    // A length of 0 means nothing could be decoded; going on would leave i in place and loop
    // forever.
    if (len == 0) return false;
    const bool letter = (cp < 0x80 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'))) || cp == '_' ||
                        (cp >= 0x80 && is_unicode_letter(cp));
    const bool digit = (cp >= '0' && cp <= '9') || (cp >= 0x80 && is_unicode_digit(cp));
    // ASCII digits are accepted from the second character on: "a1" passes, while "1a" fails at its
    // first character.
    if (!letter && (first || !digit)) return false;
    first = false;
    i += len;
  }
  return true;
}

void ImportsAnalyzer::error(std::string message) {
  // The count is what check() returns, and through it the section fails. The message is logged
  // before it is moved into the kept record, whose line and column are 0 because no position is
  // passed in.
  ++errors_;
  error_manager_->log_error(fmt::format("[ImportsAnalyzer] {}", message));
  // The failure's text only says that the section failed; the record keeps the reason.
  error_manager_->keep_semantic_error(SemanticErrorKind::ImportError, std::move(message), 0, 0, "IMPORTS");
}

void ImportsAnalyzer::warning(std::string message) {
  error_manager_->log_warning(fmt::format("[ImportsAnalyzer] {}", message));
}

void ImportsAnalyzer::check_alias(const ImportDeclaration& decl) {
  const std::string& alias = decl.alias;
  // Returns before the alias is put into the seen set, so two empty aliases give two "empty"
  // errors and no duplicate error.
  if (alias.empty()) {
    error(fmt::format("Import alias cannot be empty (path: '{}')", decl.path));
    return;
  }
  if (!is_alias_identifier(alias)) {
    error(fmt::format("Invalid import alias '{}': must be a valid identifier (letters, digits, underscores; must not "
                      "start with a digit)",
                      alias));
  }
  // An invalid alias is recorded too, so writing "1a" twice gives three errors: two for the form
  // and one for the repeat. The comparison is case-sensitive, which keeps "Lib" and "lib" apart.
  if (!seen_aliases_.insert(alias).second) {
    error(fmt::format("Duplicate import alias '{}': each alias must be unique", alias));
  }
  if (std::find(static_objects_.begin(), static_objects_.end(), alias) != static_objects_.end()) {
    warning(fmt::format("Import alias '{}' shadows a built-in static object", alias));
  }
}

void ImportsAnalyzer::check_cloud_url(const ImportDeclaration& decl, const std::string& lower) {
  const std::string& alias = decl.alias;
  const std::string& url = decl.path;
  const bool http = starts_with(lower, "http://");
  if (http) {
    static constexpr std::string_view kLocalHosts[] = {"localhost", "127.0.0.1", "::1", "0.0.0.0"};
    const bool local = std::any_of(std::begin(kLocalHosts), std::end(kLocalHosts),
                                   [&](std::string_view h) { return lower.find(h) != std::string::npos; });
    if (!local) warning(fmt::format("Cloud import '{}' uses insecure HTTP. Use HTTPS for non-local URLs.", alias));
  } else if (!starts_with(lower, "https://")) {
    error(fmt::format("Cloud import '{}' must use http:// or https://. Got: '{}'", alias, url));
    return;
  }
  const std::string_view rest = std::string_view(url).substr(http ? 7 : 8);
  if (rest.empty() || rest.front() == '/') {
    error(fmt::format("Cloud import '{}' has no hostname in URL '{}'", alias, url));
    return;
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    warning(fmt::format("Cloud import '{}' URL '{}' has no path component", alias, url));
  } else {
    std::string_view path = rest.substr(slash);
    // The query is cut off before the ending is tested: "/a.zelk?x=1" becomes "/a.zelk" and
    // passes. Without a '?' find gives npos and the whole path is kept.
    path = path.substr(0, path.find('?'));
    if (!ends_with(ascii_lowered(path), ".zelk")) {
      warning(fmt::format("Cloud import '{}' URL '{}' does not end in .zelk", alias, url));
    }
  }
  if (verbose_) error_manager_->log_debug(fmt::format("Cloud import '{}' URL basic structure OK: {}", alias, url));
}

void ImportsAnalyzer::check_local_path(const ImportDeclaration& decl, const std::string& lower) {
  const std::string& alias = decl.alias;
  const std::string& path = decl.path;
  // Returns at once, because the remaining tests make sense for file paths only.
  if (starts_with(lower, "http://") || starts_with(lower, "https://")) {
    error(fmt::format("Import '{}' path '{}' looks like a URL but was not declared with 'from_cloud'. Use "
                      "'from_cloud' for HTTP/HTTPS imports.",
                      alias, path));
    return;
  }
  if (!ends_with(lower, ".zelk")) warning(fmt::format("Import '{}' path '{}' does not end in .zelk", alias, path));
  if (path.find('\0') != std::string::npos) error(fmt::format("Import '{}' path '{}' contains a null byte", alias, path));
  // Needs a non-empty path, which check() ensures before calling. A colon as second character
  // marks a drive path such as "C:/lib/a.zelk".
  if (path.front() == '/' || (path.size() > 1 && path[1] == ':')) {
    warning(fmt::format("Import '{}' uses an absolute path '{}'. Relative paths are preferred for portability.", alias, path));
  }
  if (verbose_) error_manager_->log_debug(fmt::format("Local import '{}' path basic structure OK: {}", alias, path));
}

void ImportsAnalyzer::check_hash(const ImportDeclaration& decl, const std::string& hash) {
  const std::string& alias = decl.alias;
  if (hash.empty()) {
    error(fmt::format("Import '{}' has an empty verify hash. Remove the 'verify' clause or provide a valid hash.", alias));
    return;
  }
  const std::size_t colon = hash.find(':');
  // Exactly one colon is allowed: "sha256" and "sha256:ab:cd" are both malformed.
  if (colon == std::string::npos || hash.find(':', colon + 1) != std::string::npos) {
    error(fmt::format("Import '{}' verify hash '{}' is malformed. Expected format: 'algorithm:hexstring' (e.g. "
                      "'sha256:abc123...')",
                      alias, hash));
    return;
  }
  // Lowered so that "SHA256:" is accepted as well.
  const std::string algorithm = ascii_lowered(std::string_view(hash).substr(0, colon));
  const std::string_view hex = std::string_view(hash).substr(colon + 1);
  // Two hex characters per byte: 32 bytes give 64 for sha256, and 64 bytes give 128 for sha512.
  std::size_t expected = 0;
  if (algorithm == "sha256") {
    expected = 64;
  } else if (algorithm == "sha512") {
    expected = 128;
  } else {
    error(fmt::format("Import '{}' uses unsupported hash algorithm '{}'. Supported: sha256, sha512", alias, algorithm));
    return;
  }
  // Does not return, so "sha256:xyz" gets two errors, one for its length of 3 and one for the
  // non-hex characters. An empty hex part fails on length alone.
  if (hex.size() != expected) {
    error(fmt::format("Import '{}' {} hash must be {} hex characters, got {}", alias, algorithm, expected, hex.size()));
  }
  if (!std::all_of(hex.begin(), hex.end(), is_hex)) {
    error(fmt::format("Import '{}' verify hash '{}' contains non-hex characters", alias, hash));
  }
}

std::size_t ImportsAnalyzer::check(const std::vector<ImportDeclaration>& declarations) {
  if (debug_) error_manager_->log_debug(fmt::format("Validating {} import declarations", declarations.size()));
  // Sized once: growing a node-based set rehashes every entry again.
  seen_aliases_.reserve(seen_aliases_.size() + declarations.size());
  seen_paths_.reserve(seen_paths_.size() + declarations.size());
  for (const auto& decl : declarations) {
    check_alias(decl);
    if (decl.path.empty()) {
      error(fmt::format("Import path for alias '{}' cannot be empty", decl.alias));
    } else {
      const std::string lower = ascii_lowered(decl.path);
      if (decl.is_cloud) {
        check_cloud_url(decl, lower);
      } else {
        check_local_path(decl, lower);
      }
      // Paths are compared as written, so "a.zelk" and "./a.zelk" count as different. A repeat is
      // only a warning, unlike a repeated alias.
      if (!seen_paths_.insert(decl.path).second) {
        warning(fmt::format("Path '{}' is imported more than once", decl.path));
      }
    }
    // Checked even when the path is empty. A missing hash is fine, but one that is present and
    // empty is an error.
    if (decl.verify_hash) check_hash(decl, *decl.verify_hash);
  }
  if (debug_) error_manager_->log_debug("IMPORTS semantic validation complete");
  return errors_;
}

}  // namespace zelk
