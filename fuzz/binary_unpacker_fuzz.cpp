// The binary reader on arbitrary bytes. Each input is read twice: as it is (which mostly
// exercises the size and digest checks) and sealed with its own SHA-256 trailer, so that
// the fuzzer reaches the header, the table and the section payloads behind the digest.
//
// What must hold: no crash, no sanitizer report, and an image the writer makes from a tree
// the reader returned is always read back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"
#include "fuzz_support.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OutputCapture silence(fuzzing::discard);
  const std::span<const std::uint8_t> raw(data, size);
  {
    BinaryPacker context(fuzzing::quiet_manager());
    (void)BinaryUnpacker::deserialize(context, raw);
  }

  std::vector<std::uint8_t> sealed(data, data + size);
  const auto digest = sha256(sealed);
  sealed.insert(sealed.end(), digest.begin(), digest.end());
  for (ErrorHandlingMode mode : {ErrorHandlingMode::Halt, ErrorHandlingMode::Continue}) {
    BinaryPacker context(fuzzing::quiet_manager(mode));
    DeserializationResult read = BinaryUnpacker::deserialize(context, sealed);
    if (!read.success) continue;
    BinaryPacker packer(fuzzing::quiet_manager());
    SerializationResult again = packer.serialize(*read.script);
    if (!again.success) continue;  // a decoded tree may hold what the writer refuses
    BinaryPacker reread(fuzzing::quiet_manager());
    if (!BinaryUnpacker::deserialize(reread, again.data).success) std::abort();
  }
  return 0;
}
