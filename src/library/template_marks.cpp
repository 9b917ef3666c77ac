/*
 * Writes one marker file and tests for another, so both states live on disk rather than in memory.
 */
#include "library/template_marks.h"

#include "app/data_dir.h"
#include "platform/fs.h"
#include "utils/atomic_write.h"

namespace library::template_marks {

platform::Result<void> mark_skip_template_library_cold_start() {
  auto dir = app::require_app_data_dir();
  if (!dir) return dir.take_error();
  if (auto r = utils::atomic_write::atomic_write(*dir / kSkipTemplateLibraryFlagFile, "1"); !r) {
    return platform::err("Write skip template cold start flag: " + r.error());
  }
  return {};
}

bool is_bundled_demo_library(const std::filesystem::path& app_data_dir, std::string_view name) {
  // The name is compared first, so the disk is consulted for the demo name alone.
  return name == kDemoLibrary &&
         platform::fs::is_regular_file_at(app_data_dir / "templates" / kDemoLibrary / kDemoPaperFile);
}

}  // namespace library::template_marks
