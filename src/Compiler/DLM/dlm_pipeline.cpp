/*
 * Runs packed script data through its lifecycle modules on a build and back again on a load. The
 * forward executor builds all modules first, starts the audit, compresses, encrypts, writes the
 * data file with its key file and closes the audit last, whatever the order of the section's
 * entries. The reverse executor rebuilds the modules from the algorithm names in the key file and
 * decrypts before it decompresses. In both, each stage replaces one buffer with its output; a
 * failing stage ends the run with an error in the result, while audit trouble is reported as a
 * warning.
 */
#include "Compiler/DLM/dlm_pipeline.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Common/debug_text.h"
#include "Common/interruption.h"
#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/dlm_section_analyzer.h"
#include "Compiler/DLM/Auditor/diy_auditor.h"
#include "Compiler/DLM/dlm_module_factory.h"
#include "Compiler/DLM/dlm_secrets.h"
#include "Compiler/Utilities/security_utilities.h"

namespace zelk {

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Both modes are read-only, the key for its owner alone and the data for everybody. Later builds
// can still replace the files, because a rename needs write access to the folder and not to the
// file it replaces.
constexpr unsigned kKeyFileMode = 0400;
constexpr unsigned kDataFileMode = 0444;

// Writes the data file and its key file as one pair. Both go to temporaries first; only when
// both are on disk do they replace the old pair, key first, so a failure never leaves a key
// without its data. The error names the file that could not be written.
Status write_pair(const std::string& data_path, std::span<const std::uint8_t> data, const std::string& key_path,
                  std::string_view key_text) {
  // Two builds of one source may finish at once: the folder lock keeps their writes and
  // renames apart, so the pair on disk is always one build's key with the same build's data,
  // and a temporary found under it is one a killed build left behind.
  const OutputFolderLock folder_lock(key_path, false);
  // This has to run before the two writes below, whose names have the very shape it removes.
  // Without the lock a matching name may be the live temporary of another build, so the cleaning
  // is skipped while the write goes on.
  if (folder_lock.held()) {
    remove_stale_temporaries(data_path);
    remove_stale_temporaries(key_path);
  }
  auto data_temp = write_temporary(data_path, data, kDataFileMode);
  if (!data_temp) return Err(fmt::format("Failed to write encrypted file: {}", data_temp.error()));
  const std::span<const std::uint8_t> key_bytes{reinterpret_cast<const std::uint8_t*>(key_text.data()),
                                                key_text.size()};
  auto key_temp = write_temporary(key_path, key_bytes, kKeyFileMode);
  if (!key_temp) {
    ::unlink(data_temp->c_str());
    return Err(fmt::format("Failed to write key file: {}", key_temp.error()));
  }
  // A hard link keeps the old key reachable until the new data is in place.
  std::optional<std::string> backup;
  // The link fails when there is no old key, and backup then stays empty. The backup has the name
  // of a temporary, so one left by a killed build is swept up by a later build that holds the
  // lock.
  if (const std::string name = temporary_name(key_path); ::link(key_path.c_str(), name.c_str()) == 0) backup = name;
  const auto drop_backup = [&] {
    if (backup) ::unlink(backup->c_str());
  };
  // Until this rename succeeds the old pair is untouched, so a failure only has to remove the two
  // temporaries and the backup link.
  if (::rename(key_temp->c_str(), key_path.c_str()) != 0) {
    const int code = errno;
    ::unlink(key_temp->c_str());
    ::unlink(data_temp->c_str());
    drop_backup();
    return Err(fmt::format("Failed to write key file: {}", errno_text(code)));
  }
  if (::rename(data_temp->c_str(), data_path.c_str()) != 0) {
    const int code = errno;
    ::unlink(data_temp->c_str());
    // The new key already has its final name but its data does not. Moving the backup over it
    // brings the old pair back; with no old key, or when that move fails too, the new key is
    // removed because it fits no data on disk.
    if (!backup || ::rename(backup->c_str(), key_path.c_str()) != 0) ::unlink(key_path.c_str());
    return Err(fmt::format("Failed to write encrypted file: {}", errno_text(code)));
  }
  drop_backup();
  // One flush, like the one lock above, covers only the folder of key_path, so data_path has to
  // lie in the same folder.
  sync_folder(key_path);
  return {};
}


}  // namespace

