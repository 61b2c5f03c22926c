#include "Builtins/Instance/regex_cache.h"

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "Builtins/Core/work_meter.h"

namespace zelk {

static_assert(WorkMeter::kRecentPatterns == REGEX_CACHE_CAPACITY,
              "an evaluation is charged the compiles it would make with a cache of this size");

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

// Charges the compile of `pattern` to the evaluation's work meter, unless the evaluation
// compiled it recently: the compile it would make with a cache of its own, whatever the
// process-wide cache holds (see WorkMeter::recall_pattern).
void charge_compile(std::string_view pattern, const CompiledRegex& compiled) {
  WorkMeter* meter = installed_work_meter();
  if (meter == nullptr || meter->recall_pattern(std::hash<std::string_view>{}(pattern))) return;
  charge_work(compiled.compile_size() * REGEX_COMPILE_WORK_PER_SIZE_UNIT, 0);
}

// The compiled pattern, from the cache or compiled now (and cached).
std::shared_ptr<const CompiledRegex> cached_or_compiled(std::string_view pattern) {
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
  auto compiled = std::make_shared<const CompiledRegex>(pattern);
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

}  // namespace

std::shared_ptr<const CompiledRegex> compiled_regex(std::string_view pattern) {
  std::shared_ptr<const CompiledRegex> compiled = cached_or_compiled(pattern);
  charge_compile(pattern, *compiled);
  return compiled;
}

}  // namespace zelk
