#include "ask_context_db/args.h"

#include <utility>

namespace commands::ask_context {

using platform::Result;
using platform::json::RecordReader;
using platform::json::Value;

Result<GetChatSessionMessagesArgs> decode_json(const Value& v, GetChatSessionMessagesArgs*) {
  RecordReader r("struct GetChatSessionMessagesArgs", {"sessionId"});
  VORELLE_TRY(r.read(v));
  GetChatSessionMessagesArgs a;
  VORELLE_TRY(r.required(0, a.session_id));
  return a;
}

Result<UpdateChatSessionTitleArgs> decode_json(const Value& v, UpdateChatSessionTitleArgs*) {
  RecordReader r("struct UpdateChatSessionTitleArgs", {"sessionId", "title"});
  VORELLE_TRY(r.read(v));
  UpdateChatSessionTitleArgs a;
  VORELLE_TRY(r.required(0, a.session_id));
  VORELLE_TRY(r.required(1, a.title));
  return a;
}

Result<DeleteChatSessionArgs> decode_json(const Value& v, DeleteChatSessionArgs*) {
  RecordReader r("struct DeleteChatSessionArgs", {"sessionId"});
  VORELLE_TRY(r.read(v));
  DeleteChatSessionArgs a;
  VORELLE_TRY(r.required(0, a.session_id));
  return a;
}

Result<AppendChatMessageArgs> decode_json(const Value& v, AppendChatMessageArgs*) {
  RecordReader r("struct AppendChatMessageArgs", {"id", "sessionId", "role", "content", "mentionItemsJson"});
  VORELLE_TRY(r.read(v));
  AppendChatMessageArgs a;
  VORELLE_TRY(r.required(0, a.id));
  VORELLE_TRY(r.required(1, a.session_id));
  VORELLE_TRY(r.required(2, a.role));
  VORELLE_TRY(r.required(3, a.content));
  VORELLE_TRY(r.optional(4, a.mention_items_json));
  return a;
}

Result<std::vector<ask_context_db::ChatSessionRow>> list_chat_sessions() { return ask_context_db::list_chat_sessions(); }

Result<std::vector<ask_context_db::ChatMessageRow>> get_chat_session_messages(GetChatSessionMessagesArgs args) {
  return ask_context_db::get_chat_session_messages(args.session_id);
}

Result<void> create_chat_session(std::string id, std::optional<std::string> title) {
  return ask_context_db::create_chat_session(id, title);
}

Result<void> append_chat_message(AppendChatMessageArgs args) {
  return ask_context_db::append_chat_message(args.id, args.session_id, args.role, args.content,
                                             args.mention_items_json);
}

Result<void> update_chat_session_title(UpdateChatSessionTitleArgs args) {
  return ask_context_db::update_chat_session_title(args.session_id, args.title);
}

Result<void> delete_chat_session(DeleteChatSessionArgs args) {
  return ask_context_db::delete_chat_session(args.session_id);
}

}  // namespace commands::ask_context
