/*
 * Turns a folder of front-end files into a table of URL paths and Brotli bytes, and unpacks single
 * entries on request. The table is built either in memory by load_table or as C++ source by
 * generate_table_source. Both go through files_below and packed_file, so keys, order and
 * compression agree between them.
 */
#include "shell/assets.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/brotli.h"

namespace shell::assets {

std::optional<std::string> lookup(const std::vector<Entry>& table, std::string_view key) {
  // A linear search with exact comparison: "index.html" without its leading slash finds nothing.
  for (const Entry& e : table) {
    if (e.key == key) return platform::brotli::decompress(e.compressed);
  }
  return std::nullopt;
}

namespace {

// Every regular file below `dir` as (key, path), in key order.
std::vector<std::pair<std::string, std::filesystem::path>> files_below(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  // A missing folder gives an empty list rather than an exception.
  if (fs::is_directory(dir, ec)) {
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      // generic_string uses "/" on every platform, as URL paths need: assets/app.js below the
      // folder becomes "/assets/app.js".
      std::string rel = fs::relative(it->path(), dir).generic_string();
      files.emplace_back("/" + rel, it->path());
    }
  }
  // Directory iteration has no defined order; sorting makes the generated source repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string packed_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return platform::brotli::compress(ss.str());
}

}  // namespace

std::unique_ptr<LoadedTable> load_table(const std::string& dir) {
  auto table = std::make_unique<LoadedTable>();
  for (const auto& [key, path] : files_below(dir)) {
    // The entries are views into these strings. Appending to a deque leaves its existing elements
    // in place, whereas a growing vector would move them and break the views.
    const std::string& k = table->storage.emplace_back(key);
    const std::string& bytes = table->storage.emplace_back(packed_file(path));
    table->entries.push_back(Entry{k, bytes});
  }
  return table;
}

std::string generate_table_source(const std::string& dist_dir) {
  const auto files = files_below(dist_dir);
  std::ostringstream src;
  src << "// Generated at build time from the front end's build output.\n"
         "#include \"shell/assets.h\"\n\nnamespace shell::assets {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string packed = packed_file(files[i].second);
    src << "const unsigned char kData" << i << "[] = {";
    for (std::size_t k = 0; k < packed.size(); ++k) {
      if (k % 24 == 0) src << "\n";
      // The inner cast keeps bytes from 0x80 up positive, the outer one prints a number instead of
      // a character: 0xCE becomes 206.
      src << static_cast<unsigned>(static_cast<unsigned char>(packed[k])) << ",";
    }
    // The closing 0 keeps the array non-empty even without data; kSize leaves it out.
    src << "0};\nconstexpr std::size_t kSize" << i << " = " << packed.size() << ";\n";
  }
  src << "}  // namespace\n\nconst std::vector<Entry>& table() {\n"
         "  static const std::vector<Entry>* t = new std::vector<Entry>{\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string key = files[i].first;
    std::string escaped;
    for (char c : key) {
      // Quotes and backslashes would otherwise end or alter the generated string literal.
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    src << "      {\"" << escaped << "\", std::string_view(reinterpret_cast<const char*>(kData" << i
        << "), kSize" << i << ")},\n";
  }
  src << "  };\n  return *t;\n}\n\n}  // namespace shell::assets\n";
  return src.str();
}

}  // namespace shell::assets
