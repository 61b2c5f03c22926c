// Shared by the data lifecycle module tests: byte helpers, and a fixture that keeps the
// process-wide manager's log lines and starts every test with empty record lists (the
// modules log and report there).
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorManager/error_manager.h"

namespace zelk::testing_support {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

/// The whole content of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// The permission bits of a file.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

/// Text with some structure, like a packed script: compressible, not trivial.
inline std::vector<std::uint8_t> sample_text(std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (std::size_t i = 0; out.size() < size; ++i) {
    const std::string line = "service_" + std::to_string(i) + ".port = " + std::to_string(8000 + i * 7 % 1000) +
                             ", host = \"db-" + std::to_string(i % 97) + ".internal\"\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(size);
  return out;
}

class DlmModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ERROR_MANAGER()->clear();
    auto sink = lines_;
    ERROR_MANAGER()->set_log_sink([sink](std::string_view line) { sink->emplace_back(line); });
  }
  void TearDown() override { ERROR_MANAGER()->set_log_sink([](std::string_view) {}); }

  /// The DLM records reported since the test began.
  static std::vector<DLMErrorRecord> dlm_errors() { return ERROR_MANAGER()->dlm_errors(); }
  /// True when a line at `level` contains `text`.
  bool logged(std::string_view level, std::string_view text) const {
    for (const auto& line : *lines_)
      if (line.find("[" + std::string(level) + "]") != line.npos && line.find(text) != line.npos) return true;
    return false;
  }
  std::size_t count_logged(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : *lines_) n += line.find(text) != line.npos;
    return n;
  }

  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

/// A fresh folder per test (`dir_`, removed afterwards) and no password in the environment.
class DlmFolderTest : public DlmModuleTest {
 protected:
  void SetUp() override {
    DlmModuleTest::SetUp();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("zelk_{}_{}_{}", test->test_suite_name(), ::getpid(), counter_++);
    std::filesystem::create_directories(dir_);
    ::unsetenv("ZELK_DLM_PASSWORD");
  }
  void TearDown() override {
    ::unsetenv("ZELK_DLM_PASSWORD");
    std::filesystem::remove_all(dir_);
    DlmModuleTest::TearDown();
  }

  std::filesystem::path dir_;
  static inline int counter_ = 0;
};

}  // namespace zelk::testing_support
