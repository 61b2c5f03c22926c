// Writes the seed corpora of the harnesses: small valid sources (corpus/compile_pipeline/)
// and the images packed from them, without their trailer, which the unpacker harness adds
// (corpus/binary_unpacker/). Run by `make fuzz-seeds`; the output is committed.
//
// Usage: make_fuzz_seeds <corpus folder>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Runtime/qel_loader.h"

namespace {

struct Seed {
  const char* name;
  const char* source;
};

// One small source per value kind and section, so that every reader path has a start.
const Seed kSeeds[] = {
    {"scalars", "@DATA(a = 1\n b = 5000000000L\n c = 1.5f\n d = 2.25\n e = 1e10\n f = \"text\"\n g = true\n h = null)"},
    {"literals",
     "@DATA(day = 2024-03-01\n at = 2024-05-01T12:30:00Z\n colour = #FF8000\n short = #F80A\n blob = b:(\"DEADBEEF\")\n"
     " b64 = b:(\"aGVsbG8=\")\n re = r:(\"^a+$\")\n pair = t:(1, \"x\"))"},
    {"containers",
     "@DATA(list = [[1, 2], [3]]\n nest = [[[[1]]]]\n objs = [{ k = \"v\" }, { k = \"w\" }]\n"
     " obj = { x = 1, y = { z = [] } }\n"
     " srv.http: port = 80, host = \"h\"\n hosts:: \"a\", \"b\"\n rows:: { n = 1 }, { n = 2 })"},
    {"sections",
     "@CONFIG(version -> \"1.0.0\", debug_mode -> \"off\", error_handling -> \"continue\")\n"
     "@ENUMS(Color { Red, Green = 5, Blue })\n@DATA(c = Color.Blue)\n"
     "@SECURITY(encryption -> { mode = \"password\", kdf_memory = 65536 })"},
    {"quickfuncs",
     "@QUICKFUNCS(\n  ~twice<int>(x<int>) => global { return x * 2 }\n)\n@DATA(a = twice(2))"},
    {"imports", "@IMPORTS(lib from \"lib.zelk\")\n@DATA(a = lib.Level.High)"},
    {"dlm", "@DLM(DCompressor.gzip)\n@DATA(a = 1)"},
};

// Sources too long to write out: evaluation and analysis paths that must walk their input in
// a loop, not by recursion (a call chain deep into the call-depth limit, long elif chains and
// operator runs), and the string searches with needles long enough to make a naive search
// quadratic.
std::string call_chain_source(int length) {
  std::string functions;
  for (int i = 1; i <= length; ++i) {
    functions += i < length ? fmt::format("  ~f{}<int>() {{ return f{}() + 1 }}\n", i, i + 1)
                            : fmt::format("  ~f{}<int>() {{ return 1 }}\n", i);
  }
  return fmt::format("@QUICKFUNCS(\n{})\n@DATA(x = f1())", functions);
}

std::string elif_chain_source(int clauses) {
  std::string body = "    if: n == 0 { return 0 }\n";
  for (int i = 1; i <= clauses; ++i) body += fmt::format("    elif: n == {} {{ return {} }}\n", i, i * 10);
  return fmt::format("@QUICKFUNCS(\n  ~f<int>(n<int>) {{\n{}    else {{ return -1 }}\n  }}\n)\n@DATA(x = f({}))",
                     body, clauses / 2);
}

std::string operator_run_source(int terms) {
  std::string run = "n";
  for (int i = 1; i < terms; ++i) run += fmt::format(" + {}", i % 10);
  return fmt::format("@QUICKFUNCS(\n  ~f<int>(n<int>) {{ return {} }}\n)\n@DATA(x = f(1))", run);
}

std::string long_needle_source() {
  return "@QUICKFUNCS(\n"
         "  ~f<int>(n<int>) {\n"
         "    let hay = \"b\".padLeft(200000, \"a\")\n"
         "    let needle = \"b\".padLeft(20000, \"a\")\n"
         "    let absent = \"c\".padLeft(20000, \"a\")\n"
         "    let parts = hay.split(needle).length() + hay.split(absent).length()\n"
         "    let found = hay.indexOf(needle) + hay.lastIndexOf(needle) + hay.indexOf(absent) + hay.lastIndexOf(absent)\n"
         "    let swapped = hay.replace(needle, \"x\").length() + hay.replace(absent, \"x\").length()\n"
         "    if: hay.contains(needle) && !hay.contains(absent) { return parts + found + swapped + n }\n"
         "    return -1\n"
         "  }\n"
         ")\n@DATA(x = f(1))";
}

// Sources read from their text a batch of tokens at a time (DATA beside functions, no CONFIG)
// with many entries left to the functions and skipped while the reader looks ahead past its
// batch: a chain of entries each reading the next, tables whose member reads a flat entry, and
// literal entries that the computed ones after them read, so that they are lexed again.
std::string streamed_chain_source(int entries) {
  std::string data;
  for (int i = 0; i + 1 < entries; ++i) data += fmt::format("a{} = inc(a{}),\n", i, i + 1);
  return fmt::format("@QUICKFUNCS(~inc<int>(n<int>) {{ return n + 1 }})\n@DATA(\n{}a{} = inc(base),\nbase = 0\n)",
                     data, entries - 1);
}

std::string streamed_tables_source(int tables) {
  std::string flat;
  std::string grouped;
  for (int i = 0; i < tables; ++i) {
    flat += fmt::format("a{} = {}\n", i, i);
    grouped += fmt::format("t{}: v = inc(a{}), w = {}\n", i, i, i);
  }
  return fmt::format("@QUICKFUNCS(~inc<int>(n<int>) {{ return n + 1 }})\n@DATA(\n{}{})", flat, grouped);
}

std::string streamed_read_again_source(int entries) {
  std::string literal;
  std::string computed;
  for (int i = 0; i < entries; ++i) {
    literal += fmt::format("k{} = {}\n", i, i);
    computed += fmt::format("c{} = inc(k{})\n", i, i);
  }
  return fmt::format("@QUICKFUNCS(~inc<int>(n<int>) {{ return n + 1 }})\n@DATA(\n{}{}s: x = 1, y = inc(2)\n)",
                     literal, computed);
}

bool write(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk;
  if (argc != 2) {
    fmt::print(stderr, "usage: make_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  fs::create_directories(root / "compile_pipeline");
  fs::create_directories(root / "binary_unpacker");
  ERROR_MANAGER()->set_log_sink([](std::string_view) {});
  int images = 0;
  for (const Seed& seed : kSeeds) {
    const std::string_view source = seed.source;
    if (!write(root / "compile_pipeline" / fmt::format("{}.zelk", seed.name), source.data(), source.size())) return 1;
    QelLoader loader;
    loader.error_manager()->set_log_sink([](std::string_view) {});
    Result<QelScript> tree = loader.compile_source(source, "<seed>", CompatibilityMode::Strict);
    if (!tree) continue;  // some seeds are for the front end only
    // The CONFIG defaults carry the compile time: leave it out so the seeds stay the same.
    if (tree->config) std::erase_if(tree->config->entries, [](const ConfigEntry& e) { return e.key == "created"; });
    BinaryPacker packer(ErrorManager::new_shared());
    SerializationResult image = packer.serialize(*tree);
    if (!image.success) continue;
    if (!write(root / "binary_unpacker" / fmt::format("{}.bin", seed.name), image.data.data(),
               image.data.size() - kDigestSize))
      return 1;
    ++images;
  }
  const std::pair<const char*, std::string> long_sources[] = {
      {"call_chain", call_chain_source(1000)},
      {"elif_chain", elif_chain_source(500)},
      {"operator_run", operator_run_source(5000)},
      {"long_needles", long_needle_source()},
      {"streamed_chain", streamed_chain_source(400)},
      {"streamed_tables", streamed_tables_source(300)},
      {"streamed_read_again", streamed_read_again_source(300)},
  };
  for (const auto& [name, source] : long_sources) {
    if (!write(root / "compile_pipeline" / fmt::format("{}.zelk", name), source.data(), source.size())) return 1;
  }
  fmt::print("{} sources, {} images written to {}\n", std::size(kSeeds) + std::size(long_sources), images, root.string());
  return 0;
}
