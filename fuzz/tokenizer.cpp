// tokenizer.json files and the texts they encode. The input is a tokenizer
// file, a NUL byte, then the text to encode. No file may crash the reader or
// the encoder, and the fast id-only path answers exactly the ids of the full
// encoding.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/tokenizer.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [file, text] = fuzz_support::split_at_nul(fuzz_support::text(data, size));
  auto tokenizer = platform::tokenizer::Tokenizer::from_json(file);
  if (!tokenizer) return 0;
  for (bool special : {true, false}) {
    auto full = tokenizer->encode(text, special);
    std::vector<std::uint32_t> ids;
    auto fast = tokenizer->encode_ids(text, special, ids);
    check(full.ok() == fast.ok(), "encode and encode_ids disagree on failure");
    if (!full) continue;
    check(full->ids == ids, "encode_ids answers other ids than encode");
    check(full->tokens.size() == ids.size() && full->type_ids.size() == ids.size() &&
              full->attention_mask.size() == ids.size(),
          "an encoding whose parts differ in length");
  }
  return 0;
}
