/*
 * Answers questions about a whole value by switching on its type tag and then reading the payload,
 * with the display text as the fallback for tags that have no rule of their own. Size and byte
 * form walk nested Arrays and Objects on explicit stacks and charge the work meter for each nested
 * value. The byte writer leaves room for a length before each item and fills it in once that item,
 * with everything nested in it, has been written. The hash code does no walk here: it feeds the
 * display text to SipHash and reduces the result to a non-negative Int.
 */
#include "Builtins/Instance/value_inspection.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "Builtins/Core/value_readings.h"
#include "Builtins/Core/work_meter.h"

namespace zelk {

std::string_view lower_type_name(QelType type) {
  // The tag's numeric value is the index, so this order must match the declaration order of
  // `QelType`. A new tag needs an entry at its own position, or later names shift and the last tag
  // reads past the end.
  static constexpr std::array<std::string_view, 18> NAMES = {
      "int",  "long",  "float", "double", "string",    "bool", "array", "tuple", "object",
      "hex",  "blob",  "regex", "date",   "timestamp", "enum", "null",  "void",  "any"};
  return NAMES[static_cast<std::size_t>(type)];
}

bool value_is_empty(const QelValue& value) {
  const QelValueData& p = value.value;
  switch (value.qel_type) {
    case QelType::Int: return p.to_i32() == 0;
    case QelType::Long: return p.to_i64() == 0;
    // Negative zero compares equal to zero and so counts as empty, here and for Double.
    case QelType::Float: return payload_as_f32(p) == 0.0f;
    case QelType::Double: return p.to_f64() == 0.0;
    case QelType::String: return p.as_string() ? p.as_string()->empty() : value.to_display_string().empty();
    case QelType::Bool: return !payload_truth(p);
    case QelType::Array: {
      // An Array tag without a list payload counts as empty, as does an Object tag without a map.
      const auto list = p.as_list();
      return !list || list->empty();
    }
    case QelType::Object: {
      const ObjectMap* map = p.as_object();
      return map == nullptr || map->empty();
    }
    case QelType::Null: return true;
    default: return false;
  }
}

namespace {

// Measures by writing the whole text out, so it costs as much as displaying the value.
std::int64_t display_text_bytes(const QelValue& value) {
  std::string text;
  value.fmt(text);
  return static_cast<std::int64_t>(text.size());
}

// The estimate of one value without its items; containers add their items separately.
std::int64_t own_size(const QelValue& value) {
  switch (value.qel_type) {
    case QelType::Int:
    case QelType::Float: return 4;
    case QelType::Long:
    case QelType::Double:
    case QelType::Date:
    case QelType::Timestamp: return 8;
    case QelType::Bool: return 1;
    case QelType::Null: return 0;
    case QelType::String: {
      // Read from the text's size: a String is never copied to be measured.
      const auto text = value.value.as_string();
      return 2 * static_cast<std::int64_t>(text ? text->size() : value.to_display_string().size());
    }
    case QelType::Array:
      // Only the fixed part is given here; `value_estimated_size` adds the items. An Array tag
      // without a list has no items to walk, so its text is measured instead, and likewise for
      // Object.
      if (value.value.as_list().has_value()) return 8;
      return 2 * display_text_bytes(value);
    case QelType::Object:
      if (value.value.as_object() != nullptr) return 16;
      return 2 * display_text_bytes(value);
    // Tuples land here: they are measured by their text and their items are not walked.
    default: return 2 * display_text_bytes(value);
  }
}

}  // namespace

std::int32_t value_estimated_size(const QelValue& value) {
  // Every value adds its own part; an Array item adds 8 more, an Object entry 16 more
  // plus twice its key. The order of the walk does not matter for a sum.
  std::int64_t total = 0;
  // An Array of Int 1 and Long 2 comes to 8 + (8 + 4) + (8 + 8) = 36; an Object with key "ab" and
  // an Int comes to 16 + (2 x 2 + 16) + 4 = 40. The stack holds pointers into `value`, so nothing
  // is copied.
  std::vector<const QelValue*> pending{&value};
  while (!pending.empty()) {
    const QelValue* v = pending.back();
    pending.pop_back();
    // Each value measured is work; past the budget the estimate stops (the evaluation then
    // fails with the spent budget before it uses it).
    if (!charge_work(1, 0)) break;
    total += own_size(*v);
    if (v->qel_type == QelType::Array) {
      if (const auto list = v->value.as_list()) {
        for (const QelValue& item : *list) {
          total += 8;
          pending.push_back(&item);
        }
      }
    } else if (v->qel_type == QelType::Object) {
      if (const ObjectMap* map = v->value.as_object()) {
        for (const auto& [key, item] : *map) {
          total += 2 * static_cast<std::int64_t>(key.size()) + 16;
          pending.push_back(&item);
        }
      }
    }
    // Tested after each value, so the walk stops as soon as the answer is settled and the final
    // cast to 32 bits cannot overflow.
    if (total > std::numeric_limits<std::int32_t>::max()) {
      return std::numeric_limits<std::int32_t>::max();
    }
  }
  return static_cast<std::int32_t>(total);
}

namespace {

// Writes the lowest byte first by shifting, so the result does not depend on the machine's byte
// order: a 32-bit 258 becomes 02 01 00 00. Going through the unsigned type keeps a negative
// number's bit pattern, so -1 becomes four FF bytes.
template <class T>
void append_le(std::vector<std::uint8_t>& out, T v) {
  using U = std::make_unsigned_t<T>;
  auto u = static_cast<U>(v);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  }
}

void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append_display_text(std::vector<std::uint8_t>& out, const QelValue& value) {
  std::string text;
  value.fmt(text);
  append_text(out, text);
}

// Marks the outermost value, which has no length in front of it. Zero could not serve, because the
// first item of an outermost Array has its prefix at position 0.
constexpr std::size_t NO_PREFIX = static_cast<std::size_t>(-1);

// Fills the u32 length prefix at `pos` with the count of bytes written after it.
void patch_length(std::vector<std::uint8_t>& out, std::size_t pos) {
  if (pos == NO_PREFIX) return;
  // The 4 leaves out the prefix itself: with `pos` 0 and one Int written after it, `out` holds 8
  // bytes and the length is 8 - 0 - 4 = 4.
  auto length = static_cast<std::uint32_t>(out.size() - pos - 4);
  for (std::size_t i = 0; i < 4; ++i) out[pos + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// A container whose items are still being written. An Array uses `list` and `index`, an Object
// uses `map` and `it`; `list` being set is what tells them apart.
struct BytesFrame {
  QelItemsRef list;
  const ObjectMap* map = nullptr;
  std::size_t index = 0;
  ObjectMap::const_iterator it{};
  std::size_t prefix_pos = NO_PREFIX;  // where this container's own length goes
};

// Writes a scalar (and patches its prefix), or pushes a container's frame.
Status write_bytes(std::vector<std::uint8_t>& out, const QelValue& value, std::size_t prefix_pos,
                   std::vector<BytesFrame>& stack) {
  const QelValueData& p = value.value;
  switch (value.qel_type) {
    case QelType::Int: append_le(out, p.to_i32()); break;
    case QelType::Long: append_le(out, p.to_i64()); break;
    case QelType::Float: append_le(out, std::bit_cast<std::uint32_t>(payload_as_f32(p))); break;
    case QelType::Double: append_le(out, std::bit_cast<std::uint64_t>(p.to_f64())); break;
    case QelType::String: append_text(out, value.to_display_string()); break;
    case QelType::Bool: out.push_back(payload_truth(p) ? 1 : 0); break;
    case QelType::Null: break;
    case QelType::Date:
    case QelType::Timestamp: {
      auto when = payload_as_datetime(p);
      if (!when) return Err(std::move(when).error());
      append_le(out, unix_seconds(*when));
      break;
    }
    case QelType::Array:
      // Returns without patching, since none of the items are written yet; `value_to_bytes`
      // patches `prefix_pos` when it pops the frame.
      if (const auto list = p.as_list()) {
        stack.push_back(BytesFrame{list, nullptr, 0, {}, prefix_pos});
        return {};
      }
      append_display_text(out, value);
      break;
    case QelType::Object:
      if (const ObjectMap* map = p.as_object()) {
        stack.push_back(BytesFrame{std::nullopt, map, 0, map->begin(), prefix_pos});
        return {};
      }
      append_display_text(out, value);
      break;
    default: append_display_text(out, value); break;
  }
  // A value that pushed no frame is complete at this point, so its length is already known.
  patch_length(out, prefix_pos);
  return {};
}

// The four zero bytes hold the place until `patch_length` overwrites them. Callers keep a position
// and not a pointer, because `out` may reallocate as it grows.
std::size_t reserve_prefix(std::vector<std::uint8_t>& out) {
  std::size_t pos = out.size();
  out.insert(out.end(), 4, 0);
  return pos;
}

}  // namespace

// Works depth first: a nested container goes on top of the stack and is finished before its parent
// continues. An Array holding an Array with Int 1 gives 08 00 00 00, 04 00 00 00, 01 00 00 00: the
// inner Array's length, the Int's length, then the Int.
Result<std::vector<std::uint8_t>> value_to_bytes(const QelValue& value) {
  std::vector<std::uint8_t> out;
  std::vector<BytesFrame> stack;
  if (auto st = write_bytes(out, value, NO_PREFIX, stack); !st) return Err(std::move(st).error());
  while (!stack.empty()) {
    BytesFrame& frame = stack.back();
    const QelValue* next = nullptr;
    if (frame.list) {
      // The position advances before the item is written, because the frame must not be touched
      // after that call. The Object branch steps its iterator early for the same reason.
      if (frame.index < frame.list->size()) next = &(*frame.list)[frame.index++];
    } else if (frame.it != frame.map->end()) {
      const std::string& key = frame.it->first;
      append_le(out, static_cast<std::uint32_t>(key.size()));
      append_text(out, key);
      next = &frame.it->second;
      ++frame.it;
    }
    if (next == nullptr) {
      // Reached when the container has run out, by which time its nested values have been written
      // and popped too, so the count covers them all.
      patch_length(out, frame.prefix_pos);
      stack.pop_back();
      continue;
    }
    if (!charge_work(1, 0)) return Err(std::string(kWorkBudgetSpent));  // each item written is work
    std::size_t pos = reserve_prefix(out);
    // `frame` may dangle from here on: writing can push.
    if (auto st = write_bytes(out, *next, pos, stack); !st) return Err(std::move(st).error());
  }
  return out;
}

namespace {

// `b` must lie between 1 and 63, since a shift by 64 would be undefined; the callers use 13 to 32.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  // The steps feed one another, so their order is part of the algorithm and cannot be rearranged.
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
             k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t len = bytes.size();
  // Rounds the length down to a multiple of 8: for 13 bytes the loop takes one block of 8 and
  // leaves 5.
  std::size_t full = len & ~static_cast<std::size_t>(7);
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Assembles the block low byte first, which gives the same hash on any machine.
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(data[i + b]) << (8 * b);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The closing block carries the length's low byte on top and the leftover bytes below it: for 13
  // bytes, 5 of them fill bits 0 to 39 and 13 sits in bits 56 to 63. It is mixed in even when
  // nothing is left over, so empty input is hashed too.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xFF) << 56;
  for (std::size_t i = 0; i < (len & 7); ++i) {
    last |= static_cast<std::uint64_t>(data[full + i]) << (8 * i);
  }
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  // Separates the closing phase from the blocks; three rounds follow it, against one per block.
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::int32_t value_hash_code(const QelValue& value) {
  std::string text;
  value.fmt(text);
  // This byte is part of the hashed input, so dropping it would change the resulting hash codes.
  text.push_back(static_cast<char>(0xFF));
  charge_work(0, text.size());  // hashed byte by byte, after being written
  // The remainder lies between 0 and 2147483646, so the cast keeps its value and the code is never
  // negative.
  return static_cast<std::int32_t>(siphash13(text, 0, 0) % 2147483647ULL);
}

}  // namespace zelk
