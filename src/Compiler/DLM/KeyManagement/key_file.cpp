/*
 * Turns the metadata of the modules that ran into key text, and key text back into a record. On
 * the way out, build_key_file cleans the text values, fills a KeyFile and passes it to render,
 * which writes the sections through the two field writers. On the way in, read_key_file loads the
 * text with read_key_file_text and hands it to parse_key_text, which cuts out each section body,
 * splits it into a field map and fills the record. Both directions use the same fallbacks for
 * encryption and key-derivation fields, so change them together.
 */
#include "Compiler/DLM/KeyManagement/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Common/regular_file.h"
#include "Common/utf8.h"
#include "ErrorManager/output_capture.h"

namespace zelk {

namespace {

// Names the manager's context, so its log lines start with "[KeyFileManager]".
constexpr std::string_view kKeyFileName = "KeyFileManager";

// Walks the text one code point at a time and remembers where the first non-space starts and the
// last one ends. The result is a view into `text`, so it lives only as long as the text behind it.
// `begin == text.size()` means that no non-space has been seen yet.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    // A byte that does not decode counts as one replacement character: it is kept as visible text,
    // and the length of 1 makes sure the loop moves on.
    if (len == 0) len = 1, cp = 0xFFFD;
    if (!is_unicode_space(cp)) {
      if (begin == text.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  return begin == text.size() ? std::string_view{} : text.substr(begin, end - begin);
}

// Finds the end with trim_unicode and keeps the leading blanks. The pointer difference works
// because the trimmed view lies inside `text`; the empty result does not, so it has to leave
// first.
std::string_view trim_end_unicode(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos`, or gives none if the text is too short or holds anything
// else there. Callers can therefore probe fixed positions without checking the length first.
// Counts stay at 4 or less here, so the int cannot overflow.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(text[pos + i])) return std::nullopt;
    value = value * 10 + (text[pos + i] - '0');
  }
  return value;
}

// An empty list gives an empty string, and there is no separator at either end: "a" and "b" with
// "," give "a,b".
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// A module that did not run (no map) and a key that is not in the map both give none, so callers
// need only one fallback.
std::optional<std::string> metadata_text(const std::optional<DlmMetadata>& map, std::string_view key) {
  if (!map) return std::nullopt;
  auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Reads the clock once and uses it for both times, so `generated` and `created` are equal in a new
// record.
KeyFile KeyFile::make() {
  KeyFile record;
  record.generated = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  record.file_info.created = record.generated;
  return record;
}

// Splits the time into a whole day and the rest. Flooring, unlike truncation, keeps the rest
// between 0 and 24 hours for times before 1970 too.
std::string format_key_time(KeyFileTime time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{time - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::optional<KeyFileTime> parse_key_time(std::string_view text) {
  // YYYY-MM-DD, "T" (or "t" or a blank), hh:mm:ss, optional fraction, "Z" or +hh:mm/-hh:mm.
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // The digit checks must come first: once the seconds at 17 and 18 have been read, the text has
  // at least 19 characters, so the separator positions 4 to 16 can be indexed.
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // The fraction is checked and then dropped, since the result holds whole seconds. A dot needs
    // at least one digit after it.
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos == start) return std::nullopt;
  }
  // A zone is required; a time that ends after its seconds or fraction gives none.
  int offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    // The minutes at pos + 4 have been read by the time text[pos + 3] is looked at, so that index
    // is in range.
    if (!oh || !om || text[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // The ranges are checked only here, as digits() accepts any number: 2026-02-30 fails in
  // ymd.ok(). A second of 60, a leap second, is let through and counted as 59 below.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:00:00+02:00 has an offset of 120 minutes and gives
  // 08:00:00, while -02:00 gives 12:00:00.
  return KeyFileTime{std::chrono::sys_days{ymd}} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{std::min(*second, 59)} - std::chrono::minutes{offset_minutes};
}

// Replaces byte for byte, so the length stays the same: a"b followed by a line feed becomes a?b?.
// `changed` is overwritten on each call, also with false, so a caller that checks several values
// has to gather the results itself.
std::string sanitize_key_value(std::string_view value, bool* changed) {
  std::string out(value);
  bool any = false;
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up could be negative and fall below 0x20, which would
    // destroy every multi-byte UTF-8 character.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || byte < 0x20 || byte == 0x7F) {
      c = '?';
      any = true;
    }
  }
  if (changed) *changed = any;
  return out;
}

// Writes the form that parse_key_file_fields reads back. A quote or line feed in `value` would end
// the field early, as nothing is escaped here.
void write_key_string_field(std::string& out, std::string_view key, std::string_view value) {
  out += "  ";
  out += key;
  out += " -> \"";
  out += value;
  out += "\",\n";
}

// Numbers go without quotes; the reader takes quotes off only where it finds them, so both forms
// end up as plain text in the field map.
void write_key_number_field(std::string& out, std::string_view key, std::uint64_t value) {
  out += "  ";
  out += key;
  out += " -> ";
  out += std::to_string(value);
  out += ",\n";
}

// Goes through the text line by line until a line starts with the marker and an opening
// parenthesis, then scans on across lines for the matching one. The result is a view into `text`.
// The first line that opens the section decides: if it never closes, later ones are not tried.
std::optional<std::string_view> key_file_section_body(std::string_view text, std::string_view marker) {
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::size_t pos = line_start;
    while (pos < line_end && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (text.substr(pos, marker.size()) == marker) {
      // The marker opens the section when only blanks stand between it and the "(".
      std::size_t open = pos + marker.size();
      while (open < line_end && (text[open] == ' ' || text[open] == '\t')) ++open;
      // A longer name that merely begins with the marker has another character here, so the search
      // goes on with the next line.
      if (open < line_end && text[open] == '(') {
        int depth = 0;
        for (std::size_t i = open; i < text.size(); ++i) {
          const char c = text[i];
          // Jumps over a quoted run, so that a parenthesis inside a value does not change the
          // depth. The other kind of quote inside the run is passed over as well, so an apostrophe
          // in a double-quoted value is harmless.
          if (c == '"' || c == '\'') {
            const std::size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            i = close;
          } else if (c == '(') {
            ++depth;
          } else if (c == ')') {
            // The scan starts on the opening parenthesis itself, which sets the depth to 1, so
            // depth 1 here means its partner. With `open` at 11 and `i` at 20 the body is the 8
            // characters from 12 to 19.
            if (depth == 1) return text.substr(open + 1, i - open - 1);
            --depth;
          }
        }
        return std::nullopt;
      }
    }
    // The last line may lack a line feed; stopping here keeps line_start from running past the
    // end.
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
  return std::nullopt;
}

// Splits the body into lines and keeps those that form a field. Nothing is reported for the
// others, so a misspelt line shows up only as a missing field to the caller.
TextMap<std::string> parse_key_file_fields(std::string_view body) {
  TextMap<std::string> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (!line.empty() && !line.starts_with("//")) {
      // The first arrow splits the line, so a value may contain " -> " itself. The line is already
      // trimmed, so a bare arrow with nothing after it does not match; an empty value has to be
      // written as "".
      if (const std::size_t arrow = line.find(" -> "); arrow != std::string_view::npos) {
        const std::string_view key = trim_unicode(line.substr(0, arrow));
        if (!key.empty()) {
          std::string_view value = trim_unicode(line.substr(arrow + 4));
          // The comma must go before the quotes, because it stands outside them: "a,b", first
          // becomes "a,b" in quotes and then a,b, with the inner comma kept.
          if (!value.empty() && value.back() == ',') value = trim_end_unicode(value.substr(0, value.size() - 1));
          // The size check keeps a lone quote from counting as both the opening and the closing
          // one.
          if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
          // When a key occurs twice, the later line wins.
          fields.insert_or_assign(std::string(key), std::string(value));
        }
      }
    }
    if (end == body.size()) break;
    start = end + 1;
  }
  return fields;
}

// Only a missing key is an error; a field that is present but empty passes. The marker serves just
// to name the section in the message.
Result<std::string> required_key_field(const TextMap<std::string>& fields, std::string_view key,
                                       std::string_view marker) {
  auto it = fields.find(key);
  if (it == fields.end()) return Err(fmt::format("Missing required field '{}' in {}", key, marker));
  return it->second;
}

// Each comma ends an item, so there is one item more than there are commas: "a,,b" gives a, an
// empty item and b, and an empty value gives one empty item.
std::vector<std::string> parse_key_list(std::string_view value) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    items.emplace_back(trim_unicode(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

// A missing field and one that is not a valid number both give none, so a caller's value_or covers
// the two cases alike.
std::optional<std::uint64_t> key_field_u64(const TextMap<std::string>& fields, std::string_view key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::nullopt : parse_metadata_u64(it->second);
}

std::optional<std::uint32_t> key_field_u32(const TextMap<std::string>& fields, std::string_view key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::nullopt : parse_metadata_u32(it->second);
}

// The two strings matter only to build_key_file; reading and parsing use nothing but the context.
KeyFileManager::KeyFileManager(std::string source_file, std::string output_dir)
    : context_(kKeyFileName, kKeyFileManagerPriority),
      source_file_(std::move(source_file)),
      output_dir_(std::move(output_dir)) {}

std::pair<std::string, std::string> KeyFileManager::build_key_file(
    std::string_view output_file, const std::optional<DlmMetadata>& compressor,
    const std::optional<DlmMetadata>& encryptor, const std::optional<DlmMetadata>& auditor,
    std::uint64_t original_size, std::uint64_t compressed_size, std::uint64_t encrypted_size) const {
  context_.debug_log(LogLevel::Debug, "Building .zelk.key file content");

  // Key path: the output file's name less one suffix, in the output folder.
  const std::filesystem::path output_path{std::string(output_file)};
  // Only the last path component counts; the folder of the output file is dropped in favour of
  // `output_dir_`.
  std::string name = output_path.filename().string();
  // A path that ends in a slash has no file name, and "." or ".." would not name a file, so these
  // fall back to "output", as does a name that is not UTF-8.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) name = "output";
  // The longest suffix is tested first. Otherwise data.zelk.enc would lose only ".enc" and give
  // data.zelk.zelk.key instead of data.zelk.key.
  if (name.ends_with(".zelk.enc")) {
    name.resize(name.size() - 9);
  } else if (name.ends_with(".enc")) {
    name.resize(name.size() - 4);
  } else if (name.ends_with(".zelk")) {
    name.resize(name.size() - 5);
  }
  std::string key_path = (std::filesystem::path(output_dir_) / (name + ".zelk.key")).string();

  // Every text that reaches a field line (or the header comment) passes through here.
  bool replaced = false;
  // Gathers the result over all values, since sanitize_key_value resets its flag each time. A new
  // text field must go through here too, because render writes values as they are.
  const auto clean = [&replaced](std::string_view value) {
    bool changed = false;
    std::string out = sanitize_key_value(value, &changed);
    replaced = replaced || changed;
    return out;
  };

  KeyFile record = KeyFile::make();
  record.source_file = clean(source_file_);
  record.file_info.source_file = record.source_file;
  record.file_info.output_file = clean(output_file);
  record.file_info.original_size = original_size;
  record.file_info.compressed_size = compressed_size;
  record.file_info.encrypted_size = encrypted_size;
  // Tests the same metadata key that fills `enc.kdf` below, so the "password" type and the
  // key-derivation fields appear together.
  record.key_type = encryptor && encryptor->contains("kdf_algorithm") ? "password" : "keyfile";
  // The order of this list is the order written to `modules`: auditor, compressor, encryptor. A
  // module without metadata or without a name is left out.
  for (const auto* map : {&auditor, &compressor, &encryptor})
    if (auto name_value = metadata_text(*map, "module_name")) record.modules.push_back(clean(*name_value));
  // Undoing runs backwards, so with all three modules the encryptor comes first and the auditor
  // last.
  record.reversal.assign(record.modules.rbegin(), record.modules.rend());

  if (encryptor) {
    KeyFileEncryption& enc = record.encryption.emplace();
    const auto text = [&](std::string_view key) { return metadata_text(encryptor, key); };
    enc.algorithm = clean(text("algorithm").value_or(""));
    // An empty text does not parse as a number, so a missing entry and a malformed one both end in
    // the fallback of 32. The numeric key-derivation fields below work the same way.
    enc.key_length = parse_metadata_u64(text("key_length").value_or("")).value_or(32);
    enc.iv = clean(text("iv").value_or(""));
    enc.security_level = clean(text("security_level").value_or("HIGH"));
    if (auto key_data = text("key_data")) enc.key_data = clean(*key_data);
    if (auto kdf_algorithm = text("kdf_algorithm")) {
      KeyFileKdf& kdf = enc.kdf.emplace();
      kdf.kdf_algorithm = clean(*kdf_algorithm);
      kdf.kdf_version = clean(text("kdf_version").value_or("1.3"));
      kdf.kdf_memory = parse_metadata_u32(text("kdf_memory").value_or("")).value_or(65536);
      kdf.kdf_iterations = parse_metadata_u32(text("kdf_iterations").value_or("")).value_or(3);
      kdf.kdf_parallelism = parse_metadata_u32(text("kdf_parallelism").value_or("")).value_or(4);
      kdf.salt = clean(text("salt").value_or(""));
      kdf.salt_length = parse_metadata_u64(text("salt_length").value_or("")).value_or(32);
    }
  }
  if (compressor) {
    KeyFileCompression& comp = record.compression.emplace();
    comp.algorithm = clean(metadata_text(compressor, "algorithm").value_or(""));
    comp.original_size = original_size;
    comp.compressed_size = compressed_size;
    if (auto level = metadata_text(compressor, "compression_level")) comp.compression_level = clean(*level);
  }
  // Comes after the last call of `clean`, so that one warning covers all replaced values.
  if (replaced)
    context_.log(LogLevel::Warning,
                 "Key file values held double quotes or control characters; they are written as '?'");
  return {std::move(key_path), render(record)};
}

// Depends on the record alone and reads no clock, so equal records give equal text. Values are
// written unchecked and must already be clean, including the source, which also stands in a header
// comment that a line feed would break.
std::string KeyFileManager::render(const KeyFile& record) {
  std::string out;
  // Room for a typical key file, to save reallocations; longer text still grows as needed.
  out.reserve(1400);
  out += "// QelScript Key File v1.0.0\n";
  out += "// Generated: ";
  out += format_key_time(record.generated);
  out += '\n';
  if (record.source_file) {
    out += "// Source: ";
    out += *record.source_file;
    out += '\n';
  }
  // This section, the pipeline and the file info are written for every record, because
  // parse_key_text refuses text without them.
  out += "\n@KEY_CONFIG(\n";
  write_key_string_field(out, "version", record.version);
  write_key_string_field(out, "key_type", record.key_type);
  write_key_string_field(out, "generated", format_key_time(record.generated));
  if (record.source_file) write_key_string_field(out, "source_file", *record.source_file);
  out += ")\n\n@KEY_PIPELINE(\n";
  write_key_string_field(out, "modules", join(record.modules, ","));
  write_key_string_field(out, "reversal", join(record.reversal, ","));
  out += ")\n\n";
  // An absent part writes no section and an absent optional no line, so both are absent again
  // after parsing.
  if (const auto& enc = record.encryption) {
    out += "@KEY_ENCRYPTION(\n";
    write_key_string_field(out, "algorithm", enc->algorithm);
    write_key_number_field(out, "key_length", enc->key_length);
    write_key_string_field(out, "iv", enc->iv);
    write_key_string_field(out, "security_level", enc->security_level);
    if (enc->key_data) write_key_string_field(out, "key_data", *enc->key_data);
    if (const auto& kdf = enc->kdf) {
      write_key_string_field(out, "kdf_algorithm", kdf->kdf_algorithm);
      write_key_string_field(out, "kdf_version", kdf->kdf_version);
      write_key_number_field(out, "kdf_memory", kdf->kdf_memory);
      write_key_number_field(out, "kdf_iterations", kdf->kdf_iterations);
      write_key_number_field(out, "kdf_parallelism", kdf->kdf_parallelism);
      write_key_string_field(out, "salt", kdf->salt);
      write_key_number_field(out, "salt_length", kdf->salt_length);
    }
    out += ")\n\n";
  }
  if (const auto& comp = record.compression) {
    out += "@KEY_COMPRESSION(\n";
    write_key_string_field(out, "algorithm", comp->algorithm);
    write_key_number_field(out, "original_size", comp->original_size);
    write_key_number_field(out, "compressed_size", comp->compressed_size);
    if (comp->compression_level) write_key_string_field(out, "compression_level", *comp->compression_level);
    out += ")\n\n";
  }
  const KeyFileInfo& info = record.file_info;
  out += "@KEY_FILE_INFO(\n";
  write_key_number_field(out, "original_size", info.original_size);
  write_key_number_field(out, "compressed_size", info.compressed_size);
  write_key_number_field(out, "encrypted_size", info.encrypted_size);
  write_key_string_field(out, "created", format_key_time(info.created));
  if (info.source_file) write_key_string_field(out, "source_file", *info.source_file);
  if (info.output_file) write_key_string_field(out, "output_file", *info.output_file);
  out += ")\n";
  return out;
}

Result<std::string> read_key_file_text(const std::string& path) {
  // A key decides what a load trusts: one that other users may write could have been
  // swapped for theirs, so it is not used; one they may read is a secret already shared.
  struct stat status {};
  // A path that cannot be inspected or is not a regular file skips the mode checks and is left to
  // read_regular_file below. stat follows symbolic links, so the mode is that of the target.
  if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    // Masks out the file type so the message shows only permission bits: 0100644 is shown as 0644.
    const unsigned mode = static_cast<unsigned>(status.st_mode) & 07777;
    if ((status.st_mode & S_IWOTH) != 0)
      return Err(fmt::format("key file is writable by other users (mode {:04o}); allow only its owner to write it",
                             mode));
    // Mode 0644 is read with this warning and 0666 has already been refused above. There is no
    // DlmContext in this free function, so it writes to the log stream itself.
    if ((status.st_mode & S_IROTH) != 0)
      write_output(OutputStream::Log,
                   fmt::format("[KeyFile] Warning: key file '{}' is readable by other users (mode {:04o}); allow "
                               "only its owner to read it\n",
                               path, mode));
  }
  auto text = read_regular_file(path, kMaxKeyFileBytes);
  if (!text) return Err(std::move(text).error());
  // Checked before any parsing, so text that reaches parse_key_text from a file is valid UTF-8.
  if (!is_valid_utf8(*text)) return Err(invalid_utf8_error(*text));
  return text;
}

Result<KeyFile> KeyFileManager::read_key_file(const std::string& path) const {
  struct stat status {};
  // Looks the path up first so that a missing file gets its own error kind and a hint; failures
  // after this point are reported as read errors.
  if (::stat(path.c_str(), &status) != 0) {
    return Err(context_.report(DLMErrorKind::KeyFileMissing, fmt::format("Key file not found: {}", path),
                               "Ensure the .zelk.key file is in the expected location"));
  }
  // report() logs the error and returns its message, so the caller gets the same text that was
  // logged.
  const auto read_failure = [&](std::string reason) {
    return Err(context_.report(DLMErrorKind::InvocationFailed, fmt::format("Failed to read key file: {}", reason)));
  };
  auto text = read_key_file_text(path);
  if (!text) return read_failure(std::move(text).error());
  return parse_key_text(*text, path);
}

// Looks up each section by its marker from the start of the text, so the sections may come in any
// order. Config, pipeline and file info are required, the other two optional. The first failure is
// reported and ends the parse, so a partly filled record is never returned.
Result<KeyFile> KeyFileManager::parse_key_text(std::string_view text, std::string_view origin) const {
  const auto failure = [&](std::string reason) {
    return Err(context_.report(DLMErrorKind::InvocationFailed, fmt::format("Failed to parse key file: {}", reason),
                               "Key file may be corrupted or from an incompatible version"));
  };
  const auto section = [&](std::string_view marker) -> std::optional<TextMap<std::string>> {
    auto body = key_file_section_body(text, marker);
    if (!body) return std::nullopt;
    return parse_key_file_fields(*body);
  };
  const auto text_or = [](const TextMap<std::string>& fields, std::string_view key, std::string fallback) {
    auto it = fields.find(key);
    return it == fields.end() ? std::move(fallback) : it->second;
  };
  const auto optional_text = [](const TextMap<std::string>& fields,
                                std::string_view key) -> std::optional<std::string> {
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    return it->second;
  };

  // Starts from the defaults, so a time that is missing or cannot be parsed stays at the moment of
  // loading.
  KeyFile record = KeyFile::make();

  // A section that never closes gives the same "Missing" error as one that is not there.
  auto config = section("@KEY_CONFIG");
  if (!config) return failure("Missing @KEY_CONFIG section in key file");
  auto version = required_key_field(*config, "version", "@KEY_CONFIG");
  if (!version) return failure(std::move(version).error());
  auto key_type = required_key_field(*config, "key_type", "@KEY_CONFIG");
  if (!key_type) return failure(std::move(key_type).error());
  record.version = std::move(version).value();
  record.key_type = std::move(key_type).value();
  if (auto generated = optional_text(*config, "generated"))
    if (auto time = parse_key_time(*generated)) record.generated = *time;
  record.source_file = optional_text(*config, "source_file");

  auto pipeline = section("@KEY_PIPELINE");
  if (!pipeline) return failure("Missing @KEY_PIPELINE section in key file");
  // The lists themselves are optional: without the field they stay empty, and only the section has
  // to be present.
  if (auto modules = optional_text(*pipeline, "modules")) record.modules = parse_key_list(*modules);
  if (auto reversal = optional_text(*pipeline, "reversal")) record.reversal = parse_key_list(*reversal);

  // Once this section is found, its algorithm is required, while the other fields fall back to the
  // values that build_key_file uses.
  if (auto fields = section("@KEY_ENCRYPTION")) {
    auto algorithm = required_key_field(*fields, "algorithm", "@KEY_ENCRYPTION");
    if (!algorithm) return failure(std::move(algorithm).error());
    KeyFileEncryption& enc = record.encryption.emplace();
    enc.algorithm = std::move(algorithm).value();
    enc.iv = text_or(*fields, "iv", "");
    enc.security_level = text_or(*fields, "security_level", "HIGH");
    enc.key_length = key_field_u64(*fields, "key_length").value_or(32);
    // This one field decides whether the record is password protected; without it, other
    // key-derivation fields in the section are ignored.
    if (auto kdf_algorithm = optional_text(*fields, "kdf_algorithm")) {
      KeyFileKdf& kdf = enc.kdf.emplace();
      kdf.kdf_algorithm = std::move(*kdf_algorithm);
      kdf.kdf_version = text_or(*fields, "kdf_version", "1.3");
      kdf.kdf_memory = key_field_u32(*fields, "kdf_memory").value_or(65536);
      kdf.kdf_iterations = key_field_u32(*fields, "kdf_iterations").value_or(3);
      kdf.kdf_parallelism = key_field_u32(*fields, "kdf_parallelism").value_or(4);
      kdf.salt = text_or(*fields, "salt", "");
      kdf.salt_length = key_field_u64(*fields, "salt_length").value_or(32);
    }
    enc.key_data = optional_text(*fields, "key_data");
  }

  if (auto fields = section("@KEY_COMPRESSION")) {
    auto algorithm = required_key_field(*fields, "algorithm", "@KEY_COMPRESSION");
    if (!algorithm) return failure(std::move(algorithm).error());
    KeyFileCompression& comp = record.compression.emplace();
    comp.algorithm = std::move(algorithm).value();
    comp.compression_level = optional_text(*fields, "compression_level");
    // Sizes that are missing or malformed become 0 rather than an error, here and in the file
    // info.
    comp.original_size = key_field_u64(*fields, "original_size").value_or(0);
    comp.compressed_size = key_field_u64(*fields, "compressed_size").value_or(0);
  }

  auto info = section("@KEY_FILE_INFO");
  if (!info) return failure("Missing @KEY_FILE_INFO section in key file");
  record.file_info.original_size = key_field_u64(*info, "original_size").value_or(0);
  record.file_info.compressed_size = key_field_u64(*info, "compressed_size").value_or(0);
  record.file_info.encrypted_size = key_field_u64(*info, "encrypted_size").value_or(0);
  record.file_info.source_file = optional_text(*info, "source_file");
  record.file_info.output_file = optional_text(*info, "output_file");
  if (auto created = optional_text(*info, "created"))
    if (auto time = parse_key_time(*created)) record.file_info.created = *time;

  // Logs only the origin and none of the values, as the record may hold key data.
  context_.debug_log(LogLevel::Debug, fmt::format("Key file loaded: {}", origin));
  return record;
}

}  // namespace zelk
