/*
 * Checks the enums of one section and enters the usable ones in the symbol table. An EnumsRun
 * carries the shared state: the result and the lowered names of repeated and invalid enums. Its
 * run method first collects the repeats, then validates the other declarations, then fills the
 * table, and each step relies on the name sets left by those before it. Validation and filling
 * both number the fields through walk_fields, so implicit values come from one rule. As a separate
 * later step, register_enums copies a filled symbol table into the EnumObject registry.
 */
#include "Compiler/Core/SectionAnalyzers/enums_section_analyzer.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "Common/utf8.h"
#include "Compiler/Core/SectionAnalyzers/type_rules.h"
#include "Compiler/VersionControl/forward_compatibility.h"

namespace zelk {

namespace {

// Stamped on each diagnostic and warning; the result in EnumsRun and the support check in run
// spell out "ENUMS" themselves.
constexpr std::string_view kSection = "ENUMS";

using NameSet = std::unordered_set<std::string>;

// Up to this many names (or values) are checked for repeats pair by pair: a section of a few
// enums of a few fields each then builds no hash map per load.
constexpr std::size_t kPairwise = 16;

// The place of the first item before `at` whose key equals item `at`'s (by `same`), or `at`
// when none does.
template <class Items, class Same>
std::size_t first_like(const Items& items, std::size_t at, Same&& same) {
  // Scanning from the front means that every repeat is matched to the same first definition, not
  // to the copy just before it. With at most 16 items a full check takes no more than 120
  // comparisons.
  for (std::size_t i = 0; i < at; ++i) {
    if (same(items[i], items[at])) return i;
  }
  return at;
}

// Walks the fields of one enum with the implicit-value counter. For each field it calls
// `visit(field, value)` where `value` is the field's value, or nothing when the field takes
// no value: `skip(field)` said so, its name is not an identifier, or it has no explicit value
// and the counter has run past the largest enum value. The counter is 64-bit so running past
// that value is seen instead of wrapping.
template <class Skip, class Visit>
void walk_fields(const EnumDeclaration& decl, Skip&& skip, Visit&& visit) {
  std::int64_t counter = 0;
  for (const auto& field : decl.fields) {
    std::optional<std::int64_t> value;
    if (!skip(field) && is_ascii_identifier(field.name)) {
      if (field.value) {
        // An explicit value is taken as it is; only the implicit counter is compared with the
        // maximum.
        value = *field.value;
      } else if (counter <= EnumsSectionAnalyzer::kMaxEnumValue) {
        value = counter;
      }
    }
    visit(field, value, counter);
    // For the fields A, B = 5, C the values are 0, 5 and 6. A field that gets no value still uses
    // up one count, and an explicit value it may have is not read: with an invalid name in the
    // middle, A, (invalid) = 7, C gives 0, none and 2.
    counter = value ? *value + 1 : counter + 1;
  }
}

// The state of one analysis. It refers to the context, section and symbol table without owning
// them, so it must not outlive the call that made it.
struct EnumsRun {
  const SectionAnalyzerContext& ctx;
  const EnumsSection& section;
  SymbolTable& symbols;
  SectionAnalysisResult result{"ENUMS"};
  // Both sets hold lowered names, so any spelling of a name finds its entry. The validation reads
  // the first set, and populate reads both.
  NameSet duplicate_names;
  NameSet invalid_names;

  // True only when there is an error and the context asks to halt; warnings do not count.
  bool stop_under_halt() const { return !result.errors.empty() && ctx.halting(); }

  EnumsRun(const SectionAnalyzerContext& c, const EnumsSection& s, SymbolTable& t) : ctx(c), section(s), symbols(t) {}

  void error(std::string code, std::string name, std::string message, std::string suggestion,
             std::optional<Position> position, SemanticErrorKind kind,
             std::optional<Position> earlier = std::nullopt) {
    EnumsSectionAnalyzer::push_error(ctx, result, std::move(code), std::move(name), std::move(message),
                                     std::move(suggestion), position, kind, earlier);
  }

