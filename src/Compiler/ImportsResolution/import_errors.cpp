/*
 * Builds the error values for failed cloud downloads and turns download and hash errors into text
 * for the user. Each factory sets the kind together with the fields that to_string reads for that
 * kind, so the two must be changed together. Hash errors have no factory here, only their text
 * form.
 */
#include "Compiler/ImportsResolution/import_errors.h"

#include <fmt/format.h>

#include <utility>

namespace zelk {

// The two hints are adjacent flags of the same type, firewall first; swapping them would compile
// and print the wrong advice.
CloudDownloadError CloudDownloadError::network(std::string url, std::string message, bool firewall_hint,
                                               bool proxy_hint) {
  CloudDownloadError e;
  e.kind = Kind::NetworkError;
  e.url = std::move(url);
  e.message = std::move(message);
  e.firewall_hint = firewall_hint;
  e.proxy_hint = proxy_hint;
  return e;
}

CloudDownloadError CloudDownloadError::http_status(std::uint16_t status, std::string url, std::string reason) {
  CloudDownloadError e;
  e.kind = Kind::HttpStatus;
  e.status = status;
  e.url = std::move(url);
  e.reason = std::move(reason);
  return e;
}

CloudDownloadError CloudDownloadError::timeout(std::uint64_t seconds, std::string url) {
  CloudDownloadError e;
  e.kind = Kind::Timeout;
  e.seconds = seconds;
  e.url = std::move(url);
  return e;
}

// The actual size comes before the limit. Both are plain 64-bit numbers, so the compiler won't
// catch a swap.
CloudDownloadError CloudDownloadError::too_large(std::uint64_t size, std::uint64_t max, std::string url) {
  CloudDownloadError e;
  e.kind = Kind::TooLarge;
  e.size = size;
  e.max = max;
  e.url = std::move(url);
  return e;
}

namespace {
// Shared by the three kinds whose text needs nothing beyond the URL and a message.
CloudDownloadError with_message(CloudDownloadError::Kind kind, std::string url, std::string message) {
  CloudDownloadError e;
  e.kind = kind;
  e.url = std::move(url);
  e.message = std::move(message);
  return e;
}
}  // namespace

CloudDownloadError CloudDownloadError::invalid_url(std::string url, std::string message) {
  return with_message(Kind::InvalidUrl, std::move(url), std::move(message));
}

CloudDownloadError CloudDownloadError::html_response(std::string url, std::string message) {
  return with_message(Kind::HtmlResponse, std::move(url), std::move(message));
}

CloudDownloadError CloudDownloadError::other(std::string url, std::string message) {
  return with_message(Kind::Other, std::move(url), std::move(message));
}

std::string CloudDownloadError::to_string() const {
  switch (kind) {
    case Kind::NetworkError: {
      std::string text = fmt::format("Network error downloading '{}': {}", url, message);
      // The hints are independent: none, one or both may follow, each on its own line.
      if (firewall_hint) text += "\nThis may be blocked by a firewall. Check your network settings.";
      if (proxy_hint) {
        text += "\nYou may need to configure proxy settings. Set HTTP_PROXY or HTTPS_PROXY environment variables.";
      }
      return text;
    }
    case Kind::HttpStatus:
      // Statuses with specific advice are tested first, then the 5xx range, then the general form.
      // So 503 reads "Server error at ... (HTTP 503)", while 429 falls through to "HTTP error 429
      // for ...".
      if (status == 403) {
        return fmt::format("Access denied to '{}': {}. Check that the file is publicly accessible.", url, reason);
      }
      if (status == 404) return fmt::format("File not found at '{}': {}", url, reason);
      if (status == 407) {
        return fmt::format("Proxy authentication required for '{}': {}. Configure proxy credentials.", url, reason);
      }
      if (status >= 500 && status <= 599) return fmt::format("Server error at '{}': {} (HTTP {})", url, reason, status);
      return fmt::format("HTTP error {} for '{}': {}", status, url, reason);
    case Kind::Timeout:
      return fmt::format(
          "Download timeout after {}s for '{}'. Check your network connection or increase the timeout.", seconds, url);
    case Kind::TooLarge:
      return fmt::format("File at '{}' is too large: {} bytes (max: {} bytes)", url, size, max);
    case Kind::InvalidUrl:
      return fmt::format("Invalid URL '{}': {}", url, message);
    case Kind::HtmlResponse:
      return fmt::format(
          "Received HTML instead of file for '{}'. {}. For Dropbox, ensure the URL has the 'dl=1' parameter.", url,
          message);
    case Kind::Other:
      // Leaves the switch for the general text below, which also gives the function a return value
      // should the kind match no case.
      break;
  }
  return fmt::format("Error downloading '{}': {}", url, message);
}

std::string HashVerificationError::to_string() const {
  // Without an actual digest there is nothing to compare, as when the pin was malformed or the
  // content empty. Otherwise the two digests go on separate lines, padded so that they align.
  if (!actual) return message;
  return fmt::format("{}\n  Expected: {}\n  Actual:   {}", message, expected, *actual);
}

}  // namespace zelk
