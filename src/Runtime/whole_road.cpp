// The whole road: a source parsed into one tree, which the semantic analysis (with the imports
// resolution), the AST enhancement, the value resolution and the widening of arrays then run
// on in this order. The other roads end with the same stages on the part they leave to it.
#include "Runtime/whole_road.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "Common/interruption.h"
#include "Common/numeric_cast.h"
#include "Compiler/Core/SectionAnalyzers/general_semantic_analyzer.h"
#include "Compiler/Core/ValueResolution/value_resolver.h"
#include "Compiler/Core/general_parser.h"
#include "Runtime/array_homogenizer.h"
#include "Runtime/resolution_stages.h"

namespace zelk {

namespace {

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
}  // namespace

Result<QelScript> finish_compile(QelScript script, const SharedErrorManager& error_manager,
                                 const ErrorManagerSettings& settings, const CompileStages& stages,
                                 std::chrono::steady_clock::time_point started, const ImportTexts* import_texts) {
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
  // An analysis cut short by a request to stop checked part of the tree only; nothing after
  // it runs (interruption.h).
  if (interrupt_requested()) return Err(std::string(kInterruptedText));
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

Result<CompiledSource> compile_whole(std::vector<Token> tokens, ConfigSection config_section,
                                     const ConfigExtraction& config, const SharedErrorManager& error_manager,
                                     const CompileStages& stages, std::chrono::steady_clock::time_point started,
                                     SyntaxRecordCounts records_before, bool may_hold_comments) {
  const ErrorManagerSettings& settings = config.settings;
  const bool halting = settings.error_handling == ErrorHandlingMode::Halt;
  // The parser and its token list are gone once the tree is built, before the later stages
  // (and the store) add to the load's peak memory.
  auto parsed = GeneralParser(std::move(tokens), config, settings, error_manager, /*concurrent=*/false,
                              /*propagate_error_manager=*/true, may_hold_comments)
                    .parse();
  std::optional<std::string> syntax_error = halting ? first_syntax_error(*error_manager, records_before) : std::nullopt;
  if (!parsed) {
    return Err(fmt::format("Parse failed: {}", syntax_error ? *syntax_error : parsed.error().message));
  }
  if (syntax_error) return Err(fmt::format("Parse failed: {}", *syntax_error));
  // A parse cut short by a request to stop holds part of the source only.
  if (interrupt_requested()) return Err(std::string(kInterruptedText));
  QelScript script = std::move(parsed).value();
  script.config = std::move(config_section);
  auto finished = finish_compile(std::move(script), error_manager, settings, stages, started);
  if (!finished) return Err(std::move(finished).error());
  return CompiledSource{std::move(finished).value(), std::nullopt};
}

}  // namespace zelk