  // Names are compared without regard to ASCII case. Color, COLOR and color give two errors, each
  // pointing back to the position of the first. Both branches must report the same findings; they
  // differ only in how they search.
  void find_duplicate_enums() {
    if (ctx.verbose) ctx.error_manager->log_debug("Checking for duplicate enum names");
    const auto repeat = [&](const EnumDeclaration& decl, const Position& first) {
      // One lowered entry covers all the copies, so the first definition is also left out of
      // validation and of the symbol table: nothing says which copy was meant.
      duplicate_names.insert(ascii_lowered(decl.name));
      error("ENUM001", "DUPLICATE_ENUM_NAME", fmt::format("Enum '{}' is defined multiple times", decl.name),
            "Each enum must have a unique name — remove or rename duplicate definitions", decl.position,
            SemanticErrorKind::DuplicateDefinition, first);
    };
    const auto& entries = section.entries;
    if (entries.size() <= kPairwise) {
      const auto same = [](const EnumDeclaration& a, const EnumDeclaration& b) { return ascii_iequal(a.name, b.name); };
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (const std::size_t first = first_like(entries, i, same); first != i) repeat(entries[i], entries[first].position);
      }
      return;
    }
    // Lowered name -> where it was first defined.
    std::unordered_map<std::string, Position> seen;
    for (const auto& decl : entries) {
      // emplace leaves an existing entry alone, so first->second stays the position of the first
      // definition however many repeats follow.
      if (auto [first, fresh] = seen.emplace(ascii_lowered(decl.name), decl.position); !fresh) repeat(decl, first->second);
    }
  }

  // Whether `name` is one of `names` (lowered names), without lowering it when there are none.
  static bool among(const NameSet& names, std::string_view name) {
    return !names.empty() && names.contains(ascii_lowered(name));
  }

  // Works in two passes: repeated names are gathered first, because the value pass has to know
  // them in advance to pass over every copy, the first one included.
  void validate_fields(const EnumDeclaration& decl) {
    NameSet repeated;
    const auto repeat = [&](const EnumField& field, const Position& first) {
      repeated.insert(ascii_lowered(field.name));
      error("ENUM003", "DUPLICATE_FIELD_NAME",
            fmt::format("Field '{}' is defined multiple times in enum '{}'", field.name, decl.name),
            fmt::format("Each field in '{}' must have a unique name", decl.name), field.position,
            SemanticErrorKind::DuplicateDefinition, first);
    };
    const auto& fields = decl.fields;
    const bool pairwise = fields.size() <= kPairwise;
    if (pairwise) {
      const auto same = [](const EnumField& a, const EnumField& b) { return ascii_iequal(a.name, b.name); };
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (const std::size_t first = first_like(fields, i, same); first != i) repeat(fields[i], fields[first].position);
      }
    } else {
      std::unordered_map<std::string, Position> seen;
      for (const auto& field : fields) {
        if (auto [first, fresh] = seen.emplace(ascii_lowered(field.name), field.position); !fresh) {
          repeat(field, first->second);
        }
      }
    }
    // Value -> the first field that took it: pair by pair while the fields are few.
    std::pair<std::int64_t, const EnumField*> taken_few[kPairwise];
    // The array above cannot overflow: it is used only when there are at most kPairwise fields,
    // and each field takes at most one value.
    std::size_t taken_count = 0;
    std::unordered_map<std::int64_t, const EnumField*> taken_many;
    // Returns the field that already holds the value, or null after recording the new one. The
    // first holder is never replaced, so later clashes name it too. The pointers refer to the
    // fields of decl, which stay in place during the walk.
    const auto take = [&](std::int64_t value, const EnumField* field) -> const EnumField* {
      if (pairwise) {
        for (std::size_t i = 0; i < taken_count; ++i) {
          if (taken_few[i].first == value) return taken_few[i].second;
        }
        taken_few[taken_count++] = {value, field};
        return nullptr;
      }
      auto [it, fresh] = taken_many.emplace(value, field);
      return fresh ? nullptr : it->second;
    };
    bool overflow_reported = false;
    walk_fields(
        decl, [&](const EnumField& f) { return among(repeated, f.name); },
        [&](const EnumField& field, std::optional<std::int64_t> value, std::int64_t counter) {
          // The order of these tests gives the missing value below its meaning: once repeated and
          // invalid names have returned, a field without a value can only be one whose implicit
          // number passed the maximum.
          if (among(repeated, field.name)) return;
          if (!is_ascii_identifier(field.name)) {
            error("ENUM004", "INVALID_FIELD_NAME",
                  fmt::format("Field name '{}' in enum '{}' is not a valid identifier", field.name, decl.name),
                  "Field names must start with a letter or underscore, then alphanumeric or underscore only",
                  field.position, SemanticErrorKind::InvalidLiteral);
            return;
          }
          if (!value) {
            // Implicit numbering ran past the largest value: report the first such field.
            if (!overflow_reported) {
              // The counter keeps rising after the first overflow, so each implicit field that
              // follows would fail as well; one error per enum is enough to point to the cause.
              overflow_reported = true;
              error("ENUM006", "ENUM_VALUE_OVERFLOW",
                    fmt::format("Field '{}' in enum '{}' would take the implicit value {}, which exceeds the "
                                "maximum enum value {}",
                                field.name, decl.name, counter, EnumsSectionAnalyzer::kMaxEnumValue),
                    fmt::format("Give '{}' an explicit value in enum '{}'", field.name, decl.name), field.position,
                    SemanticErrorKind::InvalidEnumValue);
            }
            return;
          }
          // Implicit values can clash with explicit ones. In A = 1, B = 0, C the field C takes 0 +
          // 1 = 1, and the error names A as the earlier user.
          if (const EnumField* earlier = take(*value, &field)) {
            error("ENUM005", "DUPLICATE_FIELD_VALUE",
                  fmt::format("Field '{}' has value {} which is already used by '{}' in enum '{}'", field.name,
                              *value, earlier->name, decl.name),
                  fmt::format("Assign a different value to '{}' in enum '{}'", field.name, decl.name),
                  field.position, SemanticErrorKind::InvalidEnumValue);
          }
        });
  }

