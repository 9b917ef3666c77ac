#pragma once
// The documents database, stories.sqlite in the application data directory:
// the user's documents with their citation state, versions and tags.
//
// The process keeps one connection to the file open between operations
// (`open_and_set_up`); the first time it opens a file it checks the marker of
// the set-up and, when the file lacks it, runs `init_schema` and brings the
// stored word counts to the current rule, all in one immediate transaction
// with the marker, so a set-up that fails part-way leaves the file as it was
// and runs again at the next opening. An operation that finds the kept
// connection in use opens another. Concurrent writers (of this process or of
// another) coordinate through SQLite's file locks and the busy timeout.
//
// The first-run seeding creates its demo document through `list_stories` and
// `create_story_from_text`, which does what `create_story` (no id),
// `update_story_content` and `update_story_metadata` (title) would.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "utils/sqlite_conn.h"

namespace platform::sqlite {
class Connection;
class Statement;
}  // namespace platform::sqlite

namespace stories_db {

// ------------------------------------------------------------ records

// One whole document; word count and reading time are computed from the
// content when the row is read.
struct StoryRow {
  std::string id;
  std::string title;
  std::string content;
  std::string status;  // "draft", "scheduled", "published", "unlisted", "submission"
  std::uint32_t word_count = 0;
  std::uint32_t reading_time_min = 0;
  std::int64_t created_at = 0;  // Unix seconds
  std::int64_t updated_at = 0;
};

// One document in a list: the same members without the content.
struct StoryListItem {
  std::string id;
  std::string title;
  std::string status;
  std::uint32_t word_count = 0;
  std::uint32_t reading_time_min = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

void write_json(std::string& out, const StoryRow& v);
void write_json(std::string& out, const StoryListItem& v);

// The content of a new document: an article preamble with font fallbacks and
// an empty body (525 bytes).
extern const std::string_view kNewDocumentContent;

// ------------------------------------------------------------ the file

inline constexpr const char* kStoriesFileName = "stories.sqlite";

// (application data directory)/stories.sqlite, opened with the common
// settings; creates the directory when missing. Errors: "App data directory
// not set", "Failed to create app data dir: {cause}", and those of
// open_configured.
platform::Result<platform::sqlite::Connection> get_connection();

// Creates what is missing, adds the columns older files lack, rebuilds the
// two tables whose layout changed, repairs junk titles once per file and
// creates the version and tag tables. The set-up runs it inside its own
// transaction (a table rebuild is then a savepoint of it); outside one, each
// step commits by itself.
platform::Result<void> init_schema(platform::sqlite::Connection& conn);

// The documents database for one operation: the connection kept in the
// process, or a new one (reopened when the file was removed or replaced)
// once its set-up is current. Errors: those of get_connection and
// init_schema, and "Failed to recount words: {cause}".
platform::Result<utils::sqlite_conn::ConnectionLease> open_and_set_up();

// Closes the connection kept between operations: the next operation opens
// the file and checks its set-up, as a new process would.
void close_kept_connection();

// The one-time title repair (recorded as "repair_junk_story_titles_v1").
platform::Result<void> repair_junk_story_titles_once(platform::sqlite::Connection& conn);
platform::Result<void> repair_junk_story_titles(platform::sqlite::Connection& conn);

// The current time in Unix seconds, or "Time error: {cause}" for a clock set
// before 1970. Reads the documents' clock (`workspace::now`).
platform::Result<std::int64_t> current_unix_seconds();

// ------------------------------------------------------------ documents

// All documents, most recently changed first (#85).
platform::Result<std::vector<StoryListItem>> list_stories();
// One document, or none for an unknown id (#86).
platform::Result<std::optional<StoryRow>> get_story(const std::string& id);
// A new document ("Untitled", draft, the new-document content) under the
// trimmed id, or a fresh UUID when none is given or it is blank (#87).
platform::Result<std::string> create_story(const std::optional<std::string>& id);
// Saves content with its derived title and counts, after the automatic
// version, in one immediate transaction (#88).
platform::Result<void> update_story_content(const std::string& id, const std::string& content);
// Sets the title and/or the status; with neither it does nothing (#89).
platform::Result<void> update_story_metadata(const std::string& id, const std::optional<std::string>& title,
                                             const std::optional<std::string>& status);
// A new document holding `content` under `title`: what create_story,
// update_story_content and update_story_metadata (the title) would store,
// in one immediate transaction on a connection of its own whose commit does
// not wait for the disk. For a document the caller makes again when it is
// missing: a crash loses it whole or not at all, and never harms the file.
// `id` is the new document's id (a caller that puts the document's files in
// place before the document exists picks it); a fresh UUID when absent.
platform::Result<std::string> create_story_from_text(const std::string& content, const std::string& title,
                                                     const std::optional<std::string>& id = std::nullopt);
// Deletes the document with its citation state, versions and tags, in one
// immediate transaction (#90).
platform::Result<void> delete_story(const std::string& id);
// Documents whose title or content matches the trimmed query as a LIKE
// pattern "%query%" ("%" and "_" act as wildcards); a blank query lists all
// (#91).
platform::Result<std::vector<StoryListItem>> search_documents(const std::string& query);

// Reads a list row of columns id, title, status, word_count,
// reading_time_min, created_at, updated_at and a last column that holds the
// content only when the stored word count is not a count (else NULL); none
// when one of them cannot be read as its type. The word count is the stored
// one, which every write of the content keeps current, and the reading time
// follows from it.
std::optional<StoryListItem> row_to_list_item(const platform::sqlite::Statement& row);

}  // namespace stories_db
