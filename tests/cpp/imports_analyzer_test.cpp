/*
 * Checks which import declarations ImportsAnalyzer refuses and which it only warns about, without
 * touching any file or network address. Declarations are built by hand through local and cloud,
 * passed to check, and the log lines captured by the QuietManager are boiled down by findings to a
 * single string. Each row thus compares three things: the returned error count, the ordered
 * messages, and the number of records the manager keeps.
 */
#include "Compiler/Core/SectionAnalyzers/imports_analyzer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "semantic_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Names an alias is compared with for the shadowing warning. Case matters: 'Math' is warned about,
// while 'math' passes.
const std::vector<std::string> kStatics = {"Qel", "Math", "DateTime", "Array", "Random", "Enum", "Guid", "IpAddress"};

// No hash and an empty hash are different inputs: nullopt stands for an import without a 'verify'
// clause and draws no finding, while "" is reported as an empty verify hash.
ImportDeclaration local(std::string alias, std::string path, std::optional<std::string> hash = std::nullopt) {
  return ImportDeclaration{std::move(alias), std::move(path), std::move(hash), {}, false};
}
// The final true marks the declaration as a cloud import, which selects the URL checks instead of
// those for local paths.
ImportDeclaration cloud(std::string alias, std::string url) {
  return ImportDeclaration{std::move(alias), std::move(url), std::nullopt, {}, true};
}

// "[Level] message" of every ImportsAnalyzer line, joined by " | ".
std::string findings(const QuietManager& q) {
  std::string out;
  for (const auto& line : *q.lines) {
    // Lines without this tag come from elsewhere and are skipped. The tag and its trailing space
    // are 18 characters, hence the offset used below to reach the message.
    auto at = line.find("[ImportsAnalyzer] ");
    if (at == std::string::npos) continue;
    auto level_end = line.find("] [");
    // The level is the second bracketed field. In "[x] [Error] [ImportsAnalyzer] ..." the first "]
    // [" is at 2, the level starts at 5 and its closing bracket is at 10, giving a length of 10 -
    // 3 - 2 = 5.
    std::string level = line.substr(level_end + 3, line.find(']', level_end + 3) - level_end - 3);
    std::string text = line.substr(at + 18);
    // Cuts from the last escape character on, which removes a closing terminal colour code along
    // with anything behind it. Newlines that stood before the code are left at the end and are
    // trimmed next.
    if (auto esc = text.rfind('\x1b'); esc != std::string::npos) text.erase(esc);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The separator goes in front of every finding but the first, so a declaration without
    // findings yields an empty string.
    if (!out.empty()) out += " | ";
    out += level + ": " + text;
  }
  return out;
}

