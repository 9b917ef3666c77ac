/*
 * Declares the command side of stored chat sessions: sessions are listed, created, retitled and
 * deleted, and messages are read and appended by session. Arguments are taken by value, so a
 * command owns them while it runs, and failures come back through Result.
 */
#pragma once
// The chat-session commands: each unpacks its argument record and calls the
// chat-session database.

#include <optional>
#include <string>
#include <vector>

#include "ask_context_db/args.h"
#include "ask_context_db/ask_context_db.h"
#include "platform/result.h"

namespace commands {

platform::Result<std::vector<ask_context_db::ChatSessionRow>> list_chat_sessions();
platform::Result<std::vector<ask_context_db::ChatMessageRow>> get_chat_session_messages(
    ask_context_db::GetChatSessionMessagesArgs args);
platform::Result<void> create_chat_session(std::string id, std::optional<std::string> title);
platform::Result<void> append_chat_message(ask_context_db::AppendChatMessageArgs args);
platform::Result<void> update_chat_session_title(ask_context_db::UpdateChatSessionTitleArgs args);
platform::Result<void> delete_chat_session(ask_context_db::DeleteChatSessionArgs args);

}  // namespace commands
