#pragma once
// The writing view's saved paper searches: opaque JSON texts the front end
// writes and reads back, in `writing_search_results_cache` of the
// application data directory:
//   recommended/{stem}.json  per library key, replaced atomically (every key
//                            its own file; a key without one is answered
//                            from the file earlier versions gave it);
//   {stem}.json              legacy flat files per library key;
//   *.json                   other files the front end names itself;
//   manual/                  files the front end abandoned, emptied on request.
// Removals remove links themselves, never what they point to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace writing_assistant::search_cache {

inline constexpr const char* kRootDir = "writing_search_results_cache";

// The cache root, created with its parents. Errors: "App data directory not
// set", "create writing_search_results_cache: {cause}".
platform::Result<std::filesystem::path> cache_root();
// root/recommended, created. Error: "create recommended dir: {cause}".
platform::Result<std::filesystem::path> recommended_dir();
// root/{stem}.json.
platform::Result<std::filesystem::path> legacy_flat_path(std::string_view library_key);
// A file name directly in the root: "invalid cache file name" for an empty
// name, one holding "/", "\", ".." or NUL; else "expected .json" unless it
// ends in ".json".
platform::Result<void> validate_root_json_file_name(std::string_view name);

platform::Result<void> write_writing_recommended_search_cache(std::string library_key, std::string payload);
platform::Result<std::optional<std::string>> read_writing_recommended_search_cache(std::string library_key);
platform::Result<void> delete_writing_recommended_search_cache(std::string library_key);

platform::Result<std::optional<std::string>> read_legacy_writing_search_results_cache(std::string library_key);
platform::Result<void> delete_legacy_writing_search_results_cache(std::string library_key);

// Empties the cache: what remains is the root with an empty `recommended`.
platform::Result<void> clear_writing_search_results_cache_all();

// The names of the regular files directly in the root whose extension is
// exactly "json", in byte order.
platform::Result<std::vector<std::string>> list_writing_search_cache_root_json_files();
platform::Result<std::optional<std::string>> read_writing_search_cache_root_json_file(std::string file_name);
platform::Result<void> delete_writing_search_cache_root_json_file(std::string file_name);

// Removes the regular files in root/manual (not its sub-folders) and answers
// how many; 0 when there is no such folder, or when it is a link.
platform::Result<std::uint32_t> delete_abandoned_manual_writing_search_cache_files();

}  // namespace writing_assistant::search_cache
