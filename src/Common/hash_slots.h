// Slot arithmetic of the data store's open-addressing tables of 32-bit slots (the flat map's
// index, the key index), for any slot count rather than powers of two only.
//
// A power-of-two table is sized to the next power of two above what its fill allows, so it
// ends anywhere between half and fully that full: a store of 82,530 paths took 131,072 slots
// where about 100,000 do. Mapping the hash onto the slot range with a multiply instead of a
// mask lets a table take the slot count its fill asks for.
//
// A slot holds an entry position + 1 in its low bits (as many as the slot count needs) and
// high bits of the key's hash in the rest, its tag, so that a probe reads a key only on a
// likely match. The slot a probe starts from comes from the hash's low half, the tag from its
// high half, so keys that start near each other do not share their tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::hash_slots {

static_assert(sizeof(std::size_t) == 8, "the slot range takes the hash's halves from a 64-bit hash");

/// The fill a table is sized for: 4 entries in 5 slots. Linear probing slows fast past this
/// (a search for a missing key visits (1 + 1/(1-fill)^2)/2 slots on average: 13 at 4/5,
/// 18.5 at 5/6, 50 at 9/10); tags keep each visit to a read of the slot itself, and loads
/// measured no slower at 4/5 than at 3/4 while 5/6 was.
inline constexpr std::size_t kFillNumerator = 4;
inline constexpr std::size_t kFillDenominator = 5;
/// The fill a table grows at: 7 entries in 8 slots. Above the sizing fill, so that a table
/// sized for an estimate a little short of its entries takes the rest without hashing every
/// entry again (twice: once to grow and once to give the growth back).
inline constexpr std::size_t kMaxFillNumerator = 7;
inline constexpr std::size_t kMaxFillDenominator = 8;
/// The smallest table, so that small maps do not regrow at every few keys.
inline constexpr std::size_t kMinSlots = 16;

/// Whether `count` slots hold `entries` entries without growing.
constexpr bool within_fill(std::size_t entries, std::size_t count) noexcept {
  return entries * kMaxFillDenominator <= count * kMaxFillNumerator;
}

/// The fewest slots (at least kMinSlots) that hold `entries` entries at the sizing fill.
constexpr std::size_t slots_for(std::size_t entries) noexcept {
  const std::size_t count = (entries * kFillDenominator + kFillNumerator - 1) / kFillNumerator;
  return count < kMinSlots ? kMinSlots : count;
}

/// The slot where the probe for `hash` starts among `count`: the hash's low half, placed
/// above its high half, scaled to the range (the high half only rounds).
inline std::size_t first_slot(std::size_t hash, std::size_t count) noexcept {
  const std::uint64_t low_half_first = (static_cast<std::uint64_t>(hash) << 32) | (static_cast<std::uint64_t>(hash) >> 32);
  return static_cast<std::size_t>((static_cast<unsigned __int128>(low_half_first) * count) >> 64);
}

/// The slot after `slot`, back to the first after the last.
inline std::size_t next_slot(std::size_t slot, std::size_t count) noexcept {
  return slot + 1 == count ? 0 : slot + 1;
}

/// The slot bits that hold a position + 1 in a table of `count` slots: as many as `count`
/// needs, since every position lies below it (the fill keeps a slot empty).
constexpr std::uint32_t position_mask(std::size_t count) noexcept {
  unsigned bits = 0;
  while (bits < 32 && (std::size_t{1} << bits) < count) ++bits;
  return bits >= 32 ? 0xFFFF'FFFFu : (std::uint32_t{1} << bits) - 1;
}

/// The tag of `hash` in a table whose positions take the bits of `position_mask`.
inline std::uint32_t tag_of(std::size_t hash, std::uint32_t position_mask) noexcept {
  return static_cast<std::uint32_t>(hash >> 32) & ~position_mask;
}

/// The probe for `hash` in `slots` (positions in the bits of `position_mask`): the slot whose
/// entry position `same` accepts, among those with the hash's tag, or the empty slot where
/// the entry would go. `slots` must hold an empty slot (the fill keeps one).
template <class Same>
std::size_t probe(const std::vector<std::uint32_t>& slots, std::uint32_t position_mask, std::size_t hash,
                  Same&& same) noexcept {
  const std::uint32_t tag = tag_of(hash, position_mask);
  const std::size_t count = slots.size();
  std::size_t s = first_slot(hash, count);
  for (; slots[s] != 0; s = next_slot(s, count)) {
    if ((slots[s] & ~position_mask) == tag && same((slots[s] & position_mask) - 1)) break;
  }
  return s;
}

}  // namespace zelk::hash_slots
