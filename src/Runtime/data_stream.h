// The tokens of a source's DATA section, read from the lexer as a reader comes to them, for a
// read that sets entries aside for the general route (the mixed route) of a source that
// holds other sections too: only the tokens of those sections and of the entry under way are
// held, never a list of the whole text.
//
/// Pure apart from the lexer's reports into the scratch manager it is given; one thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// Where a token of the text begins: its byte offset, line and column.
struct TextPlace {
  std::uint32_t offset = 0;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

/// The tokens of the DATA section of a text lexed one batch at a time. The tokens before the
/// section are handed out whole (`start`), the section's are read through `peek`/`advance`
/// and may be gone back to (`seek`) as far as the start of the entry under way
/// (`entry_begins` lets go of those before it), and the section ends at the next section
/// marker, read as the end of the tokens; the tokens from that marker on are handed out
/// whole after the read (`read_rest`). Positions count the section's tokens from its
/// `@DATA`. Comments go, as the parser would drop them; a CONFIG section (whose settings
/// apply to the whole text) and any lexical error make it give up (an Error token then stands
/// for the rest).
class DataStream {
 public:
  DataStream(std::string_view source, const ErrorManagerSettings& settings, SharedErrorManager scratch)
      : source_(source), scratch_(scratch), lexer_(source, settings, std::move(scratch)), state_(lexer_.start_state()) {}
  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  /// Reads up to the section's `@DATA`, the tokens before it into `before`. False where the
  /// text holds no DATA section or the stream gave up before it.
  bool start(std::vector<Token>& before) {
    for (;;) {
      if (at_ == batch_.size() && !read_batch()) return false;
      const Token& t = batch_[at_++];
      if (t.kind() == TokenKind::SectionData) {
        buf_.push_back(t);
        return true;
      }
      if (t.token_type.is_section() && t.kind() == TokenKind::SectionConfig) return fail();
      before.push_back(t);
    }
  }

  /// The token `k` after the cursor; the end (EndOfFile, or Error when given up) past the last.
  [[gnu::always_inline]] const Token& peek(std::size_t k) {
    if (cur_ + k < buf_.size()) [[likely]] return buf_[cur_ + k];
    return peek_past(k);
  }
  void advance() {
    if (cur_ + 1 >= buf_.size()) fill(1);
    if (cur_ + 1 < buf_.size()) ++cur_;
  }
  bool gave_up() const { return gave_up_ || scratch_->has_errors(); }
  /// About how many keys the store of the text gets (one per this many bytes of the text).
  std::size_t keys_hint() const { return source_.size() / 14; }
  std::size_t position() const { return base_ + cur_; }
  /// Back to a position at or after the start of the entry under way.
  void seek(std::size_t pos) { cur_ = pos - base_; }

