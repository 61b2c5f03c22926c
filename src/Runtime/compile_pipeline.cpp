#include "Runtime/compile_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <optional>
#include <utility>

#include "Common/numeric_cast.h"
#include "Common/side_stack.h"
#include "Compiler/Core/Config/config_schema.h"
#include "Compiler/Core/Functions/bound_names.h"
#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"
#include "Compiler/Core/Tokenizer/config_token_splitter.h"
#include "Compiler/Core/Tokenizer/configured_scan.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/general_parser.h"
#include "Runtime/array_homogenizer.h"
#include "Runtime/literal_data.h"
#include "Runtime/mixed_calls.h"
#include "Runtime/mixed_imports.h"
#include "Runtime/qel_data.h"
#include "Compiler/VersionControl/forward_compatibility.h"
#include "Compiler/Core/ValueResolution/value_resolver.h"
#include "Runtime/resolution_stages.h"

namespace zelk {

namespace {

// How many lexer and parser records a manager held before this compile.
struct SyntaxRecordCounts {
  std::size_t lexer = 0;
  std::size_t parser = 0;
};

SyntaxRecordCounts syntax_record_counts(const ErrorManager& manager) {
  return {manager.lexer_errors().size(), manager.parser_errors().size()};
}

// A record's message with its position, so that the failure text alone says where the
// error is: "Expected ',' or ']' in array literal (line 3, column 14)".
template <class Record>
std::string with_position(const Record& record) {
  if (record.line == 0) return record.message;
  return fmt::format("{} (line {}, column {})", record.message, record.line, record.column);
}

// In Halt mode any lexer or parser error this compile recorded stops it, also when the
// parser itself returned a tree: a syntax error must never load as success. The first
// record (lexer records before parser records, as the stages ran) is the one worth showing.
std::optional<std::string> first_syntax_error(const ErrorManager& manager, SyntaxRecordCounts before) {
  if (auto lexer = manager.lexer_errors(); lexer.size() > before.lexer) return with_position(lexer[before.lexer]);
  if (auto parser = manager.parser_errors(); parser.size() > before.parser) return with_position(parser[before.parser]);
  return std::nullopt;
}

// A manager with `model`'s settings whose log lines go nowhere: it stands in for the real one
// while a choice that depends on what it records is still open.
SharedErrorManager scratch_manager_like(const ErrorManager& model) {
  return silent_scratch_manager(model.settings());
}

// What one walk over DATA tells: whether some value needs computing (a name, a call, an
// expression, an interpolated string with expressions) and whether DATA's arrays are
// already homogenised.
struct DataScan {
  bool pending = false;
  bool homogenised = false;
};

// The tree is far larger than the caches by the time this walk runs, so each value's first
// read is a miss; asking for both ends of a value as it is found (and for the members of the
// entry two ahead) lets those misses overlap instead of coming one after another.
void prefetch_value(const AstValue& value) {
  const char* bytes = reinterpret_cast<const char*>(&value);
  __builtin_prefetch(bytes);
  __builtin_prefetch(bytes + sizeof(AstValue) - 1);
}

void prefetch_entry(const DataEntry& entry) {
  if (const auto* table = entry.as<DataEntry::TableProperty>()) {
    for (const PropertyAssignment& property : table->properties) prefetch_value(property.value);
  }
}

// Walks every DATA value once. When no value needs computing and resolution does not run,
// widening the arrays now gives the tree that widening as the last stage would: the lists to
// widen are noted on the way and widened once the whole walk has found nothing to compute (a
// computed value reads a list as written), and the last stage's walk is saved. Values below the tree's depth bound are not searched for
// anything to compute, as the resolver's own scan (`data_needs_resolution`) does not.
DataScan scan_data(QelScript& script) {
  DataScan scan;
  if (!script.data) return scan;
  constexpr std::size_t kPrefetchAhead = 2;
  std::vector<std::vector<AstValue>*> lists;  // lists to widen
  std::vector<AstValue*> whole;               // values the homogeniser walks itself
  std::vector<std::pair<AstValue*, std::size_t>> stack;  // value, depth
  auto items = [&](std::vector<AstValue>& list, std::size_t depth) {
    if (ArrayHomogenizer::would_widen(list)) lists.push_back(&list);
    for (AstValue& item : list) {
      prefetch_value(item);
      stack.emplace_back(&item, depth);
    }
  };
  std::vector<DataEntry>& entries = script.data->entries;
  for (std::size_t at = 0; at < entries.size(); ++at) {
    if (at + kPrefetchAhead < entries.size()) prefetch_entry(entries[at + kPrefetchAhead]);
    DataEntry& entry = entries[at];
    if (auto* simple = entry.as<DataEntry::SimpleProperty>()) {
      stack.emplace_back(&simple->value, 0);
    } else if (auto* table = entry.as<DataEntry::TableProperty>()) {
      for (PropertyAssignment& property : table->properties) stack.emplace_back(&property.value, 0);
    } else if (auto* group = entry.as<DataEntry::GroupArray>()) {
      items(group->items, 0);
    } else if (auto* object = entry.as<DataEntry::ObjectProperty>()) {
      if (object->value) stack.emplace_back(object->value.get(), 0);
    }
    while (!stack.empty()) {
      auto [value, depth] = stack.back();
      stack.pop_back();
      if (depth > kMaxAstDepth || value->is<AstValue::Range>()) {
        whole.push_back(value);
      } else if (value_needs_computing(*value)) {
        scan.pending = true;
        return scan;
      } else if (auto* array = value->as<AstValue::Array>()) {
        items(array->values, depth + 1);
      } else if (auto* nested = value->as<AstValue::NestedArray>()) {
        items(nested->values, depth + 1);
      } else if (auto* object = value->as<AstValue::Object>()) {
        for (ObjectProperty& property : object->properties) {
          prefetch_value(property.value);
          stack.emplace_back(&property.value, depth + 1);
        }
      } else if (auto* constructor = value->as<AstValue::PrefixedConstructor>()) {
        for (AstValue& argument : constructor->arguments) stack.emplace_back(&argument, depth + 1);
      }
    }
  }
  for (std::vector<AstValue>* list : lists) ArrayHomogenizer::homogenize_items(*list);
  std::vector<AstValue*> work;
  for (AstValue* value : whole) ArrayHomogenizer::visit(*value, work);
  scan.homogenised = true;
  return scan;
}

// Whether the script has anything for value resolution to do: a QUICKFUNCS section (even
// an empty one), a declared enum, an imported namespace holding functions or enums, or a
// DATA value naming another (`b = a` resolves without any function).
bool needs_value_resolution(const QelScript& script, const SemanticAnalysisResult& analysis, const DataScan& scan) {
  if (!analysis.symbol_table || !script.data) return false;
  if (scan.pending) return true;
  if (script.quickfuncs) return true;
  if (script.enums && !script.enums->entries.empty()) return true;
  for (const auto& [alias, ns] : analysis.symbol_table->namespaces) {
    if (!ns.functions.empty() || !ns.enums.empty()) return true;
  }
  return false;
}

void homogenize_data(QelScript& script) {
  if (!script.data) return;
  std::vector<AstValue*> work;  // one walk stack for every value
  for (DataEntry& entry : script.data->entries) {
    if (auto* simple = entry.as<DataEntry::SimpleProperty>()) {
      ArrayHomogenizer::visit(simple->value, work);
    } else if (auto* table = entry.as<DataEntry::TableProperty>()) {
      for (PropertyAssignment& property : table->properties) ArrayHomogenizer::visit(property.value, work);
    } else if (auto* group = entry.as<DataEntry::GroupArray>()) {
      for (AstValue& item : group->items) ArrayHomogenizer::visit(item, work);
      ArrayHomogenizer::homogenize_items(group->items);
    } else if (auto* object = entry.as<DataEntry::ObjectProperty>()) {
      if (object->value) ArrayHomogenizer::visit(*object->value, work);
    }
  }
}

// The kind a finding's record carries (its name is the analyser's own, "DUPLICATE_...",
// "TYPE_MISMATCH", ...); only the record's code shows it.
SemanticErrorKind kind_of(std::string_view name) {
  if (name.find("DUPLICATE") != std::string_view::npos) return SemanticErrorKind::DuplicateDefinition;
  if (name.find("MISMATCH") != std::string_view::npos || name.find("HOMOGENEOUS") != std::string_view::npos)
    return SemanticErrorKind::TypeMismatch;
  if (name.find("NOT_FOUND") != std::string_view::npos || name.find("UNDEFINED") != std::string_view::npos)
    return SemanticErrorKind::UndefinedReference;
  return SemanticErrorKind::InvalidOperation;
}

// The listed findings of a failed analysis that no stage kept in the manager (the DATA and
// QUICKFUNCS checks keep theirs in the result alone), kept there without a log line, so that
// the failure's detail can name the place of the first and of what it repeats. Findings of
// the imports have their own records already.
void keep_findings(ErrorManager& manager, const std::vector<SemanticDiagnostic>& errors) {
  const std::vector<SemanticErrorRecord> kept = manager.semantic_errors();
  const std::size_t listed = std::min(errors.size(), kMaxListedErrors);
  for (std::size_t i = 0; i < listed; ++i) {
    const SemanticDiagnostic& finding = errors[i];
    if (finding.section == "IMPORTS") continue;
    const Position at = finding.position.value_or(Position{});
    const std::uint32_t line = clamp_to_u32(at.line);
    const std::uint32_t column = clamp_to_u32(at.column);
    const bool known = std::any_of(kept.begin(), kept.end(), [&](const SemanticErrorRecord& r) {
      return r.line == line && r.column == column && r.message == finding.message;
    });
    if (known) continue;
    manager.keep_semantic_error(kind_of(finding.name), finding.message, line, column, finding.section,
                                finding.earlier);
  }
}

}  // namespace

namespace {
std::atomic<bool> g_whole_road{false};
}  // namespace

bool force_whole_road(bool on) { return g_whole_road.exchange(on); }

std::mutex& compile_lock() {
  static std::mutex lock;
  return lock;
}

namespace {

// Set while this thread holds the compile lock. The lock is not re-entrant: a compile that
// something of the running one started on the same thread (a host's callback) would wait
// for itself for ever, so it fails at once instead.
thread_local bool t_holds_compile_lock = false;

class CompileLockHold {
 public:
  CompileLockHold() : lock_(compile_lock()) { t_holds_compile_lock = true; }
  ~CompileLockHold() { t_holds_compile_lock = false; }
  CompileLockHold(const CompileLockHold&) = delete;
  CompileLockHold& operator=(const CompileLockHold&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

// The stages from the semantic analysis to the end, on a parsed tree (or, on the literal
// route, on a tree whose DATA is stored already and that holds no DATA section: the
// analysis, the enhancement and the choice to skip resolution then run, and log, as for the
// rest of any source).
Result<QelScript> finish_compile(QelScript script, const SharedErrorManager& error_manager,
                                 const ErrorManagerSettings& settings, const CompileStages& stages,
                                 std::chrono::steady_clock::time_point started,
                                 const ImportTexts* import_texts = nullptr) {
  const bool debug = settings.debug_mode != DebugMode::Off;
  const bool verbose = settings.debug_mode == DebugMode::Verbose;

  // Analysis registers enums in process-wide registries and resolution reads them: one
  // compile at a time from here to the end. Released on every return below.
  if (t_holds_compile_lock) {
    return Err(std::string("A load cannot start while another load runs on the same thread (from a callback of it)"));
  }
  const CompileLockHold lock;

  // Nothing below reads the DATA symbols and indexes; debugging still builds them, as its
  // log lines count and list them.
  GeneralSemanticAnalyzer::Options analysis_options = GeneralSemanticAnalyzer::pipeline_options(settings);
  analysis_options.data_products = debug;
  analysis_options.import_texts = import_texts;
  SemanticAnalysisResult analysis =
      GeneralSemanticAnalyzer(script, settings, error_manager, analysis_options).analyze();
  if (!analysis.success) {
    keep_findings(*error_manager, analysis.errors);
    // Only the messages that are listed are copied.
    std::vector<std::string> messages;
    const std::size_t listed = std::min(analysis.errors.size(), kMaxListedErrors);
    messages.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i) messages.push_back(analysis.errors[i].message);
    std::string text = "Semantic analysis failed: ";
    append_capped_list_notation(text, std::move(messages), analysis.errors.size(), "errors");
    return Err(std::move(text));
  }

  const StageContext context{settings, error_manager, debug, verbose};
  error_manager->log_info("Running AST enhancement");
  EnhancementOutcome enhanced = stages.enhance(std::move(script), analysis, context);
  if (enhanced.success) {
    // Formatted on the stack: every load writes this line.
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line), "AST enhancement complete: {} enhancements applied",
                   enhanced.enhancements_applied);
    error_manager->log_info(std::string_view(line.data(), line.size()));
  } else {
    error_manager->log_warning(
        fmt::format("AST enhancement had {} issue(s) - continuing with best-effort result", enhanced.issues));
  }
  script = std::move(enhanced.script);

