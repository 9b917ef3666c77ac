#pragma once
// Scratch folders for the benchmark programs: made on first use, removed
// when the process exits.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bench_support {

inline std::vector<std::filesystem::path>& scratch_dirs() {
  static auto* dirs = new std::vector<std::filesystem::path>();  // still there for the exit handler
  return *dirs;
}

// A new folder "{prefix}-XXXXXX" in the system's temporary folder.
inline std::filesystem::path make_scratch_dir(std::string_view prefix) {
  static const bool hooked = [] {
    std::atexit([] {
      for (const auto& dir : scratch_dirs()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    });
    return true;
  }();
  (void)hooked;
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  scratch_dirs().push_back(tmpl);
  return tmpl;
}

}  // namespace bench_support
