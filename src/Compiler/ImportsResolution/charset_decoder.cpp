/*
 * Turns the bytes of a text resource into UTF-8 and works out which encoding such bytes are in. A
 * Content-Type value yields a raw charset string, the label lookups turn such a string into an
 * encoding name, and decode_text picks a decoder by that name unless a byte-order mark settles the
 * matter first. UTF-8, UTF-16 and x-user-defined are decoded by hand; the other legacy encodings
 * go through iconv. Bad input is not reported as an error: it becomes U+FFFD in the output, and an
 * unknown label means UTF-8. The functions share constant tables and keep no state between calls.
 */
#include "Compiler/ImportsResolution/charset_decoder.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "Common/utf8.h"

namespace zelk {

namespace {

// Row type of both tables, read differently in each: in kLabels a label leads to an encoding name,
// while in kIconvNames the label field holds that encoding name and the encoding field holds the
// iconv name. The views point at string literals, so a view returned from a table stays valid for
// the whole run.
struct LabelEntry {
  std::string_view label;
  std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard: every label a page may name, and the
// encoding it stands for.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The iconv converter closest to each legacy encoding's index (the Windows code pages are
// what browsers actually decode for the Japanese, Korean and Chinese labels).
constexpr LabelEntry kIconvNames[] = {
    {"IBM866", "IBM866"}, {"ISO-8859-2", "ISO-8859-2"}, {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"}, {"ISO-8859-5", "ISO-8859-5"}, {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"}, {"ISO-8859-8", "ISO-8859-8"}, {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"}, {"KOI8-U", "KOI8-RU"},
    {"macintosh", "MACINTOSH"}, {"windows-874", "CP874"}, {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"}, {"windows-1252", "CP1252"}, {"windows-1253", "CP1253"},
    {"windows-1254", "CP1254"}, {"windows-1255", "CP1255"}, {"windows-1256", "CP1256"},
    {"windows-1257", "CP1257"}, {"windows-1258", "CP1258"}, {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"GBK", "GB18030"}, {"gb18030", "GB18030"}, {"Big5", "BIG5-HKSCS"}, {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"}, {"Shift_JIS", "CP932"}, {"EUC-KR", "CP949"},
};

// Written out in UTF-8 this is EF BF BD, the same three bytes decode_text returns for the
// "replacement" encoding.
constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Unlike is_ascii_space this leaves out the form feed, which counts as blank around a label but
// not inside a Content-Type value.
bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text, so it must not outlive it. Text made of blanks
// alone comes back empty.
std::string_view trim(std::string_view s, bool (*space)(char)) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Accepts an HTTP token: at least one character, all of them printable ASCII, with no blank and no
// separator such as '/' or ';'.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// The standard's UTF-8 decoder: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes) {
  // Valid input is copied as it stands; the state machine below runs only when there is something
  // to replace.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // An estimate, not a limit: a single bad byte grows to the three bytes of U+FFFD, so the string
  // may still have to grow.
  out.reserve(bytes.size() + bytes.size() / 8);
  char32_t cp = 0;
  // Zero means the decoder is between characters; otherwise it is the number of continuation bytes
  // the current lead byte calls for, with `seen` counting those accepted so far.
  int needed = 0;
  int seen = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the byte right
  // after them, and it returns to 80..BF afterwards.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        // C0 and C1 are left out of this range because they could only start overlong forms of
        // ASCII characters.
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // After E0 a byte below A0 would spell a character under U+0800 in too many bytes; after
        // ED a byte above 9F would spell a surrogate (U+D800..U+DFFF).
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // After F0 a byte below 90 would be an overlong form of a character under U+10000; after
        // F4 a byte above 8F would pass U+10FFFF.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        // Stray continuation bytes, C0, C1 and F5..FF end up here, one replacement per byte.
        append_utf8(out, kReplacement);
      }
      continue;
    }
    // `i` is not advanced here, so a valid character after a broken one survives. E2 82 41 gives
    // U+FFFD and then 'A': 41 falls below 80, the state is reset, and the next pass reads 41 as a
    // lead byte. That pass consumes it, so the loop cannot stall.
    if (b < lower || b > upper) {
      // The byte is read again as the start of the next character.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacement);
      continue;
    }
    ++i;
    // The narrowed range applies to the first continuation byte only; leaving it in place would
    // reject valid later bytes.
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that stops inside a character yields one U+FFFD for the whole unfinished part.
  if (needed != 0) append_utf8(out, kReplacement);
  return out;
}

// Expects the bytes after any byte-order mark. Pairs of surrogates are joined, and a surrogate
// without its partner becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  // A lead surrogate waiting for its trail. Zero can stand for "none" because lead surrogates
  // start at D800.
  char32_t lead = 0;
  std::size_t i = 0;
  // Testing `i + 1` keeps the second read in bounds and leaves an odd last byte for the check
  // after the loop.
  for (; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // U+1F600.
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        lead = 0;
        continue;
      }
      // The waiting lead had no partner. The current unit is not used up by this and is judged on
      // its own below, where it may be a new lead.
      append_utf8(out, kReplacement);
      lead = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A waiting lead and an odd last byte together still give a single U+FFFD.
  if (lead != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

// Closes the converter on every path.
struct Converter {
  // Holds (iconv_t)-1 when no converter could be opened, so callers test ok() before using it.
  iconv_t cd;
  // iconv_open takes the target encoding first and the source second.
  explicit Converter(const char* from) : cd(iconv_open("UTF-8", from)) {}
  ~Converter() {
    // The failure value is not a descriptor and must not reach iconv_close.
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// A single-byte encoding as a table of its upper half, built one byte at a time so that no
// converter state (such as combining-mark composition) carries from one byte to the next.
std::string decode_single_byte(std::string_view bytes, const char* iconv_name, bool windows) {
  // Indexed by byte value less 0x80, so 0x80 is entry 0 and 0xFF is entry 127. An entry is a
  // string because its character takes several bytes in UTF-8.
  std::array<std::string, 128> upper;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    std::string& entry = upper[b - 0x80];
    Converter conv(iconv_name);
    char in = static_cast<char>(b);
    char* in_ptr = &in;
    std::size_t in_left = 1;
    char buffer[16];
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    // The second call, with no input, flushes a character the converter may be holding back in
    // case a combining mark follows; without it that byte would look unmapped. A converter that
    // failed to open, a conversion error and an empty result all count as no mapping.
    if (conv.ok() && iconv(conv.cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
        iconv(conv.cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
        out_ptr != buffer) {
      entry.assign(buffer, out_ptr);
    } else if (windows && b <= 0x9F) {
      // The Windows code pages' unassigned C1 bytes decode to the C1 control of that value.
      append_utf8(entry, b);
    } else {
      // Bytes the encoding leaves unassigned, and every upper byte of a non-Windows encoding whose
      // converter cannot be opened.
      append_utf8(entry, kReplacement);
    }
  }
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // The lower half is taken to be ASCII and copied without the table.
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out += upper[b - 0x80];
    }
  }
  return out;
}

// Runs one converter over the whole input, since characters span bytes and ISO-2022-JP also
// carries shift state from one to the next.
std::string decode_multi_byte(std::string_view bytes, const char* iconv_name) {
  Converter conv(iconv_name);
  // Without a converter the text is read as UTF-8, which at least keeps its ASCII parts.
  if (!conv.ok()) return decode_utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 16);
  // iconv's signature wants a non-const pointer, though it only moves the pointer and does not
  // write to the input.
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[8192];
  while (in_left > 0) {
    char* out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t done = iconv(conv.cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // Saved at once, because the append below may allocate and change errno.
    const int error = errno;
    // Comes before the error check: iconv may have converted part of the input before it stopped,
    // and that output would otherwise be lost.
    out.append(buffer, out_ptr);
    // E2BIG only says the buffer is full; the next pass goes on from the advanced input pointer
    // with an empty buffer.
    if (done != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    append_utf8(out, kReplacement);
    if (error == EINVAL) break;  // an incomplete character at the end
    // An invalid sequence: skip its first byte and go on from the next one.
    ++in_ptr;
    // Skipping one byte rather than a whole presumed character lets an ASCII byte after a bad lead
    // byte be read on its own.
    --in_left;
  }
  char* out_ptr = buffer;
  std::size_t out_left = sizeof buffer;
  // Releases output the converter still holds once the input has ended; it also runs after the
  // break for an incomplete character.
  iconv(conv.cd, nullptr, nullptr, &out_ptr, &out_left);
  out.append(buffer, out_ptr);
  return out;
}

}  // namespace

// Ignores case and surrounding blanks, so " Latin1\n" gives "windows-1252". An unknown label gives
// an empty view.
std::string_view encoding_for_label(std::string_view label) {
  label = trim(label, is_ascii_space);
  for (const auto& entry : kLabels) {
    if (ascii_iequal(entry.label, label)) return entry.encoding;
  }
  return {};
}

// A more forgiving lookup: "ISO_8859_1" is not in the table, but without its underscores it
// matches "iso-8859-1" and gives "windows-1252". decode_text uses the strict lookup, so resolve
// loose spellings here first; the encoding names returned are themselves labels in the table and
// can be passed on to it.
std::string_view encoding_for_alias(std::string_view label) {
  if (const std::string_view encoding = encoding_for_label(label); !encoding.empty()) return encoding;
  // No two labels of the table for different encodings differ in '-' and '_' alone, so
  // the spelling without them still names one encoding.
  auto loose = [](std::string_view text) {
    std::string out;
    for (const char c : trim(text, is_ascii_space))
      if (c != '-' && c != '_') out.push_back(ascii_lower(c));
    return out;
  };
  const std::string wanted = loose(label);
  // Nothing but blanks, hyphens and underscores: no label can match, so the table is not walked
  // again.
  if (wanted.empty()) return {};
  for (const auto& entry : kLabels)
    if (loose(entry.label) == wanted) return entry.encoding;
  return {};
}

// Returns the first non-empty charset parameter as written, without checking that it names a known
// encoding: "text/html; charset=koi8-r" gives "koi8-r". A malformed type or a missing charset
// gives an empty string.
std::string charset_of_content_type(std::string_view content_type) {
  std::string_view rest = trim(content_type, is_http_space);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !is_token(rest.substr(0, slash))) return {};
  rest.remove_prefix(slash + 1);
  const std::size_t end = rest.find(';');
  // When there is no ';', `end` is npos and substr takes the whole rest as the subtype.
  if (!is_token(trim(rest.substr(0, end), is_http_space))) return {};
  if (end == std::string_view::npos) return {};
  // From here on `rest` starts with ';' or is empty at the top of each pass. The loop removes that
  // first character unseen, so every branch must leave it that way.
  rest.remove_prefix(end);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ';'
    while (!rest.empty() && is_http_space(rest.front())) rest.remove_prefix(1);
    const std::size_t stop = rest.find_first_of(";=");
    // Blanks before '=' stay in the name, so "charset =x" does not match "charset".
    std::string_view name = rest.substr(0, stop);
    if (stop == std::string_view::npos) return {};
    rest.remove_prefix(stop);
    // A parameter without a value is dropped; `rest` already stands at the next ';'.
    if (rest.front() == ';') continue;
    rest.remove_prefix(1);  // the '='
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      while (!rest.empty() && rest.front() != '"') {
        // The backslash is dropped and the character after it taken literally, so an escaped quote
        // does not end the value. A backslash that is the last character of the input is kept.
        if (rest.front() == '\\' && rest.size() > 1) rest.remove_prefix(1);
        value.push_back(rest.front());
        rest.remove_prefix(1);
      }
      // Anything between the closing quote and the next ';' is ignored. If the closing quote is
      // missing, the value has already taken in the rest of the input, semicolons included.
      const std::size_t next = rest.find(';');
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
    } else {
      const std::size_t next = rest.find(';');
      value = std::string(trim(rest.substr(0, next), is_http_space));
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
    }
    // An empty value does not end the search: "charset=;charset=koi8-r" after the type still gives
    // "koi8-r".
    if (ascii_iequal(name, "charset") && !value.empty()) return value;
  }
  return {};
}

std::string decode_text(std::string_view bytes, std::string_view label) {
  // A byte-order mark decides, whatever the label says.
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), /*big_endian=*/false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), /*big_endian=*/true);

  const std::string_view encoding = encoding_for_label(label);
  // An empty or unknown label is treated as UTF-8.
  if (encoding.empty() || encoding == "UTF-8") return decode_utf8_lossy(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  // Content in this encoding is not decoded at all: however long it is, the result is one U+FFFD,
  // and empty input stays empty.
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  if (encoding == "x-user-defined") {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      // The upper half maps to a private-use range: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
    }
    return out;
  }
  for (const auto& entry : kIconvNames) {
    if (entry.label != encoding) continue;
    // iconv_open needs a zero-terminated name, which a string_view does not promise.
    const std::string name(entry.encoding);
    // Must name every multi-byte encoding in kIconvNames. One left out would be decoded byte by
    // byte, which breaks up its characters.
    const bool multi_byte = encoding == "GBK" || encoding == "gb18030" || encoding == "Big5" ||
                            encoding == "EUC-JP" || encoding == "ISO-2022-JP" || encoding == "Shift_JIS" ||
                            encoding == "EUC-KR";
    if (multi_byte) return decode_multi_byte(bytes, name.c_str());
    // The flag lets unassigned bytes 80..9F of the Windows code pages become C1 controls instead
    // of U+FFFD.
    return decode_single_byte(bytes, name.c_str(), encoding.starts_with("windows-"));
  }
  // Every encoding in kLabels is handled above at present; this catches a label added for an
  // encoding that has no row in kIconvNames.
  return decode_utf8_lossy(bytes);
}

}  // namespace zelk
