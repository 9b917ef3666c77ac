// The catalogue of every command the front end can call, in registration
// order: name, argument keys and type words (optional ones start with
// "optional "), mode, and the implementing function. A row whose function is
// not built yet stays unregistered: its name answers "Command NAME not found"
// like any unknown name.

#include "commands/app_log.h"
#include "commands/ask_context.h"
#include "commands/cold_start.h"
#include "commands/desktop.h"
#include "commands/document_assets.h"
#include "commands/document_import.h"
#include "commands/docx.h"
#include "commands/embedding.h"
#include "commands/feedback.h"
#include "commands/file_read.h"
#include "commands/import.h"
#include "commands/latex.h"
#include "commands/library.h"
#include "commands/llm.h"
#include "commands/pdf_viewer.h"
#include "commands/reference_manager.h"
#include "commands/scholarly.h"
#include "commands/search.h"
#include "commands/settings.h"
#include "commands/stories.h"
#include "commands/writing_assistant.h"
#include "commands/writing_view.h"
#include "shell/command_table.h"

namespace shell {

// Builds the command table once and hands every caller the same read-only vector, so a lookup or
// registration made from it sees one fixed set of rows in one fixed order. Each row ties the name
// the front end uses to a function in the commands namespace, and the two need not match:
// "list_documents" is bound to commands::list_stories and "get_app_config" to
// commands::load_app_config_merged. Renaming a C++ function therefore need not change the name in
// the first column. The row for "compile_latex" differs from the rest in binding a second
// function, commands::compile_latex_arrival, through VORELLE_BIND_ARRIVING.
const std::vector<CommandSpec>& catalogue() {
  // The static is a pointer to a vector that is never deleted, so no destructor runs for the rows
  // at exit and code still running then, such as another static's destructor, can go on reading
  // them. The language makes the first call build the table exactly once, even when several
  // threads arrive together; later calls skip the initializer. Argument pairs are key first, type
  // words second, and {} means no arguments: "keyword_search" has "query" as "text" and "topK" as
  // "optional u64". Where a row has a "handle" argument, its key is empty and it comes first.
  static const std::vector<CommandSpec>* rows = new std::vector<CommandSpec>{
    {"read_file_as_base64", {{"path", "text"}}, Mode::Main, VORELLE_BIND(commands::read_file_as_base64)},  // commands::read_file_as_base64
    {"read_user_picked_image_as_base64", {{"path", "text"}}, Mode::Main, VORELLE_BIND(commands::read_user_picked_image_as_base64)},  // commands::read_user_picked_image_as_base64
    {"scan_pdf_directory", {{"path", "text"}}, Mode::Task, VORELLE_BIND(commands::scan_pdf_directory)},  // library::import::scan_pdf_directory
    {"find_reference_manager_pdf_folder", {{"", "handle"}, {"manager", "text"}}, Mode::Task, VORELLE_BIND(commands::find_reference_manager_pdf_folder)},  // library::reference_manager::find_reference_manager_pdf_folder
    {"parse_pdf", {{"filePath", "text"}}, Mode::Task, VORELLE_BIND(commands::parse_pdf)},  // library::import::parse_pdf
    {"read_pdf_citation_metadata", {{"filePath", "text"}}, Mode::Task, VORELLE_BIND(commands::read_pdf_citation_metadata)},  // library::import::read_pdf_citation_metadata
    {"chunk_pdf_pages", {{"pages", "list of PDFPage"}, {"documentId", "text"}, {"options", "optional ChunkingOptions"}}, Mode::Task, VORELLE_BIND(commands::chunk_pdf_pages)},  // library::import::chunk_pdf_pages
    {"import_pdf_directory", {{"directoryPath", "text"}, {"documentIdPrefix", "text"}}, Mode::Task, VORELLE_BIND(commands::import_pdf_directory)},  // library::import::import_pdf_directory
    {"store_chunks", {{"chunks", "list of Chunk"}, {"embeddings", "list of list of f32"}}, Mode::Task, VORELLE_BIND(commands::store_chunks)},  // library::search::store_chunks
    {"generate_embeddings", {{"texts", "list of text"}, {"batchSize", "optional u64"}}, Mode::Task, VORELLE_BIND(commands::generate_embeddings)},  // commands::generate_embeddings
    {"semantic_search", {{"query", "text"}, {"topK", "optional u64"}}, Mode::Task, VORELLE_BIND(commands::semantic_search)},  // library::search::semantic_search
    {"hybrid_search", {{"query", "text"}, {"topK", "optional u64"}, {"libraryNames", "optional list of text"}, {"strictCommonWordMatch", "optional boolean"}}, Mode::Task, VORELLE_BIND(commands::hybrid_search)},  // library::search::hybrid_search
    {"get_document_evidence_chunks", {{"documentId", "text"}, {"libraryNames", "list of text"}}, Mode::Task, VORELLE_BIND(commands::get_document_evidence_chunks)},  // library::search::get_document_evidence_chunks
    {"keyword_search", {{"query", "text"}, {"topK", "optional u64"}, {"libraryNames", "optional list of text"}}, Mode::Task, VORELLE_BIND(commands::keyword_search)},  // library::search::keyword_search
    {"keyword_search_batch", {{"queries", "list of text"}, {"topK", "optional u64"}, {"libraryNames", "optional list of text"}, {"strictCommonWordMatch", "optional boolean"}}, Mode::Task, VORELLE_BIND(commands::keyword_search_batch)},  // library::search::keyword_search_batch
    {"warmup_vector_db", {}, Mode::Task, VORELLE_BIND(commands::warmup_vector_db)},  // library::search::warmup_vector_db
    {"import_pdf_directory_complete", {{"", "handle"}, {"directoryPath", "text"}, {"documentIdPrefix", "text"}, {"libraryName", "optional text"}, {"taskId", "optional text"}}, Mode::Task, VORELLE_BIND(commands::import_pdf_directory_complete)},  // library::import::import_pdf_directory_complete
    {"open_pdf_with_page", {{"filePath", "text"}, {"pageNumber", "optional u32"}, {"searchText", "optional text"}}, Mode::Task, VORELLE_BIND(commands::open_pdf_with_page)},  // commands::open_pdf_with_page
    {"open_pdf_with_page_detailed", {{"filePath", "text"}, {"pageNumber", "optional u32"}, {"searchText", "optional text"}}, Mode::Task, VORELLE_BIND(commands::open_pdf_with_page_detailed)},  // commands::open_pdf_with_page_detailed
    {"get_pdf_viewer_capabilities", {}, Mode::Main, VORELLE_BIND(commands::get_pdf_viewer_capabilities)},  // builds PDFViewerCapabilities
    {"has_vector_db_data", {}, Mode::Task, VORELLE_BIND(commands::has_vector_db_data)},  // library::search::has_vector_db_data
    {"clear_vector_db", {}, Mode::Task, VORELLE_BIND(commands::clear_vector_db)},  // library::search::clear_vector_db
    {"debug_search_pdf_text", {{"filePath", "text"}, {"searchTerm", "text"}}, Mode::Task, VORELLE_BIND(commands::debug_search_pdf_text)},  // library::import::debug_search_pdf_text
    {"get_chunk_context", {{"documentId", "text"}, {"startIndex", "u64"}, {"endIndex", "u64"}, {"contextBefore", "optional u64"}, {"contextAfter", "optional u64"}}, Mode::Task, VORELLE_BIND(commands::get_chunk_context)},  // library::search::get_chunk_context
    {"start_background_import", {{"", "handle"}, {"taskId", "text"}, {"directoryPath", "text"}, {"documentIdPrefix", "text"}, {"libraryName", "optional text"}}, Mode::Task, VORELLE_BIND(commands::start_background_import)},  // library::import::task::start_background_import
    {"start_background_import_folder_new_pdfs", {{"", "handle"}, {"taskId", "text"}, {"libraryName", "text"}, {"documentIdPrefix", "text"}}, Mode::Task, VORELLE_BIND(commands::start_background_import_folder_new_pdfs)},  // library::import::task::start_background_import_folder_new_pdfs
    {"get_import_task_status", {{"taskId", "text"}}, Mode::Task, VORELLE_BIND(commands::get_import_task_status)},  // library::import::task::get_import_task_status
    {"pause_import_task", {{"taskId", "text"}}, Mode::Task, VORELLE_BIND(commands::pause_import_task)},  // library::import::task::pause_import_task
    {"resume_import_task", {{"taskId", "text"}}, Mode::Task, VORELLE_BIND(commands::resume_import_task)},  // library::import::task::resume_import_task
    {"cancel_import_task", {{"taskId", "text"}}, Mode::Task, VORELLE_BIND(commands::cancel_import_task)},  // library::import::task::cancel_import_task
    {"clear_import_task_data", {{"taskId", "text"}}, Mode::Task, VORELLE_BIND(commands::clear_import_task_data)},  // library::import::task::clear_import_task_data
    {"list_paper_libraries", {}, Mode::Task, VORELLE_BIND(commands::list_paper_libraries)},  // library::lifecycle::list_paper_libraries
    {"list_registered_paper_libraries", {}, Mode::Task, VORELLE_BIND(commands::list_registered_paper_libraries)},  // library::lifecycle::list_registered_paper_libraries
    {"create_paper_library", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::create_paper_library)},  // library::lifecycle::create_paper_library
    {"delete_paper_library", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::delete_paper_library)},  // library::lifecycle::delete_paper_library
    {"get_selected_paper_libraries", {}, Mode::Task, VORELLE_BIND(commands::get_selected_paper_libraries)},  // library::lifecycle::get_selected_paper_libraries
    {"get_openalex_debug_status", {}, Mode::Main, VORELLE_BIND(commands::get_openalex_debug_status)},  // library::lifecycle::get_openalex_debug_status
    {"manual_enrich_library_openalex", {{"libraryName", "text"}, {"allEntries", "optional boolean"}}, Mode::Task, VORELLE_BIND(commands::manual_enrich_library_openalex)},  // library::lifecycle::manual_enrich_library_openalex
    {"manual_journal_rank_library_cmd", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::manual_journal_rank_library_cmd)},  // library::lifecycle::manual_journal_rank_library_cmd
    {"search_openalex_oa_works", {{"query", "text"}, {"perPage", "optional u32"}}, Mode::Task, VORELLE_BIND(commands::search_openalex_oa_works)},  // scholarly::openalex::search::search_openalex_oa_works
    {"lookup_openalex_work_metadata", {{"query", "text"}, {"perPage", "optional u32"}}, Mode::Task, VORELLE_BIND(commands::lookup_openalex_work_metadata)},  // scholarly::openalex::search::lookup_openalex_work_metadata
    {"search_pubmed_articles", {{"query", "text"}, {"retmax", "optional u32"}}, Mode::Task, VORELLE_BIND(commands::search_pubmed_articles)},  // scholarly::pubmed::search::search_pubmed_articles
    {"lookup_pubmed_metadata", {{"query", "text"}, {"retmax", "optional u32"}}, Mode::Task, VORELLE_BIND(commands::lookup_pubmed_metadata)},  // scholarly::pubmed::search::lookup_pubmed_metadata
    {"get_pubmed_debug_status", {}, Mode::Main, VORELLE_BIND(commands::get_pubmed_debug_status)},  // scholarly::pubmed::get_pubmed_debug_status
    {"ensure_library_web_download_dir", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::ensure_library_web_download_dir)},  // library::web_downloads::ensure_library_web_download_dir
    {"download_pdfs_to_library", {{"libraryName", "text"}, {"items", "list of DownloadPdfItem"}, {"taskId", "optional text"}}, Mode::Task, VORELLE_BIND(commands::download_pdfs_to_library)},  // library::web_downloads::download_pdfs_to_library
    {"cancel_web_paper_download_task", {{"taskId", "text"}}, Mode::Main, VORELLE_BIND(commands::cancel_web_paper_download_task)},  // scholarly::openalex::download::cancel_web_paper_download_task
    {"clear_web_paper_download_task", {{"taskId", "text"}}, Mode::Main, VORELLE_BIND(commands::clear_web_paper_download_task)},  // scholarly::openalex::download::clear_web_paper_download_task
    {"delete_web_paper_download_files", {{"libraryName", "text"}, {"paths", "list of text"}}, Mode::Task, VORELLE_BIND(commands::delete_web_paper_download_files)},  // library::web_downloads::delete_web_paper_download_files
    {"extract_open_access_evidence_rows", {{"items", "list of EvidencePdfExtractItem"}, {"queries", "list of text"}}, Mode::Task, VORELLE_BIND(commands::extract_open_access_evidence_rows)},  // scholarly::openalex::evidence::extract_open_access_evidence_rows
    {"set_selected_paper_libraries", {{"libraries", "list of text"}}, Mode::Task, VORELLE_BIND(commands::set_selected_paper_libraries)},  // library::lifecycle::set_selected_paper_libraries
    {"has_library_data", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::has_library_data)},  // library::lifecycle::has_library_data
    {"get_library_info", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::get_library_info)},  // library::lifecycle::get_library_info
    {"set_library_folder_path", {{"libraryName", "text"}, {"newFolderPath", "text"}}, Mode::Task, VORELLE_BIND(commands::set_library_folder_path)},  // library::lifecycle::set_library_folder_path
    {"get_library_pending_pdf_stats", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::get_library_pending_pdf_stats)},  // library::import_state::get_library_pending_pdf_stats
    {"list_stalled_folder_imports", {}, Mode::Task, VORELLE_BIND(commands::list_stalled_folder_imports)},  // library::import_state::list_stalled_folder_imports
    {"is_library_folder_import_in_progress", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::is_library_folder_import_in_progress)},  // library::import_state::is_library_folder_import_in_progress
    {"get_library_import_document_id_prefix", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::get_library_import_document_id_prefix)},  // library::import_state::get_library_import_document_id_prefix
    {"get_library_failed_import_pdfs", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::get_library_failed_import_pdfs)},  // library::import_state::get_library_failed_import_pdfs
    {"list_pending_pdf_paths_for_library", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::list_pending_pdf_paths_for_library)},  // library::import_state::list_pending_pdf_paths_for_library
    {"get_library_documents", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::get_library_documents)},  // library::documents::get_library_documents
    {"get_library_documents_page", {{"libraryName", "text"}, {"offset", "u32"}, {"limit", "u32"}, {"search", "optional text"}}, Mode::Task, VORELLE_BIND(commands::get_library_documents_page)},  // library::documents::get_library_documents_page
    {"count_library_documents", {{"libraryName", "text"}, {"search", "optional text"}}, Mode::Task, VORELLE_BIND(commands::count_library_documents)},  // library::documents::count_library_documents
    {"remove_library_document", {{"libraryName", "text"}, {"documentId", "text"}}, Mode::Task, VORELLE_BIND(commands::remove_library_document)},  // library::documents::remove_library_document
    {"prune_missing_library_pdfs", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::prune_missing_library_pdfs)},  // library::documents::prune_missing_library_pdfs
    {"prune_missing_library_pdfs_all", {}, Mode::Task, VORELLE_BIND(commands::prune_missing_library_pdfs_all)},  // library::documents::prune_missing_library_pdfs_all
    {"list_library_document_figures", {{"libraryName", "text"}, {"documentId", "text"}}, Mode::Task, VORELLE_BIND(commands::list_library_document_figures)},  // library::figures::list_library_document_figures
    {"read_library_figure_base64", {{"libraryName", "text"}, {"documentId", "text"}, {"figureId", "text"}}, Mode::Main, VORELLE_BIND(commands::read_library_figure_base64)},  // library::figures::read_library_figure_base64
    {"get_library_abstracts", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::get_library_abstracts)},  // library::metadata::get_library_abstracts
    {"get_domain_labels", {{"libraryKey", "text"}}, Mode::Task, VORELLE_BIND(commands::get_domain_labels)},  // library::metadata::get_domain_labels
    {"set_domain_labels", {{"libraryKey", "text"}, {"labels", "list of text"}, {"ts", "u64"}, {"titlesHash", "optional text"}, {"titleKeys", "optional list of text"}}, Mode::Task, VORELLE_BIND(commands::set_domain_labels)},  // library::metadata::set_domain_labels
    {"get_history_keywords", {{"libraryName", "text"}}, Mode::Task, VORELLE_BIND(commands::get_history_keywords)},  // library::metadata::get_history_keywords
    {"set_history_keywords", {{"libraryName", "text"}, {"entries", "map of HistoryKeywordEntry"}}, Mode::Task, VORELLE_BIND(commands::set_history_keywords)},  // library::metadata::set_history_keywords
    {"append_history_keywords", {{"libraryName", "text"}, {"newEntries", "map of HistoryKeywordEntry"}}, Mode::Task, VORELLE_BIND(commands::append_history_keywords)},  // library::metadata::append_history_keywords
    {"compile_latex", {{"", "handle"}, {"source", "text"}, {"documentId", "optional text"}, {"background", "optional boolean"}}, Mode::Task, VORELLE_BIND_ARRIVING(commands::compile_latex, commands::compile_latex_arrival)},  // latex::compile::compile_latex
    {"cancel_latex_compile", {}, Mode::Main, VORELLE_BIND(commands::cancel_latex_compile)},  // latex::compile::cancel_latex_compile
    {"read_preview_pdf_bytes", {{"path", "text"}}, Mode::Main, VORELLE_BIND(commands::read_preview_pdf_bytes)},  // latex::preview_files::read_preview_pdf_bytes
    {"copy_preview_pdf_to_path", {{"srcPath", "text"}, {"destPath", "text"}}, Mode::Main, VORELLE_BIND(commands::copy_preview_pdf_to_path)},  // latex::preview_files::copy_preview_pdf_to_path
    {"write_latex_to_path", {{"path", "text"}, {"source", "text"}}, Mode::Main, VORELLE_BIND(commands::write_latex_to_path)},  // latex::preview_files::write_latex_to_path
    {"repair_imported_latex", {{"source", "text"}}, Mode::Main, VORELLE_BIND(commands::repair_imported_latex)},  // latex::preview_fix::repair_imported_latex
    {"write_pdf_to_path", {{"path", "text"}, {"pdfBase64", "text"}}, Mode::Main, VORELLE_BIND(commands::write_pdf_to_path)},  // latex::preview_files::write_pdf_to_path
    {"write_docx_to_path", {{"path", "text"}, {"documentId", "optional text"}, {"blocks", "list of DocxExportBlock"}}, Mode::Main, VORELLE_BIND(commands::write_docx_to_path)},  // docx::write_docx_to_path
    {"read_docx_from_path", {{"path", "text"}, {"documentId", "optional text"}}, Mode::Task, VORELLE_BIND(commands::read_docx_from_path)},  // docx::read::read_docx_from_path
    {"read_pdf_text_for_document_import", {{"", "handle"}, {"path", "text"}, {"documentId", "optional text"}, {"figureExtractionMode", "optional PdfFigureExtractionMode"}}, Mode::Task, VORELLE_BIND(commands::read_pdf_text_for_document_import)},  // pdf_import::document_import::read_pdf_text_for_document_import
    {"list_documents", {}, Mode::Main, VORELLE_BIND(commands::list_stories)},  // stories_db::list_stories
    {"get_document", {{"id", "text"}}, Mode::Main, VORELLE_BIND(commands::get_story)},  // stories_db::get_story
    {"create_document", {{"id", "optional text"}}, Mode::Main, VORELLE_BIND(commands::create_story)},  // stories_db::create_story
    {"update_document_content", {{"id", "text"}, {"content", "text"}}, Mode::Main, VORELLE_BIND(commands::update_story_content)},  // stories_db::update_story_content
    {"update_document_metadata", {{"id", "text"}, {"title", "optional text"}, {"status", "optional text"}}, Mode::Main, VORELLE_BIND(commands::update_document_metadata)},  // commands::update_document_metadata
    {"delete_document", {{"id", "text"}}, Mode::Main, VORELLE_BIND(commands::delete_story)},  // stories_db::delete_story
    {"search_documents", {{"query", "text"}}, Mode::Main, VORELLE_BIND(commands::search_documents)},  // stories_db::search_documents
    {"get_document_citation_state", {{"id", "text"}}, Mode::Main, VORELLE_BIND(commands::get_story_citation_state)},  // stories_db::get_story_citation_state
    {"save_document_citation_state", {{"id", "text"}, {"content", "text"}, {"style", "text"}, {"references", "list of StoryReference"}, {"occurrences", "list of StoryCitation"}}, Mode::Main, VORELLE_BIND(commands::save_document_citation_state)},  // commands::save_document_citation_state
    {"create_document_version", {{"id", "text"}, {"content", "text"}, {"name", "text"}, {"reason", "text"}}, Mode::Main, VORELLE_BIND(commands::create_document_version)},  // commands::create_document_version
    {"list_document_versions", {{"id", "text"}}, Mode::Main, VORELLE_BIND(commands::list_document_versions)},  // commands::list_document_versions
    {"get_document_version", {{"id", "text"}, {"versionId", "i64"}}, Mode::Main, VORELLE_BIND(commands::get_document_version)},  // commands::get_document_version
    {"restore_document_version", {{"id", "text"}, {"versionId", "i64"}, {"expectedContent", "text"}}, Mode::Main, VORELLE_BIND(commands::restore_document_version)},  // commands::restore_document_version
    {"list_document_tags", {}, Mode::Main, VORELLE_BIND(commands::list_document_tags)},  // commands::list_document_tags
    {"set_document_tags", {{"id", "text"}, {"tags", "list of text"}}, Mode::Main, VORELLE_BIND(commands::set_document_tags)},  // commands::set_document_tags
    {"write_web_paper_recommend_cache", {{"documentId", "text"}, {"payload", "text"}}, Mode::Main, VORELLE_BIND(commands::write_web_paper_recommend_cache)},  // writing_assistant::web_paper_recommend_cache::write_web_paper_recommend_cache
    {"read_web_paper_recommend_cache", {{"documentId", "text"}}, Mode::Main, VORELLE_BIND(commands::read_web_paper_recommend_cache)},  // writing_assistant::web_paper_recommend_cache::read_web_paper_recommend_cache
    {"delete_web_paper_recommend_cache", {{"documentId", "text"}}, Mode::Main, VORELLE_BIND(commands::delete_web_paper_recommend_cache)},  // writing_assistant::web_paper_recommend_cache::delete_web_paper_recommend_cache
    {"write_writing_assist_trace", {{"documentId", "text"}, {"payload", "text"}}, Mode::Main, VORELLE_BIND(commands::write_writing_assist_trace)},  // writing_assistant::assist_trace::write_writing_assist_trace
    {"read_writing_assist_trace", {{"documentId", "text"}}, Mode::Main, VORELLE_BIND(commands::read_writing_assist_trace)},  // writing_assistant::assist_trace::read_writing_assist_trace
    {"write_writing_recommended_search_cache", {{"libraryKey", "text"}, {"payload", "text"}}, Mode::Main, VORELLE_BIND(commands::write_writing_recommended_search_cache)},  // writing_assistant::search_cache::write_writing_recommended_search_cache
    {"read_writing_recommended_search_cache", {{"libraryKey", "text"}}, Mode::Main, VORELLE_BIND(commands::read_writing_recommended_search_cache)},  // writing_assistant::search_cache::read_writing_recommended_search_cache
    {"delete_writing_recommended_search_cache", {{"libraryKey", "text"}}, Mode::Main, VORELLE_BIND(commands::delete_writing_recommended_search_cache)},  // writing_assistant::search_cache::delete_writing_recommended_search_cache
    {"read_legacy_writing_search_results_cache", {{"libraryKey", "text"}}, Mode::Main, VORELLE_BIND(commands::read_legacy_writing_search_results_cache)},  // writing_assistant::search_cache::read_legacy_writing_search_results_cache
    {"delete_legacy_writing_search_results_cache", {{"libraryKey", "text"}}, Mode::Main, VORELLE_BIND(commands::delete_legacy_writing_search_results_cache)},  // writing_assistant::search_cache::delete_legacy_writing_search_results_cache
    {"clear_writing_search_results_cache_all", {}, Mode::Main, VORELLE_BIND(commands::clear_writing_search_results_cache_all)},  // writing_assistant::search_cache::clear_writing_search_results_cache_all
    {"list_writing_search_cache_root_json_files", {}, Mode::Main, VORELLE_BIND(commands::list_writing_search_cache_root_json_files)},  // writing_assistant::search_cache::list_writing_search_cache_root_json_files
    {"read_writing_search_cache_root_json_file", {{"fileName", "text"}}, Mode::Main, VORELLE_BIND(commands::read_writing_search_cache_root_json_file)},  // writing_assistant::search_cache::read_writing_search_cache_root_json_file
    {"delete_writing_search_cache_root_json_file", {{"fileName", "text"}}, Mode::Main, VORELLE_BIND(commands::delete_writing_search_cache_root_json_file)},  // writing_assistant::search_cache::delete_writing_search_cache_root_json_file
    {"delete_abandoned_manual_writing_search_cache_files", {}, Mode::Main, VORELLE_BIND(commands::delete_abandoned_manual_writing_search_cache_files)},  // writing_assistant::search_cache::delete_abandoned_manual_writing_search_cache_files
    {"list_document_assets", {{"documentId", "text"}}, Mode::Main, VORELLE_BIND(commands::list_document_assets)},  // stories_db::document_assets::list_document_assets
    {"save_document_asset", {{"documentId", "text"}, {"sourcePath", "text"}}, Mode::Main, VORELLE_BIND(commands::save_document_asset)},  // stories_db::document_assets::save_document_asset
    {"save_document_asset_base64", {{"documentId", "text"}, {"requestedName", "text"}, {"base64Data", "text"}}, Mode::Main, VORELLE_BIND(commands::save_document_asset_base64)},  // stories_db::document_assets::save_document_asset_base64
    {"delete_document_asset", {{"documentId", "text"}, {"relativePath", "text"}}, Mode::Main, VORELLE_BIND(commands::delete_document_asset)},  // stories_db::document_assets::delete_document_asset
    {"read_document_asset_as_base64", {{"documentId", "text"}, {"relativePath", "text"}}, Mode::Main, VORELLE_BIND(commands::read_document_asset_as_base64)},  // stories_db::document_assets::read_document_asset_as_base64
    {"copy_document_asset_image_to_clipboard", {{"documentId", "text"}, {"relativePath", "text"}}, Mode::Main, VORELLE_BIND(commands::copy_document_asset_image_to_clipboard)},  // stories_db::document_assets::copy_document_asset_image_to_clipboard
    {"copy_image_base64_to_clipboard", {{"base64Data", "text"}}, Mode::Main, VORELLE_BIND(commands::copy_image_base64_to_clipboard)},  // stories_db::document_assets::copy_image_base64_to_clipboard
    {"debug_log_llm_messages", {{"messages", "list of DebugChatMessage"}}, Mode::Main, VORELLE_BIND(commands::debug_log_llm_messages)},  // llm::debug_log_llm_messages
    {"write_llm_call_log", {{"callSite", "text"}, {"payload", "text"}}, Mode::Main, VORELLE_BIND(commands::write_llm_call_log)},  // llm::write_llm_call_log
    {"record_llm_call_meta", {{"callSite", "text"}, {"metaJson", "optional text"}}, Mode::Main, VORELLE_BIND(commands::record_llm_call_meta)},  // llm::stats::record_llm_call_meta
    {"write_app_log", {{"message", "text"}}, Mode::Main, VORELLE_BIND(commands::write_app_log)},  // commands::write_app_log
    {"copy_text_to_clipboard", {{"text", "text"}}, Mode::Main, VORELLE_BIND(commands::copy_text_to_clipboard)},  // commands::copy_text_to_clipboard
    {"open_external_url_in_shell", {{"url", "text"}}, Mode::Main, VORELLE_BIND(commands::open_external_url_in_shell)},  // commands::open_external_url_in_shell
    {"open_folder_in_shell", {{"path", "text"}}, Mode::Main, VORELLE_BIND(commands::open_folder_in_shell)},  // commands::open_folder_in_shell
    {"get_app_config", {}, Mode::Main, VORELLE_BIND(commands::load_app_config_merged)},  // settings::load_app_config_merged
    {"set_app_config", {{"config", "AppConfig"}}, Mode::Main, VORELLE_BIND(commands::set_app_config)},  // settings::set_app_config
    {"llm_openai_chat", {{"args", "LlmOpenaiChatArgs"}}, Mode::Task, VORELLE_BIND(commands::llm_openai_chat)},  // llm::openai_compat::llm_stream::llm_openai_chat
    {"llm_openai_chat_stream", {{"baseUrl", "text"}, {"body", "json"}, {"onChunk", "channel"}, {"requestId", "optional text"}, {"clientLocale", "optional text"}, {"vorelleFeature", "optional text"}}, Mode::Task, VORELLE_BIND(commands::llm_openai_chat_stream)},  // llm::openai_compat::llm_stream::llm_openai_chat_stream
    {"llm_openai_chat_stream_abort", {{"requestId", "optional text"}}, Mode::Main, VORELLE_BIND(commands::llm_openai_chat_stream_abort)},  // llm::openai_compat::llm_stream::llm_openai_chat_stream_abort
    {"llm_openai_embeddings", {{"args", "LlmOpenaiEmbeddingsArgs"}}, Mode::Task, VORELLE_BIND(commands::llm_openai_embeddings)},  // llm::openai_compat::llm_embeddings::llm_openai_embeddings
    {"submit_feedback_via_backend", {{"input", "SubmitFeedbackInput"}}, Mode::Task, VORELLE_BIND(commands::submit_feedback_via_backend)},  // feedback::submit_feedback_via_backend
    {"get_feedback_logs", {}, Mode::Main, VORELLE_BIND(commands::get_feedback_logs)},  // feedback::get_feedback_logs
    {"list_chat_sessions", {}, Mode::Main, VORELLE_BIND(commands::list_chat_sessions)},  // commands::list_chat_sessions
    {"get_chat_session_messages", {{"getChatSessionMessagesArgs", "GetChatSessionMessagesArgs"}}, Mode::Main, VORELLE_BIND(commands::get_chat_session_messages)},  // commands::get_chat_session_messages
    {"create_chat_session", {{"id", "text"}, {"title", "optional text"}}, Mode::Main, VORELLE_BIND(commands::create_chat_session)},  // commands::create_chat_session
    {"append_chat_message", {{"appendChatMessageArgs", "AppendChatMessageArgs"}}, Mode::Main, VORELLE_BIND(commands::append_chat_message)},  // commands::append_chat_message
    {"update_chat_session_title", {{"updateChatSessionTitleArgs", "UpdateChatSessionTitleArgs"}}, Mode::Main, VORELLE_BIND(commands::update_chat_session_title)},  // commands::update_chat_session_title
    {"delete_chat_session", {{"deleteChatSessionArgs", "DeleteChatSessionArgs"}}, Mode::Main, VORELLE_BIND(commands::delete_chat_session)},  // commands::delete_chat_session
    {"cancel_gec_check", {}, Mode::Main, VORELLE_BIND(commands::cancel_gec_check)},  // adds one to GEC_CHECK_TICKET
    {"gec_check_paragraph", {{"", "handle"}, {"text", "text"}, {"mode", "text"}, {"requestId", "optional text"}, {"paragraphLineIndices", "optional list of u64"}}, Mode::Task, VORELLE_BIND(commands::gec_check_paragraph)},  // writing_assistant::gec_check_paragraph
    {"resume_first_run_seeding", {{"", "handle"}}, Mode::Task, VORELLE_BIND(commands::resume_first_run_seeding)},  // cold_start::ensure_cold_start_libraries, then cold_start::get_pending_cold_start_imports
    {"get_pending_cold_start_imports", {}, Mode::Main, VORELLE_BIND(commands::get_pending_cold_start_imports)},  // cold_start::libraries::get_pending_cold_start_imports
  };
  // Dereferencing gives a reference to the one shared vector, so calling again costs no rebuild
  // and references to its rows stay valid for the life of the process. Callers should bind the
  // result to a const reference, since a plain auto would copy every row. The const return type
  // also means that a command is added by editing the list above, not by appending at run time.
  return *rows;
}

}  // namespace shell
