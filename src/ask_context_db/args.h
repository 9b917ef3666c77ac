#pragma once
// The chat-session commands (#137 to #142): argument records and the thin
// functions over ask_context_db. #138 and #140 to #142 take one record under
// a member named after it ("getChatSessionMessagesArgs", ...), given as a
// JSON object or as an array of its members in order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask_context_db/ask_context_db.h"
#include "platform/json.h"
#include "platform/result.h"

namespace commands::ask_context {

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

platform::Result<std::vector<ask_context_db::ChatSessionRow>> list_chat_sessions();
platform::Result<std::vector<ask_context_db::ChatMessageRow>> get_chat_session_messages(GetChatSessionMessagesArgs args);
platform::Result<void> create_chat_session(std::string id, std::optional<std::string> title);
platform::Result<void> append_chat_message(AppendChatMessageArgs args);
platform::Result<void> update_chat_session_title(UpdateChatSessionTitleArgs args);
platform::Result<void> delete_chat_session(DeleteChatSessionArgs args);

}  // namespace commands::ask_context