  const DataScan scan = scan_data(script);
  bool homogenised = scan.homogenised;
  if (needs_value_resolution(script, analysis, scan)) {
    error_manager->log_info("Starting value resolution");
    if (debug) error_manager->log_info("ValueResolver initialized");
    ResolutionOutcome resolved = stages.resolve(std::move(script), *analysis.symbol_table, context, started);
    if (!resolved.success) {
      const std::size_t total = resolved.errors.size();
      if (total > kMaxListedErrors) resolved.errors.resize(kMaxListedErrors);
      std::string text = "Value resolution failed: ";
      append_capped_list_notation(text, std::move(resolved.errors), total, "errors");
      return Err(std::move(text));
    }
    error_manager->log_info(fmt::format("Value resolution complete: {} calls resolved", resolved.calls_resolved));
    if (!resolved.script) return Err("Resolution succeeded but AST is None");
    script = std::move(*resolved.script);
    // What the stage handed back is widened as a whole (widening twice changes nothing).
    homogenised = false;
  } else {
    error_manager->log_info("Skipping value resolution (no functions, no enums, or no data)");
  }

  if (!homogenised) homogenize_data(script);
  return script;
}

// The end of a compile whose DATA the literal route stored: the later stages run on a tree
// of the CONFIG section alone.
Result<CompiledSource> finish_literal(ConfigSection config, FlatMap store, const SharedErrorManager& error_manager,
                                      const ErrorManagerSettings& settings, const CompileStages& stages,
                                      std::chrono::steady_clock::time_point started) {
  QelScript script;
  script.config = std::move(config);
  auto finished = finish_compile(std::move(script), error_manager, settings, stages, started);
  if (!finished) return Err(std::move(finished).error());
  return CompiledSource{std::move(finished).value(), std::move(store)};
}

// Whether `source` may hold a section besides DATA: a section marker's text anywhere (in a
// string or a comment too). The literal route straight from the text gives up at such a
// section, after reading all that comes before it, which for DATA written first is nearly
// the whole text: a source that shows one goes to the token list at once.
bool may_hold_other_sections(std::string_view source) {
  static constexpr std::string_view kOthers[] = {"CONFIG", "IMPORTS", "DLM", "ENUMS", "QUICKFUNCS", "SECURITY"};
  for (std::size_t at = source.find('@'); at != std::string_view::npos; at = source.find('@', at + 1)) {
    const std::string_view rest = source.substr(at + 1);
    for (std::string_view name : kOthers) {
      if (rest.starts_with(name)) return true;
    }
  }
  return false;
}

// Whether `tokens` hold a section marker besides DATA: the literal route takes DATA alone, and
// would read all of a DATA written first before it met the section after it.
bool holds_other_sections(const std::vector<Token>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
    return t.token_type.is_section() && t.kind() != TokenKind::SectionData;
  });
}

