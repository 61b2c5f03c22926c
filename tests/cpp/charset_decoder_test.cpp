#include "Compiler/ImportsResolution/charset_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// Labels resolve through the WHATWG table, ignoring case and surrounding ASCII white space;
// labels it lacks resolve to nothing (the caller then decodes UTF-8).
TEST(CharsetDecoder, LabelsResolveThroughTheTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"utf-8", "UTF-8"},         {"  UTF8\t", "UTF-8"},           {"iso-8859-1", "windows-1252"},
      {"Latin1", "windows-1252"}, {"us-ascii", "windows-1252"},    {"iso-8859-9", "windows-1254"},
      {"unicode", "UTF-16LE"},    {"utf-16", "UTF-16LE"},          {"unicodefffe", "UTF-16BE"},
      {"sjis", "Shift_JIS"},      {"gb2312", "GBK"},               {"ks_c_5601-1987", "EUC-KR"},
      {"koi8-ru", "KOI8-U"},      {"x-mac-ukrainian", "x-mac-cyrillic"}, {"iso-2022-kr", "replacement"},
      {"tis-620", "windows-874"}, {"utf-7", ""},                   {"", ""},
      {"utf 8", ""},
  };
  for (const auto& [label, encoding] : cases) EXPECT_EQ(encoding_for_label(label), encoding) << label;
}

// The charset parameter is read from a well-formed media type only.
TEST(CharsetDecoder, CharsetParameterOfTheContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/plain;charset=\"utf-16\"", "utf-16"},
      {"text/plain; format=flowed; CHARSET=koi8-r ", "koi8-r"},
      {"text/plain; charset=\"a\\\"b\"", "a\"b"},
      {"text/plain", ""},
      {"text/plain; charset=", ""},
      {"charset=utf-8", ""},
      {"/plain; charset=latin1", ""},
      {"", ""},
  };
  for (const auto& [type, charset] : cases) EXPECT_EQ(charset_of_content_type(type), charset) << type;
}

// A byte-order mark wins over the label and is dropped; malformed input becomes U+FFFD
// (one per maximal invalid subpart in UTF-8).
TEST(CharsetDecoder, DecodesByLabelAndByteOrderMark) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    const char* label;
    std::string text;
  };
  const Case cases[] = {
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      {"\x80", "latin1", "\xE2\x82\xAC"},
      {"\x81", "windows-1252", "\xC2\x81"},
      {"\xC1\xC2", "koi8-r", "\xD0\xB0\xD0\xB1"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
      {"\x82", "shift_jis", fffd},
      {"abc", "iso-2022-kr", fffd},
      {"", "iso-2022-kr", ""},
      {"\x80", "x-user-defined", "\xEF\x9E\x80"},
      {std::string("\xFF\xFEh\0i\0", 6), "utf-8", "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "windows-1252", "hi"},
      {"\xEF\xBB\xBFhi", "utf-16le", "hi"},
      {std::string("h\0i\0", 4), "utf-16", "hi"},
      {std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "\xF0\x9F\x98\x80"},
      {std::string("\x3D\xD8h\0", 4), "utf-16le", fffd + "h"},
      {std::string("h\0i", 3), "utf-16le", "h" + fffd},
      {"a\xC3(b", "utf-8", "a" + fffd + "(b"},
      {"\xF0\x9F\x98", "utf-8", fffd},
      {"\xED\xA0\x80", "utf-8", fffd + fffd + fffd},
      {"\xC0\xAF", "", fffd + fffd},
      {"plain", "no-such-charset", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label << " " << c.bytes;
}

// Every legacy encoding of the table has a converter: one that failed to open would turn
// the whole upper half into U+FFFD.
TEST(CharsetDecoder, EveryLegacyEncodingDecodes) {
  for (const char* label :
       {"ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4", "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8",
        "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16", "koi8-r",
        "koi8-u", "macintosh", "windows-874", "windows-1250", "windows-1251", "windows-1252", "windows-1253",
        "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic"}) {
    const std::string text = decode_text("a\xE4", label);
    EXPECT_TRUE(text.size() > 1 && text.front() == 'a' && text.substr(1) != "\xEF\xBF\xBD") << label;
  }
  struct MultiByte {
    const char* label;
    const char* bytes;
    const char* text;
  };
  const MultiByte multi_byte[] = {
      {"gbk", "\xC4\xE3", "\xE4\xBD\xA0"},    {"gb18030", "\xC4\xE3", "\xE4\xBD\xA0"},
      {"big5", "\xA7\x41", "\xE4\xBD\xA0"},   {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
      {"euc-jp", "\xA4\xA2", "\xE3\x81\x82"}, {"iso-2022-jp", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
  };
  for (const auto& c : multi_byte) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label;
}

}  // namespace
}  // namespace zelk
