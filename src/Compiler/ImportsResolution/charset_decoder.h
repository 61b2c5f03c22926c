// Turns the bytes of a downloaded file into UTF-8 text the way browsers do: the charset
// parameter of the Content-Type names the encoding through the WHATWG label table, a
// byte-order mark overrides it, and malformed input becomes U+FFFD instead of an error.
//
// UTF-8, UTF-16 and x-user-defined are decoded here; the legacy single- and multi-byte
// encodings go through iconv. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

/// The canonical name of the encoding a label names ("iso-8859-1" -> "windows-1252"), after
/// trimming ASCII white space and ignoring ASCII case; empty for a label the table lacks.
std::string_view encoding_for_label(std::string_view label);

/// The encoding a label names by the table, or else by a common spelling of a listed label
/// that differs only in its '-' and '_' ("latin-1" and "latin_1" for "latin1", "utf_8" for
/// "utf-8"); empty when neither names one.
std::string_view encoding_for_alias(std::string_view label);

/// The charset parameter of a Content-Type value (quotes removed), or empty when the value
/// has none or is not a media type.
std::string charset_of_content_type(std::string_view content_type);

/// `bytes` decoded to UTF-8. `label` names the encoding (an unknown or empty label means
/// UTF-8); a UTF-8, UTF-16LE or UTF-16BE byte-order mark overrides it and is dropped.
std::string decode_text(std::string_view bytes, std::string_view label);

}  // namespace zelk
