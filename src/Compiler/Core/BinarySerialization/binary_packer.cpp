/*
 * Packs a resolved script into one binary image. serialize lists the sections present, has
 * encode_section turn each into a payload of its own, then merges the outcomes on the calling
 * thread and lays out header, payloads, offset table and digest. The section encoders share no
 * buffer, which is what lets them run at the same time. Each drives a SectionEncoder: begin first,
 * then names and values, finish last. A section that fails either stops the run or is left out
 * with a warning, as the error manager decides.
 */
#include "Compiler/Core/BinarySerialization/binary_packer.h"

#include <fmt/format.h>
#include <oneapi/tbb.h>

#include <optional>

#include "Common/joined_text.h"
#include "Compiler/Core/BinarySerialization/value_encoder.h"
#include "ErrorManager/output_capture.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogPrefix = "[BinarySerialization] ";

// The value a CONFIG entry is written as.
AstValue config_value_node(const ConfigValue& value) {
  return std::visit(
      [](const auto& v) -> AstValue {
        using T = std::decay_t<decltype(v)>;
        // Feature lists have no tag of their own and become one comma-joined string. The last
        // branch takes all remaining alternatives, so a new one must either work with config_word
        // or get its own line here.
        if constexpr (std::is_same_v<T, ConfigValue::String>) return AstValue::String{v.value};
        else if constexpr (std::is_same_v<T, ConfigValue::Integer>) return AstValue::Integer{v.value};
        else if constexpr (std::is_same_v<T, ConfigValue::Float>) return AstValue::Float{v.value};
        else if constexpr (std::is_same_v<T, ConfigValue::Boolean>) return AstValue::Boolean{v.value};
        else if constexpr (std::is_same_v<T, ConfigValue::Date>) return AstValue::Date{v.value};
        else if constexpr (std::is_same_v<T, ConfigValue::Timestamp>) return AstValue::Timestamp{v.value};
        else if constexpr (std::is_same_v<T, ConfigValue::Features>) return AstValue::String{joined(v.value, ",")};
        else return AstValue::String{std::string(config_word(v.value))};
      },
      value.node);
}

// The working state of one section: its own manager (reports only, default settings),
// encoder and buffer.
class SectionEncoder {
 public:
  // The callers keep enums alive for longer than the encoder built on it.
  SectionEncoder(std::uint32_t id, const EnumScope& enums)
      : id_(id), manager_(ErrorManager::new_shared()), encoder_(enums), writer_(payload_) {}

  // Writes the 12-byte prefix, so it must come before any other write: finish patches the length
  // at byte 4. The count is of top-level entries, so a table with three properties counts as one.
  void begin(std::size_t items) {
    writer_.u32(id_);
    writer_.u32(0);  // payload length, patched at the end
    writer_.u32(static_cast<std::uint32_t>(items));
  }

  // A value; on failure the section's error at `location`, reported to the section manager.
  std::optional<BinarySerializationError> value(const AstValue& v, std::string_view location) {
    // A failed value may leave part of its bytes in the buffer. The payload is unusable from then
    // on, which is why callers return the error at once instead of going on to the next entry.
    auto ok = encoder_.encode_value(v, writer_, state_);
    if (ok) return std::nullopt;
    return fail(BinaryErrorType::SerializationFailed, std::move(ok).error(), location);
  }

  // A name, key or path. The format's texts are UTF-8 and its reader refuses anything else,
  // so the writer refuses to write it rather than make an image that cannot be read.
  std::optional<BinarySerializationError> name(std::string_view text, std::string_view location) {
    if (auto bad = utf8_error(text)) return fail(BinaryErrorType::SerializationFailed, std::move(*bad), location);
    writer_.string(text);
    return std::nullopt;
  }

  // Reports to the section's own manager, not the packer's, so encoding tasks do not meet on a
  // shared one. serialize reports the same error to the packer's manager later, during the merge.
  // The message is passed on before it is moved into the returned error.
  BinarySerializationError fail(BinaryErrorType kind, std::string message, std::string_view location) {
    manager_->report_binary_error(kind, message);
    return BinarySerializationError{kind, std::move(message), std::string(location), std::nullopt};
  }

