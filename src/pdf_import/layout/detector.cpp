/*
 * Chooses the layout detector for a figure import and memoises learned results in one process-wide
 * map. detect_layout_cached fills the map and cached_visual_pages reads it without running a
 * detector. Both build their keys through cache_key, so an entry is found only while the file's
 * length and modification time stay as they were. The map is touched only under its mutex, and an
 * atomic pointer tells whether it exists yet.
 */
#include "pdf_import/layout/detector.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "pdf_import/layout/doclayout.h"
#include "pdf_import/layout/ink_blob.h"
#include "platform/fs.h"

namespace pdf_import::layout {

namespace {

// Emptied whole when a store finds this many entries.
constexpr std::size_t kCacheLimit = 512;

struct LayoutCache {
  std::mutex mutex;
  std::map<std::string, std::vector<FigureBBox>> entries;
};

// Stays null until cache() first runs, which lets cached_visual_pages ask for the memo without
// creating it.
std::atomic<LayoutCache*>& cache_slot() {
  static std::atomic<LayoutCache*> slot{nullptr};
  return slot;
}

// Made on first use and kept for the process (it outlives detached workers).
LayoutCache& cache() {
  static LayoutCache* c = [] {
    auto* made = new LayoutCache();
    // The release store pairs with the acquire load in cached_visual_pages: a thread that sees the
    // pointer also sees the finished map.
    cache_slot().store(made, std::memory_order_release);
    return made;
  }();
  return *c;
}

bool is_visual(const FigureBBox& b) { return b.has_label("figure") || b.has_label("table") || b.has_label("formula"); }

}  // namespace

platform::Result<std::unique_ptr<FigureLayoutDetector>> try_new_doclayout_detector() {
  auto d = OnnxDocLayoutDetector::try_new();
  if (!d) return d.take_error();
  return std::unique_ptr<FigureLayoutDetector>(std::move(d).value());
}

void report_layout_detector_choice(const std::optional<std::string>& load_error) {
  if (!load_error) {
    std::fprintf(stderr, "[doclayout] ONNX layout detector active\n");
    return;
  }
  std::fprintf(stderr,
               "[doclayout] model unavailable (%s); falling back to ink-blob heuristic (composite figures may be "
               "split into per-panel crops)\n",
               load_error->c_str());
}

std::unique_ptr<FigureLayoutDetector> build_layout_detector() {
  auto d = try_new_doclayout_detector();
  if (d) {
    report_layout_detector_choice(std::nullopt);
    return std::move(d).value();
  }
  report_layout_detector_choice(d.error());
  return std::make_unique<InkBlobLayoutDetector>();
}

// For "/a.pdf" of 1000 bytes, modified 5 s and 7 ns after the epoch, page 3 gives "/a.pdf",
// "1000", "5000000007" and "3".
std::string cache_key(const std::string& pdf_path, std::uint32_t page) {
  unsigned long long length = 0;
  unsigned __int128 nanos = 0;
  if (auto meta = platform::fs::metadata(pdf_path)) {
    const platform::fs::Metadata& m = meta.value();
    length = static_cast<unsigned long long>(m.size);
    // A time before the epoch stays 0, since a negative value would wrap in the unsigned cast.
    if (m.mtime_sec >= 0 && m.mtime_nsec >= 0)
      nanos = static_cast<unsigned __int128>(m.mtime_sec) * 1000000000u + static_cast<unsigned __int128>(m.mtime_nsec);
  }
  std::string digits;
  // The digits are built by hand because std::to_string takes no 128-bit integer; do-while makes a
  // zero time yield "0", not an empty field.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(nanos % 10)));
    nanos /= 10;
  } while (nanos != 0);
  std::string key = pdf_path;
  key += '\0';
  key += std::to_string(length);
  key += '\0';
  key += digits;
  key += '\0';
  key += std::to_string(page);
  return key;
}

platform::Result<std::vector<FigureBBox>> detect_layout_cached(const FigureLayoutDetector& detector,
                                                               const std::string& pdf_path,
                                                               const render::PageBitmap& page) {
  if (!detector.is_ml()) return detector.detect(page);
  const std::string key = cache_key(pdf_path, page.page);
  LayoutCache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // The copy is made before the lock is released, so a later clear cannot touch it.
    if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  }
  // The lock is not held while the detector runs: two threads may analyse
  // the same page, and the later store wins.
  auto result = detector.detect(page);
  if (!result) return result;
  std::lock_guard<std::mutex> lock(c.mutex);
  // With 512 entries held, the next store leaves just one, even if its key was already present.
  if (c.entries.size() >= kCacheLimit) c.entries.clear();
  c.entries[key] = result.value();
  return result;
}

std::vector<std::uint32_t> cached_visual_pages(const std::string& pdf_path, std::uint32_t page_count) {
  std::vector<std::uint32_t> pages;
  LayoutCache* c = cache_slot().load(std::memory_order_acquire);
  if (c == nullptr) return pages;
  std::lock_guard<std::mutex> lock(c->mutex);
  // `p != 0` ends the loop when page_count is the largest 32-bit value: p then wraps to 0, which
  // would still pass `p <= page_count`.
  for (std::uint32_t p = 1; p <= page_count && p != 0; ++p) {
    auto it = c->entries.find(cache_key(pdf_path, p));
    if (it == c->entries.end()) continue;
    for (const FigureBBox& b : it->second)
      if (is_visual(b)) {
        pages.push_back(p);
        // One matching region is enough; going on would list the page twice.
        break;
      }
  }
  return pages;
}

namespace testing {
std::size_t layout_cache_size() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  return cache().entries.size();
}
void clear_layout_cache() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().entries.clear();
}
}  // namespace testing

}  // namespace pdf_import::layout
