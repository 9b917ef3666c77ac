#pragma once
// The search commands over the paper libraries and the upkeep of the legacy
// "default" library.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "library/search.h"

namespace commands {

using ::library::search::store_chunks;
using ::library::search::semantic_search;
using ::library::search::hybrid_search;
using ::library::search::get_document_evidence_chunks;
using ::library::search::keyword_search;
using ::library::search::keyword_search_batch;
using ::library::search::warmup_vector_db;
using ::library::search::has_vector_db_data;
using ::library::search::clear_vector_db;
using ::library::search::get_chunk_context;

}  // namespace commands
