/*
 * Checks the Base64 encoder and decoder against fixed pairs, against each other, and against
 * malformed text. The round trips cover each input length from 0 to 256, while the last test pins
 * the exact error messages, so a change in their wording or in the offsets counts as a break.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace {

using platform::base64::decode;
using platform::base64::encode;

TEST(Base64, StandardVectorsBothWays) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // The two characters past the letters and digits, and bytes above 0x7f.
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\x00\x00\x00", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text) << c.text;
    auto back = decode(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t len = 0; len <= bytes.size(); len += 1) {
    // Takes the tail of the table, so short inputs hold the highest bytes: length 1 is just 0xff.
    std::string part = bytes.substr(bytes.size() - len);
    std::string text = encode(part);
    // Every started group of three bytes gives four characters: 4 bytes make (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(text.size(), (len + 2) / 3 * 4);
    auto back = decode(text);
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(*back, part);
  }
}

TEST(Base64, DecodingIsStrict) {
  struct Case {
    const char* text;
    // Offsets count from 0. In "Zh==" the h stands for 33, binary 100001; one byte uses only its
    // top two bits, so the final 1 is left over and refused.
    const char* error;
  } cases[] = {
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm-v", "Invalid symbol 45, offset 2."},       // URL-safe alphabet
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},   // padding inside
      {"Zg", "Invalid padding"},                      // padding missing
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY===", "Invalid input length: 8"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero unused bits
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"data:image/png;base64,AAAA", "Invalid symbol 58, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
