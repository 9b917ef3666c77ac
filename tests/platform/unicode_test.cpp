#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace u = platform::unicode;

TEST(UnicodeProperties, Table) {
  struct Case {
    char32_t cp;
    bool alpha, upper, lower, numeric, space;
  };
  const Case cases[] = {
      {U'A', true, true, false, false, false},
      {U'z', true, false, true, false, false},
      {U'5', false, false, false, true, false},
      {U'_', false, false, false, false, false},
      {0x00C9, true, true, false, false, false},   // É
      {0x00DF, true, false, true, false, false},   // ß
      {0x00AA, true, false, true, false, false},   // ª (Other_Lowercase)
      {0x03A3, true, true, false, false, false},   // Σ
      {0x4E2D, true, false, false, false, false},  // 中: a letter without case
      {0x2160, true, true, false, true, false},    // Ⅰ roman numeral: Nl, Uppercase
      {0x00BD, false, false, false, true, false},  // ½ No
      {0x0663, false, false, false, true, false},  // Arabic-Indic three, Nd
      {0x00A0, false, false, false, false, true},  // no-break space
      {0x3000, false, false, false, false, true},  // ideographic space
      {0x200B, false, false, false, false, false}, // zero width space is not White_Space
      {0x1D400, true, true, false, false, false},  // 𝐀
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.cp));
    EXPECT_EQ(u::is_alphabetic(c.cp), c.alpha);
    EXPECT_EQ(u::is_uppercase(c.cp), c.upper);
    EXPECT_EQ(u::is_lowercase(c.cp), c.lower);
    EXPECT_EQ(u::is_numeric(c.cp), c.numeric);
    EXPECT_EQ(u::is_white_space(c.cp), c.space);
    EXPECT_EQ(u::is_alphanumeric(c.cp), c.alpha || c.numeric);
  }
}

TEST(UnicodeCase, FullMappingPerCharacterWithoutContext) {
  EXPECT_EQ(u::upper_of(U'a'), "A");
  EXPECT_EQ(u::upper_of(0x00DF), "SS");                 // ß
  EXPECT_EQ(u::upper_of(0xFB01), "FI");                 // ﬁ ligature
  EXPECT_EQ(u::lower_of(0x0130), "i\xCC\x87");          // İ -> i + combining dot
  EXPECT_EQ(u::lower_of(0x03A3), "\xCF\x83");           // Σ -> σ, never final ς
  EXPECT_EQ(u::upper_of(0x4E2D), "\xE4\xB8\xAD");       // uncased stays
  // Strings map character by character: the final sigma rule does not apply.
  EXPECT_EQ(u::to_lower("ΟΔΟΣ"), "οδοσ");
  EXPECT_EQ(u::to_upper("straße ǆ"), "STRASSE Ǆ");
  EXPECT_EQ(u::to_lower("ABC\x80"), "abc\xEF\xBF\xBD");
}

TEST(UnicodeCase, LowerCasingInContextEndsWordsWithFinalSigma) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ ΣΟΦΙΑ", "οδος σοφια"},  // only the sigma that ends a word
      {"Σ", "σ"},                     // no cased letter before it
      {"ΑΣ'Β", "ασ'β"},               // an apostrophe does not end the word
      {"ΑΣ.", "ας."},
      {"İ", "i\xCC\x87"},
      {"ABC\x80", "abc\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(u::to_lower_in_context(c.in), c.out) << c.in;
}

