#include "Runtime/qel_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "Builtins/Static/enum_object.h"
#include "Common/regular_file.h"
#include "Common/side_stack.h"
#include "Common/utf8.h"
#include "Compiler/Core/BinarySerialization/binary_format.h"
#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/SectionAnalyzers/semantic_types.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/VersionControl/version_manager.h"
#include "ErrorManager/failure_detail.h"
#include "Runtime/compile_pipeline.h"
#include "Runtime/exported_enum_names.h"
#include "Runtime/load_cache.h"
#include "Runtime/source_file.h"
#include "Runtime/store_heap.h"

namespace zelk {

namespace {

constexpr const char* kLoadTextContext = "QelLoader.load_text";
constexpr const char* kStringSourceName = "<string_input>";
constexpr const char* kDataVersion = "1.0.0";

}  // namespace

QelDateTime loader_utc_now() {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  const auto days_since = floor<days>(since_epoch);
  const auto rest = since_epoch - days_since;
  QelDateTime t;
  t.days = static_cast<std::int32_t>(days_since.count());
  t.seconds_of_day = static_cast<std::uint32_t>(duration_cast<seconds>(rest).count());
  t.nanoseconds = static_cast<std::uint32_t>((rest - duration_cast<seconds>(rest)).count());
  return t;
}

namespace {

bool has_dlm_module(const QelScript& script, DLMModuleType kind) {
  for (const DLMModule& module : script.dlm->entries)
    if (module.module_type == kind) return true;
  return false;
}

// The store of a compiled source: the one the literal route already wrote, or the tree's DATA
// flattened now.
Result<QelData> data_of(QelScript script, std::optional<FlatMap> store, bool encrypted,
                        bool compressed, std::vector<std::string> modules) {
  Result<QelData> data =
      store ? QelData::from_script(std::move(script), std::move(*store), kDataVersion, loader_utc_now(), encrypted,
                                   compressed, std::move(modules))
            : QelData::from_script(std::move(script), kDataVersion, loader_utc_now(), encrypted, compressed,
                                   std::move(modules));
  // The store heap's slabs that the read's values shared with the store's first blocks (the
  // container bodies the store let go of once it held views) are empty only now that the
  // tree is freed too.
  store_heap::trim();
  return data;
}

}  // namespace

QelLoadOptions QelLoadOptions::with_password(std::string value) const {
  QelLoadOptions copy = *this;
  copy.password = std::move(value);
  return copy;
}

QelLoadOptions QelLoadOptions::with_key_content(std::string value) const {
  QelLoadOptions copy = *this;
  copy.key_content = std::move(value);
  return copy;
}

CompatibilityMode compile_mode_to_compatibility(std::uint8_t compile_mode) {
  switch (compile_mode & 3u) {
    case 1: return CompatibilityMode::Permissive;
    case 2: return CompatibilityMode::BestEffort;
    default: return CompatibilityMode::Strict;
  }
}

QelLoader::QelLoader() : error_manager_(ErrorManager::new_shared()), cache_(std::make_unique<LoadCache>()) {}
QelLoader::~QelLoader() = default;

void QelLoader::prepare_process() {
  (void)BuiltinSymbols::instance();
  (void)read_version_manager();
  (void)cached_default_config();
  // Made on first use, and emptied by every analysis before it registers a source's enums.
  EnumObject::clear_registry();
  store_heap::prepare();
  // The calling thread's stack bounds (and its block of the module's thread-local data):
  // the thread that imports is most often the one that loads.
  (void)stack_room_left();
}
QelLoader::QelLoader(QelLoader&&) noexcept = default;
QelLoader& QelLoader::operator=(QelLoader&&) noexcept = default;

std::size_t QelLoader::cache_size() const { return cache_->size(); }

Result<QelScript> QelLoader::compile_source(std::string_view source, std::string source_name, CompatibilityMode mode) {
  return zelk::compile_source(error_manager_, source, std::move(source_name), mode);
}

Result<QelData> QelLoader::load_text(const std::string& path, const QelLoadOptions& options) {
  // Whatever way the load ends, what the heap holds free of its work goes back to the system
  // rather than stay resident for as long as the process runs.
  store_heap::TrimOnExit trim;
  error_manager_->clear();
  error_manager_->log_info(fmt::format("Loading text file: {}", path));

  // Only a path that names no file is "not found"; any other failure (permission denied, a
  // name too long, a loop of links) passes the system's own text on, so the user is not sent
  // looking for a file that is there.
  auto stamp = file_stamp(path);
  if (!stamp) {
    const FileStatusError& failure = stamp.error();
    if (failure.missing()) {
      std::string message = fmt::format("File not found: {}", path);
      error_manager_->report_runtime_error(RuntimeErrorKind::ResourceNotFound, message, kLoadTextContext, {},
                                           "Check the file path");
      return Err(std::move(message));
    }
    const bool denied = failure.code == EACCES || failure.code == EPERM;
    std::string message = fmt::format("Cannot access file {}: {}", path, failure.text);
    error_manager_->report_runtime_error(denied ? RuntimeErrorKind::PermissionDenied : RuntimeErrorKind::InvalidOperation,
                                         message, kLoadTextContext, {},
                                         denied ? std::optional<std::string>("Check the file's permissions")
                                                : std::nullopt);
    return Err(std::move(message));
  }
  // The stamp is read before the text, so a change written meanwhile is seen next time.
  const FileStamp file_version = stamp.value();
  std::optional<LoadCache::Key> cache_key;
  if (options.enable_caching) cache_key = LoadCache::key_for(path, options);

  if (cache_key) {
    if (auto cached = cache_->lookup(*cache_key, file_version)) {
      error_manager_->log_info("Serving cached load (enable_caching, file unchanged)");
      return std::move(*cached);
    }
  }

  auto text = read_source_file(path);
  if (!text) {
    std::string message = fmt::format("Failed to read file {}: {}", path, text.error());
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidOperation, message, kLoadTextContext, {});
    return Err(std::move(message));
  }
  trim.add(text.value().size());
  if (is_blank_source(text.value())) {
    std::string message = empty_source_message(path);
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidArgument, message, kLoadTextContext, {},
                                         "Provide non-empty QelScript source");
    return Err(std::move(message));
  }

  auto compiled = zelk::compile_source_for_store(error_manager_, text.value(), path,
                                                 compile_mode_to_compatibility(options.compile_mode));
  if (!compiled) return Err(std::move(compiled).error());
  QelScript script = std::move(compiled.value().script);
  std::optional<FlatMap> store = std::move(compiled.value().store);

  if (options.throw_on_missing_sections && !script.data && !store) {
    std::string message = fmt::format("Expected @DATA section not found in '{}'", path);
    error_manager_->report_runtime_error(RuntimeErrorKind::ResourceNotFound, message, kLoadTextContext, {},
                                         "Add an @DATA(...) section, or set throw_on_missing_sections = false");
    return Err(std::move(message));
  }

  DlmOutcome outcome;
  if (!script.dlm || script.dlm->entries.empty()) {
    error_manager_->log_info("No DLM modules - returning resolved AST only");
  } else if (has_dlm_module(script, DLMModuleType::DCompressor) || has_dlm_module(script, DLMModuleType::DEncryptor)) {
    auto written = write_dlm_outputs(path, options, script);
    if (!written) return Err(std::move(written).error());
    outcome = std::move(written).value();
  } else if (has_dlm_module(script, DLMModuleType::DAuditor)) {
    auto written = write_audit_only(path, options, script);
    if (!written) return Err(std::move(written).error());
    outcome = std::move(written).value();
  }
  if (outcome.encrypted_file)
    error_manager_->log_info(fmt::format("Generated encrypted file: {}", *outcome.encrypted_file));
  if (outcome.key_file) error_manager_->log_info(fmt::format("Generated key file: {}", *outcome.key_file));
  if (outcome.audit_file) error_manager_->log_info(fmt::format("Generated audit file: {}", *outcome.audit_file));

  error_manager_->log_info("Text file loaded successfully");
  auto data = data_of(std::move(script), std::move(store), outcome.encrypted, outcome.compressed,
                      std::move(outcome.modules));
  if (!data) return Err(std::move(data).error());

  if (cache_key) cache_->store(std::move(*cache_key), file_version, data.value());
  return data;
}

