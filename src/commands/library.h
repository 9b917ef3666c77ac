#pragma once
// The paper-library commands: lifecycle and selection, import state,
// documents, figures and the small side files.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "library/documents.h"
#include "library/figures.h"
#include "library/import_state.h"
#include "library/lifecycle.h"
#include "library/metadata.h"
#include "library/web_downloads.h"

namespace commands {

using ::library::lifecycle::list_paper_libraries;
using ::library::lifecycle::list_registered_paper_libraries;
using ::library::lifecycle::create_paper_library;
using ::library::lifecycle::delete_paper_library;
using ::library::lifecycle::get_selected_paper_libraries;
using ::library::lifecycle::get_openalex_debug_status;
using ::library::lifecycle::manual_enrich_library_openalex;
using ::library::lifecycle::manual_journal_rank_library_cmd;
using ::library::lifecycle::set_selected_paper_libraries;
using ::library::lifecycle::has_library_data;
using ::library::lifecycle::get_library_info;
using ::library::lifecycle::set_library_folder_path;
using ::library::import_state::get_library_pending_pdf_stats;
using ::library::import_state::list_stalled_folder_imports;
using ::library::import_state::is_library_folder_import_in_progress;
using ::library::import_state::get_library_import_document_id_prefix;
using ::library::import_state::get_library_failed_import_pdfs;
using ::library::import_state::list_pending_pdf_paths_for_library;
using ::library::documents::get_library_documents;
using ::library::documents::get_library_documents_page;
using ::library::documents::count_library_documents;
using ::library::documents::remove_library_document;
using ::library::documents::prune_missing_library_pdfs;
using ::library::documents::prune_missing_library_pdfs_all;
using ::library::figures::list_library_document_figures;
using ::library::figures::read_library_figure_base64;
using ::library::metadata::get_library_abstracts;
using ::library::metadata::get_domain_labels;
using ::library::metadata::set_domain_labels;
using ::library::metadata::get_history_keywords;
using ::library::metadata::set_history_keywords;
using ::library::metadata::append_history_keywords;
using ::library::web_downloads::ensure_library_web_download_dir;
using ::library::web_downloads::download_pdfs_to_library;
using ::library::web_downloads::delete_web_paper_download_files;

}  // namespace commands
