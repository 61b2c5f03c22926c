#include "Compiler/Core/Tokenizer/lexer.h"

#include "Common/interruption.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <fmt/format.h>

#include "Common/calendar_fields.h"
#include "Common/source_forms.h"
#include "Common/utf8.h"
#include "Compiler/Core/Tokenizer/byte_runs.h"
#include "Compiler/Core/Tokenizer/number_literals.h"
#include "Compiler/VersionControl/version_manager.h"

namespace zelk {

namespace {

// Byte classes for the hot loops.
enum : std::uint8_t { kIdent = 1, kSpace = 2, kHex = 4, kDigit = 8, kLetter = 16 };

struct ByteTable {
  std::uint8_t v[256];
  constexpr ByteTable() : v{} {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t f = 0;
      bool digit = c >= '0' && c <= '9';
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (digit) f |= kDigit | kHex | kIdent;
      if (letter) f |= kLetter | kIdent;
      if (c == '_') f |= kIdent;
      if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) f |= kHex;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') f |= kSpace;
      v[c] = f;
    }
  }
};
constexpr ByteTable kBytes{};

inline bool has(unsigned char c, std::uint8_t flag) { return (kBytes.v[c] & flag) != 0; }

// The first letters that reserved words of each length start with, one bit per letter: most
// names fail this test and skip the keyword lookup.
struct KeywordShapes {
  static constexpr std::size_t kLongest = 10;
  std::uint32_t first_letters[kLongest + 1] = {};
  // A reserved word outside these shapes (none today) turns the test off.
  bool every_word = false;
  KeywordShapes() {
    for (const KeywordEntry& entry : KEYWORDS) {
      const unsigned letter = static_cast<unsigned char>(entry.word[0]) - 'a';
      if (entry.word.size() > kLongest || letter >= 26) {
        every_word = true;
      } else {
        first_letters[entry.word.size()] |= 1u << letter;
      }
    }
  }
};

inline bool could_be_keyword(std::string_view word) {
  static const KeywordShapes shapes;
  const unsigned letter = static_cast<unsigned char>(word[0]) - 'a';
  return shapes.every_word || (word.size() <= KeywordShapes::kLongest && letter < 26 &&
                               ((shapes.first_letters[word.size()] >> letter) & 1u) != 0);
}

// What the first byte of a token says to the common path of the scanner.
enum class CommonStart : std::uint8_t { Other, Symbol, Name, Digit, Minus, Quote };
struct CommonStartTable {
  CommonStart v[256];
  constexpr CommonStartTable() : v{} {
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letter || c == '_') v[c] = CommonStart::Name;
      if (c >= '0' && c <= '9') v[c] = CommonStart::Digit;
    }
    for (char c : {'(', ')', '[', ']', '{', '}', ',', ';', '.', '=', ':'}) {
      v[static_cast<unsigned char>(c)] = CommonStart::Symbol;
    }
    v[static_cast<unsigned char>('-')] = CommonStart::Minus;
    v[static_cast<unsigned char>('"')] = CommonStart::Quote;
    v[static_cast<unsigned char>('\'')] = CommonStart::Quote;
  }
};
constexpr CommonStartTable kCommonStart{};

// Bytes that stop the plain run of a quoted string: either quote, backslash, newline.
struct StopTable {
  bool v[256];
  constexpr StopTable() : v{} {
    v[static_cast<unsigned char>('"')] = true;
    v[static_cast<unsigned char>('\'')] = true;
    v[static_cast<unsigned char>('\\')] = true;
    v[static_cast<unsigned char>('\n')] = true;
  }
};
constexpr StopTable kStringStop{};

/// The first byte at or after `p` (before `n`) that ends a plain run of a quoted string (a
/// quote, a backslash or a newline), `n` when none does: sixteen bytes at a time while they
/// are inside the text.
std::size_t next_string_stop(const char* data, std::size_t p, std::size_t n) {
  while (p + byte_runs::kBlock <= n) {
    if (const unsigned stops = byte_runs::string_stop_bytes(data + p); stops != 0) {
      return p + static_cast<unsigned>(__builtin_ctz(stops));
    }
    p += byte_runs::kBlock;
  }
  while (p < n && !kStringStop.v[static_cast<unsigned char>(data[p])]) ++p;
  return p;
}

thread_local LexerWarnings* t_lexer_warnings = nullptr;

/// Unknown escapes warned about per string: a text full of Windows paths is told once per
/// backslash up to this many, which is enough to see what is wrong.
constexpr std::size_t kMaxEscapeWarnings = 8;

char decode_escape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '0': return '\0';
    default: return c;
  }
}

// Newlines in [from, to): count, and the offset after the last one (or npos).
std::size_t count_newlines(std::string_view src, std::size_t from, std::size_t to, std::size_t& after_last) {
  std::size_t count = 0;
  after_last = std::string_view::npos;
  const char* p = src.data() + from;
  const char* end = src.data() + to;
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!hit) break;
    ++count;
    p = static_cast<const char*>(hit) + 1;
    after_last = static_cast<std::size_t>(p - src.data());
  }
  return count;
}

// Kinds after which an operand has ended, so that a '-' right after them is subtraction.
// Keywords (only "null" is a value) and symbols (only closing brackets) are decided by text.
struct OperandEndTable {
  bool v[static_cast<int>(TokenKind::EndOfFile) + 1];
  constexpr OperandEndTable() : v{} {
    for (TokenKind k : {TokenKind::Identifier, TokenKind::Integer, TokenKind::Long, TokenKind::Float,
                        TokenKind::Double, TokenKind::ScientificNotation, TokenKind::String, TokenKind::StringSingle,
                        TokenKind::InterpolatedString, TokenKind::Bool, TokenKind::HexColor, TokenKind::Date,
                        TokenKind::Timestamp,
                        TokenKind::Error}) {  // an Error token stands in for a malformed operand
      v[static_cast<int>(k)] = true;
    }
  }
};
constexpr OperandEndTable kEndsOperand{};

inline bool ends_operand(const Token& t) {
  switch (t.kind()) {
    case TokenKind::Keyword:
      return t.token_type.text() == "null";
    case TokenKind::Symbol: {
      std::string_view c = t.token_type.text();
      return c.size() == 1 && (c[0] == ')' || c[0] == ']' || c[0] == '}');
    }
    default:
      return kEndsOperand.v[static_cast<int>(t.kind())];
  }
}

