#pragma once
// A value already written as JSON text and shared: an answer kept between
// calls goes out again without being built or copied element by element.

#include <memory>
#include <string>

#include "platform/json.h"

namespace platform::json {

struct Written {
  std::shared_ptr<const std::string> text;
};

template <>
struct Codec<Written> {
  static void encode(std::string& out, const Written& w) { out += *w.text; }
};

}  // namespace platform::json
