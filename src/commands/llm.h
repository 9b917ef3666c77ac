#pragma once
// The language-model commands: chat, streamed chat and its abort, embeddings,
// call statistics and the front end's
// call logs.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "llm/llm_call_log.h"
#include "llm/llm_stats.h"
#include "llm/openai_compat/llm_embeddings.h"
#include "llm/openai_compat/llm_stream.h"

namespace commands {

using ::llm::debug_log_llm_messages;
using ::llm::write_llm_call_log;
using ::llm::stats::record_llm_call_meta;
using ::llm::openai_compat::llm_stream::llm_openai_chat;
using ::llm::openai_compat::llm_stream::llm_openai_chat_stream;
using ::llm::openai_compat::llm_stream::llm_openai_chat_stream_abort;
using ::llm::openai_compat::llm_embeddings::llm_openai_embeddings;

}  // namespace commands
