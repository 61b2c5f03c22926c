/*
 * Parses IPv4 and IPv6 text into bytes in network order, classifies and compares those bytes, and
 * writes them back in one normal form for the `IpAddress` static object. parse_ip_address tries
 * the dotted form first and the IPv6 form second, and handlers that take an address as text all
 * start there. The v6 flag tells the later steps how to read the bytes: an IPv4 address uses just
 * the first four. Text results built from bytes go through ip_address_text, so different spellings
 * of one address come out the same.
 */
#include "Builtins/Static/ip_address_object.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "Builtins/Static/byte_arrays.h"
#include "Common/hex_digit.h"

namespace zelk {

namespace {

using Args = std::span<const QelValue>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four dotted decimal numbers, each 0..255 with one to three digits and no leading zero.
bool parse_v4(std::string_view text, std::uint8_t* out) {
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less. A fourth digit is then refused where
    // a dot or the end is expected: "1921.0.0.1" reads 192 and stops at the '1'.
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    // A lone "0" passes, but "01" does not.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    // Parts are stored as they are read, so text that fails later may already have changed out.
    out[part] = static_cast<std::uint8_t>(value);
  }
  return pos == text.size();
}

// Reads the written groups in order and notes where "::" stood, then spreads them over eight
// places. For "fe80::1" the groups are fe80 and 1 with gap 1, so fe80 goes to place 0, 1 goes to
// place 7, and the places between stay zero. out is written only on success, and then all sixteen
// bytes of it.
bool parse_v6(std::string_view text, std::uint8_t* out) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // how many groups came before "::"
  std::size_t pos = 0;
  // A leading "::" is taken here because the loop expects a group at the start of each turn. For
  // the text "::" alone the loop never runs and all groups stay zero.
  if (text.substr(0, 2) == "::") {
    gap = 0;
    pos = 2;
  } else if (!text.empty() && text[0] == ':') {
    return false;
  }
  while (pos < text.size()) {
    // The last 32 bits may be written as a dotted IPv4 address.
    if (text.find(':', pos) == std::string_view::npos &&
        text.find('.', pos) != std::string_view::npos) {
      std::uint8_t v4[4];
      // The dotted part fills two groups, so at most six may come before it.
      if (count > 6 || !parse_v4(text.substr(pos), v4)) return false;
      groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
      groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
      pos = text.size();
      break;
    }
    std::size_t start = pos;
    unsigned value = 0;
    // At most four digits are taken, so value fits in sixteen bits. A fifth digit fails the colon
    // check below.
    while (pos < text.size() && pos - start < 4 && hex_value(text[pos]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(text[pos]));
      ++pos;
    }
    // Refuses an empty group, as in ":::", and a ninth group, which would be written past the
    // array.
    if (pos == start || count == 8) return false;
    groups[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(value);
    if (pos == text.size()) break;
    if (text[pos] != ':') return false;
    ++pos;
    if (pos < text.size() && text[pos] == ':') {
      // With two "::" it would be unclear how many zero groups each stands for.
      if (gap >= 0) return false;
      // Text may end right after this, as in "1::", where the loop finishes with no groups after
      // the gap.
      gap = count;
      ++pos;
    } else if (pos == text.size()) {
      return false;  // a single trailing colon
    }
  }
  // "::" stands for one or more zero groups.
  if (gap < 0 ? count != 8 : count > 7) return false;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // The groups written after "::" belong at the end of the address. Those between the two parts
    // keep the zeros that full started with.
    int tail = count - gap;
    for (int i = 0; i < gap; ++i) full[static_cast<std::size_t>(i)] = groups[static_cast<std::size_t>(i)];
    for (int i = 0; i < tail; ++i) {
      full[static_cast<std::size_t>(8 - tail + i)] = groups[static_cast<std::size_t>(gap + i)];
    }
  }
  // The high byte goes first, so 0xfe80 is stored as 0xfe, 0x80.
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
  }
  return true;
}

std::string v4_text(const std::uint8_t* b) { return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]); }

bool all_zero(const std::uint8_t* b, std::size_t n) {
  return std::all_of(b, b + n, [](std::uint8_t x) { return x == 0; });
}

// --- classification (see the method descriptions) ---

