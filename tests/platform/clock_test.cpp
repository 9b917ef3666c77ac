// RFC 3339 time stamps with the fewest fraction digits that show the time.

#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, Rfc3339UsesTheFewestFractionDigits) {
  using namespace std::chrono;
  const auto base = system_clock::from_time_t(1740821412);  // 2025-03-01T09:30:12Z
  struct Case {
    nanoseconds offset;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "2025-03-01T09:30:12+00:00"},
      {milliseconds(345), "2025-03-01T09:30:12.345+00:00"},
      {milliseconds(300), "2025-03-01T09:30:12.300+00:00"},
      {microseconds(345678), "2025-03-01T09:30:12.345678+00:00"},
      {nanoseconds(345678912), "2025-03-01T09:30:12.345678912+00:00"},
      {nanoseconds(1), "2025-03-01T09:30:12.000000001+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::clock::rfc3339_utc(base + duration_cast<system_clock::duration>(c.offset)), c.text) << c.text;
}

}  // namespace