Result<QelData> QelLoader::load_from_str(std::string_view source) { return load_from_str(source, EnumRenames{}); }

Result<QelData> QelLoader::load_from_str(std::string_view source, const EnumRenames& original_enum_names) {
  store_heap::TrimOnExit trim(source.size());
  error_manager_->clear();
  error_manager_->log_info("Loading from string source");
  if (is_blank_source(source)) {
    std::string message = "Source string is empty";
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidArgument, message, "QelLoader.load_from_str", {},
                                         "Provide non-empty QelScript source");
    return Err(std::move(message));
  }
  // Enum names restored below are rewritten in the tree's DATA values.
  auto compiled = zelk::compile_source_for_store(error_manager_, source, kStringSourceName, CompatibilityMode::Strict,
                                                 /*entries_apart=*/original_enum_names.empty());
  if (!compiled) return Err(std::move(compiled).error());
  CompiledSource& done = compiled.value();
  Status restored = restore_enum_names(done.script, original_enum_names);
  if (!restored) return Err(std::move(restored).error());
  error_manager_->log_info("String source loaded successfully");
  return data_of(std::move(done.script), std::move(done.store), false, false, {});
}

std::optional<Result<QelData>> QelLoader::load_with_store(std::string_view config_source, FlatMap store) {
  store_heap::TrimOnExit trim(config_source.size());
  error_manager_->clear();
  error_manager_->log_info("Loading from string source");
  auto compiled = zelk::compile_source_with_store(error_manager_, config_source, kStringSourceName,
                                                  CompatibilityMode::Strict, std::move(store));
  if (!compiled) {
    if (compiled.error() == kPreparedStoreRefused) return std::nullopt;
    return Result<QelData>(Err(std::move(compiled).error()));
  }
  error_manager_->log_info("String source loaded successfully");
  CompiledSource& done = compiled.value();
  return data_of(std::move(done.script), std::move(done.store), false, false, {});
}

