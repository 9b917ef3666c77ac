#pragma once
// The chat-session database, ask_with_context.sqlite in the application data
// directory: the front end's saved conversations with the language model.
// Ids, titles, message texts and mention data come from the front end and are
// stored as given; the database's own constraints (primary keys, the role
// check, the cascading foreign key) do the checking.
//
// The process keeps one connection to the file open between operations and
// applies the schema when it opens the file; an operation that finds that
// connection in use opens another, and a file removed or replaced is opened
// afresh. No rows are kept in memory. Times are Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::sqlite {
class Connection;
}

namespace ask_context_db {

// ------------------------------------------------------------ records

struct ChatSessionRow {
  std::string id;
  std::optional<std::string> title;  // written as null when the column is NULL
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct ChatMessageRow {
  std::string id;
  std::string session_id;
  std::string role;  // "user" or "assistant"
  std::string content;
  std::optional<std::string> mention_items_json;  // left out when the column is NULL
  std::int64_t created_at = 0;
};

void write_json(std::string& out, const ChatSessionRow& v);
void write_json(std::string& out, const ChatMessageRow& v);

// ------------------------------------------------------------ clock

// Whole milliseconds since 1970-01-01 UTC (negative for a clock set before).
std::int64_t now_millis();

// Replaces the time source of now_millis; nullptr restores the system clock.
// For tests, which set the time instead of waiting for it.
using TimeSource = std::int64_t (*)();
void set_time_source(TimeSource source);

// ------------------------------------------------------------ the file

inline constexpr const char* kFileName = "ask_with_context.sqlite";

// (data dir)/ask_with_context.sqlite with the common settings. Errors: "App
// data directory not set", "Failed to create app data dir: {cause}", and those
// of open_configured.
platform::Result<platform::sqlite::Connection> get_connection();

// ------------------------------------------------------------ operations

// Every session, most recently active first (ties: the later created first).
platform::Result<std::vector<ChatSessionRow>> list_chat_sessions();
// Every message of the session, oldest first (ties: in the order appended);
// empty for an unknown session.
platform::Result<std::vector<ChatMessageRow>> get_chat_session_messages(const std::string& session_id);
// A new session; no title stores "".
platform::Result<void> create_chat_session(const std::string& id, const std::optional<std::string>& title);
// Stores the message and moves the session's updated_at to its time, both or
// neither.
platform::Result<void> append_chat_message(const std::string& id, const std::string& session_id,
                                           const std::string& role, const std::string& content,
                                           const std::optional<std::string>& mention_items_json);
// Renames without touching updated_at; an unknown id changes nothing.
platform::Result<void> update_chat_session_title(const std::string& session_id, const std::string& title);
// Deletes the session with its messages; an unknown id changes nothing.
platform::Result<void> delete_chat_session(const std::string& session_id);

}  // namespace ask_context_db
