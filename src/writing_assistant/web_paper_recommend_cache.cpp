/*
 * Keeps one cache file per document id by handing each operation to the shared keyed-file helpers.
 * All four calls must pass the same folder and stem mode, since these decide together with the id
 * which file is meant.
 */
#include "writing_assistant/web_paper_recommend_cache.h"

#include "utils/keyed_files.h"

namespace writing_assistant::web_paper_recommend_cache {

using platform::Result;
namespace kf = utils::keyed_files;

Result<std::filesystem::path> cache_path(const std::string& document_id) {
  return kf::key_file_path(kFolder, document_id, kf::Stems::Distinct);
}

Result<void> write_web_paper_recommend_cache(std::string document_id, std::string payload) {
  return kf::write_key_file(kFolder, document_id, payload, kf::Stems::Distinct);
}

Result<std::optional<std::string>> read_web_paper_recommend_cache(std::string document_id) {
  return kf::read_key_file(kFolder, document_id, kf::Stems::Distinct);
}

Result<void> delete_web_paper_recommend_cache(std::string document_id) {
  return kf::remove_key_file(kFolder, document_id, kf::Stems::Distinct);
}

}  // namespace writing_assistant::web_paper_recommend_cache
