// The requests a PDF worker reads from its standard input. The worker trusts
// only what it can read whole: any other frame must be refused with an
// error, never read past its end, never make it allocate what the frame
// cannot hold. A request that is read writes back to the same bytes, and
// those read again to the same request.
//
// The input is one frame: the 12-byte header and its payload.

#include <string>

#include "fuzz_support.h"
#include "pdf_import/worker/protocol.h"

namespace protocol = pdf_import::worker::protocol;
using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto request = protocol::read_request_frame(fuzz_support::text(data, size));
  if (!request.ok()) {
    check(!request.error().empty(), "a refusal without a reason");
    return 0;
  }
  const std::string written = protocol::encode_request(request.value());
  auto again = protocol::read_request_frame(written);
  check(again.ok(), "a request that was read cannot be read once written");
  check(protocol::encode_request(again.value()) == written, "a request changes on its way round");
  check(again.value().surroundings.variables.size() == protocol::kForwardedCount, "settings lost on the way");
  return 0;
}
