// Reading a whole file that must be an ordinary one: a source, a key file, an encrypted data
// file, an import. A path may name a device (endless data), a FIFO (a read that waits for a
// writer forever) or a file far larger than any such file; each is refused before it is read
// into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Common/result.h"

namespace zelk {

/// The bytes of the regular file at `path`, at most `max_bytes` of them. The file is opened
/// without blocking (so a FIFO does not wait for a writer) and checked on its descriptor:
/// a folder fails with the system's text ("Is a directory"), anything else that is not a
/// regular file with "not a regular file", a larger file with "file too large ({} bytes,
/// max {})", also when it grows past the cap while it is read. A path holding a NUL fails
/// with "embedded null byte" (the system would read another file). Other failures give the
/// system's error text.
Result<std::string> read_regular_file(const std::string& path, std::uintmax_t max_bytes);
/// The same, as bytes.
Result<std::vector<std::uint8_t>> read_regular_bytes(const std::string& path, std::uintmax_t max_bytes);

}  // namespace zelk
