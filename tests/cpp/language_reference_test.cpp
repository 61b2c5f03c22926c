// The built-in tables of docs/language.md against the registries calls dispatch through.
//
// The tables between the two markers of the document are written by this test from the
// instance-method registry and the static-object registry: a method added, removed or
// changed there fails the test until the document says the same. To rewrite the tables,
// run the test with ZELK_WRITE_LANGUAGE_REFERENCE=1 in the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Instance/instance_method_families.h"
#include "Builtins/Instance/instance_method_registry.h"
#include "Builtins/Static/static_object_registry.h"

#ifndef ZELK_SOURCE_DIR
#error "ZELK_SOURCE_DIR must name the checkout"
#endif

namespace zelk {
namespace {

constexpr std::string_view kBegin =
    "<!-- built-in tables: written by tests/cpp/language_reference_test.cpp; do not edit -->";
constexpr std::string_view kEnd = "<!-- end of built-in tables -->";

std::string document_path() { return std::string(ZELK_SOURCE_DIR) + "/docs/language.md"; }

std::string read_document() {
  std::ifstream in(document_path(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// How a result type reads in the tables: the type words of annotations.
std::string result_word(QelType type) {
  if (type == QelType::Any) return "any";
  if (type == QelType::Void) return "nothing";
  std::string word(qel_type_name(type));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return word;
}

// The argument list of a call with `count` arguments (`variadic`: that many or more).
std::string argument_list(std::int32_t count, bool variadic) {
  static constexpr std::string_view kNames[] = {"x", "y", "z"};
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < count; ++i) {
    names.push_back(count <= 3 ? std::string(kNames[i]) : fmt::format("x{}", i + 1));
  }
  if (variadic) names.emplace_back("...");
  return fmt::format("({})", fmt::join(names, ", "));
}

// One table row: the call as written, what it gives, and its one line. `receiver_args` is
// 1 for an instance method, whose counts include the receiver.
std::string row(std::string_view callee, const MethodDescriptor& method, std::int32_t receiver_args) {
  const bool variadic = method.param_count() == VARIADIC_PARAM_COUNT;
  const std::int32_t count = std::max(0, (variadic ? method.min_args() : method.param_count()) - receiver_args);
  return fmt::format("| `{}{}{}` | {} | {} |\n", callee, method.name(), argument_list(count, variadic),
                     result_word(method.return_type()), method.description());
}

constexpr std::string_view kTableHead = "| Call | Gives | What it does |\n|---|---|---|\n";

std::vector<const MethodDescriptor*> sorted_methods(const MethodMap& map) {
  std::vector<const MethodDescriptor*> methods;
  for (const std::string& name : map.names()) methods.push_back(map.find(name));
  std::sort(methods.begin(), methods.end(),
            [](const MethodDescriptor* a, const MethodDescriptor* b) { return a->name() < b->name(); });
  return methods;
}

// What a value's letter is in the tables, by its type.
std::string_view receiver_letter(QelType type) {
  switch (type) {
    case QelType::String: return "s";
    case QelType::Int: case QelType::Long: case QelType::Float: case QelType::Double: return "n";
    case QelType::Array: return "a";
    case QelType::Tuple: return "t";
    case QelType::Object: return "o";
    case QelType::Blob: return "b";
    case QelType::Regex: return "r";
    case QelType::Date: return "d";
    case QelType::Timestamp: return "ts";
    default: return "v";
  }
}

// The instance methods: those every value has, then each type's own (a type's method of a
// universal name that does something else counts as its own). Types with the same own
// methods share a table.
std::string instance_tables() {
  const MethodMap universal = build_universal_methods();
  std::string out = "### Methods of every value\n\n";
  out += kTableHead;
  for (const MethodDescriptor* method : sorted_methods(universal)) out += row("v.", *method, 1);

  std::vector<std::pair<std::vector<QelType>, std::string>> groups;
  std::vector<QelType> universal_only;
  for (int tag = 0; tag <= static_cast<int>(QelType::Null); ++tag) {
    const auto type = static_cast<QelType>(tag);
    const MethodMap* map = InstanceMethodRegistry::methods_of(type);
    if (map == nullptr) continue;
    std::string rows;
    for (const MethodDescriptor* method : sorted_methods(*map)) {
      const MethodDescriptor* shared = universal.find(method->name());
      if (shared != nullptr && shared->description() == method->description() &&
          shared->param_count() == method->param_count() &&
          shared->return_type() == method->return_type()) {
        continue;
      }
      rows += row(fmt::format("{}.", receiver_letter(type)), *method, 1);
    }
    if (rows.empty()) {
      universal_only.push_back(type);
      continue;
    }
    auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.second == rows; });
    if (same != groups.end()) {
      same->first.push_back(type);
    } else {
      groups.push_back({{type}, rows});
    }
  }
  for (const auto& [types, rows] : groups) {
    std::vector<std::string> names;
    for (QelType type : types) names.emplace_back(qel_type_name(type));
    out += fmt::format("\n### {} methods\n\n", fmt::join(names, ", "));
    if (types.front() == QelType::Array) {
      out += "An array also takes the Tuple methods whose names this table lacks.\n\n";
    }
    out += kTableHead;
    out += rows;
  }
  std::vector<std::string> names;
  for (QelType type : universal_only) names.emplace_back(qel_type_name(type));
  out += fmt::format("\nValues of the types {} have the methods of every value only.\n",
                     fmt::join(names, ", "));
  return out;
}

std::string static_tables() {
  std::string out;
  for (std::string_view name : StaticObjectRegistry::object_names()) {
    const StaticObject* object = StaticObjectRegistry::get_object(name);
    if (object == nullptr) continue;
    std::vector<const MethodDescriptor*> sorted;
    for (const std::string& method : object->method_names()) sorted.push_back(object->get_method(method));
    std::sort(sorted.begin(), sorted.end(),
              [](const MethodDescriptor* a, const MethodDescriptor* b) { return a->name() < b->name(); });
    out += fmt::format("\n### {}\n\n", name);
    out += kTableHead;
    for (const MethodDescriptor* method : sorted) out += row(fmt::format("{}.", name), *method, 0);
  }
  return out;
}

std::string generated_tables() {
  return fmt::format("{}\n\n## Built-in objects\n{}\n## Methods of values\n\n{}{}", kBegin,
                     static_tables(), instance_tables(), kEnd);
}

TEST(LanguageReference, BuiltInTablesMatchTheRegistries) {
  std::string document = read_document();
  ASSERT_FALSE(document.empty()) << "cannot read " << document_path();
  const auto begin = document.find(kBegin);
  const auto end = document.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << "the document lacks its start marker: " << kBegin;
  ASSERT_NE(end, std::string::npos) << "the document lacks its end marker: " << kEnd;
  ASSERT_LT(begin, end);
  const std::string expected = generated_tables();
  const std::string present = document.substr(begin, end + kEnd.size() - begin);
  if (present != expected && std::getenv("ZELK_WRITE_LANGUAGE_REFERENCE") != nullptr) {
    document.replace(begin, present.size(), expected);
    std::ofstream(document_path(), std::ios::binary | std::ios::trunc) << document;
    GTEST_SKIP() << "rewrote the built-in tables of " << document_path();
  }
  EXPECT_EQ(present, expected) << "the built-in tables of " << document_path()
                               << " differ from the registries; rerun this test with "
                                  "ZELK_WRITE_LANGUAGE_REFERENCE=1 to rewrite them";
}

// The prose and the examples name static methods too (`Math.pi()`): each must exist.
TEST(LanguageReference, EveryStaticMethodNamedExists) {
  const std::string document = read_document();
  std::set<std::string> objects;
  for (std::string_view name : StaticObjectRegistry::object_names()) objects.emplace(name);
  const std::regex call(R"(\b([A-Z][A-Za-z]*)\.([A-Za-z_][A-Za-z0-9_]*)\()");
  std::size_t seen = 0;
  for (auto it = std::sregex_iterator(document.begin(), document.end(), call); it != std::sregex_iterator(); ++it) {
    const std::string object = (*it)[1].str();
    if (!objects.contains(object)) continue;
    ++seen;
    EXPECT_TRUE(StaticObjectRegistry::has_method(object, (*it)[2].str()))
        << "the document names " << (*it)[0].str() << ", which does not exist";
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace zelk
