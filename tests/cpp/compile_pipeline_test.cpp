#include "Runtime/compile_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/resolution_stages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A manager whose log lines are kept instead of written to standard error.
struct Capture {
  SharedErrorManager manager = ErrorManager::new_shared();
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();

  Capture() {
    auto sink = lines;
    manager->set_log_sink([sink](std::string_view line) { sink->emplace_back(line); });
  }
  bool logged(std::string_view text) const {
    for (const auto& l : *lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

Result<QelScript> compile(const Capture& c, std::string_view source, const CompileStages& stages = {}) {
  return compile_source(c.manager, source, "<string_input>", CompatibilityMode::Strict, stages);
}

std::string dump_data(const QelScript& script) {
  std::string out;
  if (!script.data) return "<no DATA>";
  for (const DataEntry& e : script.data->entries) out += e.to_debug_string() + "\n";
  return out;
}

constexpr const char* kContinue = "@CONFIG(error_handling -> \"continue\")\n";

// Each failure of a stage comes back as one exact text; lists use the bracketed notation.
TEST(CompilePipelineTest, FailureTextsOfTheFrontEndAndTheAnalysis) {
  struct Case {
    std::string source;
    const char* error;
  };
  const Case cases[] = {
      // In Halt mode (the default) a lexer or parser record fails the compile with its
      // message and position, never "success with a hole".
      {"@DATA(a = \"unterminated)", "Parse failed: Unterminated string literal (line 1, column 11)"},
      {"@DATA(a = 5 b = )", "Parse failed: Expected property value after '=' in property 'b' (line 1, column 17)"},
      {"@DATA(x = 1)\n@DATA(y = 2)",
       "Parse failed: Section @DATA appears more than once, first at line 1, column 1 (line 2, column 1)"},
      {"@DATA(\n  a = [1, 2\n     3])", "Parse failed: Expected ',' or ']' in array literal (line 3, column 6)"},
      // A failure of the parser's own, without a record, keeps its text.
      {"x = 1", "Parse failed: Expected section keyword, found: the name 'x' (line 1, column 1)"},
      {"@CONFIG(features -> \"basic\")\n@ENUMS(A { B })\n@DATA(x = 1)",
       "Parse failed: @ENUMS is not allowed with current feature settings"},
      {std::string(kContinue) + "@DATA(a = 5, a = 6, x = [1, 2.5])",
       "Semantic analysis failed: [\"Flat property 'a' is defined more than once in @DATA. Each flat property name "
       "must be unique.\", \"Array in property 'x' contains mixed types: Int and Double\"]"},
  };
  for (const Case& c : cases) {
    Capture capture;
    auto r = compile(capture, c.source);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), c.error) << c.source;
  }
}

// The analysis failure lists at most 50 messages and counts the rest in one more item, so
// a source full of errors cannot make a message as large as itself.
TEST(CompilePipelineTest, AnalysisFailureListsAtMostFiftyMessages) {
  for (std::size_t errors : {kMaxListedErrors, kMaxListedErrors + 7}) {
    std::string source = std::string(kContinue) + "@DATA(a = 1";
    for (std::size_t i = 0; i < errors; ++i) source += ", a = 1";
    source += ")";
    Capture capture;
    auto r = compile(capture, source);
    ASSERT_FALSE(r);
    const std::string& text = r.error();
    const auto listed = [&text] {
      std::size_t n = 0;
      for (std::size_t at = text.find("Flat property"); at != std::string::npos; at = text.find("Flat property", at + 1))
        ++n;
      return n;
    }();
    EXPECT_EQ(listed, kMaxListedErrors) << errors;
    const bool counted = text.ends_with("\"... and 7 more errors\"]");
    EXPECT_EQ(counted, errors > kMaxListedErrors) << text.substr(text.size() - 60);
  }
}

// Continue mode keeps what could be read: the same syntax errors do not fail the compile.
TEST(CompilePipelineTest, ContinueModeCompilesPastSyntaxErrors) {
  for (const char* data : {"@DATA(a = \"unterminated)", "@DATA(a = 5 b = , c = 3)"}) {
    Capture capture;
    auto r = compile(capture, std::string(kContinue) + data);
    ASSERT_TRUE(r) << data << ": " << r.error();
    EXPECT_TRUE(r->data);
  }
}

TEST(CompilePipelineTest, ConfiguresTheManagerFromConfigWithTheSourceName) {
  Capture capture;
  auto r = compile_source(capture.manager, std::string(kContinue) + "@DATA(a = 1)", "dir/app.zelk",
                          CompatibilityMode::Permissive);
  ASSERT_TRUE(r) << r.error();
  const ErrorManagerSettings s = capture.manager->settings();
  EXPECT_EQ(s.source_path, "dir/app.zelk");
  EXPECT_EQ(s.error_handling, ErrorHandlingMode::Continue);
  // The CONFIG section's own mode (default Strict), not the lexer's compile mode.
  EXPECT_EQ(s.compatibility_mode, CompatibilityMode::Strict);
}

// Outcomes of the enhancement and resolution stages, driven through stand-in stages.
TEST(CompilePipelineTest, OutcomesOfEnhancementAndResolution) {
  const std::string source = "@ENUMS(Color { Red })\n@DATA(c = Color.Red)";
  {
    CompileStages stages;
    stages.resolve = [](QelScript, const SymbolTable&, const StageContext&, auto) {
      ResolutionOutcome o;
      o.errors = {"Call 'f' failed: \"bad\"", "tab\there"};
      return o;
    };
    Capture capture;
    auto r = compile(capture, source, stages);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), R"(Value resolution failed: ["Call 'f' failed: \"bad\"", "tab\there"])");
  }
  {
    CompileStages stages;
    stages.resolve = [](QelScript, const SymbolTable&, const StageContext&, auto) {
      ResolutionOutcome o;
      o.success = true;
      o.calls_resolved = 3;
      return o;
    };
    Capture capture;
    auto r = compile(capture, source, stages);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Resolution succeeded but AST is None");
    EXPECT_TRUE(capture.logged("Value resolution complete: 3 calls resolved"));
  }
  {
    // Enhancement issues are a warning only; its tree is used from then on.
    CompileStages stages;
    stages.enhance = [](QelScript script, const SemanticAnalysisResult&, const StageContext&) {
      EnhancementOutcome o{std::move(script)};
      o.success = false;
      o.issues = 2;
      return o;
    };
    Capture capture;
    auto r = compile(capture, source, stages);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(capture.logged("AST enhancement had 2 issue(s) - continuing with best-effort result"));
  }
}

