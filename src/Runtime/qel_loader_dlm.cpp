// The loader's DLM side: writing the encrypted output pair of a file load (or only its audit
// entry, when the DLM section names nothing but an auditor), and loading such a pair back.
//
// Key text never touches the disk on the way in: whether it comes from the caller, from a
// named file or from the search beside the data file, it is parsed in memory, so no other
// process can read it from a shared temporary folder and concurrent loads share nothing.

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Common/debug_text.h"
#include "Common/regular_file.h"
#include "Common/utf8.h"
#include "Compiler/Core/BinarySerialization/binary_packer.h"
#include "Compiler/Core/BinarySerialization/binary_unpacker.h"
#include "Compiler/Core/BinarySerialization/value_encoder.h"
#include "Compiler/DLM/KeyManagement/key_file.h"
#include "Compiler/DLM/dlm_module_factory.h"
#include "Compiler/DLM/dlm_pipeline.h"
#include "Compiler/Utilities/security_utilities.h"
#include "Runtime/qel_loader.h"
#include "Runtime/store_heap.h"

namespace zelk {

namespace {

// The packed format keeps each enum field's number, not whether the source wrote one. A field
// whose number its place gives (the previous number plus one, from 0) is taken as written
// without one, the spelling nearly every source uses, so that the store declares it so and a
// merge numbers it by its place in the merged enum, as it does the source's own text. The
// numbers stay what they were.
void drop_numbers_places_give(EnumsSection& section) {
  for (EnumDeclaration& decl : section.entries) {
    std::uint32_t counter = 0;
    for (EnumField& field : decl.fields) {
      if (field.value && static_cast<std::uint32_t>(*field.value) == counter) field.value.reset();
      counter = static_cast<std::uint32_t>(field.value.value_or(static_cast<std::int32_t>(counter))) + 1;
    }
  }
}

namespace fs = std::filesystem;

constexpr const char* kLoadEncryptedContext = "QelLoader.load_encrypted";
constexpr const char* kDecryptContext = "QelLoader.decrypt_and_deserialize";
/// Output folders hold key files: only their owner may list or enter them.
constexpr mode_t kOutputFolderMode = 0700;

// Whether the bytes are a QelScript source rather than a build: text with a section marker.
// A build is a compressed or encrypted stream, which never reads so.
bool reads_as_source(std::string_view bytes) {
  constexpr std::string_view kMarkers[] = {"@DATA(", "@CONFIG(", "@ENUMS(", "@IMPORTS(",
                                           "@QUICKFUNCS(", "@SECURITY(", "@DLM("};
  if (!is_valid_utf8(bytes)) return false;
  return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                     [&](std::string_view marker) { return bytes.find(marker) != std::string_view::npos; });
}

// The folder part of `path` as text: "" for a bare name (the working directory), "." when
// there is none or it is not UTF-8.
std::string folder_of(const std::string& path) {
  const fs::path p(path);
  if (!p.has_filename() && !p.has_parent_path()) return ".";
  std::string parent = p.parent_path().string();
  if (!is_valid_utf8(parent)) return ".";
  return parent;
}

// Creates `folder` and its missing parents (0700 each); `created` receives the folders made,
// outermost first, so a failed load can remove them again.
Status create_output_folder(const std::string& folder, std::vector<std::string>& created) {
  if (folder.empty()) return {};
  std::vector<fs::path> missing;
  for (fs::path p = fs::path(folder); !p.empty(); p = p.parent_path()) {
    struct stat status {};
    if (::stat(p.c_str(), &status) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kOutputFolderMode) != 0 && errno != EEXIST) return Err(std::string(std::strerror(errno)));
    created.push_back(it->string());
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return Err(std::string(std::strerror(errno)));
  if (!S_ISDIR(status.st_mode)) return Err(std::string(std::strerror(ENOTDIR)));
  return {};
}

void remove_created_folders(const std::vector<std::string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

bool has_module(const QelScript& script, DLMModuleType kind) {
  if (!script.dlm) return false;
  for (const DLMModule& module : script.dlm->entries)
    if (module.module_type == kind) return true;
  return false;
}

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

struct KeySource {
  std::string description;
  std::string content;
  std::optional<std::string> file_path;
};

Result<KeySource> find_key(const std::string& path, const QelLoadOptions& options) {
  if (options.key_content) {
    if (!options.allow_direct_key_content)
      return Err(std::string("Direct key content loading is disabled. Set allow_direct_key_content = true."));
    return KeySource{"Direct content provided by caller", *options.key_content, std::nullopt};
  }
  if (options.key_path) {
    const std::string& key_path = *options.key_path;
    if (!exists(key_path)) return Err(fmt::format("Explicit key file not found: {}", key_path));
    auto text = read_key_file_text(key_path);
    if (!text) return Err(fmt::format("Failed to read key file '{}': {}", key_path, text.error()));
    return KeySource{fmt::format("Explicit path: {}", key_path), std::move(text).value(), key_path};
  }
  if (options.key_url) {
    if (!options.allow_url_key_loading)
      return Err(std::string("URL key loading is disabled. Set allow_url_key_loading = true."));
    if (!options.key_url->starts_with("https://")) return Err(std::string("Key file URL must use HTTPS protocol."));
    return Err(std::string(
        "URL-based key loading requires an async runtime. Load the key file content manually and use "
        "QelLoadOptions::with_key_content() instead."));
  }
  std::string stem = fs::path(path).filename().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "output";
  if (stem.ends_with(".zelk.enc")) {
    stem.resize(stem.size() - 9);
  } else if (stem.ends_with(".zelk")) {
    stem.resize(stem.size() - 5);
  }
  std::vector<std::string> folders{folder_of(path)};
  if (options.key_search_dirs)
    folders.insert(folders.end(), options.key_search_dirs->begin(), options.key_search_dirs->end());
  const std::string key_name = stem + ".zelk.key";
  for (const std::string& folder : folders) {
    const std::string candidate = (fs::path(folder) / key_name).string();
    if (!exists(candidate)) continue;
    auto text = read_key_file_text(candidate);
    if (!text) return Err(fmt::format("Failed to read key file '{}': {}", candidate, text.error()));
    return KeySource{fmt::format("Auto-detected: {}", candidate), std::move(text).value(), candidate};
  }
  // A folder is named as an absolute path: the folder of a bare file name is the empty text,
  // which would name nothing.
  std::string searched;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i) searched += ", ";
    std::error_code ec;
    const fs::path absolute = fs::absolute(folders[i].empty() ? fs::path(".") : fs::path(folders[i]), ec);
    std::string shown = ec ? folders[i] : absolute.lexically_normal().string();
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    searched += shown;
  }
  return Err(fmt::format("Key file '{}.zelk.key' not found. Searched in: {}", stem, searched));
}

}  // namespace

