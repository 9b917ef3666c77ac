/*
 * Stores one text payload per document id in kFolder and reads it back as an optional.
 */
#include "commands/writing_assist_trace.h"

#include "utils/keyed_files.h"

namespace commands::writing_assist_trace {

using platform::Result;

Result<std::filesystem::path> cache_path(const std::string& document_id) {
  return utils::keyed_files::key_file_path(kFolder, document_id);
}

Result<void> write_writing_assist_trace(std::string document_id, std::string payload) {
  auto path = cache_path(document_id);
  // Writer and reader both derive the path here, so one id meets the same file; a path error
  // returns before any file is touched.
  if (!path) return path.take_error();
  return utils::keyed_files::write_replacing(*path, payload, kFolder);
}

Result<std::optional<std::string>> read_writing_assist_trace(std::string document_id) {
  auto path = cache_path(document_id);
  if (!path) return path.take_error();
  return utils::keyed_files::read_text_if_present(*path, kFolder);
}

}  // namespace commands::writing_assist_trace