// Rebuilds the map form that DEncryptor::initialize reads from the typed key file section, with
// numbers as decimal text (a key_length of 32 becomes "32"). The first four entries are set in
// every case, so the map is never empty; an empty one would ask initialize for a fresh random key
// instead of the stored one.
DlmMetadata encryption_metadata(const KeyFileEncryption& encryption) {
  DlmMetadata map;
  map.insert_or_assign("algorithm", encryption.algorithm);
  map.insert_or_assign("key_length", std::to_string(encryption.key_length));
  map.insert_or_assign("iv", encryption.iv);
  map.insert_or_assign("security_level", encryption.security_level);
  if (encryption.key_data) map.insert_or_assign("key_data", *encryption.key_data);
  // The derivation entries go in together or not at all, so their absence tells the encryptor that
  // the key file holds no parameters for deriving a key from a password.
  if (const auto& kdf = encryption.kdf) {
    map.insert_or_assign("kdf_algorithm", kdf->kdf_algorithm);
    map.insert_or_assign("kdf_version", kdf->kdf_version);
    map.insert_or_assign("kdf_memory", std::to_string(kdf->kdf_memory));
    map.insert_or_assign("kdf_iterations", std::to_string(kdf->kdf_iterations));
    map.insert_or_assign("kdf_parallelism", std::to_string(kdf->kdf_parallelism));
    map.insert_or_assign("salt", kdf->salt);
    map.insert_or_assign("salt_length", std::to_string(kdf->salt_length));
  }
  return map;
}

// ---- forward ----------------------------------------------------------------------------

DLMPipelineExecutor::DLMPipelineExecutor(std::string source_path, std::string output_dir)
    : source_path_(std::move(source_path)), output_dir_(std::move(output_dir)), error_manager_(ERROR_MANAGER()) {
  // A value that is not valid UTF-8 leaves password_ unset, so a password mode build then fails
  // with the same message as when the variable is missing.
  if (const char* value = std::getenv(kDlmPasswordVariable); value && is_valid_utf8(value)) password_ = value;
}

Result<std::unique_ptr<DAuditor>> DLMPipelineExecutor::build_auditor(std::optional<DLMSubtype> subtype,
                                                                     const QelScript& script) const {
  return make_auditor(subtype, source_path_, output_dir_, script);
}

