#pragma once
// Replaces a file's whole content so that a reader sees either the old file
// or the complete new one: a sibling temporary file, flushed to the device,
// then renamed over the target.

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace utils::atomic_write {

// The temporary sibling: the target with its extension replaced by "tmp"
// (config.json -> config.tmp, notes -> notes.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& path);

platform::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace utils::atomic_write
