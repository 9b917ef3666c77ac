/*
 * Classifies single code points and transforms UTF-8 text, leaning on ICU for property data,
 * normalization, case mapping, converters and domain names, with short cuts for ASCII. Text walks
 * take one code point at a time from `text::decode_at` or `text::CodePoints` and hand it to the
 * property tests or the case mapper. Word segmentation runs in layers: each character gets a break
 * class, the rules decide between neighbours, the resulting byte offsets cut the text into
 * segments, and segments with a letter or digit count as words. The only state kept between calls
 * is the IDNA handle.
 */
#include "platform/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "platform/text.h"

namespace platform::unicode {

using text::append_utf8;
using text::kReplacementChar;

// ------------------------------------------------------------ properties

bool is_alphabetic(char32_t cp) {
  // Setting bit 0x20 folds capitals onto small letters, so one range test covers both: 'A' (0x41)
  // becomes 0x61, while '@' (0x40) becomes 0x60 and '[' (0x5B) becomes 0x7B, both just outside
  // 'a'..'z'.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_isUAlphabetic(static_cast<UChar32>(cp));
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(cp));
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_isULowercase(static_cast<UChar32>(cp));
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const int8_t t = u_charType(static_cast<UChar32>(cp));
  // Goes by general category, so U+00BD (one half) and Roman numeral characters count, while Han
  // number characters, being Lo, do not.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_white_space(char32_t cp) {
  // 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return; the
  // separators 0x1C to 0x1F are not white space here. `join_words` repeats this test inline, so
  // the two must change together.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return platform::text::is_unicode_whitespace(cp);
}

bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// Needs no guard for cp >= 0x80: the OR only sets a bit, so a larger value stays above 'z'.
bool is_ascii_alpha(char32_t cp) { return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'; }

Category general_category(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER: return Category::Lu;
    case U_LOWERCASE_LETTER: return Category::Ll;
    case U_TITLECASE_LETTER: return Category::Lt;
    case U_MODIFIER_LETTER: return Category::Lm;
    case U_OTHER_LETTER: return Category::Lo;
    case U_NON_SPACING_MARK: return Category::Mn;
    case U_COMBINING_SPACING_MARK: return Category::Mc;
    case U_ENCLOSING_MARK: return Category::Me;
    case U_DECIMAL_DIGIT_NUMBER: return Category::Nd;
    case U_LETTER_NUMBER: return Category::Nl;
    case U_OTHER_NUMBER: return Category::No;
    case U_CONNECTOR_PUNCTUATION: return Category::Pc;
    case U_DASH_PUNCTUATION: return Category::Pd;
    case U_START_PUNCTUATION: return Category::Ps;
    case U_END_PUNCTUATION: return Category::Pe;
    case U_INITIAL_PUNCTUATION: return Category::Pi;
    case U_FINAL_PUNCTUATION: return Category::Pf;
    case U_OTHER_PUNCTUATION: return Category::Po;
    case U_MATH_SYMBOL: return Category::Sm;
    case U_CURRENCY_SYMBOL: return Category::Sc;
    case U_MODIFIER_SYMBOL: return Category::Sk;
    case U_OTHER_SYMBOL: return Category::So;
    case U_SPACE_SEPARATOR: return Category::Zs;
    case U_LINE_SEPARATOR: return Category::Zl;
    case U_PARAGRAPH_SEPARATOR: return Category::Zp;
    case U_CONTROL_CHAR: return Category::Cc;
    case U_FORMAT_CHAR: return Category::Cf;
    case U_SURROGATE: return Category::Cs;
    case U_PRIVATE_USE_CHAR: return Category::Co;
    // U_UNASSIGNED lands here, along with any type that has no case above.
    default: return Category::Cn;
  }
}

