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
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return platform::text::is_unicode_whitespace(cp);
}

bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }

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
    default: return Category::Cn;
  }
}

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

std::string normalize(std::string_view s, Form form) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(s);  // ASCII is invariant under every form
  UErrorCode status = U_ZERO_ERROR;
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

std::string nfc(std::string_view s) { return normalize(s, Form::Nfc); }
std::string nfd(std::string_view s) { return normalize(s, Form::Nfd); }
std::string nfkc(std::string_view s) { return normalize(s, Form::Nfkc); }

// ------------------------------------------------------------ case mapping

namespace {

enum class Case { Upper, Lower };

void append_mapped(std::string& out, char32_t cp, Case which) {
  if (cp < 0x80) {
    char c = static_cast<char>(cp);
    if (which == Case::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (which == Case::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    out.push_back(c);
    return;
  }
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
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, cp);
    return;
  }
  for (int32_t k = 0; k < n;) {
    UChar32 c;
    U16_NEXT_UNSAFE(dst, k, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
}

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
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

bool is_cjk_ideograph_or_ext_b(char32_t cp) {
  return is_cjk_ideograph(cp) || (cp >= 0x20000 && cp <= 0x2A6DF);
}

bool is_in_cjk_span_3400_9fff(char32_t cp) { return cp >= 0x3400 && cp <= 0x9FFF; }

// ------------------------------------------------------------ words

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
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
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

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

std::string join_words(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::string_view w : split_whitespace(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

// ------------------------------------------------------------ byte decoding

std::optional<std::string> decode_charset(std::string_view bytes, std::string_view charset) {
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
    units.assign(static_cast<std::size_t>(n) + 1, u'\0');
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv);
    n = ucnv_toUChars(conv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &status);
  }
  ucnv_close(conv);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  std::string out;
  icu::UnicodeString(false, reinterpret_cast<const UChar*>(units.data()), n).toUTF8String(out);
  return out;
}

// ------------------------------------------------------------ domain names

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  static UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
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
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                             UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

}  // namespace platform::unicode
