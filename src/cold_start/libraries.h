#pragma once
// First-run template libraries: the flag that keeps them from coming back
// once the user has deleted every library.

#include "platform/result.h"

namespace cold_start::libraries {

inline constexpr const char* kSkipTemplateLibraryFlagFile = "skip_template_library_cold_start.flag";

// Writes "1" into the skip flag file of the application data directory,
// replacing it. "App data directory not set",
// "Write skip template cold start flag: {cause}".
platform::Result<void> mark_skip_template_library_cold_start();

}  // namespace cold_start::libraries
