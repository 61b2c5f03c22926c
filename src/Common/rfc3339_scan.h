// The form of an RFC 3339 date-time text, "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"
// ("T" also "t" or a blank, "Z" also "z"), read into its fields. Only the form is checked
// here (and the offset's range); whether the date and time exist, and how finely the fraction
// is kept, is each reader's own rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "Common/result.h"

namespace zelk {

/// The fields as written.
struct Rfc3339Fields {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  /// The digits after '.', empty when the text has no fraction.
  std::string_view fraction;
  /// The offset east of UTC, in seconds.
  std::int64_t offset_seconds = 0;
};

/// The first part of the text that does not have the form.
enum class Rfc3339Fault : std::uint8_t {
  Date,       ///< not YYYY-MM-DD
  Separator,  ///< no 'T', 't' or blank after the date
  Time,       ///< not HH:MM:SS
  Fraction,   ///< a '.' without digits after it
  NoOffset,   ///< neither 'Z' nor a sign where the offset goes
  Offset,     ///< a sign not followed by HH:MM with HH <= 23 and MM <= 59
  Trailing,   ///< text after the offset
};

/// Whether a text may end after the time: a timestamp literal without an offset is UTC.
enum class Rfc3339Offset : std::uint8_t { Required, Optional };

Result<Rfc3339Fields, Rfc3339Fault> scan_rfc3339(std::string_view text,
                                                 Rfc3339Offset offset = Rfc3339Offset::Required);

/// What the part `fault` names should have been, such as "expected a time as HH:MM:SS".
std::string_view rfc3339_fault_text(Rfc3339Fault fault);

}  // namespace zelk
