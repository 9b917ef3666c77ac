#pragma once
// Inside the JSON layer only: the fault that a typed decoding noted last on
// this thread, and the wording of a position in a text.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::json {

struct Fault {
  enum class Kind {
    None,
    Value,      // `at` is a Value of the wrong kind or out of range
    RecordEnd,  // `at` is a record object that lacks a required field
    Key,        // `at` is a Member whose key repeats a field
  };
  Kind kind = Kind::None;
  const void* at = nullptr;
};

void note_fault(Fault::Kind kind, const void* at);


}  // namespace platform::json
