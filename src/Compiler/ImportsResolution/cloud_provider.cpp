#include "Compiler/ImportsResolution/cloud_provider.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Common/interruption.h"
#include "Common/utf8.h"
#include "Compiler/ImportsResolution/charset_decoder.h"

namespace zelk {

namespace {

// libcurl is opened on first use, not linked: it and what it links in turn (TLS, Kerberos,
// LDAP, SSH, IDN...) take longer to map than the rest of the extension together, about 5 ms
// of every interpreter start that imports us, while only a cloud import ever needs it.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions this file calls, looked up once.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

template <class Function>
bool look_up(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  return out != nullptr;
}

// The library, opened and initialised once per process (the handle is never closed: libcurl
// keeps global state); null when it cannot be opened or lacks a function.
const CurlApi* curl_api() {
  static const CurlApi* const api = []() -> const CurlApi* {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static CurlApi found{};
    const bool complete =
        look_up(library, "curl_global_init", found.global_init) && look_up(library, "curl_easy_init", found.easy_init) &&
        look_up(library, "curl_easy_cleanup", found.easy_cleanup) &&
        look_up(library, "curl_easy_setopt", found.easy_setopt) &&
        look_up(library, "curl_easy_getinfo", found.easy_getinfo) &&
        look_up(library, "curl_easy_perform", found.easy_perform) &&
        look_up(library, "curl_easy_strerror", found.easy_strerror) && look_up(library, "curl_url", found.url) &&
        look_up(library, "curl_url_cleanup", found.url_cleanup) && look_up(library, "curl_url_set", found.url_set) &&
        look_up(library, "curl_url_get", found.url_get) && look_up(library, "curl_free", found.free);
    if (!complete) return nullptr;
    found.global_init(CURL_GLOBAL_DEFAULT);
    return &found;
  }();
  return api;
}

// The text of a failure to open the library, for the messages that report it.
std::string curl_missing_text() { return fmt::format("{} could not be loaded", kCurlLibrary); }

// Handles are only made once the library is open.
struct EasyFree {
  void operator()(CURL* curl) const { curl_api()->easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct UrlFree {
  void operator()(CURLU* url) const { curl_api()->url_cleanup(url); }
};

// The host of `url` in lower case, as libcurl itself would contact it (IPv4 forms such as
// "127.1" normalised, IPv6 in brackets); nothing when libcurl cannot parse the URL.
std::optional<std::string> parsed_host(std::string_view url) {
  const CurlApi* curl = curl_api();
  if (curl == nullptr) return std::nullopt;
  const std::unique_ptr<CURLU, UrlFree> handle(curl->url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl->url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  if (curl->url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return std::nullopt;
  std::string lower(host);
  curl->free(host);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view(value);
}

// One transfer's bookkeeping, shared with libcurl's callbacks.
struct Transfer {
  enum class Stop { None, Status, DeclaredTooLarge, TooLarge, Interrupted };

  CURL* curl = nullptr;
  std::string body;
  Stop stop = Stop::None;
  std::uint64_t size = 0;
  bool body_started = false;
  // Whether the head of the latest response has ended (a failure after that is a failure
  // to read the body, not a missing response).
  bool head_complete = false;
};

long response_code(CURL* curl) {
  long code = 0;
  curl_api()->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// Whether the successful response whose head is complete declares a body over the limit
// (noted in `transfer`).
bool declares_too_much(Transfer* transfer) {
  const long code = response_code(transfer->curl);
  if (code < 200 || code > 299) return false;
  curl_off_t declared = -1;
  curl_api()->easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared <= 0 || static_cast<std::uint64_t>(declared) <= HttpCloudProvider::kMaxBytes) return false;
  transfer->stop = Transfer::Stop::DeclaredTooLarge;
  transfer->size = static_cast<std::uint64_t>(declared);
  return true;
}

// A declared length over the limit ends the transfer as soon as the head is complete: a
// server that then sends nothing cannot hold the load until the time-out.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) transfer->head_complete = false;
  if (line == "\r\n" || line == "\n") {
    transfer->head_complete = true;
    if (declares_too_much(transfer)) return 0;  // aborts the transfer
  }
  return size * count;
}

// The size limit is enforced here, while the body arrives, so that neither a declared
// length nor an endless chunked body is ever held beyond it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer->body_started) {
    transfer->body_started = true;
    const long code = response_code(transfer->curl);
    if (code < 200 || code > 299) {
      transfer->stop = Transfer::Stop::Status;  // the body of an error is not wanted
      return length == 0 ? 1 : 0;
    }
    if (declares_too_much(transfer)) return length == 0 ? 1 : 0;
  }
  if (transfer->body.size() + length > HttpCloudProvider::kMaxBytes) {
    transfer->stop = Transfer::Stop::TooLarge;
    transfer->size = transfer->body.size() + length;
    return length == 0 ? 1 : 0;
  }
  transfer->body.append(data, length);
  return length;
}

// Called while the transfer runs, also while it waits on a silent server: a host's request
// to stop (interruption.h) ends the transfer there.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  if (!interrupt_requested()) return 0;
  static_cast<Transfer*>(user)->stop = Transfer::Stop::Interrupted;
  return 1;  // aborts the transfer
}

// Sets every option the policy needs, for a GET (or a HEAD when `head`) of `target`.
// Returns the first option that could not be set: a client that cannot be configured must
// not run without its time-out or its certificate checks.
std::optional<std::string> configure(CURL* curl, const std::string& target, Transfer& transfer, char* error_buffer,
                                     bool head) {
  const bool https = target.starts_with("https://");
  std::optional<std::string> failure;
  auto set = [&](CURLoption option, auto value, const char* what) {
    if (failure) return;
    const CURLcode code = curl_api()->easy_setopt(curl, option, value);
    if (code != CURLE_OK) failure = fmt::format("{}: {}", what, curl_api()->easy_strerror(code));
  };
  set(CURLOPT_URL, target.c_str(), "URL");
  set(CURLOPT_ERRORBUFFER, error_buffer, "error buffer");
  set(CURLOPT_NOSIGNAL, 1L, "no signals");
  set(CURLOPT_TIMEOUT, HttpCloudProvider::kTimeoutSeconds, "time-out");
  set(CURLOPT_FOLLOWLOCATION, 1L, "redirects");
  set(CURLOPT_MAXREDIRS, HttpCloudProvider::kMaxRedirects, "redirect limit");
  set(CURLOPT_USERAGENT, HttpCloudProvider::kUserAgent, "user agent");
  set(CURLOPT_PROTOCOLS_STR, "http,https", "protocols");
  // No downgrade: what began on https ends on https.
  set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https", "redirect protocols");
  set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC), "authentication");
  set(CURLOPT_UNRESTRICTED_AUTH, 0L, "credentials on redirects");
  set(CURLOPT_SSL_VERIFYPEER, 1L, "peer verification");
  set(CURLOPT_SSL_VERIFYHOST, 2L, "host verification");
  // The conventional OpenSSL variables name other trusted roots (a company's, a test's);
  // they replace the system's, they never switch the check off.
  if (const std::string_view file = env("SSL_CERT_FILE"); !file.empty()) {
    set(CURLOPT_CAINFO, std::string(file).c_str(), "SSL_CERT_FILE");
  }
  if (const std::string_view dir = env("SSL_CERT_DIR"); !dir.empty()) {
    set(CURLOPT_CAPATH, std::string(dir).c_str(), "SSL_CERT_DIR");
  }
  // libcurl reads the lower-case http_proxy only (the upper-case one can be set by a request
  // to a CGI program); outside CGI the upper-case form is honoured too.
  if (!https && env("http_proxy").empty() && !env("HTTP_PROXY").empty() && env("REQUEST_METHOD").empty()) {
    set(CURLOPT_PROXY, std::string(env("HTTP_PROXY")).c_str(), "proxy");
  }
  set(CURLOPT_HEADERFUNCTION, on_header, "header callback");
  set(CURLOPT_HEADERDATA, &transfer, "header callback");
  set(CURLOPT_WRITEFUNCTION, on_body, "body callback");
  set(CURLOPT_WRITEDATA, &transfer, "body callback");
  set(CURLOPT_NOPROGRESS, 0L, "progress callback");
  set(CURLOPT_XFERINFOFUNCTION, on_progress, "progress callback");
  set(CURLOPT_XFERINFODATA, &transfer, "progress callback");
  if (head) set(CURLOPT_NOBODY, 1L, "HEAD request");
  return failure;
}

