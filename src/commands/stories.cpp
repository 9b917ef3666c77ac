/*
 * Forwards each document command to one call in the documents database code and returns that
 * call's result, error or value, unchanged. The metadata and citation commands go to stories_db
 * itself; the version and tag commands go to its workspace part. Nothing is checked, converted or
 * kept between calls here, so rules about ids, versions or tags belong below this layer.
 */
#include "commands/stories.h"

#include "stories_db/stories_db.h"

namespace commands {

namespace ws = stories_db::workspace;
using platform::Result;

Result<void> update_document_metadata(std::string id, std::optional<std::string> title,
                                      std::optional<std::string> status) {
  // A title or status that was not given travels on as nullopt, not as empty text, so "not given"
  // stays distinct from "blank".
  return stories_db::update_story_metadata(id, title, status);
}

Result<void> save_document_citation_state(std::string id, std::string content, std::string style,
                                          std::vector<stories_db::StoryReference> references,
                                          std::vector<stories_db::StoryCitation> occurrences) {
  return stories_db::save_story_citation_state(id, content, style, references, occurrences);
}

Result<std::int64_t> create_document_version(std::string id, std::string content, std::string name,
                                             std::string reason) {
  return ws::create_version(id, content, name, reason);
}

Result<std::vector<ws::VersionSummary>> list_document_versions(std::string id) { return ws::list_versions(id); }

Result<ws::VersionPayload> get_document_version(std::string id, std::int64_t version_id) {
  return ws::get_version(id, version_id);
}

Result<ws::VersionPayload> restore_document_version(std::string id, std::int64_t version_id,
                                                    std::string expected_content) {
  return ws::restore_version(id, version_id, expected_content);
}

Result<std::map<std::string, std::vector<std::string>>> list_document_tags() { return ws::list_tags(); }

Result<std::vector<std::string>> set_document_tags(std::string id, std::vector<std::string> tags) {
  return ws::set_tags(id, tags);
}

}  // namespace commands
