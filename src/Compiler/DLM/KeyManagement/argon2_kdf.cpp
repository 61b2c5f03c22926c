/*
 * Turns a password into a 16- or 32-byte key with libargon2. An `Argon2KDF` holds the salt and
 * three cost parameters, taken either from script entries with a fresh salt or from stored values,
 * and neither route refuses a bad cost. `derive_key` is where costs are checked, before it calls
 * `argon2id_hash`, the thin wrapper that fills the library's context. `kdf_metadata` writes out
 * the salt and costs, which `from_params_with_salt` needs to rebuild a record that derives the
 * same key from the same password.
 */
#include "Compiler/DLM/KeyManagement/argon2_kdf.h"

#include <argon2.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "Common/base64.h"
#include "Common/utf8.h"

namespace zelk {

namespace {

constexpr std::string_view kLibrary = "Argon2KDF";

/// The parameter `name` of an encryption entry: its first field of that name (any case)
/// when it holds a whole number of either width, whose low bits are taken as unsigned;
/// otherwise `fallback`. (A load refuses a value of another kind, or one outside the
/// unsigned range, before any build: see `security_refusals`.)
std::uint32_t parameter(const SecurityEntry* entry, std::string_view name, std::uint32_t fallback) {
  // A script without an encryption entry reaches this with null and gets the default for each
  // parameter.
  if (entry == nullptr) return fallback;
  for (const ObjectProperty& field : entry->fields) {
    if (!ascii_iequal(field.key, name)) continue;
    // A negative literal wraps instead of falling back: -1 becomes 4294967295, which
    // `check_argon2_parameters` later refuses as above every limit.
    if (const auto* integer = field.value.as<AstValue::Integer>()) return static_cast<std::uint32_t>(integer->value);
    if (const auto* wide = field.value.as<AstValue::Long>()) return static_cast<std::uint32_t>(wide->value);
    // The first field with the name decides, so a later duplicate is not consulted even when this
    // one is not an integer.
    return fallback;
  }
  return fallback;
}

// Guards the narrowing casts in `argon2id_hash`: a longer length would otherwise be cut to its low
// 32 bits and part of the input silently ignored.
bool fits_u32(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

std::uint8_t* mutable_bytes(std::span<const std::uint8_t> bytes) {
  // libargon2 takes non-const pointers but only writes through them when asked to clear the
  // inputs, which the flags here never do.
  return const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

// The checks run in a fixed order and the first failure is the one described, so a caller sees one
// problem at a time.
Status check_argon2_parameters(std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t parallelism) {
  if (iterations < 1) return Err(std::string("iterations must be at least 1"));
  if (iterations > kArgon2MaxIterations)
    return Err(fmt::format("iterations {} exceed the limit of {}", iterations, kArgon2MaxIterations));
  if (parallelism < 1) return Err(std::string("parallelism must be at least 1"));
  if (parallelism > kArgon2MaxParallelism)
    return Err(fmt::format("parallelism {} exceeds the limit of {}", parallelism, kArgon2MaxParallelism));
  if (memory_kib > kArgon2MaxMemoryKiB)
    return Err(fmt::format("memory {} KiB exceeds the limit of {} KiB", memory_kib, kArgon2MaxMemoryKiB));
  // Memory and iterations can each be legal and still fail together. The defaults give 65536 x 3 =
  // 196608, well inside 1048576, but 64 iterations leave room for at most 16384 KiB, and the full
  // 1048576 KiB allows a single iteration.
  if (const std::uint64_t work = std::uint64_t{memory_kib} * iterations; work > kArgon2MaxWorkKiB)
    return Err(fmt::format("memory {} KiB x {} iterations exceeds the limit of {} KiB-passes", memory_kib, iterations,
                           kArgon2MaxWorkKiB));
  // Four lanes need at least 32 KiB and 64 lanes need 512. Zero memory is caught here too, because
  // parallelism is at least 1 by now.
  if (std::uint64_t{memory_kib} < 8ULL * parallelism)
    return Err(fmt::format("memory {} KiB is below 8 x parallelism ({} KiB)", memory_kib, 8ULL * parallelism));
  return {};
}

Status argon2id_hash(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated_data,
                     std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t parallelism,
                     std::span<std::uint8_t> out) {
  if (!fits_u32(password.size()) || !fits_u32(salt.size()) || !fits_u32(secret.size()) ||
      !fits_u32(associated_data.size()) || !fits_u32(out.size()))
    return Err(std::string("input too long"));
  // Zeroing the context leaves its allocator callbacks null, which makes libargon2 use its own
  // allocation.
  argon2_context ctx{};
  ctx.out = out.data();
  // Argon2 mixes the output length into the hash, so a 16-byte key is not the first half of the
  // 32-byte key from the same inputs.
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  ctx.pwd = mutable_bytes(password);
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = mutable_bytes(salt);
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : mutable_bytes(secret);
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = associated_data.empty() ? nullptr : mutable_bytes(associated_data);
  ctx.adlen = static_cast<std::uint32_t>(associated_data.size());
  ctx.t_cost = iterations;
  ctx.m_cost = memory_kib;
  // `lanes` is part of the computation and changes the result; `threads` affects only how fast it
  // is reached.
  ctx.lanes = parallelism;
  ctx.threads = parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    // A failed run leaves zeroed output rather than bytes that could be mistaken for a key.
    wipe_bytes(out.data(), out.size());
    return Err(std::string(argon2_error_message(rc)));
  }
  return {};
}

Argon2KDF::Argon2KDF(std::vector<std::uint8_t> salt, SharedErrorManager manager, std::uint32_t memory,
                     std::uint32_t iterations, std::uint32_t parallelism)
    : salt_(std::move(salt)),
      manager_(std::move(manager)),
      memory_(memory),
      iterations_(iterations),
      parallelism_(parallelism) {}

// The salt starts as 32 zero bytes and is overwritten by `fill_public_random` below; each record
// built this way therefore derives a different key from the same password.
Argon2KDF::Argon2KDF(const std::vector<SecurityEntry>& security, SharedErrorManager manager)
    : salt_(kArgon2SaltLength), manager_(std::move(manager)) {
  const SecurityEntry* encryption = nullptr;
  for (const SecurityEntry& entry : security)
    if (ascii_iequal(entry.name, "encryption")) {
      encryption = &entry;
      // Only the first matching entry counts; fields missing from it are not looked up in a later
      // one.
      break;
    }
  memory_ = parameter(encryption, "kdf_memory", kArgon2DefaultMemoryKiB);
  iterations_ = parameter(encryption, "kdf_iterations", kArgon2DefaultIterations);
  parallelism_ = parameter(encryption, "kdf_parallelism", kArgon2DefaultParallelism);
  fill_public_random(salt_);

  // Low costs only warn here. Values beyond the hard bounds also pass through construction and
  // surface as an error from `derive_key`.
  if (memory_ < kArgon2RecommendedMemoryKiB)
    manager_->log_warning(fmt::format(
        "[Argon2KDF] kdf_memory {} KiB is below the recommended {} KiB: the password is cheaper to guess", memory_,
        kArgon2RecommendedMemoryKiB));
  if (iterations_ < kArgon2RecommendedIterations)
    manager_->log_warning(fmt::format(
        "[Argon2KDF] kdf_iterations {} is below the recommended {}: the password is cheaper to guess", iterations_,
        kArgon2RecommendedIterations));
  if (manager_->is_debug_enabled() != DebugMode::Off)
    manager_->log_debug(fmt::format("[Argon2KDF] Initialized: memory={}KB, iterations={}, parallelism={}", memory_,
                                    iterations_, parallelism_));
}

Result<Argon2KDF> Argon2KDF::from_params_with_salt(std::uint32_t memory_kib, std::uint32_t iterations,
                                                   std::uint32_t parallelism, std::vector<std::uint8_t> salt) {
  // Checked at once, since this is the one stored value `derive_key` does not examine.
  if (salt.size() != kArgon2SaltLength)
    return Err(fmt::format("Invalid salt length: expected {} bytes, got {}", kArgon2SaltLength, salt.size()));
  SharedErrorManager manager = ERROR_MANAGER();
  if (manager->is_debug_enabled() != DebugMode::Off)
    manager->log_debug(fmt::format("[Argon2KDF] from_params_with_salt: memory={}KB, iterations={}, parallelism={}",
                                   memory_kib, iterations, parallelism));
  return Argon2KDF(std::move(salt), std::move(manager), memory_kib, iterations, parallelism);
}

// Hands the message back after reporting it, so callers can report and build their `Err` in one
// expression.
std::string Argon2KDF::report(std::string message, std::optional<std::string> suggestion) const {
  manager_->report_dlm_error(DLMErrorKind::KeyGenerationFailed, message, std::string(kLibrary), std::nullopt,
                             std::move(suggestion), ErrorSeverity::Error);
  return message;
}

Result<SecretBytes> Argon2KDF::derive_key(std::string_view password, std::size_t key_length) const {
  if (password.empty()) return Err(report("Password cannot be empty"));
  // The reported text names the ciphers, while the caller receives a shorter one; changing one
  // does not change the other.
  if (key_length != 16 && key_length != 32) {
    report("Key length must be 16 (AES-128) or 32 (AES-256/ChaCha20)");
    return Err(std::string("Key length must be 16 or 32 bytes"));
  }
  manager_->log_info(fmt::format("[Argon2KDF] Deriving {}-bit key from password using Argon2id...", key_length * 8));
  if (manager_->is_debug_enabled() != DebugMode::Off)
    manager_->log_info("[Argon2KDF] ⏱️ This may take 1-2 seconds (memory-hard KDF for security)");
  const auto start = std::chrono::steady_clock::now();

  // Checked before the library allocates its working memory.
  if (Status valid = check_argon2_parameters(memory_, iterations_, parallelism_); !valid)
    return Err(report(fmt::format("Invalid Argon2 parameters: {}", valid.error())));

  SecretBytes key(key_length);
  const auto* password_bytes = reinterpret_cast<const std::uint8_t*>(password.data());
  // The two empty spans are the secret and the associated data. Supplying either would change
  // every derived key, and existing password-protected data would no longer open.
  Status derived = argon2id_hash({password_bytes, password.size()}, salt_, {}, {}, memory_, iterations_,
                                 parallelism_, key);
  if (!derived)
    return Err(report(fmt::format("Key derivation failed: {}", derived.error()), "Check password and system resources"));

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  manager_->log_info(fmt::format("[Argon2KDF] ✅ Key derivation complete in {}ms", elapsed));
  return key;
}

// The salt and all three costs must travel together: deriving with any one of them altered gives
// an unrelated key. The password and the key itself are not included.
DlmMetadata kdf_metadata(const Argon2KDF& kdf) {
  DlmMetadata metadata;
  metadata.insert_or_assign("kdf_algorithm", "argon2id");
  metadata.insert_or_assign("kdf_version", "1.3");
  metadata.insert_or_assign("kdf_memory", std::to_string(kdf.memory_kib()));
  metadata.insert_or_assign("kdf_iterations", std::to_string(kdf.iterations()));
  metadata.insert_or_assign("kdf_parallelism", std::to_string(kdf.parallelism()));
  metadata.insert_or_assign("salt", base64_encode(kdf.salt()));
  // Counts the raw salt bytes, not the Base64 text: 32 for a salt that is stored as 44 characters.
  metadata.insert_or_assign("salt_length", std::to_string(kdf.salt().size()));
  return metadata;
}

}  // namespace zelk
