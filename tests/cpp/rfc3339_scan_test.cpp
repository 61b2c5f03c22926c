#include "Common/rfc3339_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace zelk {
namespace {

// The fields come back as written: the separator may be 'T', 't' or a blank, "Z" also "z",
// the fraction keeps every digit, and the offset is in seconds east of UTC.
TEST(Rfc3339Scan, ReadsTheFieldsAsWritten) {
  auto z = scan_rfc3339("2024-02-29T23:59:60.1234567890z");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->year, 2024u);
  EXPECT_EQ(z->month, 2u);
  EXPECT_EQ(z->day, 29u);
  EXPECT_EQ(z->hour, 23u);
  EXPECT_EQ(z->minute, 59u);
  EXPECT_EQ(z->second, 60u);  // the range is the reader's rule
  EXPECT_EQ(z->fraction, "1234567890");
  EXPECT_EQ(z->offset_seconds, 0);

  auto east = scan_rfc3339("1970-01-01 02:00:00+02:30");
  ASSERT_TRUE(east);
  EXPECT_EQ(east->fraction, "");
  EXPECT_EQ(east->offset_seconds, 2 * 3600 + 30 * 60);
  auto west = scan_rfc3339("1970-01-01t00:00:00-23:59");
  ASSERT_TRUE(west);
  EXPECT_EQ(west->offset_seconds, -(23 * 3600 + 59 * 60));
}

// The first part out of form decides the fault.
TEST(Rfc3339Scan, NamesThePartOutOfForm) {
  struct Case {
    std::string_view text;
    Rfc3339Fault fault;
  };
  const Case cases[] = {
      {"", Rfc3339Fault::Date},
      {"2024-1-01T00:00:00Z", Rfc3339Fault::Date},
      {"2024/01/01T00:00:00Z", Rfc3339Fault::Date},
      {"2024-01-01", Rfc3339Fault::Separator},
      {"2024-01-01X00:00:00Z", Rfc3339Fault::Separator},
      {"2024-01-01T00:00Z", Rfc3339Fault::Time},
      {"2024-01-01T0a:00:00Z", Rfc3339Fault::Time},
      {"2024-01-01T00:00:00.Z", Rfc3339Fault::Fraction},
      {"2024-01-01T00:00:00", Rfc3339Fault::NoOffset},
      {"2024-01-01T00:00:00UTC", Rfc3339Fault::NoOffset},
      {"2024-01-01T00:00:00+0200", Rfc3339Fault::Offset},
      {"2024-01-01T00:00:00+24:00", Rfc3339Fault::Offset},
      {"2024-01-01T00:00:00-01:60", Rfc3339Fault::Offset},
      {"2024-01-01T00:00:00Z ", Rfc3339Fault::Trailing},
      {"2024-01-01T00:00:00+01:00:00", Rfc3339Fault::Trailing},
  };
  for (const Case& c : cases) {
    auto scanned = scan_rfc3339(c.text);
    ASSERT_FALSE(scanned) << c.text;
    EXPECT_EQ(scanned.error(), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace zelk
