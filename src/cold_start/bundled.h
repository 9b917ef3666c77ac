#pragma once
// The work shipped with the template libraries: a recommended writing-search
// result for the set of template libraries, and the demo library's domain
// labels, keyword history and journal ranking. Each is copied to where the
// rest of the system looks for it, only where nothing stands yet.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/template_marks.h"
#include "platform/result.h"

namespace platform::json {
class Value;
}

namespace cold_start::bundled {

// The demo library, and its marker: the shipped paper whose copy in
// (data dir)/templates/template-chemistry says the library is the one shipped.
// The library module recognises it too (its journal ranking), so the names
// live there.
using library::template_marks::kDemoLibrary;
using library::template_marks::kDemoPaperFile;
// What an absolute "filePath" of a shipped cache becomes.
inline constexpr const char* kPlaceholderPdf = "pdf.pdf";

// Whether `name` is the demo library and its shipped paper stands as a file in
// A/templates/template-chemistry.
using library::template_marks::is_bundled_demo_library;

// The writing-search key of a set of libraries: trimmed names, empties
// dropped, sorted by bytes, each once, joined by U+0000.
std::string library_key(const std::vector<std::string>& names);

// Copies T/writing_search_cache/recommended/{stem}.json of the libraries'
// key into the writing-search cache when the key has no file there yet.
platform::Result<void> seed_bundled_writing_search_cache(const std::filesystem::path& templates_root,
                                                         const std::vector<std::string>& names);

// The shipped cache file as compact JSON with members sorted and absolute
// "filePath" values replaced by "pdf.pdf".
platform::Result<std::string> read_bundled_writing_search_cache_payload(const std::filesystem::path& path);

// Replaces every absolute "filePath" string, at any depth, by "pdf.pdf".
void rewrite_bundled_writing_search_cache_paths(platform::json::Value& v);

// Copies the demo library's shipped metadata files into its data folder, each
// only when missing, after checking it. Answers how many it wrote.
platform::Result<std::uint32_t> seed_bundled_library_metadata_to_app_data(const std::filesystem::path& templates_root,
                                                                          const std::filesystem::path& app_data_dir,
                                                                          const std::vector<std::string>& names);

// The check of one shipped metadata file by its name.
platform::Result<void> validate_bundled_library_metadata(std::string_view file_name, std::string_view text);

}  // namespace cold_start::bundled
