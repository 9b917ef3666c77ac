#pragma once
// Helpers shared by the benchmark programs.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace bench_support {

// A scratch folder "vorelle-{name}-XXXXXX" in the temporary directory, made
// on first use and removed when the program exits.
inline std::filesystem::path scratch_dir(const std::string& name) {
  // Never destroyed, so that the exit handler can still read them.
  static auto* dirs = new std::map<std::string, std::filesystem::path>();
  static auto* lock = new std::mutex();
  std::lock_guard<std::mutex> held(*lock);
  if (auto it = dirs->find(name); it != dirs->end()) return it->second;
  std::string tmpl = (std::filesystem::temp_directory_path() / ("vorelle-" + name + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  if (dirs->empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const auto& [n, p] : *dirs) std::filesystem::remove_all(p, ec);
    });
  }
  return dirs->emplace(name, tmpl).first->second;
}

}  // namespace bench_support
