/*
 * Checks CONFIG texts, turns them into typed values and folds the finished entries into the
 * settings a compilation runs with. Checking and converting are separate steps: the conversion
 * reports no errors and falls back to a default mode for a text it does not recognise, so a value
 * has to pass the check first. Both steps compare keys exactly and need them normalised
 * beforehand, while the final configure step ignores case itself. The default table and the
 * minimal section are function-local statics handed out by const reference.
 */
#include "Compiler/Core/Config/config_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <limits>
#include <mutex>

#include <re2/re2.h>

#include "Common/closest_name.h"
#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/VersionControl/version_manager.h"

namespace zelk {
namespace {

// Returns a view into the caller's text, so the result lives only as long as that text; a piece of
// nothing but white space comes back empty.
std::string_view trim(std::string_view s) {
  // The trimming of feature pieces: ASCII white space, which is all a CONFIG string can
  // sensibly hold between names.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// RE2 runs in time linear in the text and in bounded stack, so a hostile value cannot take
// the check down; the cap below keeps even that linear work (and the message quoting the
// value) small. Both patterns are built once and only read afterwards (safe to share).
const RE2& version_re() {
  // The first form takes "x_2.10"; the second takes "1.2", "1.2.3" and "1.2.3-beta1". "1" fails
  // for want of a minor number, and "1.2.3-rc.1" because the suffix allows no dot.
  static const RE2 re(R"(x_[0-9]+\.[0-9]+|[0-9]+\.[0-9]+(\.[0-9]+)?(-[a-zA-Z0-9]+)?)");
  return re;
}

const RE2& timestamp_re() {
  // A date alone matches, but once the 'T' is there the seconds are required:
  // "2024-05-01T10:20:30" matches, "2024-05-01T10:20" does not. A fraction has exactly three
  // digits, and the zone may be left out.
  static const RE2 re(
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}(T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3})?(Z|[+-][0-9]{2}:[0-9]{2})?)?)");
  return re;
}

// The length test stands first so that RE2 is not run at all on a longer text. The match is
// anchored at both ends: "1.0.0 " with a trailing space fails.
bool full_match(std::string_view value, const RE2& re) {
  return value.size() <= kMaxConfigCheckedTextLength &&
         RE2::FullMatch(re2::StringPiece(value.data(), value.size()), re);
}

// Compares bytes exactly. The tables hold lower-case names, so a caller that wants to ignore case
// must lower the value before the call.
template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  for (auto a : allowed)
    if (value == a) return true;
  return false;
}

constexpr std::array<std::string_view, 6> kEncodings = {"utf-8", "ascii", "utf-16", "utf-16le", "utf-16be", "iso-8859-1"};
constexpr std::array<std::string_view, 6> kFeatureNames = {"dlm", "data", "enums", "imports", "security", "quickfuncs"};

// "advanced" and "basic" count only as the whole text: "advanced,data" fails at its first piece,
// since neither word is in kFeatureNames. The whole text is not trimmed either, so " basic" is
// rejected too.
Status validate_features(std::string_view text) {
  const std::string whole = ascii_lowered(text);
  if (whole == "advanced" || whole == "basic") return {};
  // Every piece counts here, the empty one after a trailing comma included.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // For "dlm, data" the comma is at 3, giving "dlm"; the next round starts at 4, finds no comma
    // and takes the rest, trimmed to "data".
    const std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    // Only the comparison uses the lowered piece; the message quotes the piece as the source
    // spelled it.
    if (!one_of(ascii_lowered(piece), kFeatureNames)) return Err(fmt::format("Invalid feature: {}", piece));
    if (comma == std::string_view::npos) return {};
    // After a trailing comma this equals text.size(), which substr still accepts and answers with
    // an empty piece; one position further it would throw.
    start = comma + 1;
  }
}

}  // namespace

std::string normalize_config_key(std::string_view key) { return ascii_lowered(key); }

// The views point at string literals and so stay valid for the whole run. This table is also the
// list of known keys for unknown_config_key_warning: a key added here stops being warned about.
const std::vector<std::pair<std::string_view, std::string_view>>& cached_default_config() {
  static const std::vector<std::pair<std::string_view, std::string_view>> defaults = {
      {"version", "1.0.0"},      {"encoding", "utf-8"},      {"author", "Unknown Author"},
      {"features", "advanced"},  {"debug_mode", "off"},      {"error_handling", "halt"},
      {"compatibility_mode", "strict"},
  };
  return defaults;
}

