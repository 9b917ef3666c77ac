#pragma once
// Scratch folders of the benchmark programs, removed when the process exits.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bench_support {

// A new folder under the temporary directory whose name starts with
// `prefix`. Aborts when none can be made: a benchmark without its folder
// measures nothing.
inline std::filesystem::path make_scratch_dir(std::string_view prefix) {
  // Never destroyed, so the exit handler can still read it after static
  // destructors have run.
  static auto* made = new std::vector<std::string>();
  static std::mutex lock;
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  std::lock_guard<std::mutex> guard(lock);
  if (made->empty()) {
    std::atexit([] {
      for (const auto& dir : *made) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    });
  }
  made->push_back(tmpl);
  return tmpl;
}

}  // namespace bench_support
