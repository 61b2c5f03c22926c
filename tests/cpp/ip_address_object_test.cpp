// The IpAddress static object, through the static dispatch.
#include <gtest/gtest.h>

#include "builtin_test_support.h"

namespace zelk {
namespace {

using namespace testing_support;

// Runs the IpAddress methods over tables of accepted and refused addresses, then over bytes and
// ranges, and compares canonical texts, flags and error texts. This helper serves the yes/no
// methods: it records a failure when the call itself fails and then returns false, so a test that
// expects false still fails on an error. The result is read only after a successful call, and the
// method must return a Bool, because as_bool() is dereferenced without a check. The address tables
// use it for each flag, while the last test compares whole described outcomes.
bool flag(const char* method, const char* address) {
  auto r = call_static("IpAddress", method, S(address));
  EXPECT_TRUE(r) << method << " " << address;
  return r && *r->value.as_bool();
}

// {address text, canonical text, v4, private, loopback, public}. The canonical text reads
// back to itself.
TEST(IpAddressObject, CanonicalTextAndClassification) {
  struct Case {
    const char* text;
    const char* canonical;
    bool v4, is_private, loopback, is_public;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1", true, true, false, false},
      {"172.16.0.1", "172.16.0.1", true, true, false, false},
      {"172.31.255.255", "172.31.255.255", true, true, false, false},
      {"172.32.0.1", "172.32.0.1", true, false, false, true},
      {"192.168.1.1", "192.168.1.1", true, true, false, false},
      {"8.8.8.8", "8.8.8.8", true, false, false, true},
      {"0.0.0.0", "0.0.0.0", true, false, false, true},
      {"127.5.5.5", "127.5.5.5", true, false, true, false},
      {"169.254.1.1", "169.254.1.1", true, false, false, false},
      {"224.0.0.1", "224.0.0.1", true, false, false, true},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1", false, false, false, true},
      {"::", "::", false, false, false, true},
      {"::1", "::1", false, false, true, false},
      {"fd00::1", "fd00::1", false, true, false, false},
      {"FC00::", "fc00::", false, true, false, false},
      {"fe80::1", "fe80::1", false, false, false, false},
      {"febf::1", "febf::1", false, false, false, false},
      {"fec0::1", "fec0::1", false, false, false, true},
      {"::ffff:192.168.0.1", "::ffff:192.168.0.1", false, false, false, true},
      {"::FFFF:c0a8:1", "::ffff:192.168.0.1", false, false, false, true},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", false, false, false, true},
      // Only the IPv4-mapped form stays dotted: an IPv4-compatible address is hexadecimal.
      {"::1.2.3.4", "::102:304", false, false, false, true},
      {"::0.0.1.2", "::102", false, false, false, true},
      {"1::", "1::", false, false, false, true},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3", false, false, false, true},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4", false, false, false, true},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7", false, false, false, true},
      {"0:0:0:0:0:0:0:0", "::", false, false, false, true},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221", false, false, false, true},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", false, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(call_static("IpAddress", "parse", S(c.text))), c.canonical) << c.text;
    EXPECT_EQ(text_of(call_static("IpAddress", "parse", S(c.canonical))), c.canonical) << c.text;
    // On valid text tryParse has to agree with parse; the two part ways only on the refused texts
    // of the next test.
    EXPECT_EQ(text_of(call_static("IpAddress", "tryParse", S(c.text))), c.canonical) << c.text;
    EXPECT_TRUE(flag("validate", c.text)) << c.text;
    EXPECT_EQ(flag("isV4", c.text), c.v4) << c.text;
    EXPECT_EQ(flag("isV6", c.text), !c.v4) << c.text;
    EXPECT_EQ(flag("isPrivate", c.text), c.is_private) << c.text;
    EXPECT_EQ(flag("isLoopback", c.text), c.loopback) << c.text;
    EXPECT_EQ(flag("isPublic", c.text), c.is_public) << c.text;
  }
}

TEST(IpAddressObject, RejectedTexts) {
  const char* texts[] = {
      "192.168.001.1", "01.1.1.1", "256.1.1.1", "1.1.1", "1.1.1.1.1", "1.1.1.", " 1.1.1.1",
      "1.1.1.1 ", "1.1.1.1/24", "1.1.1.-1", "1111.1.1.1",
      ":::", "1:::2", "1::2::3", ":1::2", "1::2:", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8::", "12345::1", "fe80::1%eth0", "[::1]", "::ffff:1.2.3", "::1.2.3.04",
      "1:2:3:4:5:6:7:1.2.3.4", "g::1", "not-an-ip", "",
  };
  for (const char* text : texts) {
    // The same bad text gives three kinds of answer: parse fails and quotes it, tryParse succeeds
    // with Null, and the three checks succeed with false. So isV4 and isV6 are opposites only for
    // valid text.
    EXPECT_EQ(describe(call_static("IpAddress", "parse", S(text))),
              fmt::format("error: Error calling IpAddress.parse: Invalid IP address format: {}", text));
    EXPECT_EQ(describe(call_static("IpAddress", "tryParse", S(text))), "Null: null") << text;
    EXPECT_FALSE(flag("validate", text)) << text;
    EXPECT_FALSE(flag("isV4", text)) << text;
    EXPECT_FALSE(flag("isV6", text)) << text;
  }
  // These methods report an error for bad text instead of answering false, so a caller cannot take
  // "not private" from an unreadable address. Their wording also lacks the "format" that parse
  // has.
  for (const char* method : {"isPrivate", "isLoopback", "isPublic", "toBytes"}) {
    EXPECT_EQ(describe(call_static("IpAddress", method, S("not-an-ip"))),
              fmt::format("error: Error calling IpAddress.{}: Invalid IP address: not-an-ip", method));
  }
}

