// A memo of the answers a pure function gives for short names, kept for the names met last.
//
// The keys of a document repeat in every object of it, and what is asked of a key (is it a
// name the language reads as one, a path of names) costs more than looking it up in a small
// table. One slot per hash of the name's length and end bytes holds a copy of one name and
// its answer until another name takes the slot; names longer than a slot holds are answered
// afresh every time. Copies, not views: a name may die before its slot is taken.
//
/// Thread-safety: none; one memo per walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zelk {

template <class T>
class RecentNameAnswers {
 public:
  /// `answer(name)` for `name`, from the memo when it holds that name.
  template <class F>
  T get(std::string_view name, F&& answer) {
    if (name.empty() || name.size() > kNameBytes) return answer(name);
    const std::size_t at = (name.size() * 31 + static_cast<unsigned char>(name.front()) * 7 +
                            static_cast<unsigned char>(name.back())) % kSlots;
    Slot& slot = slots_[at];
    if (slot.size == name.size() && std::memcmp(slot.bytes, name.data(), name.size()) == 0) return slot.answer;
    slot.size = static_cast<std::uint8_t>(name.size());
    std::memcpy(slot.bytes, name.data(), name.size());
    slot.answer = answer(name);
    return slot.answer;
  }

 private:
  /// Longest name kept: most keys of a config are shorter.
  static constexpr std::size_t kNameBytes = 16;
  /// Slots: a few hundred distinct keys per document are common; 256 keep most of them.
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    char bytes[kNameBytes];
    std::uint8_t size = 0;  // 0: empty (an empty name is never kept)
    T answer{};
  };
  std::array<Slot, kSlots> slots_{};
};

}  // namespace zelk
