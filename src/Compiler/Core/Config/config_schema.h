// The CONFIG section's rules: its default values, the validation of each known key, the
// typed value an entry gets, and the last step of an extraction, which turns the entries
// into the operational settings of a compilation.
//
// One rule matches CONFIG keys everywhere: `normalize_config_key` (ASCII lower case; the
// known keys are ASCII, so no other character can make a key match one of them). Keys are
// stored in that form, so the tree never holds two spellings of one key.
//
// The defaults are process-wide, built once on first use (thread-safe) and read-only after.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/result.h"
#include "Compiler/AST/qel_script.h"
#include "ErrorManager/error_settings.h"

namespace zelk {

class ConfigExtractor;

/// The outcome of one CONFIG extraction.
struct ConfigExtraction {
  /// The entries and the position of the `@CONFIG` keyword (0:0 without one).
  ConfigSection config;
  /// What the configure step derived from `config`.
  ErrorManagerSettings settings;
  /// CONFIG syntax problems and the no-CONFIG notice, in the order they arose.
  std::vector<std::string> messages;
};

/// The key as every CONFIG rule compares it.
std::string normalize_config_key(std::string_view key);

/// The defaults of a CONFIG section that is present, in a fixed order: version, encoding,
/// author, features, debug_mode, error_handling, compatibility_mode.
const std::vector<std::pair<std::string_view, std::string_view>>& cached_default_config();

/// The configuration of a source without CONFIG tokens: eight entries at 0:0, "created"
/// stamped with the time this was first asked for.
const ConfigSection& cached_minimal_config();

/// Keys longer than this get no suggestion: every known key is far shorter, and the distance
/// to each costs the product of the two lengths.
inline constexpr std::size_t kMaxSuggestedKeyLength = 64;

/// For a key that no CONFIG rule reads (compared as `normalize_config_key` makes it), the
/// warning that names it, with the closest known key when one is a likely slip ("unknown
/// CONFIG key 'error_handlng' (did you mean 'error_handling'?)"); nothing for a known key.
std::optional<std::string> unknown_config_key_warning(std::string_view key);

/// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp_now();

/// The longest version or timestamp text the format checks look at; a longer one is invalid.
/// Real versions and timestamps are a few dozen characters; the cap keeps a hostile value's
/// check (and the message quoting it) small.
inline constexpr std::size_t kMaxConfigCheckedTextLength = 256;

/// Checks one value against the rule of its (normalised) key; a key without a rule passes.
/// The error is the rule's message ("Invalid version format: abc").
Status validate_config_value(std::string_view key, std::string_view value);

/// The typed entry value for a validated (normalised) key and its text.
ConfigValue config_value_for(std::string_view key, std::string_view text);

/// A features text as a list: "basic" or "advanced" (any ASCII case) alone, otherwise the
/// comma-separated pieces trimmed and lower-cased, empty pieces dropped.
std::vector<std::string> split_feature_text(std::string_view text);

/// Derives the settings from the entries (later entries win), starting from the extractor's
/// `unwritten` settings when it has them (then only the entries the source wrote count, so a
/// key it leaves out keeps the value given there), else from the defaults; brings the process-wide
/// version manager to "1.0.0" when the source asks for it, configures the extractor's
/// ErrorManager, sets the extractor's debug flags and stores the settings in `extraction`.
/// Never fails.
void configure_error_manager(ConfigExtractor& context, ConfigExtraction& extraction);

}  // namespace zelk
