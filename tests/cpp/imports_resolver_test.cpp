#include "Compiler/ImportsResolution/imports_resolver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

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

// A file's namespace is made once and taken again by later resolutions while the file, and
// each file it imports, reads byte for byte the same; a change to any of them makes the
// namespaces that depend on it again.
TEST_F(ImportsResolverTest, NamespacesAreKeptWhileTheirFilesReadTheSame) {
  ImportsResolver::forget_kept_imports();
  write("leaf.zelk", "@ENUMS(Level { Low, High })");
  write("lib.zelk", "@IMPORTS(x from \"leaf.zelk\")\n@QUICKFUNCS(\n~f<int>() => global { return 1 }\n)");
  const std::string main = "@IMPORTS(lib from \"lib.zelk\")\n@DATA(q = 2)";
  auto leaf_of = [&] {
    auto r = analyse_main(main);
    EXPECT_TRUE(r.success) << dump(r.errors);
    const NamespaceInfo* lib = r.symbol_table ? r.symbol_table->find_namespace("lib") : nullptr;
    EXPECT_NE(lib, nullptr);
    return lib == nullptr ? nullptr : lib->local_imports.at("x");
  };
  const auto first = leaf_of();
  EXPECT_EQ(leaf_of().get(), first.get());
  write("leaf.zelk", "@ENUMS(Level { Low, Huge })");  // the same size
  const auto changed = leaf_of();
  EXPECT_NE(changed.get(), first.get());
  EXPECT_EQ(dump_enums(changed->enums), "Level{Huge=1,Low=0}");
  EXPECT_EQ(leaf_of().get(), changed.get());
  ImportsResolver::forget_kept_imports();
  EXPECT_NE(leaf_of().get(), changed.get());
}

// Analyses on several threads at once take, keep and forget the same files' products, and
// each sees the namespaces a lone analysis makes.
TEST_F(ImportsResolverTest, AnalysesOnManyThreadsShareKeptImports) {
  ImportsResolver::forget_kept_imports();
  write("leaf.zelk", "@ENUMS(Level { Low, High })");
  write("lib.zelk", "@IMPORTS(x from \"leaf.zelk\")\n@QUICKFUNCS(\n~f<int>() => global { return 1 }\n)");
  const auto compiled = compile("@IMPORTS(lib from \"lib.zelk\")\n@DATA(q = 2)");
  ASSERT_TRUE(compiled->script);
  ErrorManagerSettings settings = compiled->config.settings;
  settings.source_path = (dir_ / "main.zelk").string();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        SharedErrorManager manager = ErrorManager::new_shared();
        manager->set_log_sink([](std::string_view) {});
        // Enums are not registered: the process-wide registry belongs to one compile at a time.
        GeneralSemanticAnalyzer analyzer(*compiled->script, settings, manager,
                                         GeneralSemanticAnalyzer::import_options(settings));
        const SemanticAnalysisResult r = std::move(analyzer).analyze();
        const NamespaceInfo* lib = r.symbol_table ? r.symbol_table->find_namespace("lib") : nullptr;
        if (!r.success || lib == nullptr || !lib->functions.contains("f") ||
            dump_enums(lib->local_imports.at("x")->enums) != "Level{High=1,Low=0}") {
          ++wrong;
        }
        if (round % 7 == t) ImportsResolver::forget_kept_imports();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Each failure becomes an import error and, through it, an IMPORTS diagnostic of the run.
TEST_F(ImportsResolverTest, FailuresTable) {
  write("a.zelk", "@IMPORTS(b from \"b.zelk\")\n@DATA(x = 1)");
  write("b.zelk", "@IMPORTS(a from \"a.zelk\")\n@DATA(x = 1)");
  write("self.zelk", "@IMPORTS(me from \"./self.zelk\")\n@DATA(x = 1)");
  write("ring1.zelk", "@IMPORTS(r from \"ring2.zelk\")");
  write("ring2.zelk", "@IMPORTS(r from \"ring3.zelk\")");
  write("ring3.zelk", "@IMPORTS(r from \"ring1.zelk\")");
  write("bad.zelk", "@ENUMS(E { A } E { B })");
  write("uses_bad.zelk", "@IMPORTS(inner from \"bad.zelk\")");
  write("latin1.zelk", "@DATA(x = \"caf\xe9\")");
  write("big.zelk", std::string(ImportsResolver::kMaxImportBytes + 1, ' '));
  fs::create_directories(dir_ / "folder.zelk");
  struct Case {
    std::string imports;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"m from \"missing.zelk\"", "IMP001 Failed to read file: No such file or directory @2:10"},
      {"f from \"folder.zelk\"", "IMP001 Failed to read file: Is a directory @2:10"},
      {"l from \"latin1.zelk\"", "IMP001 Failed to read file: stream did not contain valid UTF-8 (line 1, column 15: byte 0xE9) @2:10"},
      {"g from \"big.zelk\"", "IMP001 Failed to read file: file too large (10485761 bytes, max 10485760) @2:10"},
      // A failure found in a file the import reaches is placed there, at the declaration that
      // closes the cycle, and told once more under the import's own alias, at its declaration.
      {"a from \"a.zelk\"", "IMP002 Circular dependency detected: a.zelk -> b.zelk -> a.zelk @1:10 | "
                            "IMP002 Circular dependency detected: a.zelk -> b.zelk -> a.zelk @2:10"},
      {"s from \"self.zelk\"", "IMP002 Circular dependency detected: self.zelk -> self.zelk @1:10 | "
                               "IMP002 Circular dependency detected: self.zelk -> self.zelk @2:10"},
      {"r from \"ring1.zelk\"",
       "IMP002 Circular dependency detected: ring1.zelk -> ring2.zelk -> ring3.zelk -> ring1.zelk @1:10 | "
       "IMP002 Circular dependency detected: ring1.zelk -> ring2.zelk -> ring3.zelk -> ring1.zelk @2:10"},
      {"bad from \"bad.zelk\"",
       "IMP005 Semantic analysis failed for 'bad': DUPLICATE_ENUM_NAME: Enum 'E' is defined multiple times "
       "(total: 1 errors) @1:16"},
      // A nested failure fails its importer, and the record names the innermost cause.
      {"u from \"uses_bad.zelk\"",
       "IMP005 Semantic analysis failed for 'inner': DUPLICATE_ENUM_NAME: Enum 'E' is defined multiple times "
       "(total: 1 errors) @1:16 | IMP005 Semantic analysis failed for 'inner': DUPLICATE_ENUM_NAME: Enum 'E' is "
       "defined multiple times (total: 1 errors) @2:10"},
  };
  for (const auto& c : cases) {
    auto r = analyse_main(mode("continue") + "@IMPORTS(" + c.imports + ")");
    EXPECT_FALSE(r.success) << c.imports;
    EXPECT_EQ(dump(r.errors), c.expected);
  }
}

