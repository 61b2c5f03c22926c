// Downloads the text of a cloud import over HTTP or HTTPS with libcurl, blocking the calling
// thread until the transfer ends.
//
// Policy, fixed here and not configurable by callers:
// - 60 seconds in total per request, at most 10 redirects, the User-Agent
//   "QelScript-Compiler/1.0.0", proxies from the environment (HTTP_PROXY, HTTPS_PROXY,
//   ALL_PROXY, NO_PROXY in either case);
// - only http and https, and a transfer that starts on https stays on https through its
//   redirects; user name and password of a URL go to its own host only;
// - server certificates are always verified, against the system's roots, or against the
//   roots named by the conventional OpenSSL variables SSL_CERT_FILE / SSL_CERT_DIR;
// - up to 4 sends with waits of 1, 2 and 4 seconds while no response arrives; a response
//   is never retried;
// - at most 10 MiB, counted while the body arrives (a declared larger length is refused
//   before the body), and again after decoding;
// - the charset of the Content-Type decodes the body (WHATWG labels, byte-order marks win);
// - a body that starts like an HTML page is refused.
//
// Log lines go to the given manager without a component prefix.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Common/result.h"
#include "Compiler/ImportsResolution/import_errors.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// Where the text of a cloud import comes from.
class CloudProvider {
 public:
  virtual ~CloudProvider() = default;
  /// The whole text at `url` (query included), or why it could not be had.
  virtual Result<std::string, CloudDownloadError> download(const std::string& url) = 0;
  /// One HEAD request: true for a 2xx answer; false otherwise, never an error.
  virtual bool exists(const std::string& url) = 0;
};

/// The share-link form of a file on the Dropbox service that downloads the file itself:
/// "dl=0" becomes "dl=1", and a link without "dl=" gains "dl=1". Only URLs whose host is
/// dropbox.com or one of its subdomains are changed.
std::string normalize_dropbox_url(std::string_view url);

/// True when the host of `url` is this machine: "localhost", an address in 127.0.0.0/8, or
/// [::1]. Decided on the parsed host, so "http://127.0.0.1@elsewhere/" is not loopback.
bool is_loopback_url(std::string_view url);

/// The standard reason phrase of an HTTP status ("Not Found"), or "Unknown error".
std::string_view http_reason_phrase(unsigned status);

class HttpCloudProvider final : public CloudProvider {
 public:
  static constexpr int kAttempts = 4;
  /// How often the wait between attempts asks whether to stop (interruption.h).
  static constexpr std::chrono::milliseconds kInterruptPollStep{50};
  static constexpr int kFirstWaitSeconds = 1;
  /// Imports are hand-written sources; more is a wrong URL or a hostile server.
  static constexpr std::uint64_t kMaxBytes = 10'485'760;
  static constexpr long kTimeoutSeconds = 60;
  static constexpr long kMaxRedirects = 10;
  static constexpr const char* kUserAgent = "QelScript-Compiler/1.0.0";

  explicit HttpCloudProvider(SharedErrorManager error_manager);

  Result<std::string, CloudDownloadError> download(const std::string& url) override;
  bool exists(const std::string& url) override;

  /// Where the last successful `download` ended when redirects led it elsewhere: the base
  /// its relative references resolve against, as a browser resolves them. Nothing when it
  /// was not redirected.
  const std::optional<std::string>& redirected_to() const { return redirected_to_; }

 private:
  SharedErrorManager error_manager_;
  std::optional<std::string> redirected_to_;
};

}  // namespace zelk