  /// An entry begins at the cursor: the tokens before it go (once they are many), and where
  /// it begins in the text is noted (`entry_places`).
  void entry_begins() {
    if (cur_ >= kKeep) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(cur_));
      base_ += cur_;
      cur_ = 0;
    }
    places_.push_back(place_of(peek(0)));
  }
  /// The section's close is at the cursor: where it begins ends the last entry's text.
  void section_ends() { places_.push_back(place_of(peek(0))); }
  /// Where each entry begins, then where the section's close does.
  const std::vector<TextPlace>& entry_places() const { return places_; }

  /// The tokens from `begin` to `end` (positions), while the cursor is in the entry they lie
  /// in or just after it.
  std::span<const Token> tokens(std::size_t begin, std::size_t end) const {
    return std::span<const Token>(buf_).subspan(begin - base_, end - begin);
  }

  /// After the section's read: the tokens from the marker that ended it to the text's end
  /// (ending with EndOfFile) into `after`. False where the stream gave up.
  bool read_rest(std::vector<Token>& after) {
    while (!ended_) fill(buf_.size() - cur_);
    if (gave_up()) return false;
    after.insert(after.end(), rest_.begin(), rest_.end());
    for (;;) {
      while (at_ < batch_.size()) {
        const Token& t = batch_[at_++];
        if (t.kind() == TokenKind::SectionConfig) return fail();
        after.push_back(t);
      }
      if (lexer_ended_) break;
      if (!read_batch()) {
        if (gave_up()) return false;
        break;
      }
    }
    if (gave_up()) return false;
    after.push_back(end_token(TokenKind::EndOfFile));
    return true;
  }

  /// Where `t` (a token read by this stream) begins in the text. Tokens are asked for in the
  /// order of the text.
  TextPlace place_of(const Token& t) {
    while (place_line_ < t.line) {
      const std::size_t newline = source_.find('\n', place_line_start_);
      if (newline == std::string_view::npos) break;
      place_line_start_ = newline + 1;
      ++place_line_;
    }
    return TextPlace{static_cast<std::uint32_t>(place_line_start_ + t.column - 1), t.line, t.column};
  }

  std::string_view source() const { return source_; }

  /// Once read: lets go of the tokens and places held (the lexer's buffers, which tokens
  /// handed out view, stay).
  void let_go() {
    std::vector<Token>().swap(buf_);
    std::vector<Token>().swap(batch_);
    std::vector<Token>().swap(rest_);
    std::vector<TextPlace>().swap(places_);
    base_ = cur_ = 0;
  }

 private:
  /// The tokens kept before the cursor at most once an entry begins: letting go of them
  /// moves those after, so it waits until they are this many.
  static constexpr std::size_t kKeep = 4096;
  static constexpr std::size_t kBatch = 512;

  bool fail() {
    gave_up_ = true;
    return false;
  }

  Token end_token(TokenKind kind) const {
    const TokenType type = kind == TokenKind::Error ? TokenType::error("gave up") : TokenType::bare(kind);
    return Token{type, state_.line, state_.column(), SectionKind::NoSection};
  }

  // The next batch of tokens from the lexer, comments dropped; false at the text's end with
  // nothing read, or where the stream gave up.
  bool read_batch() {
    batch_.clear();
    at_ = 0;
    while (batch_.empty() && !lexer_ended_) {
      bool ended = false;
      const std::size_t read = lexer_.next_in_stream(state_, std::span<Token>(raw_), ended);
      lexer_ended_ = ended;
      for (std::size_t i = 0; i < read; ++i) {
        const Token& t = raw_[i];
        if (t.kind() == TokenKind::Comment) continue;
        if (t.kind() == TokenKind::Error) return fail();
        batch_.push_back(t);
      }
      if (scratch_->has_errors()) return fail();
    }
    return !batch_.empty();
  }

  [[gnu::noinline]] const Token& peek_past(std::size_t k) {
    fill(k);
    return cur_ + k < buf_.size() ? buf_[cur_ + k] : buf_.back();
  }

  // Reads the section's tokens on until the token `k` after the cursor is read or the section
  // ended; then the last token is the end and stays.
  void fill(std::size_t k) {
    while (!ended_ && cur_ + k >= buf_.size()) {
      if (at_ == batch_.size() && !read_batch()) {
        ended_ = true;
        buf_.push_back(end_token(gave_up() ? TokenKind::Error : TokenKind::EndOfFile));
        break;
      }
      const Token& t = batch_[at_++];
      if (t.token_type.is_section()) {
        // The next section ends this one: it and what follows are the rest's.
        ended_ = true;
        if (t.kind() == TokenKind::SectionConfig) fail();
        rest_.push_back(t);
        const TokenType end = gave_up() ? TokenType::error("gave up") : TokenType::bare(TokenKind::EndOfFile);
        buf_.push_back(Token{end, t.line, t.column, SectionKind::NoSection});
        break;
      }
      buf_.push_back(t);
    }
  }

  std::string_view source_;
  SharedErrorManager scratch_;
  Lexer lexer_;
  ScanState state_;
  std::array<Token, kBatch> raw_{};
  std::vector<Token> batch_;  // the batch read, comments dropped
  std::size_t at_ = 0;        // the next token of `batch_` to take
  bool lexer_ended_ = false;
  std::vector<Token> buf_;  // the section's tokens from `base_` on
  std::size_t base_ = 0;
  std::size_t cur_ = 0;
  bool ended_ = false;  // the section's end is in `buf_`
  bool gave_up_ = false;
  std::vector<Token> rest_;  // the marker that ended the section
  std::vector<TextPlace> places_;
  std::size_t place_line_ = 1;
  std::size_t place_line_start_ = 0;
};

}  // namespace zelk
