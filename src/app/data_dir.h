#pragma once
// The application data directory: set once at start-up, read from any thread.

#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace app {

// Replaces the stored application data directory. Called at start-up.
void set_app_data_dir(const std::filesystem::path& dir);

// A copy of the application data directory, absent until start-up sets it.
std::optional<std::filesystem::path> get_app_data_dir();

// The error text of callers that need the directory while it is absent.
inline constexpr const char* kAppDataDirNotSet = "App data directory not set";

// The application data directory, or "App data directory not set".
platform::Result<std::filesystem::path> require_app_data_dir();

namespace testing {
// Forgets the directory, as before start-up.
void clear_app_data_dir();
}  // namespace testing

}  // namespace app
