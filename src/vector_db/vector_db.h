#pragma once
// The library registry's process-wide slots. This file holds the application
// data directory; the registry of libraries joins it.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace vector_db {

// Replaces the stored application data directory. Called by init_vector_db.
void set_app_data_dir(const std::filesystem::path& dir);

// A copy of the application data directory, absent until start-up sets it.
std::optional<std::filesystem::path> get_app_data_dir();

// The error text of callers that need the directory while it is absent.
inline constexpr const char* kAppDataDirNotSet = "App data directory not set";

// The application data directory, or "App data directory not set".
platform::Result<std::filesystem::path> require_app_data_dir();

// (data dir)/libraries/(name), checked: "Library name cannot be empty",
// "Invalid library name for path: {name}", "App data directory not set".
platform::Result<std::filesystem::path> get_library_data_dir(const std::string& name);

}  // namespace vector_db
