// The mixed road (see mixed_road.h): the mixed read of DATA, the split of its entries between
// the store and the tree, and the compile of what is left to the tree.
#include "Runtime/mixed_road.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Common/text_hash.h"
#include "Common/utf8.h"
#include "Common/view_table.h"
#include "Compiler/Core/Tokenizer/section_markers.h"
#include "Compiler/Core/general_parser.h"
#include "Runtime/literal_reader.h"
#include "Runtime/mixed_calls.h"
#include "Runtime/mixed_imports.h"
#include "Runtime/resolution_stages.h"
#include "Runtime/store_heap.h"
#include "Runtime/whole_road.h"

namespace zelk {

// The reader this road shares with the other.
using namespace literal_reading;

namespace {

// The words a text may name a DATA key with: its runs of letters, digits and '_'.
template <class Add>
void words_of(std::string_view text, Add&& add) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !word_char(text[at])) ++at;
    const std::size_t from = at;
    while (at < text.size() && word_char(text[at])) ++at;
    if (at > from) add(text.substr(from, at - from));
  }
}

// The names `tokens` may read DATA values by: each dotted name (`a.b.c`, as its segments)
// that is not written as a key (followed by '=', ':' or '::') or called (followed by '('),
// and each word of an interpolated text (whose expressions it holds) as a name of its own.
// A plain string reads nothing: the only names a DATA value is found by are those written
// as names (a string may index a value, `t[key]` or `t.get(key)`, that a name reads whole).
// With `bound` (the functions' own variables), a declaration's name, the parameters of a
// lambda and every name `bound` holds at its place read nothing, and an interpolated text
// reads none of the words bound where it stands, unless it names DATA itself. A name that
// begins with DATA (`DATA.host`) keeps that segment: see `rooted_name`.
// A name written from the section's root, `DATA.host`, reads the root entry `host` (or what
// lies below it), or a value below a key named DATA that holds the rest of the name (a table
// `t.DATA: host = …` read as `DATA.host`, or a root table `DATA: host = …`): never a table
// that merely holds `host`. Its first name read from the root, or empty for any other name.
std::string_view rooted_name(const std::vector<std::string_view>& name) {
  return name.size() > 1 && name.front() == "DATA" ? name[1] : std::string_view();
}

void read_names(std::span<const Token> tokens, NamesRead& out, const BoundNames* bound = nullptr) {
  auto is_symbol = [](const Token& t, char c) { return t.token_type.is_symbol(c); };
  auto bound_at = [&](std::unordered_set<std::uint64_t> BoundNames::*set, const Token& t) {
    return bound != nullptr && (bound->*set).contains(place_key(t.line, t.column));
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind() == TokenKind::InterpolatedString) {
      const std::vector<std::string>* own = nullptr;
      if (bound != nullptr) {
        auto it = bound->interpolations.find(place_key(t.line, t.column));
        if (it != bound->interpolations.end()) own = &it->second;
      }
      std::vector<std::string_view> words;
      bool names_data = false;
      words_of(t.token_type.text(), [&](std::string_view word) {
        names_data |= word == "DATA";
        words.push_back(word);
      });
      for (std::string_view word : words) {
        if (own == nullptr || names_data || std::find(own->begin(), own->end(), word) == own->end()) out.add({word});
      }
      continue;
    }
    if (bound_at(&BoundNames::declarations, t) && is_symbol(t, '~')) {
      if (i + 1 < tokens.size() && tokens[i + 1].kind() == TokenKind::Identifier) ++i;
      continue;
    }
    if (is_symbol(t, '(') && bound_at(&BoundNames::lambdas, t)) {
      // The parameter list, up to its ')'.
      std::size_t depth = 0;
      for (; i < tokens.size(); ++i) {
        if (is_symbol(tokens[i], '(')) ++depth;
        if (is_symbol(tokens[i], ')') && --depth == 0) break;
      }
      continue;
    }
    if (t.kind() != TokenKind::Identifier) continue;
    // A lone name written as a key or called reads nothing: most names of computed values
    // are such, and are passed over without a chain of their own.
    if (i + 1 < tokens.size()) {
      const Token& next = tokens[i + 1];
      if (is_symbol(next, '=') || is_symbol(next, ':') || is_symbol(next, '(') ||
          next.kind() == TokenKind::DoubleColon) {
        continue;
      }
    }
    const bool own_variable = bound_at(&BoundNames::names, t);
    std::vector<std::string_view> chain{t.token_type.text()};
    while (i + 2 < tokens.size() && is_symbol(tokens[i + 1], '.') && names_key(tokens[i + 2])) {
      chain.push_back(tokens[i + 2].token_type.text());
      i += 2;
    }
    if (own_variable) continue;
    const Token* after = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
    if (after != nullptr && is_symbol(*after, '(') && chain.size() > 1) {
      // A method called on a dotted name (`big.length()`) reads the value it is called on.
      chain.pop_back();
    } else if (after != nullptr && (is_symbol(*after, '=') || is_symbol(*after, ':') || is_symbol(*after, '(') ||
                                    after->kind() == TokenKind::DoubleColon)) {
      continue;
    }
    out.add(std::move(chain));
  }
}

std::size_t hash_of(const std::vector<std::string_view>& name) {
  std::size_t h = name.size();
  for (std::string_view segment : name) h = h * 0x9E37'79B9'7F4A'7C15ull + text_hash(segment);
  return h;
}

}  // namespace

void NamesRead::add(std::vector<std::string_view> name) {
  const std::size_t h = hash_of(name);
  for (auto [at, end] = by_hash_.equal_range(h); at != end; ++at) {
    if (names_[at->second] == name) return;
  }
  by_hash_.emplace(h, static_cast<std::uint32_t>(names_.size()));
  names_.push_back(std::move(name));
}

void NamesRead::clear() {
  names_.clear();
  by_hash_.clear();
}

void names_read_in(std::span<const Token> tokens, NamesRead& out, const BoundNames* bound) {
  read_names(tokens, out, bound);
}

