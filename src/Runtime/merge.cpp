// The merge engine: the conflict routine, the CONFIG, IMPORTS, DLM, ENUMS and QUICKFUNCS
// steps, and `merge_all`. DATA and SECURITY are in merge_data.cpp, the file and text entries
// in merge_entry.cpp.
#include "Runtime/merge.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "Runtime/merge_keyed.h"

namespace zelk {
namespace {

using merge_detail::KeyedEntries;
using merge_detail::label_part;

// Equal CONFIG values: the same variant with an equal payload. Floats are equal by value (so
// 0.0 equals -0.0) or by bit pattern (so a NaN equals itself: a copy of a source must not
// collide with the source).
bool config_values_equal(const ConfigValue& a, const ConfigValue& b) {
  const auto* fa = a.as<ConfigValue::Float>();
  const auto* fb = b.as<ConfigValue::Float>();
  if (fa != nullptr && fb != nullptr) {
    return fa->value == fb->value || std::bit_cast<std::uint32_t>(fa->value) == std::bit_cast<std::uint32_t>(fb->value);
  }
  return a == b;
}

// An entry the compile supplied because the source did not write its key (a default, or the
// "created" stamp): it has no position of its own. A default is nobody's choice, so it never
// collides: a written entry replaces it quietly, and it gives way to one already held.
bool is_supplied_default(const ConfigEntry& entry) { return entry.position == Position{}; }

std::optional<ConfigSection> merge_config(MergeStrategy strategy, const std::vector<ZelkMergeInput>& inputs,
                                          std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors) {
  KeyedEntries<ConfigEntry> held;
  bool any = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.config;
    if (!section) continue;
    any = true;
    for (const ConfigEntry& entry : section->entries) {
      auto [slot, fresh] = held.find_or_add(entry.key, i, [&] { return entry.clone(); });
      if (fresh || is_supplied_default(entry)) continue;
      if (config_values_equal(slot->entry.value, entry.value)) {
        if (!is_supplied_default(slot->entry)) slot->source = merge_detail::heavier_source(strategy, slot->source, i, inputs);
        continue;
      }
      if (is_supplied_default(slot->entry)) {
        slot->replace(i, entry.clone());
        continue;
      }
      auto winner = resolve_merge_conflict(strategy, "CONFIG." + entry.key, i, slot->source, inputs, conflicts, errors);
      if (winner == i) slot->replace(i, entry.clone());
    }
  }
  if (!any || !errors.empty()) return std::nullopt;
  ConfigSection out;
  out.entries = held.take_entries();
  return out;
}

std::optional<ImportsSection> merge_imports(MergeStrategy strategy, const std::vector<ZelkMergeInput>& inputs,
                                            std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors) {
  KeyedEntries<ImportDeclaration> held;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.imports;
    if (!section) continue;
    for (const ImportDeclaration& decl : section->entries) {
      auto [slot, fresh] = held.find_or_add(decl.alias, i, [&] { return decl; });
      if (fresh) continue;
      // The verify hash and the position do not make another import.
      if (slot->entry.path == decl.path && slot->entry.is_cloud == decl.is_cloud) {
        slot->source = merge_detail::heavier_source(strategy, slot->source, i, inputs);
        continue;
      }
      auto winner = resolve_merge_conflict(strategy, "IMPORTS." + decl.alias, i, slot->source, inputs, conflicts, errors);
      if (winner == i) slot->replace(i, ImportDeclaration(decl));
    }
  }
  if (held.empty() || !errors.empty()) return std::nullopt;
  ImportsSection out;
  out.entries = held.take_entries();
  return out;
}

// The first module of each kind, listed compressor, auditor, encryptor.
std::optional<DLMSection> merge_dlm(const std::vector<ZelkMergeInput>& inputs) {
  constexpr DLMModuleType kKinds[] = {DLMModuleType::DCompressor, DLMModuleType::DAuditor, DLMModuleType::DEncryptor};
  std::optional<DLMModule> kept[3];
  for (const ZelkMergeInput& input : inputs) {
    if (!input.script.dlm) continue;
    for (const DLMModule& module : input.script.dlm->entries) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (module.module_type == kKinds[k] && !kept[k]) kept[k] = module;
      }
    }
  }
  DLMSection out;
  for (auto& module : kept) {
    if (module) out.entries.push_back(std::move(*module));
  }
  if (out.entries.empty()) return std::nullopt;
  return out;
}

bool enum_fields_match(const EnumField& a, const EnumField& b) { return a.value == b.value; }

