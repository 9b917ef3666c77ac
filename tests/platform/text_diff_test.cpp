/*
 * Checks the diff and the similarity ratio against hand-written cases and against properties that
 * must hold for random input. A run gives a start and a length in both the old and the new
 * sequence, so a test can replay the runs and rebuild the new text. A separate dynamic-programming
 * count tells whether the equal runs are as long as possible. The generators have fixed seeds, so
 * a failing round fails again on the next run.
 */
#include "platform/text.h"
#include "platform/text_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

namespace td = platform::text_diff;
using td::Op;
using td::OpKind;

// The views point into the strings of v, so v must outlive the result; the case tables do.
std::vector<std::string_view> split(const std::vector<std::string>& v) {
  return std::vector<std::string_view>(v.begin(), v.end());
}

TEST(TextDiff, TokenRuns) {
  struct Case {
    std::vector<std::string> a, b;
    // After the kind come old start, old length, new start, new length. {Replace, 1, 2, 1, 3}
    // swaps two old tokens at 1 for three new ones at 1, so the next run starts at 3 and 4. An
    // insert has old length 0 and a delete new length 0, yet both still carry a position on that
    // side.
    std::vector<Op> ops;
  } cases[] = {
      {{"a", "b", "c"}, {"a", "x", "c"},
       {{OpKind::Equal, 0, 1, 0, 1}, {OpKind::Replace, 1, 1, 1, 1}, {OpKind::Equal, 2, 1, 2, 1}}},
      // Deleted and inserted tokens between two equal runs make one replace.
      {{"a", "b", "c", "d"}, {"a", "x", "y", "z", "d"},
       {{OpKind::Equal, 0, 1, 0, 1}, {OpKind::Replace, 1, 2, 1, 3}, {OpKind::Equal, 3, 1, 4, 1}}},
      {{"a", "b", "c"}, {"a", "c"}, {{OpKind::Equal, 0, 1, 0, 1}, {OpKind::Delete, 1, 1, 1, 0}, {OpKind::Equal, 2, 1, 1, 1}}},
      {{"a", "c"}, {"a", "b", "c"}, {{OpKind::Equal, 0, 1, 0, 1}, {OpKind::Insert, 1, 0, 1, 1}, {OpKind::Equal, 1, 1, 2, 1}}},
      {{"a"}, {"a"}, {{OpKind::Equal, 0, 1, 0, 1}}},
      {{}, {"a", "b"}, {{OpKind::Insert, 0, 0, 0, 2}}},
      {{"a", "b"}, {}, {{OpKind::Delete, 0, 2, 0, 0}}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(td::diff_tokens(split(c.a), split(c.b)), c.ops) << c.a.size() << " " << c.b.size();
}

TEST(TextDiff, Ratio) {
  struct Case {
    std::string a, b;
    // Twice the equal characters over the combined length: "abcd" and "abed" share three, giving
    // 6/8. Two empty texts would divide by zero and count as identical.
    double ratio;
  } cases[] = {
      {"abcd", "abed", 0.75}, {"", "", 1.0}, {"", "ab", 0.0}, {"same", "same", 1.0},
      {"He go home.", "He goes home.", 22.0 / 24.0},
      {"\u00e9t\u00e9", "ete", 1.0 / 3.0},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(td::char_ratio(c.a, c.b), c.ratio) << c.a << " / " << c.b;
}

// The longest common subsequence by dynamic programming.
std::size_t lcs(const std::u32string& a, const std::u32string& b) {
  // t[i][j] is the answer for the first i characters of a and the first j of b. Row and column 0
  // stay zero, so the loops need no special case for an empty prefix.
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// On random texts the runs rebuild the new text from the old one, cover
// both in order, and their equal runs are a longest common subsequence.
TEST(TextDiff, RunsAreAMinimalEditScript) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    auto text = [&] {
      std::u32string s(rng() % 40, U'a');
      // Four letters make chance matches frequent, and a length of 0 to 39 includes empty texts.
      for (char32_t& c : s) c = U'a' + static_cast<char32_t>(rng() % 4);
      return s;
    };
    const std::u32string a = text(), b = text();
    const auto ops = td::diff_chars(a, b);
    std::u32string rebuilt;
    std::size_t old_at = 0, new_at = 0, equal = 0;
    OpKind previous = OpKind::Equal;
    for (std::size_t k = 0; k < ops.size(); ++k) {
      const Op& op = ops[k];
      ASSERT_EQ(op.old_index, old_at);
      ASSERT_EQ(op.new_index, new_at);
      // Two neighbouring changes fail here: a delete next to an insert must come as one replace.
      if (k > 0) ASSERT_TRUE(op.kind == OpKind::Equal || previous == OpKind::Equal) << "changes not folded";
      if (op.kind == OpKind::Equal) {
        ASSERT_EQ(a.substr(op.old_index, op.old_len), b.substr(op.new_index, op.new_len));
        equal += op.old_len;
      }
      rebuilt += b.substr(op.new_index, op.new_len);
      old_at += op.old_len;
      new_at += op.new_len;
      previous = op.kind;
    }
    // Without this a deletion left out at the very end would go unnoticed, as it adds nothing to
    // the rebuilt text.
    ASSERT_EQ(old_at, a.size());
    ASSERT_EQ(rebuilt, b);
    ASSERT_EQ(equal, lcs(a, b));
  }
}

// The ratio of two texts is the one their character diff gives, also for
// texts longer than one or two machine words and beyond ASCII.
TEST(TextDiff, CharRatioIsTheRatioOfTheDiff) {
  std::mt19937 rng(11);
  const char* const alphabet[] = {"a", "b", "c", " ", "\u00e9", "\u4e2d", "\U0001F600"};
  for (int round = 0; round < 300; ++round) {
    auto text = [&](std::size_t most) {
      std::string s;
      // Odd rounds draw from all seven strings, even ones from the three ASCII letters.
      for (std::size_t n = rng() % most; n > 0; --n) s += alphabet[rng() % (round % 2 ? 7 : 3)];
      return s;
    };
    // Lengths stay below these limits: a long a meets a b of up to 139 characters in rounds 100 to
    // 199, and one of at most 19 afterwards.
    const std::string a = text(round < 100 ? 70 : 300), b = text(round < 200 ? 140 : 20);
    auto chars = [](const std::string& s) {
      std::u32string out;
      // decode_at sets len to the bytes it consumed, which the loop then steps over.
      for (std::size_t i = 0, len = 0; i < s.size(); i += len) out += platform::text::decode_at(s, i, &len);
      return out;
    };
    const std::u32string ua = chars(a), ub = chars(b);
    ASSERT_DOUBLE_EQ(td::char_ratio(a, b), td::ratio(td::diff_chars(ua, ub), ua.size(), ub.size())) << a << " / " << b;
  }
}

}  // namespace
