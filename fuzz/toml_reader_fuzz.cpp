// The TOML reader on arbitrary text, through the whole import road: the text converted
// into a tree, written as `.zelk` text and compiled.
//
// What must hold: no crash, no sanitizer report, no hang (libFuzzer's -timeout).
#include <cstdint>
#include <string_view>

#include "Runtime/converter.h"
#include "fuzz_support.h"

using namespace zelk;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::silence_process_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OutputCapture silence(fuzzing::discard);
  const std::string_view text = fuzzing::text_of(data, size);
  fuzzing::write_and_load(from_toml_text(TextWriterOptions::for_import(), text));
  return 0;
}
