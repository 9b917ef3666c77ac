// Word files from outside, on their way into blocks: no archive may crash
// the import, and what it answers is JSON that reads back.
//
// Checks on each input:
// - the import (without a document id, so nothing is written) answers a
//   result or an error text;
// - a result has blocks, and its JSON parses with the reader the front end's
//   bridge uses.

#include <string>

#include "docx/read/read.h"
#include "fuzz_support.h"
#include "platform/json.h"
#include "platform/zip.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = platform::zip::Reader::open_bytes(std::string(fuzz_support::text(data, size)));
  if (!archive) return 0;
  auto result = docx::read::read_docx_archive(*archive, std::nullopt);
  if (!result) {
    check(!result.error().empty(), "the import failed without a message");
    return 0;
  }
  check(!result->blocks.empty(), "the import answered no blocks");
  std::string json;
  docx::read::write_json(json, *result);
  check(platform::json::parse(json).ok(), "the answer is not JSON that reads back");
  return 0;
}
