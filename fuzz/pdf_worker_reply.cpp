// The values a PDF worker writes back, as the program reads them. A worker
// reads hostile PDFs and may be made to write anything: every value must be
// refused with a reason or read whole, never read past its end, never make
// the program allocate what the bytes cannot hold. A value that is read
// writes back to bytes that read again to the same value.
//
// The first input byte chooses the kind of value; the rest are its bytes.
// Kind 10 is a whole reply: the next byte chooses its outcome, the rest is
// its payload (the worker's state, then what the outcome carries).

#include <string>

#include "fuzz_support.h"
#include "pdf_import/worker/protocol.h"

namespace protocol = pdf_import::worker::protocol;
using fuzz_support::check;

namespace {

template <class Decode>
void round_trip(std::string_view bytes, Decode decode) {
  auto value = decode(bytes);
  if (!value.ok()) {
    check(!value.error().empty(), "a refusal without a reason");
    return;
  }
  const std::string written = protocol::encode_value(value.value());
  auto again = decode(written);
  check(again.ok(), "a value that was read cannot be read once written");
  check(protocol::encode_value(again.value()) == written, "a value changes on its way round");
}

void reply_round_trip(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::string_view payload = bytes.substr(1);
  const protocol::Header h{protocol::kVersion, static_cast<std::uint16_t>(99 + static_cast<unsigned char>(bytes[0]) % 6),
                           static_cast<std::uint32_t>(payload.size())};
  auto reply = protocol::decode_reply(h, payload);
  if (!reply.ok()) {
    check(!reply.error().empty(), "a refusal without a reason");
    return;
  }
  const std::string frame = protocol::encode_reply(reply.value());
  auto header = protocol::read_header(frame, protocol::kMaxReplyBytes);
  check(header.ok(), "a reply written cannot be framed");
  auto again = protocol::decode_reply(header.value(), std::string_view(frame).substr(protocol::kHeaderBytes));
  check(again.ok(), "a reply that was read cannot be read once written");
  check(protocol::encode_reply(again.value()) == frame, "a reply changes on its way round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes = fuzz_support::text(data + 1, size - 1);
  switch (data[0] % 11) {
    case 0: round_trip(bytes, protocol::decode_library_page_texts); break;
    case 1: round_trip(bytes, protocol::decode_hybrid_extraction); break;
    case 2: round_trip(bytes, protocol::decode_page_texts); break;
    case 3: round_trip(bytes, protocol::decode_document_info); break;
    case 4: round_trip(bytes, protocol::decode_text); break;
    case 5: round_trip(bytes, protocol::decode_count); break;
    case 6: round_trip(bytes, protocol::decode_bitmap); break;
    case 7: round_trip(bytes, protocol::decode_page_numbers); break;
    case 8: round_trip(bytes, protocol::decode_page_figures); break;
    case 9: round_trip(bytes, protocol::decode_vector_rects); break;
    case 10: reply_round_trip(bytes); break;
  }
  return 0;
}
