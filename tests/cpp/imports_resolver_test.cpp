#include "Compiler/ImportsResolution/imports_resolver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Builtins/Static/enum_object.h"
#include "builtin_test_support.h"
#include "semantic_test_support.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A scratch folder of .zelk files, removed afterwards.
class ImportsResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("zelk_imports_{}_{}", ::getpid(), counter_++);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Analyses `main.zelk` (written from `source`) as the compile pipeline would.
  SemanticAnalysisResult analyse_main(const std::string& source) {
    silence_process_manager();
    write("main.zelk", source);
    compiled_ = compile(source);
    EXPECT_TRUE(compiled_->script) << compiled_->errors;
    settings_ = compiled_->config.settings;
    settings_.source_path = (dir_ / "main.zelk").string();
    GeneralSemanticAnalyzer analyzer(*compiled_->script, settings_, compiled_->quiet.manager,
                                     GeneralSemanticAnalyzer::pipeline_options(settings_));
    return std::move(analyzer).analyze();
  }

  static std::string mode(const char* m) { return fmt::format("@CONFIG(error_handling -> \"{}\")\n", m); }

  fs::path dir_;
  std::unique_ptr<Compiled> compiled_;
  ErrorManagerSettings settings_;
  static inline int counter_ = 0;
};

TEST_F(ImportsResolverTest, LocalImportRegistersItsEnumsAndNestedImports) {
  write("lib.zelk", "@IMPORTS(inner from \"sub/inner.zelk\")\n@ENUMS(Mode { On, Off = 4, Auto })\n@DATA(x = 1)");
  fs::create_directories(dir_ / "sub");
  write("sub/inner.zelk", "@ENUMS(Level { Low })");
  auto r = analyse_main("@IMPORTS(lib from \"lib.zelk\")\n@DATA(y = 2)");
  EXPECT_TRUE(r.success) << dump(r.errors);
  ASSERT_TRUE(r.symbol_table);
  const NamespaceInfo* lib = r.symbol_table->find_namespace("lib");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->name, "lib");
  EXPECT_EQ(lib->path, fs::canonical(dir_ / "lib.zelk").string());
  EXPECT_EQ(dump_enums(lib->enums), "Mode{Auto=5,Off=4,On=0}");
  ASSERT_EQ(lib->local_imports.count("inner"), 1u);
  EXPECT_EQ(dump_enums(lib->local_imports.at("inner")->enums), "Level{Low=0}");
  // Namespaces of every depth are known to the top-level table.
  EXPECT_TRUE(r.symbol_table->has_namespace("inner"));
  EXPECT_EQ(describe(call_static("Enum", "exists", S("lib.Mode"))), "Bool: true");
  ASSERT_NE(r.section("IMPORTS_SEMANTIC"), nullptr);
  EXPECT_TRUE(r.section("IMPORTS_SEMANTIC")->success);
}

// A file imported more than once, at any depth, is one namespace: every import refers to it
// instead of copying it, and the table entries carry the alias they are registered under.
TEST_F(ImportsResolverTest, RepeatedImportsShareOneNamespace) {
  write("leaf.zelk", "@ENUMS(Level { Low, High })");
  write("lib.zelk", "@IMPORTS(x from \"leaf.zelk\", y from \"leaf.zelk\")\n@DATA(z = 1)");
  write("other.zelk", "@IMPORTS(w from \"leaf.zelk\")\n@DATA(z = 1)");
  auto r = analyse_main("@IMPORTS(lib from \"lib.zelk\", other from \"other.zelk\")\n@DATA(q = 2)");
  EXPECT_TRUE(r.success) << dump(r.errors);
  ASSERT_TRUE(r.symbol_table);
  const NamespaceInfo* lib = r.symbol_table->find_namespace("lib");
  const NamespaceInfo* other = r.symbol_table->find_namespace("other");
  ASSERT_NE(lib, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(lib->local_imports.size(), 2u);
  const auto& x = lib->local_imports.at("x");
  EXPECT_EQ(x.get(), lib->local_imports.at("y").get());
  EXPECT_EQ(x.get(), other->local_imports.at("w").get());
  EXPECT_EQ(dump_enums(x->enums), "Level{High=1,Low=0}");
  for (const char* alias : {"x", "y", "w"}) {
    const NamespaceInfo* entry = r.symbol_table->find_namespace(alias);
    ASSERT_NE(entry, nullptr) << alias;
    EXPECT_EQ(entry->name, alias);
    EXPECT_EQ(dump_enums(entry->enums), "Level{High=1,Low=0}");
  }
}

// Each failure becomes an import error and, through it, an IMPORTS diagnostic of the run.
TEST_F(ImportsResolverTest, FailuresTable) {
  write("a.zelk", "@IMPORTS(b from \"b.zelk\")\n@DATA(x = 1)");
  write("b.zelk", "@IMPORTS(a from \"a.zelk\")\n@DATA(x = 1)");
  write("bad.zelk", "@ENUMS(E { A } E { B })");
  write("empty.zelk", "");
  write("broken.zelk", "@DATA(x = )");
  struct Case {
    std::string imports;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"m from \"missing.zelk\"", "IMP001 Failed to read file: " + (dir_ / "missing.zelk").string() +
                                      ": No such file or directory @2:10"},
      {"c from_cloud \"https://x.org/c.zelk\"", "IMP009 Cloud imports are not supported yet: https://x.org/c.zelk @2:10"},
      {"a from \"a.zelk\"", "IMP002 Circular dependency detected: a.zelk -> b.zelk -> a.zelk @0:0"},
      {"bad from \"bad.zelk\"",
       "IMP005 Semantic errors in imported file 'bad.zelk': Enum 'E' is defined multiple times @0:0"},
      {"e from \"empty.zelk\"", "IMP099 Imported file is empty: " + (dir_ / "empty.zelk").string() + " @2:10"},
      {"h from \"a.zelk\" verify \"sha256:" + std::string(64, 'a') + "\"",
       "IMP010 Hash verification failed: verifying imports is not supported yet (" + (dir_ / "a.zelk").string() +
           ") @2:10"},
  };
  for (const auto& c : cases) {
    auto r = analyse_main(mode("continue") + "@IMPORTS(" + c.imports + ")");
    EXPECT_FALSE(r.success) << c.imports;
    EXPECT_EQ(dump(r.errors), c.expected);
  }
  auto broken = analyse_main("@IMPORTS(p from \"broken.zelk\")");
  ASSERT_EQ(broken.errors.size(), 1u);
  EXPECT_EQ(broken.errors[0].code, "IMP004");
  EXPECT_EQ(broken.errors[0].message.rfind("Parse errors in imported file: ", 0), 0u) << broken.errors[0].message;
}

