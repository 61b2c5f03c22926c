#include "Builtins/Instance/regex_engine.h"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include "Builtins/Core/work_meter.h"
#include "Builtins/Instance/regex_translate.h"
#include "Common/utf8.h"

namespace zelk {

namespace {

RE2::Options quiet_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// Bytes of the character at `pos`; a byte that starts no valid sequence counts alone.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
  char32_t cp;
  const std::size_t n = decode_utf8(text, pos, cp);
  return n == 0 ? 1 : n;
}

}  // namespace

// Exactly one of the two is set.
struct CompiledRegex::Compiled {
  std::unique_ptr<RE2> re2;
  std::unique_ptr<icu::RegexPattern> icu;
};

CompiledRegex::CompiledRegex(std::string_view pattern) : compile_size_(pattern.size()) {
  if (pattern.size() > REGEX_MAX_PATTERN_BYTES) {
    error_ = fmt::format("pattern too long: {} bytes (limit {} bytes)", pattern.size(), REGEX_MAX_PATTERN_BYTES);
    return;
  }
  // RE2 decides what is a pattern, and says what is wrong with one that is not.
  const RE2 checked(re2::StringPiece(pattern.data(), pattern.size()), quiet_options());
  if (!checked.ok()) {
    error_ = checked.error();
    return;
  }
  compile_size_ += static_cast<std::uint64_t>(std::max(checked.ProgramSize(), 0));
  group_count_ = checked.NumberOfCapturingGroups();
  for (const auto& [name, number] : checked.NamedCapturingGroups()) named_groups_.emplace(name, number);
  // Checked first on the program of the pattern as written, which either engine's program
  // is at least as large as (ICU keeps every group's bounds in each backtracking frame).
  const auto within_capture_slots = [&](std::int64_t instructions) {
    if (instructions * (group_count_ + 1) <= REGEX_MAX_CAPTURE_SLOTS) return true;
    error_ = fmt::format("pattern too large: {} capture groups in a program of {} instructions (limit {} for the "
                         "two multiplied)",
                         group_count_, instructions, REGEX_MAX_CAPTURE_SLOTS);
    return false;
  };
  if (!within_capture_slots(checked.ProgramSize())) return;

  auto compiled = std::make_unique<Compiled>();
  if (!regex_has_word_boundary(pattern)) {
    const std::string rewritten = rewrite_perl_classes_for_re2(pattern);
    compiled->re2 = std::make_unique<RE2>(rewritten, quiet_options());
    if (compiled->re2->error_code() == RE2::ErrorPatternTooLarge) {
      RE2::Options larger = quiet_options();
      larger.set_max_mem(REGEX_LARGE_PATTERN_MEMORY);
      compiled->re2 = std::make_unique<RE2>(rewritten, larger);
    }
    compile_size_ += rewritten.size();
    if (!compiled->re2->ok()) {
      error_ = compiled->re2->error();
      return;
    }
    compile_size_ += static_cast<std::uint64_t>(std::max(compiled->re2->ProgramSize(), 0));
    if (!within_capture_slots(compiled->re2->ProgramSize())) return;
  } else {
    const std::string translated = translate_regex_for_icu(pattern);
    compile_size_ += translated.size() + REGEX_ICU_COMPILE_SIZE;
    if (translated.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
      error_ = "pattern too large";
      return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(translated.data(), static_cast<int32_t>(translated.size())));
    // Unix lines: only a line feed ends a line for ".", "^" and "$", as in RE2.
    compiled->icu.reset(icu::RegexPattern::compile(text, UREGEX_UNIX_LINES, where, status));
    if (U_FAILURE(status) || compiled->icu == nullptr) {
      error_ = fmt::format("{} (at offset {})", u_errorName(status), where.offset);
      return;
    }
  }
  compiled_ = std::move(compiled);
}

CompiledRegex::~CompiledRegex() = default;

struct RegexScanner::State {
  // RE2: where the next search starts; past the end when the scan is over.
  const RE2* re2 = nullptr;
  std::size_t next = 0;
  bool done = false;
  // ICU: the matcher over the text, and the work spent.
  UText* input = nullptr;
  std::unique_ptr<icu::RegexMatcher> matcher;
  long long ticks = 0;
  long long tick_limit = 0;
  bool work_spent = false;  // the evaluation's work meter stopped the scan
  std::string error;  // set when the scanner could not be made

  ~State() {
    matcher.reset();
    if (input != nullptr) utext_close(input);
  }

  // Called by ICU every 10,000 steps of one scan (its count of steps runs on from one match
  // to the next); false stops the match.
  static UBool on_tick(const void* context, int32_t) {
    auto* state = const_cast<State*>(static_cast<const State*>(context));
    if (!charge_work(REGEX_STEPS_PER_TICK / REGEX_STEPS_PER_WORK_VALUE, 0)) {
      state->work_spent = true;
      return false;
    }
    return ++state->ticks <= state->tick_limit;
  }
};