bool is_private(const IpAddress& a) {
  const auto& b = a.bytes;
  // The mask ignores the lowest bit of the first byte, so both fc and fd match, which is the range
  // fc00::/7.
  if (a.v6) return (b[0] & 0xFE) == 0xFC;
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

bool is_v6_loopback(const IpAddress& a) { return a.v6 && all_zero(a.bytes.data(), 15) && a.bytes[15] == 1; }

// For IPv4 the whole 127 block counts, not just 127.0.0.1.
bool is_loopback(const IpAddress& a) { return a.v6 ? is_v6_loopback(a) : a.bytes[0] == 127; }

bool is_public(const IpAddress& a) {
  const auto& b = a.bytes;
  if (a.v6) {
    // Link-local is fe80::/10: the first byte and the top two bits of the second. The second byte
    // may run from 0x80 to 0xbf, so febf:: matches and fec0:: does not.
    bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    return !is_private(a) && !is_v6_loopback(a) && !link_local;
  }
  // 169.254 is the IPv4 link-local block.
  return !is_private(a) && b[0] != 127 && !(b[0] == 169 && b[1] == 254);
}

// Taking the test as a template argument makes each instantiation a plain function that can be
// registered as a handler. Bad text is an error here, whereas isV4 and isV6 answer false.
template <bool (*Test)(const IpAddress&)>
Result<QelValue> classify(Args a) {
  std::string text = a[0].to_display_string();
  auto address = parse_ip_address(text);
  if (!address) return Err(fmt::format("Invalid IP address: {}", text));
  return QelValue::make_bool(Test(*address));
}

Result<QelValue> parse(Args a) {
  std::string text = a[0].to_display_string();
  auto address = parse_ip_address(text);
  if (!address) return Err(fmt::format("Invalid IP address format: {}", text));
  // Writing the address back from its bytes normalises it: "2001:DB8:0:0:0:0:0:1" returns as
  // "2001:db8::1".
  return QelValue::make_string(ip_address_text(*address));
}

Result<QelValue> try_parse(Args a) {
  auto address = parse_ip_address(a[0].to_display_string());
  return address ? QelValue::make_string(ip_address_text(*address)) : QelValue::make_null();
}

Result<QelValue> validate(Args a) {
  return QelValue::make_bool(parse_ip_address(a[0].to_display_string()).has_value());
}

Result<QelValue> is_v4(Args a) {
  auto address = parse_ip_address(a[0].to_display_string());
  return QelValue::make_bool(address && !address->v6);
}

Result<QelValue> is_v6(Args a) {
  auto address = parse_ip_address(a[0].to_display_string());
  return QelValue::make_bool(address && address->v6);
}

Result<QelValue> to_bytes(Args a) {
  std::string text = a[0].to_display_string();
  auto address = parse_ip_address(text);
  if (!address) return Err(fmt::format("Invalid IP address: {}", text));
  // The array has room for an IPv6 address in either version, so the span is cut to the address's
  // own size.
  return byte_array(std::span(address->bytes.data(), address->size()));
}

Result<QelValue> from_bytes(Args a) {
  auto items = byte_list_items(a[0]);
  if (!items) return Err(std::move(items).error());
  std::size_t n = (*items).size();
  // The count of bytes is all that tells the versions apart, so no other length can be accepted.
  if (n != 4 && n != 16) {
    return Err(fmt::format("IP address requires 4 bytes (IPv4) or 16 bytes (IPv6), got {}", n));
  }
  auto bytes = bytes_of(*items);
  if (!bytes) return Err(std::move(bytes).error());
  IpAddress address;
  address.v6 = n == 16;
  std::copy(bytes->begin(), bytes->end(), address.bytes.begin());
  return QelValue::make_string(ip_address_text(address));
}

Result<QelValue> in_range(Args a) {
  const char* messages[] = {"Invalid IP address: {}", "Invalid start IP: {}", "Invalid end IP: {}"};
  IpAddress parsed[3];
  for (std::size_t i = 0; i < 3; ++i) {
    std::string text = a[i].to_display_string();
    auto address = parse_ip_address(text);
    // The message is chosen by position at run time, so fmt::runtime is needed to bypass the
    // compile-time format check. Each message must keep exactly one placeholder. The first bad
    // argument is the one reported.
    if (!address) return Err(fmt::format(fmt::runtime(messages[i]), text));
    parsed[i] = *address;
  }
  // Bytes of different versions have no common order, so a mixed range is refused before
  // comparing.
  if (parsed[0].v6 != parsed[1].v6 || parsed[0].v6 != parsed[2].v6) {
    return Err("All IP addresses must be same version (IPv4 or IPv6)");
  }
  // Network byte order compares lexicographically as numbers do.
  const auto& [address, start, end] = parsed;
  return QelValue::make_bool(start.bytes <= address.bytes && address.bytes <= end.bytes);
}

Result<QelValue> localhost(Args) { return QelValue::make_string("127.0.0.1"); }
Result<QelValue> any_address(Args) { return QelValue::make_string("0.0.0.0"); }
Result<QelValue> broadcast(Args) { return QelValue::make_string("255.255.255.255"); }

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  IpAddress address;
  if (parse_v4(text, address.bytes.data())) return address;
  // The failed IPv4 attempt may have left bytes behind, for example 10 from "10::1". That does no
  // harm, because parse_v6 overwrites all sixteen bytes when it succeeds.
  address.v6 = true;
  if (parse_v6(text, address.bytes.data())) return address;
  return std::nullopt;
}

