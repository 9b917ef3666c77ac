#pragma once
// What the library module knows of the first-run template libraries (which
// cold_start/ seeds, above this module): the flag that keeps the templates
// from coming back once the user has deleted every library, and how the demo
// library is recognised. Deleting the last library writes the flag; the
// journal ranking treats the shipped demo library apart.

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace library::template_marks {

inline constexpr const char* kSkipTemplateLibraryFlagFile = "skip_template_library_cold_start.flag";

// The demo library, and its marker: the shipped paper whose copy in
// (data dir)/templates/template-chemistry says the library is the one shipped.
inline constexpr const char* kDemoLibrary = "template-chemistry";
inline constexpr const char* kDemoPaperFile = "demo-paper.pdf";

// Writes "1" into the skip flag file of the application data directory,
// replacing it. "App data directory not set",
// "Write skip template cold start flag: {cause}".
platform::Result<void> mark_skip_template_library_cold_start();

// Whether `name` is the demo library and its shipped paper stands as a file in
// A/templates/template-chemistry.
bool is_bundled_demo_library(const std::filesystem::path& app_data_dir, std::string_view name);

}  // namespace library::template_marks
