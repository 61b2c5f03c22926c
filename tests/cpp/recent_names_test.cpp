#include "Common/recent_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zelk {
namespace {

// A memo gives the function's own answer for every name, whichever name held the slot
// before: names of one length and the same end bytes share a slot and must not take each
// other's answers; a name too long for a slot, or empty, is asked every time.
TEST(RecentNameAnswers, AnswersAreTheFunctionsOwnWhateverTheSlotHeld) {
  int asked = 0;
  auto length_and_middle = [&](std::string_view name) {
    ++asked;
    return static_cast<int>(name.size()) * 1000 + (name.size() > 2 ? name[1] : 0);
  };
  struct Case {
    std::string_view name;
    bool kept;  // answered from the memo
  };
  const std::string long_name(17, 'n');
  const Case cases[] = {
      {"host", false},
      {"host", true},
      {"heat", false},  // the slot of "host" (same length, same ends)
      {"host", false},  // taken back
      {"port", false},
      {"host", true},   // "port" has a slot of its own
      {"", false},
      {"", false},
      {long_name, false},
      {long_name, false},
      {"sixteen_bytes_ab", false},
      {"sixteen_bytes_ab", true},
  };
  RecentNameAnswers<int> memo;
  for (const Case& c : cases) {
    const int before = asked;
    EXPECT_EQ(memo.get(c.name, length_and_middle), length_and_middle(c.name)) << c.name;
    EXPECT_EQ(asked - before, c.kept ? 1 : 2) << c.name;
  }
}

}  // namespace
}  // namespace zelk