  // Returns false when the section must stop (Halt).
  bool validate_declarations() {
    if (ctx.verbose) ctx.error_manager->log_debug("Validating individual enum declarations");
    for (const auto& decl : section.entries) {
      // The name was already reported as a repeat, so its fields are not checked and no copy adds
      // further errors.
      if (among(duplicate_names, decl.name)) {
        if (ctx.verbose) ctx.error_manager->log_warning(fmt::format("Skipping validation of duplicate enum '{}'", decl.name));
        continue;
      }
      if (ctx.verbose) ctx.error_manager->log_debug(fmt::format("Validating enum: {}", decl.name));
      if (!is_ascii_identifier(decl.name)) {
        // Remembered so that populate leaves the enum out; its fields are not checked either.
        invalid_names.insert(ascii_lowered(decl.name));
        error("ENUM002", "INVALID_ENUM_NAME", fmt::format("Enum name '{}' is not a valid identifier", decl.name),
              "Enum names must start with a letter or underscore, then alphanumeric or underscore only",
              decl.position, SemanticErrorKind::InvalidLiteral);
      } else {
        // An enum without fields earns a warning, not an error, and populate still registers it.
        if (decl.fields.empty()) {
          std::string message = fmt::format("Enum '{}' has no fields defined", decl.name);
          if (ctx.debug) ctx.error_manager->log_warning(message);
          result.warnings.push_back(SemanticWarning{"ENUM_WARN001", std::move(message), std::string(kSection), decl.position});
        } else {
          validate_fields(decl);
        }
        if (ctx.verbose) ctx.error_manager->log_debug(fmt::format("Enum '{}' validation complete", decl.name));
      }
      // Tested once per enum, so even in Halt mode all the field errors of the current enum are
      // listed before the section stops.
      if (stop_under_halt()) return false;
    }
    return true;
  }

  // Outside Halt mode this also runs when errors were found, so one bad enum does not keep the
  // others from being entered.
  void populate() {
    if (ctx.verbose) ctx.error_manager->log_debug("Populating symbol table with enum definitions");
    std::size_t populated = 0;
    std::size_t skipped = 0;
    for (const auto& decl : section.entries) {
      if (among(duplicate_names, decl.name) || among(invalid_names, decl.name)) {
        ++skipped;
        continue;
      }
      // A declared enum is registered even when no field survives, so a reference to one of
      // its fields reads as a missing field rather than a missing enum.
      EnumValueMap fields;
      // Nothing is skipped on purpose here, so the fields of a repeated name are stored as well,
      // and with equal spelling the later value replaces the earlier. Fields with an invalid name
      // or an overflowed number come without a value and are left out.
      walk_fields(
          decl, [](const EnumField&) { return false; },
          [&](const EnumField& field, std::optional<std::int64_t> value, std::int64_t) {
            if (value) fields.insert_or_assign(field.name, static_cast<std::int32_t>(*value));
          });
      symbols.insert_enum(decl.name, std::move(fields));
      for (const EnumField& field : decl.dropped) {
        // The key joins enum and field with a dot, as in "Color.Red". try_emplace keeps the
        // position recorded first if the key is already there.
        symbols.dropped_enum_fields.try_emplace(decl.name + "." + field.name, field.position);
      }
      ++populated;
    }
    if (ctx.debug) {
      ctx.error_manager->log_info(fmt::format("Populated symbol table with {} enums ({} skipped)", populated, skipped));
    }
  }