Result<QelLoader::DlmOutcome> QelLoader::write_dlm_outputs(const std::string& path, const QelLoadOptions& options,
                                                           const QelScript& script) {
  error_manager_->log_info("DCompressor/DEncryptor detected - generating binary files");
  const std::string folder = options.output_dir ? *options.output_dir : folder_of(path);
  std::vector<std::string> created;
  if (auto made = create_output_folder(folder, created); !made) {
    remove_created_folders(created);
    return Err(fmt::format("Failed to create output directory {}: {}", folder, made.error()));
  }

  // The packed copy carries the completed SECURITY section of a script that encrypts (the
  // parser completed it already, so this only confirms it in the log); without an encryptor
  // it still carries an (empty) SECURITY section.
  QelScript copy = script.clone();
  copy.security =
      SecurityUtilities::ensure_security_section(std::move(copy.security), copy.dlm ? &*copy.dlm : nullptr);
  if (!copy.security) copy.security.emplace();

  BinaryPacker packer(ErrorManager::new_shared());
  const NamespaceMap imported = imported_enum_namespaces(copy);
  SerializationResult packed = packer.serialize(copy, &imported);
  if (!packed.success) {
    remove_created_folders(created);
    return Err(fmt::format("Binary serialization failed: {}", list_notation(packed.errors)));
  }
  error_manager_->log_info(fmt::format("Binary serialization complete: {} bytes", packed.data.size()));

  DLMPipelineExecutor executor(path, folder);
  DLMPipelineResult run = executor.execute(copy, std::move(packed.data));
  if (!run.success) {
    remove_created_folders(created);
    return Err(fmt::format("DLM pipeline failed: {}", list_notation(run.errors)));
  }
  DlmOutcome outcome;
  outcome.encrypted = has_module(script, DLMModuleType::DEncryptor);
  outcome.compressed = has_module(script, DLMModuleType::DCompressor);
  outcome.modules = std::move(run.modules_executed);
  outcome.encrypted_file = std::move(run.encrypted_file);
  outcome.key_file = std::move(run.key_file);
  outcome.audit_file = std::move(run.audit_file);
  error_manager_->log_info(fmt::format("DLM pipeline complete: {} modules executed", outcome.modules.size()));
  return outcome;
}

