#include "cold_start/libraries.h"

#include "utils/atomic_write.h"
#include "vector_db/vector_db.h"

namespace cold_start::libraries {

platform::Result<void> mark_skip_template_library_cold_start() {
  auto dir = app::require_app_data_dir();
  if (!dir) return dir.take_error();
  if (auto r = utils::atomic_write::atomic_write(*dir / kSkipTemplateLibraryFlagFile, "1"); !r) {
    return platform::err("Write skip template cold start flag: " + r.error());
  }
  return {};
}

}  // namespace cold_start::libraries
