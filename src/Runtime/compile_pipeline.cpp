// The compile pipeline: which road a source takes (literal_road.h, mixed_road.h, whole_road.h),
// and the stack it is compiled on.
#include "Runtime/compile_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "Common/interruption.h"
#include "Common/side_stack.h"
#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/Functions/bound_names.h"
#include "Compiler/Core/Tokenizer/configured_scan.h"
#include "Compiler/Core/Tokenizer/section_markers.h"
#include "Compiler/VersionControl/forward_compatibility.h"
#include "Runtime/literal_road.h"
#include "Runtime/mixed_road.h"
#include "Runtime/qel_data.h"
#include "Runtime/resolution_stages.h"
#include "Runtime/whole_road.h"

namespace zelk {

namespace {
std::atomic<bool> g_whole_road{false};
}  // namespace

bool force_whole_road(bool on) { return g_whole_road.exchange(on); }

std::mutex& compile_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Whether `source` may hold a section besides DATA: a section marker's text anywhere (in a
// string or a comment too). The literal route straight from the text gives up at such a
// section, after reading all that comes before it, which for DATA written first is nearly
// the whole text: a source that shows one goes to the token list at once.
bool may_hold_other_sections(std::string_view source) {
  static constexpr std::string_view kOthers[] = {"CONFIG", "IMPORTS", "DLM", "ENUMS", "QUICKFUNCS", "SECURITY"};
  return shows_section_marker(source, kOthers);
}

// Whether `source` shows a CONFIG section and no section but it and DATA: the literal route
// then reads both straight from the text (the CONFIG section comes first in most such texts,
// as `to_zelk` writes them), with no list of the whole text's tokens.
bool may_be_configured_data(std::string_view source) {
  static constexpr std::string_view kConfig[] = {"CONFIG"};
  static constexpr std::string_view kCode[] = {"IMPORTS", "DLM", "ENUMS", "QUICKFUNCS", "SECURITY"};
  return shows_section_marker(source, kConfig) && !shows_section_marker(source, kCode);
}

// Whether `tokens` hold a section marker besides DATA: the literal route takes DATA alone, and
// would read all of a DATA written first before it met the section after it.
bool holds_other_sections(const std::vector<Token>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
    return t.token_type.is_section() && t.kind() != TokenKind::SectionData;
  });
}

