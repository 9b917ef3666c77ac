// PDF files from bytes: the object reader (loading, the page tree, a walk
// over the objects reachable from the trailer with their streams decoded
// under a cap) and the plain-text extractor over the loaded document. No
// file may crash them, overflow the stack or outgrow the extractor's memory
// budget; an error is a fine answer.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "platform/pdf_objects.h"
#include "platform/pdf_plain_text.h"

namespace pdf = platform::pdf_objects;

namespace {

// Small limits: the code paths are those of the real limits, and each input
// stays quick enough for the fuzzer to try many.
constexpr std::size_t kMaxObjects = 2000;
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 20;
constexpr std::size_t kMemoryBudget = std::size_t{64} << 20;

// Visits objects breadth first from the trailer, each indirect one once.
void walk(const pdf::Document& doc) {
  std::vector<pdf::Object> queue{doc.trailer()};
  std::set<std::pair<int, int>> seen;
  std::size_t visited = 0;
  for (std::size_t i = 0; i < queue.size() && visited < kMaxObjects; ++i) {
    pdf::Object o = queue[i];
    auto id = o.id();
    if (id != std::pair<int, int>(0, 0) && !seen.insert(id).second) continue;
    ++visited;
    switch (o.kind()) {
      case pdf::Kind::Array:
        for (std::size_t k = 0; k < o.size() && queue.size() < 4 * kMaxObjects; ++k) queue.push_back(o.at(k));
        break;
      case pdf::Kind::Stream:
        (void)o.stream_data(kMaxStreamBytes);
        [[fallthrough]];
      case pdf::Kind::Dictionary:
        for (const std::string& key : o.keys()) {
          if (queue.size() >= 4 * kMaxObjects) break;
          queue.push_back(o.get(key));
        }
        break;
      default:
        (void)o.as_number();
        (void)o.string_bytes();
        (void)o.name();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = pdf::Document::load_bytes(std::string(fuzz_support::text(data, size)), "fuzz input");
  if (!doc) return 0;
  std::vector<pdf::Object> pages = doc->pages();
  fuzz_support::check(pages.size() == doc->page_count(), "pages() and page_count() disagree");
  walk(*doc);
  (void)platform::pdf_plain_text::extract_pages(*doc, kMemoryBudget);
  return 0;
}
