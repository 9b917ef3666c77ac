/*
 * Passes the same folder and the same stem rule to the keyed-file helpers from all three
 * functions; changing either in just one of them would make reads miss what writes stored.
 */
#include "writing_assistant/assist_trace.h"

#include "utils/keyed_files.h"

namespace writing_assistant::assist_trace {

using platform::Result;
namespace kf = utils::keyed_files;

Result<std::filesystem::path> cache_path(const std::string& document_id) {
  return kf::key_file_path(kFolder, document_id, kf::Stems::Safe);
}

Result<void> write_writing_assist_trace(std::string document_id, std::string payload) {
  return kf::write_key_file(kFolder, document_id, payload, kf::Stems::Safe);
}

Result<std::optional<std::string>> read_writing_assist_trace(std::string document_id) {
  return kf::read_key_file(kFolder, document_id, kf::Stems::Safe);
}

}  // namespace writing_assistant::assist_trace