// Covers the P* categories only. Symbols are left out, so '$' (Sc) and '+' (Sm) give false
// although both are ASCII signs.
bool is_punctuation(char32_t cp) {
  switch (general_category(cp)) {
    case Category::Pc: case Category::Pd: case Category::Ps: case Category::Pe:
    case Category::Pi: case Category::Pf: case Category::Po:
      return true;
    default:
      return false;
  }
}

// ------------------------------------------------------------ normalization

namespace {

enum class Form { Nfc, Nfd, Nfkc };

// Returns the input bytes unchanged when ICU cannot supply the form or fails to normalize, so
// callers get no error signal. Text that does pass through ICU has its malformed bytes replaced,
// which means the result can differ from the input even where no character needed composing.
std::string normalize(std::string_view s, Form form) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(s);  // ASCII is invariant under every form
  UErrorCode status = U_ZERO_ERROR;
  // These instances are singletons owned by ICU and must not be deleted.
  const icu::Normalizer2* n = form == Form::Nfc   ? icu::Normalizer2::getNFCInstance(status)
                             : form == Form::Nfd ? icu::Normalizer2::getNFDInstance(status)
                                                 : icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || n == nullptr) return std::string(s);
  // fromUTF8 replaces malformed bytes with U+FFFD.
  const icu::UnicodeString src =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  const icu::UnicodeString dst = n->normalize(src, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  dst.toUTF8String(out);
  return out;
}

}  // namespace

// For "é", nfc gives the single U+00E9 and nfd gives 'e' followed by U+0301. nfkc composes as nfc
// does but also folds compatibility characters: the ligature U+FB01 becomes "fi".
std::string nfc(std::string_view s) { return normalize(s, Form::Nfc); }
std::string nfd(std::string_view s) { return normalize(s, Form::Nfd); }
std::string nfkc(std::string_view s) { return normalize(s, Form::Nfkc); }

// ------------------------------------------------------------ case mapping

namespace {

enum class Case { Upper, Lower };

// Appends the full mapping of one code point, which may be longer than one character: U+00DF in
// upper case is "SS". ASCII is shifted by 32 without calling ICU.
void append_mapped(std::string& out, char32_t cp, Case which) {
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    if (which == Case::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (which == Case::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    out.push_back(c);
    return;
  }
  // Surrogates and values past U+10FFFF have no valid UTF-8 form. Rejecting them here also meets
  // the precondition of U16_APPEND_UNSAFE below, which does not check its argument.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    append_utf8(out, kReplacementChar);
    return;
  }
  // One character alone gives the mapping without context: with the root
  // locale only the unconditional special casings apply.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = which == Case::Upper ? u_strToUpper(dst, 8, src, src_len, "", &status)
                                         : u_strToLower(dst, 8, src, src_len, "", &status);
  // When the mapping fails, the character is kept as it was rather than dropped.
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, cp);
    return;
  }
  // U16_NEXT_UNSAFE advances k by one or two units, which is why the loop header has no increment.
  // The loop is bounded by n, so dst needs no terminator.
  for (int32_t k = 0; k < n;) {
    UChar32 c;
    U16_NEXT_UNSAFE(dst, k, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

// Maps each character by itself, so a final capital sigma becomes the ordinary small sigma;
// `to_lower_in_context` handles that case. The reserve is only a first guess, since a mapping can
// take more bytes than its source.
std::string map_string(std::string_view s, Case which) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, len = 0;
  while (i < s.size()) {
    const char32_t cp = text::decode_at(s, i, &len);
    append_mapped(out, cp, which);
    i += len;
  }
  return out;
}

}  // namespace

void append_upper(std::string& out, char32_t cp) { append_mapped(out, cp, Case::Upper); }
void append_lower(std::string& out, char32_t cp) { append_mapped(out, cp, Case::Lower); }

// Returns a string and not a code point because one character can map to several.
std::string upper_of(char32_t cp) {
  std::string out;
  append_upper(out, cp);
  return out;
}

std::string lower_of(char32_t cp) {
  std::string out;
  append_lower(out, cp);
  return out;
}

