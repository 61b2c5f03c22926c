// ImportDeclaration: one IMPORTS entry, as the IMPORTS section parser produces it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ErrorManager/position.h"

namespace zelk {

struct ImportDeclaration {
  std::string alias;
  /// The path string (a placeholder when the source gave none).
  std::string path;
  /// The text after `verify`, as written (such as "sha256:ab12...").
  std::optional<std::string> verify_hash;
  /// Of the alias token.
  Position position;
  /// true for `from_cloud`, false for `from`.
  bool is_cloud = false;

  friend bool operator==(const ImportDeclaration&, const ImportDeclaration&) = default;
};

inline std::vector<ImportDeclaration> clone_import_declaration_vec(const std::vector<ImportDeclaration>& v) {
  return v;
}

}  // namespace zelk