Result<QelData> data_from_compiled_script(QelScript script) {
  return QelData::from_script(std::move(script), kDataVersion, loader_utc_now(), false, false, {});
}

Result<FileTime> hot_reload_mtime(const std::string& path) {
  auto stamp = hot_reload_stamp(path);
  if (!stamp) return Err(std::move(stamp).error());
  return stamp.value().modified;
}

Result<FileStamp> hot_reload_stamp(const std::string& path) {
  auto stamp = file_stamp(path);
  if (!stamp) return Err(fmt::format("hot_reload: cannot stat '{}': {}", path, stamp.error().text));
  return stamp.value();
}

namespace {

// Whether both times of `stamp` lie at least `kStampSettleSeconds` before now: a save after
// now then gets a time the stamp does not hold. A time ahead of the clock is not settled.
bool stamp_settled(const FileStamp& stamp) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t newest =
      std::max({stamp.modified.seconds, stamp.changed.seconds, stamp.links_changed.seconds});
  // The times count whole seconds down; one more second covers the part of a second cut off.
  return now - newest > kStampSettleSeconds;
}

std::array<std::uint8_t, 32> digest_of(const std::string& bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The digest of the file's bytes as they are now; nullopt when they cannot be read.
std::optional<std::array<std::uint8_t, 32>> text_digest(const std::string& path) {
  auto bytes = read_regular_file(path, kMaxSourceBytes);
  if (!bytes) return std::nullopt;
  return digest_of(bytes.value());
}

// The kernel stamps a write with a clock that may lag the real time by one tick (10 ms at
// 100 Hz), so a file's time may lie that much before the write it records.
constexpr std::chrono::milliseconds kFileClockLag{20};

// How long before `now` the time `t` lies; a time more than an hour away counts as an hour
// (before or after), which keeps far times from overflowing the nanoseconds.
std::chrono::nanoseconds age_of(const FileTime& t, std::chrono::nanoseconds now) {
  using std::chrono::hours;
  const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  if (t.seconds < now_seconds - 3600) return hours(1);
  if (t.seconds > now_seconds + 3600) return -hours(1);
  return now - std::chrono::seconds(t.seconds) - std::chrono::nanoseconds(t.nanoseconds);
}

bool same_times(const FileStamp& a, const FileStamp& b) {
  return a.modified == b.modified && a.changed == b.changed && a.links_changed == b.links_changed;
}

// Whether the file's own times, and those of the links its path goes through, show no write
// for `kWatchSettleTime`: every write moves the file's modification and status-change times,
// and pointing a link elsewhere moves the link's. A file system that keeps whole seconds
// (no time has nanoseconds) may stamp a write up to two seconds early: `stamp_settled` then.
bool written_long_enough_ago(const FileStamp& stamp) {
  const bool links = stamp.links_changed != FileTime{};
  if (stamp.modified.nanoseconds == 0 && stamp.changed.nanoseconds == 0 &&
      (!links || stamp.links_changed.nanoseconds == 0)) {
    return stamp_settled(stamp);
  }
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  auto youngest = std::min(age_of(stamp.modified, now), age_of(stamp.changed, now));
  if (links) youngest = std::min(youngest, age_of(stamp.links_changed, now));
  return youngest >= kWatchSettleTime + kFileClockLag;
}

}  // namespace

