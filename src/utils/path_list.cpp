#include "utils/path_list.h"

namespace fs = std::filesystem;

namespace utils::path_list {

namespace {

std::vector<fs::path> components_of(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& element : p) {
    // A "." inside a path and a trailing separator (an empty element) are not
    // components; only a leading "." of a relative path is.
    if (element.empty() || (!out.empty() && element == ".")) continue;
    out.push_back(element);
  }
  return out;
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) { return components_of(a) == components_of(b); }

void push_unique(std::vector<fs::path>& list, fs::path path) {
  const auto wanted = components_of(path);
  for (const auto& p : list)
    if (components_of(p) == wanted) return;
  list.push_back(std::move(path));
}

}  // namespace utils::path_list