// Same field count, and every held field has a field of its name with the same value in the
// other. Enums are small, but a name map keeps a large one linear.
bool enums_equal(const EnumDeclaration& held, const EnumDeclaration& other) {
  if (held.fields.size() != other.fields.size()) return false;
  std::unordered_map<std::string_view, const EnumField*> by_name;
  by_name.reserve(other.fields.size());
  for (const EnumField& f : other.fields) by_name.emplace(f.name, &f);
  for (const EnumField& f : held.fields) {
    auto it = by_name.find(f.name);
    if (it == by_name.end() || !enum_fields_match(f, *it->second)) return false;
  }
  return true;
}

// An enum held by the merge, with the source of each field.
struct HeldEnum {
  EnumDeclaration decl;
  std::vector<std::size_t> field_sources;
};

// Merges the fields of a colliding enum one by one: held fields keep their places and each
// its own source, so a field only a lighter source added is defended with that source's
// weight; new names are appended, differing values decided field by field.
void merge_enum_fields(MergeStrategy strategy, HeldEnum& held, std::size_t current, const EnumDeclaration& incoming,
                       const std::vector<ZelkMergeInput>& inputs, std::vector<MergeConflict>& conflicts,
                       std::vector<std::string>& errors) {
  merge_detail::merge_keyed_members(
      strategy, held.decl.fields, held.field_sources, current, incoming.fields, "ENUMS." + incoming.name, inputs,
      conflicts, errors, [](const EnumField& f) -> const std::string& { return f.name; }, enum_fields_match,
      [](const EnumField& f) { return f; });
}

// A merged enum must be one its own load accepts: fields from different sources may not
// end with one number (`Pro = 1` kept from one version, `Team = 1` added from the next),
// which would make two names one value. Numbers follow the load's rule (an explicit value,
// else the previous plus one, from 0). Reports the first such pair of the enum.
void check_enum_numbers(const HeldEnum& held, const std::vector<ZelkMergeInput>& inputs,
                        std::vector<std::string>& errors) {
  std::unordered_map<std::int32_t, std::size_t> first_with;
  first_with.reserve(held.decl.fields.size());
  std::uint32_t counter = 0;
  for (std::size_t k = 0; k < held.decl.fields.size(); ++k) {
    const EnumField& field = held.decl.fields[k];
    if (field.value) counter = static_cast<std::uint32_t>(*field.value);
    const auto number = static_cast<std::int32_t>(counter++);
    auto [it, fresh] = first_with.try_emplace(number, k);
    if (fresh) continue;
    const std::size_t earlier = held.field_sources[it->second];
    const std::size_t later = held.field_sources[k];
    if (earlier == later) continue;  // as that source's own load read it
    errors.push_back(fmt::format(
        "Enum '{}' cannot be merged: field '{}' from source[{}]{} has value {} which is already used by '{}' from "
        "source[{}]{}",
        held.decl.name, field.name, later, label_part(inputs[later]), number, held.decl.fields[it->second].name,
        earlier, label_part(inputs[earlier])));
    return;
  }
}

std::optional<EnumsSection> merge_enums(MergeStrategy strategy, const std::vector<ZelkMergeInput>& inputs,
                                        std::vector<MergeConflict>& conflicts, std::vector<std::string>& errors) {
  KeyedEntries<HeldEnum> held;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.enums;
    if (!section) continue;
    for (const EnumDeclaration& decl : section->entries) {
      auto [slot, fresh] = held.find_or_add(
          decl.name, i, [&] { return HeldEnum{decl, std::vector<std::size_t>(decl.fields.size(), i)}; });
      if (fresh) continue;
      if (enums_equal(slot->entry.decl, decl)) {
        // Each field stands with the heavier source too, as it would after a collision.
        slot->source = merge_detail::heavier_source(strategy, slot->source, i, inputs);
        for (std::size_t& field : slot->entry.field_sources) field = merge_detail::heavier_source(strategy, field, i, inputs);
        continue;
      }
      auto winner = resolve_merge_conflict(strategy, "ENUMS." + decl.name, i, slot->source, inputs, conflicts, errors);
      if (!winner) continue;
      slot->source = *winner;
      merge_enum_fields(strategy, slot->entry, i, decl, inputs, conflicts, errors);
    }
  }
  std::vector<HeldEnum> merged = held.take_entries();
  for (const HeldEnum& e : merged) check_enum_numbers(e, inputs, errors);
  if (merged.empty() || !errors.empty()) return std::nullopt;
  EnumsSection out;
  for (HeldEnum& e : merged) out.entries.push_back(std::move(e.decl));
  return out;
}

