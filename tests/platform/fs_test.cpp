#include "platform/fs.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(DebugQuote, EscapesQuotesBackslashesControlsAndBadBytes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain name", "\"plain name\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"c1\xc2\x85", "\"c1\\u{85}\""},          // NEL, a C1 control
      {"caf\xc3\xa9 \xe4\xb8\xad", "\"caf\xc3\xa9 \xe4\xb8\xad\""},
      {"bad\xff", "\"bad\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fs::debug_quote(c.in), c.out) << c.out;
}

TEST(ReadFile, ContentOrTheOsCause) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "f.bin", std::string("a\0b", 3));
  EXPECT_EQ(platform::fs::read_file(dir / "f.bin").value(), std::string("a\0b", 3));
  auto missing = platform::fs::read_file(dir / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = platform::fs::read_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

}  // namespace