/// Asks the kernel to back the whole huge pages inside the list's reserved capacity with
/// huge pages where it can. Every page of a fresh list faults once when the lexer first
/// writes it; on a large source those faults of 4 KiB pages were a third of the lexing time.
/// Only a hint: where it is unknown or refused nothing changes. The capacity past the last
/// token stays unbacked but for the rest of the huge page that token lies in.
void back_with_huge_pages(const std::vector<Token>& tokens) {
#ifdef MADV_HUGEPAGE
  // The huge page of x86-64 and of 4 KiB-page ARM64; elsewhere the range covers fewer or
  // no whole huge pages, which is harmless.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(tokens.data());
  const std::uintptr_t end = begin + tokens.capacity() * sizeof(Token);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)tokens;
#endif
}

// Skips spaces, tabs, carriage returns and newlines. The runs between tokens are a byte or
// three, which a plain loop reads faster than any block compare.
[[gnu::always_inline]] inline void skip_spaces(const char* data, ScanState& s) {
  std::size_t p = s.pos;
  const std::size_t end = s.end;
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(data[p]);
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
    } else if (c == '\n') {
      ++p;
      ++s.line;
      s.line_start = p;
    } else {
      break;
    }
  }
  s.pos = p;
}

std::string describe_char(std::string_view bytes, bool valid) {
  // Invalid UTF-8 is shown as U+FFFD so that messages stay valid text.
  return valid ? std::string(bytes) : std::string("\xEF\xBF\xBD");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TextArena

std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kBlockBytes / 4) {
    // Large texts get their own block; the current block stays open for small ones.
    auto block = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(block.get(), text.data(), text.size());
    std::string_view view(block.get(), text.size());
    blocks_.insert(blocks_.end() - (blocks_.empty() ? 0 : 1), std::move(block));
    return view;
  }
  if (used_ + text.size() > kBlockBytes) {
    // Not cleared: only the bytes written are ever viewed, and a block cleared whole cost a
    // small load more than the texts it holds.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    used_ = 0;
  }
  char* dst = blocks_.back().get() + used_;
  std::memcpy(dst, text.data(), text.size());
  used_ += text.size();
  return std::string_view(dst, text.size());
}

// ---------------------------------------------------------------------------------------------
// Construction and driver

Lexer::Lexer(std::string_view source, ErrorManagerSettings settings, SharedErrorManager error_manager)
    : source_(source), error_manager_(std::move(error_manager)), settings_(std::move(settings)) {
  if (!error_manager_) error_manager_ = ERROR_MANAGER();
  debug_ = error_manager_->is_debug_enabled() != DebugMode::Off;
  {
    auto vm = read_version_manager();
    active_version_ = vm->version;
  }
  version_ok_ = active_version_.size() >= 2 && active_version_[0] == '1' && active_version_[1] == '.';
}

Lexer::Lexer(std::shared_ptr<const std::string> source, ErrorManagerSettings settings,
             SharedErrorManager error_manager)
    : Lexer(source ? std::string_view(*source) : std::string_view(), std::move(settings), std::move(error_manager)) {
  owned_source_ = std::move(source);
}

void Lexer::note_token(const Token& token) {
  if (token.kind() == TokenKind::Comment) return;
  sign_allowed_ = !ends_operand(token);
}

namespace {
constexpr std::string_view kSectionFeatures[] = {
    "", "config_section", "imports_section", "dlm_section", "enums_section",
    "quickfuncs_section", "data_section", "security_section"};
}  // namespace

// One step of the driver at a cursor past white space and before the end: the token into
// `token`, the section marker checked against the language version, the section and the sign
// rule noted. Skip when no token came of it (the end, or a marker the version drops), Stop
// when a halting error ended the scan (reported).
[[gnu::always_inline]] inline Lexer::Drive Lexer::drive(ScanState& s, Token& token) {
  const Step step = scan(s, token);
  if (step != Step::Token) {
    // A halting error was reported where it was found, once; its long text is the scan's
    // result, not a second report.
    return step == Step::End ? Drive::Skip : Drive::Stop;
  }
  if (token.token_type.is_section()) {
    SectionKind kind = token.token_type.section_kind();
    if (!version_ok_) {
      bool enabled = read_version_manager()->has(kSectionFeatures[static_cast<std::size_t>(kind)]);
      if (!enabled) {
        std::string message = debug_ ? fmt::format("Token type not supported in version {}", active_version_)
                                     : std::string("Token type not supported in current version");
        error_manager_->report_lexer_error(LexerErrorKind::InvalidCharacter, std::move(message), token.line,
                                           token.column);
        return error_manager_->should_halt() ? Drive::Stop : Drive::Skip;
      }
    }
    current_section_ = kind;
  }
  if (token.kind() != TokenKind::Comment) sign_allowed_ = !ends_operand(token);
  return Drive::Token;
}

void Lexer::refuse_oversized(ScanState& s) {
  if (source_.size() <= kMaxSourceBytes || s.end == 0) return;
  error_manager_->report_lexer_error(
      LexerErrorKind::InvalidCharacter,
      fmt::format("Source too large: {} bytes (limit {})", source_.size(), kMaxSourceBytes), 1, 1);
  s.end = 0;
}

TokenizeResult Lexer::tokenize() && {
  ScanState s = start_state();
  refuse_oversized(s);
  // Data text averages about seven bytes per token; one slot per four bytes means typical
  // sources never grow the list (a regrowth copies and touches the whole list again, which
  // costs a third of the lexing time). Unused capacity costs only address space. The floor
  // is small: a one-line source needs a handful of slots, and a large block per load for
  // it made every small load churn the allocator. (Reserved here, not at construction: a
  // lexer read a batch at a time, `next_in_stream`, never fills the list.)
  constexpr std::size_t kMinReserve = 16;
  constexpr std::size_t kBytesPerReservedToken = 4;
  std::vector<Token>& tokens = result_.tokens;
  tokens.reserve(std::max(kMinReserve, std::min(source_.size(), kMaxSourceBytes) / kBytesPerReservedToken));
  back_with_huge_pages(tokens);
  const char* data = source_.data();
  while (true) {
    skip_spaces(data, s);
    if (s.pos >= s.end) break;
    // A host's request to stop ends the scan here, as the end of the text would; what the
    // scan made is then dropped (interruption.h).
    if ((tokens.size() & (kInterruptStride - 1)) == 0 && interrupt_requested()) break;
    // The scanner writes straight into the list's next slot; no token is built aside and
    // copied in.
    Token& token = tokens.emplace_back();
    const Drive step = drive(s, token);
    if (step == Drive::Token) continue;
    tokens.pop_back();
    if (step == Drive::Stop) break;
  }
  tokens.push_back(Token{TokenType::bare(TokenKind::EndOfFile), s.line, s.column(), SectionKind::NoSection});
  result_.source = std::move(owned_source_);
  error_manager_.reset();
  return std::move(result_);
}