// A file that fails to parse leaves an import error, so the load cannot pass without it,
// whether its parse stopped (Halt) or went on past the error (Continue). The record names
// the file's first syntax error, at its line and column in that file.
TEST_F(ImportsResolverTest, AnImportThatFailsToParseFailsTheImports) {
  // Its own CONFIG asks for Halt (without one it is read in its importer's mode).
  write("broken.zelk", "@CONFIG(error_handling -> \"halt\")\n@DATA(\n  x = [1,\n)");
  for (const char* m : {"halt", "continue"}) {
    auto r = analyse_main(mode(m) + "@IMPORTS(p from \"broken.zelk\")\n@DATA(y = 1)");
    EXPECT_FALSE(r.success) << m;
    EXPECT_EQ(dump(r.errors), "IMP004 Parse errors in imported file: Failed to parse array value @4:1") << m;
  }
}

// Only regular files are read, and a device is refused before any byte of it is read.
TEST_F(ImportsResolverTest, DevicesAreRefusedAtOnce) {
  fs::create_symlink("/dev/zero", dir_ / "big.zelk");
  auto r = analyse_main("@IMPORTS(z from \"big.zelk\")");
  EXPECT_EQ(dump(r.errors), "IMP001 Failed to read file: not a regular file @1:10");
  // A pipe without a writer would block a plain open.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.zelk").c_str(), 0600), 0);
  auto pipe = analyse_main("@IMPORTS(p from \"pipe.zelk\")");
  EXPECT_EQ(dump(pipe.errors), "IMP001 Failed to read file: not a regular file @1:10");
  // The cap itself admits a file of exactly its size.
  write("edge.zelk", std::string(ImportsResolver::kMaxImportBytes, '\n'));
  auto edge = read_import_file((dir_ / "edge.zelk").string(), ImportsResolver::kMaxImportBytes);
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ(edge->size(), ImportsResolver::kMaxImportBytes);
}