  ByteWriter& writer() { return writer_; }

  // Ends the section; the encoder must not be used afterwards, since its buffer is moved out. The
  // patched length covers the whole payload with its prefix, so a 40-byte payload stores 40, not
  // 28. The size is read for both uses before the move.
  EncodedSection finish() {
    writer_.patch_u32(4, static_cast<std::uint32_t>(payload_.size()));
    EncodedSection out;
    out.section_sizes.emplace(section_label(id_), payload_.size());
    out.type_counts = state_.type_counts;
    out.values_written = state_.values_written;
    out.payload = std::move(payload_);
    return out;
  }

 private:
  std::uint32_t id_;
  SharedErrorManager manager_;
  ValueEncoder encoder_;
  // Must stay declared ahead of writer_, which is bound to it by reference. For the same reason a
  // copy of this object would go on writing into the buffer of the one it was copied from.
  std::vector<std::uint8_t> payload_;
  ByteWriter writer_;
  // Passed to each encode_value call, so the type and value counts add up over the whole section.
  CodecState state_;
};

using SectionResult = Result<EncodedSection, BinarySerializationError>;

// Writes key and value per entry, with no kind byte. The enum scope can be empty because
// config_value_node never produces an enum value.
SectionResult encode_config(const ConfigSection& section) {
  const EnumScope no_enums;
  SectionEncoder s(1, no_enums);
  s.begin(section.entries.size());
  for (const ConfigEntry& entry : section.entries) {
    if (auto error = s.name(entry.key, "ConfigEntry")) return Err(std::move(*error));
    if (auto error = s.value(config_value_node(entry.value), "ConfigEntry")) return Err(std::move(*error));
  }
  return s.finish();
}

// Per declaration: name, field count, then a name and a u32 number for each field. No values pass
// through the value encoder here, so the section adds nothing to the type counts.
SectionResult encode_enums(const EnumsSection& section) {
  const EnumScope no_enums;
  SectionEncoder s(2, no_enums);
  s.begin(section.entries.size());
  for (const EnumDeclaration& declaration : section.entries) {
    if (auto error = s.name(declaration.name, "EnumDeclaration")) return Err(std::move(*error));
    s.writer().u32(static_cast<std::uint32_t>(declaration.fields.size()));
    // Field by field, not through the name table: a repeated field name keeps both rows.
    std::uint32_t counter = 0;
    for (const EnumField& field : declaration.fields) {
      // An explicit number restarts the count from there, and fields without one go on from the
      // last. The fields A, B = 5, C are written as 0, 5, 6.
      if (field.value) counter = static_cast<std::uint32_t>(*field.value);
      if (auto error = s.name(field.name, "EnumField")) return Err(std::move(*error));
      s.writer().u32(counter);
      ++counter;
    }
  }
  return s.finish();
}

// A path is stored as a single dotted text, not as a list of segments.
std::string joined_path(const std::vector<std::string>& path) { return joined(path, "."); }

