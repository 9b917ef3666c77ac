/*
 * Maps the character codes of two TeX font encodings to Unicode text and guesses which of the two
 * a font uses. Each encoding has a table of 256 strings, built on first use from a shared Latin-1
 * base and then overwritten where the encoding differs. A caller with no other knowledge of a font
 * passes the codes it draws to guess, then looks up each code with text. The tables are not
 * changed once built, so the views that text returns stay valid while the program runs.
 */
#include "platform/tex_font_encoding.h"

#include <string>

namespace platform::tex_font_encoding {

namespace {

using Table = std::array<std::u32string, 256>;

// Printable ASCII and Latin-1, where both encodings agree with it unless
// they say otherwise.
Table latin1_base() {
  // Codes outside the two loops, 0x00 to 0x1F and 0x7F to 0x9F, stay empty until an encoding's own
  // entries fill them.
  Table t;
  for (int c = 0x20; c < 0x7F; ++c) t[c] = std::u32string(1, static_cast<char32_t>(c));
  for (int c = 0xA0; c < 0x100; ++c) t[c] = std::u32string(1, static_cast<char32_t>(c));
  return t;
}

// One override of the base table. The text is a NUL-terminated literal and may hold several
// characters, as for ligatures; an empty literal blanks the code.
struct Entry {
  unsigned char code;
  const char32_t* text;
};

const Table& t1_table() {
  // A local static is initialised once, on the first call, even when several threads arrive
  // together.
  static const Table table = [] {
    Table t = latin1_base();
    static const Entry entries[] = {
        {0x00, U"\u0060"}, {0x01, U"\u00B4"}, {0x02, U"\u02C6"}, {0x03, U"\u02DC"}, {0x04, U"\u00A8"},
        {0x05, U"\u02DD"}, {0x06, U"\u02DA"}, {0x07, U"\u02C7"}, {0x08, U"\u02D8"}, {0x09, U"\u00AF"},
        {0x0A, U"\u02D9"}, {0x0B, U"\u00B8"}, {0x0C, U"\u02DB"}, {0x0D, U"\u201A"}, {0x0E, U"\u2039"},
        {0x0F, U"\u203A"}, {0x10, U"\u201C"}, {0x11, U"\u201D"}, {0x12, U"\u201E"}, {0x13, U"\u00AB"},
        {0x14, U"\u00BB"}, {0x15, U"\u2013"}, {0x16, U"\u2014"}, {0x17, U""},       {0x18, U""},
        {0x19, U"\u0131"}, {0x1A, U"\u0237"}, {0x1B, U"ff"},     {0x1C, U"fi"},     {0x1D, U"fl"},
        {0x1E, U"ffi"},    {0x1F, U"ffl"},    {0x20, U"\u2423"}, {0x27, U"\u2019"}, {0x60, U"\u2018"},
        {0x7F, U"-"},
        // Central European capitals, then their small letters.
        {0x80, U"\u0102"}, {0x81, U"\u0104"}, {0x82, U"\u0106"}, {0x83, U"\u010C"}, {0x84, U"\u010E"},
        {0x85, U"\u011A"}, {0x86, U"\u0118"}, {0x87, U"\u011E"}, {0x88, U"\u0139"}, {0x89, U"\u013D"},
        {0x8A, U"\u0141"}, {0x8B, U"\u0143"}, {0x8C, U"\u0147"}, {0x8D, U"\u014A"}, {0x8E, U"\u0150"},
        {0x8F, U"\u0154"}, {0x90, U"\u0158"}, {0x91, U"\u015A"}, {0x92, U"\u0160"}, {0x93, U"\u015E"},
        {0x94, U"\u0164"}, {0x95, U"\u0162"}, {0x96, U"\u0170"}, {0x97, U"\u016E"}, {0x98, U"\u0178"},
        {0x99, U"\u0179"}, {0x9A, U"\u017D"}, {0x9B, U"\u017B"}, {0x9C, U"\u0132"}, {0x9D, U"\u0130"},
        {0x9E, U"\u0111"}, {0x9F, U"\u00A7"},
        {0xA0, U"\u0103"}, {0xA1, U"\u0105"}, {0xA2, U"\u0107"}, {0xA3, U"\u010D"}, {0xA4, U"\u010F"},
        {0xA5, U"\u011B"}, {0xA6, U"\u0119"}, {0xA7, U"\u011F"}, {0xA8, U"\u013A"}, {0xA9, U"\u013E"},
        {0xAA, U"\u0142"}, {0xAB, U"\u0144"}, {0xAC, U"\u0148"}, {0xAD, U"\u014B"}, {0xAE, U"\u0151"},
        {0xAF, U"\u0155"}, {0xB0, U"\u0159"}, {0xB1, U"\u015B"}, {0xB2, U"\u0161"}, {0xB3, U"\u015F"},
        {0xB4, U"\u0165"}, {0xB5, U"\u0163"}, {0xB6, U"\u0171"}, {0xB7, U"\u016F"}, {0xB8, U"\u00FF"},
        {0xB9, U"\u017A"}, {0xBA, U"\u017E"}, {0xBB, U"\u017C"}, {0xBC, U"\u0133"}, {0xBD, U"\u00A1"},
        {0xBE, U"\u00BF"}, {0xBF, U"\u00A3"},
        {0xD7, U"\u0152"}, {0xDF, U"SS"},      {0xF7, U"\u0153"}, {0xFF, U"\u00DF"},
    };
    // Runs after the base is filled, so entries win: 0xDF starts as Latin-1's ß and ends as "SS",
    // while ß moves to 0xFF. Codes without an entry, such as 0xC0 to 0xD6, keep their Latin-1
    // character.
    for (const Entry& e : entries) t[e.code] = e.text;
    return t;
  }();
  return table;
}

const Table& ot1_table() {
  static const Table table = [] {
    Table t = latin1_base();
    // This encoding has 7 bits, so the upper half that the base filled is emptied again and those
    // codes give no text.
    for (int c = 0x80; c < 0x100; ++c) t[c].clear();
    static const Entry entries[] = {
        {0x00, U"\u0393"}, {0x01, U"\u0394"}, {0x02, U"\u0398"}, {0x03, U"\u039B"}, {0x04, U"\u039E"},
        {0x05, U"\u03A0"}, {0x06, U"\u03A3"}, {0x07, U"\u03A5"}, {0x08, U"\u03A6"}, {0x09, U"\u03A8"},
        {0x0A, U"\u03A9"}, {0x0B, U"ff"},     {0x0C, U"fi"},     {0x0D, U"fl"},     {0x0E, U"ffi"},
        {0x0F, U"ffl"},    {0x10, U"\u0131"}, {0x11, U"\u0237"}, {0x12, U"\u0060"}, {0x13, U"\u00B4"},
        {0x14, U"\u02C7"}, {0x15, U"\u02D8"}, {0x16, U"\u00AF"}, {0x17, U"\u02DA"}, {0x18, U"\u00B8"},
        {0x19, U"\u00DF"}, {0x1A, U"\u00E6"}, {0x1B, U"\u0153"}, {0x1C, U"\u00F8"}, {0x1D, U"\u00C6"},
        {0x1E, U"\u0152"}, {0x1F, U"\u00D8"}, {0x20, U""},       {0x22, U"\u201D"}, {0x27, U"\u2019"},
        {0x3C, U"\u00A1"}, {0x3E, U"\u00BF"}, {0x5C, U"\u201C"}, {0x5E, U"\u02C6"}, {0x5F, U"\u02D9"},
        {0x60, U"\u2018"}, {0x7B, U"\u2013"}, {0x7C, U"\u2014"}, {0x7D, U"\u02DD"}, {0x7E, U"\u02DC"},
        {0x7F, U"\u00A8"},
    };
    for (const Entry& e : entries) t[e.code] = e.text;
    return t;
  }();
  return table;
}

// Both ends are included and must lie within 0 to 255. The counter is an int because an unsigned
// char could never pass 255 and would loop forever.
bool any_in(const std::array<bool, 256>& used, int from, int to) {
  for (int c = from; c <= to; ++c)
    if (used[c]) return true;
  return false;
}

}  // namespace

std::u32string_view text(Encoding enc, unsigned char code) {
  return enc == Encoding::T1 ? t1_table()[code] : ot1_table()[code];
}

std::optional<Encoding> guess(const std::array<bool, 256>& used) {
  if (!any_in(used, 'a', 'z')) return std::nullopt;
  // Codes 0x0B to 0x0F are ligatures in OT1 but accents and quotes in T1, so they do not decide
  // alone. A font drawing "a" and 0x0C is taken as OT1; if it also draws 0x1C, T1's "fi", it is
  // taken as T1.
  if (any_in(used, 0x0B, 0x0F) && !any_in(used, 0x1B, 0x1F) && !any_in(used, 0x80, 0xFF)) return Encoding::OT1;
  return Encoding::T1;
}

}  // namespace platform::tex_font_encoding