std::string to_upper(std::string_view s) { return map_string(s, Case::Upper); }
std::string to_lower(std::string_view s) { return map_string(s, Case::Lower); }

// Differs from `to_lower` only for text holding a capital sigma: "ΟΔΟΣ" becomes "οδος" here, but
// "οδοσ" when mapped character by character. Searching for the two UTF-8 bytes of the sigma first
// spares other text the trip through UTF-16.
std::string to_lower_in_context(std::string_view s) {
  // Without a capital sigma the context changes nothing.
  if (s.find("\xCE\xA3") == std::string_view::npos) return to_lower(s);
  // The root locale's full lower-casing of the whole string applies the
  // Final_Sigma condition and no language-specific rule.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ------------------------------------------------------------ CJK ranges

bool is_cjk_ideograph(char32_t cp) {
  // The gap from U+4DC0 to U+4DFF holds the hexagram symbols, which are not ideographs. The last
  // range is the compatibility ideographs.
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

// Adds Extension B alone; later extensions, from U+2A700 on, still give false.
bool is_cjk_ideograph_or_ext_b(char32_t cp) {
  return is_cjk_ideograph(cp) || (cp >= 0x20000 && cp <= 0x2A6DF);
}

// One unbroken span: unlike `is_cjk_ideograph` it includes U+4DC0 to U+4DFF and leaves out the
// compatibility ideographs at U+F900.
bool is_in_cjk_span_3400_9fff(char32_t cp) { return cp >= 0x3400 && cp <= 0x9FFF; }

// ------------------------------------------------------------ words

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  // `start` is the byte offset of the word being read, with npos meaning that no word is open. The
  // returned views point into s, so its storage must outlive them.
  std::size_t i = 0, len = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const char32_t cp = text::decode_at(s, i, &len);
    if (is_white_space(cp)) {
      if (start != std::string_view::npos) {
        words.push_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // A word that runs to the end of the text meets no white space to close it, so it is added here.
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Counts the steps from white space into a word, which gives the size of `split_whitespace(s)`
// without building the vector.
std::size_t word_count(std::string_view s) {
  std::size_t count = 0, i = 0, len = 0;
  bool in_word = false;
  while (i < s.size()) {
    const bool ws = is_white_space(text::decode_at(s, i, &len));
    if (!ws && !in_word) ++count;
    in_word = !ws;
    i += len;
  }
  return count;
}

// Trims the ends and turns each run of white space into one blank: "  a \t b " becomes "a b".
std::string join_words(std::string_view s) {
  // One pass, copying each word's bytes as they stand; page text is mostly
  // ASCII, so only other bytes are decoded.
  std::string out;
  out.reserve(s.size());
  bool space = false;
  std::size_t i = 0, len = 1;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t start = i;
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
        // A blank is only noted here and written when more text follows. Leading white space is
        // ignored because `out` is still empty, and trailing white space leaves a note that is
        // never written.
        space = !out.empty();
        ++i;
        continue;
      }
      // Takes the rest of the ASCII run in one go. The run also stops at control characters such
      // as 0x01; the outer loop then starts a new piece with them, and no blank is added because
      // `space` is false.
      ++i;
      while (i < s.size() && static_cast<unsigned char>(s[i]) > ' ' && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    } else {
      if (is_white_space(text::decode_at(s, i, &len))) {
        space = !out.empty();
        i += len;
        continue;
      }
      i += len;
    }
    if (space) out.push_back(' ');
    // Must be cleared after each piece, because a word can arrive in several: "né" is copied as
    // "n" and then "é", with no blank between.
    space = false;
    out.append(s, start, i - start);
  }
  return out;
}

// ------------------------------------------------------------ byte decoding

std::optional<std::string> decode_charset(std::string_view bytes, std::string_view charset) {
  // ucnv_open needs a terminated string, which a string_view does not promise.
  std::string name(charset);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status) || conv == nullptr) return std::nullopt;
  // The default substitution of ICU converters to Unicode is U+FFFD.
  std::u16string units(bytes.size() * 2 + 16, u'\0');
  status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                            static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow n holds the full length the text needs, so the second pass gets exactly that
    // plus room for a terminator.
    units.assign(static_cast<std::size_t>(n) + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv);
    n = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
  }
  // Closed before the status is looked at, so the converter is released on failure too.
  ucnv_close(conv);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  std::string out;
  // This constructor aliases `units` instead of copying it; `false` says the text need not be
  // terminated, and n gives its length.
  icu::UnicodeString(false, reinterpret_cast<const UChar*>(units.data()), n).toUTF8String(out);
  return out;
}