// What a function says, without its name and without any source position.
std::string function_form(const QuickFunctionDecl& fn) {
  std::string out;
  auto put_type = [&out](const std::optional<DataType>& type) {
    out += type ? '\1' : '\0';
    if (type) {
      type->fmt_debug(out);
      out += '\0';
    }
  };
  put_type(fn.return_type);
  out += fn.scopes ? '\1' : '\0';
  if (fn.scopes) {
    out += fmt::format("{}:", fn.scopes->size());
    for (const std::string& s : *fn.scopes) out += fmt::format("{}:{}", s.size(), s);
  }
  out += fmt::format("{}:", fn.parameters.size());
  for (const QuickFunctionParam& p : fn.parameters) {
    out += fmt::format("{}:{}", p.name.size(), p.name);
    put_type(p.param_type);
    out += p.default_value ? '\1' : '\0';
    if (p.default_value) append_canonical_form(out, *p.default_value);
  }
  out += fmt::format("{}:", fn.body.size());
  for (const Statement& s : fn.body) append_canonical_form(out, s);
  return out;
}

std::optional<QuickFuncsSection> merge_quickfuncs(MergeStrategy strategy, const std::vector<ZelkMergeInput>& inputs,
                                                  std::vector<MergeConflict>& conflicts,
                                                  std::vector<std::string>& errors) {
  // Each held function with its form, so that a collision compares two texts.
  struct Held {
    QuickFunctionDecl fn;
    std::string form;
  };
  KeyedEntries<Held> held;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& section = inputs[i].script.quickfuncs;
    if (!section) continue;
    for (const QuickFunctionDecl& fn : section->entries) {
      std::string form = function_form(fn);
      auto [slot, fresh] = held.find_or_add(fn.name, i, [&] { return Held{fn.clone(), form}; });
      if (fresh) continue;
      if (form == slot->entry.form) {
        slot->source = merge_detail::heavier_source(strategy, slot->source, i, inputs);
        continue;
      }
      auto winner = resolve_merge_conflict(strategy, "QUICKFUNCS." + fn.name, i, slot->source, inputs, conflicts, errors);
      if (winner == i) slot->replace(i, Held{fn.clone(), std::move(form)});
    }
  }
  if (held.empty() || !errors.empty()) return std::nullopt;
  QuickFuncsSection out;
  for (Held& h : held.take_entries()) out.entries.push_back(std::move(h.fn));
  return out;
}

}  // namespace

std::optional<std::size_t> resolve_merge_conflict(MergeStrategy strategy, std::string path, std::size_t current,
                                                  std::size_t held, const std::vector<ZelkMergeInput>& inputs,
                                                  std::vector<MergeConflict>& conflicts,
                                                  std::vector<std::string>& errors) {
  std::size_t winner = 0;
  switch (strategy) {
    case MergeStrategy::WeightedPriority: {
      const double wh = inputs[held].weight;
      const double wc = inputs[current].weight;
      winner = wh > wc ? held : wc > wh ? current : std::min(held, current);
      break;
    }
    case MergeStrategy::PrimaryWins: winner = std::min(held, current); break;
    case MergeStrategy::SecondaryWins: winner = std::max(held, current); break;
    default:
      // The path names the key that collided; the record keeps it too.
      errors.push_back(fmt::format("Conflict between source[{}]{} and source[{}]{} (ThrowOnConflict) at {}", held,
                                   label_part(inputs[held]), current, label_part(inputs[current]), path));
      conflicts.push_back(MergeConflict{std::move(path), inputs[current].label, current});
      return std::nullopt;
  }
  conflicts.push_back(MergeConflict{std::move(path), inputs[winner].label, winner});
  return winner;
}

Result<QelScript> ZelkMergeResult::into_result() && {
  if (success) return std::move(script);
  std::string joined;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += errors[i];
  }
  return Err(std::move(joined));
}

ZelkMergeResult ZelkMerger::merge_all(const std::vector<ZelkMergeInput>& inputs) const {
  ZelkMergeResult result;
  if (inputs.empty()) {
    result.errors.emplace_back("merge_all: no sources provided");
    result.success = false;
    return result;
  }
  if (inputs.size() == 1) {
    result.script = inputs.front().script.clone();
    return result;
  }
  // Bytes above the named ones act as the last strategy of each kind.
  const MergeStrategy s = static_cast<std::uint8_t>(strategy) > 2 ? MergeStrategy::ThrowOnConflict : strategy;
  const ArrayMergeStrategy a =
      static_cast<std::uint8_t>(array_strategy) > 1 ? ArrayMergeStrategy::ConcatDedup : array_strategy;
  auto& c = result.conflicts;
  auto& e = result.errors;
  result.script.config = merge_config(s, inputs, c, e);
  result.script.imports = merge_imports(s, inputs, c, e);
  result.script.dlm = merge_dlm(inputs);
  result.script.enums = merge_enums(s, inputs, c, e);
  result.script.quickfuncs = merge_quickfuncs(s, inputs, c, e);
  result.script.data = merge_data_section(a, s, inputs, c, e);
  result.script.security = merge_security_section(s, inputs, c, e);
  result.success = e.empty();
  return result;
}

}  // namespace zelk
