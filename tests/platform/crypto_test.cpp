#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::crypto::Sha256;
using platform::crypto::sha256_hex;

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.in), c.hex) << c.in;
}

TEST(Sha256, PiecesGiveTheSameDigestAsOneCallAndTheObjectStartsOver) {
  const std::string million(1'000'000, 'a');
  Sha256 h;
  for (std::size_t at = 0; at < million.size(); at += 4093) h.update(std::string_view(million).substr(at, 4093));
  EXPECT_EQ(h.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  h.update("abc");
  EXPECT_EQ(h.finish_hex(), sha256_hex("abc"));
}

}  // namespace