std::size_t Lexer::next_in_stream(ScanState& cursor, std::span<Token> out, bool& ended) {
  ended = false;
  // A host's request to stop ends the stream here (asked every few thousand tokens); what
  // was read is then dropped (interruption.h).
  thread_local std::size_t batches = 0;
  if (out.size() * ++batches >= kInterruptStride) {
    batches = 0;
    if (interrupt_requested()) {
      ended = true;
      return 0;
    }
  }
  refuse_oversized(cursor);  // an emptied cursor ends the batch below with no token
  // The batch is read with a cursor of its own, which the compiler may keep in registers
  // (the caller's may be read through any store), and handed back at the end.
  ScanState s = cursor;
  const char* data = source_.data();
  std::size_t n = 0;
  while (n < out.size()) {
    skip_spaces(data, s);
    if (s.pos >= s.end) {
      ended = true;
      break;
    }
    const Drive step = drive(s, out[n]);
    if (step == Drive::Token) {
      ++n;
    } else if (step == Drive::Stop) {
      ended = true;
      break;
    }
  }
  cursor = s;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Scanner

void Lexer::skip_whitespace(ScanState& s) const { skip_spaces(source_.data(), s); }

ScanOutcome Lexer::next_token(ScanState& s) {
  ScanOutcome out;
  switch (scan(s, out.token)) {
    case Step::End: out.kind = ScanOutcome::Kind::End; break;
    case Step::Token: out.kind = ScanOutcome::Kind::Token; break;
    case Step::Halted:
      out.kind = ScanOutcome::Kind::Halted;
      out.message = std::move(halt_message_);
      break;
  }
  return out;
}

Lexer::Step Lexer::fail(LexerErrorKind kind, std::string short_message, std::uint32_t line, std::uint32_t column,
                        std::string long_message, const Token& best_effort, Token& out) {
  error_manager_->report_lexer_error(kind, std::move(short_message), line, column);
  if (error_manager_->should_halt()) {
    halt_message_ = std::move(long_message);
    return Step::Halted;
  }
  out = best_effort;
  return Step::Token;
}

[[gnu::always_inline]] inline Lexer::Step Lexer::scan(ScanState& s, Token& out) {
  if (s.pos >= s.end) return Step::End;
  if (scan_common(s, out)) return Step::Token;
  // The full dispatch works on a copy, so that the cursor's address never escapes the driver
  // and the common path keeps it in registers.
  ScanState rest = s;
  const Step step = scan_rest(rest, out);
  s = rest;
  return step;
}

[[gnu::always_inline]] inline bool Lexer::scan_common(ScanState& s, Token& out) {
  const char* data = source_.data();
  const std::size_t p = s.pos;
  const std::size_t end = s.end;
  const unsigned char c = static_cast<unsigned char>(data[p]);
  switch (kCommonStart.v[c]) {
    case CommonStart::Symbol:
      // '=' and ':' also start "=>", "==", "::"; the full dispatch reads those.
      if ((c == '=' || c == ':') && p + 1 < end && (data[p + 1] == '>' || data[p + 1] == '=' || data[p + 1] == ':')) {
        return false;
      }
      put(out, TokenType::symbol(static_cast<char>(c)), s.line, s.column());
      s.pos = p + 1;
      return true;
    case CommonStart::Name:
      // b:( r:( t:( are constructors.
      if ((c == 'b' || c == 'r' || c == 't') && p + 1 < end && data[p + 1] == ':') return false;
      (void)scan_identifier(s, out);
      return true;
    case CommonStart::Minus:
      // A sign only where '-' cannot be subtraction; otherwise an operator.
      if (p + 1 >= end || !has(static_cast<unsigned char>(data[p + 1]), kDigit) ||
          !(sign_allowed_ || !expression_context())) {
        return false;
      }
      [[fallthrough]];
    case CommonStart::Digit: {
      std::size_t stop = 0;
      if (!scan_plain_number(data, p, end, out.token_type, stop)) return false;
      place(out, s.line, s.column());
      s.pos = stop;
      return true;
    }
    case CommonStart::Quote: {
      // A string that closes on its line without escapes is a view of the source.
      std::size_t q = p + 1;
      unsigned stops = 0;
      while (q + byte_runs::kBlock <= end && (stops = byte_runs::string_stop_bytes(data + q)) == 0) {
        q += byte_runs::kBlock;
      }
      if (stops != 0) {
        q += static_cast<unsigned>(__builtin_ctz(stops));
      } else {
        while (q < end && !kStringStop.v[static_cast<unsigned char>(data[q])]) ++q;
      }
      if (q >= end || data[q] != static_cast<char>(c)) return false;
      const std::string_view text(data + p + 1, q - p - 1);
      put(out, c == '"' ? TokenType::string(text) : TokenType::string_single(text), s.line, s.column());
      s.pos = q + 1;
      return true;
    }
    default:
      return false;
  }
}

Lexer::Step Lexer::scan_rest(ScanState& s, Token& out) {
  if (s.pos >= s.end) return Step::End;
  const char* data = source_.data();
  const std::size_t p = s.pos;
  const unsigned char c = static_cast<unsigned char>(data[p]);
  const int next = p + 1 < s.end ? static_cast<unsigned char>(data[p + 1]) : -1;

  switch (c) {
    // The most frequent single characters first; none of them starts a longer operator
    // except '=' and ':', which are checked here.
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case ',':
    case ';':
    case '.':
      put(out, TokenType::symbol(static_cast<char>(c)), s.line, s.column());
      ++s.pos;
      return Step::Token;
    case '=':
    case ':':
      if (next == '>' || next == '=' || next == ':') return scan_other(s, out);
      put(out, TokenType::symbol(static_cast<char>(c)), s.line, s.column());
      ++s.pos;
      return Step::Token;
    case '"':
    case '\'':
      return scan_quoted(s, static_cast<char>(c), out);
    case '$':
      if ((next == '"' || next == '\'') &&
          (current_section_ == SectionKind::Imports || current_section_ == SectionKind::Dlm ||
           current_section_ == SectionKind::QuickFuncs)) {
        return scan_interpolated(s, out);
      }
      return scan_other(s, out);
    case '/':
      if (next == '*') return scan_block_comment(s, out);
      if (next == '/') return scan_line_comment(s, out);
      return scan_other(s, out);
    case '@':
      if (try_section_marker(s, out)) return Step::Token;
      return scan_other(s, out);
    case '`':
      return scan_raw(s, out);
    case '#': {
      std::size_t q = p + 1;
      const std::size_t limit = std::min(s.end, p + 9);  // '#' and at most eight hex digits
      while (q < limit && has(static_cast<unsigned char>(data[q]), kHex)) ++q;
      put(out, TokenType::hex_color(std::string_view(data + p, q - p)), s.line, s.column());
      s.pos = q;
      return Step::Token;
    }
    case '-':
      if (next >= '0' && next <= '9' && (sign_allowed_ || !expression_context())) return scan_number_at(s, out);
      return scan_other(s, out);
    default:
      break;
  }
  if (c >= '0' && c <= '9') return scan_number_at(s, out);
  if (has(c, kLetter) || c == '_') {
    if ((c == 'b' || c == 'r' || c == 't') && next == ':' && p + 2 < s.end && data[p + 2] == '(') {
      TokenType t = c == 'b' ? TokenType::blob_constructor() : c == 'r' ? TokenType::regex_constructor()
                                                                          : TokenType::tuple_constructor();
      put(out, t, s.line, s.column());
      s.pos += 2;
      return Step::Token;
    }
    return scan_identifier(s, out);
  }
  return scan_other(s, out);
}

[[gnu::always_inline]] inline Lexer::Step Lexer::scan_identifier(ScanState& s, Token& out) {
  const char* data = source_.data();
  const std::size_t n = s.end;
  const std::size_t start = s.pos;
  std::size_t p = start + 1;
  const bool join_hyphens = current_section_ != SectionKind::QuickFuncs;
  while (true) {
    if (p + byte_runs::kBlock <= n) {
      unsigned run;
      do {
        run = byte_runs::run_length(byte_runs::identifier_bytes(data + p));
        p += run;
      } while (run == byte_runs::kBlock && p + byte_runs::kBlock <= n);
      if (run == byte_runs::kBlock) {
        while (p < n && has(static_cast<unsigned char>(data[p]), kIdent)) ++p;
      }
    } else {
      while (p < n && has(static_cast<unsigned char>(data[p]), kIdent)) ++p;
    }
    // Outside code, a '-' between words belongs to the name (max-width, my-key_2).
    if (join_hyphens && p + 1 < n && data[p] == '-' &&
        (has(static_cast<unsigned char>(data[p + 1]), kLetter) || data[p + 1] == '_')) {
      p += 2;
      continue;
    }
    break;
  }
  std::string_view word(data + start, p - start);
  if (could_be_keyword(word)) {
    if (auto kw = keyword_token(word)) {
      put(out, *kw, s.line, s.column());
      s.pos = p;
      return Step::Token;
    }
  }
  put(out, TokenType::identifier(word), s.line, s.column());
  s.pos = p;
  return Step::Token;
}

bool Lexer::try_section_marker(ScanState& s, Token& out) {
  const std::string_view src = source_.substr(0, s.end);
  std::size_t q = s.pos + 1;
  while (q < src.size() && has(static_cast<unsigned char>(src[q]), kLetter)) ++q;
  const std::size_t len = q - s.pos - 1;
  // The longest marker name is QUICKFUNCS.
  constexpr std::size_t kLongestName = 10;
  if (len == 0 || len > kLongestName) return false;
  char upper[kLongestName];
  for (std::size_t i = 0; i < len; ++i) {
    char ch = src[s.pos + 1 + i];
    upper[i] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  SectionKind kind = section_kind_from_name(std::string_view(upper, len));
  if (kind == SectionKind::NoSection) return false;
  // Noted here, off the scan's hot loop (a marker the version check then drops only costs
  // the CONFIG split its search).
  if (kind == SectionKind::Config) result_.has_config_section = true;
  out = Token{TokenType::section(kind), s.line, s.column(), kind};
  s.pos = q;
  return true;
}

bool Lexer::try_operator(ScanState& s, Token& out) {
  const std::string_view src = source_.substr(0, s.end);
  const std::size_t p = s.pos;
  const char c0 = src[p];
  const char c1 = p + 1 < src.size() ? src[p + 1] : '\0';
  const char c2 = p + 2 < src.size() ? src[p + 2] : '\0';
  TokenType t;
  std::size_t len = 0;
  auto set = [&](TokenType type, std::size_t n) {
    t = type;
    len = n;
  };
  // Three-byte operators first, then two-byte ones, each in the order of the operator list.
  switch (c0) {
    case '*':
      if (c1 == '*' && c2 == '=') set(TokenType::arithmetic_assign_op("**="), 3);
      else if (c1 == '=') set(TokenType::arithmetic_assign_op("*="), 2);
      else if (c1 == '*') set(TokenType::arithmetic_op("**"), 2);
      break;
    case '<':
      if (c1 == '<' && c2 == '=') set(TokenType::bitwise_op("<<="), 3);
      else if (c1 == '=') set(TokenType::comparison_op("<="), 2);
      else if (c1 == '<') set(TokenType::bitwise_op("<<"), 2);
      break;
    case '>':
      if (c1 == '>' && c2 == '=') set(TokenType::bitwise_op(">>="), 3);
      else if (c1 == '_' && c2 == '<') set(TokenType::bitwise_op(">_<"), 3);
      else if (c1 == '=') set(TokenType::comparison_op(">="), 2);
      else if (c1 == '>') set(TokenType::bitwise_op(">>"), 2);
      break;
    case ':':
      if (c1 == ':') set(TokenType::bare(TokenKind::DoubleColon), 2);
      break;
    case '-':
      if (c1 == '>') set(TokenType::bare(TokenKind::SwitchCase), 2);
      else if (c1 == '=') set(TokenType::arithmetic_assign_op("-="), 2);
      else if (c1 == '-') set(TokenType::arithmetic_op("--"), 2);
      break;
    case '=':
      if (c1 == '>') set(TokenType::bare(TokenKind::Arrow), 2);
      else if (c1 == '=') set(TokenType::comparison_op("=="), 2);
      break;
    case '!':
      if (c1 == '=') set(TokenType::comparison_op("!="), 2);
      break;
    case '&':
      if (c1 == '&') set(TokenType::logical_op("&&"), 2);
      else if (c1 == '=') set(TokenType::bitwise_op("&="), 2);
      else if (c1 == '%') set(TokenType::arithmetic_op("&%"), 2);
      break;
    case '|':
      if (c1 == '|') set(TokenType::logical_op("||"), 2);
      else if (c1 == '=') set(TokenType::bitwise_op("|="), 2);
      break;
    case '+':
      if (c1 == '=') set(TokenType::arithmetic_assign_op("+="), 2);
      else if (c1 == '+') set(TokenType::arithmetic_op("++"), 2);
      break;
    case '/':
      if (c1 == '=') set(TokenType::arithmetic_assign_op("/="), 2);
      break;
    case '%':
      if (c1 == '=') set(TokenType::arithmetic_assign_op("%="), 2);
      else if (c1 == '%') set(TokenType::arithmetic_op("%%"), 2);
      else if (c1 == '&') set(TokenType::arithmetic_op("%&"), 2);
      break;
    case '^':
      if (c1 == '=') set(TokenType::bitwise_op("^="), 2);
      break;
    case '~':
      if (c1 == '?') set(TokenType::bitwise_op("~?"), 2);
      break;
    default:
      break;
  }
  if (len == 0) return false;
  put(out, t, s.line, s.column());
  s.pos += len;
  return true;
}

Lexer::Step Lexer::scan_other(ScanState& s, Token& out) {
  if (try_operator(s, out)) return Step::Token;
  const std::string_view src = source_.substr(0, s.end);
  const std::uint32_t line = s.line;
  const std::uint32_t column = s.column();
  const unsigned char c = static_cast<unsigned char>(src[s.pos]);
  if (c < 0x80) {
    ++s.pos;
    switch (c) {
      case '+': put(out, TokenType::arithmetic_op("+"), line, column); return Step::Token;
      case '-': put(out, TokenType::arithmetic_op("-"), line, column); return Step::Token;
      case '*': put(out, TokenType::arithmetic_op("*"), line, column); return Step::Token;
      case '/': put(out, TokenType::arithmetic_op("/"), line, column); return Step::Token;
      case '%': put(out, TokenType::arithmetic_op("%"), line, column); return Step::Token;
      case '&': put(out, TokenType::bitwise_op("&"), line, column); return Step::Token;
      case '^': put(out, TokenType::bitwise_op("^"), line, column); return Step::Token;
      case '|': put(out, TokenType::bitwise_op("|"), line, column); return Step::Token;
      default: break;
    }
    if (c >= 0x20 && c != 0x7F) {
      put(out, TokenType::symbol(static_cast<char>(c)), line, column);
      return Step::Token;
    }
  }
  // A control character, white space other than the four skipped bytes, or a character
  // outside ASCII. Non-ASCII characters are taken whole; a byte that starts no valid UTF-8
  // sequence is taken alone and refused, so bad input never yields a token of broken text.
  char32_t cp = c;
  std::size_t len = 1;
  bool valid = true;
  if (c >= 0x80) {
    len = decode_utf8(src, s.pos, cp);
    if (len == 0) {
      valid = false;
      len = 1;
      cp = c;
    }
    s.pos += len;
    if (valid && cp > 0x9F && !is_unicode_space(cp)) {
      put(out, TokenType::symbol_text(src.substr(s.pos - len, len)), line, column);
      return Step::Token;
    }
  }
  const std::string shown = describe_char(src.substr(s.pos - len, len), valid);
  std::string short_message =
      debug_ ? fmt::format("Unexpected character: '{}' (0x{:X})", shown, static_cast<std::uint32_t>(cp))
             : std::string("Unexpected character");
  std::string long_message = fmt::format("Invalid character at line {}, col {}: '{}'", line, column, shown);
  Token token = make(TokenType::error(store(fmt::format("Invalid character: '{}'", shown))), line, column);
  return fail(LexerErrorKind::InvalidCharacter, std::move(short_message), line, column, std::move(long_message),
              token, out);
}

Lexer::Step Lexer::scan_number_at(ScanState& s, Token& out) {
  const std::string_view src = source_.substr(0, s.end);
  const std::uint32_t line = s.line;
  const std::uint32_t column = s.column();
  NumberScan scan = scan_number(src, s.pos, expression_context(), scratch_);
  s.pos = scan.end;  // literals never span lines
  if (scan.error == NumberError::None) {
    TokenType t = scan.token;
    if (t.is(TokenKind::Date) || t.is(TokenKind::Timestamp)) {
      if (scan.text_in_scratch) {
        std::string_view stored = store(scan.text);
        t = t.is(TokenKind::Date) ? TokenType::date(stored) : TokenType::timestamp(stored);
      }
      // A day or time the calendar does not have is refused here, where it is written:
      // every reader of the value later (functions, an encrypted build) would refuse it. In
      // code so is a form or a year no reader takes, which DATA's analysis refuses by its key.
      const bool date = t.is(TokenKind::Date);
      auto fault = date ? date_field_fault(t.text()) : timestamp_field_fault(t.text());
      if (!fault && expression_context()) fault = date ? date_form_fault(t.text()) : timestamp_form_fault(t.text());
      if (fault) {
        const std::string_view what = date ? "date" : "timestamp";
        std::string short_message = fmt::format("Invalid {} {}: {}", what, t.text(), *fault);
        std::string long_message =
            fmt::format("Invalid {} {} at line {}, col {}: {}", what, t.text(), line, column, *fault);
        Token token = make(TokenType::error(store(fmt::format("Invalid {}: {}", what, t.text()))), line, column);
        return fail(LexerErrorKind::InvalidNumericFormat, std::move(short_message), line, column,
                    std::move(long_message), token, out);
      }
      // A date, a blank and a time (2026-12-01 02:00:00) is a timestamp written with a blank
      // where the language reads 'T': said so here, rather than as a stray number later.
      auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (date && s.pos + 3 < s.end && src[s.pos] == ' ' && digit(src[s.pos + 1]) && digit(src[s.pos + 2]) &&
          src[s.pos + 3] == ':') {
        std::size_t time_end = s.pos + 1;
        while (time_end < s.end && (digit(src[time_end]) || std::string_view(":.+-Z").find(src[time_end]) !=
                                                                 std::string_view::npos)) {
          ++time_end;
        }
        const std::string_view time = src.substr(s.pos + 1, time_end - s.pos - 1);
        const std::string why = fmt::format("a timestamp joins its date and time with 'T' ({}T{})", t.text(), time);
        std::string short_message = fmt::format("Invalid timestamp {} {}: {}", t.text(), time, why);
        std::string long_message =
            fmt::format("Invalid timestamp {} {} at line {}, col {}: {}", t.text(), time, line, column, why);
        s.pos = time_end;  // the time is part of the literal the message names
        Token token =
            make(TokenType::error(store(fmt::format("Invalid timestamp: {} {}", t.text(), time))), line, column);
        return fail(LexerErrorKind::InvalidNumericFormat, std::move(short_message), line, column,
                    std::move(long_message), token, out);
      }
    }
    put(out, t, line, column);
    return Step::Token;
  }
  const std::string_view text = scan.text;
  std::string short_message, long_message, token_text;
  switch (scan.error) {
    case NumberError::InvalidDecimal:
      short_message = fmt::format("Invalid numeric format: {}", text);
      long_message = fmt::format("Invalid number format: {}", text);
      token_text = fmt::format("Invalid number: {}", text);
      break;
    case NumberError::EmptyHex:
      short_message = "Hex literal '0x' has no digits";
      long_message = fmt::format("Empty hex literal at line {}, col {}", line, column);
      token_text = "Empty hex literal";
      break;
    case NumberError::InvalidHex:
      short_message = fmt::format("Invalid hex literal: 0x{}", text);
      long_message = short_message;
      token_text = fmt::format("Invalid hex: 0x{}", text);
      break;
    case NumberError::EmptyBinary:
      short_message = "Binary literal '0b' has no digits";
      long_message = fmt::format("Empty binary literal at line {}, col {}", line, column);
      token_text = "Empty binary literal";
      break;
    case NumberError::InvalidBinary:
    default:
      short_message = fmt::format("Invalid binary literal: 0b{}", text);
      long_message = short_message;
      token_text = fmt::format("Invalid binary: 0b{}", text);
      break;
  }
  Token token = make(TokenType::error(store(token_text)), line, column);
  return fail(LexerErrorKind::InvalidNumericFormat, std::move(short_message), line, column, std::move(long_message),
              token, out);
}

bool is_known_escape(char c) {
  switch (c) {
    case 'n': case 'r': case 't': case '0': case '"': case '\'': case '\\': case '{': case '}': case '\n':
    case '\r':  // a backslash ending a line of CR LF text
      return true;
    default: return false;
  }
}

namespace {
constexpr std::string_view kStringInput = "<string_input>";
}  // namespace

LexerWarnings::LexerWarnings(SharedErrorManager manager, std::string string_source)
    : LexerWarnings(std::move(manager), std::move(string_source), true) {}

LexerWarnings::LexerWarnings(SharedErrorManager manager, std::string string_source, bool told)
    : manager_(std::move(manager)), string_source_(std::move(string_source)), outer_(t_lexer_warnings), told_(told) {
  t_lexer_warnings = this;
}

LexerWarnings::~LexerWarnings() {
  t_lexer_warnings = outer_;
  if (!told_) return;
  if (outer_ != nullptr) {
    for (const Escape& e : escapes_) outer_->add(e.file, e.line, e.column, e.c);
    outer_->more_ += more_;
    return;
  }
  if (!manager_) return;
  for (const Escape& e : escapes_) {
    const bool from_string = e.file.empty() || e.file == kStringInput;
    std::string_view file = e.file;
    if (from_string) file = string_source_.empty() ? std::string_view("the source") : std::string_view(string_source_);
    manager_->log_warning(unknown_escape_warning(file, e.line, e.column, e.c));
  }
  if (more_ > 0) manager_->log_warning(fmt::format("{} more unknown escapes are not shown", more_));
}

void LexerWarnings::add(std::string_view file, std::uint32_t line, std::uint32_t column, char c) {
  if (!seen_.insert(fmt::format("{}:{}:{}", file, line, column)).second) return;
  if (escapes_.size() < kMaxLogged) {
    escapes_.push_back(Escape{std::string(file), line, column, c});
  } else {
    ++more_;
  }
}

std::string unknown_escape_warning(std::string_view file, std::uint32_t line, std::uint32_t column, char c) {
  // A control or non-ASCII byte is shown by its code: it may not print.
  const auto byte = static_cast<unsigned char>(c);
  const std::string shown = byte >= 0x20 && byte < 0x7F ? std::string(1, c) : fmt::format("\\x{:02X}", byte);
  return fmt::format(
      "{}, line {}, column {}: unknown escape '\\{}' in a string: the backslash is dropped, so it reads '{}'; write "
      "'\\\\' for a backslash, or put the text in a raw string between backticks",
      file, line, column, shown, shown);
}

void Lexer::warn_unknown_escape(char c, std::uint32_t line, std::uint32_t column) {
  const std::string_view path = settings_.source_path ? std::string_view(*settings_.source_path) : std::string_view();
  if (t_lexer_warnings != nullptr) {
    t_lexer_warnings->add(path, line, column, c);
  } else if (error_manager_) {
    const bool from_string = path.empty() || path == kStringInput;
    error_manager_->log_warning(unknown_escape_warning(from_string ? "the source" : path, line, column, c));
  }
}

Lexer::Step Lexer::scan_quoted(ScanState& s, char quote, Token& out) {
  const std::string_view src = source_.substr(0, s.end);
  const std::uint32_t line = s.line;
  const std::uint32_t column = s.column();
  const std::size_t open_line_start = s.line_start;
  const std::size_t content = s.pos + 1;
  const std::size_t n = src.size();
  std::size_t p = content;
  bool escaped = false;
  // Lines crossed by escaped newlines, so the cursor stays right when the string ends later.
  std::uint32_t cur_line = line;
  std::size_t cur_line_start = open_line_start;
  // Where the first unknown escapes stand: warned about once the string closes (an
  // unterminated one is an error of its own, and keeps its text raw).
  struct Unknown {
    char c;
    std::uint32_t line, column;
  };
  std::vector<Unknown> unknown;
  while (true) {
    p = next_string_stop(src.data(), p, n);
    if (p >= n) break;
    const char c = src[p];
    if (c == quote) {
      std::string_view raw = src.substr(content, p - content);
      std::string_view text = raw;
      if (escaped) {
        // The runs between escapes are copied whole; a backslash ending the text stays.
        scratch_.clear();
        std::size_t i = 0;
        while (i < raw.size()) {
          const std::size_t slash = raw.find('\\', i);
          if (slash == std::string_view::npos || slash + 1 >= raw.size()) {
            scratch_.append(raw.substr(i));
            break;
          }
          scratch_.append(raw.substr(i, slash - i));
          scratch_ += decode_escape(raw[slash + 1]);
          i = slash + 2;
        }
        text = store(scratch_);
      }
      put(out, quote == '"' ? TokenType::string(text) : TokenType::string_single(text), line, column);
      s.pos = p + 1;
      s.line = cur_line;
      s.line_start = cur_line_start;
      for (const Unknown& u : unknown) warn_unknown_escape(u.c, u.line, u.column);
      return Step::Token;
    }
    if (c == '\\') {
      if (p + 1 >= n) {
        p = n;  // a final backslash leaves the string open
        break;
      }
      escaped = true;
      if (!is_known_escape(src[p + 1]) && unknown.size() < kMaxEscapeWarnings) {
        unknown.push_back({src[p + 1], cur_line, static_cast<std::uint32_t>(p - cur_line_start + 1)});
      }
      if (src[p + 1] == '\n') {
        ++cur_line;
        cur_line_start = p + 2;
      }
      p += 2;
      continue;
    }
    if (c == '\n') break;
    ++p;  // the other quote character
  }

  // Unterminated: p is at a raw newline or at the end of the input.
  error_manager_->report_lexer_error(LexerErrorKind::UnterminatedString, "Unterminated string literal", line,
                                     column);
  if (error_manager_->should_halt()) {
    s.freeze_at_end(line, column + 1);
    halt_message_ = fmt::format("Unterminated string at line {}, col {}", line, column);
    return Step::Halted;
  }
  // The best-effort token ends with its line, so that what follows is still read as code. A
  // line ends at CR LF as at LF: the CR is no part of the text.
  std::size_t text_end = p;
  if (p < n && text_end > content && src[text_end - 1] == '\r') --text_end;
  std::string_view raw = src.substr(content, text_end - content);
  put(out, quote == '"' ? TokenType::string(raw) : TokenType::string_single(raw), line, column);
  if (p >= n) {
    s.freeze_at_end(line, column + 1);
  } else {
    s.pos = p;
    s.line = cur_line;
    s.line_start = cur_line_start;
  }
  return Step::Token;
}

Lexer::Step Lexer::scan_interpolated(ScanState& s, Token& out) {
  const std::string_view src = source_.substr(0, s.end);
  const std::uint32_t line = s.line;
  const std::uint32_t column = s.column();
  const std::size_t open_line_start = s.line_start;
  const char quote = src[s.pos + 1];
  const std::size_t content = s.pos + 2;
  const std::size_t n = src.size();
  std::size_t p = content;
  std::size_t depth = 0;
  bool decode = false;  // an escape other than \{ \} \\ was seen
  std::size_t first_newline = std::string_view::npos;
  std::uint32_t cur_line = line;
  std::size_t cur_line_start = open_line_start;
  struct Unknown {
    char c;
    std::uint32_t line, column;
  };
  std::vector<Unknown> unknown;  // as in quoted strings

  // Escapes are decoded as in quoted strings, except that \{, \} and \\ stay as written: the
  // placeholder splitter must tell an escaped brace from a real one.
  auto decoded = [&](std::string_view raw) -> std::string_view {
    if (!decode) return raw;
    scratch_.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        char e = raw[++i];
        if (e == '{' || e == '}' || e == '\\') {
          scratch_ += '\\';
          scratch_ += e;
        } else {
          scratch_ += decode_escape(e);
        }
      } else {
        scratch_ += raw[i];
      }
    }
    return store(scratch_);
  };

  while (p < n) {
    const char c = src[p];
    if (c == quote && depth == 0) {
      put(out, TokenType::interpolated_string(decoded(src.substr(content, p - content))), line, column);
      s.pos = p + 1;
      s.line = cur_line;
      s.line_start = cur_line_start;
      for (const Unknown& u : unknown) warn_unknown_escape(u.c, u.line, u.column);
      return Step::Token;
    }
    switch (c) {
      case '\\':
        if (p + 1 >= n) {
          p = n;
          continue;
        }
        if (src[p + 1] != '{' && src[p + 1] != '}' && src[p + 1] != '\\') decode = true;
        if (!is_known_escape(src[p + 1]) && unknown.size() < kMaxEscapeWarnings) {
          unknown.push_back({src[p + 1], cur_line, static_cast<std::uint32_t>(p - cur_line_start + 1)});
        }
        if (src[p + 1] == '\n') {
          if (first_newline == std::string_view::npos) first_newline = p + 1;
          ++cur_line;
          cur_line_start = p + 2;
        }
        p += 2;
        continue;
      case '{':
        ++depth;
        break;
      case '}':
        if (depth > 0) --depth;
        break;
      case '\n':
        if (first_newline == std::string_view::npos) first_newline = p;
        ++cur_line;
        cur_line_start = p + 1;
        break;
      default:
        break;
    }
    ++p;
  }

  // The input ended inside the string. Open braces are the documented error; balanced braces
  // without the closing quote are just as unterminated and are reported the same way as an
  // unterminated quoted string.
  std::string short_message, long_message;
  if (depth > 0) {
    short_message = "Unmatched braces in interpolated string";
    long_message = fmt::format("Unmatched braces at line {}, col {}", line, column);
  } else {
    short_message = "Unterminated string literal";
    long_message = fmt::format("Unterminated string at line {}, col {}", line, column);
  }
  error_manager_->report_lexer_error(LexerErrorKind::UnterminatedString, std::move(short_message), line, column);
  if (error_manager_->should_halt()) {
    s.freeze_at_end(line, column + 2);
    halt_message_ = std::move(long_message);
    return Step::Halted;
  }
  // Best effort: the text up to the end of the opening line; scanning goes on after it.
  if (first_newline == std::string_view::npos) {
    put(out, TokenType::interpolated_string(decoded(src.substr(content, n - content))), line, column);
    s.freeze_at_end(line, column + 2);
  } else {
    std::size_t stop = first_newline;
    // An escaped newline ends the line too; leave its backslash out of the text.
    std::size_t text_end = (stop > content && src[stop - 1] == '\\') ? stop - 1 : stop;
    if (text_end > content && src[text_end - 1] == '\r') --text_end;  // CR LF ends a line as LF does
    put(out, TokenType::interpolated_string(decoded(src.substr(content, text_end - content))), line, column);
    s.pos = stop;
    s.line = line;
    s.line_start = open_line_start;
  }
  return Step::Token;
}