// A compile by the road the source can take: with `literal_route`, a source whose DATA is
// literal data (and that nothing else makes the general route's business) takes the literal
// road, straight from its text where it has no other section, else from its tokens; a source
// whose DATA is literal apart from some entries takes the mixed road (with `entries_apart`);
// any other the whole road. A road that cannot take the source gives way, having reported
// nothing, to the next.
//
// With `prepared`, the source holds no DATA section and `*prepared` is the store of the DATA
// it stands for (built where the text of that DATA would have been written): it is taken
// where the literal route would have read the DATA, and the compile fails with
// kPreparedStoreRefused when that route would not run.
Result<CompiledSource> compile(const SharedErrorManager& error_manager, std::string_view source,
                               std::string source_name, CompatibilityMode mode, const CompileStages& stages,
                               bool literal_route, std::optional<FlatMap>* prepared = nullptr,
                               bool entries_apart = true) {
  const auto started = std::chrono::steady_clock::now();
  source = without_byte_order_mark(source);
  const SyntaxRecordCounts records_before = syntax_record_counts(*error_manager);
  // Parser reports quote their lines from the source as written.
  const ReportSourceScope report_source(error_manager, source);

  ErrorManagerSettings lexer_settings = ErrorManagerSettings::default_settings();
  lexer_settings.source_path = source_name;
  lexer_settings.compatibility_mode = mode;

  SharedErrorManager scratch = silent_scratch_manager(error_manager->settings());
  // The literal route straight from the text, for a source without a CONFIG section (one
  // with is read below) that nothing reported on so far.
  const bool literal_clean_start =
      literal_route && !g_whole_road.load(std::memory_order_relaxed) && !error_manager->has_errors() &&
      ForwardCompatibilityManager::is_section_supported(ForwardCompatibilityManager::kNoMode, "DATA");
  const bool streamed = literal_clean_start && prepared == nullptr && !may_hold_other_sections(source);
  // What the general route does for a source without a CONFIG section.
  auto default_config = [&] {
    ConfigExtractor extractor(error_manager);
    ConfigExtraction config = extractor.extract_from_tokens({});
    config.settings.source_path = source_name;
    error_manager->configure(config.settings);
    return config;
  };
  if (streamed) {
    std::optional<LiteralHead> head;
    if (std::optional<FlatMap> store =
            read_literal_source(source, lexer_settings, scratch, entries_apart ? &head : nullptr)) {
      ConfigExtraction config = default_config();
      // The defaults never ask for debugging; were they to, the general route's log lines
      // would be wanted, and it runs below from the start (configuring the manager again).
      if (config.settings.debug_mode == DebugMode::Off) {
        return finish_literal(std::move(config.config), std::move(*store), error_manager, config.settings, stages,
                              started);
      }
    }
    // Given up at an entry: the entries before it are stored, and the rest (from that entry
    // on) takes the mixed route, not the whole text again.
    std::optional<std::vector<Token>> rest;
    if (head) rest = head->rest();
    if (rest) {
      ConfigExtraction config = default_config();
      if (config.settings.debug_mode == DebugMode::Off) {
        ConfigSection config_section = std::move(config.config);
        config.config = ConfigSection{};
        if (auto mixed =
                compile_mixed(*rest, config_section, config, error_manager, config.settings, stages, started, &*head)) {
          return std::move(*mixed);
        }
      }
    }
    head.reset();
    // A scratch that took the reports of the route's scan makes way for a clean one.
    if (scratch->has_errors()) scratch = silent_scratch_manager(error_manager->settings());
  }
  // The DATA's tokens hold something the literal route does not take: it read them and gave up.
  bool literal_read = false;
  if (literal_clean_start && prepared == nullptr && !streamed && may_be_configured_data(source)) {
    std::optional<ConfigExtraction> config;
    auto take_config = [&](std::span<const Token> run) {
      // What the scan below does with the run, once the DATA is stored: the CONFIG warnings
      // are then written once, by the road that loads.
      ConfigExtractor extractor(error_manager);
      const std::optional<std::string> path(source_name);
      extractor.imported_file = config_file_name(path);
      config.emplace(extractor.extract_from_tokens(run));
      config->settings.source_path = source_name;
      error_manager->configure(config->settings);
    };
    if (std::optional<FlatMap> store =
            read_configured_literal_source(source, lexer_settings, scratch, take_config, literal_read)) {
      // A run that names no debugging key leaves it off, and a closed run reports nothing.
      return finish_literal(std::move(config->config), std::move(*store), error_manager, config->settings, stages,
                            started);
    }
    if (scratch->has_errors()) scratch = silent_scratch_manager(error_manager->settings());
  } else if (literal_clean_start && prepared == nullptr && !streamed && entries_apart &&
             may_take_streamed_mixed(source)) {
    // Other sections beside DATA: the mixed route straight from the text.
    ConfigExtraction config = default_config();
    if (config.settings.debug_mode == DebugMode::Off) {
      ConfigSection config_section = std::move(config.config);
      config.config = ConfigSection{};
      if (auto mixed = compile_streamed_mixed(source, lexer_settings, scratch, config_section, config, error_manager,
                                              config.settings, stages, started)) {
        return std::move(*mixed);
      }
    }
    if (scratch->has_errors()) scratch = silent_scratch_manager(error_manager->settings());
  }

  // The tokens view `source`, which outlives this call, and the buffers of `scanned`; the
  // tree owns its texts.
  ConfiguredScan scanned = scan_configured(source, std::move(lexer_settings), error_manager, scratch);
  bool may_hold_comments = scanned.has_comments;
  SplitTokens& split = scanned.split;
  // The routes that read the token list themselves take the comments out first, as the parser
  // would drop them; once only.
  auto drop_comments = [&] {
    if (!may_hold_comments) return;
    std::erase_if(split.other, [](const Token& t) { return t.kind() == TokenKind::Comment; });
    may_hold_comments = false;
  };
  ConfigExtraction& config = scanned.config;
  const ErrorManagerSettings& settings = config.settings;
  const bool debug = settings.debug_mode != DebugMode::Off;

  // The tree takes the CONFIG entries over once it is built: the parser would copy them
  // (eight entries on every load without a CONFIG section), and nothing reads them here after
  // the settings were derived above. The parser reads no entries of its own.
  ConfigSection config_section = std::move(config.config);
  config.config = ConfigSection{};

  // The literal route for a source with a CONFIG section the text read above did not take
  // (or one not read straight from its text), from the tokens once that section is read;
  // not again where that read took the section and gave up in DATA. For a clean scan (no lexical error,
  // nothing reported so far) without debugging, whose log lines tell of the parse and the
  // analysis the route leaves out. The comments go first, as the parser would drop them.
  if (literal_clean_start && (scanned.has_config_section || (!streamed && prepared == nullptr)) && !debug &&
      !scanned.lexical_errors && !error_manager->has_errors()) {
    drop_comments();
    if (prepared != nullptr) {
      const bool no_data = std::all_of(split.other.begin(), split.other.end(), [](const Token& t) {
        return t.kind() == TokenKind::EndOfFile || t.kind() == TokenKind::Comment;
      });
      if (no_data && *prepared) {
        return finish_literal(std::move(config_section), std::move(**prepared), error_manager, settings, stages,
                              started);
      }
    } else if (!literal_read && !holds_other_sections(split.other)) {
      if (std::optional<FlatMap> store = read_literal_data(split.other)) {
        std::vector<Token>().swap(split.other);
        return finish_literal(std::move(config_section), std::move(*store), error_manager, settings, stages, started);
      }
    }
  }
  if (prepared != nullptr) return Err(std::string(kPreparedStoreRefused));
  if (entries_apart && literal_clean_start && !debug && !scanned.lexical_errors && !error_manager->has_errors()) {
    drop_comments();
    if (auto mixed = compile_mixed(split.other, config_section, config, error_manager, settings, stages, started)) {
      return std::move(*mixed);
    }
  }

  return compile_whole(std::move(split.other), std::move(config_section), config, error_manager, stages, started,
                       records_before, may_hold_comments);
}

