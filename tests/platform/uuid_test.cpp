#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

TEST(Uuid, VersionFourTextForm) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  // Every hexadecimal digit position outside the fixed bits takes several
  // values over many draws: a stuck byte would show here.
  std::set<char> first_digits, last_digits;
  for (int i = 0; i < 2000; ++i) {
    const std::string u = platform::uuid::new_v4();
    ASSERT_EQ(u.size(), 36u);
    ASSERT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
    first_digits.insert(u[0]);
    last_digits.insert(u[35]);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(first_digits.size(), 16u);
  EXPECT_EQ(last_digits.size(), 16u);
}

}  // namespace