// Resolution runs only when there is DATA and something to resolve with: a QUICKFUNCS
// section, a declared enum, or an imported namespace with functions or enums.
class ResolutionDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk_pipeline_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "with_enum.zelk") << "@ENUMS(Mode { On })\n@DATA(x = 1)";
    std::ofstream(dir_ / "plain.zelk") << "@DATA(x = 1)";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Whether the resolution stage was called for `source`, compiled as if from `dir_`.
  bool resolution_ran(const std::string& source, bool* skip_logged) {
    bool called = false;
    CompileStages stages;
    stages.resolve = [&called](QelScript script, const SymbolTable&, const StageContext&, auto) {
      called = true;
      ResolutionOutcome o;
      o.success = true;
      o.script = std::move(script);
      return o;
    };
    Capture capture;
    auto r = compile_source(capture.manager, source, (dir_ / "main.zelk").string(), CompatibilityMode::Strict, stages);
    EXPECT_TRUE(r) << source << ": " << (r ? "" : r.error());
    *skip_logged = capture.logged("Skipping value resolution (no functions, no enums, or no data)");
    return called;
  }

  fs::path dir_;
};

TEST_F(ResolutionDecisionTest, RunsOnlyWithDataAndSomethingToResolve) {
  struct Case {
    const char* source;
    bool runs;
  };
  const Case cases[] = {
      {"@DATA(x = 1, y = [1, 2])", false},
      {"@DATA(x = 1, y = x)", true},  // a name resolves without any function or enum
      {"@ENUMS(Color { Red })", false},  // no DATA
      {"@ENUMS()\n@DATA(x = 1)", false},  // an ENUMS section without enums
      {"@ENUMS(Color { Red })\n@DATA(x = 1)", true},
      {"@ENUMS(Color { Red })\n@DATA()", true},  // an empty DATA section counts
      {"@IMPORTS(lib from \"with_enum.zelk\")\n@DATA(x = 1)", true},
      {"@IMPORTS(lib from \"plain.zelk\")\n@DATA(x = 1)", false},
  };
  for (const Case& c : cases) {
    bool skip_logged = false;
    EXPECT_EQ(resolution_ran(c.source, &skip_logged), c.runs) << c.source;
    EXPECT_EQ(skip_logged, !c.runs) << c.source;
  }
}

