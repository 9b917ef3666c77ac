/*
 * Pins down how the `platform::text` functions treat well-formed and malformed UTF-8, using tables
 * whose rows are often put to several functions so that their answers must agree. Malformed input
 * has two lengths: `decode_at` steps over one byte, while `decode_char` and the lossy conversion
 * take a whole maximal subpart. Later tests cover character boundaries, encoding, lines, trimming
 * and error messages. The tests share nothing but a constant, so their order does not matter.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace t = platform::text;

namespace {

// Doubles as the mark of a malformed row: the decoding table expects validity exactly when `cp`
// differs from it. A well-formed U+FFFD therefore cannot be a row there.
constexpr char32_t kBad = t::kReplacementChar;

TEST(Utf8Decode, WellFormedAndMalformedSequences) {
  struct Case {
    std::string text;
    char32_t cp;
    std::size_t len;      // what decode_at consumes
    std::size_t subpart;  // what a lossy conversion replaces by one U+FFFD
  };
  const Case cases[] = {
      {"A", U'A', 1, 1},
      {"\xC3\xA9", 0xE9, 2, 2},                 // é
      {"\xE2\x80\xA0", 0x2020, 3, 3},           // †
      {"\xF0\x9D\x90\x80", 0x1D400, 4, 4},      // 𝐀
      {"\xEF\xBF\xBF", 0xFFFF, 3, 3},           // a noncharacter is still well formed
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 4},     // the last code point
      {"\xC3", kBad, 1, 1},                     // truncated
      {"\xF0\x9F\x98", kBad, 1, 3},             // truncated after three of four bytes
      {"\xE2\x80" "A", kBad, 1, 2},             // a letter where the last byte belongs
      {"\xE2\x28\xA1", kBad, 1, 1},             // broken continuation
      {"\xC0\x80", kBad, 1, 1},                 // overlong two-byte form
      {"\xE0\x80\xAF", kBad, 1, 1},             // overlong three-byte form
      {"\xED\xA0\x80", kBad, 1, 1},             // surrogate
      {"\xF4\x90\x80\x80", kBad, 1, 1},         // above U+10FFFF
      {"\xF5\x80\x80\x80", kBad, 1, 1},         // lead byte that never starts a sequence
      {"\x80", kBad, 1, 1},                     // stray continuation
      {"\xFF", kBad, 1, 1},
  };
  for (const Case& c : cases) {
    std::size_t len = 0;
    EXPECT_EQ(t::decode_at(c.text, 0, &len), c.cp) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
    const t::Utf8Char ch = t::decode_char(c.text, 0);
    EXPECT_EQ(ch.valid, c.cp != kBad) << c.text;
    // For F0 9F 98 the lengths part: `decode_at` gives 1 and this gives 3, because those bytes are
    // a proper start of a four-byte sequence. For ED A0 80 both are 1, since A0 may not follow ED.
    EXPECT_EQ(ch.len, c.subpart) << c.text;
    // Only the bytes `decode_at` consumed are checked, so E2 28 A1 is cut to a lone E2.
    EXPECT_EQ(t::is_valid_utf8(c.text.substr(0, c.len)), c.cp != kBad) << c.text;
  }
}

TEST(Utf8Decode, LossyConversionReplacesEachMaximalSubpartOnce) {
  // U+FFFD in UTF-8. Expected strings hold one `R` per maximal subpart: E2 82 gives one, ED A0 80
  // gives three.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"", ""},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},
      {"\xF0\x9F\x98" "!", R + "!"},
      {"\xED\xA0\x80", R + R + R},
      {"\xC0\xAF", R + R},
      // The classic mixed line: a, a truncated four-byte sequence, a truncated
      // three-byte one, a lone lead before b, stray continuations around c.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(t::is_valid_utf8(t::utf8_lossy(c.in)));
  }
}

TEST(Utf8Decode, IterationCoversEveryByteOnce) {
  const std::string s = "a\xC3\xA9\x80\xE2\x80\xA0z";
  std::vector<char32_t> cps;
  std::size_t covered = 0;
  for (t::CodePoint c : t::CodePoints(s)) {
    // Each character must start where the one before it ended: offsets 0, 1, 3, 4 and 7, with 8
    // bytes in total.
    EXPECT_EQ(c.offset, covered);
    covered += c.len;
    cps.push_back(c.cp);
  }
  EXPECT_EQ(covered, s.size());
  EXPECT_EQ(cps, (std::vector<char32_t>{U'a', 0xE9, kBad, 0x2020, U'z'}));
  EXPECT_EQ(t::char_count(s), 5u);
  EXPECT_EQ(t::last_char(s), U'z');
  EXPECT_EQ(t::last_char("x\xE2\x80\xA0"), 0x2020u);
  EXPECT_EQ(t::last_char("x\xE2\x80"), kBad);
  // Empty text gives 0, not U+FFFD, which keeps it apart from malformed text.
  EXPECT_EQ(t::first_char(""), 0u);
}

TEST(Utf8Decode, BoundariesAndPrefixes) {
  const std::string s = "a\xE2\x80\xA0" "b";  // a † b
  struct Case {
    std::size_t i, floor, next;
    bool boundary;
  } cases[] = {
      {0, 0, 1, true}, {1, 1, 4, true}, {2, 1, 4, false}, {3, 1, 4, false}, {4, 4, 5, true}, {99, 5, 5, true},
  };
  // Indexes 2 and 3 lie inside the dagger, which spans bytes 1 to 3, so they round down to 1 and
  // up to 4. Index 99 is past the end: it is clamped to the size, 5, and counts as a boundary.
  for (const auto& c : cases) {
    EXPECT_EQ(t::floor_char_boundary(s, c.i), c.floor) << c.i;
    EXPECT_EQ(t::next_char_boundary(s, c.i), c.next) << c.i;
    EXPECT_EQ(t::is_char_boundary(s, c.i), c.boundary) << c.i;
  }
  // The argument counts characters and the result bytes: 1 for the letter plus 3 for the dagger.
  EXPECT_EQ(t::prefix_bytes(s, 2), 4u);
  EXPECT_EQ(t::prefix_bytes(s, 10), s.size());
  // A stray continuation byte is a character of its own.
  EXPECT_TRUE(t::is_char_boundary("a\x80" "b", 1));
  EXPECT_EQ(t::next_char_boundary("a\x80" "b", 1), 2u);
}

TEST(Utf8Encode, RoundTripsAndReplacesInvalidValues) {
  // One code point for each encoded length, from one byte to four.
  for (char32_t cp : {U'a', char32_t(0xE9), char32_t(0x4E2D), char32_t(0x1F600)}) {
    const std::string s = t::to_utf8(cp);
    std::size_t len;
    EXPECT_EQ(t::decode_at(s, 0, &len), cp);
    EXPECT_EQ(len, s.size());
  }
  EXPECT_EQ(t::to_utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(t::to_utf8(0x110000), "\xEF\xBF\xBD");
}

TEST(Lines, SplitAtLineFeedsDroppingTheCarriageReturnBeforeThem) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"\n\n", {"", ""}},
      {"a\rb\r\n\r", {"a\rb", "\r"}},  // only a CR right before a LF goes
  };
  // A final line feed ends its line without opening another, so "one\n" is one line and "\n\n" is
  // two empty ones.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::string_view l : t::split_lines(c.in)) got.emplace_back(l);
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(Trim, MalformedBytesAreNotWhiteSpace) {
  EXPECT_EQ(t::trim("\xE2\x80\x83 x \xC2\xA0"), "x");  // em space, no-break space
  EXPECT_EQ(t::trim(" \x80 "), "\x80");
  // E2 80 also begins the em space above, but cut short it has to stay.
  EXPECT_EQ(t::trim_end("x\xE2\x80"), "x\xE2\x80");
}

TEST(Utf8Decode, Utf8ErrorsSayWhereAndHow) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"plain é 中", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE4\xB8" "b", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"a\xE4\xB8", "incomplete utf-8 byte sequence from index 1"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  // Bad bytes followed by more text are "invalid", with the subpart's length. A sequence cut off
  // by the end of the text is "incomplete", as further bytes could still finish it: compare the
  // two E4 B8 rows.
  for (const auto& c : cases) EXPECT_EQ(t::utf8_error(c.bytes), c.error) << c.bytes;
}

}  // namespace