namespace {

// Each match found costs a search started again and its groups read out, whatever it
// matched. A text of a million one-byte matches is a million of them, which the bytes of the
// text alone do not show. Restarting the search and reading the groups out takes a few
// hundred nanoseconds, several times the copy of a value that a unit of work stands for, so
// a match is charged as that many values: charged one, a loop of `matchAll` or `split` over
// a text of one-byte matches ran several times longer to the budget than any other built-in.
inline constexpr std::uint64_t kValuesPerMatch = 4;
bool charge_match() { return charge_work(kValuesPerMatch, 0); }

}  // namespace

RegexScanner::RegexScanner(const CompiledRegex& regex, std::string_view text)
    : text_(text), group_count_(regex.group_count()), state_(std::make_unique<State>()) {
  if (!regex.ok()) {
    state_->error = fmt::format("Invalid regex pattern: {}", regex.error());
    return;
  }
  if (regex.compiled_->re2) {
    state_->re2 = regex.compiled_->re2.get();
    return;
  }
  state_->tick_limit = REGEX_WORK_BASE_TICKS + static_cast<long long>(text.size()) / REGEX_WORK_BYTES_PER_TICK;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher reads the UTF-8 text in place; its positions are byte offsets. An empty text
  // is given as an empty UTF-16 string instead: ICU's search for a multi-line "^" reads the
  // first unit of its buffer even when there is none, and an empty UTF-8 text has none.
  static const UChar kNoText[1] = {0};
  state_->input = text.empty() ? utext_openUChars(nullptr, kNoText, 0, &status)
                               : utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_SUCCESS(status)) state_->matcher.reset(regex.compiled_->icu->matcher(status));
  if (U_SUCCESS(status) && state_->matcher != nullptr) {
    state_->matcher->reset(state_->input);
    state_->matcher->setMatchCallback(&State::on_tick, state_.get(), status);
  }
  if (U_FAILURE(status) || state_->matcher == nullptr) {
    state_->error = fmt::format("Regex matching failed: {}", u_errorName(status));
  }
}

RegexScanner::~RegexScanner() = default;

Result<bool> RegexScanner::next(RegexGroups& groups) {
  if (!state_->error.empty()) return Err(state_->error);
  const char* base = text_.data() != nullptr ? text_.data() : "";  // a group's view is never null
  groups.assign(static_cast<std::size_t>(group_count_) + 1, std::string_view());

  if (state_->re2 != nullptr) {
    if (state_->done || state_->next > text_.size()) return false;
    std::vector<re2::StringPiece> found(groups.size());
    const re2::StringPiece subject(base, text_.size());
    if (!state_->re2->Match(subject, state_->next, text_.size(), RE2::UNANCHORED, found.data(),
                            static_cast<int>(found.size()))) {
      state_->done = true;
      return false;
    }
    for (std::size_t g = 0; g < found.size(); ++g) {
      if (found[g].data() != nullptr) groups[g] = std::string_view(found[g].data(), found[g].size());
    }
    if (!charge_match()) return Err(std::string(kWorkBudgetSpent));
    const std::size_t start = static_cast<std::size_t>(found[0].data() - base);
    const std::size_t end = start + found[0].size();
    if (end > start) {
      state_->next = end;
    } else if (end < text_.size()) {
      state_->next = end + char_length_at(text_, end);  // a whole character, never part of one
    } else {
      state_->done = true;
    }
    return true;
  }

  UErrorCode status = U_ZERO_ERROR;
  const bool found = state_->matcher->find(status);
  if (status == U_REGEX_STOPPED_BY_CALLER && state_->work_spent) return Err(std::string(kWorkBudgetSpent));
  if (status == U_REGEX_STOPPED_BY_CALLER) {
    return Err(fmt::format("Regex matching gave up after {} steps on a text of {} bytes (the pattern backtracks "
                           "too much on this text)",
                           state_->tick_limit * REGEX_STEPS_PER_TICK, text_.size()));
  }
  if (U_FAILURE(status)) return Err(fmt::format("Regex matching failed: {}", u_errorName(status)));
  if (!found) return false;
  if (!charge_match()) return Err(std::string(kWorkBudgetSpent));
  for (int g = 0; g <= group_count_; ++g) {
    const int64_t start = state_->matcher->start64(g, status);
    const int64_t end = state_->matcher->end64(g, status);
    if (U_FAILURE(status)) return Err(std::string(u_errorName(status)));
    if (start < 0 || end < start || static_cast<std::size_t>(end) > text_.size()) continue;  // took no part
    groups[static_cast<std::size_t>(g)] = std::string_view(base + start, static_cast<std::size_t>(end - start));
  }
  return true;
}

}  // namespace zelk
