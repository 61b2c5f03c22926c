#include "Compiler/DLM/dlm_secrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zelk {

void wipe_bytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

namespace {

// Without a working random source no key or nonce may be made up: stop the process rather
// than encrypt under predictable values (the built-ins' generator does the same).
template <int (*Generate)(unsigned char*, int)>
void fill_from(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t step = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (Generate(out.data() + done, static_cast<int>(step)) != 1) std::abort();
    done += step;
  }
}

}  // namespace

void fill_key_random(std::span<std::uint8_t> out) { fill_from<RAND_priv_bytes>(out); }
void fill_public_random(std::span<std::uint8_t> out) { fill_from<RAND_bytes>(out); }

SecretBytes random_key(std::size_t size) {
  SecretBytes key(size);
  fill_key_random(key);
  return key;
}

}  // namespace zelk
