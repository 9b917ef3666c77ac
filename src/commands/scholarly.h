#pragma once
// The scholarly-service commands: OpenAlex and PubMed search and lookups,
// cancelling paper downloads, open-access evidence.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "scholarly/openalex/download.h"
#include "scholarly/openalex/evidence.h"
#include "scholarly/openalex/search.h"
#include "scholarly/pubmed/ncbi.h"
#include "scholarly/pubmed/search.h"

namespace commands {

using ::scholarly::openalex::search::search_openalex_oa_works;
using ::scholarly::openalex::search::lookup_openalex_work_metadata;
using ::scholarly::pubmed::search::search_pubmed_articles;
using ::scholarly::pubmed::search::lookup_pubmed_metadata;
using ::scholarly::pubmed::get_pubmed_debug_status;
using ::scholarly::openalex::download::cancel_web_paper_download_task;
using ::scholarly::openalex::download::clear_web_paper_download_task;
using ::scholarly::openalex::evidence::extract_open_access_evidence_rows;

}  // namespace commands
