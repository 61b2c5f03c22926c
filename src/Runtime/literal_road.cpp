// The literal road: a source whose DATA holds literal values only has them read from its
// tokens (or straight from the lexer) into the store, and the later stages run on the rest.
#include "Runtime/literal_road.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Compiler/Core/Tokenizer/lexer.h"
#include "Runtime/literal_reader.h"
#include "Runtime/mixed_road.h"
#include "Runtime/whole_road.h"

namespace zelk {

// The reader this road shares with the other.
using namespace literal_reading;

bool literal_types_agree(LiteralType& first, LiteralType next) {
  if (next == LiteralType::None) return true;
  if (first == LiteralType::None) {
    first = next;
    return true;
  }
  return first == next;
}

std::optional<FlatMap> read_literal_data(std::span<const Token> tokens) {
  return read_literal<TokenList>([tokens] { return TokenList(tokens); });
}

struct LiteralHead::State {
  State(std::string_view source_, const ErrorManagerSettings& settings_, SharedErrorManager scratch_)
      : source(source_), settings(settings_), scratch(scratch_), tokens(source_, settings_, scratch_), reader(tokens, true) {}
  std::string_view source;
  ErrorManagerSettings settings;
  SharedErrorManager scratch;
  LexedTokens tokens;
  LiteralReader<LexedTokens> reader;
  LiteralReader<LexedTokens>::Stop stop;
  std::size_t offset = 0;  // of the entry it stopped at
  /// The lexers of the texts read again: the tokens they gave view their buffers (the texts
  /// of strings with escapes), so they live as long as the head.
  std::vector<std::unique_ptr<Lexer>> lexers;
  Lexer& new_lexer() {
    lexers.push_back(std::make_unique<Lexer>(source, settings, scratch));
    lexers.back()->set_current_section(SectionKind::Data);
    return *lexers.back();
  }
};

LiteralHead::LiteralHead(std::unique_ptr<State> state) : state_(std::move(state)) {}
LiteralHead::LiteralHead(LiteralHead&&) noexcept = default;
LiteralHead& LiteralHead::operator=(LiteralHead&&) noexcept = default;
LiteralHead::~LiteralHead() = default;

std::optional<std::vector<Token>> LiteralHead::rest() const {
  State& s = *state_;
  const Token& entry = s.stop.entry;
  constexpr std::size_t kBatch = 256;
  Lexer& lexer = s.new_lexer();
  ScanState at{s.offset, s.source.size(), entry.line, s.offset - (entry.column - 1)};
  std::vector<Token> out{s.stop.data, s.stop.open};
  Token batch[kBatch];
  for (bool ended = false; !ended;) {
    const std::size_t read = lexer.next_in_stream(at, std::span<Token>(batch, kBatch), ended);
    for (std::size_t i = 0; i < read; ++i) {
      const Token& t = batch[i];
      if (t.kind() == TokenKind::Comment) continue;
      if (t.kind() == TokenKind::Error || t.token_type.is_section()) return std::nullopt;
      out.push_back(t);
    }
  }
  if (s.scratch->has_errors()) return std::nullopt;
  out.push_back(Token{TokenType::bare(TokenKind::EndOfFile), at.line, at.column(), SectionKind::NoSection});
  return out;
}

namespace {

// The places where `text` holds `word` as a word of its own, each passed to `found` until it
// returns true (then true).
template <class Found>
bool find_word(std::string_view text, std::string_view word, Found&& found) {
  if (word.empty()) return false;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !word_char(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !word_char(text[at + word.size()]);
    if (starts && ends && found(at)) return true;
  }
  return false;
}

bool holds_word(std::string_view text, std::string_view word) {
  return find_word(text, word, [](std::size_t) { return true; });
}

}  // namespace

bool LiteralHead::took_flat(std::string_view name) const { return state_->reader.took_flat(name); }

std::optional<LiteralHead::Context> LiteralHead::context_for(const MixedLiteralData& rest) const {
  State& s = *state_;
  const std::string_view taken = s.source.substr(0, s.offset);
  for (std::string_view root : rest.first_names()) {
    if (holds_word(taken, root)) return std::nullopt;
  }
  // The entries taken, by where they begin (the last offset is the stop's).
  const std::vector<std::uint32_t>& offsets = s.reader.entry_offsets();
  if (offsets.empty() || offsets.back() != s.offset) return std::nullopt;
  const std::size_t taken_entries = offsets.size() - 1;
  const auto taken_end = offsets.begin() + static_cast<std::ptrdiff_t>(taken_entries);
  auto entry_text = [&](std::size_t i) { return s.source.substr(offsets[i], offsets[i + 1] - offsets[i]); };
  std::vector<bool> wanted(taken_entries, false);
  auto first_name = [&](std::size_t i) {
    const std::string_view text = entry_text(i);
    std::size_t end = 0;
    while (end < text.size() && (word_char(text[end]) || text[end] == '-')) ++end;
    return text.substr(0, end);
  };
  for (const auto& whole_name : rest.names_read()) {
    if (whole_name.size() == 1 && rest.read_at_root(whole_name.front())) {
      // Found at the root entry of that name, wherever else it stands.
      for (std::size_t i = 0; i < taken_entries; ++i) wanted[i] = wanted[i] || first_name(i) == whole_name.front();
      continue;
    }
    // A name read from the root (`DATA.host`) is looked for by the rest of it.
    const std::span<const std::string_view> name =
        whole_name.size() > 1 && whole_name.front() == "DATA" ? std::span(whole_name).subspan(1) : std::span(whole_name);
    if (name.empty()) continue;
    find_word(taken, name.front(), [&](std::size_t at) {
      auto after = std::upper_bound(offsets.begin(), taken_end, static_cast<std::uint32_t>(at));
      if (after == offsets.begin()) return false;  // before the first entry
      const auto i = static_cast<std::size_t>(after - offsets.begin() - 1);
      if (wanted[i]) return false;
      const std::string_view text = entry_text(i);
      wanted[i] =
          std::all_of(name.begin() + 1, name.end(), [&](std::string_view word) { return holds_word(text, word); });
      return false;
    });
  }
  // And those sharing a first name with an entry wanted.
  std::unordered_set<std::string_view> roots;
  for (std::size_t i = 0; i < taken_entries; ++i) {
    if (wanted[i]) roots.insert(first_name(i));
  }
  if (roots.empty()) return Context{};
  for (std::size_t i = 0; i < taken_entries; ++i) {
    if (!wanted[i] && roots.contains(first_name(i))) wanted[i] = true;
  }
  // Their tokens, read again from where each begins: its line counted, its column from the
  // line's start, as the lexer counts them (checked at the entry the read stopped at).
  Context context;
  std::size_t counted_to = 0;
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  auto count_to = [&](std::size_t offset) {
    for (std::size_t at = counted_to; at < offset; ++at) {
      if (s.source[at] == '\n') {
        ++line;
        line_start = at + 1;
      }
    }
    counted_to = offset;
  };
  constexpr std::size_t kBatch = 256;
  std::vector<Token> batch(kBatch);
  Lexer& lexer = s.new_lexer();
  for (std::size_t i = 0; i < taken_entries; ++i) {
    if (!wanted[i]) continue;
    count_to(offsets[i]);
    lexer.set_current_section(SectionKind::Data);
    ScanState at{offsets[i], offsets[i + 1], line, line_start};
    context.firsts.push_back(Position{line, at.column()});
    for (bool ended = false; !ended;) {
      const std::size_t read = lexer.next_in_stream(at, std::span<Token>(batch), ended);
      for (std::size_t k = 0; k < read; ++k) {
        const Token& t = batch[k];
        if (t.kind() == TokenKind::Comment) continue;
        if (t.kind() == TokenKind::Error || t.token_type.is_section()) return std::nullopt;
        context.tokens.push_back(t);
      }
    }
  }
  count_to(s.offset);
  if (s.scratch->has_errors() || line != s.stop.entry.line || s.offset - line_start + 1 != s.stop.entry.column) {
    return std::nullopt;
  }
  return context;
}
bool LiteralHead::grouped() const { return state_->stop.grouped; }
bool LiteralHead::overlapped() { return state_->reader.head_overlapped(); }
StoreWriter& LiteralHead::writer() { return state_->reader.head_writer(); }
FlatMap LiteralHead::finish() { return state_->reader.finish_head(); }

std::optional<FlatMap> read_literal_source(std::string_view source, const ErrorManagerSettings& lexer_settings,
                                           SharedErrorManager scratch, std::optional<LiteralHead>* head) {
  auto make = [&] { return LexedTokens(source, lexer_settings, scratch); };
  if (head == nullptr) return read_literal<LexedTokens>(make);
  auto state = std::make_unique<LiteralHead::State>(source, lexer_settings, scratch);
  if (std::optional<FlatMap> map = state->reader.read()) return map;
  if (state->reader.overlapped()) {
    state.reset();
    LexedTokens tokens = make();
    return LiteralReader<LexedTokens>(tokens, false).read();
  }
  std::optional<LiteralReader<LexedTokens>::Stop> stop = state->reader.stop();
  if (!stop || stop->entry.kind() != TokenKind::Identifier) return std::nullopt;
  // The entry's place in the text, from its name, which views the text.
  const std::string_view name = stop->entry.token_type.text();
  const auto offset = static_cast<std::size_t>(name.data() - source.data());
  if (name.data() < source.data() || offset >= source.size() || stop->entry.column == 0 ||
      stop->entry.column - 1 > offset) {
    return std::nullopt;
  }
  state->stop = *stop;
  state->offset = offset;
  head->emplace(LiteralHead(std::move(state)));
  return std::nullopt;
}

std::optional<FlatMap> read_configured_literal_source(std::string_view source,
                                                      const ErrorManagerSettings& lexer_settings,
                                                      SharedErrorManager scratch,
                                                      const std::function<void(std::span<const Token>)>& take_config,
                                                      bool& data_read) {
  data_read = false;
  std::vector<Token> run;
  // Read eagerly, and once more holding every entry where the writes may overlap (as
  // `read_literal`); the tokens live until the run is handed on.
  for (const bool eager : {true, false}) {
    run.clear();
    LexedTokens tokens(source, lexer_settings, scratch, &run);
    LiteralReader<LexedTokens> reader(tokens, eager);
    std::optional<FlatMap> map = reader.read();
    if (map) {
      take_config(run);
      return map;
    }
    if (!eager || !reader.overlapped()) {
      data_read = tokens.took_config();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<CompiledSource> finish_literal(ConfigSection config, FlatMap store, const SharedErrorManager& error_manager,
                                      const ErrorManagerSettings& settings, const CompileStages& stages,
                                      std::chrono::steady_clock::time_point started) {
  QelScript script;
  script.config = std::move(config);
  auto finished = finish_compile(std::move(script), error_manager, settings, stages, started);
  if (!finished) return Err(std::move(finished).error());
  return CompiledSource{std::move(finished).value(), std::move(store)};
}

}  // namespace zelk
