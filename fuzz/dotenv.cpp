// `.env` files: no text may crash the reader, every name it answers is a
// valid variable name, and the assignments it read, written back as
// double-quoted values, read again to the same assignments.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/dotenv.h"

using fuzz_support::check;

namespace {

bool valid_name(const std::string& n) {
  if (n.empty() || (n[0] >= '0' && n[0] <= '9')) return false;
  for (char c : n) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
      return false;
  }
  return true;
}

std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = platform::dotenv::parse(fuzz_support::text(data, size));
  std::string written;
  for (const auto& [name, value] : parsed.assignments) {
    check(valid_name(name), "an assignment to an invalid name");
    written += name + "=" + quoted(value) + "\n";
  }
  auto reread = platform::dotenv::parse(written);
  check(reread.complete, "the written assignments do not read back");
  check(reread.assignments == parsed.assignments, "the written assignments read back differently");
  return 0;
}