// Continue attempts every import; Halt stops at the first failure.
TEST_F(ImportsResolverTest, HaltStopsAtTheFirstFailedImport) {
  const std::string imports = "@IMPORTS(a from \"no_a.zelk\", b from \"no_b.zelk\")\n@DATA(x = 1)";
  auto cont = analyse_main(mode("continue") + imports);
  EXPECT_EQ(cont.errors.size(), 2u) << dump(cont.errors);
  EXPECT_NE(cont.section("DATA"), nullptr);
  auto halt = analyse_main(mode("halt") + imports);
  EXPECT_EQ(halt.errors.size(), 1u) << dump(halt.errors);
  EXPECT_EQ(halt.section("DATA"), nullptr);
  EXPECT_FALSE(halt.success);
}

// The recursion over nested imports is bounded: a longer chain is refused with an error.
TEST_F(ImportsResolverTest, ImportChainDepthIsLimited) {
  const std::size_t files = ImportsResolver::kMaxImportDepth + 2;
  for (std::size_t i = 0; i < files; ++i) {
    write(fmt::format("f{}.zelk", i), i + 1 < files ? fmt::format("@IMPORTS(n{} from \"f{}.zelk\")", i + 1, i + 1)
                                                    : std::string("@DATA(x = 1)"));
  }
  auto r = analyse_main(mode("continue") + "@IMPORTS(n0 from \"f0.zelk\")");
  EXPECT_FALSE(r.success);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0].message,
            fmt::format("Import chain is deeper than {} files at 'f{}.zelk'", ImportsResolver::kMaxImportDepth,
                        ImportsResolver::kMaxImportDepth));
  // A chain within the limit resolves.
  auto ok = analyse_main("@IMPORTS(n from \"f" + std::to_string(files - 10) + ".zelk\")");
  EXPECT_TRUE(ok.success) << dump(ok.errors);
}

TEST(ImportsResolverPaths, JoinAndBase) {
  const std::tuple<const char*, const char*, const char*> joins[] = {
      {"/a/b", "c.zelk", "/a/b/c.zelk"}, {"/a/b/", "c.zelk", "/a/b/c.zelk"}, {"", "c.zelk", "c.zelk"},
      {"/a", "/x/c.zelk", "/x/c.zelk"},  {".", "../c.zelk", "./../c.zelk"},
  };
  for (const auto& [base, path, expected] : joins) EXPECT_EQ(ImportsResolver::resolve_import_path(base, path), expected);
  ErrorManagerSettings s;
  EXPECT_EQ(ImportsResolver::base_directory(s), ".");
  s.source_path = "/srv/conf/main.zelk";
  EXPECT_EQ(ImportsResolver::base_directory(s), "/srv/conf");
  s.source_path = "main.zelk";
  EXPECT_EQ(ImportsResolver::base_directory(s), "");
  s.source_path = "/";
  EXPECT_EQ(ImportsResolver::base_directory(s), ".");
}

TEST(ImportsResolverPaths, CacheDirectoryFollowsHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ImportsResolver::import_cache_directory(), "/home/someone/.zelk_cache");
  ::unsetenv("HOME");
  EXPECT_EQ(ImportsResolver::import_cache_directory(), ".zelk_cache");
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace zelk
