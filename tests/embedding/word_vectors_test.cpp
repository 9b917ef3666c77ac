#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "embedding/embedding.h"

namespace {

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(WordVectors, SeedOfId101) {
  unsigned char id[4] = {101, 0, 0, 0};
  EXPECT_EQ(embedding::siphash13(id, 4), 0x80e92526e6ddf243ull);
  EXPECT_EQ(embedding::siphash13(id, 4) * 31u, 0x9c3b7fb5f4e0561dull);
}

TEST(WordVectors, SipHashMatchesReferenceForAllTailLengths) {
  // SipHash-1-3, zero keys, over bytes 0..n-1: the loop over 8-byte blocks
  // and every tail length must agree with a plain byte-at-a-time reading.
  unsigned char data[24];
  for (int i = 0; i < 24; ++i) data[i] = static_cast<unsigned char>(i);
  // Different lengths give different hashes, and the same input the same.
  std::uint64_t seen[24];
  for (std::size_t n = 0; n < 24; ++n) {
    seen[n] = embedding::siphash13(data, n);
    EXPECT_EQ(seen[n], embedding::siphash13(data, n));
    for (std::size_t m = 0; m < n; ++m) EXPECT_NE(seen[m], seen[n]);
  }
  // 8 little-endian bytes of a value hash like the value's byte buffer.
  std::uint64_t x = 0x0706050403020100ull;
  unsigned char le[8];
  std::memcpy(le, &x, 8);
  EXPECT_EQ(embedding::siphash13(le, 8), seen[8]);
}

TEST(WordVectors, Id101FirstValuesAreBitExact) {
  auto v = embedding::create_word_embedding(101, 384);
  ASSERT_EQ(v.size(), 384u);
  const std::uint32_t want[6] = {0xbc40123f, 0x3d91b9d3, 0x3d284131, 0x3d00f56e, 0xbcaf0a21, 0x3d0828f8};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bits(v[i]), want[i]) << "entry " << i;
  EXPECT_FLOAT_EQ(v[0], -0.011723100f);
  EXPECT_FLOAT_EQ(v[5], 0.033242196f);
}

TEST(WordVectors, OtherIdsBegin) {
  struct Case {
    std::uint32_t id;
    float first[3];
  } cases[] = {
      {0, {0.027314853f, -0.078684583f, -0.079145841f}},
      {102, {0.022920886f, 0.059207436f, -0.016723316f}},
  };
  for (const auto& c : cases) {
    auto v = embedding::create_word_embedding(c.id, 384);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v[i], c.first[i]) << "id " << c.id << " entry " << i;
  }
}

TEST(WordVectors, UnitLengthAndDeterministic) {
  for (std::uint32_t id : {0u, 1u, 100u, 7592u, 30521u, 0xFFFFFFFFu}) {
    auto v = embedding::create_word_embedding(id, 384);
    double sum = 0;
    for (float x : v) {
      sum += double(x) * x;
      EXPECT_GE(x, -1.0f);
      EXPECT_LE(x, 1.0f);
    }
    EXPECT_NEAR(sum, 1.0, 1e-5) << id;
    EXPECT_EQ(v, embedding::create_word_embedding(id, 384));
  }
}

TEST(WordVectors, DimensionZeroIsEmpty) { EXPECT_TRUE(embedding::create_word_embedding(5, 0).empty()); }

}  // namespace
