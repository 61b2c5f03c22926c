// The `IpAddress` static object: checks and normalises IPv4 and IPv6 addresses, classifies
// them, converts them to and from bytes and tests ranges. Addresses travel as String values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Builtins/Static/static_object_registry.h"

namespace zelk {

/// An address in network byte order: 4 bytes (IPv4) or 16 (IPv6).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  std::size_t size() const { return v6 ? 16 : 4; }
};

/// IPv4 as four decimal numbers 0..255 without leading zeros, else IPv6 as eight groups of
/// one to four hexadecimal digits with at most one "::" and an optional dotted IPv4 tail.
/// The whole text must be the address: no zone, brackets, prefix or blanks.
std::optional<IpAddress> parse_ip_address(std::string_view text);

/// IPv4 dotted. IPv6 as RFC 5952 writes it: lowercase, no leading zeros, the longest run
/// of two or more zero groups (the first of equal runs) as "::"; an IPv4-mapped address as
/// "::ffff:a.b.c.d" and an IPv4-compatible one as "::a.b.c.d".
std::string ip_address_text(const IpAddress& address);

/// The object named "IpAddress" with its fourteen methods.
StaticObject make_ip_address_object();

}  // namespace zelk
