/*
 * Fixes the user-facing wording of the two import error types. Each CloudDownloadError is built
 * through a named factory and compared with its whole to_string text, so a change to any
 * punctuation or advice in these cases shows up here. HashVerificationError is filled in field by
 * field instead, to show when its text grows from one line to three.
 */
#include "Compiler/ImportsResolution/import_errors.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelk {
namespace {

const std::string kUrl = "https://h.org/a.zelk";

TEST(CloudDownloadError, Texts) {
  const std::string firewall = "\nThis may be blocked by a firewall. Check your network settings.";
  const std::string proxy =
      "\nYou may need to configure proxy settings. Set HTTP_PROXY or HTTPS_PROXY environment variables.";
  // Both sizes count the leading newline: the firewall advice is 63 visible characters plus one.
  // They guard the expected texts themselves against an accidental edit.
  EXPECT_EQ(firewall.size(), 64u);
  EXPECT_EQ(proxy.size(), 95u);
  // Each pair holds an error and its full text. The two flags of network are independent: false,
  // true gives the proxy advice alone, so the first flag belongs to the firewall. Statuses 403,
  // 404 and 407 have wording of their own, while 500 and 503 share one text that adds the code. In
  // too_large the actual size comes before the limit; 10485761 is a single byte over 10485760.
  const std::pair<CloudDownloadError, std::string> cases[] = {
      {CloudDownloadError::network(kUrl, "refused", false, false), "Network error downloading '" + kUrl + "': refused"},
      // The firewall advice comes before the proxy advice, each on a line of its own.
      {CloudDownloadError::network(kUrl, "refused", true, true),
       "Network error downloading '" + kUrl + "': refused" + firewall + proxy},
      {CloudDownloadError::network(kUrl, "refused", false, true),
       "Network error downloading '" + kUrl + "': refused" + proxy},
      {CloudDownloadError::http_status(403, kUrl, "Forbidden"),
       "Access denied to '" + kUrl + "': Forbidden. Check that the file is publicly accessible."},
      {CloudDownloadError::http_status(404, kUrl, "Not Found"), "File not found at '" + kUrl + "': Not Found"},
      {CloudDownloadError::http_status(407, kUrl, "Proxy Authentication Required"),
       "Proxy authentication required for '" + kUrl +
           "': Proxy Authentication Required. Configure proxy credentials."},
      {CloudDownloadError::http_status(500, kUrl, "Internal Server Error"),
       "Server error at '" + kUrl + "': Internal Server Error (HTTP 500)"},
      {CloudDownloadError::http_status(503, kUrl, "Service Unavailable"),
       "Server error at '" + kUrl + "': Service Unavailable (HTTP 503)"},
      // 401 has no text of its own; 600 is no server error.
      {CloudDownloadError::http_status(401, kUrl, "Unauthorized"), "HTTP error 401 for '" + kUrl + "': Unauthorized"},
      {CloudDownloadError::http_status(600, kUrl, "Unknown error"), "HTTP error 600 for '" + kUrl + "': Unknown error"},
      {CloudDownloadError::timeout(60, kUrl),
       "Download timeout after 60s for '" + kUrl + "'. Check your network connection or increase the timeout."},
      {CloudDownloadError::too_large(10485761, 10485760, kUrl),
       "File at '" + kUrl + "' is too large: 10485761 bytes (max: 10485760 bytes)"},
      {CloudDownloadError::invalid_url("ftp://h", "URL must start with http:// or https://"),
       "Invalid URL 'ftp://h': URL must start with http:// or https://"},
      {CloudDownloadError::html_response(kUrl, "preview page"),
       "Received HTML instead of file for '" + kUrl +
           "'. preview page. For Dropbox, ensure the URL has the 'dl=1' parameter."},
      {CloudDownloadError::other(kUrl, "Failed to read response body: reset"),
       "Error downloading '" + kUrl + "': Failed to read response body: reset"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each text that differs.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

TEST(HashVerificationError, OneLineOrThree) {
  // The expected hash is set but there is no actual one, as when a hash is refused for its format.
  // The text is then the message alone, and the expected value does not show.
  HashVerificationError e{"Invalid hex string in hash: 'xyz'", "lib", "/p/lib.zelk", "sha256:XYZ", std::nullopt};
  EXPECT_EQ(e.to_string(), "Invalid hex string in hash: 'xyz'");
  // The same object now describes a real mismatch, with both hashes present. They are printed on
  // indented lines exactly as stored, so the upper-case SHA256:AB is not normalised.
  e.message = "Hash verification failed for 'lib'";
  e.expected = "SHA256:AB";
  e.actual = "sha256:cd";
  EXPECT_EQ(e.to_string(), "Hash verification failed for 'lib'\n  Expected: SHA256:AB\n  Actual:   sha256:cd");
}

}  // namespace
}  // namespace zelk