// A mixed read and what it read from: a list of tokens, or a stream of them.
struct MixedLiteralData::State {
  virtual ~State() = default;
  virtual std::vector<Entry>& entries() = 0;
  virtual const std::vector<MixedEntryRange>& ranges() const = 0;
  virtual const std::vector<MixedSplitMember>& split_members() const = 0;
  virtual std::size_t keys() const = 0;
  virtual bool literal_overlap() const = 0;
  virtual const Token& data_token() const = 0;
  virtual const Token& open_token() const = 0;
  virtual const Token& close_token() const = 0;
  virtual void write_mixed(StoreWriter& writer, const WriteComputed& write_computed) = 0;
  /// The tokens from `begin` to `end` (positions) of the `entry`-th entry; nullopt where
  /// they cannot be had (then `failed`).
  virtual std::optional<std::span<const Token>> tokens_of(std::size_t entry, std::uint32_t begin, std::uint32_t end) = 0;
  /// Whether the `entry`-th entry may hold a name whose signature is `name` (its tokens tell
  /// for certain).
  virtual bool may_hold(std::size_t, const NameSignature&) const { return true; }
  /// Lets go of the tokens and of what only the tree's making needs.
  virtual void let_go_of_tokens() = 0;
  /// The entries read whole as MixedCalls may take them, whose tokens were not kept (a read
  /// from a stream of a source whose functions come first); null where none were.
  virtual CallShapes* call_shapes() { return nullptr; }
  NamesRead names;  // read by the computed values and `readers`
  /// The bare names found at a root entry (`leave_readers`).
  ViewTable<bool> at_root;
  /// The number of each entry's first name, the same for the entries of a name, counted from
  /// 0 (`leave_readers`): the choice of the entries left to the general route keeps its
  /// tables by first name as lists by that number.
  std::vector<std::uint32_t> root_ids;
  /// How many entries left to the general route bear each first name, by its number.
  std::vector<std::uint32_t> left_per_root;
  /// The tables apart that share their first name (their entries, in order).
  std::vector<std::uint32_t> apart_beside_others;
  /// The members of every entry `tree_entries` gives, each entry's a run of them.
  std::vector<MixedLiteralData::TreeMember, store_heap::ListAllocator<MixedLiteralData::TreeMember>> tree_members;
  bool failed = false;
};

namespace {

template <class Tokens>
struct ReaderState : MixedLiteralData::State {
  template <class... Args>
  explicit ReaderState(Args&&... args) : in(std::forward<Args>(args)...), reader(in, false, true) {}
  std::vector<Entry>& entries() override { return reader.entries(); }
  const std::vector<MixedEntryRange>& ranges() const override { return reader.ranges(); }
  const std::vector<MixedSplitMember>& split_members() const override { return reader.split_members(); }
  std::size_t keys() const override { return reader.keys(); }
  bool literal_overlap() const override { return reader.literal_overlap(); }
  const Token& data_token() const override { return reader.data_token(); }
  const Token& open_token() const override { return reader.open_token(); }
  const Token& close_token() const override { return reader.close_token(); }
  void write_mixed(StoreWriter& writer, const MixedLiteralData::WriteComputed& write_computed) override {
    reader.write_mixed(writer, write_computed);
  }
  void let_go_of_tokens() override {
    reader.let_go_of_ranges();
    // Each list goes with its block: `= {}` on a vector only empties it (its initializer-list
    // assignment), keeping the block until the read ends.
    names = {};
    decltype(root_ids)().swap(root_ids);
    decltype(left_per_root)().swap(left_per_root);
    decltype(tree_members)().swap(tree_members);
  }
  Tokens in;
  LiteralReader<Tokens> reader;
};

struct ListState final : ReaderState<TokenList> {
  ListState(std::span<const Token> tokens_, const Token& end) : ReaderState(tokens_, end), tokens(tokens_) {}
  std::optional<std::span<const Token>> tokens_of(std::size_t, std::uint32_t begin, std::uint32_t end) override {
    return tokens.subspan(begin, end - begin);
  }
  std::span<const Token> tokens;
};

// A read from a stream keeps the tokens of the entries it left to the general route as it
// read them; an entry it read that is left there later (one a name reads) is lexed again
// from where it begins.
struct StreamState final : ReaderState<DataStream> {
  StreamState(std::string_view source, const ErrorManagerSettings& settings_, SharedErrorManager scratch_)
      : ReaderState(source, settings_, scratch_), settings(settings_), scratch(std::move(scratch_)) {}

  std::optional<std::span<const Token>> tokens_of(std::size_t entry, std::uint32_t begin, std::uint32_t end) override {
    // Asked for in the order of the text most of the time: the run after the last one found
    // is tried first.
    const std::vector<HeldRun>& runs = reader.held_runs();
    auto within = [&](std::size_t r) { return r < runs.size() && runs[r].begin <= begin && end <= runs[r].end; };
    std::size_t r = last_run + 1;
    if (!within(r) && !within(r = last_run)) {
      auto after = std::upper_bound(runs.begin(), runs.end(), begin,
                                    [](std::uint32_t at, const HeldRun& run) { return at < run.begin; });
      r = static_cast<std::size_t>(after - runs.begin()) - 1;
    }
    if (within(r)) {
      last_run = r;
      return std::span<const Token>(reader.held()).subspan(runs[r].at + (begin - runs[r].begin), end - begin);
    }
    const MixedEntryRange& range = reader.ranges()[entry];
    auto again = read_again.find(entry);
    if (again == read_again.end()) {
      std::optional<std::vector<Token>> tokens = lex_again(entry, range);
      if (!tokens) {
        failed = true;
        return std::nullopt;
      }
      again = read_again.emplace(entry, std::move(*tokens)).first;
    }
    return std::span<const Token>(again->second).subspan(begin - range.begin, end - begin);
  }

  bool may_hold(std::size_t entry, const NameSignature& name) const override {
    return reader.signatures()[entry].holds(name);
  }
  void let_go_of_tokens() override {
    ReaderState::let_go_of_tokens();
    in.let_go();
    read_again = {};
    lexer.reset();
    shapes.reset();
  }
  CallShapes* call_shapes() override { return shapes ? &*shapes : nullptr; }

  /// Reads the entries left whole as MixedCalls may take them (`CallShapes`), without
  /// keeping their tokens.
  void read_calls_apart(std::vector<std::string_view> functions, FunctionTypes types) {
    shapes.emplace(std::move(functions), std::move(types));
    shapes->reserve_for(in.source().size());
    reader.set_read_apart([this](std::uint32_t entry, std::uint32_t begin, std::span<const Token> tokens, bool member) {
      return member ? shapes->read_member(entry, begin, tokens) : shapes->read(entry, tokens);
    });
  }

  // The tokens of the `entry`-th entry lexed again from where it begins, as many as the
  // read took; nullopt where they do not begin where they did or the lexer reports.
  std::optional<std::vector<Token>> lex_again(std::size_t entry, const MixedEntryRange& range) {
    const std::vector<TextPlace>& places = in.entry_places();
    if (entry >= places.size()) return std::nullopt;
    const TextPlace place = places[entry];
    if (!lexer) lexer = std::make_unique<Lexer>(in.source(), settings, scratch);
    lexer->set_current_section(SectionKind::Data);
    ScanState at{place.offset, in.source().size(), place.line, place.offset - (place.column - 1)};
    const std::size_t count = range.end - range.begin;
    std::vector<Token> out;
    out.reserve(count);
    constexpr std::size_t kBatch = 64;
    Token batch[kBatch];
    for (bool ended = false; out.size() < count && !ended;) {
      const std::size_t read =
          lexer->next_in_stream(at, std::span<Token>(batch, std::min(kBatch, count - out.size())), ended);
      for (std::size_t i = 0; i < read; ++i) {
        const Token& t = batch[i];
        if (t.kind() == TokenKind::Comment) continue;
        if (t.kind() == TokenKind::Error || t.token_type.is_section()) return std::nullopt;
        out.push_back(t);
      }
    }
    if (out.size() != count || scratch->has_errors() || out.front().line != place.line ||
        out.front().column != place.column) {
      return std::nullopt;
    }
    return out;
  }