std::string ip_address_text(const IpAddress& address) {
  const std::uint8_t* b = address.bytes.data();
  if (!address.v6) return v4_text(b);
  // Only an IPv4-mapped address keeps its IPv4 part dotted; every other address, the
  // IPv4-compatible ::a.b.c.d form included, is written in hexadecimal groups.
  if (all_zero(b, 10) && b[10] == 0xFF && b[11] == 0xFF) return fmt::format("::ffff:{}", v4_text(b + 12));

  std::array<unsigned, 8> groups;
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of zero groups, at least two long; the first of equal runs.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Only a strictly longer run wins, which keeps the first of equal ones, and starting from
    // length 1 leaves a single zero group written as 0. In 1:0:0:2:0:0:0:3 the run of three wins,
    // giving "1:0:0:2::3".
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Moves to the last group of the run, and the loop's own increment then steps past it. If no
      // run was chosen, best_start stays 8 and this branch is never reached.
      i += best_length - 1;
      continue;
    }
    // After "::" the text already ends in a colon, so another would be one too many.
    if (!out.empty() && out.back() != ':') out += ':';
    fmt::format_to(std::back_inserter(out), "{:x}", groups[i]);
  }
  return out;
}

StaticObject make_ip_address_object() {
  StaticObject object("IpAddress");
  auto add = [&](const char* name, const char* description, std::int32_t params, QelType result,
                 MethodHandler handler) {
    // The handlers index their arguments unchecked, so the declared count must match: in_range
    // reads three, while localhost and its neighbours read none.
    object.add_method(make_method(name, description, params, result, handler));
  };
  add("parse", "Parses an IP address from string (throws error if invalid)", 1, QelType::String,
      parse);
  add("tryParse", "Tries to parse an IP address, returns null if invalid", 1, QelType::String,
      try_parse);
  add("validate", "Checks if a string is a valid IP address", 1, QelType::Bool, validate);
  add("isV4", "Checks if an IP address is IPv4", 1, QelType::Bool, is_v4);
  add("isV6", "Checks if an IP address is IPv6", 1, QelType::Bool, is_v6);
  add("isPrivate",
      "Checks if an IP address is in a private range (10.x, 172.16-31.x, 192.168.x, fc00::/7)", 1,
      QelType::Bool, classify<is_private>);
  add("isLoopback", "Checks if an IP address is a loopback address (127.0.0.1, ::1)", 1,
      QelType::Bool, classify<is_loopback>);
  add("isPublic", "Checks if an IP address is a public (routable) address", 1, QelType::Bool,
      classify<is_public>);
  add("toBytes", "Converts an IP address to a byte array (4 bytes for IPv4, 16 for IPv6)", 1,
      QelType::Array, to_bytes);
  add("fromBytes", "Creates an IP address from a byte array (4 bytes for IPv4, 16 for IPv6)", 1,
      QelType::String, from_bytes);
  add("inRange", "Checks if an IP address is within a specified range (inclusive)", 3,
      QelType::Bool, in_range);
  add("localhost", "Returns the IPv4 localhost address (127.0.0.1)", 0, QelType::String,
      localhost);
  add("anyAddress", "Returns the IPv4 'any' address (0.0.0.0), i.e. bind-to-all-interfaces", 0,
      QelType::String, any_address);
  add("broadcast", "Returns the IPv4 broadcast address (255.255.255.255)", 0, QelType::String,
      broadcast);
  return object;
}

}  // namespace zelk
