// The tokens of a source's DATA section, read from the lexer as a reader comes to them, for a
// read that sets entries aside for the general route (the mixed route) of a source that
// holds other sections too: only the tokens of those sections and of the entry under way are
// held, never a list of the whole text.
//
/// Pure apart from the lexer's reports into the scratch manager it is given; one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/Tokenizer/token.h"
#include "ErrorManager/error_manager.h"

namespace zelk {

/// The cursor over tokens a reader takes from the lexer a batch at a time: the tokens from
/// `cur_` to `end_` are read and not yet passed. `Derived::fill(k)` reads on until the token
/// `k` after the cursor is read or the tokens ended (`ended_`); the last token is then the end
/// token and stays.
template <class Derived>
class TokenCursor {
 public:
  /// The token `k` after the cursor; the end token past the last. The reference holds only
  /// until the next `peek` or `advance`: reading on may move the tokens held, so a token
  /// looked at across a further look is copied first.
  [[gnu::always_inline]] const Token& peek(std::size_t k) {
    if (k < static_cast<std::size_t>(end_ - cur_)) [[likely]] return cur_[k];
    return peek_past(k);
  }
  [[gnu::always_inline]] void advance() {
    if (cur_ + 1 < end_) [[likely]] {
      ++cur_;
      return;
    }
    if (ended_) return;  // the end token stays
    static_cast<Derived*>(this)->fill(1);
    if (cur_ + 1 < end_) ++cur_;
  }

 protected:
  [[gnu::noinline]] const Token& peek_past(std::size_t k) {
    static_cast<Derived*>(this)->fill(k);
    const auto ahead = static_cast<std::size_t>(end_ - cur_);
    return cur_[k < ahead ? k : ahead - 1];
  }

  const Token* cur_ = nullptr;
  const Token* end_ = nullptr;
  bool ended_ = false;
};

/// A room for `kTokens` tokens, kept by the thread between reads: a load of a small text
/// would otherwise pay for a block of tens of KB, and for the allocator's tidying of its small
/// blocks that such a block brings, on every call. A read while another holds the thread's
/// room gets one of its own. The room is not initialised: a token is written into a slot before
/// it is read, and a token is trivially copyable and destructible, so the room holds tokens as
/// soon as they are stored. `take` gives a room; the object, as a deleter, takes it back.
template <std::size_t kTokens>
class TokenRoom {
 public:
  static_assert(std::is_trivially_copyable_v<Token> && std::is_trivially_destructible_v<Token>);
  static Token* take() {
    if (Token* kept = std::exchange(kept_room().room, nullptr)) return kept;
    return static_cast<Token*>(::operator new(kTokens * sizeof(Token)));
  }
  void operator()(Token* room) const {
    Kept& kept = kept_room();
    if (kept.room == nullptr) {
      kept.room = room;
    } else {
      ::operator delete(room);
    }
  }

 private:
  struct Kept {
    Token* room = nullptr;
    ~Kept() { ::operator delete(room); }
  };
  static Kept& kept_room() {
    thread_local Kept kept;
    return kept;
  }
};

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
class DataStream : public TokenCursor<DataStream> {
 public:
  DataStream(std::string_view source, const ErrorManagerSettings& settings, SharedErrorManager scratch)
      : source_(source),
        scratch_(scratch),
        lexer_(source, settings, std::move(scratch)),
        state_(lexer_.start_state()),
        // A token takes a byte of text at least: a short text needs a short batch.
        batch_size_(std::min(kBatch, source.size() + 1)),
        first_batches_(source.size() < kShortText ? kFirstBatches : 0),
        batch_(BatchRoom::take()) {}
  DataStream(const DataStream&) = delete;
  DataStream& operator=(const DataStream&) = delete;

  /// Reads up to the section's `@DATA`, the tokens before it into `before`. False where the
  /// text holds no DATA section or the stream gave up before it.
  bool start(std::vector<Token>& before) {
    while (!lexer_ended_) {
      const std::span<const Token> batch = lex_batch();
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const Token& t = batch[i];
        const TokenKind kind = t.kind();
        if (kind == TokenKind::Error || kind == TokenKind::SectionConfig) return fail();
        if (kind == TokenKind::Comment) continue;
        if (kind != TokenKind::SectionData) {
          before.push_back(t);
          continue;
        }
        buf_.push_back(t);
        settle(batch.subspan(i + 1));
        reset_cursor(0);
        return !gave_up_;
      }
      if (scratch_->has_errors()) return fail();
    }
    return false;
  }

  // `peek` and `advance` (TokenCursor); the end token is EndOfFile, or Error when given up.
  bool gave_up() const { return gave_up_ || scratch_->has_errors(); }
  /// About how many keys the store of the text gets (one per this many bytes of the text).
  std::size_t keys_hint() const { return source_.size() / 14; }
  std::size_t position() const { return base_ + static_cast<std::size_t>(cur_ - buf_.data()); }
  /// Back to a position at or after the start of the entry under way.
  void seek(std::size_t pos) { cur_ = buf_.data() + (pos - base_); }