Result<QelLoader::DlmOutcome> QelLoader::write_audit_only(const std::string& path, const QelLoadOptions& options,
                                                          const QelScript& script) {
  error_manager_->log_info("DAuditor only - generating .zelk.au file");
  const std::string folder = options.output_dir ? *options.output_dir : folder_of(path);
  std::vector<std::string> created;
  if (auto made = create_output_folder(folder, created); !made)
    return Err(fmt::format("Failed to create output directory {}: {}", folder, made.error()));
  const DLMModule* first = nullptr;
  for (const DLMModule& module : script.dlm->entries)
    if (module.module_type == DLMModuleType::DAuditor) {
      first = &module;
      break;
    }
  const auto fail = [&](std::string message) -> Result<DlmOutcome> {
    remove_created_folders(created);
    return Err(std::move(message));
  };
  auto built = make_auditor(first->subtype, path, folder, script);
  if (!built) return fail(std::move(built).error());
  std::unique_ptr<DAuditor> auditor = std::move(built).value();
  auto started = auditor->start_audit(script, {});
  if (!started) return fail(fmt::format("Failed to start audit: {}", started.error()));
  if (auto finalized = auditor->finalize_audit(); !finalized)
    return fail(fmt::format("Failed to finalize audit: {}", finalized.error()));
  error_manager_->log_info(fmt::format("Audit file created: {}", started->audit_file));
  DlmOutcome outcome;
  outcome.modules.emplace_back("DAuditor");
  outcome.audit_file = std::move(started->audit_file);
  return outcome;
}

