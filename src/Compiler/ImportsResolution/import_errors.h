// The errors of loading an import that carry more than a message: a failed download of a
// cloud file and a failed digest check, each with the exact text it displays. The loader
// quotes these texts in its import errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelk {

/// Why a cloud file could not be downloaded. `url` is the URL requested (for `InvalidUrl`,
/// the one the caller passed). Build one with the named constructors; each kind uses only
/// the fields its constructor takes.
struct CloudDownloadError {
  enum class Kind : std::uint8_t { NetworkError, HttpStatus, Timeout, TooLarge, InvalidUrl, HtmlResponse, Other };

  Kind kind = Kind::Other;
  std::string url;
  /// The detail of NetworkError, InvalidUrl, HtmlResponse and Other.
  std::string message;
  /// HttpStatus: the status and its reason phrase.
  std::uint16_t status = 0;
  std::string reason;
  /// Timeout: the limit that ran out, in seconds.
  std::uint64_t seconds = 0;
  /// TooLarge: the size found and the limit, in bytes.
  std::uint64_t size = 0;
  std::uint64_t max = 0;
  /// NetworkError: add the firewall and the proxy advice.
  bool firewall_hint = false;
  bool proxy_hint = false;

  static CloudDownloadError network(std::string url, std::string message, bool firewall_hint, bool proxy_hint);
  static CloudDownloadError http_status(std::uint16_t status, std::string url, std::string reason);
  static CloudDownloadError timeout(std::uint64_t seconds, std::string url);
  static CloudDownloadError too_large(std::uint64_t size, std::uint64_t max, std::string url);
  static CloudDownloadError invalid_url(std::string url, std::string message);
  static CloudDownloadError html_response(std::string url, std::string message);
  static CloudDownloadError other(std::string url, std::string message);

  /// The text shown to the user; a NetworkError's advice sentences follow on lines of their own.
  std::string to_string() const;
};

/// Why a text failed its pinned digest. `expected` keeps the verify text as written; `actual`
/// is set only for a digest mismatch ("algorithm:digest", lower case).
struct HashVerificationError {
  std::string message;
  std::string alias;
  std::string path;
  std::string expected;
  std::optional<std::string> actual;

  /// `message` alone, or for a mismatch three lines with the Expected and Actual values
  /// lined up.
  std::string to_string() const;
};

}  // namespace zelk