// Each entry opens with a kind byte: 1 simple property, 2 table, 3 group array, 4 object. What
// follows differs by kind, so a reader needs that byte to know how to go on. Entries keep their
// source order.
SectionResult encode_data(const DataSection& section, const EnumScope& enums) {
  SectionEncoder s(3, enums);
  s.begin(section.entries.size());
  ByteWriter& w = s.writer();
  for (const DataEntry& entry : section.entries) {
    if (const auto* simple = entry.as<DataEntry::SimpleProperty>()) {
      w.u8(1);
      if (auto error = s.name(simple->name, "SimpleProperty")) return Err(std::move(*error));
      if (auto error = s.value(simple->value, "SimpleProperty")) return Err(std::move(*error));
    } else if (const auto* table = entry.as<DataEntry::TableProperty>()) {
      w.u8(2);
      if (auto error = s.name(joined_path(table->path), "TableProperty")) return Err(std::move(*error));
      w.u32(static_cast<std::uint32_t>(table->properties.size()));
      for (const PropertyAssignment& property : table->properties) {
        if (auto error = s.name(property.name, "PropertyAssignment")) return Err(std::move(*error));
        if (auto error = s.value(property.value, "PropertyAssignment")) return Err(std::move(*error));
      }
    } else if (const auto* group = entry.as<DataEntry::GroupArray>()) {
      w.u8(3);
      if (auto error = s.name(joined_path(group->path), "GroupArray")) return Err(std::move(*error));
      w.u32(static_cast<std::uint32_t>(group->items.size()));
      for (const AstValue& item : group->items)
        if (auto error = s.value(item, "GroupArray")) return Err(std::move(*error));
    } else {
      // Whatever is none of the three kinds above is taken to be an ObjectProperty and
      // dereferenced without a test. A new kind of entry needs its own branch before this one.
      const auto& object = *entry.as<DataEntry::ObjectProperty>();
      // Kind 4 promises an object, so a missing value or one of another type fails the section
      // before the kind byte is written.
      if (!object.value || !object.value->is<AstValue::Object>()) {
        return Err(s.fail(BinaryErrorType::InvalidFormat,
                          fmt::format("Expected object literal for property '{}', got {}", object.name,
                                      object.value ? object.value->to_debug_string() : std::string("None")),
                          "Root"));
      }
      w.u8(4);
      if (auto error = s.name(object.name, "ObjectProperty")) return Err(std::move(*error));
      if (auto error = s.value(*object.value, "ObjectProperty")) return Err(std::move(*error));
    }
  }
  return s.finish();
}

// Per block: name, field count, then key and value for each field.
SectionResult encode_security(const SecuritySection& section, const EnumScope& enums) {
  SectionEncoder s(4, enums);
  s.begin(section.entries.size());
  for (const SecurityEntry& block : section.entries) {
    if (auto error = s.name(block.name, "SecurityEntry")) return Err(std::move(*error));
    s.writer().u32(static_cast<std::uint32_t>(block.fields.size()));
    for (const ObjectProperty& field : block.fields) {
      if (auto error = s.name(field.key, "SecurityField")) return Err(std::move(*error));
      if (auto error = s.value(field.value, "SecurityField")) return Err(std::move(*error));
    }
  }
  return s.finish();
}

// Answers a request for a section the script does not have. serialize lists only sections that are
// present, so this concerns direct calls of encode_section.
BinarySerializationError absent(std::string_view location, std::string_view name) {
  return {BinaryErrorType::InvalidFormat, fmt::format("{} section absent during encoding", name),
          std::string(location), std::nullopt};
}

