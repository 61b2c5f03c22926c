// Array homogenisation: widens the numeric literals of every literal array in DATA to the
// widest numeric kind among its items, so that an array holds numbers of one kind.
//
// Runs last in every compile (after value resolution, or in its place). Works in place on
// the tree and never fails: a list that cannot be widened (fewer than two items, any item
// not a numeric literal, all items Integer, or an item the target kind cannot hold exactly)
// is left as it is.
//
// Ranks: Integer 0, Long 1, Float 2, Double and ScientificNotation 3. Items below the
// target are rewritten to the target kind, which never changes a value: an Integer widens
// to Long or Double always, a Long to Double and anything to Float only when exact. Items at
// the target are untouched, so a ScientificNotation item is never rewritten.
//
/// Stateless; not thread-safe for the tree it is handed (it writes to it).
#pragma once

#include <vector>

#include "Compiler/AST/ast_nodes.h"

namespace zelk {

class ArrayHomogenizer {
 public:
  /// Homogenises every array inside `value`: array items, object members, constructor
  /// arguments and range ends are walked; property values and constructor arguments are
  /// never widened among themselves. Inner arrays are independent of the outer list.
  static void visit(AstValue& value);
  /// The same with `work` as the walk's stack (left empty), so that one stack serves many values.
  static void visit(AstValue& value, std::vector<AstValue*>& work);

  /// Widens the items of one list (see the file comment).
  static void homogenize_items(std::vector<AstValue>& items);
  /// True when `homogenize_items` would change an item of the list.
  static bool would_widen(const std::vector<AstValue>& items);
};

}  // namespace zelk
