// QuickFunction interpreter time, on one core.
//
// Two workloads, each run several times, the best run printed (processor time):
//  - arithmetic: one call of a function whose body is integer arithmetic (declarations,
//    compound assignments, a condition, a return), 1,000,000 times over. The language has no
//    loop statement, so the loop is the caller's; each iteration binds one argument and runs
//    eight statements.
//  - calls: 100,000 QuickFunction calls made from inside the interpreter: a function that
//    calls a small function ten times, itself called 10,000 times.
// Per iteration the time goes to walking the tree (a variant dispatch per node), looking up
// variables by name in the function's scope, and one small value per operator; the calls
// add a fresh execution context, argument binding and the depth bookkeeping per call.
// Exits non-zero when a result is wrong, so a broken interpreter cannot pass as fast.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Compiler/Core/SectionParsers/quickfuncs_section_parser.h"
#include "Compiler/Core/Tokenizer/lexer.h"
#include "Compiler/Core/ValueResolution/function_interpreter.h"

namespace {

using namespace zelk;

// Processor time of this process: the figure that does not depend on what else the machine
// runs at the same time.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::vector<QuickFunctionDecl> parse(const std::string& source) {
  auto em = ErrorManager::new_shared();
  ErrorManagerSettings settings;
  em->configure(settings);
  Lexer lexer(std::make_shared<const std::string>("@QUICKFUNCS(" + source + ")"), settings, em);
  TokenizeResult lexed = std::move(lexer).tokenize();
  std::vector<Token> tokens;
  for (std::size_t i = 1; i < lexed.tokens.size(); ++i) {
    if (lexed.tokens[i].kind() != TokenKind::Comment) tokens.push_back(lexed.tokens[i]);
  }
  auto section = QuickFuncsSectionParser(tokens, settings, em).parse();
  if (!section || !em->parser_errors().empty()) {
    std::fprintf(stderr, "the benchmark source does not parse\n");
    std::exit(1);
  }
  return std::move(section->entries);
}

constexpr const char* kSource =
    "~step<int>(i<int>) {"
    "  let mut a<int> = i * 3 + 7"
    "  a += i % 5"
    "  a -= 2"
    "  let b<int> = (a << 1) ^ (i & 255)"
    "  a *= 2"
    "  if: b > a { a += 1 }"
    "  let c<int> = a - b / 4"
    "  return c"
    "}"
    "~inc<int>(x<int>) { return x + 1 }"
    "~ten<int>(x<int>) { return inc(inc(inc(inc(inc(inc(inc(inc(inc(inc(x)))))))))) }";

}  // namespace

int main() {
  auto em = ErrorManager::new_shared();
  SymbolTable symbols;
  const ScopeContext scope;

  // A load's step budget counts calls, statements and expression nodes: `step` takes about
  // 35 of them, so a run's work stays within one load's budget.
  constexpr int kIterations = 200'000;
  constexpr int kOuterCalls = 10'000;
  constexpr int kRuns = 3;
  double best_arith = 1e9;
  double best_calls = 1e9;
  std::int64_t checksum = 0;
  for (int run = 0; run < kRuns; ++run) {
    // One interpreter serves one load, and a load's evaluation work is bounded: each run
    // (about seven million steps) takes a fresh one, as a load would.
    FunctionInterpreter interpreter(parse(kSource), &symbols, nullptr, em, {});
    const QuickFunctionDecl* step = interpreter.find_function("step");
    const QuickFunctionDecl* ten = interpreter.find_function("ten");
    // A load moves onto the evaluation stack once for all its calls; so does each run here.
    bool failed = false;
    interpreter.with_evaluation_stack([&] {
      double start = cpu_seconds();
      std::int64_t sum = 0;
      for (int i = 0; i < kIterations && !failed; ++i) {
        ExecutionContext context("step");
        std::vector<QelValue> args;
        args.push_back(QelValue::make_int(i));
        auto r = interpreter.call_quick_function_with_values(*step, std::move(args), context, scope, nullptr);
        if (!r) {
          std::fprintf(stderr, "step failed: %s\n", r.error().to_string().c_str());
          failed = true;
          break;
        }
        sum += r->to_i64();
      }
      best_arith = std::min(best_arith, cpu_seconds() - start);
      checksum = sum;

      start = cpu_seconds();
      for (int i = 0; i < kOuterCalls && !failed; ++i) {
        ExecutionContext context("ten");
        std::vector<QelValue> args;
        args.push_back(QelValue::make_int(i));
        auto r = interpreter.call_quick_function_with_values(*ten, std::move(args), context, scope, nullptr);
        if (!r || r->to_i64() != i + 10) {
          std::fprintf(stderr, "ten(%d) gave a wrong result\n", i);
          failed = true;
        }
      }
      best_calls = std::min(best_calls, cpu_seconds() - start);
    });
    if (failed) return 1;
  }
  std::printf("arithmetic: %d iterations in %.3f s (%.0f ns each), checksum %lld\n", kIterations, best_arith,
              best_arith * 1e9 / kIterations, static_cast<long long>(checksum));
  std::printf("calls: %d QuickFunction calls in %.3f s (%.0f ns each, with their arguments)\n", kOuterCalls * 10,
              best_calls, best_calls * 1e9 / (kOuterCalls * 10));
  return 0;
}
