// The form checks of an IMPORTS section: aliases, local paths and cloud URLs, duplicate
// aliases and paths, and the optional "algorithm:hexstring" verify hash.
//
// Findings are log lines ("[ImportsAnalyzer] ...") at Error or Warning level in the given
// manager; the checks add no record to it. The caller learns how many Error-level findings
// there were, so a malformed declaration fails the section instead of passing silently.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "Compiler/AST/qel_script.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

class ImportsAnalyzer {
 public:
  /// `static_objects`: the names an alias must not shadow (a Warning when it does).
  ImportsAnalyzer(SharedErrorManager error_manager, bool debug, bool verbose, std::vector<std::string> static_objects)
      : error_manager_(std::move(error_manager)),
        debug_(debug),
        verbose_(verbose),
        static_objects_(std::move(static_objects)) {}

  /// Checks every declaration in order; returns the number of Error-level findings.
  std::size_t check(const std::vector<ImportDeclaration>& declarations);

  /// An identifier whose letters may be any Unicode letters and whose digits any Unicode
  /// digits (not first); '_' anywhere.
  static bool is_alias_identifier(std::string_view alias);

 private:
  void error(std::string message);
  void warning(std::string message);
  void check_alias(const ImportDeclaration& decl);
  void check_cloud_url(const ImportDeclaration& decl, const std::string& lower);
  void check_local_path(const ImportDeclaration& decl, const std::string& lower);
  void check_hash(const ImportDeclaration& decl, const std::string& hash);

  SharedErrorManager error_manager_;
  bool debug_;
  bool verbose_;
  std::vector<std::string> static_objects_;
  std::unordered_set<std::string> seen_aliases_;
  std::unordered_set<std::string> seen_paths_;
  std::size_t errors_ = 0;
};

}  // namespace zelk