// The sections a source may hold beside its DATA for the mixed route: those whose meaning
// the tree of the computed entries alone carries whole, once the names an imported file's
// functions read are known (mixed_imports.h). A DLM or SECURITY section wants the whole tree.
bool mixed_route_section(TokenKind kind) {
  return kind == TokenKind::SectionEnums || kind == TokenKind::SectionQuickFuncs ||
         kind == TokenKind::SectionImports;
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

// Whether the value resolution of `stages` is the standard one (tests put their own in place,
// which know nothing of calls computed apart from the tree).
bool resolves_by_default(const CompileStages& stages) {
  using Resolve = ResolutionOutcome (*)(QelScript, const SymbolTable&, const StageContext&,
                                        std::chrono::steady_clock::time_point);
  const Resolve* resolve = stages.resolve.target<Resolve>();
  return resolve != nullptr && *resolve == &run_value_resolution;
}

// Asks `compile_with_stack_room` to compile the source again, whole (without the mixed
// route); never seen outside this file.
constexpr std::string_view kCompileWhole = "the source is compiled whole";

// The mixed route: a source whose DATA is literal data apart from some entries, and whose
// other sections are ENUMS, QUICKFUNCS and IMPORTS, has the literal entries read straight
// into the store (literal_data.h) and only the rest parsed, analysed and resolved, with the
// other sections, as the general route would treat the whole. Nullopt when the route does not
// apply (the caller then compiles the source whole): the DATA is not read so, or the tree
// of the entries left over is not the one the whole source's parse would give them (that
// parse reports into a scratch manager, and any line or record there gives way to the
// whole source's parse, which then reports it). Past the parse the stages report into
// `error_manager`, and their outcome is the compile's. `tokens` (comments taken out) are let
// go once the route is taken.
//
// With `head`, `tokens` are DATA's from an entry on (LiteralHead::rest) and the entries
// before it are stored in `head`'s store, which the rest continues. Those of them that the
// entries left over may read are read again into the tree, ahead of those, to be read there
// only. The route also gives way where an entry after shares its first name with one before
// (as a word of the text before), and where writes may overlap.
std::optional<Result<CompiledSource>> compile_mixed(std::vector<Token>& tokens, ConfigSection& config_section,
                                                    const ConfigExtraction& config,
                                                    const SharedErrorManager& error_manager,
                                                    const ErrorManagerSettings& settings, const CompileStages& stages,
                                                    std::chrono::steady_clock::time_point started,
                                                    LiteralHead* head = nullptr) {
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
  const std::span<const Token> all(tokens);
  std::optional<MixedLiteralData> data = read_mixed_literal_data(all.subspan(data_begin, data_end - data_begin),
                                                                 tokens.back(), head != nullptr && head->grouped());
  if (!data) return std::nullopt;

  // The other sections' tokens: the functions' bodies read DATA values by name.
  std::vector<Token> others;
  others.reserve(tokens.size() - (data_end - data_begin));
  others.insert(others.end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(data_begin));
  const std::size_t others_before = others.size();
  others.insert(others.end(), tokens.begin() + static_cast<std::ptrdiff_t>(data_end), tokens.end());
  // An imported file's functions read this DATA too: their names join the others'.
  std::optional<ImportedFunctions> imported;
  const bool imports = std::any_of(others.begin(), others.end(),
                                   [](const Token& t) { return t.kind() == TokenKind::SectionImports; });
  if (imports) {
    imported = read_imported_functions(others, settings);
    if (!imported) return std::nullopt;
    for (const auto& file : imported->files) data->add_readers(file->functions, file->bound ? &*file->bound : nullptr);
  }
  const std::optional<BoundNames> bound = bound_names_in(others, settings);
  const std::vector<Token> without = imports ? without_imports(others) : std::vector<Token>();
  data->leave_readers(imports ? std::span<const Token>(without) : std::span<const Token>(others),
                      bound ? &*bound : nullptr);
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
  if (head == nullptr && bound && resolves_by_default(stages)) {
    calls.emplace(all.subspan(data_begin, data_end - data_begin), others, *bound, data->names_read(), left);
    if (calls->empty()) calls.reset();
  }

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
  kept.push_back(tokens[data_begin]);      // @DATA
  kept.push_back(tokens[data_begin + 1]);  // (
  kept.insert(kept.end(), context.tokens.begin(), context.tokens.end());
  std::vector<Token>().swap(context.tokens);
  auto keep = [&](MixedLiteralData::TokenRange range) {
    kept.insert(kept.end(), tokens.begin() + static_cast<std::ptrdiff_t>(data_begin + range.begin),
                tokens.begin() + static_cast<std::ptrdiff_t>(data_begin + range.end));
  };
  for (const auto& entry : left) {
    keep(entry.tokens);
    for (const auto& member : entry.members) {
      if (member.computed) keep(member.tokens);
    }
  }
  kept.push_back(tokens[data_end - 1]);  // )
  kept.insert(kept.end(), others.begin() + static_cast<std::ptrdiff_t>(others_before), others.end());
  auto position_at = [&](std::uint32_t index) {
    const Token& first = tokens[data_begin + index];
    return Position{first.line, first.column};
  };
  // Where each entry left over begins, and (of a table apart) each member: the tree must
  // show them where the whole parse would.
  std::vector<Position> firsts = std::move(context.firsts);
  firsts.reserve(places);
  for (const auto& entry : left) {
    firsts.push_back(position_at(entry.tokens.begin));
    for (const auto& member : entry.members) firsts.push_back(position_at(member.tokens.begin));
  }
  std::vector<Token>().swap(others);

  SharedErrorManager scratch = scratch_manager_like(*error_manager);
  bool wrote = false;
  scratch->set_log_sink([&wrote](std::string_view) { wrote = true; });
  auto parsed = GeneralParser(std::move(kept), config, settings, scratch, /*concurrent=*/false,
                              /*propagate_error_manager=*/true, /*may_hold_comments=*/false)
                    .parse();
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
  std::vector<Token>().swap(tokens);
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
    stage_manager = scratch_manager_like(*error_manager);
    stage_manager->hold_log(&lines);
  }
  CompileStages with_calls;
  if (calls) {
    with_calls.enhance = stages.enhance;
    with_calls.resolve = [&calls](QelScript tree, const SymbolTable& symbols, const StageContext& context,
                                  std::chrono::steady_clock::time_point at) {
      return run_value_resolution_with(std::move(tree), symbols, context, at, calls->calls());
    };
  }
  auto finished = finish_compile(std::move(script), stage_manager, settings, calls ? with_calls : stages, started,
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
  if (!store) return Result<CompiledSource>(Err(std::move(store).error()));
  resolved.data.reset();
  return Result<CompiledSource>(CompiledSource{std::move(resolved), std::move(store).value()});
}

// The whole compile; with `literal_route`, a source whose DATA is literal data (and that
// nothing else makes the general route's business) has its DATA read into the store by
// `read_literal_data` instead of parsed into the tree.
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

  SharedErrorManager scratch = scratch_manager_like(*error_manager);
  // The literal route straight from the text, for a source without a CONFIG section (one is
  // read below, from the whole token list) that nothing reported on so far.
  const bool literal_clean_start =
      literal_route && !g_whole_road.load(std::memory_order_relaxed) && !error_manager->has_errors() &&
      ForwardCompatibilityManager::is_section_supported(ForwardCompatibilityManager::kNoMode, "DATA");
  const bool streamed = literal_clean_start && prepared == nullptr && !may_hold_other_sections(source);
  if (streamed) {
    // What the general route does for a source without a CONFIG section.
    auto default_config = [&] {
      ConfigExtractor extractor(error_manager);
      ConfigExtraction config = extractor.extract_from_tokens({});
      config.settings.source_path = source_name;
      error_manager->configure(config.settings);
      return config;
    };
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
    if (scratch->has_errors()) scratch = scratch_manager_like(*error_manager);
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
  const bool halting = settings.error_handling == ErrorHandlingMode::Halt;

  // The tree takes the CONFIG entries over once it is built: the parser would copy them
  // (eight entries on every load without a CONFIG section), and nothing reads them here after
  // the settings were derived above. The parser reads no entries of its own.
  ConfigSection config_section = std::move(config.config);
  config.config = ConfigSection{};

  // The literal route for a source with a CONFIG section (or one not read straight from its
  // text), from the tokens once that section is read: for a clean scan (no lexical error,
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
    } else if (!holds_other_sections(split.other)) {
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

  // The parser and its token list are gone once the tree is built, before the later stages
  // (and the store) add to the load's peak memory.
  auto parsed = GeneralParser(std::move(split.other), config, settings, error_manager, /*concurrent=*/false,
                              /*propagate_error_manager=*/true, may_hold_comments)
                    .parse();
  std::optional<std::string> syntax_error = halting ? first_syntax_error(*error_manager, records_before) : std::nullopt;
  if (!parsed) {
    return Err(fmt::format("Parse failed: {}", syntax_error ? *syntax_error : parsed.error().message));
  }
  if (syntax_error) return Err(fmt::format("Parse failed: {}", *syntax_error));
  QelScript script = std::move(parsed).value();
  script.config = std::move(config_section);
  auto finished = finish_compile(std::move(script), error_manager, settings, stages, started);
  if (!finished) return Err(std::move(finished).error());
  return CompiledSource{std::move(finished).value(), std::nullopt};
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
    out.emplace(compile(error_manager, source, source_name, mode, stages, literal_route, prepared, entries_apart));
    if (!*out && out->error() == kCompileWhole) {
      out.emplace(compile(error_manager, source, std::move(source_name), mode, stages, literal_route, prepared,
                          /*entries_apart=*/false));
    }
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

