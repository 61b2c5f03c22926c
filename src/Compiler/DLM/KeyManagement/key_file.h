// The `.zelk.key` key file: the text companion of an encrypted data file. It records which
// modules ran and in which order they are undone, the encryptor's parameters (the key itself
// in keyfile mode, the Argon2id parameters and salt in password mode), the compressor and
// the data sizes.
//
//   // QelScript Key File v1.0.0
//   // Generated: 2026-01-02T03:04:05Z
//   // Source: config.zelk
//
//   @KEY_CONFIG(
//     version -> "1.0.0",
//     ...
//   )
//
//   @KEY_PIPELINE( ... )  @KEY_ENCRYPTION( ... )  @KEY_COMPRESSION( ... )  @KEY_FILE_INFO( ... )
//
// One field per line: two spaces, the key, " -> ", a double-quoted text or an unsigned
// decimal, a comma. Values are never escaped, so the writer replaces what would break the
// grammar (a double quote, CR, LF and other control characters) with "?" and warns; the
// reader takes a section marker only at the start of a line that is not a "//" comment, so
// text in the header comments can never open a section.
//
// `KeyFileManager` does not write files: the forward pipeline writes the text it builds. Key
// text is parsed in memory (`parse_key_text`); `read_key_file` is read + parse.
//
// Thread-safety: a manager is used by one thread at a time; the helpers are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/result.h"
#include "Common/text_map.h"
#include "Compiler/DLM/dlm_context.h"

namespace zelk {

using KeyFileTime = std::chrono::sys_seconds;

/// A key file holds a few hundred bytes; anything far larger is not one, and reading it whole
/// would let a stray path (a device, a log) exhaust memory.
inline constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

/// The text of the key file at `path`: a regular file (never a device or a FIFO, which is
/// not waited on) of at most `kMaxKeyFileBytes`, in UTF-8; else why not, as
/// `read_regular_file` words it or "stream did not contain valid UTF-8". A file other users
/// may write is refused ("key file is writable by other users (mode {:04o}); ..."); one they
/// may read is read with a warning in the log.
Result<std::string> read_key_file_text(const std::string& path);

struct KeyFileKdf {
  std::string kdf_algorithm;
  std::string kdf_version = "1.3";
  std::uint32_t kdf_memory = 65536;
  std::uint32_t kdf_iterations = 3;
  std::uint32_t kdf_parallelism = 4;
  std::string salt;
  std::uint64_t salt_length = 32;
};

struct KeyFileEncryption {
  std::string algorithm;
  std::uint64_t key_length = 32;
  std::string iv;
  std::string security_level = "HIGH";
  std::optional<std::string> key_data;
  std::optional<KeyFileKdf> kdf;
};

struct KeyFileCompression {
  std::string algorithm;
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::optional<std::string> compression_level;
};

struct KeyFileInfo {
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t encrypted_size = 0;
  KeyFileTime created{};
  std::optional<std::string> source_file;
  std::optional<std::string> output_file;
};

struct KeyFile {
  std::string version = "1.0.0";
  std::string key_type = "keyfile";
  std::optional<std::string> source_file;
  KeyFileTime generated{};
  std::vector<std::string> modules;
  std::vector<std::string> reversal;
  std::optional<KeyFileEncryption> encryption;
  std::optional<KeyFileCompression> compression;
  KeyFileInfo file_info;

  /// The default record; `generated` and `created` are now.
  static KeyFile make();
  /// The record has an encryption part with key-derivation fields (a password decrypts it).
  bool password_protected() const { return encryption && encryption->kdf; }
};

/// The key text's form of a time: "%Y-%m-%dT%H:%M:%SZ".
std::string format_key_time(KeyFileTime time);
/// An RFC 3339 date-time ("2026-01-02T10:00:00+02:00", fractions allowed) in UTC, or none.
std::optional<KeyFileTime> parse_key_time(std::string_view text);

/// `value` with every double quote and control character (CR, LF, tab, DEL, ...) replaced by
/// "?", so it fits between the quotes of one field line; `changed` tells whether any was.
std::string sanitize_key_value(std::string_view value, bool* changed = nullptr);

/// Appends `  key -> "value",` and a line feed; `value` as given (callers sanitise).
void write_key_string_field(std::string& out, std::string_view key, std::string_view value);
/// Appends `  key -> 123,` and a line feed.
void write_key_number_field(std::string& out, std::string_view key, std::uint64_t value);

/// The text between the "(" that follows `marker` and its matching ")", where `marker`
/// stands at the start of a line (after blanks) that is not a "//" comment; quoted runs
/// (double or single quotes) are skipped. None when there is no such marker or no match.
std::optional<std::string_view> key_file_section_body(std::string_view text, std::string_view marker);
/// The `key -> value` lines of a section body; comments, blank lines and lines without
/// " -> " are skipped; one trailing comma and one pair of surrounding double quotes go.
TextMap<std::string> parse_key_file_fields(std::string_view body);
/// The value, or "Missing required field '{}' in {}".
Result<std::string> required_key_field(const TextMap<std::string>& fields, std::string_view key,
                                       std::string_view marker);
/// The comma-separated items, trimmed, empty ones kept.
std::vector<std::string> parse_key_list(std::string_view value);
std::optional<std::uint64_t> key_field_u64(const TextMap<std::string>& fields, std::string_view key);
std::optional<std::uint32_t> key_field_u32(const TextMap<std::string>& fields, std::string_view key);

class KeyFileManager {
 public:
  KeyFileManager(std::string source_file, std::string output_dir);

  /// The key path ("{output_dir}/{stem}.zelk.key", the stem being `output_file`'s name less
  /// ".zelk.enc", ".enc" or ".zelk") and the key text, built from the metadata of the
  /// modules that ran. Values that would break a field line are replaced (with a warning).
  std::pair<std::string, std::string> build_key_file(std::string_view output_file,
                                                     const std::optional<DlmMetadata>& compressor,
                                                     const std::optional<DlmMetadata>& encryptor,
                                                     const std::optional<DlmMetadata>& auditor,
                                                     std::uint64_t original_size, std::uint64_t compressed_size,
                                                     std::uint64_t encrypted_size) const;

  /// Reads and parses the key file at `path`. Errors (reported as DLM errors): "Key file
  /// not found: {}", "Failed to read key file: {}", "Failed to parse key file: {}".
  Result<KeyFile> read_key_file(const std::string& path) const;
  /// Parses key text held in memory; `origin` names it in the debug log. Error: "Failed to
  /// parse key file: {}" (reported).
  Result<KeyFile> parse_key_text(std::string_view text, std::string_view origin) const;

  /// The record as key text, byte for byte.
  static std::string render(const KeyFile& record);

 private:
  DlmContext context_;
  std::string source_file_;
  std::string output_dir_;
};

}  // namespace zelk
