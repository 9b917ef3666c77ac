#pragma once
// The language-model client: chat completions and embeddings against an
// OpenAI-compatible service, and the accounts kept of the calls.
//
// Owns
//   - the transport (openai_compat/shared.h): client profiles, the POST with
//     its retry, headers, answer limits (`TransportSettings`);
//   - chat, whole or streamed to the call's channel, and the abort of calls
//     in flight (openai_compat/llm_stream.h); embeddings
//     (openai_compat/llm_embeddings.h); the text work both share
//     (openai_compat/llm_parse.h);
//   - the running statistics in llm_call_stats.json (llm_stats.h) and the
//     front end's per-call-site call logs (llm_call_log.h).
//
// Entry points: `llm_openai_chat`, `llm_openai_chat_stream`,
// `llm_openai_chat_stream_abort`, `llm_openai_embeddings`,
// `record_llm_call_meta`, `write_llm_call_log`, `debug_log_llm_messages`;
// other modules call `llm_openai_chat_request` (the journal ranking).
//
// May include: platform/, app/, types/, utils/ and the library registry's
// data folder (vector_db/). Never shell/ or commands/.

#include "llm/llm_call_log.h"
#include "llm/llm_stats.h"
#include "llm/openai_compat/llm_embeddings.h"
#include "llm/openai_compat/llm_stream.h"