// Arrays are homogenised last, after resolution or in its place: a stage that leaves a list
// of mixed numbers (as a resolved call can) ends with one numeric kind.
TEST(CompilePipelineTest, HomogenisesArraysWhetherOrNotResolutionRan) {
  auto mixed = [](QelScript& script) {
    std::vector<AstValue> items;
    items.push_back(AstValue::Integer{1, {}});
    items.push_back(AstValue::Double{2.5, {}});
    script.data->entries.push_back(DataEntry::SimpleProperty{"m", std::nullopt, AstValue::Array{std::move(items), {}}, {}});
  };
  for (const char* source : {"@DATA(x = 1)", "@ENUMS(Color { Red })\n@DATA(x = 1)"}) {
    CompileStages stages;
    stages.enhance = [&](QelScript script, const SemanticAnalysisResult&, const StageContext&) {
      mixed(script);
      return EnhancementOutcome{std::move(script)};
    };
    Capture capture;
    auto r = compile(capture, source, stages);
    ASSERT_TRUE(r) << r.error();
    const std::string dump = dump_data(*r);
    EXPECT_NE(dump.find("Array { values: [Double { value: 1"), std::string::npos) << dump;
  }
  // A list the resolution stage itself leaves mixed, in a source with nothing to compute.
  CompileStages stages;
  stages.resolve = [&](QelScript script, const SymbolTable&, const StageContext&, std::chrono::steady_clock::time_point) {
    mixed(script);
    ResolutionOutcome outcome;
    outcome.success = true;
    outcome.script = std::move(script);
    return outcome;
  };
  Capture capture;
  auto r = compile(capture, "@ENUMS(Color { Red })\n@DATA(x = 1)", stages);
  ASSERT_TRUE(r) << r.error();
  const std::string dump = dump_data(*r);
  EXPECT_NE(dump.find("Array { values: [Double { value: 1"), std::string::npos) << dump;
}

TEST(CompilePipelineTest, ListNotationEscapesQuotesBackslashesAndControls) {
  struct Case {
    std::vector<std::string> items;
    const char* text;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{"a"}, R"(["a"])"},
      {{"a \"q\"", "b\\c"}, R"(["a \"q\"", "b\\c"])"},
      {{"l1\nl2\r\t", std::string("nul\0x", 5), "\x01\x7f"}, R"(["l1\nl2\r\t", "nul\0x", "\u{1}\u{7f}"])"},
      {{"ünï"}, R"(["ünï"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(list_notation(c.items), c.text);
}

// The compile lock is released on every way out of the locked stages.
TEST(CompilePipelineTest, CompileLockIsReleasedOnEveryPath) {
  CompileStages failing;
  failing.resolve = [](QelScript, const SymbolTable&, const StageContext&, auto) { return ResolutionOutcome{}; };
  struct Case {
    std::string source;
    const CompileStages* stages;
  };
  const CompileStages standard;
  const Case cases[] = {
      {"@DATA(x = 1)", &standard},
      {std::string(kContinue) + "@DATA(a = 5, a = 6)", &standard},
      {"@ENUMS(Color { Red })\n@DATA(x = 1)", &failing},
      {"@DATA(a = \"open)", &standard},
  };
  for (const Case& c : cases) {
    Capture capture;
    (void)compile(capture, c.source, *c.stages);
    ASSERT_TRUE(compile_lock().try_lock()) << c.source;
    compile_lock().unlock();
  }
}

// The compile lock is not re-entrant: a compile started on the thread that holds it (from a
// host's callback while the program runs, say) fails at once instead of waiting for itself,
// and the outer compile goes on; the thread may compile again once the outer one is done.
TEST(CompilePipelineTest, ACompileInsideACompileFailsAtOnce) {
  std::string inner_error;
  CompileStages nested;
  nested.resolve = [&](QelScript script, const SymbolTable& symbols, const StageContext& context,
                       std::chrono::steady_clock::time_point started) {
    Capture inner;
    auto compiled = compile(inner, "@DATA(y = 2)");
    if (!compiled) inner_error = compiled.error();
    return run_value_resolution(std::move(script), symbols, context, started);
  };
  Capture outer;
  EXPECT_TRUE(compile(outer, "@QUICKFUNCS(\n~f<int>() => global { return 1 }\n)\n@DATA(x = f())", nested).ok());
  EXPECT_EQ(inner_error, "A load cannot start while another load runs on the same thread (from a callback of it)");
  Capture after;
  EXPECT_TRUE(compile(after, "@DATA(y = 2)").ok());
}

// Two compiles on two threads never run their analysis-to-end stages at the same time.
TEST(CompilePipelineTest, ConcurrentCompilesNeverOverlapInTheLockedStages) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  CompileStages stages;
  stages.resolve = [&](QelScript script, const SymbolTable&, const StageContext&, auto) {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --inside;
    ResolutionOutcome o;
    o.success = true;
    o.script = std::move(script);
    return o;
  };
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        Capture capture;
        if (!compile(capture, "@ENUMS(Color { Red })\n@DATA(x = 1)", stages)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace zelk