// ------------------------------------------------------------ domain names

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // Opened on the first call and shared by later ones. If opening fails, the null pointer stays
  // and each call returns nullopt.
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps the sharp s: "faß.de" becomes "xn--fa-hia.de", not
    // "fass.de". The STD3 rules are not requested, so a label may contain an underscore.
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (!idna || domain.size() > 0x7fffffff) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // n is the length required, so the second attempt has room; an overflow there would fall
      // through to the failure test.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Faults in length, empty labels and hyphen placement are tolerated, so a name like
    // "r3---a.example" passes. ICU reports label faults in `info.errors` and not in `status`, so
    // both have to be tested.
    const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                             UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

}  // namespace platform::unicode

// ------------------------------------------------------------ word boundaries

namespace platform::unicode {

namespace {

// The Word_Break classes the rules tell apart (Extended_Pictographic is
// kept beside the class).
enum class Wb : std::uint8_t {
  Other, CR, LF, Newline, Extend, ZWJ, RI, Format, Katakana, HebrewLetter, ALetter, SingleQuote, DoubleQuote,
  MidNumLet, MidLetter, MidNum, Numeric, ExtendNumLet, WSegSpace,
};

// One decoded character with what the rules need. The pictographic flag is separate because it is
// a property of its own, not a Word_Break class; `offset` is the byte position in the source text.
struct WbChar {
  Wb wb;
  bool pictographic;
  std::size_t offset;
};

// The ASCII switch must agree with the classes ICU would give, since it replaces the look-up for
// those characters.
Wb word_break_of(char32_t cp) {
  if (cp < 0x80) {
    // The ASCII classes, without a table look-up.
    if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') return Wb::ALetter;
    if (cp >= '0' && cp <= '9') return Wb::Numeric;
    switch (cp) {
      case '\r': return Wb::CR;
      case '\n': return Wb::LF;
      case 0x0B: case 0x0C: return Wb::Newline;
      case ' ': return Wb::WSegSpace;
      case '\'': return Wb::SingleQuote;
      case '"': return Wb::DoubleQuote;
      case '.': return Wb::MidNumLet;
      case ':': return Wb::MidLetter;
      case ',': case ';': return Wb::MidNum;
      case '_': return Wb::ExtendNumLet;
      // Tab lands here and not in WSegSpace, so a run of blanks stays one segment while each tab
      // becomes its own.
      default: return Wb::Other;
    }
  }
  switch (u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_WORD_BREAK)) {
    case U_WB_CR: return Wb::CR;
    case U_WB_LF: return Wb::LF;
    case U_WB_NEWLINE: return Wb::Newline;
    case U_WB_EXTEND: return Wb::Extend;
    case U_WB_ZWJ: return Wb::ZWJ;
    case U_WB_REGIONAL_INDICATOR: return Wb::RI;
    case U_WB_FORMAT: return Wb::Format;
    case U_WB_KATAKANA: return Wb::Katakana;
    case U_WB_HEBREW_LETTER: return Wb::HebrewLetter;
    case U_WB_ALETTER: return Wb::ALetter;
    case U_WB_SINGLE_QUOTE: return Wb::SingleQuote;
    case U_WB_DOUBLE_QUOTE: return Wb::DoubleQuote;
    case U_WB_MIDNUMLET: return Wb::MidNumLet;
    case U_WB_MIDLETTER: return Wb::MidLetter;
    case U_WB_MIDNUM: return Wb::MidNum;
    case U_WB_NUMERIC: return Wb::Numeric;
    case U_WB_EXTENDNUMLET: return Wb::ExtendNumLet;
    case U_WB_WSEGSPACE: return Wb::WSegSpace;
    default: return Wb::Other;
  }
}

// The classes that WB4 attaches to the character before them.
bool ignorable(Wb c) { return c == Wb::Extend || c == Wb::Format || c == Wb::ZWJ; }
bool line_break(Wb c) { return c == Wb::CR || c == Wb::LF || c == Wb::Newline; }
bool ahletter(Wb c) { return c == Wb::ALetter || c == Wb::HebrewLetter; }
bool mid_num_let_q(Wb c) { return c == Wb::MidNumLet || c == Wb::SingleQuote; }

// Whether the rules forbid a break before character i (0 < i < n).
bool no_break_before(const std::vector<WbChar>& c, std::size_t i) {
  // The rules are tried in order and the first match decides, so moving one can change results.
  // Those down to WB4 look at the direct neighbours; the later ones look past ignorable
  // characters.
  const Wb prev = c[i - 1].wb, cur = c[i].wb;
  if (prev == Wb::CR && cur == Wb::LF) return true;                 // WB3
  // Has to come before WB4: a combining mark after a line feed must not attach to it.
  if (line_break(prev) || line_break(cur)) return false;            // WB3a, WB3b
  if (prev == Wb::ZWJ && c[i].pictographic) return true;            // WB3c
  if (prev == Wb::WSegSpace && cur == Wb::WSegSpace) return true;   // WB3d
  if (ignorable(cur)) return true;                                  // WB4

  // WB4 makes Extend, Format and ZWJ invisible after any character that is
  // not a line break: the rules below see the character they attach to.
  auto effective_before = [&](std::size_t j) -> std::optional<std::size_t> {
    // The character that the ones before position j attach to.
    if (j == 0) return std::nullopt;
    // Steps back over ignorable characters to their base. For 'a', U+0301, 'b' with j = 2, k goes
    // from 1 to 0, so 'b' is compared with 'a' and WB5 joins them. An ignorable character at the
    // start of the text or right after a line break has no base and stands for itself.
    std::size_t k = j - 1;
    while (ignorable(c[k].wb) && k > 0 && !line_break(c[k - 1].wb)) --k;
    return k;
  };
  // Has a value because i > 0. L and R are the characters on either side of the possible break, LL
  // the one before L and RR the one after R, with Other standing in at the ends of the text.
  const std::size_t l = *effective_before(i);
  const Wb L = c[l].wb;
  const auto ll_at = effective_before(l);
  const Wb LL = ll_at ? c[*ll_at].wb : Wb::Other;
  std::size_t k = i + 1;
  while (k < c.size() && ignorable(c[k].wb)) ++k;
  const Wb RR = k < c.size() ? c[k].wb : Wb::Other;
  const Wb R = cur;

  if (ahletter(L) && ahletter(R)) return true;                                                  // WB5
  // WB6 and WB7 work as a pair, one for each side of the mark. In "can't" WB6 holds the quote to
  // 'n' because 't' follows, and WB7 holds 't' to the quote because 'n' precedes it. In "can' " RR
  // is a blank, so the quote splits off.
  if (ahletter(L) && (R == Wb::MidLetter || mid_num_let_q(R)) && ahletter(RR)) return true;     // WB6
  if (ahletter(LL) && (L == Wb::MidLetter || mid_num_let_q(L)) && ahletter(R)) return true;     // WB7
  if (L == Wb::HebrewLetter && R == Wb::SingleQuote) return true;                               // WB7a
  if (L == Wb::HebrewLetter && R == Wb::DoubleQuote && RR == Wb::HebrewLetter) return true;     // WB7b
  if (LL == Wb::HebrewLetter && L == Wb::DoubleQuote && R == Wb::HebrewLetter) return true;     // WB7c
  if (L == Wb::Numeric && R == Wb::Numeric) return true;                                        // WB8
  if (ahletter(L) && R == Wb::Numeric) return true;                                             // WB9
  if (L == Wb::Numeric && ahletter(R)) return true;                                             // WB10
  // The same pairing for numbers: in "3.5" WB12 forbids the break before the dot and WB11 the one
  // before '5'. In "3." nothing numeric follows, so the dot stands apart.
  if (LL == Wb::Numeric && (L == Wb::MidNum || mid_num_let_q(L)) && R == Wb::Numeric) return true;  // WB11
  if (L == Wb::Numeric && (R == Wb::MidNum || mid_num_let_q(R)) && RR == Wb::Numeric) return true;  // WB12
  if (L == Wb::Katakana && R == Wb::Katakana) return true;                                      // WB13
  if ((ahletter(L) || L == Wb::Numeric || L == Wb::Katakana || L == Wb::ExtendNumLet) &&
      R == Wb::ExtendNumLet)
    return true;  // WB13a
  if (L == Wb::ExtendNumLet && (ahletter(R) || R == Wb::Numeric || R == Wb::Katakana)) return true;  // WB13b
  if (L == Wb::RI && R == Wb::RI) {                                                             // WB15, WB16
    // Regional indicators pair up from the last character that is not one.
    std::size_t count = 0;
    // Counts the indicators up to and including L. An odd count means L still lacks a partner, so
    // R joins it. With four in a row the counts before the second, third and fourth are 1, 2 and
    // 3: join, break, join, giving two flags.
    for (std::optional<std::size_t> at = l; at && c[*at].wb == Wb::RI; at = effective_before(*at)) ++count;
    return count % 2 == 1;
  }
  return false;  // WB999
}

}  // namespace

