#pragma once
// Ordered lists of candidate paths for resource lookups, kept free of
// repeats: two paths are the same when their components are (a doubled
// separator or a "." inside the path makes no difference; ".." and a leading
// "." of a relative path are components of their own).

#include <filesystem>
#include <vector>

namespace utils::path_list {

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Appends `path` unless an equal path is already in the list.
void push_unique(std::vector<std::filesystem::path>& list, std::filesystem::path path);

}  // namespace utils::path_list