  ErrorManagerSettings settings;
  SharedErrorManager scratch;
  /// Lexes entries again; the tokens it gave view its buffers (the texts of strings with
  /// escapes), so it lives as long as the read.
  std::unique_ptr<Lexer> lexer;
  std::unordered_map<std::size_t, std::vector<Token>> read_again;
  std::size_t last_run = 0;
  std::optional<CallShapes> shapes;
};

}  // namespace

MixedLiteralData::MixedLiteralData(std::unique_ptr<State> state) : state_(std::move(state)) {}
MixedLiteralData::MixedLiteralData(MixedLiteralData&&) noexcept = default;
MixedLiteralData& MixedLiteralData::operator=(MixedLiteralData&&) noexcept = default;
MixedLiteralData::~MixedLiteralData() = default;

void MixedLiteralData::add_readers(std::span<const Token> readers, const BoundNames* bound) {
  read_names(readers, state_->names, bound);
}

void MixedLiteralData::leave_readers(std::span<const Token> readers, const BoundNames* bound,
                                     std::span<const std::string_view> apart_functions,
                                     const std::function<bool(std::string_view)>& root_elsewhere) {
  using Kind = Entry::Kind;
  auto& entries = state_->entries();
  const auto& ranges = state_->ranges();
  const auto& split_members = state_->split_members();
  auto tokens_of = [&](std::size_t entry, std::uint32_t begin, std::uint32_t end) {
    return state_->tokens_of(entry, begin, end).value_or(std::span<const Token>());
  };
  NamesRead& read = state_->names;
  read_names(readers, read, bound);
  // The first names of the entries left to the general route (`chosen`), how many entries
  // are left of each (`left`) and how many entries have each (read for the tables apart):
  // lists by the name's number, each entry's first name numbered once here (a name or more
  // for every table of a large section, in one table sized once).
  std::vector<std::uint32_t>& root_ids = state_->root_ids;
  root_ids.resize(entries.size());
  std::size_t root_count = 0;
  {
    ViewTable<std::uint32_t> numbered;
    numbered.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto [id, added] = numbered.try_emplace(ranges[i].root);
      if (added) id = static_cast<std::uint32_t>(root_count++);
      root_ids[i] = id;
    }
  }
  std::vector<char> chosen(root_count, 0);
  std::vector<std::uint32_t> left(root_count, 0);
  std::size_t chosen_count = 0;
  auto choose = [&](std::size_t i, bool counted) {
    const std::uint32_t id = root_ids[i];
    if (!chosen[id]) ++chosen_count;
    chosen[id] = 1;
    if (counted) ++left[id];
  };
  std::vector<std::uint32_t> root_entries;
  if (std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.kind == Kind::Split; })) {
    root_entries.assign(root_count, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) ++root_entries[root_ids[i]];
  }
  // An entry read as calls with literal arguments and literals reads no name.
  const CallShapes* shapes = state_->call_shapes();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != Kind::Computed) continue;
    choose(i, true);
    if (shapes != nullptr && shapes->holds(static_cast<std::uint32_t>(i))) continue;
    read_names(tokens_of(i, ranges[i].begin, ranges[i].end), read);
  }
  // A table apart's computed members follow each other: its first name goes in once.
  std::size_t last_entry = entries.size();
  for (const auto& member : split_members) {
    if (member.entry != std::exchange(last_entry, member.entry)) choose(member.entry, true);
    if (shapes != nullptr && shapes->member(member.entry, member.begin) != nullptr) continue;
    read_names(tokens_of(member.entry, member.begin, member.end), read);
  }
  const std::vector<std::vector<std::string_view>>& names = read.list();
  // A name read from the root (`DATA.host`) reads the entries of that first name; a key named
  // DATA that holds the rest of it is found by the name whole, as any other name, and a root
  // entry named DATA is taken whatever it holds.
  ViewTable<bool> rooted;
  for (const auto& name : names) {
    if (const std::string_view root = rooted_name(name); !root.empty()) {
      rooted.try_emplace(root);
      rooted.try_emplace(name.front());
    }
  }
  // A bare name that a root entry bears as its whole path (`host` beside `host = …`) is found
  // there before anywhere else, so it reads the entries of that first name, not every table
  // holding `host`; but a table apart's function or value may read its own literal members
  // by such a name, so tables apart are still looked at for it (`at_root`, below).
  ViewTable<bool> root_paths;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind != Kind::Computed && entries[i].segments == 1) root_paths.try_emplace(ranges[i].root);
  }
  ViewTable<bool>& at_root = state_->at_root;
  std::vector<std::vector<std::string_view>> matched;
  matched.reserve(names.size());
  for (const auto& name : names) {
    if (name.size() == 1 && name.front() != "DATA" &&
        (root_paths.contains(name.front()) || (root_elsewhere && root_elsewhere(name.front())))) {
      rooted.try_emplace(name.front());
      at_root.try_emplace(name.front());
    } else {
      matched.push_back(name);
    }
  }
  // Each segment of a name read gets a bit; an entry is read by a name when its keys (the
  // only names a literal entry holds) include every segment of it: a name matches by its
  // whole path, its last segments or its first name, each of which needs them all.
  std::unordered_map<std::string_view, std::size_t> bits;
  for (const auto& name : matched) {
    for (std::string_view segment : name) bits.emplace(segment, bits.size());
  }
  constexpr std::size_t kBits = 64;
  const bool any_word = bits.size() > kBits;  // too many to tell apart: any key read counts
  std::vector<std::uint64_t> wanted;
  for (const auto& name : matched) {
    std::uint64_t mask = 0;
    for (std::string_view segment : name) {
      const std::size_t bit = bits.at(segment);
      if (bit < kBits) mask |= std::uint64_t{1} << bit;
    }
    wanted.push_back(mask);
  }
  // What a read from a stream knows of each entry's names without its tokens: a name (or,
  // with too many to tell apart, a segment) an entry does not hold by its signature, it
  // does not hold.
  std::vector<NameSignature> signatures;
  if (any_word) {
    for (const auto& [segment, bit] : bits) signatures.emplace_back().add(segment);
  } else {
    for (const auto& name : matched) {
      NameSignature& signature = signatures.emplace_back();
      for (std::string_view segment : name) signature.add(segment);
    }
  }
  // Each entry is tried against every signature: past this many, the tries would cost more
  // than reading the entry's own keys, so every entry is looked at (lexed again) instead.
  constexpr std::size_t kMaxSignatures = 32;
  // A table apart is read by its path and literal members: the names its computed members
  // hold are theirs to read, and the members themselves go to the general route anyway.
  auto split = split_members.begin();
  // Calls `key` with each key of the i-th entry that it holds literally (its tokens `tokens`,
  // the computed members of a table apart passed over), from `member` (its first split member
  // on) until `key` says it has found one.
  auto find_literal_key = [&](std::size_t i, std::span<const Token> tokens, auto member, auto&& key) {
    const auto& range = ranges[i];
    for (std::uint32_t k = range.begin; k < range.end; ++k) {
      if (member != split_members.end() && member->entry == i && k == member->begin) {
        k = member->end - 1;
        ++member;
        continue;
      }
      const Token& t = tokens[k - range.begin];
      if (names_key(t) && key(t.token_type.text())) return true;
    }
    return false;
  };
  auto read_by_a_name = [&](std::size_t i) {
    const auto& range = ranges[i];
    while (split != split_members.end() && split->entry < i) ++split;
    if (at_root.size() > 0 && entries[i].kind == Kind::Split) {
      // Its literal members, by the names found at the root too.
      const std::span<const Token> tokens = tokens_of(i, range.begin, range.end);
      if (tokens.empty()) return true;  // given up (`failed`)
      if (find_literal_key(i, tokens, split, [&](std::string_view key) { return at_root.contains(key); })) return true;
    }
    if (bits.empty()) return false;
    if (signatures.size() <= kMaxSignatures &&
        std::none_of(signatures.begin(), signatures.end(),
                     [&](const NameSignature& name) { return state_->may_hold(i, name); })) {
      return false;
    }
    const std::span<const Token> tokens = tokens_of(i, range.begin, range.end);
    if (tokens.empty()) return true;  // given up (`failed`)
    std::uint64_t keys = 0;
    if (find_literal_key(i, tokens, split, [&](std::string_view key) {
          auto bit = bits.find(key);
          if (bit == bits.end()) return false;
          if (any_word) return true;
          keys |= std::uint64_t{1} << bit->second;
          return false;
        })) {
      return true;
    }
    return std::any_of(wanted.begin(), wanted.end(), [keys](std::uint64_t mask) { return (keys & mask) == mask; });
  };
  if (!bits.empty() || at_root.size() > 0 || rooted.size() > 0) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].kind == Kind::Computed || (!rooted.contains(ranges[i].root) && !read_by_a_name(i))) continue;
      // A table apart is counted already.
      choose(i, entries[i].kind != Kind::Split);
      entries[i].kind = Kind::Computed;
    }
  }
  // With nothing left over, the first entry stands for the section, so that the stages that
  // run for a DATA section (and log that they ran) run as they would for the whole.
  if (chosen_count == 0 && !entries.empty()) choose(0, false);
  const std::vector<char> apart = apart_beside_others(chosen, root_entries, apart_functions);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t id = root_ids[i];
    if (entries[i].kind == Kind::Computed || !chosen[id]) continue;
    // A table apart stays apart when it is the only entry of its first name.
    if (entries[i].kind == Kind::Split && root_entries[id] == 1) continue;
    if (!apart.empty() && apart[id]) {
      if (entries[i].kind == Kind::Split) state_->apart_beside_others.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    if (entries[i].kind != Kind::Split) ++left[id];
    entries[i].kind = Kind::Computed;
  }
  state_->left_per_root = std::move(left);
}