  void run() {
    if (ctx.debug) {
      ctx.error_manager->log_info(
          fmt::format("Analyzing ENUMS section with {} enum definitions", section.entries.size()));
    }
    // Outside Halt mode the analysis goes on after this error, so the section's other findings are
    // still reported.
    if (!ForwardCompatibilityManager::is_section_supported(ForwardCompatibilityManager::kNoMode, "ENUMS")) {
      error("ENUM000", "UNSUPPORTED_SECTION", "ENUMS section is not supported in current QelScript version",
            "Upgrade compiler to v1.0.0 or higher", std::nullopt, SemanticErrorKind::InvalidConfiguration);
      if (stop_under_halt()) return;
    }
    // The repeats must be known before the declarations are validated, and populate needs the sets
    // filled by both. A stop in Halt mode comes before populate, so the symbol table then gets
    // nothing from this section.
    find_duplicate_enums();
    if (stop_under_halt()) return;
    if (!validate_declarations()) return;
    populate();
    // Reached only when no step stopped the run; an early return leaves success at its initial
    // value.
    result.success = result.errors.empty();
    if (ctx.debug) {
      std::size_t excluded = duplicate_names.size() + invalid_names.size();
      std::size_t valid = section.entries.size() > excluded ? section.entries.size() - excluded : 0;
      ctx.error_manager->log_info(fmt::format("ENUMS analysis complete: {} — valid: {}, errors: {}, warnings: {}",
                                              result.success ? "SUCCESS" : "FAILURE", valid, result.errors.size(),
                                              result.warnings.size()));
    }
  }
};

}  // namespace

void EnumsSectionAnalyzer::push_error(const SectionAnalyzerContext& ctx, SectionAnalysisResult& result,
                                      std::string code, std::string name, std::string message,
                                      std::string suggestion, std::optional<Position> position,
                                      SemanticErrorKind kind, std::optional<Position> earlier) {
  const Position at = position.value_or(Position{});
  // Called before the texts are moved into the stored diagnostic below. A missing position reaches
  // the manager as a default Position but stays empty in the diagnostic.
  ctx.error_manager->report_semantic_error(kind, message, static_cast<std::uint32_t>(at.line),
                                           static_cast<std::uint32_t>(at.column), std::string(kSection), suggestion,
                                           earlier);
  result.errors.push_back(SemanticDiagnostic{std::move(code), std::move(name), std::move(message), std::string(kSection),
                                             std::move(suggestion), position, earlier});
}

SectionAnalysisResult EnumsSectionAnalyzer::analyze(const SectionAnalyzerContext& ctx, const EnumsSection& section,
                                                    SymbolTable& symbols) {
  EnumsRun run(ctx, section, symbols);
  run.run();
  // The result is a member of a local object, which a plain return would copy, so the move has to
  // be written out.
  return std::move(run.result);
}

std::pair<std::size_t, std::size_t> EnumsSectionAnalyzer::register_enums(const SymbolTable& symbols) {
  // Starts from an empty registry, so enums registered for an earlier symbol table do not linger.
  // The caller must therefore pass a table that is already complete.
  EnumObject::clear_registry();
  for (const auto& [name, fields] : symbols.enums) EnumObject::register_enum(name, fields);
  std::size_t imported = 0;
  for (const auto& [alias, ns] : symbols.namespaces) {
    for (const auto& [name, fields] : ns.enums) {
      // Imported enums are registered under the namespace's own name, not the alias it is filed
      // under: Color in a namespace named ui becomes "ui.Color". The prefix keeps it apart from a
      // Color of the importing script.
      EnumObject::register_enum(fmt::format("{}.{}", ns.name, name), fields);
      ++imported;
    }
  }
  // The first number counts the table's own enums, the second those registered from namespaces.
  return {symbols.enums.size(), imported};
}

}  // namespace zelk
