// Maps keyed by text that iterate in insertion order, so that everything built from them
// (flat data, enum tables, exports) comes out the same on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

namespace zelk {

/// Hash for maps keyed by text that are searched with `std::string_view` without copying.
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

/// A map from text to `V` that iterates in insertion order (a replaced value keeps its place);
/// entries live in one vector, so a small map costs two allocations.
template <class V>
using TextMap = tsl::ordered_map<std::string, V, TextKeyHash, std::equal_to<>,
                                 std::allocator<std::pair<std::string, V>>,
                                 std::vector<std::pair<std::string, V>>>;

/// Field name -> value of one enum: the one type the enum registry, the symbol table and the
/// data store share.
using EnumValueMap = TextMap<std::int32_t>;

}  // namespace zelk
