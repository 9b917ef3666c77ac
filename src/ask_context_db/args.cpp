/*
 * Decodes the JSON arguments of the chat session commands into their structs. Each decoder names
 * its keys once, has RecordReader read the value, then fetches the fields by their position in
 * that list. A failing step ends the decoding with its error, so no partly filled struct is
 * returned. The unnamed pointer parameter only selects the overload.
 */
#include "ask_context_db/args.h"

#include <utility>

namespace ask_context_db {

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
  // Positions bind keys to fields: 2 is role and 3 is content, so a key inserted earlier shifts
  // every later number below.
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

}  // namespace ask_context_db