std::vector<char> MixedLiteralData::apart_beside_others(const std::vector<char>& chosen,
                                                       const std::vector<std::uint32_t>& root_entries,
                                                       std::span<const std::string_view> functions) {
  // Tables apart that share their first name with other tables (`svc:` and `svc.limits:`,
  // each with a computed member) stay apart, and those other tables literal, where every
  // computed member of them is a call the mixed calls take: then none of them reaches the
  // tree, whose analysis would compare them with each other, and they are stored as the
  // same tables written as literals are. Any other entry of that name (a computed one, one a
  // name reads, a flat property or a group array), or a computed member of another kind,
  // sends them all to the tree.
  // By the first names' numbers.
  using Kind = Entry::Kind;
  if (functions.empty() || root_entries.empty()) return {};
  const auto& entries = state_->entries();
  const std::vector<std::uint32_t>& root_ids = state_->root_ids;
  // Whether an entry shares its first name with another, one of that name being left.
  auto shared = [&](std::size_t i) {
    const std::uint32_t id = root_ids[i];
    return root_entries[id] > 1 && chosen[id];
  };
  std::vector<char> apart(chosen.size(), 0);
  std::vector<char> refused(chosen.size(), 0);
  bool any_apart = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!shared(i)) continue;
    const Kind kind = entries[i].kind;
    if (kind == Kind::Split) {
      apart[root_ids[i]] = 1;
      any_apart = true;
    } else if (kind != Kind::Table) {
      refused[root_ids[i]] = 1;
    }
  }
  if (!any_apart) return {};
  // A member read as a call without its tokens kept is told by its call.
  const CallShapes* shapes = state_->call_shapes();
  ViewTable<bool> segments;
  for (const auto& name : state_->names.list()) {
    for (std::string_view segment : name) segments.try_emplace(segment);
  }
  for (const auto& member : state_->split_members()) {
    const std::uint32_t id = root_ids[member.entry];
    if (!shared(member.entry) || refused[id]) continue;
    if (const mixed_calls::Shape* shape = shapes != nullptr ? shapes->member(member.entry, member.begin) : nullptr) {
      if (!shapes->may_take(*shape, functions, segments, nullptr)) refused[id] = 1;
      continue;
    }
    const std::span<const Token> tokens =
        state_->tokens_of(member.entry, member.begin, member.end).value_or(std::span<const Token>());
    if (tokens.empty() || !writes_call_apart(tokens, functions, segments)) refused[id] = 1;
  }
  std::vector<char> out(chosen.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t id = root_ids[i];
    if (shared(i) && apart[id] && !refused[id]) out[id] = 1;
  }
  return out;
}

bool MixedLiteralData::read_at_root(std::string_view name) const { return state_->at_root.contains(name); }

bool MixedLiteralData::apart_beside_others(const TreeEntry& entry) const {
  const auto& kept = state_->apart_beside_others;
  return std::binary_search(kept.begin(), kept.end(), entry.entry);
}