Result<QelData> hot_reload(HotReloadRecord& record) {
  auto modified = hot_reload_stamp(record.path);
  if (!modified) return Err(std::move(modified).error());
  const bool settled = stamp_settled(modified.value());
  std::optional<std::array<std::uint8_t, 32>> digest;
  if (!settled) digest = text_digest(record.path);
  // A fresh loader: a reload never answers from a cache.
  QelLoader loader;
  auto data = loader.load_text(record.path, record.options);
  if (!data) {
    // As a load's exception does: the watched file, the first reason and its place.
    std::string text = std::move(data).error();
    text += failure_detail(*loader.error_manager(), text, record.path);
    return Err(std::move(text));
  }
  record.last_modified = modified.value();
  record.unsettled = !settled;
  record.unsettled_digest = digest;
  return data;
}

Result<std::optional<QelData>> hot_reload_check(HotReloadRecord& record) {
  Result<bool> changed = hot_reload_changed(record, true);
  if (!changed) return Err(std::move(changed).error());
  if (!changed.value()) {
    record.pending.reset();
    return std::optional<QelData>();
  }
  // The stamp before the bytes: a save after the stamp was read moves it, so the next check
  // sees a version other than the one pending.
  auto stamp = hot_reload_stamp(record.path);
  if (!stamp) return Err(std::move(stamp).error());
  auto bytes = read_regular_file(record.path, kMaxSourceBytes);
  if (!bytes) {
    // No save in progress reads this way (a folder, a FIFO, a file too large): the load says why.
    auto data = hot_reload(record);
    if (!data) return Err(std::move(data).error());
    return std::optional<QelData>(std::move(data).value());
  }
  const auto digest = digest_of(bytes.value());
  const auto now = std::chrono::steady_clock::now();
  const bool seen_alike = record.pending && record.pending->stamp == stamp.value() && record.pending->digest == digest;
  // A write's new size and bytes can show before its times do (a truncation sets the times
  // last), so a version that differs from one seen before but has its times is a write in
  // flight, for which the times cannot vouch.
  const bool times_in_flight =
      (record.last_modified && same_times(*record.last_modified, stamp.value())) ||
      (record.pending && !seen_alike && same_times(record.pending->stamp, stamp.value()));
  if (!seen_alike) record.pending = HotReloadRecord::Pending{stamp.value(), digest, now};
  const bool settled = (seen_alike && now - record.pending->seen >= kWatchSettleTime) ||
                       (!times_in_flight && written_long_enough_ago(stamp.value()));
  if (!settled) return std::optional<QelData>();

  const auto loaded_before = record.last_modified;
  const bool unsettled_before = record.unsettled;
  const auto unsettled_digest_before = record.unsettled_digest;
  auto data = hot_reload(record);
  // Written to while it was loaded: the text read may be part of two versions, or of a save
  // begun since, which is what a failure would then be about. Neither is handed over; the
  // next checks see the file anew.
  auto after = hot_reload_stamp(record.path);
  if (!after || after.value() != stamp.value() || (data && record.last_modified != stamp.value())) {
    record.last_modified = loaded_before;
    record.unsettled = unsettled_before;
    record.unsettled_digest = unsettled_digest_before;
    record.pending.reset();
    return std::optional<QelData>();
  }
  if (!data) return Err(std::move(data).error());
  record.pending.reset();
  return std::optional<QelData>(std::move(data).value());
}

Result<bool> hot_reload_changed(HotReloadRecord& record, bool settle) {
  auto stamp = hot_reload_stamp(record.path);
  if (!stamp) return Err(std::move(stamp).error());
  if (!record.last_modified || *record.last_modified != stamp.value()) return true;
  if (!record.unsettled) return false;
  // Read the text before asking the clock: a save after the read moves the stamp.
  auto digest = text_digest(record.path);
  if (!digest || !record.unsettled_digest || *digest != *record.unsettled_digest) return true;
  if (settle && stamp_settled(stamp.value())) {
    record.unsettled = false;
    record.unsettled_digest.reset();
  }
  return false;
}

}  // namespace zelk
