#pragma once
// The front end's files, carried inside the program as a table from URL path
// ("/index.html", "/assets/app-1a2b3c4d.js") to Brotli-compressed bytes.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::assets {

struct Entry {
  std::string_view key;         // the path below the front end's root, starting with "/"
  std::string_view compressed;  // Brotli bytes
};

// The table compiled into the program (empty when the build had no front end).
const std::vector<Entry>& table();

// Exact-key lookup in a table; the bytes are decompressed anew for every
// request. A missing key or a decoding failure is "not found".
std::optional<std::string> lookup(const std::vector<Entry>& table, std::string_view key);
inline std::optional<std::string> lookup(std::string_view key) { return lookup(table(), key); }

// The C++ source of a table made from every file below `dist_dir`: used by
// the build to embed the front end.
std::string generate_table_source(const std::string& dist_dir);

// A table made at run time from every file below a folder, in the same form
// (keys "/" + the path below the folder, Brotli bytes): pages that tests and
// benchmarks serve in place of the embedded front end.
struct LoadedTable {
  std::vector<Entry> entries;     // views into `storage`
  std::deque<std::string> storage;
};
std::unique_ptr<LoadedTable> load_table(const std::string& dir);

}  // namespace shell::assets