std::vector<MixedLiteralData::TreeEntry> MixedLiteralData::tree_entries() {
  std::vector<TreeEntry> out;
  const auto& entries = state_->entries();
  const auto& ranges = state_->ranges();
  const auto& split_members = state_->split_members();
  auto split = split_members.begin();
  // Never more than the read's split members, so the runs handed out never move.
  auto& members = state_->tree_members;
  members.clear();
  members.reserve(split_members.size());
  // Counted first: where every entry is a call, the list is as long as the section, and
  // growing it would move every entry made so far again and again.
  out.reserve(static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
    return e.kind == Entry::Kind::Computed || e.kind == Entry::Kind::Split;
  })));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry::Kind kind = entries[i].kind;
    if (kind != Entry::Kind::Computed && kind != Entry::Kind::Split) continue;
    TreeEntry& entry = out.emplace_back();
    entry.entry = static_cast<std::uint32_t>(i);
    entry.root = ranges[i].root;
    const std::vector<std::uint32_t>& bearing = state_->left_per_root;
    entry.alone = i < state_->root_ids.size() && bearing[state_->root_ids[i]] == 1;
    if (kind == Entry::Kind::Computed) {
      entry.tokens = {ranges[i].begin, ranges[i].end};
      continue;
    }
    while (split != split_members.end() && split->entry < i) ++split;
    // The path and its ':' are the tokens before the first member's name: a name and a '.'
    // per segment after the first, and the ':'.
    entry.tokens = {ranges[i].begin, ranges[i].begin + 2 * entries[i].segments};
    const std::size_t first = members.size();
    for (; split != split_members.end() && split->entry == i; ++split) {
      members.push_back({{split->begin, split->end}, true});
    }
    entry.members = std::span<TreeMember>(members).subspan(first);
  }
  return out;
}

std::optional<std::span<const Token>> MixedLiteralData::tokens(const TreeEntry& entry, TokenRange range) {
  return state_->tokens_of(entry.entry, range.begin, range.end);
}

bool MixedLiteralData::failed() const { return state_->failed; }

void MixedLiteralData::let_go_of_tokens() { state_->let_go_of_tokens(); }

const Token& MixedLiteralData::data_token() const { return state_->data_token(); }
const Token& MixedLiteralData::open_token() const { return state_->open_token(); }
const Token& MixedLiteralData::close_token() const { return state_->close_token(); }

std::size_t MixedLiteralData::literal_keys() const { return state_->keys(); }

bool MixedLiteralData::literal_overlap() const { return state_->literal_overlap(); }

const std::vector<std::vector<std::string_view>>& MixedLiteralData::names_read() const { return state_->names.list(); }

CallShapes* MixedLiteralData::call_shapes() { return state_->call_shapes(); }

std::vector<std::string_view> MixedLiteralData::first_names() const {
  std::vector<std::string_view> out;
  for (const auto& range : state_->ranges()) out.push_back(range.root);
  return out;
}

FlatMap MixedLiteralData::write(bool computed_overlap, std::size_t computed_keys, const WriteComputed& write_computed) {
  FlatMap map;
  StoreWriter writer(map, state_->keys() + computed_keys, computed_overlap || state_->literal_overlap());
  state_->write_mixed(writer, write_computed);
  writer.finish();
  return map;
}

void MixedLiteralData::write_into(StoreWriter& writer, const WriteComputed& write_computed) {
  state_->write_mixed(writer, write_computed);
}

std::optional<MixedLiteralData> read_mixed_literal_data(std::span<const Token> tokens, const Token& end,
                                                        bool grouped_before,
                                                        std::optional<std::vector<std::string_view>> functions_apart) {
  auto state = std::make_unique<ListState>(tokens, end);
  state->reader.set_grouped_before(grouped_before);
  if (functions_apart) state->reader.set_functions_apart(std::move(*functions_apart));
  if (!state->reader.read_section()) return std::nullopt;
  return MixedLiteralData(std::move(state));
}

namespace {

// Whether `tokens` name the `Qel` object.
bool names_qel(std::span<const Token> tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
    return t.kind() == TokenKind::Identifier && t.token_type.text() == "Qel";
  });
}

// Whether `tokens` hold an IMPORTS section: an imported file's functions are known only once
// it is read.
bool has_imports(std::span<const Token> tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind() == TokenKind::SectionImports; });
}

// The sections written after DATA in `source` that tell which calls are computed where they
// stand (functions and enums), found before the DATA is read: lexed from the first of the
// last markers of those in the text to its end, into `out`, by `lexer` (whose buffers the
// tokens view). False where what is lexed there is not only such sections (an error, a DATA
// section: the marker found stands inside DATA; an import). Only how the read counts entries
// leans on them, never what is computed: those are read again in their turn.
bool sections_after_data(std::string_view source, const ErrorManagerSettings& settings,
                         std::unique_ptr<Lexer>& lexer, std::vector<Token>& out) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t functions = kNone;
  std::size_t enums = kNone;
  const char* const text = source.data();
  for (const char* p = text; p < text + source.size(); ++p) {
    p = static_cast<const char*>(std::memchr(p, '@', static_cast<std::size_t>(text + source.size() - p)));
    if (p == nullptr) break;
    // In every spelling the lexer reads as the marker (`@quickfuncs` too).
    const std::size_t at = static_cast<std::size_t>(p - text);
    const std::string_view name = section_marker_name(source, at);
    if (ascii_iequal(name, "QUICKFUNCS")) functions = at;
    if (ascii_iequal(name, "ENUMS")) enums = at;
  }
  const std::size_t start = std::min(functions, enums);
  if (start == kNone) return false;
  SharedErrorManager scratch = silent_scratch_manager(settings);
  // From a marker that may stand inside a string or a comment, the lexer may meet escapes
  // the source's own read never does (and lines here are counted from the marker).
  const LexerWarnings untold = LexerWarnings::untold();
  lexer = std::make_unique<Lexer>(source, settings, scratch);
  ScanState at{start, source.size(), 1, start};
  constexpr std::size_t kBatch = 64;
  Token batch[kBatch];
  for (bool ended = false; !ended;) {
    const std::size_t read = lexer->next_in_stream(at, std::span<Token>(batch, kBatch), ended);
    for (std::size_t i = 0; i < read; ++i) {
      const Token& t = batch[i];
      if (t.kind() == TokenKind::Comment) continue;
      if (t.kind() == TokenKind::Error || t.kind() == TokenKind::SectionData ||
          (t.token_type.is_section() && t.kind() != TokenKind::SectionEnums &&
           t.kind() != TokenKind::SectionQuickFuncs)) {
        return false;
      }
      out.push_back(t);
    }
    if (read == 0 && !ended) return false;
  }
  if (scratch->has_errors() || out.empty()) return false;
  out.push_back(Token{TokenType::bare(TokenKind::EndOfFile), at.line, at.column(), SectionKind::NoSection});
  return true;
}

}  // namespace

