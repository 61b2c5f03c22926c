/*
 * Checks a parsed script against the features of a language version and gathers the findings of
 * all checked sections as error texts. Two gates apply: the feature set the script itself asks for
 * in CONFIG, worked out first, and what the version manager enables. run_check then goes through
 * CONFIG, IMPORTS, DLM, ENUMS, QUICKFUNCS and DATA in that order, and the script is compatible
 * only if no error was added. Positions go in a second list whose indexes match those of the
 * errors. Both public entry points run this same check and differ only in the manager they read.
 */
#include "Compiler/VersionControl/version_constraints.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Common/closest_name.h"
#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/dlm_section_analyzer.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"

namespace zelk {

namespace {

// Reads either a caller-owned manager or the process-wide one, under its read lock for the
// duration of one question only.
class ManagerAccess {
 public:
  explicit ManagerAccess(const VersionManager* fixed) : fixed_(fixed) {}
  // The answer is returned by value, but a view or pointer taken from the manager would outlive
  // the lock. Callers therefore return a bool or copy what they need into their own container.
  template <class F>
  auto read(F&& f) const {
    if (fixed_ != nullptr) return f(*fixed_);
    auto reader = read_version_manager();
    return f(*reader);
  }

 private:
  // Not owned; null selects the process-wide manager. A manager given here must outlive this
  // object.
  const VersionManager* fixed_;
};

using TextSet = std::unordered_set<std::string>;

// The features the script asks for, lowered and trimmed. No CONFIG, or no 'features' entry, counts
// as "advanced", which allows everything. An entry that is present but empty, or of another value
// type, gives an empty set, which allows nothing.
TextSet script_feature_set(const QelScript& script) {
  if (!script.config) return {"advanced"};
  const ConfigEntry* features = nullptr;
  for (const auto& entry : script.config->entries) {
    if (ascii_iequal(entry.key, "features")) {
      // The first 'features' entry decides; a later duplicate has no effect on the set, though
      // check_config still examines it.
      features = &entry;
      break;
    }
  }
  if (features == nullptr) return {"advanced"};
  TextSet set;
  auto add = [&set](std::string_view piece) {
    std::string item = ascii_lowered(trim_unicode_space(piece));
    // Empty pieces are dropped, so " Enums,,imports" gives just enums and imports.
    if (!item.empty()) set.insert(std::move(item));
  };
  if (const auto* text = features->value.as<ConfigValue::String>()) {
    std::string_view rest = text->value;
    while (true) {
      std::size_t comma = rest.find(',');
      // Without a comma, substr takes the whole remainder, so the last piece is added before the
      // loop ends.
      add(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (const auto* list = features->value.as<ConfigValue::Features>()) {
    for (const auto& item : list->value) add(item);
  }
  return set;
}

// Gives at most one finding for each entry and ignores keys other than version, features and
// debug_mode. Findings are collected locally first, then added to the result with the "CONFIG: "
// prefix and their positions.
void check_config(const ManagerAccess& manager, const ConfigSection& config, VersionCheckResult& result) {
  std::vector<std::string> found;
  // Each finding's place is its entry's, so that a finding in an imported file is told there.
  std::vector<Position> at;
  for (const auto& entry : config.entries) {
    // Keys compared without regard to case, without a lowered copy of each.
    const std::string_view key = entry.key;
    if (ascii_iequal(key, "version")) {
      const auto* text = entry.value.as<ConfigValue::String>();
      if (text == nullptr) {
        found.emplace_back("Version must be a string value");
      } else if (!manager.read([&](const VersionManager& m) { return m.supported_versions.contains(text->value); })) {
        // The place tells which of several CONFIG entries (of imported files too) it is; the
        // versions read tell what to write.
        std::vector<std::string> versions = manager.read([](const VersionManager& m) {
          // Copied while the manager may be read, because the sorting and joining happen after
          // that access has ended.
          return std::vector<std::string>(m.supported_versions.begin(), m.supported_versions.end());
        });
        // Sorted as text so that the message does not depend on the order in which the manager
        // holds its versions.
        std::sort(versions.begin(), versions.end());
        const std::string place = entry.position.line == 0 ? std::string()
                                                           : fmt::format(" (line {}, column {})", entry.position.line,
                                                                         entry.position.column);
        found.push_back(fmt::format("Unsupported version: {}{}; the versions this build reads are {}", text->value,
                                    place, fmt::join(versions, ", ")));
      }
    } else if (ascii_iequal(key, "features")) {
      if (const auto* text = entry.value.as<ConfigValue::String>()) {
        const bool control = manager.read([](const VersionManager& m) { return m.has("feature_control"); });
        const std::string lowered = ascii_lowered(text->value);
        // The version must offer feature control before any text is accepted. "Basic" and
        // "ADVANCED" pass in any case; other texts go to parse_feature_list as written, not
        // lowered.
        const bool valid = control && (lowered == "advanced" || lowered == "basic" || parse_feature_list(text->value));
        if (!valid) found.push_back(fmt::format("Invalid feature control value: {}", text->value));
      } else if (const auto* list = entry.value.as<ConfigValue::Features>()) {
        bool valid = false;
        if (list->value.size() == 1 &&
            (ascii_iequal(list->value[0], "basic") || ascii_iequal(list->value[0], "advanced"))) {
          valid = true;
        } else {
          // Joined back with commas so that a list is judged by the same parser as the text form:
          // the items enums and data become "enums,data".
          valid = parse_feature_list(fmt::format("{}", fmt::join(list->value, ",")));
        }
        if (!valid) found.emplace_back("Invalid feature list");
      } else {
        found.emplace_back("Features must be a string or feature value");
      }
    } else if (ascii_iequal(key, "debug_mode")) {
      if (const auto* text = entry.value.as<ConfigValue::String>()) {
        const bool modes = manager.read([](const VersionManager& m) { return m.has("debug_modes"); });
        const std::string lowered = ascii_lowered(text->value);
        // A version without debug modes refuses every text here, even "off".
        if (!modes || (lowered != "off" && lowered != "regular" && lowered != "verbose")) {
          found.push_back(fmt::format("Invalid debug mode: {}", text->value));
        }
      } else if (!entry.value.is<ConfigValue::DebugMode>()) {
        found.emplace_back("Debug mode must be a string or DebugValue");
      }
    }
    // Keeps `at` as long as `found`: an entry that added a finding appends its own position, and
    // one that added none changes nothing.
    at.resize(found.size(), entry.position);
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    result.errors.push_back(fmt::format("CONFIG: {}", found[i]));
    // Brings `places` up to the length of `errors` before writing the last slot, so that index i
    // means the same finding in both.
    result.places.resize(result.errors.size());
    result.places.back() = at[i];
  }
}

// A module without a subtype passes; otherwise the pair must be one dlm_subtype_allowed accepts.
bool dlm_pair_allowed(const DLMModule& module) {
  return !module.subtype || dlm_subtype_allowed(module.module_type, *module.subtype);
}

// What a module name written otherwise most likely meant, and what exists: " — did you mean
// 'aes256'? DEncryptor takes aes128, aes256, chacha20, xor". Names are compared without
// case, '_' and '-', so AES256 and aes_256 both find aes256.
std::string dlm_module_hint(std::string_view written) {
  struct Kind {
    std::string_view type;
    std::initializer_list<std::string_view> subtypes;
  };
  // The table is static because an initializer_list does not own its elements, and these arrays
  // must live as long as it does. The module names appear again in the suggestion list and the
  // closing text below, so a new module has to be added in each place.
  static const Kind kKinds[] = {{"DCompressor", {"bzip2", "gzip", "lzma"}},
                                {"DEncryptor", {"aes128", "aes256", "chacha20", "xor"}},
                                {"DAuditor", {"diy", "enhanced"}}};
  const auto folded = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      // The cast to unsigned char is needed because std::tolower is undefined for negative values,
      // which bytes of non-ASCII text can have.
      if (c != '_' && c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
  };
  // Returns the name with the smallest edit distance among those is_likely_slip accepts, or none.
  // On a tie the earlier name stays, because only a strictly smaller distance replaces it. The
  // result views a string literal, so it may leave the function.
  const auto meant = [&](std::string_view word, std::initializer_list<std::string_view> names) {
    std::optional<std::string_view> best;
    // The largest size_t value, so that the first accepted candidate is taken whatever its
    // distance.
    std::size_t distance = static_cast<std::size_t>(-1);
    for (std::string_view name : names) {
      const std::size_t d = edit_distance(folded(word), folded(name));
      if (d < distance && is_likely_slip(d, name)) {
        distance = d;
        best = name;
      }
    }
    return best;
  };
  const std::size_t dot = written.find('.');
  const std::string_view type = written.substr(0, dot);
  // Cut at the first dot only: "DEncryptor.aes.256" gives the subtype "aes.256". Without a dot the
  // whole text is the type and the subtype is empty.
  const std::string_view subtype = dot == std::string_view::npos ? std::string_view() : written.substr(dot + 1);
  for (const Kind& kind : kKinds) {
    // The type must match exactly, case included. Anything else goes on to the type suggestion
    // after the loop.
    if (kind.type != type) continue;
    std::string hint = " —";
    if (auto name = meant(subtype, kind.subtypes)) hint += fmt::format(" did you mean '{}'?", *name);
    return hint + fmt::format(" {} takes {}", kind.type, fmt::join(kind.subtypes, ", "));
  }
  std::string hint = " —";
  if (auto name = meant(type, {"DCompressor", "DEncryptor", "DAuditor"})) hint += fmt::format(" did you mean '{}'?", *name);
  return hint + " the modules are DCompressor.gzip, .bzip2, .lzma; DEncryptor.aes128, .aes256, .chacha20, .xor; "
                "DAuditor.diy, .enhanced";
}

// The type class of a parameter default as written; anything that is not a plain literal
// (and a Long, which any numeric parameter accepts) counts as Any.
DataType default_value_class(const Expression& expr) {
  const auto* plain = expr.as<Expression::Value>();
  if (plain == nullptr) return DataType::Any;
  const AstValue& v = plain->value;
  if (v.is<AstValue::Integer>()) return DataType::Int;
  if (v.is<AstValue::Float>()) return DataType::Float;
  if (v.is<AstValue::Double>() || v.is<AstValue::ScientificNotation>()) return DataType::Double;
  if (v.is<AstValue::String>() || v.is<AstValue::InterpolatedString>()) return DataType::String;
  if (v.is<AstValue::Boolean>()) return DataType::Bool;
  if (v.is<AstValue::HexColor>()) return DataType::Hex;
  if (v.is<AstValue::Date>()) return DataType::Date;
  if (v.is<AstValue::Timestamp>()) return DataType::Timestamp;
  if (v.is<AstValue::Array>() || v.is<AstValue::NestedArray>()) return DataType::Array;
  if (v.is<AstValue::Object>()) return DataType::Object;
  if (v.is<AstValue::EnumValue>()) return DataType::Enum;
  // Only the prefixes b, t and r have a class of their own; a constructor with another prefix
  // falls through to Any.
  if (const auto* ctor = v.as<AstValue::PrefixedConstructor>()) {
    if (ctor->prefix == "b") return DataType::Blob;
    if (ctor->prefix == "t") return DataType::Tuple;
    if (ctor->prefix == "r") return DataType::Regex;
  }
  return DataType::Any;
}

constexpr std::string_view kQuickCallMessage = "QuickFunction calls in DATA require 'advanced' or 'quickfuncs' feature";

// Reports table and group entries without a path, and QuickFunction calls when the caller says
// they are not allowed. The path is tested first, whatever the script's features, and an entry
// that fails it is not searched for calls.
void check_data(const DataSection& data, bool calls_allowed, std::vector<std::string>& errors) {
  std::vector<std::string> found;
  for (const auto& entry : data.entries) {
    if (const auto* simple = entry.as<DataEntry::SimpleProperty>()) {
      if (!calls_allowed && simple->value.is<AstValue::QuickFuncCall>()) {
        found.push_back(fmt::format("{} (property: {})", kQuickCallMessage, simple->name));
      }
    } else if (const auto* table = entry.as<DataEntry::TableProperty>()) {
      if (table->path.empty()) {
        found.emplace_back("Table property must have a valid path");
      } else if (!calls_allowed) {
        for (const auto& prop : table->properties) {
          if (prop.value.is<AstValue::QuickFuncCall>()) {
            // Names the property by its full path: the table net.srv with a property port is
            // reported as "net.srv.port".
            found.push_back(fmt::format("{} (property: {}.{})", kQuickCallMessage, fmt::join(table->path, "."), prop.name));
          }
        }
      }
    } else if (const auto* group = entry.as<DataEntry::GroupArray>()) {
      if (group->path.empty()) {
        found.emplace_back("Group array must have a valid path");
      } else if (!calls_allowed) {
        for (const auto& item : group->items) {
          if (item.is<AstValue::QuickFuncCall>()) {
            found.push_back(fmt::format("{} (group array: {})", kQuickCallMessage, fmt::join(group->path, ".")));
          }
        }
      }
    }
  }
  for (auto& text : found) errors.push_back(fmt::format("DATA: {}", text));
}

// The order of the checks is the order of the messages. `errors` is an alias of result.errors, so
// what check_config adds through `result` and what is added here end up in the same list.
VersionCheckResult run_check(const ManagerAccess& manager, const QelScript& script) {
  VersionCheckResult result;
  auto& errors = result.errors;
  const TextSet features = script_feature_set(script);
  const bool advanced = features.contains("advanced");
  // The set holds lowered names, so the names asked for here must be lower case.
  auto allows = [&](const char* name) { return advanced || features.contains(name); };

  if (script.config) check_config(manager, *script.config, result);

  if (script.imports) {
    // The script's own features and the version's are separate questions, so one IMPORTS section
    // can give both errors.
    if (!allows("imports")) errors.emplace_back("IMPORTS section requires advanced mode or the 'imports' feature");
    if (!manager.read([](const VersionManager& m) { return m.has("imports_section"); })) {
      errors.emplace_back("IMPORTS section is not supported in the current version");
    }
  }

  if (script.dlm) {
    for (const auto& module : script.dlm->entries) {
      // Where the version has no DLM section, each module gets its own error, even one with a
      // valid type and subtype.
      const bool enabled = manager.read([](const VersionManager& m) { return m.has("dlm_section"); });
      if (enabled && dlm_pair_allowed(module)) continue;
      // The author's spelling is preferred, since the hint compares it with the known names. Only
      // when it is empty is a name put together from the type and subtype.
      std::string name = module.written;
      if (name.empty()) {
        name = to_string(module.module_type);
        if (module.subtype) name += fmt::format(".{}", dlm_subtype_variant_name(*module.subtype));
      }
      // The place too: a load that halts reports this before the section's own checks run.
      errors.push_back(fmt::format("DLM: Invalid DLM module: {}{}{}", name, module.position.message_suffix(),
                                   enabled ? dlm_module_hint(name) : std::string()));
      // IMPORTS errors carry no place, so the resize fills their slots with default positions.
      // With one CONFIG, one IMPORTS and one DLM error, the module's position lands at index 2.
      // Errors added after the last module leave `places` shorter than `errors`, so a reader must
      // check its length.
      result.places.resize(errors.size());
      result.places.back() = module.position;
    }
  }

  if (script.enums && !allows("enums")) {
    errors.emplace_back("ENUMS section requires advanced mode or the 'enums' feature");
  }

  if (script.quickfuncs) {
    if (!allows("quickfuncs")) {
      errors.emplace_back("QUICKFUNCS section requires advanced mode or the 'quickfuncs' feature");
    } else {
      for (const auto& decl : script.quickfuncs->entries) {
        for (const auto& param : decl.parameters) {
          // Without both a default and a declared type there is nothing to compare.
          if (!param.default_value || !param.param_type) continue;
          const DataType cls = default_value_class(*param.default_value);
          // A declared string takes a default of any type here: whether the default suits the
          // parameter is the QuickFunction checks' finding, so the user sees it from them.
          // Everything those checks accept (an Int for an `any`, a list for an `array<int>`)
          // passes here too.
          if (param.param_type->kind() == DataType::String || types_compatible(cls, *param.param_type)) continue;
          errors.push_back(fmt::format(
              "QUICKFUNCS: Parameter '{}' default value type {} cannot convert to declared type {}", param.name,
              cls.to_debug_string(), param.param_type->to_debug_string()));
        }
      }
    }
  }

  // Calls in DATA depend on the same feature as the QUICKFUNCS section, so a script without it can
  // get errors from both checks.
  if (script.data) check_data(*script.data, allows("quickfuncs"), errors);

  // Has to follow all the checks, since it is worked out once from the finished list.
  result.is_compatible = errors.empty();
  return result;
}

}  // namespace

// The process-wide manager is locked anew for each question, so a change made to it during a check
// can affect the questions that follow.
VersionCheckResult VersionConstraints::check(const QelScript& script) { return run_check(ManagerAccess(nullptr), script); }

// No lock is taken on the given manager; the caller must keep it alive and unchanged until the
// check returns.
VersionCheckResult VersionConstraints::check(const VersionManager& manager, const QelScript& script) {
  return run_check(ManagerAccess(&manager), script);
}

}  // namespace zelk
