// Positions of syntax faults in texts read from files.

#include <gtest/gtest.h>

#include "platform/json.h"

namespace {

using platform::json::parse;
using platform::json::parse_with_position;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(JsonParseWithPosition, SyntaxFaultsEndWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string position;
  } cases[] = {
      {"{} x", " at line 1 column 4"},
      {"{}\n\nx", " at line 3 column 1"},
      {"{\n  \"a\": tru\n}", " at line 2 column 11"},  // the line break ends the word
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", " at line 3 column 7"},
      {"", " at line 1 column 1"},
      {"{\"a\":", " at line 1 column 6"},
      {"{\n  \"é\": x}", " at line 2 column 9"},  // columns count bytes
  };
  for (const auto& c : cases) {
    auto with = parse_with_position(c.text);
    auto without = parse(c.text);
    ASSERT_FALSE(with.ok()) << c.text;
    ASSERT_FALSE(without.ok()) << c.text;
    EXPECT_TRUE(ends_with(with.error(), c.position)) << c.text << " -> " << with.error();
    // The description is the same; only the position is added.
    EXPECT_EQ(with.error(), without.error() + c.position) << c.text;
  }
}

TEST(JsonParseWithPosition, AcceptsWhatParseAccepts) {
  for (const char* text : {"{}", " {\"a\": [1, 2]}\n\t\r ", "null"}) {
    auto a = parse_with_position(text);
    auto b = parse(text);
    ASSERT_TRUE(a.ok()) << text;
    ASSERT_TRUE(b.ok()) << text;
    EXPECT_EQ(*a, *b);
  }
}

}  // namespace