std::optional<StreamedMixedData> read_streamed_mixed_data(std::string_view source,
                                                          const ErrorManagerSettings& lexer_settings,
                                                          SharedErrorManager scratch, bool* gave_way) {
  auto state = std::make_unique<StreamState>(source, lexer_settings, std::move(scratch));
  std::vector<Token> before;
  if (!state->in.start(before)) return std::nullopt;
  // Where the functions come first, and nothing before DATA keeps the calls from being taken
  // apart (an import, the `Qel` object), the entries that are calls of the functions that may
  // be taken as far as the sections before DATA tell (MixedCalls tells for certain once the
  // source is read), or values of such calls and literals, are read as the read meets them,
  // and their tokens are not kept.
  const bool functions_first = std::any_of(before.begin(), before.end(), [](const Token& t) {
    return t.kind() == TokenKind::SectionQuickFuncs;
  });
  const bool kept_out = has_imports(before) || names_qel(before);
  std::optional<BoundNames> bound;
  if (functions_first) bound = bound_names_in(before, lexer_settings);
  if (bound && !kept_out) {
    std::vector<std::string_view> functions = functions_computed_apart(before, *bound);
    if (!functions.empty()) {
      state->read_calls_apart(std::move(functions), function_types(before, *bound));
    } else {
      state->reader.set_functions_apart({});  // no call is computed where it stands
    }
  }
  // Functions written after the DATA are found before it is read too, that the read count
  // calls of those never computed apart as the tree's from the first.
  std::unique_ptr<Lexer> later_lexer;
  std::vector<Token> later;
  if (!functions_first && !kept_out && sections_after_data(state->in.source(), lexer_settings, later_lexer, later)) {
    std::vector<Token> others = before;
    others.insert(others.end(), later.begin(), later.end());
    if (!has_imports(others)) {
      const std::optional<BoundNames> later_bound = bound_names_in(others, lexer_settings);
      state->reader.set_functions_apart(later_bound && !names_qel(others)
                                            ? functions_computed_apart(others, *later_bound)
                                            : std::vector<std::string_view>());
    }
  }
  if (!state->reader.read_section()) {
    if (gave_way != nullptr) *gave_way = state->reader.gave_way();
    return std::nullopt;
  }
  std::vector<Token> after;
  if (!state->in.read_rest(after)) return std::nullopt;
  return StreamedMixedData{MixedLiteralData(std::move(state)), std::move(before), std::move(after), std::move(bound)};
}