TEST(IpAddressObject, BytesRangesAndConstants) {
  // Filled before the table because it is moved into one of its rows; it is empty or unspecified
  // afterwards and must not be used for a second row.
  QelList sixteen_zeros;
  for (int i = 0; i < 16; ++i) sixteen_zeros.push_back(I(0));
  const OutcomeCase cases[] = {
      {"toBytes v4", call_static("IpAddress", "toBytes", S("10.0.0.1")), "Array: [10, 0, 0, 1]"},
      {"toBytes v6", call_static("IpAddress", "toBytes", S("2001:db8::ff01")),
       "Array: [32, 1, 13, 184, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 1]"},
      {"fromBytes v4", call_static("IpAddress", "fromBytes", T(I(192), L(168), S("0"), D(1.0))),
       R"(String: "192.168.0.1")"},
      // A byte with a fraction is refused, never truncated.
      {"fromBytes of a fraction", call_static("IpAddress", "fromBytes", T(I(192), L(168), S("0"), D(1.5))),
       "error: Error calling IpAddress.fromBytes: Byte value must be a whole number 0-255, got 1.5"},
      {"fromBytes 16 zeros", call_static("IpAddress", "fromBytes", QelValue::make_array(std::move(sixteen_zeros))),
       R"(String: "::")"},
      {"fromBytes 5", call_static("IpAddress", "fromBytes", A(I(1), I(2), I(3), I(4), I(5))),
       "error: Error calling IpAddress.fromBytes: IP address requires 4 bytes (IPv4) or 16 bytes "
       "(IPv6), got 5"},
      {"fromBytes 300", call_static("IpAddress", "fromBytes", A(I(1), I(300), I(3), I(-4))),
       "error: Error calling IpAddress.fromBytes: Byte value must be 0-255, got 300"},
      {"fromBytes of a Null", call_static("IpAddress", "fromBytes", N()),
       "error: Error calling IpAddress.fromBytes: Cannot convert Null to array"},
      {"inRange", call_static("IpAddress", "inRange", S("10.0.0.5"), S("10.0.0.1"), S("10.0.0.10")),
       "Bool: true"},
      {"inRange inclusive", call_static("IpAddress", "inRange", S("10.0.0.10"), S("10.0.0.1"), S("10.0.0.10")),
       "Bool: true"},
      {"inRange numeric, not textual", call_static("IpAddress", "inRange", S("10.0.0.9"), S("10.0.0.1"), S("10.0.0.10")),
       "Bool: true"},
      {"inRange below", call_static("IpAddress", "inRange", S("10.0.0.0"), S("10.0.0.1"), S("10.0.0.10")),
       "Bool: false"},
      {"start above end", call_static("IpAddress", "inRange", S("10.0.0.5"), S("10.0.0.10"), S("10.0.0.1")),
       "Bool: false"},
      {"v6 range", call_static("IpAddress", "inRange", S("2001:db8::5"), S("2001:db8::"), S("2001:db8::ffff")),
       "Bool: true"},
      {"mixed versions", call_static("IpAddress", "inRange", S("10.0.0.5"), S("::1"), S("10.0.0.10")),
       "error: Error calling IpAddress.inRange: All IP addresses must be same version (IPv4 or IPv6)"},
      {"bad address first", call_static("IpAddress", "inRange", S("x"), S("y"), S("z")),
       "error: Error calling IpAddress.inRange: Invalid IP address: x"},
      {"bad start", call_static("IpAddress", "inRange", S("10.0.0.1"), S("y"), S("z")),
       "error: Error calling IpAddress.inRange: Invalid start IP: y"},
      {"bad end", call_static("IpAddress", "inRange", S("10.0.0.1"), S("10.0.0.1"), S("z")),
       "error: Error calling IpAddress.inRange: Invalid end IP: z"},
      {"localhost", call_static("IpAddress", "localhost"), R"(String: "127.0.0.1")"},
      {"anyAddress", call_static("IpAddress", "anyAddress"), R"(String: "0.0.0.0")"},
      {"broadcast", call_static("IpAddress", "broadcast"), R"(String: "255.255.255.255")"},
      {"arity", call_static("IpAddress", "inRange", S("10.0.0.1")),
       "error: Error calling IpAddress.inRange: Invalid arguments for method inRange"},
  };
  check_outcomes(cases);
}

}  // namespace
}  // namespace zelk