std::optional<std::string> unknown_config_key_warning(std::string_view key) {
  const std::string lowered = normalize_config_key(key);
  // "created" is a known key without an entry in the default table, so it is tested by hand here
  // and added by hand to the suggestion candidates below.
  if (lowered == "created") return std::nullopt;
  for (const auto& [known, value] : cached_default_config())
    if (known == lowered) return std::nullopt;
  std::optional<std::string_view> closest;
  if (lowered.size() <= kMaxSuggestedKeyLength) {
    std::vector<std::string_view> known;
    for (const auto& [name, value] : cached_default_config()) known.push_back(name);
    known.push_back("created");
    closest = closest_name(lowered, known);
  }
  // The key is quoted as the caller passed it, although the search ran on its lowered form.
  if (closest) return fmt::format("unknown CONFIG key '{}' (did you mean '{}'?)", key, *closest);
  return fmt::format("unknown CONFIG key '{}'", key);
}

std::string utc_timestamp_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // gmtime_r fills the caller's own tm, where gmtime would return a buffer shared between threads.
  gmtime_r(&now, &tm);
  char buffer[32];
  // A four-digit year gives 20 characters, so 32 bytes leave room for the terminator. The returned
  // count excludes that terminator and sets the string's length.
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buffer, n);
}

const ConfigSection& cached_minimal_config() {
  static const ConfigSection minimal = [] {
    ConfigSection s;
    s.entries.push_back({"version", ConfigValue::String{"1.0.0"}, {}});
    s.entries.push_back({"encoding", ConfigValue::String{"utf-8"}, {}});
    // Differs on purpose of use from the default table, where a CONFIG that is present but names
    // no author gets "Unknown Author".
    s.entries.push_back({"author", ConfigValue::String{"QelScript Compiler"}, {}});
    s.entries.push_back({"created", ConfigValue::Timestamp{utc_timestamp_now()}, {}});
    s.entries.push_back({"features", ConfigValue::Features{{"advanced"}}, {}});
    s.entries.push_back({"debug_mode", ConfigValue::DebugMode{DebugMode::Off}, {}});
    s.entries.push_back({"error_handling", ConfigValue::ErrorHandling{ErrorHandlingMode::Halt}, {}});
    s.entries.push_back({"compatibility_mode", ConfigValue::Compatibility{CompatibilityMode::Strict}, {}});
    return s;
  }();
  return minimal;
}

Status validate_config_value(std::string_view key, std::string_view value) {
  if (key == "version") {
    if (value == "1.0" || value == "1.0.0" || (value.size() >= 4 && value.substr(0, 4) == "x_1.") ||
        full_match(value, version_re()))
      return {};
    return Err(fmt::format("Invalid version format: {}", value));
  }
  if (key == "created") {
    if ((value.size() > 18 && value[4] == '-' && value[7] == '-' && value[10] == 'T') ||
        full_match(value, timestamp_re()))
      return {};
    return Err(fmt::format("Invalid timestamp format: {}", value));
  }
  // Lowered only after the version and created rules, which look at the text as written: the 'T'
  // of a timestamp and the "x_" of a version must have exactly that case.
  const std::string lowered = ascii_lowered(value);
  if (key == "encoding") {
    if (one_of(lowered, kEncodings)) return {};
    return Err(fmt::format("Invalid encoding: {}", value));
  }
  if (key == "features") return validate_features(value);
  if (key == "debug_mode") {
    if (one_of(lowered, std::array<std::string_view, 3>{"off", "regular", "verbose"})) return {};
    return Err(fmt::format("Invalid debug_mode: {}", value));
  }
  if (key == "error_handling") {
    if (one_of(lowered, std::array<std::string_view, 3>{"halt", "continue", "recover"})) return {};
    return Err(fmt::format("Invalid error_handling: {}", value));
  }
  if (key == "compatibility_mode") {
    if (one_of(lowered, std::array<std::string_view, 3>{"strict", "best_effort", "permissive"})) return {};
    return Err(fmt::format("Invalid compatibility_mode: {}", value));
  }
  // Reached by "author" and by keys without a rule. Passing here does not make a key known;
  // unknown_config_key_warning answers that question.
  return {};
}

