#include "Builtins/Instance/regex_cache.h"

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "Builtins/Core/work_meter.h"

namespace zelk {

namespace {

struct Entry {
  std::string pattern;
  std::shared_ptr<const CompiledRegex> compiled;
};

// Most recently used first; the index points into the list, keyed by views of the
// patterns the list owns.
struct RegexCache {
  std::mutex mutex;
  std::list<Entry> entries;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
};

RegexCache& cache() {
  static RegexCache instance;
  return instance;
}

// Compiles `pattern`, charging the time it took to the evaluation's work meter (a cache
// hit costs nothing): patterns that keep missing the cache cost the budget what they cost.
std::shared_ptr<const CompiledRegex> compile(std::string_view pattern) {
  const auto started = std::chrono::steady_clock::now();
  auto compiled = std::make_shared<const CompiledRegex>(pattern);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  charge_work(static_cast<std::uint64_t>(nanos.count() / REGEX_COMPILE_NANOS_PER_WORK_VALUE), 0);
  return compiled;
}

}  // namespace

std::shared_ptr<const CompiledRegex> compiled_regex(std::string_view pattern) {
  RegexCache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    auto it = c.index.find(pattern);
    if (it != c.index.end()) {
      c.entries.splice(c.entries.begin(), c.entries, it->second);
      return it->second->compiled;
    }
  }
  // Compiled outside the lock; two threads racing on a new pattern both compile it and
  // the second keeps the entry the first stored.
  std::shared_ptr<const CompiledRegex> compiled = compile(pattern);
  std::lock_guard lock(c.mutex);
  auto it = c.index.find(pattern);
  if (it != c.index.end()) return it->second->compiled;
  c.entries.push_front(Entry{std::string(pattern), compiled});
  c.index.emplace(c.entries.front().pattern, c.entries.begin());
  if (c.entries.size() > REGEX_CACHE_CAPACITY) {
    c.index.erase(c.entries.back().pattern);
    c.entries.pop_back();
  }
  return compiled;
}

}  // namespace zelk
