/*
 * Maps dotted enum names to undotted substitutes and later puts the dotted names back into a
 * script tree, in place. The reverse map comes from running the forward assignment again and
 * flipping its pairs, so that assignment must depend only on the section's names and their order.
 * Restoring handles the declarations first, then the DATA values.
 */
#include "Runtime/exported_enum_names.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Compiler/AST/ast_children.h"

namespace zelk {
namespace {

// Renames the enum references in `root` and below. An explicit stack rather than recursion:
// the walk is as deep as the value, whatever depth that is. Embedded expressions are not
// entered: a compiled DATA value holds none that flattening would keep.
void restore_in_value(AstValue& root, const EnumRenames& originals) {
  // The raw pointers stay valid because the walk changes only name strings and never resizes a
  // container.
  std::vector<AstValue*> stack{&root};
  while (!stack.empty()) {
    AstValue* v = stack.back();
    stack.pop_back();
    if (auto* e = v->as<AstValue::EnumValue>()) {
      auto original = originals.find(e->enum_name);
      if (original != originals.end()) e->enum_name = original->second;
      continue;
    }
    for_each_child_value(
        *v, [&](AstValue& child) { stack.push_back(&child); }, [](Expression&) {});
  }
}

}  // namespace

EnumRenames enum_renames(const EnumsSection& enums) {
  EnumRenames renames;
  std::unordered_set<std::string> taken;
  // All names are collected before any substitute is chosen, so `c.Tier` avoids a `c_Tier`
  // declared after it.
  for (const EnumDeclaration& d : enums.entries) taken.insert(d.name);
  for (const EnumDeclaration& d : enums.entries) {
    // A name declared twice keeps its first substitute; a second round would find that one taken
    // and overwrite it.
    if (d.name.find('.') == std::string::npos || renames.contains(d.name)) continue;
    std::string base = d.name;
    for (char& c : base) {
      if (c == '.') c = '_';
    }
    std::string candidate = base;
    // The number is added to `base`, not to the last try: `a.b_c` gets `a_b_c`, then `a_b.c` gets
    // `a_b_c_2`.
    for (std::size_t n = 2; taken.contains(candidate); ++n) candidate = fmt::format("{}_{}", base, n);
    taken.insert(candidate);
    renames.insert_or_assign(d.name, std::move(candidate));
  }
  return renames;
}

EnumRenames original_enum_names(const QelScript& script) {
  EnumRenames originals;
  if (!script.enums) return originals;
  // Substitutes are distinct, so flipping the pairs loses none.
  for (const auto& [original, substitute] : enum_renames(*script.enums)) originals.insert_or_assign(substitute, original);
  return originals;
}

Status restore_enum_names(QelScript& script, const EnumRenames& originals) {
  if (originals.empty()) return {};
  if (script.enums) {
    std::vector<EnumDeclaration>& declarations = script.enums->entries;
    std::vector<bool> renamed(declarations.size(), false);
    for (std::size_t i = 0; i < declarations.size(); ++i) {
      auto original = originals.find(declarations[i].name);
      if (original == originals.end()) continue;
      declarations[i].name = original->second;
      renamed[i] = true;
    }
    // The keys view the declarations' own strings, so counting must wait until every rename is
    // done.
    std::unordered_map<std::string_view, std::size_t> uses;
    for (const EnumDeclaration& d : declarations) ++uses[d.name];
    for (std::size_t i = 0; i < declarations.size(); ++i) {
      // Only a restored name can fail here; duplicates among untouched names pass.
      if (renamed[i] && uses[declarations[i].name] > 1) {
        return Err(fmt::format("enum name '{}' is declared twice", declarations[i].name));
      }
    }
  }
  if (!script.data) return {};
  for (DataEntry& entry : script.data->entries) {
    if (auto* p = entry.as<DataEntry::SimpleProperty>()) {
      restore_in_value(p->value, originals);
    } else if (auto* t = entry.as<DataEntry::TableProperty>()) {
      for (PropertyAssignment& prop : t->properties) restore_in_value(prop.value, originals);
    } else if (auto* g = entry.as<DataEntry::GroupArray>()) {
      for (AstValue& item : g->items) restore_in_value(item, originals);
    } else if (auto* o = entry.as<DataEntry::ObjectProperty>()) {
      if (o->value) restore_in_value(*o->value, originals);
    }
  }
  return {};
}

}  // namespace zelk
