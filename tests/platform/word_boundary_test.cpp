// UAX #29 word boundaries, checked against Unicode's own test file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/unicode.h"

namespace {

namespace u = platform::unicode;

// Debian's unicode-data 15.0, the Unicode version of ICU 72.
const char* kWordBreakTest = "/usr/share/unicode/auxiliary/WordBreakTest.txt";

TEST(WordBoundaries, UnicodeWordBreakTestFile) {
  std::ifstream in(kWordBreakTest);
  if (!in) GTEST_SKIP() << kWordBreakTest << " is missing (scripts/setup installs unicode-data)";
  std::string line;
  int cases = 0, failures = 0;
  while (std::getline(in, line)) {
    const std::string rule = line.substr(0, line.find('#'));
    if (rule.find_first_not_of(" \t") == std::string::npos) continue;
    // "÷ 0001 × 0308 ÷": a mark before and after every code point.
    std::istringstream words(rule);
    std::string word, text;
    std::vector<std::size_t> want;
    while (words >> word) {
      if (word == "\u00f7") {
        want.push_back(text.size());
      } else if (word != "\u00d7") {
        platform::text::append_utf8(text, static_cast<char32_t>(std::stoul(word, nullptr, 16)));
      }
    }
    ++cases;
    if (u::word_boundaries(text) != want && ++failures <= 10) ADD_FAILURE() << "line: " << line;
  }
  EXPECT_GT(cases, 1800);
  EXPECT_EQ(failures, 0);
}

TEST(WordBoundaries, SegmentsKeepEveryPiece) {
  struct Case {
    std::string text;
    std::vector<std::string> segments;
  } cases[] = {
      {"He go home.", {"He", " ", "go", " ", "home", "."}},
      {"don't stop", {"don't", " ", "stop"}},
      {"3.14 and 2,5", {"3.14", " ", "and", " ", "2,5"}},
      {"a  b\r\nc", {"a", "  ", "b", "\r\n", "c"}},
      // No dictionary: ideographs and Thai letters (Word_Break Other) stand
      // one by one, a Thai vowel mark stays with its letter.
      {"\u6f22\u5b57", {"\u6f22", "\u5b57"}},
      {"\u0e20\u0e32\u0e29\u0e35", {"\u0e20", "\u0e32", "\u0e29\u0e35"}},
      {"e\u0301t\u00e9", {"e\u0301t\u00e9"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::string_view s : u::word_segments(c.text)) got.emplace_back(s);
    EXPECT_EQ(got, c.segments) << c.text;
  }
  EXPECT_EQ(u::word_boundaries(""), std::vector<std::size_t>{0});
  std::vector<std::string> words;
  for (std::string_view s : u::unicode_words("It's 42 - \u00bd, ok?")) words.emplace_back(s);
  EXPECT_EQ(words, (std::vector<std::string>{"It's", "42", "\u00bd", "ok"}));
}

}  // namespace
