// Why a name the analysis cannot resolve is unknown, in words a user can act on, made where
// the name fails to resolve so that a DATA value and a QuickFunction body say the same: the
// import of that alias failed (and why), `features` left its section out, the name is a slip
// of an import alias, or it is a built-in object, which runs only inside a QuickFunction.
//
// Thread-safety: pure functions over the records and tables they are given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Compiler/Core/SectionAnalyzers/semantic_types.h"

namespace zelk {

/// " — did you mean '{alias}'?" when `name` is a slip of one of `aliases` (sorted first, so
/// that equals give the same hint on every run); a name every letter of which differs is none.
std::string alias_slip_hint(std::string_view name, std::vector<std::string_view> aliases);

/// When the import this source declares under `alias` failed: "Import '{alias}' failed (line
/// {n}), so '{alias}.{member}' is unresolved in {where} — {why}". A failure of one of that
/// import's own imports does not count: the alias is the source's.
std::optional<std::string> failed_import_text(const ErrorManager* error_manager, std::string_view alias,
                                              std::string_view member, std::string_view where);

/// "the @{SECTION} section is left out by `features` ("data, quickfuncs"): add {feature} to
/// it" when the source's `features` setting leaves that section out; empty otherwise.
/// `feature` is the lower-case section word ("enums", "imports").
std::string left_out_section_hint(const ErrorManagerSettings& settings, std::string_view feature);

/// The text for a namespace `ns` that no import declares, read as `ns.member` in `where`
/// ("property 'x'", "function 'f'"): the failed import's text when the import failed, the
/// built-in object's hint for a built-in object, else `missing` followed by the section left
/// out by `features`, or " — did you mean '{alias}'?" for a slip of a declared alias.
std::string unknown_namespace_text(const SectionAnalyzerContext& ctx, const SymbolTable& symbols, std::string_view ns,
                                   std::string_view member, std::string_view where, std::string missing);

}  // namespace zelk