// Takes over data and may change script: an encryptor entry replaces its SECURITY section with the
// completed one, which stays in the caller's object. Failures come back in result.errors and also
// go to the ErrorManager; output_data is then empty and final_size is 0.
DLMPipelineResult DLMPipelineExecutor::execute(QelScript& script, std::vector<std::uint8_t> data) {
  const auto start = Clock::now();
  DLMPipelineResult result;
  result.original_size = data.size();
  const std::string library = file_name_or_unknown(source_path_);
  const auto log = [&](LogLevel level, std::string_view message) {
    error_manager_->write_log(level, fmt::format("[DLMPipelineExecutor] {}", message));
  };
  const auto report = [&](ErrorSeverity severity, const std::string& message, std::optional<std::string> function,
                          std::optional<std::string> suggestion = std::nullopt) {
    error_manager_->report_dlm_error(DLMErrorKind::ModuleExecutionFailed, message, library, std::move(function),
                                     std::move(suggestion), severity);
  };
  // Moves the result out through the captured reference, so whoever calls this must return its
  // value at once and not touch result again.
  const auto finish = [&]() -> DLMPipelineResult {
    result.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    return std::move(result);
  };
  log(LogLevel::Info, "DLM pipeline execution started");

  // With nothing to run, the input is handed back unchanged as a success, and no file is written.
  if (!script.dlm || script.dlm->entries.empty()) {
    log(LogLevel::Info, "No DLM modules specified — skipping pipeline");
    result.success = true;
    result.final_size = result.original_size;
    result.output_data = std::move(data);
    return finish();
  }

  std::unique_ptr<DCompressor> compressor;
  std::unique_ptr<DEncryptor> encryptor;
  std::unique_ptr<DAuditor> auditor;
  // Building happens before the audit starts and before data is touched, so a failure here has no
  // audit entry to write and no file to undo.
  const auto build_failure = [&](std::string message) {
    compressor.reset();
    encryptor.reset();
    auditor.reset();
    report(ErrorSeverity::Fatal, message, std::nullopt);
    result.errors.push_back(std::move(message));
    return finish();
  };

  // Each kind has one slot, so of two entries of the same kind the later one wins. The entries
  // only fill the slots; the stages below run in their own fixed order.
  for (const DLMModule& module : script.dlm->entries) {
    switch (module.module_type) {
      case DLMModuleType::DCompressor: {
        auto built = make_compressor(module.subtype);
        if (!built) return build_failure(std::move(built).error());
        compressor = std::move(built).value();
        break;
      }
      case DLMModuleType::DAuditor: {
        auto built = build_auditor(module.subtype, script);
        if (!built) return build_failure(std::move(built).error());
        auditor = std::move(built).value();
        break;
      }
      case DLMModuleType::DEncryptor: {
        // The section has to be completed before the search below, which reads the encryption
        // entry from it. The audit also starts after this loop and so receives the completed
        // script.
        script.security = SecurityUtilities::ensure_security_section(std::move(script.security), &*script.dlm);
        const SecurityEntry* encryption = nullptr;
        if (script.security)
          for (const SecurityEntry& entry : script.security->entries)
            if (ascii_iequal(entry.name, "encryption")) {
              encryption = &entry;
              break;
            }
        // Finds the first field with this key, ignoring case. It dereferences encryption, so it
        // may be called only in the branch where that entry was found.
        const auto field = [&](std::string_view key) -> const ObjectProperty* {
          for (const ObjectProperty& property : encryption->fields)
            if (ascii_iequal(property.key, key)) return &property;
          return nullptr;
        };
        bool password_mode = false;
        // Problems are collected rather than returned one by one, so a single run names all that
        // these checks find. A missing or non-string mode leaves password_mode false, and the kdf
        // field is then not asked for.
        std::vector<std::string> problems;
        if (!encryption) {
          problems.emplace_back("Missing 'encryption' entry in SECURITY section");
        } else {
          const ObjectProperty* mode = field("mode");
          const auto* mode_text = mode ? mode->value.as<AstValue::String>() : nullptr;
          password_mode = mode_text && ascii_iequal(mode_text->value, "password");
          if (!mode) problems.emplace_back("Missing 'mode' field in encryption entry");
          if (!field("algorithm")) problems.emplace_back("Missing 'algorithm' field in encryption entry");
          if (!field("key_length")) problems.emplace_back("Missing 'key_length' field in encryption entry");
          if (password_mode && !field("kdf")) problems.emplace_back("Missing 'kdf' field for password mode");
        }
        if (!problems.empty())
          return build_failure(fmt::format("SECURITY section validation failed: {}", list_notation(problems)));
        // The encryptor gets its own copy because the script is still needed whole: start_audit
        // receives it after this loop.
        std::optional<SecuritySection> security_copy;
        if (script.security)
          security_copy =
              SecuritySection{SecurityEntry::clone_vec(script.security->entries), script.security->position};
        auto built = make_encryptor(module.subtype, std::move(security_copy));
        if (!built) return build_failure(std::move(built).error());
        std::unique_ptr<DEncryptor> module_object = std::move(built).value();
        if (password_mode) {
          if (!password_)
            return build_failure(
                "Encryption mode is 'password' but no password was provided. Set ZELK_DLM_PASSWORD.");
          // A password of white space alone is as good as none (and easily set by mistake).
          if (!password_->empty() && password_->view().find_first_not_of(" \t\n\r\f\v") == std::string::npos)
            return build_failure(
                "Failed to initialise encryption password: Password cannot be white space only. Set "
                "ZELK_DLM_PASSWORD to the password.");
          // An empty password passes the white space check above, so whether it is accepted is
          // decided here by the encryptor. A password such as " a" goes in with its blank, since
          // nothing is trimmed.
          if (auto set = module_object->set_password(*password_); !set)
            return build_failure(fmt::format("Failed to initialise encryption password: {}", set.error()));
        } else {
          // The empty map asks for a fresh random key. The key reaches the key file later, through
          // the metadata taken after encryption.
          module_object->initialize({});
        }
        // The slot is filled only now that the password or key is set, so an encryptor found in it
        // is ready for encrypt.
        encryptor = std::move(module_object);
        break;
      }
      default: return build_failure("DLM section contains a parse error — check @DLM syntax");
    }
  }

  // The key file names the auditor, so that loads of the output record their decryption
  // attempts too.
  std::optional<DlmMetadata> auditor_metadata;
  if (auditor) {
    // An audit that cannot start does not stop the build. Dropping the auditor turns off the later
    // audit calls, and auditor_metadata stays empty, so the key file is built without an auditor.
    if (auto started = auditor->start_audit(script, data); !started) {
      std::string message = std::move(started).error();
      report(ErrorSeverity::Warning, message, std::string("DAuditor"));
      result.warnings.push_back(std::move(message));
      auditor.reset();
    } else {
      auditor_metadata = auditor->get_metadata();
    }
  }

  // Ends the run after a failed compression or encryption. The failure must be recorded before the
  // audit is finalized, or the written entry would lack it; the outcome of finalizing is ignored
  // because the run has already failed.
  const auto stage_failure = [&](std::string message, std::string_view module_name) {
    report(ErrorSeverity::Fatal, message, std::string(module_name));
    if (auditor) {
      auditor->record_failure(message);
      (void)auditor->finalize_audit();
    }
    result.errors.push_back(std::move(message));
    result.output_data.clear();
    result.final_size = 0;
    return finish();
  };

  // Without a compressor this stays at the original size, so the encryptor's input size is right
  // in either case.
  std::uint64_t compressed_size = result.original_size;
  if (compressor) {
    const auto stage_start = Clock::now();
    auto compressed = compressor->compress(data);
    if (!compressed) return stage_failure(std::move(compressed).error(), compressor->name());
    std::vector<std::uint8_t> output = std::move(compressed).value();
    result.modules_executed.emplace_back(compressor->name());
    // This copy outlives the compressor, which is released a few lines below, and the key file is
    // later built from it. A filled statistics map also decides whether files are written at all.
    result.statistics.insert_or_assign("compressor", compressor->get_metadata());
    if (auditor)
      auditor->log_step(compressor->name(), fmt::format("Compressed with {}", compressor->algorithm_name()),
                        data.size(), output.size(), milliseconds_since(stage_start));
    // From 1000 to 250 bytes this gives 75.0; output larger than its input gives a negative
    // figure. Empty data is handled apart because it would divide by zero.
    const double reduction =
        data.empty() ? 0.0 : (1.0 - static_cast<double>(output.size()) / static_cast<double>(data.size())) * 100.0;
    log(LogLevel::Info, fmt::format("Compression: {} -> {} bytes ({:.1f}% reduction)", data.size(), output.size(),
                                    reduction));
    compressor.reset();
    compressed_size = output.size();
    data = std::move(output);
  }
  if (encryptor) {
    const auto stage_start = Clock::now();
    auto encrypted = encryptor->encrypt(data);
    if (!encrypted) return stage_failure(std::move(encrypted).error(), encryptor->name());
    std::vector<std::uint8_t> output = std::move(encrypted).value();
    result.modules_executed.emplace_back(encryptor->name());
    // Has to be taken before the encryptor is released, because the key file's encryption section
    // is built from this copy.
    result.statistics.insert_or_assign("encryptor", encryptor->get_metadata());
    if (auditor)
      auditor->log_step(encryptor->name(), fmt::format("Encrypted with {}", encryptor->algorithm_name()), data.size(),
                        output.size(), milliseconds_since(stage_start));
    log(LogLevel::Info, fmt::format("Encryption: {} -> {} bytes", data.size(), output.size()));
    encryptor.reset();
    data = std::move(output);
  }

  result.final_size = data.size();
  // The share saved over all stages, as a fraction: 1000 bytes in and 250 out give 0.75. It turns
  // negative when the result is larger than the input, and an empty input gives 0.
  result.size_ratio = result.original_size == 0
                          ? 0.0
                          : 1.0 - static_cast<double>(result.final_size) / static_cast<double>(result.original_size);
  result.output_data = std::move(data);

  // The audit is written last, so that it records whether the outputs were written.
  const auto finalize_auditor = [&] {
    // By now the outputs are settled, so a failing audit only adds a warning and leaves the
    // success or failure of the run as it is.
    if (!auditor) return;
    if (auto finalized = auditor->finalize_audit(); !finalized) {
      std::string message = std::move(finalized).error();
      report(ErrorSeverity::Warning, message, std::string("DAuditor"));
      result.warnings.push_back(fmt::format("Audit finalization warning: {}", message));
    }
  };
  // Used once the stages are done but the files cannot be written. The processed bytes are
  // cleared, so a caller cannot take them for a finished build, and the failure enters the audit
  // before that is closed.
  const auto output_failure = [&](std::string message, std::optional<std::string> suggestion) {
    report(ErrorSeverity::Fatal, message, std::nullopt, std::move(suggestion));
    if (auditor) auditor->record_failure(message);
    finalize_auditor();
    result.errors.push_back(std::move(message));
    result.output_data.clear();
    result.final_size = 0;
    return finish();
  };

  // Only a compressor or an encryptor adds statistics, so a section with nothing but an auditor
  // returns its data without writing a data or key file.
  if (!result.statistics.empty()) {
    // The key file records sizes; what went in, what the compressor made, what was written.
    const std::uint64_t compressed = result.statistics.contains("compressor") ? compressed_size : result.original_size;
    // The stem drops the folder and the last extension: "src/report.zelk" gives "report", and the
    // data file becomes "report.zelk.enc" in the output folder. A path without a file name gives
    // an empty stem and is refused.
    std::string stem = std::filesystem::path(source_path_).stem().string();
    if (stem.empty() || !is_valid_utf8(stem))
      return output_failure("Invalid source file name", std::string("Check output directory write permissions"));
    const std::string data_path = (std::filesystem::path(output_dir_) / (stem + ".zelk.enc")).string();
    const auto metadata = [&](const char* key) -> std::optional<DlmMetadata> {
      auto it = result.statistics.find(key);
      if (it == result.statistics.end()) return std::nullopt;
      return it->second;
    };
    // Only the text is needed at this point: its size is checked below, and write_pair puts it on
    // disk together with the data.
    KeyFileManager key_manager(source_path_, output_dir_);
    auto [key_path, key_text] = key_manager.build_key_file(data_path, metadata("compressor"), metadata("encryptor"),
                                                           auditor_metadata, result.original_size, compressed,
                                                           result.final_size);
    result.key_content = key_text;
    // Nothing is written that its reader would refuse to read back.
    if (result.final_size > kMaxEncryptedFileBytes)
      return output_failure(fmt::format("The data file would be {} bytes, more than the {} bytes its reader reads",
                                        result.final_size, kMaxEncryptedFileBytes),
                            std::string("Split the data over several sources"));
    if (key_text.size() > kMaxKeyFileBytes)
      return output_failure(fmt::format("The key file would be {} bytes, more than the {} bytes its reader reads",
                                        key_text.size(), kMaxKeyFileBytes),
                            std::string("Build from a source with a shorter path"));
    // Once a request to stop was heard the call fails, so it writes nothing either.
    if (interrupt_requested()) return output_failure(std::string(kInterruptedText), std::nullopt);
    // The size checks and the interruption check come before this call, so a build they refuse
    // leaves an existing pair as it was.
    if (auto written = write_pair(data_path, result.output_data, key_path, key_text); !written)
      return output_failure(std::move(written).error(), std::string("Check output directory write permissions"));
    log(LogLevel::Info, fmt::format("Output file: {}", data_path));
    log(LogLevel::Info, fmt::format("Key file: {}", key_path));
    result.encrypted_file = data_path;
    result.key_file = key_path;
  }

  finalize_auditor();
  result.success = true;
  // The duration is set here instead of through finish, which would move the result away before
  // the log line below reads it.
  result.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  log(LogLevel::Info, fmt::format("DLM pipeline complete: {} modules, {} -> {} bytes, {:.2f}ms",
                                  result.modules_executed.size(), result.original_size, result.final_size,
                                  std::chrono::duration<double, std::milli>(result.duration).count()));
  return result;
}

