// The reader of DATA tokens that the literal road and the mixed road share: it reads entries
// of literal values into stored values and writes them with the flattening's own writer, and
// (on the mixed road) leaves an entry it does not take to the general road instead of giving
// up. `LiteralReader` reads from a token list (`TokenList`) or straight from the lexer
// (`LexedTokens`); what each road does with it is in literal_road.cpp and mixed_road.cpp.
//
/// Internal to those two roads. Pure: touches no shared state; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/source_forms.h"
#include "Common/view_table.h"
#include "Compiler/Core/SectionAnalyzers/data_value_validation.h"
#include "Compiler/Core/SectionAnalyzers/reserved_words.h"
#include "Compiler/Core/SectionParsers/data_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Runtime/data_stream.h"
#include "Runtime/literal_road.h"
#include "Runtime/store_writer.h"

namespace zelk::literal_reading {

// A date, timestamp or colour literal as a stored value of `kind`, when it has its one form.
inline bool in_form(DataKind kind, std::string_view text, std::optional<std::string> (*fault)(std::string_view),
             DataValue& out) {
  if (fault(text)) return false;
  out = DataValue::make_text(kind, text);
  return true;
}

using TypeTag = LiteralType;

/// The literal of one token as the literal read stores it, with its type: a number, a text,
/// a bool, null, a colour, a date or a timestamp. False for any other token, and for a literal
/// left to the analysis, which reports it (a number not finite, a date, timestamp or colour
/// not in its one form).
inline bool scalar_literal(const Token& t, DataValue& out, TypeTag& tag) {
  const TokenType& type = t.token_type;
  switch (t.kind()) {
    case TokenKind::Integer: out = DataValue::make_int(type.as_int()); tag = TypeTag::Int; return true;
    case TokenKind::Long: out = DataValue::make_long(type.as_long()); tag = TypeTag::Long; return true;
    case TokenKind::Float:
      if (!std::isfinite(type.as_float())) return false;
      out = DataValue::make_float(type.as_float());
      tag = TypeTag::Float;
      return true;
    case TokenKind::Double:
    case TokenKind::ScientificNotation:
      if (!std::isfinite(type.as_double())) return false;
      out = DataValue::make_double(type.as_double());
      tag = TypeTag::Double;
      return true;
    case TokenKind::String:
    case TokenKind::StringSingle: out = DataValue::make_string(type.text()); tag = TypeTag::String; return true;
    case TokenKind::Bool: out = DataValue::make_bool(type.as_bool()); tag = TypeTag::Bool; return true;
    case TokenKind::HexColor: tag = TypeTag::Hex; return in_form(DataKind::HexColor, type.text(), hex_color_form_fault, out);
    case TokenKind::Date: tag = TypeTag::Date; return in_form(DataKind::Date, type.text(), date_form_fault, out);
    case TokenKind::Timestamp:
      tag = TypeTag::Timestamp;
      return in_form(DataKind::Timestamp, type.text(), timestamp_form_fault, out);
    case TokenKind::Keyword:
      if (type.text() == "null") {
        out = DataValue::make_null();
        tag = TypeTag::None;
        return true;
      }
      if (type.text() == "true" || type.text() == "false") {
        out = DataValue::make_bool(type.text() == "true");
        tag = TypeTag::Bool;
        return true;
      }
      return false;
    default: return false;
  }
}

/// Table members up to this many are checked for repeats by comparing them pairwise (names
/// of a table are few); more go through a set.
constexpr std::size_t kPairwiseMembers = 16;

inline bool agree(TypeTag& first, TypeTag next) { return literal_types_agree(first, next); }

// One entry read and not yet written: in an eager read only the entry under way, else every
// entry until the overlap check has seen them all. Names and values lie in the reader's
// shared lists; `names` counts path segments (one for a property), then the
// members of a table follow them. A Split is a table some of whose members are left to the
// general route (see `SplitMember`): their values are placeholders.
struct Entry {
  enum class Kind : std::uint8_t { Property, Table, Group, Computed, Split };
  Kind kind;
  std::uint32_t names_at;
  std::uint32_t segments;
  std::uint32_t members;   // tables: member names after the segments, values from `values_at`
  std::uint32_t values_at;  // properties and tables: into `values`; groups: into `groups`
};

/// An eager read sizes the store once, from the keys of the entries in the first this many
/// bytes of text, or tokens of a list (about 16 KB of text), held until then: the keys a
/// byte makes differ threefold between texts (6.8 bytes a key for short group arrays, 14 for
/// configuration tables, 32 for descriptions with long texts), and a store sized far over
/// is settled into a smaller index at its end, one sized under grows while it is written.
/// A text within the sample is stored at its own size.
constexpr std::size_t kKeysSampleBytes = 16 * 1024;
constexpr std::size_t kKeysSampleTokens = kKeysSampleBytes / 7;
/// The keys of the rest of a text are estimated a little over (an eighth), which also leaves
/// room for the parents the settling adds (`operations` of `operations.Op0.http`).
inline std::size_t keys_for(std::size_t keys_read, std::size_t reached, std::size_t extent) {
  const std::size_t estimate = reached >= extent ? keys_read : keys_read * extent / std::max<std::size_t>(reached, 1);
  return estimate + estimate / 8 + 1;
}

// The tokens of a list already lexed.
class TokenList {
 public:
  explicit TokenList(std::span<const Token> tokens) : tokens_(tokens) {}
  /// `tokens` without their end: `end` stands after the last.
  TokenList(std::span<const Token> tokens, const Token& end) : tokens_(tokens), end_(&end) {}
  /// The token `k` after the cursor; the last (EndOfFile) past the end.
  const Token& peek(std::size_t k) const {
    if (end_ != nullptr) return pos_ + k < tokens_.size() ? tokens_[pos_ + k] : *end_;
    return tokens_[std::min(pos_ + k, tokens_.size() - 1)];
  }
  void advance() {
    if (pos_ + 1 < tokens_.size() + (end_ != nullptr ? 1 : 0)) ++pos_;
  }
  bool gave_up() const {
    if (end_ != nullptr) return end_->kind() != TokenKind::EndOfFile;
    return tokens_.empty() || tokens_.back().kind() != TokenKind::EndOfFile;
  }
  /// Whether the cursor passed the sample that sizes the store, and about how many keys the
  /// store of the tokens gets once `keys_read` came of those before the cursor.
  bool past_keys_sample() const { return pos_ >= kKeysSampleTokens; }
  std::size_t keys_hint(std::size_t keys_read) const { return keys_for(keys_read, pos_, tokens_.size()); }
  /// The cursor's index, and a return to one.
  std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  /// The tokens from `begin` to `end` (positions; the end past the list stands for none).
  std::span<const Token> tokens(std::size_t begin, std::size_t end) const {
    end = std::min(end, tokens_.size());
    begin = std::min(begin, end);
    return tokens_.subspan(begin, end - begin);
  }

 private:
  std::span<const Token> tokens_;
  const Token* end_ = nullptr;
  std::size_t pos_ = 0;
};

/// How far the reader looks ahead of its cursor at most: past a dotted path of the most
/// segments a path may have (a name and a '.' per segment) to the token after it.
constexpr std::size_t kMaxLookahead = 2 * data_parsing::kMaxPathSegments + 2;

// The tokens of a text, read from the lexer a batch at a time as the reader comes to them, so
// that no list of them all is ever held: the batch under the cursor and what the reader looks
// ahead at. The lexer reads a batch as it reads a whole text (`next_in_stream`). Comments go as
// the parser would drop them; a CONFIG section, whose settings apply to the whole text, and
// any lexical error make it give up (an Error token then stands for the rest).
class LexedTokens : public TokenCursor<LexedTokens> {
 public:
  /// With `config_run`, a CONFIG section that comes first (comments aside) is taken rather
  /// than given up at: its run, `@CONFIG` to the ')' that closes its '(' with the comments
  /// inside, goes to `config_run` and the tokens after it are read as those of a text without
  /// it. The run's settings apply to the whole text, but none of them changes how the text is
  /// lexed or what the literal road stores; the one that changes what a load logs (debugging)
  /// makes it give up, as does a run left open (reported).
  LexedTokens(std::string_view source, const ErrorManagerSettings& settings, SharedErrorManager scratch,
              std::vector<Token>* config_run = nullptr)
      : source_(source),
        scratch_(scratch),
        lexer_(source, settings, std::move(scratch)),
        state_(lexer_.start_state()),
        // A token takes a byte of text at least: a short text needs few slots.
        text_bytes_(source.size()),
        slot_count_(std::min(kSlots, source.size() + kMaxLookahead + 2)),
        slots_(SlotRoom::take()),
        config_run_(config_run) {
    cur_ = end_ = slots_.get();
  }

