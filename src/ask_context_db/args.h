#pragma once
// The argument records of the chat-session commands. Reading messages,
// appending one, renaming and deleting a session each take one record under a
// member named after it ("getChatSessionMessagesArgs", ...), given as a JSON
// object or as an array of its members in order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask_context_db/ask_context_db.h"
#include "platform/json.h"
#include "platform/result.h"

namespace ask_context_db {

struct GetChatSessionMessagesArgs {
  static constexpr std::string_view kRecordName = "GetChatSessionMessagesArgs";
  std::string session_id;
};

struct UpdateChatSessionTitleArgs {
  static constexpr std::string_view kRecordName = "UpdateChatSessionTitleArgs";
  std::string session_id;
  std::string title;  // required; null is refused
};

struct DeleteChatSessionArgs {
  static constexpr std::string_view kRecordName = "DeleteChatSessionArgs";
  std::string session_id;
};

struct AppendChatMessageArgs {
  static constexpr std::string_view kRecordName = "AppendChatMessageArgs";
  std::string id;
  std::string session_id;
  std::string role;
  std::string content;
  std::optional<std::string> mention_items_json;
};

platform::Result<GetChatSessionMessagesArgs> decode_json(const platform::json::Value& v, GetChatSessionMessagesArgs*);
platform::Result<UpdateChatSessionTitleArgs> decode_json(const platform::json::Value& v, UpdateChatSessionTitleArgs*);
platform::Result<DeleteChatSessionArgs> decode_json(const platform::json::Value& v, DeleteChatSessionArgs*);
platform::Result<AppendChatMessageArgs> decode_json(const platform::json::Value& v, AppendChatMessageArgs*);

}  // namespace ask_context_db
