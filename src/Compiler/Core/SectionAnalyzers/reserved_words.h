// Reserved words of the language, per section, and the text that explains a refusal.
//
// A word can be reserved in one section and free in another: the data-type words are
// reserved only in QUICKFUNCS, and the CONFIG, SECURITY and DLM words only in their own
// sections. Words are tested in ASCII lower case, so the test ignores the word's case.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

/// True when `word` may not be used as a name in `section` ("DATA", "QUICKFUNCS", ...; the
/// section name is compared after upper-casing). Pure; never fails.
bool is_reserved_in_section(std::string_view word, std::string_view section);

/// Why `word` is or is not usable in `section`, as shown to the user. Pure; never fails.
std::string reserved_word_message(std::string_view word, std::string_view section);

/// Whether `word` is `true` or `false`: read as a value wherever a name stands, so no name of
/// any section can be one.
bool is_value_word(std::string_view word);

/// Why a value word stands where a name should: "'{}' is a value, not a name". Every road
/// that meets one as a name (the DATA reader, the JSON and TOML readers, the builder) says so.
std::string value_word_message(std::string_view word);

}  // namespace zelk
