/*
 * Reads the system clock and renders times as local text, UTC text or a millisecond count. The RFC
 * 3339 formatters let strftime write down to the second and add the fraction themselves, because
 * strftime has no conversion for it.
 */
#include "platform/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace platform::clock {

std::string local_format(const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The _r form fills the caller's tm, so threads do not share a result buffer.
  localtime_r(&now, &tm);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  // strftime returns 0 when the text does not fit the buffer, and the result is then empty.
  return std::string(buf, n);
}

std::string local_timestamp() { return local_format("%Y-%m-%d %H:%M:%S"); }

std::string now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char tail[32];
  // The leading zeros matter: 5 ns must read .000000005.
  std::snprintf(tail, sizeof tail, ".%09ld+00:00", frac);
  return std::string(buf, n) + tail;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000;
  long long frac = ns % 1000000000;
  // Division truncates toward zero, so a time before 1970 can leave a negative fraction. One
  // nanosecond before the epoch gives 0 and -1, which become -1 and 999999999.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  // The coarsest unit that divides the fraction wins: 345678000 is no multiple of 1000000 but is
  // one of 1000, so .345678 is written.
  char digits[16];
  if (frac == 0) {
  } else if (frac % 1000000 == 0) {
    std::snprintf(digits, sizeof digits, ".%03lld", frac / 1000000);
    out += digits;
  } else if (frac % 1000 == 0) {
    std::snprintf(digits, sizeof digits, ".%06lld", frac / 1000);
    out += digits;
  } else {
    std::snprintf(digits, sizeof digits, ".%09lld", frac);
    out += digits;
  }
  return out + "+00:00";
}

std::int64_t unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform::clock