Result<QelData> QelLoader::load_encrypted(const std::string& path, const QelLoadOptions& options) {
  store_heap::TrimOnExit trim;
  error_manager_->clear();
  error_manager_->log_info(fmt::format("Loading encrypted file: {}", path));
  if (!exists(path)) {
    std::string message = fmt::format("Encrypted file not found: {}", path);
    error_manager_->report_runtime_error(RuntimeErrorKind::ResourceNotFound, message, kLoadEncryptedContext, {});
    return Err(std::move(message));
  }
  // Read once: the bytes logged are the bytes decrypted, even when the file changes meanwhile.
  // The data and its key are read under a shared lock on the folder, so a build replacing
  // the pair meanwhile cannot hand this load one build's data with another's key.
  std::optional<OutputFolderLock> pair_lock(std::in_place, path, true);
  auto payload = read_regular_bytes(path, kMaxEncryptedFileBytes);
  if (!payload) {
    std::string message = fmt::format("Failed to read encrypted file {}: {}", path, payload.error());
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidOperation, message, kLoadEncryptedContext, {});
    return Err(std::move(message));
  }
  trim.add(payload->size());
  error_manager_->log_info(fmt::format("Encrypted file size: {} bytes", payload->size()));
  if (reads_as_source(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()))) {
    std::string message = fmt::format(
        "{} is not an encrypted build: it holds QelScript source text. Load it with ZelkDatabase.load, whose "
        "@DLM section writes its build to {}.enc; load_encrypted reads that build",
        path, path);
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidOperation, message, kLoadEncryptedContext, {});
    return Err(std::move(message));
  }

  auto source = find_key(path, options);
  if (!source) return Err(std::move(source).error());
  pair_lock.reset();
  error_manager_->log_info(fmt::format("Key from: {}", source->description));

  // A key path that names some other file (the source, say, handed as the second argument)
  // is told as that, by the path read, not as a damaged key file.
  if (source->content.find("@KEY_CONFIG") == std::string::npos) {
    const std::string key_name = source->file_path.value_or(source->description);
    std::string message = fmt::format(
        "{} is not a key file: it has no @KEY_CONFIG section{}. The key file of {} is the .zelk.key file its build "
        "wrote",
        key_name, reads_as_source(source->content) ? " (it holds QelScript source text)" : "", path);
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidOperation, message, kLoadEncryptedContext, {},
                                         "Pass the .zelk.key file written with the build, or no key path to use the "
                                         "one beside it.");
    return Err(std::move(message));
  }
  KeyFileManager key_manager("", folder_of(path));
  auto parsed = key_manager.parse_key_text(source->content, source->file_path.value_or(source->description));
  if (!parsed) return Err(fmt::format("Failed to parse key file content: {}", parsed.error()));
  const KeyFile key_file = std::move(parsed).value();
  const QelDateTime loaded_at = loader_utc_now();

  // The key file alone decides how the data is unlocked: a password is asked for exactly
  // when the key file stores no key (an Argon2id derivation, or a key that was never
  // published), and refused for a file whose key is stored.
  const bool password_mode =
      key_file.encryption && (key_file.encryption->kdf || !key_file.encryption->key_data);
  if (options.password && !password_mode) {
    std::string message = "File is not password-protected";
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidOperation, message, kDecryptContext, {},
                                         "Load it with its key file instead of a password.");
    return Err(std::move(message));
  }
  if (password_mode && !options.password) {
    std::string message =
        "Password required for decryption. Load the file with ZelkDatabase.load_encrypted_password(enc_path, "
        "password); its key file stays beside it, where the load reads it.";
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidOperation, message, kDecryptContext, {},
                                         "Provide the password used during compilation.");
    return Err(std::move(message));
  }
  error_manager_->log_info(password_mode ? "Using password-based decryption" : "Using keyfile-based decryption");

  std::vector<std::string> modules;
  if (key_file.compression) modules.emplace_back("Compressor");
  if (key_file.encryption) modules.emplace_back("Encryptor");
  for (const std::string& name : key_file.modules)
    if (ascii_lowered(name).find("dauditor") != std::string::npos) {
      modules.emplace_back("Auditor");
      break;
    }

  ERROR_MANAGER()->log_info("DLM reverse pipeline started");
  DLMReverseExecutor executor(path, source->file_path.value_or(""), options.password);
  DLMReverseResult run = executor.execute(std::move(payload).value(), key_file);
  const auto reverse_failure = [&](const std::vector<std::string>& errors) {
    std::string message = fmt::format("Reverse pipeline failed: {}", list_notation(errors));
    // With a stored key and no password, a refused tag almost always means the key file of
    // another build (a data file replaced, a key file copied from elsewhere): say so.
    const bool refused = std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
      return e.find("Decryption failed") != std::string::npos;
    });
    if (refused && !password_mode)
      message += fmt::format("\n  the key {} does not match the data file {} (a key file of another build, "
                             "or damaged data)",
                             source->file_path ? fmt::format("file {}", *source->file_path) : "given", path);
    return message;
  };
  // The XOR cipher has no tag: a wrong password or key (or damage) shows only once its
  // output fails the decompressor or the image's checksum. It is said as the authenticated
  // ciphers say it, not as a fault of the stages after it.
  const bool untagged = key_file.encryption && ascii_lowered(key_file.encryption->algorithm) == "xor";
  const auto untagged_failure = [&](std::string_view what_failed) {
    return std::vector<std::string>{
        fmt::format("{} (the XOR cipher cannot tell them apart; its output {})", kDecryptionFailed, what_failed)};
  };
  if (!run.success) {
    const bool decrypted = std::find(run.modules_executed.begin(), run.modules_executed.end(), "DEncryptor.xor") !=
                           run.modules_executed.end();
    if (untagged && decrypted && !run.errors.empty())
      return Err(reverse_failure(untagged_failure(fmt::format("could not be decompressed: {}", run.errors.front()))));
    return Err(reverse_failure(run.errors));
  }
  error_manager_->log_info(fmt::format("Decrypted data size: {} bytes", run.output_data.size()));

  BinaryPacker context(ErrorManager::new_shared());
  DeserializationResult unpacked = BinaryUnpacker::deserialize(context, run.output_data);
  if (!unpacked.success) {
    std::string message = untagged && !unpacked.errors.empty()
                              ? reverse_failure(untagged_failure("is not a valid image"))
                              : fmt::format("Binary deserialization failed: {}", list_notation(unpacked.errors));
    error_manager_->report_runtime_error(RuntimeErrorKind::InvalidOperation, message, kDecryptContext, {});
    return Err(std::move(message));
  }
  if (!unpacked.script) return Err(std::string("Deserialization succeeded but AST is None"));
  if (unpacked.script->enums) drop_numbers_places_give(*unpacked.script->enums);
  error_manager_->log_info("Encrypted data loaded successfully");
  const bool encrypted = key_file.encryption.has_value();
  const bool compressed = key_file.compression.has_value();
  return QelData::from_script(std::move(*unpacked.script), key_file.version, loaded_at, encrypted, compressed,
                              std::move(modules));
}

}  // namespace zelk
