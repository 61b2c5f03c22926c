// The key-file reader on arbitrary text. A key file may come from anywhere a caller points
// a key path at, so its reader must hold on any input.
//
// What must hold: no crash, no sanitizer report; and a record read from text without quotes
// or control characters in its values renders to text that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Common/utf8.h"
#include "Compiler/DLM/KeyManagement/key_file.h"
#include "fuzz_support.h"

using namespace zelk;

namespace {

bool clean(std::string_view text) { return sanitize_key_value(text) == text; }

bool clean_record(const KeyFile& r) {
  bool ok = clean(r.version) && clean(r.key_type) && (!r.source_file || clean(*r.source_file));
  for (const auto& m : r.modules) ok = ok && clean(m) && m.find(',') == std::string::npos;
  for (const auto& m : r.reversal) ok = ok && clean(m) && m.find(',') == std::string::npos;
  if (const auto& e = r.encryption) {
    ok = ok && clean(e->algorithm) && clean(e->iv) && clean(e->security_level) && (!e->key_data || clean(*e->key_data));
    if (const auto& k = e->kdf) ok = ok && clean(k->kdf_algorithm) && clean(k->kdf_version) && clean(k->salt);
  }
  if (const auto& c = r.compression)
    ok = ok && clean(c->algorithm) && (!c->compression_level || clean(*c->compression_level));
  const auto& i = r.file_info;
  return ok && (!i.source_file || clean(*i.source_file)) && (!i.output_file || clean(*i.output_file));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OutputCapture silence(fuzzing::discard);
  fuzzing::silence_process_log();
  const std::string_view text = fuzzing::text_of(data, size);
  if (!is_valid_utf8(text)) return 0;
  const KeyFileManager manager("", ".");
  auto record = manager.parse_key_text(text, "fuzz");
  ERROR_MANAGER()->clear();
  if (!record || !clean_record(*record)) return 0;
  const std::string rendered = KeyFileManager::render(*record);
  auto again = manager.parse_key_text(rendered, "fuzz");
  ERROR_MANAGER()->clear();
  if (!again || KeyFileManager::render(*again) != rendered) std::abort();
  return 0;
}
