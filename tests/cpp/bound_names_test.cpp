// Which DATA entries a load leaves to the general route because a function may read them:
// only names a body can resolve to DATA count. A function's own name, its parameters, its
// locals once declared and its lambdas' parameters are its own variables and read nothing;
// a name bound only after it is read, only inside a branch, or only by a default value still
// reads DATA, and so does an explicit DATA path.
#include "Compiler/Core/Functions/bound_names.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Compiler/Core/Tokenizer/lexer.h"
#include "ErrorManager/error_manager.h"
#include "Runtime/mixed_road.h"
#include "parser_test_support.h"

namespace zelk {
namespace {

// A DATA section of literal entries named like the words the functions use, and one call.
constexpr std::string_view kData = "  port = 1\n  host = \"h\"\n  ratio = 2\n  label = { k = 3 }\n  r = f(1)\n";

// The first names of the entries left to the general route, joined by spaces.
std::string left_to_general_route(const std::string& functions) {
  const testing_support::SourceTokens read = testing_support::tokens_without_comments(
      "@QUICKFUNCS(\n" + functions + "\n)\n@DATA(\n" + std::string(kData) + ")\n");
  const std::vector<Token>& tokens = read.tokens;
  const std::size_t data_begin = read.data_begin;
  const ErrorManagerSettings settings = ErrorManagerSettings::default_settings();
  const std::span<const Token> all(tokens);
  const std::span<const Token> others = all.first(data_begin);
  std::optional<MixedLiteralData> data =
      read_mixed_literal_data(all.subspan(data_begin, tokens.size() - 1 - data_begin), tokens.back());
  if (!data) return "<not read>";
  const std::optional<BoundNames> bound = bound_names_in(others, settings);
  data->leave_readers(others, bound ? &*bound : nullptr);
  std::string out;
  for (const auto& entry : data->tree_entries()) {
    if (!out.empty()) out += ' ';
    out += tokens[data_begin + entry.tokens.begin].token_type.text();
  }
  return out;
}

struct Case {
  const char* what;
  const char* functions;
  const char* left;
};

TEST(BoundNamesTest, OnlyNamesABodyCanResolveToDataKeepEntriesFromTheLiteralRoute) {
  const Case cases[] = {
      {"a free name", "~f<int>(n<int>) { return port + n }", "port r"},
      {"a parameter", "~f<int>(port<int>) { return port + 1 }", "r"},
      {"a local, declared first", "~f<string>(n<int>) { let host = \"x\"\n return host }", "r"},
      {"a local read by its own value", "~f<string>(n<int>) { let host = host\n return host }", "host r"},
      {"a local declared after the read", "~f<string>(n<int>) { let a = host\n let host = \"x\"\n return a }",
       "host r"},
      {"an assignment makes a variable", "~f<int>(n<int>) { port = 5\n return port }", "r"},
      {"the function's own name", "~f<int>(n<int>) { return n }\n~ratio<int>() { return 1 }", "r"},
      {"a lambda's parameter", "~f<int>(n<int>) { let g = (port) => port + 1\n return g(n) }", "r"},
      {"a lambda reading a free name", "~f<int>(n<int>) { let g = (k) => k + port\n return g(n) }", "port r"},
      {"a lambda made before the local", "~f<string>(n<int>) { let g = () => host\n let host = \"x\"\n return g() }",
       "host r"},
      {"a local of a branch, read after it", "~f<int>(n<int>) { if: n > 0 { let port = 1 }\n return port }", "port r"},
      {"a local of a branch, read in it", "~f<int>(n<int>) { if: n > 0 { let port = 1\n return port }\n return 0 }",
       "r"},
      {"a member of a variable", "~f<int>(label<object>) { return label.port }", "r"},
      {"an explicit DATA path", "~f<int>(port<int>) { return DATA.port }", "port r"},
      {"a default value", "~f<int>(n<int> = port) { return n }", "port r"},
      {"an interpolated text", "~f<string>(host<string>) { return $\"{host}:{port}\" }", "port r"},
      {"an interpolated text of bound names", "~f<string>(host<string>) { let port = 1\n return $\"{host}:{port}\" }",
       "r"},
      {"an interpolated text naming DATA", "~f<string>(port<int>) { return $\"{DATA.port}\" }", "port r"},
      {"a name in a plain string", "~f<string>(n<int>) { return \"port\" }", "r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(left_to_general_route(c.functions), c.left) << c.what;
  }
}

TEST(BoundNamesTest, FunctionsThatDoNotParseBindNothing) {
  // With no reading of the functions to trust, every word of them counts.
  EXPECT_EQ(left_to_general_route("~f<int>(port<int>) { return port + }"), "port r");
}

}  // namespace
}  // namespace zelk