TEST(UnicodeCjk, EachNamedSetKeepsItsOwnRanges) {
  struct Case {
    char32_t cp;
    bool ideograph, with_ext_b, span;
  };
  const Case cases[] = {
      {0x33FF, false, false, false}, {0x3400, true, true, true},   {0x4DBF, true, true, true},
      {0x4DC0, false, false, true},  // Yijing hexagram: only in the one-span set
      {0x4E00, true, true, true},    {0x9FFF, true, true, true},   {0xA000, false, false, false},
      {0xF900, true, true, false},   {0xFAFF, true, true, false},  {0x20000, false, true, false},
      {0x2A6DF, false, true, false}, {0x2A6E0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.cp));
    EXPECT_EQ(u::is_cjk_ideograph(c.cp), c.ideograph);
    EXPECT_EQ(u::is_cjk_ideograph_or_ext_b(c.cp), c.with_ext_b);
    EXPECT_EQ(u::is_in_cjk_span_3400_9fff(c.cp), c.span);
  }
}

TEST(UnicodeWords, SplitsAtUnicodeWhiteSpace) {
  const std::string s = "\u3000 Deep\u00A0learning\n\tfor  \u2003proteins ";
  EXPECT_EQ(u::split_whitespace(s),
            (std::vector<std::string_view>{"Deep", "learning", "for", "proteins"}));
  EXPECT_EQ(u::word_count(s), 4u);
  EXPECT_EQ(u::join_words(s), "Deep learning for proteins");
  EXPECT_EQ(u::word_count(" \n "), 0u);
  EXPECT_EQ(u::join_words(""), "");
  // A zero width space is not white space: it stays inside the word.
  EXPECT_EQ(u::word_count("a\u200Bb"), 1u);
}

TEST(UnicodeCategory, GeneralCategoryAndPunctuation) {
  EXPECT_EQ(u::general_category(U'A'), u::Category::Lu);
  EXPECT_EQ(u::general_category(0x01C5), u::Category::Lt);  // ǅ
  EXPECT_EQ(u::general_category(0x0301), u::Category::Mn);  // combining acute
  EXPECT_EQ(u::general_category(0x2013), u::Category::Pd);  // en dash
  EXPECT_EQ(u::general_category(0x00A0), u::Category::Zs);
  EXPECT_EQ(u::general_category(0x200B), u::Category::Cf);
  EXPECT_EQ(u::general_category(0xE000), u::Category::Co);
  EXPECT_EQ(u::general_category(0x0378), u::Category::Cn);
  EXPECT_TRUE(u::is_punctuation(U'!'));
  EXPECT_TRUE(u::is_punctuation(0x3002));  // ideographic full stop
  EXPECT_FALSE(u::is_punctuation(U'+'));   // a math symbol
  EXPECT_FALSE(u::is_punctuation(U'$'));
}

TEST(UnicodeNormalization, NfdAndNfkc) {
  EXPECT_EQ(u::nfc("cafe\u0301 u\u0308\u0301 x\u0302"), "caf\u00E9 \u01D8 x\u0302");  // x has no composed form
  EXPECT_EQ(u::nfc("\uFB01"), "\uFB01");  // compatibility forms stay
  EXPECT_EQ(u::nfd("caf\u00E9"), "cafe\u0301");
  EXPECT_EQ(u::nfd("plain ascii"), "plain ascii");
  EXPECT_EQ(u::nfkc("cafe\u0301"), "caf\u00E9");
  EXPECT_EQ(u::nfkc("\uFB01le \u2460 \uFF21"), "file 1 A");  // ligature, circled one, fullwidth A
  EXPECT_EQ(u::nfkc("x\xFFy"), "x\uFFFDy");
}

namespace {
TEST(UnicodeDomains, DomainToAsciiAsWebAddressesUseIt) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"B\u00fccher.Example", "xn--bcher-kva.example"},
      {"faß.de", "xn--fa-hia.de"},        // nontransitional: ß is kept
      {"EXAMPLE.com", "example.com"},
      {"a_b.example", "a_b.example"},     // STD3 rules are not applied
      {"-lead.example", "-lead.example"},  // nor hyphen placement
      {"xn--a.example", std::nullopt},    // a broken ACE label
  };
  for (const auto& c : cases) EXPECT_EQ(platform::unicode::domain_to_ascii(c.in), c.out) << c.in;
}
}  // namespace