Lexer::Step Lexer::scan_raw(ScanState& s, Token& out) {
  const std::string_view src = source_.substr(0, s.end);
  const std::uint32_t line = s.line;
  const std::uint32_t column = s.column();
  const std::size_t content = s.pos + 1;
  const void* hit = std::memchr(src.data() + content, '`', src.size() - content);
  if (hit) {
    const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(hit) - src.data());
    put(out, TokenType::string(src.substr(content, close - content)), line, column);
    std::size_t after_last = 0;
    const std::size_t lines = count_newlines(src, content, close, after_last);
    out.set_extra_lines(lines);
    s.line += static_cast<std::uint32_t>(lines);
    if (after_last != std::string_view::npos) s.line_start = after_last;
    s.pos = close + 1;
    return Step::Token;
  }
  // No backtick closes it. As a quoted string left open, the best-effort token ends with its
  // line (a CR of a CR LF end left out), so that a stray backtick costs its own line and what
  // follows is still read as code.
  const void* newline = std::memchr(src.data() + content, '\n', src.size() - content);
  const std::size_t line_end =
      newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - src.data()) : src.size();
  std::size_t text_end = line_end;
  if (newline && text_end > content && src[text_end - 1] == '\r') --text_end;
  Token token = make(TokenType::string(src.substr(content, text_end - content)), line, column);
  const Step step = fail(LexerErrorKind::UnterminatedString, "Unterminated raw string literal", line, column,
                         fmt::format("Unterminated raw string at line {}, col {}", line, column), token, out);
  if (step == Step::Token && newline) {
    s.pos = line_end;
  } else {
    s.freeze_at_end(line, column + 1);
  }
  return step;
}

