#include "Builtins/Core/loose_value_set.h"

#include <bit>
#include <cmath>
#include <functional>
#include <string_view>

#include "Builtins/Core/work_meter.h"

namespace zelk {

namespace {

// Two doubles are loosely equal when equal or closer than this.
constexpr double TOLERANCE = 1e-10;
// Below this magnitude, x * 1e10 fits a 64-bit integer, so buckets of width 1e-10 can be
// numbered. Above it neighbouring doubles lie more than 1e-10 apart, so loose equality of
// two such doubles is exact equality and their bits serve as the key.
constexpr double NEAR_LIMIT = 9.0e8;
// Nested containers below this depth add only their kind and size to a hash. A hash that
// looks at less is still consistent with equality; the limit keeps hashing free of deep
// recursion.
constexpr int HASH_DEPTH_LIMIT = 8;

bool close(double a, double b) { return a == b || std::fabs(a - b) < TOLERANCE; }

bool is_float_tag(QelType t) { return t == QelType::Float || t == QelType::Double; }

std::size_t mix(std::size_t seed, std::size_t v) {
  return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_double(double d) {
  if (d == 0) d = 0;  // +0 and -0 are equal
  return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
}

std::size_t hash_payload(const QelValueData& p, int depth);

std::size_t hash_item(const QelValue& v, int depth) {
  return mix(static_cast<std::size_t>(v.qel_type), hash_payload(v.value, depth));
}

// Consistent with `QelValueData::strict_equals`: equal payloads hash alike.
std::size_t hash_payload(const QelValueData& p, int depth) {
  std::size_t h = static_cast<std::size_t>(p.kind()) * 0x100000001b3ULL;
  switch (p.kind()) {
    case PayloadKind::Int: return mix(h, std::hash<std::int32_t>{}(*p.as_int()));
    case PayloadKind::Long: return mix(h, std::hash<std::int64_t>{}(*p.as_long()));
    case PayloadKind::Float: return mix(h, hash_double(*p.as_float()));
    case PayloadKind::Double: return mix(h, hash_double(*p.as_double()));
    case PayloadKind::Bool: return mix(h, *p.as_bool() ? 1 : 0);
    case PayloadKind::String:
    case PayloadKind::Regex:
    case PayloadKind::Blob:
    case PayloadKind::Hex: {
      // A text is hashed byte by byte: that much work (a shared list may hold one long text
      // many times over). A hash the budget no longer allows is skipped, as below.
      const std::string_view text = *p.as_text();
      if (!charge_work(0, text.size())) return mix(h, text.size());
      return mix(h, std::hash<std::string_view>{}(text));
    }
    case PayloadKind::Date:
    case PayloadKind::Timestamp: {
      const QelDateTime& t = p.kind() == PayloadKind::Date ? *p.as_date() : *p.as_timestamp();
      h = mix(h, std::hash<std::int32_t>{}(t.days));
      h = mix(h, t.seconds_of_day);
      return mix(h, t.nanoseconds);
    }
    case PayloadKind::Array:
    case PayloadKind::Tuple: {
      const QelItems items = *p.as_list();
      h = mix(h, items.size());
      if (depth >= HASH_DEPTH_LIMIT) return h;
      for (const QelValue& item : items) {
        // Each nested item hashed is work (a shared value can stand for a huge tree); a hash
        // the budget no longer allows stops here, still consistent enough for a load that
        // then fails with the spent budget.
        if (!charge_work(1, 0)) return h;
        h = mix(h, hash_item(item, depth + 1));
      }
      return h;
    }
    case PayloadKind::Object: {
      const ObjectMap& map = *p.as_object();
      h = mix(h, map.size());
      if (depth >= HASH_DEPTH_LIMIT) return h;
      // Entry order does not count for equality, so the entries are summed.
      std::size_t sum = 0;
      for (const auto& [key, value] : map) {
        if (!charge_work(1, 0)) break;
        sum += mix(std::hash<std::string_view>{}(key), hash_item(value, depth + 1));
      }
      return mix(h, sum);
    }
    case PayloadKind::Null: return h;
  }
  return h;
}

}  // namespace

std::size_t LooseValueSet::DeepHash::operator()(const QelValue* v) const {
  return hash_item(*v, 0);
}

void LooseValueSet::candidate_buckets(double x, const Bucket* out[5]) const {
  for (int i = 0; i < 5; ++i) out[i] = nullptr;
  if (std::fabs(x) < NEAR_LIMIT) {
    // Rounding in x * 1e10 may move a neighbour by one more bucket: look two either side.
    auto k = static_cast<std::int64_t>(std::floor(x * 1e10));
    for (int d = -2; d <= 2; ++d) {
      auto it = near_.find(k + d);
      if (it != near_.end()) out[d + 2] = &it->second;
    }
  } else {
    auto it = far_.find(std::bit_cast<std::uint64_t>(x));
    if (it != far_.end()) out[0] = &it->second;
  }
}

LooseValueSet::Bucket& LooseValueSet::bucket_for(double x) {
  if (std::fabs(x) < NEAR_LIMIT) return near_[static_cast<std::int64_t>(std::floor(x * 1e10))];
  return far_[std::bit_cast<std::uint64_t>(x)];
}

bool LooseValueSet::insert_number(const QelValue& value) {
  const double x = value.to_f64();
  const bool is_float = is_float_tag(value.qel_type);
  if (!is_float && integers_.count(value.to_i64()) != 0) return false;
  // NaN is close to nothing: as a double it neither matches nor can be matched.
  if (std::isnan(x)) {
    if (!is_float) integers_.insert(value.to_i64());
    return true;
  }
  const Bucket* buckets[5];
  candidate_buckets(x, buckets);
  for (const Bucket* bucket : buckets) {
    if (bucket == nullptr) continue;
    for (const NumberEntry& e : *bucket) {
      // Two integers compare exactly (done above); any float makes it a double comparison.
      if ((is_float || e.is_float) && close(x, e.value)) return false;
    }
  }
  if (!is_float) integers_.insert(value.to_i64());
  Bucket& bucket = bucket_for(x);
  // Many distinct Longs may share one double; one entry of each kind per double suffices.
  for (const NumberEntry& e : bucket) {
    if (e.is_float == is_float && e.value == x) return true;
  }
  bucket.push_back({x, is_float});
  return true;
}

bool LooseValueSet::insert(const QelValue& value) {
  if (value.is_numeric()) return insert_number(value);
  return others_.insert(&value).second;
}

}  // namespace zelk