// Looser than validate_features: names are not checked and "dlm,,Data" gives {"dlm", "data"}. An
// empty text gives an empty list.
std::vector<std::string> split_feature_text(std::string_view text) {
  const std::string whole = ascii_lowered(text);
  if (whole == "basic" || whole == "advanced") return {whole};
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) out.push_back(ascii_lowered(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

ConfigValue config_value_for(std::string_view key, std::string_view text) {
  if (key == "created") {
    const bool has_t = text.find('T') != text.npos;
    const bool has_zone = text.find_first_of("Z+-") != text.npos;
    if (has_t && has_zone) return ConfigValue::Timestamp{std::string(text)};
    return ConfigValue::Date{std::string(text)};
  }
  if (key == "features") return ConfigValue::Features{split_feature_text(text)};
  // The mode rules below return their default for "off", "halt" and "strict" as well as for a text
  // that matches nothing, so a misspelt mode is caught only by validate_config_value.
  const std::string lowered = ascii_lowered(text);
  if (key == "debug_mode") {
    if (lowered == "regular") return ConfigValue::DebugMode{DebugMode::Regular};
    if (lowered == "verbose") return ConfigValue::DebugMode{DebugMode::Verbose};
    return ConfigValue::DebugMode{DebugMode::Off};
  }
  if (key == "error_handling") {
    if (lowered == "continue") return ConfigValue::ErrorHandling{ErrorHandlingMode::Continue};
    if (lowered == "recover") return ConfigValue::ErrorHandling{ErrorHandlingMode::Recover};
    return ConfigValue::ErrorHandling{ErrorHandlingMode::Halt};
  }
  if (key == "compatibility_mode") {
    if (lowered == "best_effort") return ConfigValue::Compatibility{CompatibilityMode::BestEffort};
    if (lowered == "permissive") return ConfigValue::Compatibility{CompatibilityMode::Permissive};
    return ConfigValue::Compatibility{CompatibilityMode::Strict};
  }
  // Version, encoding, author and unknown keys stay plain text. configure_error_manager reads the
  // version back as this String type.
  return ConfigValue::String{std::string(text)};
}

void configure_error_manager(ConfigExtractor& context, ConfigExtraction& extraction) {
  // A copy, so the caller's `unwritten` settings are left as they were while entries overwrite
  // fields one by one.
  ErrorManagerSettings settings =
      context.unwritten != nullptr ? *context.unwritten : ErrorManagerSettings::default_settings();
  // Keys are matched as normalised (lower case) without making the normalised text: every
  // load runs this over the whole CONFIG section, the defaults when the source has none.
  for (const ConfigEntry& entry : extraction.config.entries) {
    // A default entry (line 0) stands for a key the source left out, which keeps the value
    // of the settings given for it.
    if (context.unwritten != nullptr && entry.position.line == 0) continue;
    const std::string_view key = entry.key;
    // `as` yields null for another type, so an entry whose value has an unexpected type leaves its
    // setting unchanged. Encoding, author and created match no branch and do not reach the
    // settings.
    const ConfigValue& v = entry.value;
    if (ascii_iequal(key, "version")) {
      if (const auto* s = v.as<ConfigValue::String>()) settings.version = s->value;
    } else if (ascii_iequal(key, "features")) {
      // Features may arrive as raw text or as a finished list. Either way a later entry replaces
      // the whole list instead of adding to it.
      if (const auto* s = v.as<ConfigValue::String>()) settings.features = split_feature_text(s->value);
      else if (const auto* f = v.as<ConfigValue::Features>()) settings.features = f->value;
    } else if (ascii_iequal(key, "error_handling")) {
      if (const auto* m = v.as<ConfigValue::ErrorHandling>()) settings.error_handling = m->value;
    } else if (ascii_iequal(key, "compatibility_mode")) {
      if (const auto* m = v.as<ConfigValue::Compatibility>()) settings.compatibility_mode = m->value;
    } else if (ascii_iequal(key, "debug_mode")) {
      if (const auto* m = v.as<ConfigValue::DebugMode>()) settings.debug_mode = m->value;
    }
  }
  // Verbose sets both flags, Regular only `debug`, Off neither.
  context.debug = settings.debug_mode != DebugMode::Off;
  context.verbose = settings.debug_mode == DebugMode::Verbose;

  // Read first; the write lock is taken (and the version re-checked under it) only when the
  // manager holds another version.
  if (settings.version == "1.0.0" && active_version() != "1.0.0") set_active_version("1.0.0");

  // Has to come before the move below, which leaves `settings` without dependable contents.
  if (context.error_manager) context.error_manager->configure(settings);
  extraction.settings = std::move(settings);
}

}  // namespace zelk