TEST(ImportsAnalyzer, FindingsTable) {
  // Valid digest lengths for sha256 and sha512. Dropping one character with substr(1) gives the 63
  // of the length row; the sha512 row puts a 'g' in its place, so there only the character is
  // wrong.
  const std::string h64(64, 'a');
  const std::string h128(128, 'b');
  struct Case {
    std::vector<ImportDeclaration> decls;
    std::size_t errors;
    std::string lines;
  };
  // Findings appear in declaration order, and the repeated-path warning follows those of the
  // single imports, as the two ftp rows show. An error in one part does not hide a finding in
  // another: an empty alias is reported together with the path's wrong ending. Strings with a NUL
  // need an explicit length (8 for the path, 54 for the message), because a plain literal would be
  // cut at the NUL.
  const std::vector<Case> cases = {
      {{local("util", "lib/util.zelk")}, 0, ""},
      {{local("_a1", "a.zelk"), local("\xC3\xA9t\xC3\xA9", "b.zelk")}, 0, ""},
      {{local("1a", "a.zelk")}, 1,
       "Error: Invalid import alias '1a': must be a valid identifier (letters, digits, underscores; must not start "
       "with a digit)"},
      {{local("my-lib", "a.zelk")}, 1,
       "Error: Invalid import alias 'my-lib': must be a valid identifier (letters, digits, underscores; must not start "
       "with a digit)"},
      {{local("a", "x.zelk"), local("a", "y.zelk")}, 1, "Error: Duplicate import alias 'a': each alias must be unique"},
      {{local("Math", "m.zelk"), local("math", "n.zelk"), local("IpAddress", "i.zelk")}, 0,
       "Warning: Import alias 'Math' shadows a built-in static object | "
       "Warning: Import alias 'IpAddress' shadows a built-in static object"},
      {{local("", "lib.txt")}, 1,
       "Error: Import alias cannot be empty (path: 'lib.txt') | Warning: Import '' path 'lib.txt' does not end in .zelk"},
      {{local("a", "")}, 1, "Error: Import path for alias 'a' cannot be empty"},
      {{local("a", "HTTPS://x.org/a.zelk")}, 1,
       "Error: Import 'a' path 'HTTPS://x.org/a.zelk' looks like a URL but was not declared with 'from_cloud'. Use "
       "'from_cloud' for HTTP/HTTPS imports."},
      {{local("a", "/abs/a.zelk"), local("b", "C:/b.zelk")}, 0,
       "Warning: Import 'a' uses an absolute path '/abs/a.zelk'. Relative paths are preferred for portability. | "
       "Warning: Import 'b' uses an absolute path 'C:/b.zelk'. Relative paths are preferred for portability."},
      {{local("a", std::string("a\0b.zelk", 8))}, 1,
       std::string("Error: Import 'a' path 'a\0b.zelk' contains a null byte", 54)},
      {{local("a", "x.zelk"), local("b", "x.zelk")}, 0, "Warning: Path 'x.zelk' is imported more than once"},
      {{cloud("c", "HTTP://x.org/A.ZELK")}, 0,
       "Warning: Cloud import 'c' uses insecure HTTP. Use HTTPS for non-local URLs."},
      {{cloud("c", "http://localhost:8080/a.zelk")}, 0, ""},
      {{cloud("c", "https://x.org")}, 0, "Warning: Cloud import 'c' URL 'https://x.org' has no path component"},
      {{cloud("c", "https://x.org/a.zelk?v=2")}, 0, ""},
      {{cloud("c", "https://x.org/a.txt")}, 0, "Warning: Cloud import 'c' URL 'https://x.org/a.txt' does not end in .zelk"},
      {{cloud("c", "https:///a.zelk")}, 1, "Error: Cloud import 'c' has no hostname in URL 'https:///a.zelk'"},
      {{cloud("c", "ftp://h/a.zelk"), cloud("d", "ftp://h/a.zelk")}, 2,
       "Error: Cloud import 'c' must use http:// or https://. Got: 'ftp://h/a.zelk' | "
       "Error: Cloud import 'd' must use http:// or https://. Got: 'ftp://h/a.zelk' | "
       "Warning: Path 'ftp://h/a.zelk' is imported more than once"},
      {{local("a", "a.zelk", "sha256:" + h64), local("b", "b.zelk", "SHA512:" + h128)}, 0, ""},
      {{local("a", "a.zelk", "")}, 1,
       "Error: Import 'a' has an empty verify hash. Remove the 'verify' clause or provide a valid hash."},
      {{local("a", "a.zelk", "sha256:" + h64.substr(1))}, 1, "Error: Import 'a' sha256 hash must be 64 hex characters, got 63"},
      {{local("a", "a.zelk", "SHA512:" + h128.substr(1) + "g")}, 1,
       "Error: Import 'a' verify hash 'SHA512:" + h128.substr(1) + "g' contains non-hex characters"},
      {{local("a", "a.zelk", "md5:abc")}, 1,
       "Error: Import 'a' uses unsupported hash algorithm 'md5'. Supported: sha256, sha512"},
      {{local("a", "a.zelk", "sha256:ab:cd")}, 1,
       "Error: Import 'a' verify hash 'sha256:ab:cd' is malformed. Expected format: 'algorithm:hexstring' (e.g. "
       "'sha256:abc123...')"},
  };
  for (const auto& c : cases) {
    // A new manager and analyzer for each row keep log lines and error records from carrying over
    // into the next comparison.
    QuietManager q;
    ImportsAnalyzer analyzer(q.manager, false, false, kStatics);
    // The count covers errors only: the row with 'Math' and 'IpAddress' logs two warnings and
    // still expects 0.
    EXPECT_EQ(analyzer.check(c.decls), c.errors) << c.lines;
    EXPECT_EQ(findings(q), c.lines);
    // Each error is logged, and kept as a record without a log line of its own, so that a
    // failure's detail can give the reason; warnings are only logged.
    EXPECT_EQ(q.manager->semantic_errors().size(), c.errors);
  }
}

}  // namespace
}  // namespace zelk
