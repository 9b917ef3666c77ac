#include "pdf_import/layout/detector.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "pdf_import/paths.h"

namespace pdf_import::layout {

namespace {

// Emptied whole when a store finds this many entries.
constexpr std::size_t kCacheLimit = 512;

struct LayoutCache {
  std::mutex mutex;
  std::map<std::string, std::vector<FigureBBox>> entries;
};

LayoutCache& cache() {
  static LayoutCache* c = new LayoutCache();  // outlives detached workers
  return *c;
}

}  // namespace

platform::Result<std::unique_ptr<FigureLayoutDetector>> try_new_doclayout_detector() {
  if (!paths::resolve_doclayout_dir()) return platform::err("doclayout model not found");
  return platform::err("load doclayout model: the layout network is not supported by this build");
}

std::string cache_key(const std::string& pdf_path, std::uint32_t page) {
  unsigned long long length = 0;
  unsigned __int128 nanos = 0;
  struct stat st;
  if (::stat(pdf_path.c_str(), &st) == 0) {
    length = static_cast<unsigned long long>(st.st_size);
    if (st.st_mtim.tv_sec >= 0)
      nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
              static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  }
  std::string digits;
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
    if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  }
  // The lock is not held while the detector runs: two threads may analyse
  // the same page, and the later store wins.
  auto result = detector.detect(page);
  if (!result) return result;
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.entries.size() >= kCacheLimit) c.entries.clear();
  c.entries[key] = result.value();
  return result;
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
