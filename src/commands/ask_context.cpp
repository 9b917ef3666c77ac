/*
 * Forwards chat-session requests to the database module, one call per request, and hands its
 * result or error back as it comes. Nothing is checked, changed or logged on the way, so any rule
 * on ids, roles or titles has to be kept by the callee.
 */
#include "commands/ask_context.h"

namespace commands {

using platform::Result;

Result<std::vector<ask_context_db::ChatSessionRow>> list_chat_sessions() {
  return ask_context_db::list_chat_sessions();
}

Result<std::vector<ask_context_db::ChatMessageRow>> get_chat_session_messages(
    ask_context_db::GetChatSessionMessagesArgs args) {
  return ask_context_db::get_chat_session_messages(args.session_id);
}

// An absent title is passed on as absent; no default is put in its place here.
Result<void> create_chat_session(std::string id, std::optional<std::string> title) {
  return ask_context_db::create_chat_session(id, title);
}

Result<void> append_chat_message(ask_context_db::AppendChatMessageArgs args) {
  return ask_context_db::append_chat_message(args.id, args.session_id, args.role, args.content,
                                             args.mention_items_json);
}

Result<void> update_chat_session_title(ask_context_db::UpdateChatSessionTitleArgs args) {
  return ask_context_db::update_chat_session_title(args.session_id, args.title);
}

Result<void> delete_chat_session(ask_context_db::DeleteChatSessionArgs args) {
  return ask_context_db::delete_chat_session(args.session_id);
}

}  // namespace commands
