#pragma once
// Random version-4 UUIDs in their usual text form.

#include <string>

namespace platform::uuid {

// A new random version-4 UUID: 36 characters, lower-case hexadecimal in
// groups of 8, 4, 4, 4 and 12 joined by hyphens, with the version nibble 4
// and the RFC 4122 variant bits (the first digit of the fourth group is one
// of 8, 9, a, b). The 122 random bits come from the kernel's random source.
std::string new_v4();

}  // namespace platform::uuid
