#include "utils/path_list.h"

namespace fs = std::filesystem;

namespace utils::path_list {

namespace {

// Moves `it` to the next element that is a component: a "." inside a path
// and a trailing separator (an empty element) are not; only a leading "." of
// a relative path is. `first` tells whether no component was taken yet.
void skip_non_components(fs::path::iterator& it, const fs::path::iterator& end, bool first) {
  while (it != end && (it->empty() || (!first && it->native() == "."))) ++it;
}

}  // namespace

// Walks both paths' elements side by side: lookups compare dozens of
// candidates with each other, so nothing is copied.
bool same_components(const fs::path& a, const fs::path& b) {
  fs::path::iterator ia = a.begin(), ib = b.begin();
  const fs::path::iterator ea = a.end(), eb = b.end();
  for (bool first = true;; first = false) {
    skip_non_components(ia, ea, first);
    skip_non_components(ib, eb, first);
    if (ia == ea || ib == eb) return ia == ea && ib == eb;
    if (*ia != *ib) return false;
    ++ia;
    ++ib;
  }
}

void push_unique(std::vector<fs::path>& list, fs::path path) {
  for (const auto& p : list)
    if (same_components(p, path)) return;
  list.push_back(std::move(path));
}

}  // namespace utils::path_list
