#pragma once
// The document commands whose bodies sit above the documents database:
// metadata, the citation save, versions and tags; below them, the document
// commands the documents database answers itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "stories_db/citations.h"
#include "stories_db/stories_db.h"
#include "stories_db/workspace.h"

namespace commands {

// #89: passes id, title and status on unchanged.
platform::Result<void> update_document_metadata(std::string id, std::optional<std::string> title,
                                                std::optional<std::string> status);

// #93.
platform::Result<void> save_document_citation_state(std::string id, std::string content, std::string style,
                                                    std::vector<stories_db::StoryReference> references,
                                                    std::vector<stories_db::StoryCitation> occurrences);

// #94 to #97.
platform::Result<std::int64_t> create_document_version(std::string id, std::string content, std::string name,
                                                       std::string reason);
platform::Result<std::vector<stories_db::workspace::VersionSummary>> list_document_versions(std::string id);
platform::Result<stories_db::workspace::VersionPayload> get_document_version(std::string id,
                                                                             std::int64_t version_id);
platform::Result<stories_db::workspace::VersionPayload> restore_document_version(std::string id,
                                                                                 std::int64_t version_id,
                                                                                 std::string expected_content);

// #98 and #99.
platform::Result<std::map<std::string, std::vector<std::string>>> list_document_tags();
platform::Result<std::vector<std::string>> set_document_tags(std::string id, std::vector<std::string> tags);

}  // namespace commands

// The document commands the documents database answers as they stand.
namespace commands {

using ::stories_db::list_stories;
using ::stories_db::get_story;
using ::stories_db::create_story;
using ::stories_db::update_story_content;
using ::stories_db::delete_story;
using ::stories_db::search_documents;
using ::stories_db::get_story_citation_state;

}  // namespace commands