  // `peek` (at most kMaxLookahead after the cursor; valid until the next call) and `advance`
  // (TokenCursor).
  bool gave_up() const { return gave_up_ || scratch_->has_errors(); }
  /// Whether a leading CONFIG run was taken whole (see the constructor): what was read after
  /// it is the text's other tokens.
  bool took_config() const { return config_ == Config::Taken; }
  /// Whether the cursor passed the sample that sizes the store, and about how many keys the
  /// store of the text gets once `keys_read` came of the text before the cursor.
  bool past_keys_sample() const { return reached() >= kKeysSampleBytes; }
  std::size_t keys_hint(std::size_t keys_read) const { return keys_for(keys_read, reached(), text_bytes_); }
  /// Where in the text a name token lies (its text views the text); kNowhere for any other.
  static constexpr std::uint32_t kNowhere = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t offset_of(const Token& t) const {
    if (t.kind() != TokenKind::Identifier) return kNowhere;
    const char* at = t.token_type.text().data();
    if (at < source_.data() || at >= source_.data() + source_.size()) return kNowhere;
    return static_cast<std::uint32_t>(at - source_.data());
  }

 private:
  /// Tokens read per batch: enough that the lexer runs its own loop most of the time, few
  /// enough that they stay in the cache while the reader takes them.
  static constexpr std::size_t kBatch = 2048;
  /// The first batches are smaller: the tokens of a small text (up to about 12 KB) then reuse
  /// the first page or two of the room, where whole batches would touch fresh pages for every
  /// 170 tokens, and a fresh page costs the first load of a process a page fault. A batch
  /// call costs little beside its tokens, and a large text soon reads whole batches.
  static constexpr std::size_t kFirstBatch = 128;
  static constexpr std::size_t kFirstBatches = 32;
  /// The slots: the tokens kept from the last batch (at most those looked ahead at), a batch,
  /// and the end token.
  static constexpr std::size_t kSlots = kMaxLookahead + kBatch + 1;

  friend class TokenCursor<LexedTokens>;

  /// How far into the text the cursor is: where the first name at or just after it begins
  /// (an entry's first token is one, after the ',' that may end the entry before), else
  /// where the lexer is, which may be a batch ahead.
  std::size_t reached() const {
    constexpr std::ptrdiff_t kLooked = 2;
    for (const Token* t = cur_; t < end_ && t - cur_ < kLooked; ++t) {
      if (const std::uint32_t at = offset_of(*t); at != kNowhere) return at;
    }
    return state_.pos;
  }

  // Keeps the tokens from the cursor on and reads batches after them until the token `k`
  // after the cursor is read or the text ended; then the last token is EndOfFile (Error when
  // given up) and stays.
  [[gnu::noinline]] void fill(std::size_t k) {
    while (!ended_ && static_cast<std::size_t>(end_ - cur_) <= k) read_batch();
  }

  void read_batch() {
    Token* const slots = slots_.get();
    const std::size_t kept = static_cast<std::size_t>(end_ - cur_);
    std::copy(cur_, end_, slots);
    std::size_t size = kept;
    bool ended = false;
    const std::size_t batch = batches_read_ < kFirstBatches ? kFirstBatch : kBatch;
    ++batches_read_;
    const std::size_t read = lexer_.next_in_stream(
        state_, std::span<Token>(slots + kept, std::min(slot_count_ - 1 - kept, batch)), ended);
    // Comments dropped, the rest checked.
    for (std::size_t i = kept; i < kept + read; ++i) {
      const TokenKind kind = slots[i].kind();
      if (config_ == Config::Open) {
        if (!take_config_token(slots[i])) {
          gave_up_ = ended = true;
          break;
        }
        continue;
      }
      if (kind == TokenKind::Comment) continue;
      if (kind == TokenKind::SectionConfig && config_ == Config::Awaited) {
        config_ = Config::Open;
        config_run_->push_back(slots[i]);
        continue;
      }
      if (kind == TokenKind::Error || kind == TokenKind::SectionConfig) {
        gave_up_ = ended = true;
        break;
      }
      if (config_ == Config::Awaited) config_ = Config::None;
      if (size != i) slots[size] = slots[i];
      ++size;
    }
    // A run still open at the end of the text is left open (reported).
    if (ended && config_ == Config::Open) gave_up_ = true;
    if (ended || scratch_->has_errors()) {
      ended_ = true;
      const TokenType end = gave_up() ? TokenType::error("gave up") : TokenType::bare(TokenKind::EndOfFile);
      slots[size++] = Token{end, state_.line, state_.column(), SectionKind::NoSection};
    }
    cur_ = slots;
    end_ = slots + size;
  }

  /// A token of the open CONFIG run; false where the road gives up on it: a section marker
  /// before its close (the run is left open), or a key that turns debugging on or off.
  bool take_config_token(const Token& t) {
    if (t.token_type.is_section() || t.kind() == TokenKind::Error) return false;
    if (t.kind() == TokenKind::Identifier && ascii_iequal(t.token_type.text(), "debug_mode")) return false;
    config_run_->push_back(t);
    if (t.token_type.is_symbol('(')) {
      ++config_depth_;
    } else if (t.token_type.is_symbol(')') && config_depth_ > 0 && --config_depth_ == 0) {
      config_ = Config::Taken;
    }
    return true;
  }