double ms_of(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// The manager must not be null, as it is dereferenced here. The debug mode is read once, so a
// later change does not reach this packer. Verbose mode sets both flags, any other mode but Off
// sets verbose_ alone. The body uses the member because the parameter has been moved from.
BinaryPacker::BinaryPacker(SharedErrorManager error_manager) : error_manager_(std::move(error_manager)) {
  const DebugMode mode = error_manager_->is_debug_enabled();
  verbose_ = mode != DebugMode::Off;
  detailed_ = mode == DebugMode::Verbose;
}

// A rough guess from entry counts: config, two enums and four data entries give 100 + 200 + 200 +
// 600 = 1100. serialize uses it for the reported estimate and ratio, while the buffer is sized
// from the real payloads.
std::uint64_t BinaryPacker::estimate_size(const QelScript& script) {
  std::uint64_t size = 100;
  if (script.config) size += 200;
  if (script.enums) size += 100 * script.enums->entries.size();
  if (script.data) size += 150 * script.data->entries.size();
  if (script.security) size += 100;
  return size;
}

Result<EncodedSection, BinarySerializationError> BinaryPacker::encode_section(std::uint32_t id,
                                                                              const QelScript& script,
                                                                              const NamespaceMap* imported) {
  switch (id) {
    case 1:
      if (!script.config) return Err(absent("ConfigSection", "CONFIG"));
      return encode_config(*script.config);
    case 2:
      if (!script.enums) return Err(absent("EnumsSection", "ENUMS"));
      return encode_enums(*script.enums);
    case 3: {
      if (!script.data) return Err(absent("DataSection", "DATA"));
      // Built even when the script has no ENUMS section: the scope then gets a null section and
      // the imported names.
      const EnumScope enums(script.enums ? &*script.enums : nullptr, imported);
      return encode_data(*script.data, enums);
    }
    case 4: {
      if (!script.security) return Err(absent("SecuritySection", "SECURITY"));
      // Enum values in SECURITY fields get their numbers like those in DATA: a value with
      // no number must fail, never be written as 0.
      const EnumScope enums(script.enums ? &*script.enums : nullptr, imported);
      return encode_security(*script.security, enums);
    }
    default:
      // Any other id, 5 for imports included, succeeds with an empty payload, which serialize
      // would leave out of the table.
      return EncodedSection{};
  }
}

SerializationResult BinaryPacker::serialize(const QelScript& script, const NamespaceMap* imported) {
  const auto started = Clock::now();
  if (verbose_) error_manager_->log_info(fmt::format("{}Starting binary serialization", kLogPrefix));
  const std::uint64_t estimated = estimate_size(script);

  // The order of this list becomes the order of the payloads and of the table rows.
  std::vector<std::uint32_t> ids;
  if (script.config) ids.push_back(1);
  if (script.enums) ids.push_back(2);
  if (script.data) ids.push_back(3);
  if (script.security) ids.push_back(4);

  auto failure = [&](const BinarySerializationError& error) {
    SerializationResult result;
    result.elapsed = Clock::now() - started;
    const std::string text = error.to_string();
    error_manager_->log_error(fmt::format("[BinaryPacker] Serialization failed: {}", text));
    result.errors.push_back(text);
    return result;
  };

  if (ids.empty()) {
    return failure(BinarySerializationError{BinaryErrorType::InvalidFormat, "No serializable sections present in AST",
                                            "BinaryPacker", std::nullopt});
  }

  // Sized up front and never resized, so each task fills its own slot without a lock. The optional
  // marks a slot as unfilled until then.
  std::vector<std::optional<Result<EncodedSection, BinarySerializationError>>> outcomes(ids.size());
  // Detailed mode encodes one section after another, and a single section has nothing to run
  // beside.
  const bool concurrent = ids.size() >= 2 && !detailed_;
  if (concurrent) {
    if (verbose_)
      error_manager_->log_info(
          fmt::format("{}Using concurrent section encoding ({} sections on the worker pool)", kLogPrefix, ids.size()));
    // What the tasks log joins this thread's output, whichever thread runs them.
    const OutputRoute output = OutputRoute::current();
    // Returns when all tasks are done, so the captured references stay valid and every slot is
    // filled before the merge.
    tbb::parallel_for(std::size_t{0}, ids.size(), [&](std::size_t i) {
      const OutputRoute::Scope in_task(output);
      outcomes[i].emplace(encode_section(ids[i], script, imported));
    });
  } else {
    if (verbose_)
      error_manager_->log_info(
          fmt::format("{}Using sequential section encoding {}", kLogPrefix, "(insufficient sections for parallel)"));
    for (std::size_t i = 0; i < ids.size(); ++i) outcomes[i].emplace(encode_section(ids[i], script, imported));
  }

  // Merged in list order on this thread, so the image does not depend on the mode.
  std::optional<BinarySerializationError> retained;
  std::vector<std::string> warnings;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> payloads;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& outcome = *outcomes[i];
    if (outcome) {
      EncodedSection section = std::move(outcome).value();
      type_counts += section.type_counts;
      for (auto& [label, size] : section.section_sizes) section_sizes.insert_or_assign(label, size);
      values_written += section.values_written;
      payloads.emplace_back(ids[i], std::move(section.payload));
      continue;
    }
    const BinarySerializationError& error = outcome.error();
    // Reported before should_halt is asked, so the manager can take this error into account. Once
    // one error is retained, later failures are still reported here, but they neither replace it
    // nor add a warning.
    error_manager_->report_binary_error(error.error_type, error.message);
    if (!retained && error_manager_->should_halt()) {
      retained = error;
    } else if (!retained) {
      // Left out of the image: say so, a missing section must not pass unnoticed.
      warnings.push_back(fmt::format("Section {} dropped: {}", section_label(ids[i]), error.to_string()));
    }
  }
  if (retained) return failure(*retained);

  // Header and digest, then a table row and the payload per section. Payloads of 40 and 60 bytes
  // give 48 + 52 + 72 = 172.
  std::size_t total = MIN_BINARY_SIZE;
  for (const auto& [id, payload] : payloads) total += kOffsetEntrySize + payload.size();
  // Checked before the image is allocated. It also keeps the offsets, lengths and table position
  // below within 31 bits, so their casts to u32 lose nothing.
  if (total > kMaxImageBytes) {
    return failure(BinarySerializationError{
        BinaryErrorType::BufferOverflow,
        fmt::format("Image of {} bytes exceeds the maximum of {} bytes", total, kMaxImageBytes), "BinaryPacker",
        std::nullopt});
  }
  std::vector<std::uint8_t> image;
  image.reserve(total);
  // Holds the header's place with zeros; flags, section count and table position are known only
  // after the payloads are laid out.
  image.resize(kHeaderSize);
  std::vector<OffsetEntry> entries;
  entries.reserve(payloads.size());
  std::uint8_t flags = SectionFlags::NONE;
  for (const auto& [id, payload] : payloads) {
    if (payload.empty()) continue;
    // The offset is the image size before the payload is appended. Payloads of 40 and 60 bytes
    // start at 16 and 56, and the table follows at 116.
    entries.push_back(
        OffsetEntry{id, static_cast<std::int64_t>(image.size()), static_cast<std::int64_t>(payload.size())});
    if (verbose_)
      error_manager_->log_info(fmt::format("{}{} written: offset={}, length={}", kLogPrefix, section_label(id),
                                           image.size(), payload.size()));
    image.insert(image.end(), payload.begin(), payload.end());
    flags |= section_flag(id);
  }
  // Must be taken before the writer appends the first row.
  const std::size_t table_position = image.size();
  ByteWriter w(image);
  for (const OffsetEntry& e : entries) {
    w.u32(e.section_id);
    w.u32(static_cast<std::uint32_t>(e.offset));
    w.u32(static_cast<std::uint32_t>(e.length));
  }
  std::copy(kBinaryMagic.begin(), kBinaryMagic.end(), image.begin());
  image[4] = kBinaryVersionMajor;
  image[5] = kBinaryVersionMinor;
  image[6] = kBinaryVersionPatch;
  image[7] = flags;
  w.patch_u32(8, static_cast<std::uint32_t>(entries.size()));
  w.patch_u32(12, static_cast<std::uint32_t>(table_position));
  // The digest covers header, payloads and table, so it has to come after the last patch. Any
  // later change to those bytes would make it wrong.
  const auto digest = sha256(image);
  image.insert(image.end(), digest.begin(), digest.end());

  // Counts the table rows, so dropped sections are not included.
  section_count = entries.size();
  total_bytes = image.size();
  if (verbose_)
    error_manager_->log_info(
        fmt::format("{}Assembly complete: {} sections, {} bytes total", kLogPrefix, section_count, total_bytes));

  SerializationResult result;
  result.elapsed = Clock::now() - started;
  if (verbose_)
    error_manager_->log_info(
        fmt::format("{}Serialization complete: {} bytes in {:.2f}ms", kLogPrefix, total_bytes, ms_of(result.elapsed)));
  result.warnings = std::move(warnings);
  result.type_counts = type_counts.by_name();
  result.section_sizes = section_sizes;
  result.section_count = section_count;
  result.values_written = values_written;
  result.total_bytes = total_bytes;
  result.estimated_size = estimated;
  result.output_size = image.size();
  // The share saved against the estimate: 825 bytes against 1100 give 0.25. It turns negative when
  // the image is larger than estimated.
  result.size_ratio = estimated == 0 ? 0.0 : 1.0 - static_cast<double>(image.size()) / static_cast<double>(estimated);
  // Moved last, because the sizes above are still read from image.
  result.data = std::move(image);
  // Holds even when sections were dropped, so a caller that needs all of them must look at the
  // warnings.
  result.success = true;
  return result;
}

}  // namespace zelk
