#pragma once
// The character sets of TeX's text fonts, for fonts in a PDF that give no
// other account of their characters. pdfTeX (and dvips) embed the METAFONT
// bitmap fonts they make when no Type 1 version is installed (the EC fonts
// of \usepackage[T1]{fontenc} without cm-super, above all) as Type 3 fonts
// without ToUnicode maps, whose glyphs are named after their codes ("a28").
// Read as Latin-1, their ligatures, dashes and quotes (codes below 32) give
// nothing and their accented letters (codes from 128) the wrong ones.

#include <array>
#include <optional>
#include <string_view>

namespace platform::tex_font_encoding {

enum class Encoding {
  OT1,  // the original 7-bit text fonts (cmr and kin)
  T1,   // the Cork encoding of the EC and Latin Modern fonts
};

// The Unicode text of `code` in `enc`: the letters of a ligature ("ffi"),
// and nothing for codes that draw no character of their own (the compound
// word mark, the stroke of "ł", OT1's codes from 128).
std::u32string_view text(Encoding enc, unsigned char code);

// Which encoding a text font of TeX uses, judged from the codes it draws
// (`used[c]` for each code c): T1 unless it draws OT1's ligatures (11 to 15)
// and none of T1's (27 to 31) nor any code from 128. Nothing when it draws
// no lowercase letter: symbol fonts (TS1, math) follow neither encoding.
std::optional<Encoding> guess(const std::array<bool, 256>& used);

}  // namespace platform::tex_font_encoding
