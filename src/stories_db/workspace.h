#pragma once
// The history and labels of documents: versions (snapshots of content,
// title, status and citation state) and tags.
//
// Versions come from the front end (reasons "manual", "before-ai",
// "mode-switch"), from the automatic capture before content and citation
// saves (reason "automatic", at most one every 300 s by the newest automatic
// version, the newest 200 kept per document) and from restores (reason
// "before-restore", the state a restore replaces).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "stories_db/citations.h"

namespace platform::sqlite {
class Connection;
}

namespace stories_db::workspace {

// ------------------------------------------------------------ clock

// Whole seconds since 1970-01-01 UTC (negative for a clock set before then).
// Every time stamp of the documents database comes from here.
std::int64_t now();

// Replaces the time source of `now`; nullptr restores the system clock. For
// tests, which step time instead of waiting for it.
using TimeSource = std::int64_t (*)();
void set_time_source(TimeSource source);

// ------------------------------------------------------------ records

inline constexpr std::size_t kMaxAutomaticVersions = 200;
inline constexpr std::int64_t kAutomaticIntervalSeconds = 300;

// A snapshot as stored (compact JSON) and as sent to the front end.
struct VersionPayload {
  std::string content;
  std::string title;
  std::string status;
  StoryCitationState citations;
  bool operator==(const VersionPayload&) const = default;
};

// One version in a list.
struct VersionSummary {
  std::int64_t id = 0;
  std::string name;
  std::string reason;
  std::int64_t created_at = 0;  // written as "createdAt"
};

void write_json(std::string& out, const VersionPayload& v);
void write_json(std::string& out, const VersionSummary& v);
// All four members required; other keys ignored.
platform::Result<VersionPayload> decode_json(const platform::json::Value& v, VersionPayload*);

// ------------------------------------------------------------ schema

// Creates story_versions with its index, story_tags and the trigger that
// removes a deleted document's versions and tags.
platform::Result<void> init_schema(platform::sqlite::Connection& conn);

// ------------------------------------------------------------ versions on an open connection

// The document's present state; "Query returned no rows" when it does not exist.
platform::Result<VersionPayload> read_current(platform::sqlite::Connection& conn, const std::string& id);
// A stored version of this document; "Query returned no rows" when the id
// names none of its versions.
platform::Result<VersionPayload> read_version(platform::sqlite::Connection& conn, const std::string& id,
                                              std::int64_t version_id);
// Stores a version and prunes the document's automatic versions to the
// newest 200; returns the new id.
platform::Result<std::int64_t> insert_version(platform::sqlite::Connection& conn, const std::string& id,
                                              const VersionPayload& payload, std::string_view name,
                                              std::string_view reason, std::int64_t time);
// The automatic version before a save, inside the caller's transaction: the
// stored state is kept when the content changes and the newest automatic
// version is not 0 to 299 s old. A missing document captures nothing. A
// state that cannot be read or stored (a damaged citation table) leaves the
// save without its version and writes an app log line; the only error is one
// that has ended the caller's transaction.
platform::Result<void> capture_before_save(platform::sqlite::Connection& conn, const std::string& id,
                                           std::string_view new_content);

// ------------------------------------------------------------ operations

// A named version of the stored state with the caller's content (#94).
// "before-ai" and "mode-switch" store nothing when the newest version holds
// the same snapshot, and answer its id.
platform::Result<std::int64_t> create_version(const std::string& id, const std::string& content,
                                              const std::string& name, const std::string& reason);
// Every version of the document, newest first (#95).
platform::Result<std::vector<VersionSummary>> list_versions(const std::string& id);
// One version's snapshot (#96).
platform::Result<VersionPayload> get_version(const std::string& id, std::int64_t version_id);
// Writes a version's content, title and citation state back, after saving
// the present state as "before-restore"; refused when the stored content is
// not `expected_content`. The status is kept. Returns the version (#97).
platform::Result<VersionPayload> restore_version(const std::string& id, std::int64_t version_id,
                                                 const std::string& expected_content);

// ------------------------------------------------------------ tags

inline constexpr std::size_t kMaxTagChars = 32;
inline constexpr std::size_t kMaxTagsPerDocument = 20;

// Trims, drops blanks and case-insensitive repeats (the first form stays)
// and checks length, control characters and the count. Errors: "Invalid tag
// (max 32 characters)", "Maximum 20 tags per document".
platform::Result<std::vector<std::string>> normalize_tags(const std::vector<std::string>& tags);
// Replaces the document's tags (#99); "Document not found" for an unknown id.
platform::Result<std::vector<std::string>> set_tags(const std::string& id, const std::vector<std::string>& tags);
// Every document's tags, each list sorted without regard to ASCII case (#98).
platform::Result<std::map<std::string, std::vector<std::string>>> list_tags();

}  // namespace stories_db::workspace
