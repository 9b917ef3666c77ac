#pragma once
// Unicode character data for UTF-8 text: the character properties the text
// heuristics ask about, per-character full case mapping (without context),
// normalization, word splitting, UAX #29 word boundaries and the CJK
// ranges the system names.
//
// All functions are pure and thread-safe. Decoding, code-point iteration and
// character boundaries live in platform/text.h, whose rules for malformed
// UTF-8 apply here too; so do the ASCII-only case forms that keep byte
// positions (`ascii_upper`, `ascii_lower`) and Unicode White_Space
// (`is_unicode_whitespace`).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

// ------------------------------------------------------------ properties

bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_uppercase(char32_t cp);    // Uppercase (A-Z in ASCII)
bool is_lowercase(char32_t cp);    // Lowercase (a-z in ASCII)
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp); // Alphabetic or numeric
bool is_white_space(char32_t cp);  // White_Space
bool is_ascii_digit(char32_t cp);  // 0-9 only
bool is_ascii_alpha(char32_t cp);  // A-Z, a-z only

// The Unicode general category of a character.
enum class Category {
  Lu, Ll, Lt, Lm, Lo,      // letters
  Mn, Mc, Me,              // marks
  Nd, Nl, No,              // numbers
  Pc, Pd, Ps, Pe, Pi, Pf, Po,  // punctuation
  Sm, Sc, Sk, So,          // symbols
  Zs, Zl, Zp,              // separators
  Cc, Cf, Cs, Co, Cn,      // control, format, surrogate, private use, unassigned
};
Category general_category(char32_t cp);
// Any of the punctuation categories Pc, Pd, Ps, Pe, Pi, Pf, Po.
bool is_punctuation(char32_t cp);

// ------------------------------------------------------------ normalization

// Canonical composition (NFC) and decomposition (NFD), compatibility
// composition (NFKC). Malformed bytes become U+FFFD first.
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
std::string nfkc(std::string_view s);

// The combining mark that a spacing accent stands for (U+00A8 ¨ for U+0308,
// U+00B4 ´ for U+0301, U+0060 ` for U+0300, the modifier letters U+02C6 to
// U+02DD, the cedilla U+00B8 and the ogonek U+02DB), or 0 for any other
// character. Producers that set accents as glyphs of their own (TeX's
// \accent) draw these over or under the letter they belong to.
inline char32_t combining_mark_of_spacing_accent(char32_t c) {
  if (c < 0x60 || (c > 0x60 && c < 0xA8) || (c > 0xB8 && c < 0x2C6) || c > 0x2DD) return 0;  // most text
  switch (c) {
    case 0x60: case 0x2CB: return 0x300;   // grave
    case 0xB4: case 0x2CA: return 0x301;   // acute
    case 0x2C6: return 0x302;              // circumflex
    case 0x2DC: return 0x303;              // tilde
    case 0xAF: case 0x2C9: return 0x304;   // macron
    case 0x2D8: return 0x306;              // breve
    case 0x2D9: return 0x307;              // dot above
    case 0xA8: return 0x308;               // diaeresis
    case 0x2DA: return 0x30A;              // ring
    case 0x2DD: return 0x30B;              // double acute
    case 0x2C7: return 0x30C;              // caron
    case 0xB8: return 0x327;               // cedilla
    case 0x2DB: return 0x328;              // ogonek
    default: return 0;
  }
}

// ------------------------------------------------------------ byte decoding

// Bytes in the named character set (an IANA name or alias such as
// "ISO-8859-1", "windows-1252", "Shift_JIS", in any case) as UTF-8, with
// malformed sequences replaced by U+FFFD; nothing when the name is unknown.
std::optional<std::string> decode_charset(std::string_view bytes, std::string_view charset);

// ------------------------------------------------------------ case mapping

// Full case mapping of one character without context (the unconditional
// SpecialCasing entries apply: 'ß' upper-cases to "SS", 'İ' lower-cases to
// "i̇"; final sigma is not applied).
std::string upper_of(char32_t cp);
std::string lower_of(char32_t cp);
void append_upper(std::string& out, char32_t cp);
void append_lower(std::string& out, char32_t cp);

// The per-character mappings above applied to each character of `s`.
// Lengths may change; malformed bytes become U+FFFD.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// Unicode lower-casing of a whole text: `to_lower` plus the one rule that
// looks at neighbours, Final_Sigma (a capital sigma that ends a word, after
// a cased letter, becomes 'ς' rather than 'σ'). For comparisons that must
// treat "ΟΔΟΣ" and "οδος" as one word. Malformed bytes become U+FFFD.
std::string to_lower_in_context(std::string_view s);

// ------------------------------------------------------------ CJK ranges
// The system names several CJK sets; each caller uses the one its rule names.

// U+3400-U+4DBF, U+4E00-U+9FFF, U+F900-U+FAFF.
bool is_cjk_ideograph(char32_t cp);
// The three ranges above and U+20000-U+2A6DF (extension B).
bool is_cjk_ideograph_or_ext_b(char32_t cp);
// U+3400-U+9FFF as one span (extension A, the Yijing hexagrams and the
// unified ideographs).
bool is_in_cjk_span_3400_9fff(char32_t cp);

// ------------------------------------------------------------ domain names

// The ASCII form of a domain name by UTS #46 processing as web addresses use
// it (nontransitional, joiners and bidi checked, hyphen placement, STD3 rules
// and DNS lengths not checked): "Bücher.Example" gives "xn--bcher-kva.example".
// Nothing when the name is not valid.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// ------------------------------------------------------------ words

// Maximal runs of characters that are not White_Space, in order, as views
// into `s`.
std::vector<std::string_view> split_whitespace(std::string_view s);
std::size_t word_count(std::string_view s);
// The words of `s` joined by one U+0020 (collapses runs and line breaks,
// drops leading and trailing white space).
std::string join_words(std::string_view s);

// ------------------------------------------------------------ word boundaries

// The word boundaries of UAX #29 (the default rules WB1 to WB999 over the
// Word_Break property, with no dictionary breaks for scripts written without
// spaces): the byte offsets where a segment starts, in ascending order,
// followed by s.size(). An empty text has the one boundary 0.
std::vector<std::size_t> word_boundaries(std::string_view s);

// The pieces between consecutive word boundaries, every piece kept: words,
// runs of horizontal space, single punctuation marks and line breaks.
std::vector<std::string_view> word_segments(std::string_view s);

// The word segments that contain an alphanumeric character.
std::vector<std::string_view> unicode_words(std::string_view s);

}  // namespace platform::unicode
