#include "Compiler/VersionControl/forward_compatibility.h"

#include <gtest/gtest.h>

#include "parser_test_support.h"

namespace zelk {
namespace {

using testing_support::QuietManager;

struct ProcessLog {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  ProcessLog() {
    auto sink = lines;
    ERROR_MANAGER()->set_log_sink([sink](std::string_view line) { sink->emplace_back(line); });
  }
  ~ProcessLog() { ERROR_MANAGER()->set_log_sink([](std::string_view) {}); }
  std::string joined() const {
    std::string out;
    for (const auto& l : *lines) {
      // Keep "[Level] message" without the time stamp and colour codes.
      auto level = l.find("] [");
      std::string tail = level == std::string::npos ? l : l.substr(level + 2);
      if (auto esc = tail.rfind('\x1b'); esc != std::string::npos) tail.erase(esc);
      while (!tail.empty() && tail.back() == '\n') tail.pop_back();
      if (!out.empty()) out += " | ";
      out += tail;
    }
    return out;
  }
};

// Known sections are supported when the version enables "<name>_section"; leading '@'s and
// letter case do not matter; anything else is unknown and refused without a mode.
TEST(ForwardCompatibility, KnownAndUnknownNamesWithoutMode) {
  ProcessLog log;
  const std::pair<const char*, bool> cases[] = {
      {"ENUMS", true},  {"enums", true}, {"@ENUMS", true}, {"@@Enums", true}, {"quickfuncs", true},
      {"\xC5\xBF" "ecurity", true},  // long s upper-cases to S
      {"@", false},     {" ENUMS", false}, {"", false},    {"FOO", false},   {"CONFIGS", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(ForwardCompatibilityManager::is_section_supported(ForwardCompatibilityManager::kNoMode, name), expected)
        << name;
  }
  EXPECT_TRUE(log.lines->empty());
}

TEST(ForwardCompatibility, KnownSectionFollowsTheVersionFeatures) {
  VersionManager manager = VersionManager::init_default();
  EXPECT_TRUE(ForwardCompatibilityManager::is_section_supported(manager, 255, "DLM"));
  manager.features.erase("dlm_section");
  EXPECT_FALSE(ForwardCompatibilityManager::is_section_supported(manager, 0, "DLM"));
  EXPECT_FALSE(ForwardCompatibilityManager::is_section_supported(manager, 2, "dlm"));
}

// Unknown names with a mode: Strict refuses with an error line, BestEffort and Permissive
// tolerate with warnings; the empty name is refused silently in every mode.
TEST(ForwardCompatibility, UnknownNameLogLinesPerMode) {
  struct Case {
    std::uint8_t mode;
    bool expected;
    const char* lines;
  };
  const Case cases[] = {
      {0, false, "[Info] Processing unknown element: section::FOO | [Error] Unknown section 'FOO' not supported in v1.0.0"},
      {1, true, "[Info] Processing unknown element: section::FOO | [Warning] Ignoring unknown section: FOO"},
      {2, true,
       "[Info] Processing unknown element: section::FOO | [Warning] Unknown section 'FOO' - using tolerant handling | "
       "[Warning] Ignoring unknown section: FOO"},
      {7, true,
       "[Info] Processing unknown element: section::FOO | [Warning] Unknown section 'FOO' - using tolerant handling | "
       "[Warning] Ignoring unknown section: FOO"},
  };
  for (const auto& c : cases) {
    ProcessLog log;
    EXPECT_EQ(ForwardCompatibilityManager::is_section_supported(c.mode, "@foo"), c.expected);
    EXPECT_EQ(log.joined(), c.lines) << int(c.mode);
  }
  for (std::uint8_t mode : {0, 1, 2}) {
    ProcessLog log;
    EXPECT_FALSE(ForwardCompatibilityManager::is_section_supported(mode, ""));
    EXPECT_TRUE(log.lines->empty());
  }
  EXPECT_FALSE(ERROR_MANAGER()->has_errors());
}

}  // namespace
}  // namespace zelk
