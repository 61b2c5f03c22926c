// Checks an imported file's text against the digest its import pins ("algorithm:hex", such as
// "sha256:9f86d0..."). SHA-256 and SHA-512 are supported; the digest is taken over the text's
// UTF-8 bytes. The verifier logs nothing: every failure is returned to the caller.
#pragma once

#include <string>
#include <string_view>

#include "Common/result.h"
#include "Compiler/ImportsResolution/import_errors.h"

namespace zelk {

class HashVerifier {
 public:
  /// Checks the verify text `expected`, then the digest of `content` against it. `alias` and
  /// `path` (the import's resolved path) are carried into the error.
  static Result<void, HashVerificationError> verify(std::string_view content, std::string_view expected,
                                                    std::string_view alias, std::string_view path);
  /// Checks only the form of the verify text (empty, format, algorithm, characters, length),
  /// with the same errors as `verify`: a pin can be refused before any text is fetched.
  static Result<void, HashVerificationError> check_form(std::string_view expected, std::string_view alias,
                                                        std::string_view path);
  /// Lower-case hex digest of `content` by "sha256" or "sha512" (the only names accepted).
  static std::string compute_hash(std::string_view algorithm, std::string_view content);
};

}  // namespace zelk