namespace {

// The sections a source may hold beside its DATA for the mixed route: those whose meaning
// the tree of the computed entries alone carries whole, once the names an imported file's
// functions read are known (mixed_imports.h). A DLM or SECURITY section wants the whole tree.
bool mixed_route_section(TokenKind kind) {
  return kind == TokenKind::SectionEnums || kind == TokenKind::SectionQuickFuncs ||
         kind == TokenKind::SectionImports;
}

// Whether the value resolution of `stages` is the standard one (tests put their own in place,
// which know nothing of calls computed apart from the tree).
bool resolves_by_default(const CompileStages& stages) {
  using Resolve = ResolutionOutcome (*)(QelScript, const SymbolTable&, const StageContext&,
                                        std::chrono::steady_clock::time_point);
  const Resolve* resolve = stages.resolve.target<Resolve>();
  return resolve != nullptr && *resolve == &run_value_resolution;
}

// `tokens` without their IMPORTS sections, whose words are aliases and paths, never names of
// DATA values.
std::vector<Token> without_imports(std::span<const Token> tokens) {
  std::vector<Token> out;
  out.reserve(tokens.size());
  bool imports = false;
  for (const Token& t : tokens) {
    if (t.token_type.is_section()) imports = t.kind() == TokenKind::SectionImports;
    if (!imports) out.push_back(t);
  }
  return out;
}

// The mixed route on its DATA read (`data`): `others` are the other sections' tokens, those
// before DATA (the first `others_before`) and those after it, ending with EndOfFile. With
// `tokens`, the list the DATA was read from, let go once the tree is parsed.
std::optional<Result<CompiledSource>> compile_mixed_read(MixedLiteralData& data_read, std::vector<Token>& others,
                                                         std::size_t others_before, std::vector<Token>* tokens,
                                                         ConfigSection& config_section, const ConfigExtraction& config,
                                                         const SharedErrorManager& error_manager,
                                                         const ErrorManagerSettings& settings,
                                                         const CompileStages& stages,
                                                         std::chrono::steady_clock::time_point started,
                                                         LiteralHead* head,
                                                         std::optional<BoundNames> known_bound = {},
                                                         std::optional<ReadQuickFuncs> known_quickfuncs = {}) {
  MixedLiteralData* const data = &data_read;
  // An imported file's functions read this DATA too: their names join the others'.
  std::optional<ImportedFunctions> imported;
  const bool imports = has_imports(others);
  if (imports) {
    imported = read_imported_functions(others, settings);
    if (!imported) return std::nullopt;
    for (const auto& file : imported->files) data->add_readers(file->functions, file->bound ? &*file->bound : nullptr);
  }
  std::optional<ReadQuickFuncs> quickfuncs_read = std::move(known_quickfuncs);  // read once, for the parse too
  const std::optional<BoundNames> bound =
      known_bound ? std::move(known_bound) : bound_names_in(others, settings, &quickfuncs_read);
  const std::vector<Token> without = imports ? without_imports(others) : std::vector<Token>();
  // The `Qel` object writes its lines to the process-wide log at once, while the stages of a
  // held compile (below: a table apart in the tree, or calls taken) write theirs once they
  // succeeded: where a function may call it, such a compile gives way to the whole one,
  // which keeps the lines in the order they came.
  bool qel_named = names_qel(others);
  if (imported) {
    for (const auto& file : imported->files) qel_named = qel_named || names_qel(file->functions);
  }
  // Calls with literal arguments are computed apart from the tree (mixed_calls.h) where the
  // standard value resolution runs for a source without imports, and the compile may be held.
  const bool calls_apart = head == nullptr && bound && resolves_by_default(stages) && !qel_named;
  const std::vector<std::string_view> apart_functions =
      calls_apart ? functions_computed_apart(others, *bound) : std::vector<std::string_view>();
  std::function<bool(std::string_view)> root_in_head;
  if (head != nullptr) root_in_head = [head](std::string_view name) { return head->took_flat(name); };
  data->leave_readers(imports ? std::span<const Token>(without) : std::span<const Token>(others),
                      bound ? &*bound : nullptr, apart_functions, root_in_head);
  if (data->failed()) return std::nullopt;
  // The entries `head` took that those left over may read: in the tree before them.
  LiteralHead::Context context;
  if (head != nullptr) {
    std::optional<LiteralHead::Context> found = head->context_for(*data);
    if (!found) return std::nullopt;
    context = std::move(*found);
  }
  const std::size_t context_entries = context.firsts.size();
  std::vector<MixedLiteralData::TreeEntry> left = data->tree_entries();
  if (left.empty()) return std::nullopt;
  // Calls with literal arguments among the members of tables apart: computed before the
  // tree's values and stored where they stand (mixed_calls.h).
  std::optional<MixedCalls> calls;
  if (calls_apart) {
    // A member's tokens as the read holds them (a streamed read lexes an entry again where it
    // let them go; where that fails, none, and the read has failed).
    auto member_tokens = [&data](const MixedLiteralData::TreeEntry& entry, MixedLiteralData::TokenRange range) {
      return data->tokens(entry, range).value_or(std::span<const Token>());
    };
    calls.emplace(member_tokens, others, *bound, data->names_read(), left, data->call_shapes());
    if (data->failed()) return std::nullopt;
    if (calls->empty()) calls.reset();
  }
  // A table apart beside others of its name is apart only if its calls were all taken.
  if (std::any_of(left.begin(), left.end(), [&](const auto& entry) { return data->apart_beside_others(entry); })) {
    return std::nullopt;
  }
  const bool holds_lines =
      calls || std::any_of(left.begin(), left.end(), [](const auto& entry) { return !entry.members.empty(); });
  if (holds_lines && qel_named) return std::nullopt;

  // The source as the tree sees it: the other sections, and DATA holding the entries left
  // over (of a table apart, its path and the members left over), each with its own tokens
  // (and so its own positions).
  std::vector<Token> kept;
  std::size_t kept_size = others.size() + context.tokens.size() + 3;
  std::size_t places = context_entries + left.size();
  for (const auto& entry : left) {
    kept_size += entry.tokens.end - entry.tokens.begin;
    places += entry.members.size();
    for (const auto& member : entry.members) {
      if (member.computed) kept_size += member.tokens.end - member.tokens.begin;
    }
  }
  kept.reserve(kept_size);
  kept.insert(kept.end(), others.begin(), others.begin() + static_cast<std::ptrdiff_t>(others_before));
  kept.push_back(data->data_token());
  kept.push_back(data->open_token());
  kept.insert(kept.end(), context.tokens.begin(), context.tokens.end());
  std::vector<Token>().swap(context.tokens);
  // Where each entry left over begins, and (of a table apart) each member left over (a
  // literal member's place is not looked at): the tree must show them where the whole
  // parse would.
  std::vector<Position> firsts = std::move(context.firsts);
  firsts.reserve(places);
  auto keep = [&](const MixedLiteralData::TreeEntry& entry, MixedLiteralData::TokenRange range) {
    const std::optional<std::span<const Token>> entry_tokens = data->tokens(entry, range);
    if (!entry_tokens || entry_tokens->empty()) return false;
    firsts.push_back(entry_tokens->front().position());
    kept.insert(kept.end(), entry_tokens->begin(), entry_tokens->end());
    return true;
  };
  for (const auto& entry : left) {
    if (!keep(entry, entry.tokens)) return std::nullopt;
    for (const auto& member : entry.members) {
      if (!member.computed) {
        firsts.emplace_back();
      } else if (!keep(entry, member.tokens)) {
        return std::nullopt;
      }
    }
  }
  kept.push_back(data->close_token());
  kept.insert(kept.end(), others.begin() + static_cast<std::ptrdiff_t>(others_before), others.end());
  std::vector<Token>().swap(others);

  SharedErrorManager scratch = silent_scratch_manager(error_manager->settings());
  bool wrote = false;
  scratch->set_log_sink([&wrote](std::string_view) { wrote = true; });
  GeneralParser parser(std::move(kept), config, settings, scratch, /*concurrent=*/false,
                       /*propagate_error_manager=*/true, /*may_hold_comments=*/false);
  if (quickfuncs_read) parser.take_read_quickfuncs(std::move(*quickfuncs_read));
  auto parsed = std::move(parser).parse();
  if (!parsed || wrote || scratch->has_errors()) return std::nullopt;
  QelScript script = std::move(parsed).value();
  if (!script.data || script.data->entries.size() != context_entries + left.size()) return std::nullopt;
  auto same = [](Position a, Position b) { return a.line == b.line && a.column == b.column; };
  auto first = firsts.begin();
  for (std::size_t i = 0; i < context_entries; ++i) {
    if (!same(script.data->entries[i].position(), *first++)) return std::nullopt;
  }
  bool apart = false;  // a table apart is in the tree
  for (std::size_t i = 0; i < left.size(); ++i) {
    DataEntry& entry = script.data->entries[context_entries + i];
    if (!same(entry.position(), *first++)) return std::nullopt;
    if (left[i].members.empty()) continue;
    auto* table = entry.as<DataEntry::TableProperty>();
    if (table == nullptr) return std::nullopt;
    apart = true;
    std::size_t parsed = 0;
    for (const auto& member : left[i].members) {
      const Position at = *first++;
      if (!member.computed) continue;
      if (parsed == table->properties.size() || !same(table->properties[parsed].position, at)) return std::nullopt;
      ++parsed;
    }
    if (parsed != table->properties.size()) return std::nullopt;
  }
  if (head != nullptr && (head->overlapped() || data->literal_overlap() || writes_overlap(*script.data))) {
    return std::nullopt;
  }

  // The token list goes before the later stages and the store add to the load's peak: what
  // is read from it now views the source and the scan's buffers.
  if (tokens != nullptr) std::vector<Token>().swap(*tokens);
  data->let_go_of_tokens();
  std::vector<MixedLiteralData::TreeEntry>().swap(left);
  std::vector<Position>().swap(firsts);
  script.config = std::move(config_section);
  // A table apart holds only its computed members, so a failure inside one may not read as
  // the whole source's would (the names an undefined one was looked for among are the
  // table's members): with one in the tree, the stages report into a scratch manager, whose
  // log lines are written out once they succeeded with nothing recorded; else the source is
  // compiled whole again, which reports as it does.
  // The same where calls were taken out of the tree: what fails among them or beside them is
  // the whole source's to report.
  const bool held = apart || calls;
  SharedErrorManager stage_manager = error_manager;
  std::vector<ErrorManager::HeldLogLine> lines;
  if (held) {
    stage_manager = silent_scratch_manager(error_manager->settings());
    stage_manager->hold_log(&lines);
  }
  // The resolution computes the calls taken, and says where the budget was spent if it was:
  // the whole compile this one may give way to then does not spend it again.
  CompileStages resolving = stages;
  if (resolves_by_default(stages)) {
    resolving.resolve = [&calls, spent = stages.spent_apart](QelScript tree, const SymbolTable& symbols,
                                                             const StageContext& context,
                                                             std::chrono::steady_clock::time_point at) {
      return run_value_resolution_with(std::move(tree), symbols, context, at,
                                       calls ? &*calls : nullptr, spent);
    };
  }
  auto finished = finish_compile(std::move(script), stage_manager, settings, resolving, started,
                                 imported ? &imported->texts : nullptr);
  if (held) {
    stage_manager->hold_log(nullptr);
    if (!finished || stage_manager->has_errors() || (calls && !calls->settle())) {
      return Result<CompiledSource>(Err(std::string(kCompileWhole)));
    }
    for (const auto& line : lines) error_manager->write_log(line.level, line.message);
  }
  if (!finished) return Result<CompiledSource>(Err(std::move(finished).error()));
  QelScript resolved = std::move(finished).value();
  auto store = store_with_entries(resolved, [&](bool overlap, std::size_t keys, const auto& write_tree_entry) {
    if (calls) {
      return data->write(overlap, keys + calls->size(), [&](std::size_t k, std::size_t member, StoreWriter& writer) {
        calls->write(k, member, writer, write_tree_entry);
      });
    }
    if (head == nullptr) return data->write(overlap, keys, write_tree_entry);
    // The entries the tree holds for reading only are in the store already.
    data->write_into(head->writer(), [&](std::size_t k, std::size_t member, StoreWriter& writer) {
      write_tree_entry(context_entries + k, member, writer);
    });
    return head->finish();
  });
  // A value no store holds (a NaN computed) fails the load where the whole road fails it:
  // when its caller flattens the tree, after the load said it compiled. The tree holds every
  // computed value, in the entries' order, so its flattening fails alike, in the same words.
  if (!store) return Result<CompiledSource>(CompiledSource{std::move(resolved), std::nullopt});
  resolved.data.reset();
  return Result<CompiledSource>(CompiledSource{std::move(resolved), std::move(store).value()});
}

}  // namespace