Lexer::Step Lexer::scan_line_comment(ScanState& s, Token& out) {
  result_.has_comments = true;  // noted here, off the scan's hot loop
  const std::string_view src = source_.substr(0, s.end);
  const std::size_t content = s.pos + 2;
  const void* hit = std::memchr(src.data() + content, '\n', src.size() - content);
  if (hit) {
    const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - src.data());
    put(out, TokenType::comment(src.substr(content, nl - content)), s.line, s.column());
    s.pos = nl + 1;
    ++s.line;
    s.line_start = s.pos;
  } else {
    put(out, TokenType::comment(src.substr(content)), s.line, s.column());
    s.freeze_at_end(s.line, s.column() + 2);
  }
  return Step::Token;
}

Lexer::Step Lexer::scan_block_comment(ScanState& s, Token& out) {
  result_.has_comments = true;
  const std::string_view src = source_.substr(0, s.end);
  const std::uint32_t line = s.line;
  const std::uint32_t column = s.column();
  const std::size_t content = s.pos + 2;
  std::size_t close = src.find("*/", content);
  if (close != std::string_view::npos) {
    put(out, TokenType::comment(src.substr(content, close - content)), line, column);
    std::size_t after_last = 0;
    s.line += static_cast<std::uint32_t>(count_newlines(src, content, close, after_last));
    if (after_last != std::string_view::npos) s.line_start = after_last;
    s.pos = close + 2;
    return Step::Token;
  }
  Token token = make(TokenType::comment(src.substr(content)), line, column);
  s.freeze_at_end(line, column + 2);
  return fail(LexerErrorKind::UnterminatedString, "Unterminated multi-line comment", line, column,
              fmt::format("Unterminated multi-line comment at line {}, col {}", line, column), token, out);
}

