#pragma once
// The import commands: scanning and reading PDFs, one import run over a
// folder or a file list, and the background
// import tasks with their pause, resume and cancel.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "library/import/import.h"
#include "library/import/import_task.h"

namespace commands {

using ::library::import::scan_pdf_directory;
using ::library::import::parse_pdf;
using ::library::import::read_pdf_citation_metadata;
using ::library::import::chunk_pdf_pages;
using ::library::import::import_pdf_directory;
using ::library::import::import_pdf_directory_complete;
using ::library::import::debug_search_pdf_text;
using ::library::import::task::start_background_import;
using ::library::import::task::start_background_import_folder_new_pdfs;
using ::library::import::task::get_import_task_status;
using ::library::import::task::pause_import_task;
using ::library::import::task::resume_import_task;
using ::library::import::task::cancel_import_task;
using ::library::import::task::clear_import_task_data;

}  // namespace commands