// ---- reverse ----------------------------------------------------------------------------

DLMReverseExecutor::DLMReverseExecutor(std::string encrypted_path, std::string key_path,
                                       std::optional<SecretText> password)
    : encrypted_path_(std::move(encrypted_path)),
      key_path_(std::move(key_path)),
      password_(std::move(password)),
      error_manager_(ERROR_MANAGER()) {}

// Undoes the naming of the forward run: "out/report.zelk.enc" loses ".enc", then ".zelk", and
// becomes "out/report.zelk". A name with neither ending just gains ".zelk", so "data.bin" gives
// "data.bin.zelk".
std::string DLMReverseExecutor::derived_source_path() const {
  const std::filesystem::path encrypted(encrypted_path_);
  std::string name = file_name_or_unknown(encrypted_path_);
  if (name.ends_with(".enc")) name.resize(name.size() - 4);
  if (name.ends_with(".zelk")) name.resize(name.size() - 5);
  return (encrypted.parent_path() / (name + ".zelk")).string();
}

// A bare file name has no parent path, and the auditor then gets "." rather than an empty folder
// name.
std::string DLMReverseExecutor::audit_folder() const {
  const std::string folder = std::filesystem::path(encrypted_path_).parent_path().string();
  return folder.empty() ? "." : folder;
}

