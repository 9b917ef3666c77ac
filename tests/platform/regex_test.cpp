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
  EXPECT_EQ(must("a*").count("baaac"), 3u);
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

TEST(Regex, PerlClassesTakeTheirUnicodeMeanings) {
  struct Case {
    const char* pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      // A superscript digit is a number but not a word character.
      {R"(^\w$)", "\u00B2", false},
      {R"(^\W$)", "\u00B2", true},
      {R"(\bx\b)", "x\u00B2", true},
      {R"(x\B)", "x\u00B2", false},
      {"\\b\u00B2", "a\u00B2", true},
      {"\\b\u00B2", " \u00B2", false},
      {"\\B\u00B2", " \u00B2", true},
      {R"((?i)\bCAT\b)", "cat\u00B2", true},
      // Combining marks belong to the word they sit in.
      {R"(^\w+$)", "Rene\u0301", true},
      {R"(\bRene\b)", "Rene\u0301", false},
      {R"(e\B)", "Rene\u0301", true},
      {R"(^\w$)", "\u0301", true},
      // Connector punctuation and the joiners are word characters.
      {R"(^\w$)", "\u203F", true},
      {R"(^\w$)", "\u200D", true},
      {R"(^\w$)", "_", true},
      // White space is White_Space: U+180E is not in it, U+00A0 is.
      {R"(^\s$)", "\u180E", false},
      {R"(^\S$)", "\u180E", true},
      {R"(^\s$)", "\u00A0", true},
      {R"(^\S$)", "\u00A0", false},
      {R"(^\s$)", "\u2028", true},
      {R"(^\s+$)", "\t\n\v\f\r \u0085", true},
      // Decimal digits of any script, but no other numbers.
      {R"(^\d+$)", "\u0661\u0662\u0663", true},
      {R"(^\d$)", "\u00B2", false},
      {R"(^\D$)", "\u00B2", true},
      {R"(^\w+$)", "\u0661\u0662", true},
      // The engine's own properties are left alone.
      {R"(^\p{No}$)", "\u00B2", true},
      {R"(^\p{N}$)", "\u0661", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must(c.pattern).is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, PerlClassesInsideBrackets) {
  struct Case {
    const char* pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {R"(^[\w]+$)", "Rene\u0301", true},
      {R"(^[\w]$)", "\u00B2", false},
      {R"(^[^\w]$)", "\u00B2", true},
      {R"(^[\w-]+$)", "well-known", true},
      {R"(^[\W]$)", "\u00B2", true},
      {R"(^[\W]$)", "a", false},
      {R"(^[\W]$)", "\u0301", false},
      // \W with other members: anything listed, or not a word character.
      {R"(^[\W\d]+$)", "\u00B2 5\u0663-", true},
      {R"(^[\W\d]$)", "a", false},
      {R"(^[a\W]$)", "a", true},
      {R"(^[a\W]$)", "b", false},
      {R"(^[]\W]$)", "]", true},
      {R"(^[\W]+$)", "\u180E\u00B2", true},
      // Negated with \W: a word character that is none of those listed.
      {R"(^[^\W]+$)", "Rene\u0301", true},
      {R"(^[^\W]$)", "\u00B2", false},
      {R"(^[^\W\d]+$)", "abc", true},
      {R"(^[^\W\d]$)", "1", false},
      {R"(^[^\W\d]$)", "\u00B2", false},
      {R"(^(?i)[^\W_A]$)", "a", false},
      {R"(^(?i)[^\W_A]$)", "b", true},
      {R"(^[^\W_]$)", "_", false},
      {R"(^[\W]{2}$)", "\u00B2-", true},
      // White space and digits in brackets.
      {R"(^[\s]$)", "\u180E", false},
      {R"(^[^\s]$)", "\u180E", true},
      {R"(^[\S]$)", "\u00A0", false},
      {R"(^[x\S]$)", "\u00A0", false},
      {R"(^[\d]+$)", "\u0661\u0662", true},
      {R"(^[\D]$)", "\u00B2", true},
      // In brackets \b is a backspace.
      {R"(^[\b]$)", "\b", true},
      {R"(^[\b]$)", "b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must(c.pattern).is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, EscapesThatOnlyLookLikePerlClasses) {
  struct Case {
    const char* pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {R"(^\\w$)", "\\w", true},  // a backslash and a w
      {R"(^\\w$)", "a", false},
      {R"(^\\\w$)", "\\a", true},
      {R"(^\Q\w\E$)", "\\w", true},
      {R"(^\Q\w\E$)", "a", false},
      {R"(^\Q\b[\E$)", "\\b[", true},
      {R"(^[\Q\w\E]+$)", "w\\w", true},
      {R"(^[\Q\w\E]+$)", "a", false},
      {"(?x) ^ \\w+ # a comment with \\w, [ and (\n $", "abc", true},
      {"(?x) ^ \\w+ # a comment with \\w, [ and (\n $", "ab c", false},
      {"(?x: a [ ] b )", "a b", true},  // a blank in brackets still counts
      {R"(^(?#\w and [)\d$)", "7", true},
      {R"(^\x{41}\w$)", "A\u0301", true},
      {R"(^\p{L}\P{L}$)", "a\u00B2", true},
      {R"(^(?<w>\w)\k<w>$)", "\u00E9\u00E9", true},
      {R"(^[[:alpha:]\w]+$)", "ab\u0301", true},
      // The POSIX names of \w and \s mean the same.
      {R"(^[[:word:]]$)", "\u00B2", false},
      {R"(^[[:word:]]$)", "\u0301", true},
      {R"(^[[:^word:]]$)", "\u00B2", true},
      {R"(^[[:^word:]]$)", "a", false},
      {R"(^[[:space:]]$)", "\u180E", false},
      {R"(^[[:^space:]]$)", "\u180E", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must(c.pattern).is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, WordBoundariesByTheUnicodeWordCharacters) {
  // "x² Rene\u0301 ٣٤": x, ², blank, "René" with a combining accent, blank,
  // two Arabic-Indic digits.
  const std::string text = "x\u00B2 Rene\u0301 \u0663\u0664";
  EXPECT_EQ(must(R"(\b)").find_all(text),
            (std::vector<Span>{{0, 0}, {1, 1}, {4, 4}, {10, 10}, {11, 11}, {15, 15}}));
  EXPECT_EQ(must(R"(\b\w+\b)").find_all(text),
            (std::vector<Span>{{0, 1}, {4, 10}, {11, 15}}));
  EXPECT_EQ(must(R"(\B)").find_all("ab\u00B2"), (std::vector<Span>{{1, 1}, {4, 4}}));
}

TEST(Regex, BoundaryNextToItemsThatMayNotBeWordCharacters) {
  struct Case {
    const char* pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {R"(\b(?:and|&) )", "a & b", false},
      {R"(\b(?:and|&) )", "a& b", true},
      {R"(\b(?:and|&) )", "x and y", true},
      {R"(\ba?-)", "x-", true},        // a? may match nothing: the '-' side decides
      {R"(\ba*-)", " -", false},
      {R"(-a?\b)", "-x", true},
      {R"((?:a|-)\b)", "-x", true},
      {R"((?:a|-)\b)", "--", false},
      {R"((?:ab)+\b)", "abab\u00B2", true},
      {R"((?:ab)+\b)", "ababc", false},
      {R"(\b(?:ab)*c)", "xc", false},
      {R"(\b(?:ab)*c)", "-c", true},
      {R"(\b[A-Z][a-z]+\b)", "\u00E9Paris", false},
      {R"(\b[A-Z][a-z]+\b)", "\u00B2Paris\u00B2", true},
      {R"(\b[A-Z][a-z]+\b)", "Paris\u0301", false},
      {R"(\b[A-Z-]+)", "x-Y", true},     // '-' may start the match: two-sided
      {R"((?x) \b a + )", "ba", false},
      {R"((?x) \b a + )", "b aa", true},
      {R"(\B(?i)x)", "ax", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must(c.pattern).is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
}

TEST(Regex, ErrorsInPatternsWithPerlClassesKeepTheirOffsets) {
  auto r = Regex::compile(R"(\w+\s(a)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("invalid regex at offset 7: ", 0), 0u) << r.error();
  // A range that ends in a class is refused as before.
  EXPECT_FALSE(Regex::compile(R"([a-\w])").ok());
  EXPECT_FALSE(Regex::compile(R"([\w-z])").ok());
  EXPECT_FALSE(Regex::compile(R"([\W-z])").ok());
  EXPECT_FALSE(Regex::compile(R"([z-\W])").ok());
  // A repeated boundary is refused as before.
  EXPECT_FALSE(Regex::compile(R"(a\b?)").ok());
  // The pattern reads back as it was written.
  EXPECT_EQ(must(R"(\b\w\s\b)").pattern(), R"(\b\w\s\b)");
}

TEST(Regex, LookaroundsGroupsAndVerbsAroundPerlClasses) {
  struct Case {
    const char* pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {R"((?<=\b\w)x)", " ax", true},
      {R"((?<=\b\w)x)", "bax", false},
      {R"((?<=\W\b)x)", "\u00B2x", true},
      {R"((?<=[\W\d])x)", "\u00B2x", true},
      {R"((?<=[\W\d])x)", "ax", false},
      {R"((?<![^\W])x)", "\u00B2x", true},
      {R"(^(a)?(?(1)\b-|b\b))", "a-", true},
      {R"(^(a)?(?(1)\b-|b\b))", "b\u00B2", true},
      {R"(^(?|(\w)|(\d))\1$)", "\u0301\u0301", true},
      {R"(^(?>\w+)\b)", "ab\u00B2", true},
      {R"(^(?:a(*MARK:m)\b|ab))", "ab", true},
      {R"(^(?:a(*MARK:m)\b|ab))", "a-", true},
      {R"(^(\w)(?1)\b)", "ab-", true},
      {R"(^(?P<w>\w)(?P=w)\b)", "aa\u00B2", true},
      {R"((?i)^(?-i:A)\b)", "A\u00B2", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must(c.pattern).is_match(c.text), c.match) << c.pattern << " on " << c.text;
  }
}
