#pragma once
// The commands over the writing view's files: its saved paper searches, the
// web paper recommendations and the writing-assist traces per document.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "writing_assistant/assist_trace.h"
#include "writing_assistant/search_cache.h"
#include "writing_assistant/web_paper_recommend_cache.h"

namespace commands {

using ::writing_assistant::search_cache::write_writing_recommended_search_cache;
using ::writing_assistant::search_cache::read_writing_recommended_search_cache;
using ::writing_assistant::search_cache::delete_writing_recommended_search_cache;
using ::writing_assistant::search_cache::read_legacy_writing_search_results_cache;
using ::writing_assistant::search_cache::delete_legacy_writing_search_results_cache;
using ::writing_assistant::search_cache::clear_writing_search_results_cache_all;
using ::writing_assistant::search_cache::list_writing_search_cache_root_json_files;
using ::writing_assistant::search_cache::read_writing_search_cache_root_json_file;
using ::writing_assistant::search_cache::delete_writing_search_cache_root_json_file;
using ::writing_assistant::search_cache::delete_abandoned_manual_writing_search_cache_files;
using ::writing_assistant::web_paper_recommend_cache::write_web_paper_recommend_cache;
using ::writing_assistant::web_paper_recommend_cache::read_web_paper_recommend_cache;
using ::writing_assistant::web_paper_recommend_cache::delete_web_paper_recommend_cache;
using ::writing_assistant::assist_trace::write_writing_assist_trace;
using ::writing_assistant::assist_trace::read_writing_assist_trace;

}  // namespace commands