// A path with a NUL would be read only up to the NUL, another file than the one named: it
// is refused, even where the declaration check that refuses it lets resolution go on.
TEST_F(ImportsResolverTest, APathWithANulIsNotReadUpToTheNul) {
  write("lib.zelk", "@ENUMS(E { A })");
  const std::string path = (dir_ / "lib.zelk").string() + std::string(1, '\0') + ".zelk";
  auto read = read_import_file(path, ImportsResolver::kMaxImportBytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "embedded null byte");
  auto r = analyse_main(mode("continue") + "@IMPORTS(n from \"lib.zelk\\0.zelk\")");
  EXPECT_FALSE(r.success);
  EXPECT_NE(dump(r.errors).find("IMP001 Failed to read file: embedded null byte"), std::string::npos) << dump(r.errors);
}

// Whitespace only: an empty namespace, with a warning, not an error.
TEST_F(ImportsResolverTest, AnEmptyFileIsAnEmptyNamespace) {
  write("blank.zelk", " \n\t\n");
  auto r = analyse_main("@IMPORTS(b from \"blank.zelk\")");
  EXPECT_TRUE(r.success) << dump(r.errors);
  ASSERT_TRUE(r.symbol_table);
  const NamespaceInfo* b = r.symbol_table->find_namespace("b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->functions.empty());
  EXPECT_TRUE(b->enums.empty());
}

// With debug logging on, each file's steps are logged in order; without it, none is.
TEST_F(ImportsResolverTest, DebugLinesFollowTheSteps) {
  write("leaf.zelk", "@ENUMS(E { A })");
  write("lib.zelk",
        "@IMPORTS(leaf from \"leaf.zelk\")\n@QUICKFUNCS(\n~f<int>() { return 1 }\n~g<int>() => admin { return 2 }\n)");
  auto steps = [&](const char* debug_mode) {
    auto r = analyse_main(fmt::format("@CONFIG(debug_mode -> \"{}\")\n@IMPORTS(lib from \"lib.zelk\")", debug_mode));
    EXPECT_TRUE(r.success) << dump(r.errors);
    std::string out;
    for (const auto& line : *compiled_->quiet.lines) {
      const auto at = line.find("[ImportsResolver] ");
      if (at == std::string::npos) continue;
      std::string text = line.substr(at + 18);
      text = text.substr(0, text.find_first_of("'(:\x1b\n"));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      out += text + "\n";
    }
    return out;
  };
  EXPECT_EQ(steps("regular"),
            "Resolving 1 top-level import\n"
            "Loading\nReading local import\nParsing imported file\n"
            "Loading\nReading local import\nParsing imported file\n"
            "Seeding\nRunning semantic analysis on\nRunning AST enhancement on\nProcessed\nRegistered namespace\n"
            "Seeding\nRunning semantic analysis on\nRunning AST enhancement on\nProcessed\n"
            "Extracted 1/2 functions from\nRegistered namespace\n"
            "All top-level imports resolved successfully\n");
  EXPECT_EQ(steps("off"), "Resolving 1 top-level import\n");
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

// The recursion over nested imports is bounded: a longer chain is refused, naming it.
TEST_F(ImportsResolverTest, ImportChainDepthIsLimited) {
  const std::size_t files = ImportsResolver::kMaxImportDepth + 2;
  for (std::size_t i = 0; i < files; ++i) {
    write(fmt::format("f{}.zelk", i), i + 1 < files ? fmt::format("@IMPORTS(n{} from \"f{}.zelk\")", i + 1, i + 1)
                                                    : std::string("@DATA(x = 1)"));
  }
  auto r = analyse_main(mode("continue") + "@IMPORTS(n0 from \"f0.zelk\")");
  EXPECT_FALSE(r.success);
  // Told where the chain grows too deep, and again under the import's alias.
  ASSERT_EQ(r.errors.size(), 2u) << dump(r.errors);
  std::vector<std::string> chain;
  for (std::size_t i = 0; i <= ImportsResolver::kMaxImportDepth; ++i) chain.push_back(fmt::format("f{}.zelk", i));
  EXPECT_EQ(r.errors[0].message, fmt::format("Import nesting too deep (max {}): {}", ImportsResolver::kMaxImportDepth,
                                             fmt::join(chain, " -> ")));
  // The deepest chain within the limit resolves.
  auto ok = analyse_main("@IMPORTS(n from \"f2.zelk\")");
  EXPECT_TRUE(ok.success) << dump(ok.errors);
}

// A file reached under a second alias, at the top or in a diamond, is registered under every
// alias; it is analysed once.
TEST_F(ImportsResolverTest, EveryAliasOfAFileGetsItsNamespace) {
  write("d.zelk", "@ENUMS(Dir { Up, Down })");
  write("b.zelk", "@IMPORTS(d1 from \"d.zelk\")\n@ENUMS(B { X })");
  write("c.zelk", "@IMPORTS(d2 from \"./d.zelk\")\n@ENUMS(C { Y })");
  auto r = analyse_main("@IMPORTS(b from \"b.zelk\", c from \"c.zelk\", x from \"d.zelk\", y from \"./d.zelk\")");
  EXPECT_TRUE(r.success) << dump(r.errors);
  ASSERT_TRUE(r.symbol_table);
  for (const char* alias : {"d1", "d2", "x", "y"}) {
    const NamespaceInfo* ns = r.symbol_table->find_namespace(alias);
    ASSERT_NE(ns, nullptr) << alias;
    EXPECT_EQ(ns->name, alias);
    EXPECT_EQ(dump_enums(ns->enums), "Dir{Down=1,Up=0}");
  }
  const NamespaceInfo* c = r.symbol_table->find_namespace("c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->local_imports.count("d2"), 1u);
  EXPECT_EQ(dump_enums(c->local_imports.at("d2")->enums), "Dir{Down=1,Up=0}");
}

// Each file's names are its own: a nested file's alias never replaces the one the analysed
// script declared, and a nested file sees only the aliases it declared.
TEST_F(ImportsResolverTest, NestedAliasesDoNotReplaceTheImportersOwn) {
  write("x.zelk", "@ENUMS(Color { Red })");
  write("y.zelk", "@ENUMS(Shape { Square })");
  write("lib.zelk", "@IMPORTS(a from \"y.zelk\")\n@ENUMS(L { One })");
  for (const char* order : {"a from \"x.zelk\", lib from \"lib.zelk\"", "lib from \"lib.zelk\", a from \"x.zelk\""}) {
    auto r = analyse_main(fmt::format("@IMPORTS({})", order));
    EXPECT_TRUE(r.success) << dump(r.errors);
    ASSERT_TRUE(r.symbol_table);
    const NamespaceInfo* a = r.symbol_table->find_namespace("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dump_enums(a->enums), "Color{Red=0}") << order;
    EXPECT_EQ(dump_enums(r.symbol_table->find_namespace("lib")->local_imports.at("a")->enums), "Shape{Square=0}");
  }
  // A main alias that failed is not filled in by a nested file's namesake.
  auto r = analyse_main(mode("continue") + "@IMPORTS(a from \"nope.zelk\", lib from \"lib.zelk\")");
  ASSERT_TRUE(r.symbol_table);
  EXPECT_EQ(r.symbol_table->find_namespace("a"), nullptr);
}

// Exported: unscoped functions (given the scope "global") and those scoped exactly "global".
TEST(ImportsResolverExports, FunctionsAndEnums) {
  auto c = compile(
      "@ENUMS(E { A, B = 10, C } F { X = -1, Y })\n"
      "@QUICKFUNCS(\n~plain<int>() { return 1 }\n~shared<int>() => global { return 2 }\n"
      "~admin<int>() => admin { return 3 }\n~both<int>() => global, admin { return 4 }\n)");
  ASSERT_TRUE(c->script) << c->errors;
  EXPECT_EQ(dump_enums(export_enums(&*c->script->enums)), "E{A=0,B=10,C=11} F{X=-1,Y=0}");
  auto functions = export_functions(&*c->script->quickfuncs);
  std::map<std::string, std::string> scopes;
  for (const auto& [name, decl] : functions) scopes[name] = fmt::format("{}", fmt::join(*decl.scopes, ","));
  EXPECT_EQ(scopes, (std::map<std::string, std::string>{{"plain", "global"}, {"shared", "global"}}));
  EXPECT_TRUE(export_functions(nullptr).empty());
  EXPECT_TRUE(export_enums(nullptr).empty());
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

TEST(ImportsResolverPaths, KeysBasesAndDisplayNames) {
  // A URL is its own key, query included (two queries may serve two texts); a local key is
  // the canonical path.
  EXPECT_EQ(import_key("https://h.org/lib/a.zelk?v=2"), "https://h.org/lib/a.zelk?v=2");
  EXPECT_EQ(import_key("https://h.org/lib/a.zelk"), "https://h.org/lib/a.zelk");
  EXPECT_EQ(import_key("no/such/dir/../x.zelk"), "no/such/dir/../x.zelk");
  const fs::path here = fs::temp_directory_path() / fmt::format("zelk_keys_{}", ::getpid());
  fs::create_directories(here);
  std::ofstream(here / "x.zelk") << "@DATA(x = 1)";
  EXPECT_EQ(import_key((here / "x.zelk").string()), import_key((here / "." / "x.zelk").string()));
  EXPECT_EQ(import_key((here / "x.zelk").string()), fs::canonical(here / "x.zelk").string());
  fs::remove_all(here);

  const std::pair<const char*, const char*> bases[] = {
      {"https://h.org/lib/a.zelk?v=2", "https://h.org/lib/"},
      {"https://h.org", "https://"},
      {"/srv/conf/a.zelk", "/srv/conf"},
      {"a.zelk", ""},
      {"/", "."},
      {"", "."},
  };
  for (const auto& [key, base] : bases) EXPECT_EQ(import_base_directory(key), base) << key;

  const std::pair<const char*, const char*> names[] = {
      {"https://h.org:8443/lib/a.zelk", "h.org:8443"},
      {"http://h.org", "h.org"},
      {"/srv/conf/a.zelk", "a.zelk"},
      {"/", "/"},
  };
  for (const auto& [key, name] : names) EXPECT_EQ(import_display_name(key), name) << key;
  EXPECT_EQ(format_import_chain({"/p/a.zelk", "https://h.org/b.zelk"}, "/p/a.zelk"), "a.zelk -> h.org -> a.zelk");
  EXPECT_EQ(import_chain_names({}, "/p/x.zelk"), std::vector<std::string>{"x.zelk"});
}

TEST(ImportsResolverPaths, CacheDirectoryFollowsHome) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(ImportsResolver::import_cache_directory(), "/home/someone/.zelk_cache");
  ::setenv("HOME", "/home/\xFF", 1);  // not UTF-8
  EXPECT_EQ(ImportsResolver::import_cache_directory(), ".zelk_cache");
  ::unsetenv("HOME");
  EXPECT_EQ(ImportsResolver::import_cache_directory(), ".zelk_cache");
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

// A cloud path of another scheme never reaches the network: the loader refuses s3, Azure and
// Google Cloud Storage paths with their own messages, and any other scheme with one message;
// an upper-case HTTPS passes this check and is refused by the download itself.
TEST_F(ImportsResolverTest, CloudPathsOfOtherSchemesAreRefused) {
  QuietManager quiet;
  SymbolTable symbols;
  ErrorManagerSettings settings;
  ImportsResolver resolver(symbols, settings, quiet.manager, (dir_ / "cache").string());
  const std::pair<const char*, const char*> cases[] = {
      {"s3://bucket/lib.zelk",
       "S3 cloud imports are not yet supported in v1.0.0. Use a direct HTTPS URL instead: s3://bucket/lib.zelk"},
      {"azure://box/lib.zelk",
       "Azure Blob Storage imports are not yet supported in v1.0.0. Use a direct HTTPS URL instead: "
       "azure://box/lib.zelk"},
      {"GS://bucket/lib.zelk",
       "Google Cloud Storage imports are not yet supported in v1.0.0. Use a direct HTTPS URL instead: "
       "GS://bucket/lib.zelk"},
      {"ftp://127.0.0.1/lib.zelk",
       "Unsupported cloud URL scheme. Supported in v1.0.0: http://, https://. URL: ftp://127.0.0.1/lib.zelk"},
      {"HTTPS://127.0.0.1:9/lib.zelk",
       "Cloud download failed: Invalid URL 'HTTPS://127.0.0.1:9/lib.zelk': URL must start with http:// or "
       "https://"},
  };
  for (const auto& [url, message] : cases) {
    ImportDeclaration decl;
    decl.alias = "lib";
    decl.path = url;
    decl.is_cloud = true;
    auto loaded = resolver.load_import(decl, url);
    ASSERT_FALSE(loaded) << url;
    EXPECT_EQ(loaded.error(), message);
  }
  const auto records = quiet.manager->import_errors();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].kind, ImportErrorKind::CloudImportNotSupported);
  EXPECT_EQ(records[3].kind, ImportErrorKind::CloudImportNotSupported);
  EXPECT_EQ(records[4].kind, ImportErrorKind::FileNotFound);
}

}  // namespace
}  // namespace zelk