// ---------------------------------------------------------------------------------------------
// Interpolated-string pieces

std::vector<InterpolationPiece> split_interpolated(std::string_view text) {
  std::vector<InterpolationPiece> pieces;
  auto literal = [&](std::string_view run) {
    if (run.empty()) return;
    if (pieces.empty() || pieces.back().is_placeholder) pieces.push_back({false, {}});
    std::string& out = pieces.back().text;
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (run[i] == '\\' && i + 1 < run.size() && (run[i + 1] == '{' || run[i + 1] == '}' || run[i + 1] == '\\')) {
        out += run[++i];
      } else {
        out += run[i];
      }
    }
  };
  std::size_t lit_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;  // an escaped byte never opens or closes a placeholder
      continue;
    }
    if (text[i] != '{') {
      ++i;
      continue;
    }
    // Find the next unescaped '}'.
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '}') j += (text[j] == '\\') ? 2 : 1;
    if (j >= text.size()) break;  // no closing brace: the rest is literal
    if (j == i + 1) {             // "{}" is text
      i = j + 1;
      continue;
    }
    literal(text.substr(lit_start, i - lit_start));
    pieces.push_back({true, std::string(text.substr(i + 1, j - i - 1))});
    i = j + 1;
    lit_start = i;
  }
  literal(text.substr(lit_start));
  return pieces;
}

void append_template_literal(std::string& template_text, std::string_view literal) {
  for (char c : literal) {
    if (c == '{' || c == '}' || c == '\\') template_text += '\\';
    template_text += c;
  }
}

std::string fill_template(std::string_view tpl, std::span<const std::string> texts) {
  std::string out;
  out.reserve(tpl.size());
  std::size_t i = 0;
  while (i < tpl.size()) {
    if (tpl[i] == '\\' && i + 1 < tpl.size()) {
      out += tpl[i + 1];
      i += 2;
      continue;
    }
    if (tpl[i] == '{') {
      std::size_t j = i + 1;
      std::size_t index = 0;
      bool digits = false;
      bool overflow = false;
      while (j < tpl.size() && tpl[j] >= '0' && tpl[j] <= '9') {
        if (index > texts.size()) overflow = true;  // already past every text
        else index = index * 10 + static_cast<std::size_t>(tpl[j] - '0');
        digits = true;
        ++j;
      }
      if (digits && !overflow && j < tpl.size() && tpl[j] == '}' && index < texts.size()) {
        out += texts[index];
        i = j + 1;
        continue;
      }
    }
    out += tpl[i];
    ++i;
  }
  return out;
}

}  // namespace zelk