  std::string_view source_;
  SharedErrorManager scratch_;
  Lexer lexer_;
  ScanState state_;
  std::size_t text_bytes_;
  std::size_t slot_count_;
  std::size_t batches_read_ = 0;
  // The room for the slots, kSlots tokens (see TokenRoom).
  using SlotRoom = TokenRoom<kSlots>;
  std::unique_ptr<Token, SlotRoom> slots_;
  bool gave_up_ = false;
  /// A leading CONFIG run: none wanted (or none came first), awaited before the first token,
  /// open, or taken.
  enum class Config : std::uint8_t { None, Awaited, Open, Taken };
  std::vector<Token>* config_run_;
  Config config_ = config_run_ != nullptr ? Config::Awaited : Config::None;
  std::size_t config_depth_ = 0;
};

// What a name stands for so far in a section: how many entries it is the first name of, and
// whether it is a flat property's name, a table's path or a group array's path (a repeat of
// either is reported).
struct NameUse {
  /// The entries under the name, counted up to two (only whether there is more than one
  /// matters).
  std::uint8_t entries : 2 = 0;
  bool flat : 1 = false;
  bool table : 1 = false;
  bool group : 1 = false;
  /// Of a mixed read: an entry left to the tree reads the name, so the entries under it go
  /// there too.
  bool read : 1 = false;
};
// One byte, so that a slot of the table keeps to 16 bytes.
static_assert(sizeof(NameUse) == 1);

/// First names and dotted paths -> their uses (see view_table.h for why not a node-based
/// map). The table is not sized from the text's length: an estimate high enough for dense
/// sources is several times the names of most, and every page of it would be touched.
using NameUses = ViewTable<NameUse>;

// The token range of each entry of a mixed read (positions of its tokens), with the entry's
// first name.
struct MixedEntryRange {
  std::uint32_t begin;
  std::uint32_t end;
  std::string_view root;
};
// A member of a Split table left to the general route, in order: the entry, the member's
// place among the table's members, and its tokens (a ',' after it with them). The literal
// members, most of a table's, are told by their values alone: a large section of tables
// would hold a record for each of them until the store is written.
struct MixedSplitMember {
  std::uint32_t entry;
  std::uint32_t member;
  std::uint32_t begin;
  std::uint32_t end;
};
// Tokens kept from a stream: those from `begin` to `end` (positions) are at `at` on.
struct HeldRun {
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t at;
};

// The names an entry read from a stream holds, as four bits of each name's hash in 128
// (about one entry in two hundred of ten names seems to hold a name it does not): where a
// name's bits are not all set, the entry does not hold it, and its tokens need not be read
// again to tell.
struct NameSignature {
  std::uint64_t bits[2] = {0, 0};
  // Every name of the section passes here: its length and its first two and last two bytes,
  // mixed by multiplications that do not wait for each other, tell names apart well enough for
  // a filter (a name it cannot tell from another costs a second look at an entry, no more).
  static std::uint64_t hash_of(std::string_view name) {
    const std::size_t n = name.size();
    if (n == 0) return 0;
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])); };
    const std::uint64_t h = (n * 0x9E3779B97F4A7C15ULL) ^ (byte(0) * 0xC2B2AE3D27D4EB4FULL) ^
                            (byte(n > 1 ? 1 : 0) * 0x165667B19E3779F9ULL) ^ (byte(n - 1) * 0xD6E8FEB86659FD93ULL) ^
                            (byte(n > 1 ? n - 2 : 0) * 0xFF51AFD7ED558CCDULL);
    return (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL;
  }
  void add(std::string_view name) {
    const std::uint64_t h = hash_of(name);
    for (unsigned shift = 57; shift >= 36; shift -= 7) {
      const auto bit = static_cast<unsigned>((h >> shift) & 127U);
      bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  bool holds(const NameSignature& wanted) const {
    return (bits[0] & wanted.bits[0]) == wanted.bits[0] && (bits[1] & wanted.bits[1]) == wanted.bits[1];
  }
};

inline bool names_key(const Token& t) { return t.kind() == TokenKind::Identifier || t.kind() == TokenKind::Keyword; }

template <class Tokens>
class LiteralReader {
 public:
  /// `eager`: each entry goes into the store as soon as it is read (see `read`). `mixed`:
  /// an entry the route does not take is left to the general route (`read_section`) instead
  /// of ending the read; never eager.
  LiteralReader(Tokens& tokens, bool eager, bool mixed = false) : in_(tokens), eager_(eager && !mixed), mixed_(mixed) {}

  /// A mixed read of the section: false where the route gives up on it. What it holds until
  /// the store is written stays as it grew: the unused room a list grown by doubling has at
  /// its end was never written and takes no pages, while a copy sized to it would be written
  /// whole beside the lists (up to 0.7x the source more at the load's peak) and leave the
  /// old ones free in the heap.
  bool read_section() { return section() && !failed_ && !in_.gave_up(); }

  /// The settled store, or nullopt when the route gives up or (`overlapped()`) when an
  /// eager read found writes that may overlap.
  ///
  /// An eager read writes each entry as soon as it has read it, so that no entry's values
  /// wait for the ones after it (they would hold about half the source again on top of the
  /// store), and learns only at the end whether the writes overlapped, from the store itself
  /// (`eager_overlap`). Overlapping writes are rare; when they show, the store is dropped and
  /// the caller reads the source again holding every entry until the flattening's own check
  /// has seen them all, then writing them through the write log.
  std::optional<FlatMap> read() {
    if (!section() || failed_ || in_.gave_up()) return std::nullopt;
    if (eager_) {
      if (eager_overlap()) {
        overlapped_ = true;
        return std::nullopt;
      }
      // The names' uses are let go before the store is settled, which allocates again.
      let_go_of_paths();
      eager_writer().finish();
      writer_.reset();
      return std::move(map_);
    }
    FlatMap map;
    StoreWriter writer(map, keys_, overlapping());
    write_entries(writer);
    writer.finish();
    return map;
  }

  bool overlapped() const { return overlapped_; }

  /// Where an eager read that gave up stopped: the section's `@DATA` and '(', the first
  /// token of the entry it did not take, and whether grouped data came before it.
  struct Stop {
    Token data;
    Token open;
    Token entry;
    bool grouped = false;
  };
  /// Of an eager read that gave up at an entry (not at the section's head, a lexical error
  /// or a path too long to look past): where, the entries before it written.
  std::optional<Stop> stop() const {
    if (!eager_ || !in_entries_ || failed_ || overlapped_ || in_.gave_up()) return std::nullopt;
    return stop_;
  }
  /// A mixed read's section goes on after entries read elsewhere: `grouped` whether
  /// grouped data came among them.
  void set_grouped_before(bool grouped) { grouped_before_ = grouped; }
  /// Of a mixed read that does not take calls apart as it reads them: the functions whose
  /// calls with literal arguments the route may compute where they stand, where they are
  /// known before the section is read; a call of any other function goes to the tree.
  void set_functions_apart(std::vector<std::string_view> functions) { functions_apart_ = std::move(functions); }
  const std::vector<std::uint32_t>& entry_offsets() const { return entry_offsets_; }
  /// Of an eager read stopped at an entry: whether it took a flat property named `root`.
  bool took_flat(std::string_view root) const {
    const NameUse* use = name_uses_.find(root);
    return use != nullptr && use->flat;
  }
  /// Of an eager read stopped at an entry: whether the entries written may have overlapped
  /// (see `eager_overlap`), and its writer, open for more.
  bool head_overlapped() { return eager_overlap(); }
  StoreWriter& head_writer() { return eager_writer(); }
  /// The settled store of an eager read stopped at an entry, and the entries written after.
  FlatMap finish_head() {
    let_go_of_paths();
    eager_writer().finish();
    writer_.reset();
    return std::move(map_);
  }

 private:
  /// Lets go of the names' uses and the paths kept of them.
  void let_go_of_paths() {
    name_uses_.release();
    std::vector<std::string_view>().swap(tables_above_);
    std::vector<std::string_view>().swap(paths_above_);
    joined_paths_.reset();
  }

  /// Writes the entries read and not yet written, in order; `take`: their values are
  /// handed over, never read again.
  void write_entries(StoreWriter& writer, bool take = false) {
    for (const Entry& e : entries_) write_entry(e, writer, take);
  }

  void write_entry(const Entry& e, StoreWriter& writer, bool take = false) {
    const std::span<const std::string_view> segments(names_.data() + e.names_at, e.segments);
    switch (e.kind) {
      case Entry::Kind::Property:
        writer.property(segments.front(), values_[e.values_at]);
        // The store holds no body of a container it was given: a value handed over goes now.
        if (take) values_[e.values_at] = DataValue();
        break;
      case Entry::Kind::Table: {
        writer.begin_table(segments, e.members);
        for (std::uint32_t m = 0; m < e.members; ++m) {
          DataValue& value = values_[e.values_at + m];
          const std::string_view name = names_[e.names_at + e.segments + m];
          if (take) {
            writer.table_member(name, std::move(value));
          } else {
            writer.table_member(name, value);
          }
        }
        writer.end_table();
        break;
      }
      case Entry::Kind::Group:
        writer.group_array(segments, std::move(groups_[e.values_at]));
        break;
      case Entry::Kind::Computed:
      case Entry::Kind::Split:
        break;
    }
  }

  /// The writer of an eager read, with the entries read so far written: made once the read
  /// passed the sample that sizes the store, or at its end (a source given up before costs
  /// no store).
  StoreWriter& eager_writer() {
    if (!writer_) writer_.emplace(map_, in_.keys_hint(keys_), false);
    if (held_entries_ != 0) {
      // Only whole entries: one the read gave up in is never written.
      entries_.resize(held_entries_);
      held_entries_ = 0;
      write_entries(*writer_, true);
      entries_.clear();
      names_.clear();
      values_.clear();
      groups_.clear();
    }
    return *writer_;
  }

  /// In an eager read, writes the entry just read and lets go of its names and values; held
  /// with those before it while the store is not made yet (see kKeysSampleBytes).
  void entry_read() {
    // A read from a stream is a mixed read, never eager.
    if constexpr (!std::is_same_v<Tokens, DataStream>) {
      if (!eager_) return;
      held_entries_ = entries_.size();
      if (writer_ || in_.past_keys_sample()) eager_writer();
    }
  }

  // ---- tokens

  const Token& cur() { return in_.peek(0); }
  const Token& peek(std::size_t k) { return in_.peek(k); }
  void advance() { in_.advance(); }
  static bool is(const Token& t, char c) { return t.token_type.is_symbol(c); }
  bool cur_is(char c) { return is(cur(), c); }
  /// The section's closing ')': the last token before EndOfFile.
  bool at_close() { return cur_is(')') && peek(1).kind() == TokenKind::EndOfFile; }
  /// A name the route takes: an identifier (a keyword is left to the general route).
  bool at_name() { return cur().kind() == TokenKind::Identifier; }
  /// A member's name (of a table or an inline object): a keyword serves as one too (`enum`,
  /// `type`, `string`, as API descriptions name theirs), as the DATA parser takes it.
  bool at_member_name() {
    const Token& t = cur();
    if (t.kind() == TokenKind::Identifier) return true;
    return t.kind() == TokenKind::Keyword && !t.token_type.text().starts_with('@');
  }
  /// `a(.b)*` followed by ':' or '::': where the next table or group array begins.
  bool at_grouped_entry_start() {
    if (!at_name()) return false;
    std::size_t k = 0;
    while (is(peek(k + 1), '.') && peek(k + 2).kind() == TokenKind::Identifier) {
      k += 2;
      // A path longer than any may be is reported.
      if (k + 2 > kMaxLookahead) {
        failed_ = true;
        return true;
      }
    }
    const Token& after = peek(k + 1);
    return after.kind() == TokenKind::DoubleColon || is(after, ':');
  }

  // ---- entries

  /// Whether the tokens may be gone back in (a mixed read needs it).
  static constexpr bool kGoesBack = std::is_same_v<Tokens, TokenList> || std::is_same_v<Tokens, DataStream>;

  bool section() {
    if (in_.gave_up() || cur().kind() != TokenKind::SectionData) return false;
    stop_.data = cur();
    advance();
    if (!cur_is('(')) return false;
    stop_.open = cur();
    advance();
    bool grouped = grouped_before_;
    in_entries_ = true;
    while (!at_close()) {
      if constexpr (std::is_same_v<Tokens, LexedTokens>) {
        stop_.entry = cur();
        stop_.grouped = grouped;
        entry_offsets_.push_back(in_.offset_of(cur()));
      }
      if constexpr (std::is_same_v<Tokens, DataStream>) in_.entry_begins();
      if constexpr (kGoesBack) {
        if (mixed_) {
          if (!mixed_entry(grouped)) return false;
          continue;
        }
      }
      if (!at_name()) return false;
      if (is(peek(1), '=')) {
        // A flat property after grouped data is reported; in a table it is a member.
        if (grouped || !flat_property()) return false;
        entry_read();
        if (cur_is(',')) advance();
        continue;
      }
      grouped = true;
      if (!grouped_entry()) return false;
      entry_read();
    }
    close_ = cur();
    if constexpr (std::is_same_v<Tokens, DataStream>) in_.section_ends();
    return true;
  }

 public:
  using EntryRange = MixedEntryRange;
  using SplitMember = MixedSplitMember;
  std::vector<Entry>& entries() { return entries_; }
  /// Of a mixed read from a stream: each entry left to the general route whole, and each
  /// member of a table apart left to it, is given to `read_apart` (the entry's index among
  /// the entries, the position of its first token, its tokens, whether it is a member), and
  /// its tokens are kept only where that gives false (tokens not kept are lexed again, with
  /// their entry, where they are wanted).
  using ReadApart = std::function<bool(std::uint32_t, std::uint32_t, std::span<const Token>, bool)>;
  void set_read_apart(ReadApart read_apart) { read_apart_ = std::move(read_apart); }
  /// Whether a mixed read gave the section to the whole road (`kept_for_the_tree`), which
  /// the source then goes to straight, with no other mixed read.
  bool gave_way() const { return gave_way_; }
  /// Lets go of what only the choice of the entries left to the general route and their
  /// tokens need; what the store's write needs stays.
  void let_go_of_ranges() {
    overlap_ = overlapping();
    name_uses_.release();
    joined_paths_.reset();
    std::vector<EntryRange>().swap(ranges_);
    std::vector<Token>().swap(held_);
    std::vector<HeldRun>().swap(held_runs_);
    std::vector<NameSignature>().swap(signatures_);
  }
  const std::vector<EntryRange>& ranges() const { return ranges_; }
  const std::vector<SplitMember>& split_members() const { return split_members_; }
  std::size_t keys() const { return keys_; }
  /// The section's `@DATA`, '(' and ')'.
  const Token& data_token() const { return stop_.data; }
  const Token& open_token() const { return stop_.open; }
  const Token& close_token() const { return close_; }
  /// Of a read from a stream: the tokens kept of the entries left to the general route as
  /// they were read (see `keep_tokens`), and the signature of each entry's names.
  const std::vector<Token>& held() const { return held_; }
  const std::vector<HeldRun>& held_runs() const { return held_runs_; }
  const std::vector<NameSignature>& signatures() const { return signatures_; }
  /// Whether the entries read (not those left to the general route) may overlap.
  bool literal_overlap() const { return overlap_ ? *overlap_ : overlapping(); }
  /// Writes the entries in order; each left to the general route by `write_computed`, with
  /// its index among those. The values read are handed over, each freed once written (the
  /// store holds its containers as views of their members' entries, not their bodies), so
  /// that they and the store are not both held at the end of the write.
  template <class WriteComputed>
  void write_mixed(StoreWriter& writer, WriteComputed&& write_computed) {
    std::size_t computed = 0;
    auto split = split_members_.begin();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.kind == Entry::Kind::Computed) {
        write_computed(computed++, kWholeTreeEntry, writer);
      } else if (e.kind == Entry::Kind::Split) {
        while (split != split_members_.end() && split->entry < i) ++split;
        writer.begin_table(std::span<const std::string_view>(names_.data() + e.names_at, e.segments), e.members);
        std::size_t left = 0;  // the members the general route wrote so far
        for (std::uint32_t m = 0; m < e.members; ++m) {
          if (split != split_members_.end() && split->entry == i && split->member == m) {
            ++split;
            write_computed(computed, left++, writer);
          } else {
            writer.table_member(names_[e.names_at + e.segments + m], std::move(values_[e.values_at + m]));
          }
        }
        writer.end_table();
        ++computed;
      } else {
        write_entry(e, writer, true);
      }
    }
  }

 private:
  /// One entry of a mixed read: read as literal data, or else left to the general route
  /// whole, its tokens skipped. False where the route gives up on the section.
  bool mixed_entry(bool& grouped) {
    const std::size_t start = in_.position();
    const auto entries = entries_.size();
    const auto names = names_.size();
    const auto values = values_.size();
    const auto groups = groups_.size();
    const std::size_t splits = split_members_.size();
    const std::size_t keys = keys_;
    bool read = false;
    repeated_path_ = false;
    root_read_ = false;
    if (at_name() && is(peek(1), '=')) {
      // A flat property after grouped data is reported.
      if (grouped) return false;
      read = flat_property();
      if (read && cur_is(',')) advance();
    } else if (at_name()) {
      grouped = true;
      read = grouped_entry();
    }
    ++mixed_read_;
    if (read) {
      ranges_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(in_.position()),
                         names_[entries_.back().names_at]});
      sign(start);
      if (root_read_) pulled_to_the_tree(names_[entries_.back().names_at]);
      return kept_for_the_tree(false);
    }
    if (failed_ || in_.gave_up()) return false;
    entries_.resize(entries);
    names_.resize(names);
    values_.resize(values);
    groups_.resize(groups);
    keys_ = keys;
    in_.seek(start);
    const std::string_view root = cur().token_type.text();
    // A path written twice is the analysis's to report, with both entries in view: the entry
    // goes whole, never as a table apart (whose calls could be taken out of the tree).
    if (!repeated_path_ && split_table()) {
      grouped = true;
      ranges_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(in_.position()), root});
      // The path and its ':' (a name and a '.' per segment after the first), and the
      // members left to the general route; the path only with one of those, since a table
      // whose members are all computed where they stand never reaches the tree, and one that
      // does after all is lexed again.
      bool kept = false;
      bool reads = false;
      for (std::size_t m = splits; m < split_members_.size(); ++m) {
        const SplitMember& member = split_members_[m];
        if (!read_apart(member.begin, member.end, true)) {
          if (!kept) keep_tokens(start, start + 2 * entries_.back().segments);
          keep_tokens(member.begin, member.end);
          kept = true;
          reads |= certain_for_the_tree(in_.tokens(member.begin, member.end));
        }
      }
      sign(start);
      if (root_read_) pulled_to_the_tree(root);
      return kept_for_the_tree(kept, reads, true);
    }
    if (failed_) return false;
    in_.seek(start);
    if (!skip_entry(grouped)) return false;
    entries_.push_back({Entry::Kind::Computed, 0, 0, 0, 0});
    ranges_.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(in_.position()), root});
    const bool kept = !read_apart(start, in_.position(), false);
    if (kept) keep_tokens(start, in_.position());
    // An entry left whole is never looked for by its names (it is the general route's).
    if constexpr (std::is_same_v<Tokens, DataStream>) signatures_.emplace_back();
    return kept_for_the_tree(kept, kept && certain_for_the_tree(in_.tokens(start, in_.position())), true);
  }

  /// Of a mixed read that does not know which calls are computed where they stand: whether
  /// `tokens`, of a value left to the tree, go there whatever is found later: they read
  /// literal entries (`reads_literal_entries`, which marks the names read), they call
  /// nothing (an enum's value, an expression of literals), so that nothing in them may be
  /// computed where it stands, or a call in them has a call among its arguments (a call
  /// computed where it stands takes literals only, and its value goes whole or not at all) or
  /// calls a function known never computed apart (`may_be_apart`).
  bool certain_for_the_tree(std::span<const Token> tokens) {
    if (reads_literal_entries(tokens)) return true;
    constexpr std::size_t kNoCall = std::numeric_limits<std::size_t>::max();
    bool calls = false;
    std::size_t depth = 0;         // of the parentheses open
    std::size_t in_call = kNoCall;  // the depth outside the arguments of the call they are in
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (is(tokens[i], '(')) {
        if (i > 0 && tokens[i - 1].kind() == TokenKind::Identifier) {
          if (in_call != kNoCall || !may_be_apart(tokens, i - 1)) return true;
          in_call = depth;
          calls = true;
        }
        ++depth;
      } else if (is(tokens[i], ')') && depth > 0 && --depth == in_call) {
        in_call = kNoCall;
      }
    }
    return !calls;
  }

  /// Whether the call whose name is `tokens[at]` may be computed where it stands, as far as
  /// the functions known before the section was read tell (`set_functions_apart`): a method
  /// (`a.f(1)`) or a function not among them never is.
  bool may_be_apart(std::span<const Token> tokens, std::size_t at) const {
    if (!functions_apart_) return true;
    if (at > 0 && is(tokens[at - 1], '.')) return false;
    return std::find(functions_apart_->begin(), functions_apart_->end(), tokens[at].token_type.text()) !=
           functions_apart_->end();
  }

  /// Counts an entry of a mixed read, `kept` for the tree where it was left there whole or in
  /// part (its tokens kept, not taken by `read_apart_` to be computed where it stands), and
  /// whether it `reads` literal entries (`reads_literal_entries`); false where the read gives
  /// the section to the whole road. An entry left to the tree costs it what the whole road
  /// spends on it, and its read here, its tokens kept and its place checked besides; so does
  /// each literal entry one of those reads by name, read here and then again for the tree
  /// (`pulled_to_the_tree`). Priced against the whole road's time for an entry, a literal
  /// entry stored here costs about 0.6 of it and one left to the tree about 1.6 (the tree's
  /// part, and the read's besides), so the road repays its read only while fewer than about
  /// three entries in eight go to the tree: past a sample, the read gives way once more than
  /// one entry in three does, and never costs more than the whole road, whatever shape the
  /// entries have (half literal, half enum values cost 1.15-1.3x the whole road when the
  /// read gave way only past two in three). An entry `computed` where it stands (a value of
  /// calls, not taken apart as literals are) saves the whole road its call besides, three
  /// times what a literal entry saves: it weighs as three in the count (calls with literal
  /// arguments beside as many references cost 0.8x the whole road read this way, 1.0x
  /// given way).
  /// Where the read does not know which entries are computed where they stand (a list of
  /// tokens, a stream whose functions do not come first, where those are found once the
  /// section is read), an entry counts as the tree's only where it is certain to go there
  /// (`certain_for_the_tree`): it reads literal entries (a call with a name as argument, a
  /// reference, a name in an array), calls nothing (an enum's value), has a call for an
  /// argument or calls a function known never computed apart (`set_functions_apart`); a
  /// call with literal arguments may yet be computed where it stands.
  bool kept_for_the_tree(bool kept, bool reads = false, bool computed = false) {
    const bool knows = std::is_same_v<Tokens, DataStream> && static_cast<bool>(read_apart_);
    if (knows ? kept : reads) {
      ++mixed_kept_;
    } else if (kept && !unborne_read_.empty()) {
      // It reads only names no literal entry bore yet: counted if one comes.
      ++readers_waiting_[unborne_read_];
    } else if (computed) {
      // Taken apart to be computed where it stands, or, where the read does not know, a call
      // of literals that may be.
      ++mixed_computed_;
    }
    unborne_read_ = {};
    // The share is taken over a sample of entries at the least, those not read yet counted as
    // literal ones: a few entries reading others at the head of a section (a name, then a host
    // made of it) do not give it away, while a section most of whose entries go to the tree
    // gives way as soon as they outweigh the sample, a small part of a small text (22 entries of
    // 5 KB), not after reading the whole sample.
    if ((mixed_kept_ + mixed_pulled_) * 3 >
        std::max(mixed_read_, kGiveWaySample) + mixed_computed_ * (kComputedWeight - 1)) {
      gave_way_ = true;
      return false;
    }
    return true;
  }

  /// Of a mixed read: whether `tokens`, of an entry left to the tree, read a literal entry read
  /// so far by its first name (a name not written as a key nor called, `DATA.x` read as `x`);
  /// each name read is marked so that the entries under it, read before or after, count as
  /// pulled to the tree. The first name read that no entry bore yet is kept in
  /// `unborne_read_`.
  bool reads_literal_entries(std::span<const Token> tokens) {
    bool reads = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].kind() != TokenKind::Identifier || (i > 0 && is(tokens[i - 1], '.'))) continue;
      std::string_view root = tokens[i].token_type.text();
      std::size_t end = i + 1;  // past the dotted name
      for (; end + 1 < tokens.size() && is(tokens[end], '.') && names_key(tokens[end + 1]); end += 2) {
        if (end == i + 1 && root == "DATA") root = tokens[end + 1].token_type.text();
      }
      if (end < tokens.size()) {
        const Token& after = tokens[end];
        if (is(after, '=') || is(after, ':') || after.kind() == TokenKind::DoubleColon ||
            (is(after, '(') && end == i + 1)) {
          continue;
        }
      }
      NameUse& use = name_uses_[root];
      if (!use.read) {
        use.read = true;
        mixed_pulled_ += use.entries;
      }
      if (use.entries > 0) {
        reads = true;
      } else if (unborne_read_.empty()) {
        unborne_read_ = root;
      }
    }
    return reads;
  }

  /// Counts a literal entry read under `root`, a name an entry left to the tree reads: it goes
  /// to the tree too, and so do the entries that read it before it came.
  void pulled_to_the_tree(std::string_view root) {
    ++mixed_pulled_;
    if (readers_waiting_.contains(root)) mixed_kept_ += std::exchange(readers_waiting_[root], 0U);
  }

  /// Of a read from a stream: whether `read_apart_` took the tokens from `begin` to `end` of
  /// the last entry read (the entry whole, or a `member` of it), which then need not be kept.
  bool read_apart(std::size_t begin, std::size_t end, bool member) {
    if constexpr (std::is_same_v<Tokens, DataStream>) {
      return read_apart_ && read_apart_(static_cast<std::uint32_t>(entries_.size() - 1),
                                        static_cast<std::uint32_t>(begin), in_.tokens(begin, end), member);
    }
    return false;
  }

  /// Of a read from a stream: the signature of the names of the entry from `start` to the
  /// cursor.
  void sign(std::size_t start) {
    if constexpr (std::is_same_v<Tokens, DataStream>) {
      NameSignature& signature = signatures_.emplace_back();
      for (const Token& t : in_.tokens(start, in_.position())) {
        if (names_key(t)) signature.add(t.token_type.text());
      }
    }
  }

  /// Of a read from a stream, whose tokens go once read: keeps those from `begin` to `end`
  /// (positions), which the tree of the entries left to the general route needs.
  void keep_tokens(std::size_t begin, std::size_t end) {
    if constexpr (std::is_same_v<Tokens, DataStream>) {
      const std::span<const Token> tokens = in_.tokens(begin, end);
      held_runs_.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
                            static_cast<std::uint32_t>(held_.size())});
      held_.insert(held_.end(), tokens.begin(), tokens.end());
    }
  }

  /// A table at the cursor (`a.b: x = 1, y = f(2)`) whose members are each a name, '=' and a
  /// value, apart: its literal members read, and those whose value the route does not take
  /// noted as computed `SplitMember`s, their tokens skipped to the member's end (a ',' at depth 0, the
  /// next member's name and '=', the next grouped entry or the section's close). False, with
  /// nothing kept, where the table has no such member, or one the analysis would report with
  /// the others in view (a repeated name), or where a member's end is not certain
  /// (see `skip_entry`); the cursor is then anywhere in the entry.
  bool split_table() {
    const auto names_at = static_cast<std::uint32_t>(names_.size());
    const auto values_at = static_cast<std::uint32_t>(values_.size());
    const std::size_t splits = split_members_.size();
    const std::size_t keys = keys_;
    auto undo = [&] {
      names_.resize(names_at);
      values_.resize(values_at);
      split_members_.resize(splits);
      keys_ = keys;
      return false;
    };
    for (;;) {
      if (!at_name() || names_.size() - names_at == data_parsing::kMaxPathSegments) return undo();
      names_.push_back(cur().token_type.text());
      advance();
      if (!cur_is('.')) break;
      advance();
    }
    const auto segments = static_cast<std::uint32_t>(names_.size() - names_at);
    if (!cur_is(':')) return undo();
    advance();
    if (cur_is(':')) return undo();  // a group array written apart
    ++keys_;                         // the table's object
    const auto entry = static_cast<std::uint32_t>(entries_.size());
    std::uint32_t members = 0;
    bool any_computed = false;
    std::unordered_set<std::string_view> many;  // the member names, once there are many
    while (!at_close()) {
      if (!at_member_name() || !is(peek(1), '=')) {
        if (at_grouped_entry_start() && !failed_) break;
        return undo();
      }
      const std::string_view name = cur().token_type.text();
      const std::string_view* first = names_.data() + names_at + segments;
      if (members < kPairwiseMembers) {
        if (std::find(first, first + members, name) != first + members) return undo();
      } else {
        if (members == kPairwiseMembers) many.insert(first, first + members);
        if (!many.insert(name).second) return undo();
      }
      const std::size_t member_start = in_.position();
      advance();
      advance();
      const std::size_t value_start = in_.position();
      const std::size_t value_keys = keys_;
      DataValue value;
      TypeTag tag;
      bool computed = false;
      if (read_value(0, true, value, tag) && (cur_is(',') || at_close() || at_member_name())) {
        values_.push_back(std::move(value));
      } else {
        if (failed_ || in_.gave_up()) return undo();
        keys_ = value_keys;
        in_.seek(value_start);
        if (!skip_member_value()) return undo();
        values_.emplace_back();
        computed = true;
        any_computed = true;
      }
      if (cur_is(',')) advance();
      if (computed) {
        split_members_.push_back({entry, members, static_cast<std::uint32_t>(member_start),
                                  static_cast<std::uint32_t>(in_.position())});
      }
      names_.push_back(name);
      ++members;
    }
    if (!any_computed) return undo();  // nothing left over: not a split
    entries_.push_back({Entry::Kind::Split, names_at, segments, members, values_at});
    return true;
  }

  /// Moves past a table member's value that the route does not take: to the first token at
  /// depth 0 that is a ',', a name followed by '=', the start of a grouped entry or the
  /// section's close. False where that is not certain (as in `skip_entry`).
  bool skip_member_value() {
    return skip_until([&](const Token& t) {
      return is(t, ',') || at_close() || (is_name(t) && is(peek(1), '=')) || grouped_start_length() > 0;
    });
  }

  /// Moves on over balanced brackets until, outside them, `ends(token at the cursor)` says
  /// the text skipped ends there. False where that place is not certain from the tokens
  /// alone: a '?' (whose ':' reads as a table's), brackets that do not match, the end of the
  /// tokens. `ends` is given a copy of the token: what it looks ahead at may read on, and
  /// a stream that reads on may move the tokens it holds (see TokenCursor::peek).
  template <class Ends>
  bool skip_until(Ends&& ends) {
    std::size_t depth = 0;
    for (;;) {
      const Token t = cur();
      if (t.kind() == TokenKind::EndOfFile || t.kind() == TokenKind::Error) return false;
      if (depth == 0 && ends(t)) return true;
      if (is(t, '?')) return false;
      if (is(t, '(') || is(t, '[') || is(t, '{')) {
        ++depth;
      } else if (is(t, ')') || is(t, ']') || is(t, '}')) {
        if (depth == 0) return false;
        --depth;
      }
      advance();
    }
  }

  static bool is_name(const Token& t) {
    if (t.kind() == TokenKind::Identifier) return true;
    if (t.kind() != TokenKind::Keyword) return false;
    const std::string_view text = t.token_type.text();
    return text.empty() || text.front() != '@';
  }

  /// The tokens of a dotted name at the cursor followed by ':' or '::' (keywords as names
  /// too), or 0.
  std::size_t grouped_start_length() {
    if (!is_name(cur())) return 0;
    std::size_t k = 0;
    while (is(peek(k + 1), '.') && is_name(peek(k + 2))) {
      k += 2;
      if (k + 2 > kMaxLookahead) return 0;
    }
    const Token& after = peek(k + 1);
    if (after.kind() == TokenKind::DoubleColon) return k + 2;
    return is(after, ':') ? k + 2 : 0;
  }

  /// Moves past the entry at the cursor, which the route does not take: to where the next
  /// entry or the section's close begins, as the DATA parser tells them apart (a ',' after a
  /// flat property goes with it). False where that place is not certain from the tokens
  /// alone: a '?' (whose ':' reads as a table's), brackets that do not match, the end of
  /// the tokens, or a flat property after grouped data.
  bool skip_entry(bool& grouped) {
    bool flat = false;
    if (const std::size_t head = grouped_start_length(); head > 0) {
      grouped = true;
      for (std::size_t i = 0; i < head; ++i) advance();
      if (cur_is(':')) advance();  // the second ':' of a group array written apart
    } else if (is_name(cur())) {
      if (grouped) return false;
      flat = true;
      advance();
    } else {
      return false;
    }
    return skip_until([&](const Token& t) {
      if (at_close() || grouped_start_length() > 0) return true;
      if (flat && is_name(t) && is(peek(1), '=')) return true;
      if (flat && is(t, ',')) {
        advance();
        return true;
      }
      return false;
    });
  }

  bool flat_property() {
    const std::string_view name = cur().token_type.text();
    if (is_reserved_in_section(name, "DATA")) return false;
    NameUse& use = note_root(name);
    if (use.flat) return false;
    use.flat = true;
    advance();  // the name
    advance();  // '='
    DataValue value;
    TypeTag tag;
    if (!read_value(0, true, value, tag)) return false;
    entries_.push_back({Entry::Kind::Property, static_cast<std::uint32_t>(names_.size()), 1, 0,
                        static_cast<std::uint32_t>(values_.size())});
    names_.push_back(name);
    values_.push_back(std::move(value));
    // A flat property ends at a ',', at the next entry's name or at the section's close.
    return cur_is(',') || at_name() || at_close();
  }

  bool grouped_entry() {
    const auto names_at = static_cast<std::uint32_t>(names_.size());
    for (;;) {
      if (!at_name() || names_.size() - names_at == data_parsing::kMaxPathSegments) return false;
      names_.push_back(cur().token_type.text());
      advance();
      if (!cur_is('.')) break;
      advance();
    }
    const auto segments = static_cast<std::uint32_t>(names_.size() - names_at);
    ++keys_;  // the table's object, or the group's array
    bool group = cur().kind() == TokenKind::DoubleColon;
    if (group) {
      advance();
    } else {
      if (!cur_is(':')) return false;
      advance();
      group = cur_is(':');
      if (group) advance();
    }
    if (eager_) {
      // A path written twice shows in the store (see `eager_overlap`).
      note_path_above(names_at, segments, group);
    } else {
      // The uses of the path: those of its first name, or of the whole path kept as text. A
      // path is one table's and one group array's at most.
      NameUse* use = &note_root(names_[names_at]);
      if (segments > 1) use = &name_uses_[joined_path(names_at, segments)];
      if (group ? use->group : use->table) {
        repeated_path_ = true;
        return false;
      }
      if (group) {
        use->group = true;
      } else {
        use->table = true;
      }
    }
    return group ? group_array(names_at, segments) : table(names_at, segments);
  }

  /// The dotted path of the `segments` names at `names_at`: a view of the text where it is
  /// written whole there (no space or comment between its names), else of a copy.
  std::string_view joined_path(std::uint32_t names_at, std::uint32_t segments) {
    const std::string_view* names = names_.data() + names_at;
    bool whole = true;
    for (std::uint32_t i = 1; i < segments && whole; ++i) {
      whole = names[i].data() == names[i - 1].data() + names[i - 1].size() + 1;
    }
    if (whole) {
      const char* begin = names[0].data();
      return std::string_view(begin, static_cast<std::size_t>(names[segments - 1].data() - begin) +
                                         names[segments - 1].size());
    }
    std::string& joined = (joined_paths_ ? *joined_paths_ : joined_paths_.emplace()).emplace_back();
    for (std::uint32_t i = 0; i < segments; ++i) {
      if (i > 0) joined += '.';
      joined += names[i];
    }
    return joined;
  }

  /// Of an eager read: notes the paths above a table's or group array's path that may hold
  /// a key which is no table's path (see `eager_overlap`). A path above it that is the path
  /// of a table read before needs no look, nor do the paths above that one (they were noted
  /// with it): the tables read last whose paths nest are at hand (`tables_above_`), as a
  /// text written in sections keeps them. Each path is noted once while the entries after
  /// it name it again.
  void note_path_above(std::uint32_t names_at, std::uint32_t segments, bool group) {
    const std::string_view path = segments > 1 ? joined_path(names_at, segments) : names_[names_at];
    auto under = [&path](std::string_view above) {
      return path.size() > above.size() && path[above.size()] == '.' && path.starts_with(above);
    };
    std::size_t known = 0;  // the length of the longest path above that is a table's
    for (auto it = tables_above_.rbegin(); it != tables_above_.rend(); ++it) {
      if (under(*it)) {
        known = it->size();
        break;
      }
    }
    const std::size_t noted_before = paths_above_.size();
    for (std::size_t dot = path.find('.', known + 1); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
      const std::string_view above = path.substr(0, dot);
      const auto last = paths_above_.begin() + static_cast<std::ptrdiff_t>(last_noted_);
      if (std::find(last, paths_above_.begin() + static_cast<std::ptrdiff_t>(noted_before), above) ==
          paths_above_.begin() + static_cast<std::ptrdiff_t>(noted_before)) {
        paths_above_.push_back(above);
      }
    }
    if (paths_above_.size() > noted_before) last_noted_ = noted_before;
    if (group) return;
    while (!tables_above_.empty() && !under(tables_above_.back())) tables_above_.pop_back();
    tables_above_.push_back(path);
  }

  bool table(std::uint32_t names_at, std::uint32_t segments) {
    const auto values_at = static_cast<std::uint32_t>(values_.size());
    std::uint32_t members = 0;
    std::unordered_set<std::string_view> many;  // the member names, once there are many
    // Members go on while a name followed by '=' comes (after a ',' or not); the next
    // grouped entry or the section's close ends the table.
    while (!at_close()) {
      if (!at_member_name()) return false;
      if (!is(peek(1), '=')) {
        if (at_grouped_entry_start()) break;
        return false;
      }
      const std::string_view name = cur().token_type.text();
      const std::string_view* first = names_.data() + names_at + segments;
      if (members < kPairwiseMembers) {
        if (std::find(first, first + members, name) != first + members) return false;
      } else {
        if (members == kPairwiseMembers) many.insert(first, first + members);
        if (!many.insert(name).second) return false;
      }
      advance();
      advance();
      DataValue value;
      TypeTag tag;
      if (!read_value(0, true, value, tag)) return false;
      names_.push_back(name);
      values_.push_back(std::move(value));
      ++members;
      if (cur_is(',')) {
        advance();
      } else if (!at_close() && !at_member_name()) {
        return false;
      }
    }
    // An empty table still makes the parents of its path: left to the general route.
    if (members == 0) return false;
    entries_.push_back({Entry::Kind::Table, names_at, segments, members, values_at});
    return true;
  }

  bool group_array(std::uint32_t names_at, std::uint32_t segments) {
    DataList items;
    TypeTag first = TypeTag::None;
    while (!at_close() && !at_grouped_entry_start()) {
      DataValue item;
      TypeTag tag;
      if (!read_value(0, true, item, tag) || !agree(first, tag)) return false;
      items.push_back(std::move(item));
      if (cur_is(',')) {
        advance();
        // A comma before the next entry or the close is reported.
        if (at_close() || at_grouped_entry_start()) return false;
      } else if (!at_close() && !at_grouped_entry_start()) {
        return false;
      }
    }
    if (items.empty()) return false;  // warned about
    entries_.push_back({Entry::Kind::Group, names_at, segments, 0, static_cast<std::uint32_t>(groups_.size())});
    groups_.push_back(std::move(items));
    return true;
  }

  // ---- values

  /// Reads the value at the cursor into `out`, with its type in `tag`. `depth` counts the
  /// containers around it; `keyed` whether it is a key of the store (not a tuple's element).
  bool read_value(std::size_t depth, bool keyed, DataValue& out, TypeTag& tag) {
    const Token& t = cur();
    if (keyed) ++keys_;
    if (t.kind() == TokenKind::TupleConstructor) {
      tag = TypeTag::Tuple;
      return tuple(depth + 1, out);
    }
    if (t.token_type.is_symbol('[')) {
      tag = TypeTag::Array;
      return array(depth + 1, keyed, out);
    }
    if (t.token_type.is_symbol('{')) {
      tag = TypeTag::Object;
      return object(depth + 1, keyed, out);
    }
    if (!scalar_literal(t, out, tag)) return false;
    advance();
    return true;
  }

  // The three lists: items separated by ',' (one trailing ',' allowed) up to `close`.
  template <class ReadItem>
  bool list(char close, ReadItem&& read_item) {
    advance();  // the opening bracket
    while (!cur_is(close)) {
      if (!read_item()) return false;
      if (cur_is(',')) {
        advance();
      } else if (!cur_is(close)) {
        return false;
      }
    }
    advance();
    return true;
  }

  // A container's items and members are gathered in the scratch list of its depth first, so
  // that the container is made once at its size (grown item by item, it would be moved a
  // few times on the way).

  /// The items of the list at `depth` (its scratch list), read into a DataList: at most
  /// `most`, and of one type where `homogeneous` (see `agree`).
  bool items(char close, std::size_t depth, bool keyed, bool homogeneous, std::size_t most, DataList& out) {
    std::vector<DataValue>& scratch = item_scratch_[depth];
    scratch.clear();
    TypeTag first = TypeTag::None;
    const bool read = list(close, [&] {
      DataValue item;
      TypeTag tag;
      if (scratch.size() == most) return false;
      if (!read_value(depth, keyed, item, tag) || (homogeneous && !agree(first, tag))) return false;
      scratch.push_back(std::move(item));
      return true;
    });
    if (!read) return false;
    out.reserve(scratch.size());
    for (DataValue& item : scratch) out.push_back(std::move(item));
    scratch.clear();
    return true;
  }

  bool array(std::size_t depth, bool keyed, DataValue& out) {
    if (depth > kMaxLiteralNesting) return false;
    DataList items_read;
    if (!items(']', depth, keyed, true, std::numeric_limits<std::size_t>::max(), items_read)) return false;
    out = DataValue::make_array(std::move(items_read));
    return true;
  }

  bool object(std::size_t depth, bool keyed, DataValue& out) {
    if (depth > kMaxLiteralNesting) return false;
    std::vector<std::pair<std::string_view, DataValue>>& scratch = member_scratch_[depth];
    scratch.clear();
    const bool read = list('}', [&] {
      if (!at_member_name() || !is(peek(1), '=')) return false;
      const std::string_view key = cur().token_type.text();
      advance();
      advance();
      DataValue value;
      TypeTag tag;
      if (!read_value(depth, keyed, value, tag)) return false;
      scratch.emplace_back(key, std::move(value));
      return true;
    });
    if (!read) return false;
    DataObject members;
    members.reserve(scratch.size());
    if (eager_ && keyed) {
      // A repeated key (reported) is a key the store is written twice, which an eager read
      // learns from the store (see `eager_overlap`): its object is never read.
      for (auto& [key, value] : scratch) members.append_unchecked(key, std::move(value));
    } else {
      for (auto& [key, value] : scratch) {
        if (!members.insert_or_assign(key, std::move(value)).second) return false;  // a repeated key is reported
      }
    }
    scratch.clear();
    out = DataValue::make_object(std::move(members));
    return true;
  }

  bool tuple(std::size_t depth, DataValue& out) {
    if (depth > kMaxLiteralNesting) return false;
    advance();  // "t:"
    if (!cur_is('(')) return false;
    DataList elements;
    // A tuple over its size is reported; its elements are not keys of the store.
    if (!items(')', depth, false, false, data_analysis::kMaxTupleElements, elements)) return false;
    out = DataValue::make_tuple(std::move(elements));
    return true;
  }

  // ---- overlapping writes

  /// Counts an entry under its first name; the uses of that name.
  NameUse& note_root(std::string_view root) {
    NameUse& use = name_uses_[root];
    root_read_ |= use.read;
    if (use.entries < 2 && ++use.entries == 2) shared_roots_ = true;
    return use;
  }

  /// Whether the writes overlap, asked of the flattening's own check. Only entries that share
  /// their first name with another can overlap, so only those are handed to it, as entries
  /// that carry their names and paths (their values are never read there), a first name at a
  /// time: what is built for the check then stays the size of one name's entries, where a
  /// section of services written at two paths each shares every first name. A table apart is
  /// one of them with all its members: once its calls are computed where they stand it is no
  /// longer the tree's, whose own check would not see it.
  bool overlapping() const {
    if (!shared_roots_) return false;
    auto root_of = [this](std::uint32_t entry) { return names_[entries_[entry].names_at]; };
    std::vector<std::uint32_t> shared;  // the entries, in order within each first name
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].kind != Entry::Kind::Computed && name_uses_.find(root_of(i))->entries >= 2) shared.push_back(i);
    }
    std::stable_sort(shared.begin(), shared.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return root_of(a) < root_of(b); });
    for (std::size_t from = 0, to = 0; from < shared.size(); from = to) {
      for (to = from; to < shared.size() && root_of(shared[to]) == root_of(shared[from]); ++to) {
      }
      const std::span<const std::uint32_t> group(shared.data() + from, to - from);
      if (!may_meet(group)) continue;
      DataSection section;
      for (const std::uint32_t at : group) {
        const Entry& e = entries_[at];
        std::vector<std::string> path(names_.begin() + e.names_at, names_.begin() + e.names_at + e.segments);
        switch (e.kind) {
          case Entry::Kind::Property:
            section.entries.emplace_back(
                DataEntry::SimpleProperty{std::move(path.front()), std::nullopt, AstValue(AstValue::Null{}), {}});
            break;
          case Entry::Kind::Table:
          case Entry::Kind::Split: {
            std::vector<PropertyAssignment> members;
            for (std::uint32_t m = 0; m < e.members; ++m) {
              members.push_back(PropertyAssignment{std::string(names_[e.names_at + e.segments + m]), std::nullopt,
                                                   AstValue(AstValue::Null{}), {}});
            }
            section.entries.emplace_back(DataEntry::TableProperty{std::move(path), std::move(members), {}});
            break;
          }
          case Entry::Kind::Group:
            section.entries.emplace_back(DataEntry::GroupArray{std::move(path), {}, {}});
            break;
          case Entry::Kind::Computed:
            break;
        }
      }
      if (writes_overlap(section)) return true;
    }
    return false;
  }

  /// Whether entries of one first name may write on, above or inside one another, told from
  /// their paths alone, so that the check's entries are built only for names where they may:
  /// two entries at one path; a table's member, or a group array, on the path or above the
  /// path of another. A flat name's value lies above everything its first name holds, and a
  /// large group is left to the check. Where this says no, the check would say no.
  bool may_meet(std::span<const std::uint32_t> group) const {
    constexpr std::size_t kComparedPairwise = 8;
    if (group.size() > kComparedPairwise) return true;
    auto path = [this](const Entry& e) {
      return std::span<const std::string_view>(names_.data() + e.names_at, e.segments);
    };
    // Whether `x`'s values lie on or above `y`'s path, `y`'s path being the longer.
    auto above = [&](const Entry& x, const Entry& y) {
      const auto px = path(x);
      const auto py = path(y);
      if (py.size() <= px.size() || !std::equal(px.begin(), px.end(), py.begin())) return false;
      if (x.kind == Entry::Kind::Group) return true;
      const auto members = names_.begin() + x.names_at + x.segments;
      return std::find(members, members + x.members, py[px.size()]) != members + x.members;
    };
    for (std::size_t i = 0; i < group.size(); ++i) {
      const Entry& a = entries_[group[i]];
      if (a.kind == Entry::Kind::Property) return true;
      for (std::size_t j = i + 1; j < group.size(); ++j) {
        const Entry& b = entries_[group[j]];
        if (b.kind == Entry::Kind::Property) return true;
        const auto pa = path(a);
        const auto pb = path(b);
        if (std::equal(pa.begin(), pa.end(), pb.begin(), pb.end()) || above(a, b) || above(b, a)) return true;
      }
    }
    return false;
  }

  /// Whether the writes of an eager read may have overlapped, read off the store they made
  /// (the same answer as `writes_overlap` wherever that says "overlap"). Names are
  /// identifiers here, so two writes meet in one of two ways only:
  /// - on one key: a key written twice, or a table stored where a key was (the writer tells);
  /// - one above the other without sharing a key: a table or group array at a dotted path
  ///   below a key that is not a table's path (`t: b = { x = 1 }` then `t.b.c:: 2`, in either
  ///   order). Such a key is a whole value or lies in one, and whichever came later replaced
  ///   part of the other. A table's own path above replaces nothing (its members are keys of
  ///   their own), which is why tables nested under tables and group arrays under tables of
  ///   one first name pass.
  /// The paths below anything are the dotted table and group-array paths; those of one
  /// segment have nothing above them. Each path above one of them that is not known for a
  /// table's is in `paths_above_` (`note_path_above`): one that is a key of the store may
  /// be a table's path all the same (a table read earlier, apart, or later), and is taken
  /// for an overlap, which the read holding every entry then tells exactly. A path written
  /// twice (a table's, a group array's, a flat name) is a key written twice.
  bool eager_overlap() {
    if (eager_writer().rewrote()) return true;
    return std::any_of(paths_above_.begin(), paths_above_.end(),
                       [this](std::string_view above) { return map_.contains(above); });
  }

  Tokens& in_;
  /// Per depth of nesting: the items, and the members, of the container being read there.
  std::vector<DataValue> item_scratch_[kMaxLiteralNesting + 1];
  std::vector<std::pair<std::string_view, DataValue>> member_scratch_[kMaxLiteralNesting + 1];
  /// Set where a check ends the read early (a path too long to look past).
  bool failed_ = false;
  /// About how many keys the store gets (as `expected_keys` counts them).
  std::size_t keys_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::string_view> names_;  // views of the token texts
  std::vector<DataValue> values_;
  std::vector<DataList> groups_;
  /// Keyed by first names, and by dotted paths kept as text in `joined_paths_`.
  NameUses name_uses_;
  /// Made at the first dotted path not written whole: an empty deque allocates, and most
  /// sources have none.
  std::optional<std::deque<std::string>> joined_paths_;
  /// An eager read's: the tables read last whose paths nest, outermost first; the paths
  /// above dotted paths that are not known for tables', and where those of the last entry
  /// that noted any begin (see `note_path_above`).
  std::vector<std::string_view> tables_above_;
  std::vector<std::string_view> paths_above_;
  std::size_t last_noted_ = 0;
  bool shared_roots_ = false;
  /// An eager read's store and its writer; the entries read and not written yet.
  bool eager_;
  std::size_t held_entries_ = 0;
  FlatMap map_;
  std::optional<StoreWriter> writer_;
  bool overlapped_ = false;
  bool mixed_;
  bool grouped_before_ = false;
  bool in_entries_ = false;  // the read came past the section's '('
  Stop stop_;
  /// A read from the text's: where each entry begins (its name's offset), the last the one
  /// it stopped at.
  std::vector<std::uint32_t> entry_offsets_;
  std::vector<EntryRange> ranges_;  // a mixed read's, one per entry
  std::vector<SplitMember> split_members_;  // a mixed read's, in order
  Token close_;  // the section's ')'
  std::vector<Token> held_;
  std::vector<HeldRun> held_runs_;
  ReadApart read_apart_;
  /// Of a mixed read: the entries read, and those whose tokens were kept for the tree.
  std::size_t mixed_read_ = 0;
  std::size_t mixed_kept_ = 0;
  std::size_t mixed_computed_ = 0;  // entries computed where they stand (`kept_for_the_tree`)
  /// Of a mixed read: the literal entries that entries left to the tree read, which go there
  /// too; whether the entry under way is under a name those read; the entries left to the
  /// tree that read only names no literal entry bore when they were read, by the first such
  /// name, and that name of the entry under way.
  std::size_t mixed_pulled_ = 0;
  std::optional<std::vector<std::string_view>> functions_apart_;  // see `set_functions_apart`
  bool root_read_ = false;
  ViewTable<std::uint32_t> readers_waiting_;
  std::string_view unborne_read_;
  bool gave_way_ = false;
  static constexpr std::size_t kGiveWaySample = 64;
  static constexpr std::size_t kComputedWeight = 3;  // see `kept_for_the_tree`
  std::vector<NameSignature> signatures_;
  std::optional<bool> overlap_;  // `overlapping()`, once the names' uses are let go
  bool repeated_path_ = false;   // the entry under way names a path a table or group has
};

/// Reads the literal DATA of `make()`'s tokens eagerly, and once more holding every entry
/// when the writes may overlap.
template <class Tokens, class MakeTokens>
std::optional<FlatMap> read_literal(MakeTokens&& make) {
  {
    Tokens tokens = make();
    LiteralReader<Tokens> eager(tokens, true);
    std::optional<FlatMap> map = eager.read();
    if (map || !eager.overlapped()) return map;
  }
  Tokens tokens = make();
  return LiteralReader<Tokens>(tokens, false).read();
}

// A character of a word a text may name a DATA key with: letters, digits, '_' and any byte
// of a multi-byte character.
inline bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace zelk::literal_reading