std::optional<Result<CompiledSource>> compile_mixed(std::vector<Token>& tokens, ConfigSection& config_section,
                                                    const ConfigExtraction& config,
                                                    const SharedErrorManager& error_manager,
                                                    const ErrorManagerSettings& settings, const CompileStages& stages,
                                                    std::chrono::steady_clock::time_point started,
                                                    LiteralHead* head) {
  if (tokens.empty() || tokens.back().kind() != TokenKind::EndOfFile) return std::nullopt;
  std::size_t data_begin = tokens.size();
  std::size_t data_end = tokens.size() - 1;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const TokenKind kind = tokens[i].kind();
    if (!tokens[i].token_type.is_section()) continue;
    if (kind == TokenKind::SectionData) {
      if (data_begin != tokens.size()) return std::nullopt;
      data_begin = i;
      continue;
    }
    if (!mixed_route_section(kind)) return std::nullopt;
    if (data_begin != tokens.size() && data_end == tokens.size() - 1) data_end = i;
  }
  if (data_begin == tokens.size()) return std::nullopt;
  // The other sections' tokens: the functions' bodies read DATA values by name.
  std::vector<Token> others;
  others.reserve(tokens.size() - (data_end - data_begin));
  others.insert(others.end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(data_begin));
  const std::size_t others_before = others.size();
  others.insert(others.end(), tokens.begin() + static_cast<std::ptrdiff_t>(data_end), tokens.end());
  // Every section is at hand before the read: which calls may be computed where they stand is
  // known (as compile_mixed_read takes them), so that the read counts a call of any other
  // function as the tree's from the first (an imported file's functions are known only later).
  std::optional<BoundNames> bound;
  std::optional<ReadQuickFuncs> quickfuncs_read;
  std::optional<std::vector<std::string_view>> apart;
  if (!has_imports(others)) {
    bound = bound_names_in(others, settings, &quickfuncs_read);
    const bool calls_apart = head == nullptr && bound && resolves_by_default(stages) && !names_qel(others);
    apart = calls_apart ? functions_computed_apart(others, *bound) : std::vector<std::string_view>();
  }
  const std::span<const Token> all(tokens);
  std::optional<MixedLiteralData> data = read_mixed_literal_data(
      all.subspan(data_begin, data_end - data_begin), tokens.back(), head != nullptr && head->grouped(), std::move(apart));
  if (!data) return std::nullopt;
  return compile_mixed_read(*data, others, others_before, &tokens, config_section, config, error_manager, settings,
                            stages, started, head, std::move(bound), std::move(quickfuncs_read));
}

bool may_take_streamed_mixed(std::string_view source) {
  static constexpr std::string_view kRefused[] = {"CONFIG", "DLM", "SECURITY"};
  return !shows_section_marker(source, kRefused);
}

std::optional<Result<CompiledSource>> compile_streamed_mixed(std::string_view source,
                                                             const ErrorManagerSettings& lexer_settings,
                                                             const SharedErrorManager& scratch,
                                                             ConfigSection& config_section,
                                                             const ConfigExtraction& config,
                                                             const SharedErrorManager& error_manager,
                                                             const ErrorManagerSettings& settings,
                                                             const CompileStages& stages,
                                                             std::chrono::steady_clock::time_point started) {
  bool gave_way = false;
  std::optional<StreamedMixedData> read = read_streamed_mixed_data(source, lexer_settings, scratch, &gave_way);
  // A read that gave way sends the source to the whole road at once: the mixed read from its
  // token list would keep the same entries for the tree.
  if (!read) return gave_way ? std::optional(Result<CompiledSource>(Err(std::string(kCompileWhole)))) : std::nullopt;
  auto taken = [](const Token& t) { return !t.token_type.is_section() || mixed_route_section(t.kind()); };
  if (!std::all_of(read->before.begin(), read->before.end(), taken) ||
      !std::all_of(read->after.begin(), read->after.end(), taken)) {
    return std::nullopt;
  }
  // The functions' own variables, where the read found them before DATA: a function section
  // after it too is refused by the whole compile, which this one then gives way to.
  std::optional<BoundNames> bound = std::move(read->bound);
  if (std::any_of(read->after.begin(), read->after.end(),
                  [](const Token& t) { return t.kind() == TokenKind::SectionQuickFuncs; })) {
    bound.reset();
  }
  std::vector<Token> others = std::move(read->before);
  const std::size_t others_before = others.size();
  others.insert(others.end(), read->after.begin(), read->after.end());
  std::vector<Token>().swap(read->after);
  return compile_mixed_read(read->data, others, others_before, nullptr, config_section, config, error_manager, settings,
                            stages, started, nullptr, std::move(bound));
}

}  // namespace zelk
