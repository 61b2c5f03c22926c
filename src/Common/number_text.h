// Texts of numbers shared by every display form of the system.
//
// All forms are the shortest digits that read back to the same number in the given width
// (std::to_chars), so a float holding 0.1 prints "0.1", not its widened double digits.
#pragma once

#include <cstddef>
#include <string>

namespace zelk {

/// Plain positional notation, never an exponent: 1e20 gives "100000000000000000000",
/// 1.5e-7 gives "0.00000015", 2.0 gives "2", -0.0 gives "-0". NaN is "NaN", the
/// infinities "inf" and "-inf".
void append_plain_number(std::string& out, double value);
void append_plain_number(std::string& out, float value);
std::string plain_number(double value);
std::string plain_number(float value);

/// The plain text, with ".0" after a finite whole number so it still reads as a
/// floating-point number ("2.0", "-0.0", "2.5", "inf").
void append_decimal_number(std::string& out, double value);
void append_decimal_number(std::string& out, float value);

/// Shortest exponent form: significant digits with a "." after the first digit when there
/// are several, "e", then the decimal exponent with "-" only when negative
/// (1500 gives "1.5e3", 1e-7 gives "1e-7", zero gives "0e0"). NaN and infinities as above.
void append_scientific_number(std::string& out, double value);

/// "[", the decimal digits of `index`, "]": an array position in a path (items[2]).
void append_index(std::string& out, std::size_t index);

}  // namespace zelk