// Returns ascending byte offsets that include both ends of the text. Empty text gives just {0},
// other text at least {0, size}.
std::vector<std::size_t> word_boundaries(std::string_view s) {
  std::vector<WbChar> chars;
  chars.reserve(s.size());
  for (text::CodePoint cp : text::CodePoints(s)) {
    const Wb wb = word_break_of(cp.cp);
    // U+00A9 is the lowest pictographic character, so the comparison saves the property look-up
    // for everything below it.
    const bool pict = cp.cp >= 0xA9 && u_hasBinaryProperty(static_cast<UChar32>(cp.cp), UCHAR_EXTENDED_PICTOGRAPHIC);
    chars.push_back({wb, pict, cp.offset});
  }
  std::vector<std::size_t> out;
  out.push_back(0);
  for (std::size_t i = 1; i < chars.size(); ++i)
    if (!no_break_before(chars, i)) out.push_back(chars[i].offset);
  if (!s.empty()) out.push_back(s.size());
  return out;
}

// The segments cover the whole text, blanks and punctuation included: "Hi, you" gives "Hi", ",", "
// " and "you". Empty text has a single boundary, so the loop does not run and the result is empty.
// The views point into s.
std::vector<std::string_view> word_segments(std::string_view s) {
  const std::vector<std::size_t> b = word_boundaries(s);
  std::vector<std::string_view> out;
  out.reserve(b.size());
  for (std::size_t i = 1; i < b.size(); ++i) out.push_back(s.substr(b[i - 1], b[i] - b[i - 1]));
  return out;
}

// Keeps the segments that hold at least one letter or digit, so "Hi, you" gives "Hi" and "you".
std::vector<std::string_view> unicode_words(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::string_view seg : word_segments(s)) {
    for (text::CodePoint cp : text::CodePoints(seg)) {
      if (is_alphanumeric(cp.cp)) {
        out.push_back(seg);
        // One match is enough; going on would add the same segment again for each further letter.
        break;
      }
    }
  }
  return out;
}

}  // namespace platform::unicode
