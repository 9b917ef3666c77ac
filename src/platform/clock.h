#pragma once
// Time stamps.

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::clock {

// Local time now as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

// Formats the local time now with a strftime pattern.
std::string local_format(const char* pattern);

// The current UTC time as RFC 3339 with nanoseconds, e.g. 2025-03-07T09:05:01.123456789+00:00.
std::string now_rfc3339();

// A UTC time as RFC 3339 with the fewest fraction digits (none, 3, 6 or 9)
// that show it exactly, e.g. 2025-03-01T09:30:12.345678+00:00.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// Milliseconds since the Unix epoch.
std::int64_t unix_millis();

}  // namespace platform::clock
