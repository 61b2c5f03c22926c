#include "Compiler/ImportsResolution/cloud_provider.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::QuietManager;

// Only links whose host is the Dropbox service are rewritten, never a URL that merely
// mentions it; then dl=0 becomes dl=1 and a link without dl= gains it.
TEST(CloudProviderUrls, DropboxLinksAreRewrittenByHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.dropbox.com/s/k/a.zelk?dl=0", "https://www.dropbox.com/s/k/a.zelk?dl=1"},
      {"https://dropbox.com/s/k/a.zelk", "https://dropbox.com/s/k/a.zelk?dl=1"},
      {"https://WWW.DROPBOX.COM/s/k/a.zelk?x=1", "https://WWW.DROPBOX.COM/s/k/a.zelk?x=1&dl=1"},
      {"https://www.dropbox.com/s/k/a.zelk?dl=1", "https://www.dropbox.com/s/k/a.zelk?dl=1"},
      {"https://www.dropbox.com/s/k/a.zelk?dl=2", "https://www.dropbox.com/s/k/a.zelk?dl=2"},
      {"https://h.org/dropbox.com/a.zelk?dl=0", "https://h.org/dropbox.com/a.zelk?dl=0"},
      {"https://dropbox.com.h.org/a.zelk", "https://dropbox.com.h.org/a.zelk"},
      {"https://notdropbox.com/a.zelk", "https://notdropbox.com/a.zelk"},
      {"https://www.dropbox.com@h.org/a.zelk", "https://www.dropbox.com@h.org/a.zelk"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(normalize_dropbox_url(url), expected) << url;
}

// The plain-HTTP warning is skipped for this machine only, judged by the parsed host.
TEST(CloudProviderUrls, LoopbackIsJudgedByTheParsedHost) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost/a.zelk", true},          {"http://LocalHost:8080/a.zelk", true},
      {"http://127.0.0.1/a.zelk", true},          {"http://127.45.6.7:81/a.zelk", true},
      {"http://127.1/a.zelk", true},              {"http://[::1]:8080/a.zelk", true},
      {"http://[0:0:0:0:0:0:0:1]/a.zelk", true},  {"http://h.org/localhost/a.zelk", false},
      {"http://127.0.0.1.h.org/a.zelk", false},   {"http://127.0.0.1@h.org/a.zelk", false},
      {"http://localhost.h.org/a.zelk", false},   {"http://128.0.0.1/a.zelk", false},
      {"http://[::2]/a.zelk", false},             {"not a url", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_url(url), loopback) << url;
}

TEST(CloudProviderUrls, ReasonPhrases) {
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http_reason_phrase(299), "Unknown error");
}

// Only http:// and https:// (exact case) are downloaded; anything else fails before any
// request, without a log line.
TEST(CloudProvider, OtherSchemesFailAtOnce) {
  QuietManager quiet;
  HttpCloudProvider provider(quiet.manager);
  for (const char* url : {"HTTPS://127.0.0.1:1/a.zelk", "", "ftp://127.0.0.1/a.zelk", "file:///etc/hostname"}) {
    auto result = provider.download(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().to_string(),
              fmt::format("Invalid URL '{}': URL must start with http:// or https://", url));
  }
  // libcurl would request a URL only up to a NUL in it: such a URL is refused as well.
  const std::string with_nul = std::string("http://127.0.0.1:1/a.zelk") + '\0' + ".zelk";
  auto result = provider.download(with_nul);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), fmt::format("Invalid URL '{}': embedded null byte", with_nul));
  EXPECT_TRUE(quiet.lines->empty());
}

// One canned answer per connection on 127.0.0.1, for `count` connections; records the
// request line of each.
class CannedServer {
 public:
  CannedServer(std::string response, int count) : response_(std::move(response)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        request_lines_.push_back(request.substr(0, request.find("\r\n")));
        ::send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~CannedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    finish();
    ::close(fd_);
  }
  /// Waits until the server has answered its connections.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const char* path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  const std::vector<std::string>& request_lines() const { return request_lines_; }

 private:
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> request_lines_;
};

// `exists` sends one HEAD request and answers from its status, never failing.
TEST(CloudProvider, ExistsAsksWithOneHeadRequest) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  QuietManager quiet;
  quiet.manager->configure([] {
    ErrorManagerSettings settings;
    settings.debug_mode = DebugMode::Regular;
    return settings;
  }());
  HttpCloudProvider provider(quiet.manager);
  CannedServer found("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1);
  EXPECT_TRUE(provider.exists(found.url("/a.zelk")));
  found.finish();
  EXPECT_EQ(found.request_lines(), std::vector<std::string>{"HEAD /a.zelk HTTP/1.1"});
  CannedServer missing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 1);
  EXPECT_FALSE(provider.exists(missing.url("/b.zelk")));
  EXPECT_FALSE(quiet.logged("Debug", "File existence check failed"));

  std::string closed_url;
  {
    CannedServer gone("", 0);
    closed_url = gone.url("/c.zelk");
  }
  EXPECT_FALSE(provider.exists(closed_url));
  EXPECT_TRUE(quiet.logged("Debug", "File existence check failed for " + closed_url + ": "));
}

}  // namespace
}  // namespace zelk