std::string client_error_text(CURLcode code, const char* error_buffer) {
  if (error_buffer[0] == '\0') return curl_api()->easy_strerror(code);
  std::string detail(error_buffer);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  return fmt::format("{} ({})", curl_api()->easy_strerror(code), detail);
}

bool starts_like_html(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decode_utf8(text, i, cp);
    if (length == 0 || !is_unicode_space(cp)) break;
    i += length;
  }
  const std::string_view rest = text.substr(i);
  return rest.starts_with("<!DOCTYPE") || rest.starts_with("<html") || rest.starts_with("<HTML");
}

std::string lower_copy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

}  // namespace

std::string normalize_dropbox_url(std::string_view url) {
  const auto host = parsed_host(url);
  const bool dropbox = host && (*host == "dropbox.com" || host->ends_with(".dropbox.com"));
  if (!dropbox) return std::string(url);
  std::string text(url);
  if (text.find("dl=0") != std::string::npos) {
    for (std::size_t at = text.find("dl=0"); at != std::string::npos; at = text.find("dl=0", at + 4)) {
      text[at + 3] = '1';
    }
    return text;
  }
  if (text.find("dl=") == std::string::npos) text += text.find('?') != std::string::npos ? "&dl=1" : "?dl=1";
  return text;
}

bool is_loopback_url(std::string_view url) {
  const auto host = parsed_host(url);
  if (!host) return false;
  if (*host == "localhost") return true;
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    in6_addr address{};
    const std::string inner = host->substr(1, host->size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return inet_pton(AF_INET, host->c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

std::string_view http_reason_phrase(unsigned status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "Unknown error";
  }
}

HttpCloudProvider::HttpCloudProvider(SharedErrorManager error_manager) : error_manager_(std::move(error_manager)) {}

Result<std::string, CloudDownloadError> HttpCloudProvider::download(const std::string& url) {
  redirected_to_.reset();
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return Err(CloudDownloadError::invalid_url(url, "URL must start with http:// or https://"));
  }
  // libcurl would request the URL only up to the NUL: another file than the one named.
  if (url.find('\0') != std::string::npos) return Err(CloudDownloadError::invalid_url(url, "embedded null byte"));
  if (url.starts_with("http://") && !is_loopback_url(url)) {
    error_manager_->log_warning(
        fmt::format("SECURITY WARNING: Using insecure HTTP for cloud import '{}'. Use HTTPS for production to "
                    "prevent man-in-the-middle attacks.",
                    url));
  }
  const std::string target = normalize_dropbox_url(url);
  if (target != url) error_manager_->log_debug(fmt::format("Processed Dropbox URL: {} -> {}", url, target));
  if (curl_api() == nullptr) {
    return Err(CloudDownloadError::other(target, fmt::format("Failed to configure the HTTP client: {}",
                                                             curl_missing_text())));
  }

  int wait_seconds = kFirstWaitSeconds;
  for (int attempt = 1;; ++attempt) {
    error_manager_->log_debug(fmt::format("Downloading from {} (attempt {}/{})", target, attempt, kAttempts));
    Transfer transfer;
    const Easy curl(curl_api()->easy_init());
    if (!curl) return Err(CloudDownloadError::other(target, "Failed to configure the HTTP client: out of memory"));
    transfer.curl = curl.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (auto failure = configure(curl.get(), target, transfer, error_buffer, /*head=*/false)) {
      return Err(CloudDownloadError::other(target, fmt::format("Failed to configure the HTTP client: {}", *failure)));
    }
    const CURLcode result = curl_api()->easy_perform(curl.get());
    const long code = response_code(curl.get());

    switch (transfer.stop) {
      case Transfer::Stop::Status:
        return Err(CloudDownloadError::http_status(static_cast<std::uint16_t>(code), target,
                                                   std::string(http_reason_phrase(static_cast<unsigned>(code)))));
      case Transfer::Stop::DeclaredTooLarge:
      case Transfer::Stop::TooLarge:
        return Err(CloudDownloadError::too_large(transfer.size, kMaxBytes, target));
      case Transfer::Stop::Interrupted:
        return Err(CloudDownloadError::other(target, std::string(kInterruptedText)));
      case Transfer::Stop::None:
        break;
    }

    // A failure after a redirect's head is a failure to reach the next hop: no answer yet.
    const bool redirecting = code >= 300 && code <= 399 && result != CURLE_OK;
    const bool got_response = transfer.head_complete && code >= 100 && !redirecting;
    if (result != CURLE_OK && !got_response) {
      const std::string text = client_error_text(result, error_buffer);
      if (attempt < kAttempts) {
        error_manager_->log_warning(
            fmt::format("Download failed (attempt {}), retrying in {}s: {}", attempt, wait_seconds, text));
        // Waited in short steps, so that a request to stop is heard meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
        while (std::chrono::steady_clock::now() < until) {
          if (interrupt_requested()) return Err(CloudDownloadError::other(target, std::string(kInterruptedText)));
          std::this_thread::sleep_for(kInterruptPollStep);
        }
        wait_seconds *= 2;
        continue;
      }
      if (result == CURLE_OPERATION_TIMEDOUT) {
        return Err(CloudDownloadError::timeout(static_cast<std::uint64_t>(kTimeoutSeconds), target));
      }
      const std::string lower = lower_copy(text);
      long connect_code = 0;
      curl_api()->easy_getinfo(curl.get(), CURLINFO_HTTP_CONNECTCODE, &connect_code);
      const bool firewall = result == CURLE_COULDNT_CONNECT || lower.find("connection refused") != std::string::npos ||
                            lower.find("network unreachable") != std::string::npos;
      const bool proxy = result == CURLE_COULDNT_RESOLVE_PROXY || connect_code == 407 ||
                         lower.find("proxy") != std::string::npos;
      return Err(CloudDownloadError::network(target, text, firewall, proxy));
    }

    if (code < 200 || code > 299) {
      return Err(CloudDownloadError::http_status(static_cast<std::uint16_t>(code), target,
                                                 std::string(http_reason_phrase(static_cast<unsigned>(code)))));
    }
    curl_off_t declared = -1;
    curl_api()->easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > 0 && static_cast<std::uint64_t>(declared) > kMaxBytes) {
      return Err(CloudDownloadError::too_large(static_cast<std::uint64_t>(declared), kMaxBytes, target));
    }
    if (result != CURLE_OK) {
      return Err(CloudDownloadError::other(
          target, fmt::format("Failed to read response body: {}", client_error_text(result, error_buffer))));
    }

    char* content_type = nullptr;
    curl_api()->easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &content_type);
    const std::string label = content_type == nullptr ? std::string() : charset_of_content_type(content_type);
    const std::string_view body = transfer.body;
    const bool marked = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF");
    // A charset the decoder does not know, or one whose every byte decodes to U+FFFD, is
    // refused naming it: decoded as UTF-8 instead, the text would load with U+FFFD in place
    // of what was written.
    const std::string_view encoding = label.empty() ? std::string_view("UTF-8") : encoding_for_alias(label);
    if (!marked && (encoding.empty() || encoding == "replacement"))
      return Err(CloudDownloadError::other(
          target, fmt::format("The Content-Type names the charset '{}', which {}; serve the file as UTF-8", label,
                              encoding.empty() ? "is not a known text encoding" : "cannot be decoded")));
    // A body meant as UTF-8 (named so, or naming no charset, like a source file on disk) that
    // is not is refused naming the byte, as the same file on disk is.
    if (encoding == "UTF-8" && !marked && !is_valid_utf8(body))
      return Err(CloudDownloadError::other(target, invalid_utf8_error(body)));
    std::string text = decode_text(body, encoding);
    std::string().swap(transfer.body);
    if (text.size() > kMaxBytes) return Err(CloudDownloadError::too_large(text.size(), kMaxBytes, target));
    if (starts_like_html(text)) {
      return Err(CloudDownloadError::html_response(
          target,
          "Received HTML instead of file content. This may be a preview page. For Dropbox, ensure the URL has the "
          "'dl=1' parameter."));
    }
    long redirects = 0;
    char* effective = nullptr;
    curl_api()->easy_getinfo(curl.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    curl_api()->easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
    if (redirects > 0 && effective != nullptr) redirected_to_ = std::string(effective);
    error_manager_->log_debug(fmt::format("Downloaded {} bytes from {}", text.size(), target));
    return text;
  }
}

bool HttpCloudProvider::exists(const std::string& url) {
  const std::string target = normalize_dropbox_url(url);
  Transfer transfer;
  const Easy curl(curl_api() != nullptr ? curl_api()->easy_init() : nullptr);
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string failure;
  if (curl_api() == nullptr) {
    failure = curl_missing_text();
  } else if (!curl) {
    failure = "out of memory";
  } else {
    transfer.curl = curl.get();
    if (auto configured = configure(curl.get(), target, transfer, error_buffer, /*head=*/true)) {
      failure = *configured;
    } else if (const CURLcode result = curl_api()->easy_perform(curl.get()); result != CURLE_OK) {
      failure = client_error_text(result, error_buffer);
    }
  }
  if (!failure.empty()) {
    error_manager_->log_debug(fmt::format("File existence check failed for {}: {}", url, failure));
    return false;
  }
  const long code = response_code(curl.get());
  return code >= 200 && code <= 299;
}

}  // namespace zelk