// A load is audited by the DIY auditor whichever auditor the build used. The private flag follows
// the key file: it is set exactly when an encryption section is present.
std::unique_ptr<DAuditor> DLMReverseExecutor::build_auditor(const KeyFile& key_file) const {
  auto auditor = std::make_unique<DiyAuditor>(derived_source_path(), audit_folder());
  auditor->set_private_file(key_file.encryption.has_value());
  return auditor;
}

DLMReverseResult DLMReverseExecutor::execute(std::vector<std::uint8_t> payload, const KeyFile& key_file) {
  const auto start = Clock::now();
  DLMReverseResult result;
  // Taken now because payload is moved into the working buffer later and could no longer tell its
  // size.
  result.input_size = payload.size();
  const std::string library = file_name_or_unknown(encrypted_path_);
  const auto log = [&](std::string_view message) {
    error_manager_->write_log(LogLevel::Info, fmt::format("[DLMReverseExecutor] {}", message));
  };
  const auto report = [&](ErrorSeverity severity, const std::string& message, std::optional<std::string> function,
                          std::optional<std::string> suggestion) {
    error_manager_->report_dlm_error(DLMErrorKind::ModuleExecutionFailed, message, library, std::move(function),
                                     std::move(suggestion), severity);
  };
  // Hands out result by moving it, so each caller returns right away. Anything that still needs
  // the message or the audit has to happen before this call.
  const auto fail = [&](std::string message) {
    result.errors.push_back(std::move(message));
    result.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    return std::move(result);
  };

  std::unique_ptr<DEncryptor> decryptor;
  std::unique_ptr<DCompressor> decompressor;
  // Both modules are built before the audit starts, so an algorithm name that is not known ends
  // the load without an audit entry.
  if (key_file.encryption) {
    auto built = encryptor_from_key_file(key_file.encryption->algorithm);
    if (!built) {
      std::string message = std::move(built).error();
      report(ErrorSeverity::Fatal, message, std::nullopt, std::nullopt);
      report(ErrorSeverity::Fatal, message, std::nullopt, std::nullopt);
      return fail(std::move(message));
    }
    decryptor = std::move(built).value();
    // Must come before set_password, which needs the stored derivation parameters when the key is
    // derived from a password.
    decryptor->initialize(encryption_metadata(*key_file.encryption));
  }
  if (key_file.compression) {
    auto built = compressor_from_key_file(key_file.compression->algorithm);
    if (!built) {
      std::string message = std::move(built).error();
      report(ErrorSeverity::Fatal, message, std::nullopt, std::nullopt);
      report(ErrorSeverity::Fatal, message, std::nullopt, std::nullopt);
      return fail(std::move(message));
    }
    decompressor = std::move(built).value();
  }
  // An audited build audits its loads: the audit starts before the first attempt, so every
  // attempt, failed ones included, leaves an entry. An audit that cannot start leaves a
  // warning and the load goes on.
  std::unique_ptr<DAuditor> auditor;
  // The first module name containing "dauditor" in any letter case starts one audit, and the loop
  // ends there, so further matches do not start a second.
  for (const std::string& module : key_file.modules) {
    if (ascii_lowered(module).find("dauditor") == std::string::npos) continue;
    auditor = build_auditor(key_file);
    // A load has no script at this point, so the auditor gets an empty one along with the payload
    // as it was read, still encrypted if the build encrypted it.
    if (auto started = auditor->start_audit(QelScript{}, payload); !started) {
      std::string message = std::move(started).error();
      report(ErrorSeverity::Warning, message, std::string("DAuditor"), std::nullopt);
      result.warnings.push_back(std::move(message));
      auditor.reset();
    }
    break;
  }
  // Closes the audit on a failed load. Trouble in closing it is reported but kept out of
  // result.warnings, and the load's own error stays the one returned.
  const auto audit_failure = [&](const std::string& message) {
    if (!auditor) return;
    auditor->record_failure(message);
    if (auto finalized = auditor->finalize_audit(); !finalized)
      report(ErrorSeverity::Warning, finalized.error(), std::string("DAuditor"), std::nullopt);
  };

  std::vector<std::uint8_t> data = std::move(payload);
  if (decryptor) {
    // Without a password the decryptor works with what initialize took from the key file. With
    // one, set_password runs whether or not the key file holds derivation parameters.
    if (password_) {
      if (auto set = decryptor->set_password(*password_); !set) {
        std::string message = set.error();
        report(ErrorSeverity::Fatal, message, std::string(decryptor->name()),
               std::string("Check the password is correct"));
        // A password that cannot be set counts as a failed decryption attempt, so it is logged
        // like one, with 0 output bytes. The time runs from the start of the load, as no stage has
        // begun.
        if (auditor)
          auditor->log_result(false, fmt::format("Password setup failed: {}", message), result.input_size, 0,
                              milliseconds_since(start));
        audit_failure(message);
        return fail(std::move(message));
      }
    }
    const auto stage_start = Clock::now();
    auto decrypted = decryptor->decrypt(data);
    // The attempt is logged first, then recorded as a failure and the audit closed, because
    // log_result has to reach the auditor before finalize_audit.
    if (!decrypted) {
      std::string message = std::move(decrypted).error();
      report(ErrorSeverity::Fatal, message, std::string(decryptor->name()),
             std::string("Verify the password or key file is correct"));
      if (auditor)
        auditor->log_result(false, fmt::format("Decryption failed: {}", message), result.input_size, 0,
                            milliseconds_since(stage_start));
      audit_failure(message);
      return fail(std::move(message));
    }
    std::vector<std::uint8_t> plain = std::move(decrypted).value();
    if (auditor)
      auditor->log_result(true, fmt::format("Decrypted with {}", decryptor->algorithm_name()), result.input_size,
                          plain.size(), milliseconds_since(stage_start));
    result.modules_executed.emplace_back(decryptor->name());
    log(fmt::format("Decryption complete: {} -> {} bytes", result.input_size, plain.size()));
    data = std::move(plain);
  }
  if (decompressor) {
    const auto stage_start = Clock::now();
    // The recorded size limits the output, so a stream that expands beyond what the build put in
    // fails here.
    auto decompressed = decompressor->decompress(data, key_file.compression->original_size);
    if (!decompressed) {
      std::string message = std::move(decompressed).error();
      report(ErrorSeverity::Fatal, message, std::string(decompressor->name()),
             std::string("The data may be corrupted or use an algorithm unavailable on this platform."));
      // log_result is not called here: it stands for decryption attempts, and one that succeeded
      // has already been logged. The failure goes in through record_failure alone.
      audit_failure(message);
      return fail(std::move(message));
    }
    std::vector<std::uint8_t> output = std::move(decompressed).value();
    result.modules_executed.emplace_back(decompressor->name());
    log(fmt::format("Decompression complete: {} -> {} bytes", data.size(), output.size()));
    if (auditor)
      auditor->log_step(decompressor->name(), fmt::format("Decompressed with {}", decompressor->algorithm_name()),
                        data.size(), output.size(), milliseconds_since(stage_start));
    data = std::move(output);
  }
  // Reached only when every stage succeeded, since the failing paths close the audit themselves. A
  // failure to close it adds a warning, and the data is still returned.
  if (auditor) {
    if (auto finalized = auditor->finalize_audit(); !finalized) {
      std::string message = std::move(finalized).error();
      report(ErrorSeverity::Warning, message, std::string("DAuditor"), std::nullopt);
      result.warnings.push_back(fmt::format("Audit finalization warning: {}", message));
    }
  }

  result.output_data = std::move(data);
  result.output_size = result.output_data.size();
  result.success = true;
  // Set directly for the same reason as in the forward run: the closing log line still reads the
  // result.
  result.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  log(fmt::format("DLM reverse pipeline complete: {} modules, {} -> {} bytes, {:.2f}ms", result.modules_executed.size(),
                  result.input_size, result.output_size,
                  std::chrono::duration<double, std::milli>(result.duration).count()));
  return result;
}

}  // namespace zelk