const CompileStages& standard_stages() {
  static const CompileStages standard;
  return standard;
}

// `compile` where it has the stack its deepest source needs. The parser, the analyses, the
// enhancer and the resolver's walks recurse once per nesting level of the source (each held
// to its nesting limit), and a level costs up to a few KiB: on a thread with less stack left
// than the deepest source takes (a Python thread started with a small stack size), they run
// on a stack of their own instead of overflowing the thread's.
Result<CompiledSource> compile_with_stack_room(const SharedErrorManager& error_manager, std::string_view source,
                                               std::string source_name, CompatibilityMode mode,
                                               const CompileStages& stages, bool literal_route,
                                               std::optional<FlatMap>* prepared = nullptr,
                                               bool entries_apart = true) {
  std::optional<Result<CompiledSource>> out;
  auto work = [&] {
    // Whichever routes read the text, and however often, each lexer warning is told once,
    // when the compile ends.
    const LexerWarnings lexer_warnings(error_manager);
    std::optional<BudgetSpentApart> spent;
    CompileStages first = stages;
    first.spent_apart = &spent;
    out.emplace(compile(error_manager, source, source_name, mode, first, literal_route, prepared, entries_apart));
    if (!*out && out->error() == kCompileWhole && !interrupt_requested()) {
      // A call computed apart that spent the budget is not run again to the same end: the
      // whole compile fails it where it comes to it, as it failed apart.
      CompileStages whole = stages;
      if (spent) {
        whole.resolve = [&spent](QelScript tree, const SymbolTable& symbols, const StageContext& context,
                                 std::chrono::steady_clock::time_point at) {
          return run_value_resolution_after(std::move(tree), symbols, context, at, *spent);
        };
      }
      out.emplace(compile(error_manager, source, std::move(source_name), mode, whole, literal_route, prepared,
                          /*entries_apart=*/false));
    }
    // A request to stop cuts the reading short where it is heard, and what was read up to
    // there would pass for the whole source (a build written out with it, a watcher taking
    // it for the file's version): the compile fails instead (interruption.h).
    if (interrupt_requested()) out.emplace(Err(std::string(kInterruptedText)));
  };
  run_with_stack_room(kCompileStackRoom, kCompileStackBytes, work);
  return std::move(*out);
}

}  // namespace

Result<QelScript> compile_source(const SharedErrorManager& error_manager, std::string_view source,
                                 std::string source_name, CompatibilityMode mode) {
  return compile_source(error_manager, source, std::move(source_name), mode, standard_stages());
}

Result<QelScript> compile_source(const SharedErrorManager& error_manager, std::string_view source,
                                 std::string source_name, CompatibilityMode mode, const CompileStages& stages) {
  auto compiled =
      compile_with_stack_room(error_manager, source, std::move(source_name), mode, stages, /*literal_route=*/false);
  if (!compiled) return Err(std::move(compiled).error());
  return std::move(compiled.value().script);
}

Result<CompiledSource> compile_source_for_store(const SharedErrorManager& error_manager, std::string_view source,
                                                std::string source_name, CompatibilityMode mode, bool entries_apart) {
  return compile_with_stack_room(error_manager, source, std::move(source_name), mode, standard_stages(),
                                 /*literal_route=*/true, nullptr, entries_apart);
}

Result<CompiledSource> compile_source_with_store(const SharedErrorManager& error_manager, std::string_view source,
                                                 std::string source_name, CompatibilityMode mode, FlatMap store) {
  std::optional<FlatMap> prepared(std::move(store));
  return compile_with_stack_room(error_manager, source, std::move(source_name), mode, standard_stages(),
                                 /*literal_route=*/true, &prepared);
}

}  // namespace zelk

