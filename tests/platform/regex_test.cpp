#include "platform/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using platform::regex::Regex;
using platform::regex::Span;

namespace {

Regex must(std::string_view pattern) {
  auto r = Regex::compile(pattern);
  EXPECT_TRUE(r.ok()) << pattern << ": " << (r.ok() ? "" : r.error());
  return r.value();
}

}  // namespace

TEST(Regex, CompileErrorNamesTheOffset) {
  auto r = Regex::compile("ab(c");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid regex at offset 4: ", 0), 0u) << r.error();
  EXPECT_FALSE(Regex::compile("[z-a]").ok());
}

TEST(Regex, UnicodeClassesAndAsciiRanges) {
  struct Case {
    const char* pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {R"(^\d+$)", "\u0661\u0662", true},        // Arabic-Indic digits are \d
      {R"(^\w+$)", "Straße", true},              // letters beyond ASCII are \w
      {R"(^\s$)", "\u00A0", true},               // no-break space is \s
      {R"(^\s$)", "\u3000", true},               // ideographic space
      {R"(^[a-z]+$)", "straße", false},          // a bracketed range stays ASCII
      {R"(\bcat\b)", "écat", false},             // é is a word character: no boundary
      {R"(\bcat\b)", "é cat", true},
      {R"((?i)STRASSE)", "strasse", true},
      {R"((?i)Σ)", "σ", true},                   // Unicode case folding under (?i)
      {R"(^.$)", "\u2020", true},                // '.' is one character, not one byte
      {R"(^.$)", "\n", false},                   // '.' stops at a line feed
      {R"((?s)^.$)", "\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must(c.pattern).is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, DollarOnlyAtTheEndUnlessMultiline) {
  EXPECT_FALSE(must("abc$").is_match("abc\n"));   // Perl would accept the final line feed
  EXPECT_TRUE(must("abc$").is_match("xabc"));
  EXPECT_TRUE(must("(?m)abc$").is_match("abc\nx"));
  EXPECT_FALSE(must("abc$").is_match("abc\nx"));
  EXPECT_EQ(must("(?m)^b").find("a\nb")->start, 2u);
}

TEST(Regex, LeftmostFirstAlternation) {
  EXPECT_EQ(must("a|ab").find("ab"), (Span{0, 1}));
  EXPECT_EQ(must("ab|a").find("ab"), (Span{0, 2}));
  EXPECT_EQ(must("b+").find("aabbb", 1), (Span{2, 5}));
  EXPECT_FALSE(must("b").find("abc", 2).has_value());
  EXPECT_FALSE(must("b").find("abc", 99).has_value());
}

TEST(Regex, CapturesByNumberAndName) {
  const Regex re = must(R"((?P<a>\d)X(?P<b>\d{2,})|(z))");
  EXPECT_EQ(re.group_count(), 4u);
  EXPECT_EQ(re.group_index("b"), 2u);
  EXPECT_FALSE(re.group_index("c").has_value());
  auto c = re.captures("pre 4X123 post");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->str(), "4X123");
  EXPECT_EQ(c->whole(), (Span{4, 9}));
  EXPECT_EQ(c->name("a"), "4");
  EXPECT_EQ(c->get(2), "123");
  EXPECT_FALSE(c->get(3).has_value());  // did not take part
  EXPECT_FALSE(c->get(9).has_value());  // no such group
}

TEST(Regex, ReplaceTemplates) {
  struct Case {
    const char* pattern;
    std::string text;
    const char* tmpl;
    std::string expect;
  };
  const Case cases[] = {
      {R"((?P<a>\d)X(?P<b>\d{2,}))", "7X25 and 3X4", "${a}.${b}", "7.25 and 3X4"},
      {R"((\w+)@(\w+))", "me@host", "$2 at $1", "host at me"},
      {R"((\w+)@(\w+))", "me@host", "${2}x", "hostx"},
      {R"((\w+)@(\w+))", "me@host", "$2x", ""},          // "$2x" names group "2x": empty
      {R"((\w+)@(\w+))", "me@host", "$$1 costs $", "$1 costs $"},
      {R"((\w+)@(\w+))", "me@host", "${1", "${1"},       // unclosed brace stays literal
      {R"((\w+)@(\w+))", "me@host", "$-", "$-"},
      {R"(a(x)?)", "ab", "[$1]", "[]b"},                  // unset group expands to nothing
      {R"(\s+)", "a  b\t\nc", " ", "a b c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must(c.pattern).replace_all(c.text, c.tmpl), c.expect) << c.pattern << " / " << c.tmpl;
  }
  EXPECT_EQ(must("o").replace_first("foo", "0"), "f0o");
  EXPECT_EQ(must("q").replace_first("foo", "0"), "foo");
}

TEST(Regex, EmptyMatchesDoNotRepeatAtTheEndOfTheLastMatch) {
  EXPECT_EQ(must("a*").replace_all("baaac", "-"), "-b-c-");
  EXPECT_EQ(must("a*").find_all("baaac"),
            (std::vector<Span>{{0, 0}, {1, 4}, {5, 5}}));
  // Empty matches step over whole characters, never into one.
  EXPECT_EQ(must("x*").replace_all("é", "-"), "-é-");
  EXPECT_EQ(must("").find_all("").size(), 1u);
}

TEST(Regex, MalformedUtf8NeverMatchesButDoesNotStopTheSearch) {
  const std::string text = "ab\xFF" "cd";
  EXPECT_EQ(must("cd").find(text), (Span{3, 5}));
  EXPECT_FALSE(must("b.c").is_match(text));
  EXPECT_EQ(must(R"(\w+)").find_all(text), (std::vector<Span>{{0, 2}, {3, 5}}));
}

TEST(Regex, RunawayBacktrackingGivesNoMatchInsteadOfHanging) {
  const Regex re = must("(a+)+$");
  const std::string text = std::string(40, 'a') + "!";
  EXPECT_FALSE(re.is_match(text));
}

TEST(Regex, EscapeMatchesTheLiteral) {
  const std::string literal = "a.b*c(d)[e]{f}|g^h$i\\j+k?l-m #";
  const Regex re = must("^" + Regex::escape(literal) + "$");
  EXPECT_TRUE(re.is_match(literal));
  EXPECT_FALSE(re.is_match("aXb*c(d)[e]{f}|g^h$i\\j+k?l-m #"));
}

TEST(Regex, SharedAcrossThreads) {
  static const auto re = Regex::compile(R"(\b(\w+)-(\w+)\b)");
  ASSERT_TRUE(re.ok());
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 500; ++i)
        good[k] += re->replace_all("well-known end-to-end", "$2+$1") == "known+well to+end-end";
    });
  }
  for (auto& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 500);
}
