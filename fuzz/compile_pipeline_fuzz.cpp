// The compile pipeline (lexer, CONFIG extraction, parsers, analysis, flattening) on
// arbitrary text, through `QelLoader::load_from_str`; a compiled tree is also packed into
// a binary image, which must read back.
//
// What must hold: no crash, no sanitizer report, no hang (libFuzzer's -timeout).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"
#include "Runtime/qel_loader.h"
#include "fuzz_support.h"

using namespace zelk;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::silence_process_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OutputCapture silence(fuzzing::discard);
  const std::string_view source = fuzzing::text_of(data, size);
  QelLoader loader;
  loader.error_manager()->set_log_sink([](std::string_view) {});
  (void)loader.load_from_str(source);

  Result<QelScript> tree = loader.compile_source(source, "<fuzz>", CompatibilityMode::Strict);
  if (!tree) return 0;
  BinaryPacker packer(fuzzing::quiet_manager());
  SerializationResult image = packer.serialize(*tree);
  if (!image.success) return 0;
  BinaryPacker reader(fuzzing::quiet_manager());
  if (!BinaryUnpacker::deserialize(reader, image.data).success) std::abort();
  return 0;
}