  /// An entry begins at the cursor: the tokens before it go (once they are many), and where
  /// it begins in the text is noted (`entry_places`).
  void entry_begins() {
    const auto at = static_cast<std::size_t>(cur_ - buf_.data());
    if (at >= kKeep) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
      base_ += at;
      reset_cursor(0);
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
    while (!ended_) fill(static_cast<std::size_t>(end_ - cur_));
    if (gave_up()) return false;
    after.insert(after.end(), rest_.begin(), rest_.end());
    while (!lexer_ended_) {
      for (const Token& t : lex_batch()) {
        const TokenKind kind = t.kind();
        if (kind == TokenKind::Error || kind == TokenKind::SectionConfig) return fail();
        if (kind != TokenKind::Comment) after.push_back(t);
      }
      if (scratch_->has_errors()) return fail();
    }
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
    std::vector<Token>().swap(rest_);
    std::vector<TextPlace>().swap(places_);
    base_ = 0;
    reset_cursor(0);
  }

 private:
  friend class TokenCursor<DataStream>;

  /// The tokens kept before the cursor at most once an entry begins: letting go of them
  /// moves those after, so it waits until they are this many.
  static constexpr std::size_t kKeep = 4096;
  static constexpr std::size_t kBatch = 1024;
  // The first batches of a short text are short: a read that gives the section to the whole
  // road does so after a sample of its first entries, and a short text lexed whole in one
  // batch would have its tokens lexed twice. A long text starts with whole batches: the few
  // tokens a batch lexes past the sample are nothing beside it, and short batches at its
  // start raised its load's peak (by 0.85x the text, 800 KB of tables of calls).
  static constexpr std::size_t kFirstBatch = 128;
  static constexpr std::size_t kFirstBatches = 8;
  static constexpr std::size_t kShortText = 64 * 1024;

  bool fail() {
    gave_up_ = true;
    return false;
  }

  Token end_token(TokenKind kind) const {
    const TokenType type = kind == TokenKind::Error ? TokenType::error("gave up") : TokenType::bare(kind);
    return Token{type, state_.line, state_.column(), SectionKind::NoSection};
  }

  void reset_cursor(std::size_t at) {
    cur_ = buf_.data() + at;
    end_ = buf_.data() + buf_.size();
  }

  // Lexes up to a batch of tokens into the batch room.
  std::span<const Token> lex_batch() {
    bool ended = false;
    const std::size_t size = std::min(batch_size_, batches_read_ < first_batches_ ? kFirstBatch : kBatch);
    ++batches_read_;
    const std::size_t read = lexer_.next_in_stream(state_, std::span<Token>(batch_.get(), size), ended);
    lexer_ended_ = ended;
    return {batch_.get(), read};
  }

  // Adds the section's tokens of `batch` to `buf_` as the reader will see them: comments
  // dropped; at a section marker, the section's end (the marker and the tokens after it are
  // the rest's); at the text's end, a lexical error or a CONFIG marker, the end token.
  void settle(std::span<const Token> batch) {
    // The tokens taken as they are go over in runs.
    std::size_t run = 0;
    auto take_run = [&](std::size_t end) { buf_.insert(buf_.end(), batch.begin() + run, batch.begin() + end); };
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Token& t = batch[i];
      const TokenKind kind = t.kind();
      if (kind != TokenKind::Comment && kind != TokenKind::Error && !t.token_type.is_section()) [[likely]] continue;
      take_run(i);
      run = i + 1;
      if (kind == TokenKind::Comment) continue;
      if (kind == TokenKind::Error) {
        fail();
        break;
      }
      // A section marker: the next section ends this one, it and what follows are the rest's.
      if (kind == TokenKind::SectionConfig) fail();
      for (const Token& after : batch.subspan(i)) {
        if (after.kind() != TokenKind::Comment) rest_.push_back(after);
      }
      ended_ = true;
      buf_.push_back(Token{gave_up() ? TokenType::error("gave up") : TokenType::bare(TokenKind::EndOfFile), t.line,
                           t.column, SectionKind::NoSection});
      return;
    }
    if (!gave_up_) take_run(batch.size());
    if (gave_up() || (lexer_ended_ && !ended_)) {
      ended_ = true;
      buf_.push_back(end_token(gave_up() ? TokenKind::Error : TokenKind::EndOfFile));
    }
  }

  // Reads the section's tokens on until the token `k` after the cursor is read or the section
  // ended; then the last token is the end and stays.
  [[gnu::noinline]] void fill(std::size_t k) {
    while (!ended_ && static_cast<std::size_t>(end_ - cur_) <= k) {
      const auto at = static_cast<std::size_t>(cur_ - buf_.data());
      settle(lex_batch());
      reset_cursor(at);
    }
  }

  std::string_view source_;
  SharedErrorManager scratch_;
  Lexer lexer_;
  ScanState state_;
  bool lexer_ended_ = false;
  // The room the lexer reads a batch into.
  using BatchRoom = TokenRoom<kBatch>;
  std::size_t batch_size_;
  std::size_t first_batches_;  // of `kFirstBatch` tokens
  std::size_t batches_read_ = 0;
  std::unique_ptr<Token, BatchRoom> batch_;
  std::vector<Token> buf_;  // the section's tokens from `base_` on
  std::size_t base_ = 0;
  bool gave_up_ = false;
  std::vector<Token> rest_;  // from the marker that ended the section
  std::vector<TextPlace> places_;
  std::size_t place_line_ = 1;
  std::size_t place_line_start_ = 0;
};

}  // namespace zelk
