// Closing angle brackets of type annotations, shared by the DATA and QUICKFUNCS parsers.
//
// The tokenizer reads `>=`, `>>` and `>>=` as operators, so `<array<int>>` or `x<int>= 1`
// ends in one token that closes more than one thing. A parser splits such a token: it consumes
// it, takes its first '>' and leaves the rest pending in two flags, `pending_gt` (a '>' not yet
// used) and `pending_eq` (an '=' not yet used).
//
// The helpers are templates over the parser: it needs `cur()`, `advance()`, `at_end()` and the
// public flags `pending_gt` and `pending_eq`.
#pragma once

#include <cstddef>
#include <string_view>

#include "Compiler/Core/Tokenizer/token.h"

namespace zelk::angle_brackets {

/// `t` is an operator of `kind` spelled `text`.
inline bool is_op(const Token& t, TokenKind kind, std::string_view text) {
  return t.kind() == kind && t.token_type.text() == text;
}

/// `t` begins with a closing angle bracket: '>', ">=", ">>" or ">>=".
inline bool closes_angle(const Token& t) {
  return t.token_type.is_symbol('>') || is_op(t, TokenKind::ComparisonOp, ">=") ||
         is_op(t, TokenKind::BitwiseOp, ">>") || is_op(t, TokenKind::BitwiseOp, ">>=");
}

/// Closes one angle bracket: a pending '>' first, else the token at the cursor when it begins
/// with '>' (consumed; what it carries past the '>' is left pending). False when there is none.
template <class Parser>
bool take_closing_angle(Parser& p) {
  if (p.pending_gt) {
    p.pending_gt = false;
    return true;
  }
  const Token& t = p.cur();
  if (t.token_type.is_symbol('>')) {
    p.advance();
    return true;
  }
  if (is_op(t, TokenKind::ComparisonOp, ">=")) {
    p.advance();
    p.pending_eq = true;
    return true;
  }
  if (is_op(t, TokenKind::BitwiseOp, ">>")) {
    p.advance();
    p.pending_gt = true;
    return true;
  }
  if (is_op(t, TokenKind::BitwiseOp, ">>=")) {
    p.advance();
    p.pending_gt = true;
    p.pending_eq = true;
    return true;
  }
  return false;
}

/// Advances to the first token that begins with a closing angle bracket (or EndOfFile).
template <class Parser>
void skip_to_closing_angle(Parser& p) {
  while (!p.at_end() && !closes_angle(p.cur())) p.advance();
}

/// Reads past a nested element list (`<int>` of `array<array<int>>`, current token '<'), up to
/// and including the bracket that closes it; a '>' or '=' of a split token beyond it is left
/// pending.
template <class Parser>
void skip_nested_element_list(Parser& p) {
  std::size_t count = 0;
  while (!p.at_end()) {
    const Token& n = p.cur();
    if (n.token_type.is_symbol('<')) {
      p.advance();
      ++count;
    } else if (n.token_type.is_symbol('>')) {
      if (count == 0) break;
      p.advance();
      if (--count == 0) break;
    } else if (is_op(n, TokenKind::ComparisonOp, ">=")) {
      if (count == 0) break;
      p.advance();
      p.pending_eq = true;
      if (--count == 0) break;
    } else if (is_op(n, TokenKind::BitwiseOp, ">>")) {
      if (count == 0) break;
      p.advance();
      if (count == 1) {
        p.pending_gt = true;
        break;
      }
      count -= 2;
      if (count == 0) break;
    } else if (is_op(n, TokenKind::BitwiseOp, ">>=")) {
      if (count == 0) break;
      p.advance();
      if (count == 1) {
        p.pending_gt = true;
        p.pending_eq = true;
        break;
      }
      p.pending_eq = true;
      count -= 2;
      if (count == 0) break;
    } else {
      p.advance();
    }
  }
}

}  // namespace zelk::angle_brackets
