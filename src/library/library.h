#pragma once
// The paper libraries and their import run: what a library holds beside its
// database, how PDFs become its documents, and the background tasks that
// import them.
//
// Owns
//   - reaching a library (common.h): its database, root folder, indexed PDF
//     paths and how a PDF on disk relates to them; the folder listing;
//   - the lifecycle commands (lifecycle.h): list, create, delete, select,
//     folder path, on-request enrichment;
//   - the searches over the libraries (search.h): library resolution, the
//     three permits of the heavy searches, evidence chunks, and the upkeep of
//     the legacy "default" library;
//   - the folder a reference manager keeps its PDFs in (reference_manager.h),
//     and a library's web_downloads folder with the papers downloaded into it
//     (web_downloads.h);
//   - the documents (documents.h), their figures (figures.h), the summaries
//     file info.json and its one way of change (info_json.h), the small side
//     files (metadata.h), the failed and duplicate import logs
//     (import_state.h), what an import run knows of the indexed documents
//     (admission.h), and what it knows of the first-run templates
//     (template_marks.h);
//   - the import (import/): one PDF or a directory into documents
//     (import.h, import_run.cpp, import_steps.cpp, import_title.cpp), the
//     summary enrichment with OpenAlex and the journal ranking
//     (enrichment.h), and the background task registry with its cancel and
//     pause flags (import_task.h), which it offers to the layers below
//     through app/task_control.
//
// Entry points: the functions of lifecycle.h, documents.h, figures.h,
// metadata.h, import_state.h, search.h, reference_manager.h,
// web_downloads.h, import/import.h and import/import_task.h that the
// commands of src/commands/ name.
//
// May include: platform/, app/, types/, utils/, and of the domain
// vector_db/, chunking/, embedding/, pdf_import/ (the PDF jobs), scholarly/
// (the OpenAlex works for the enrichment, the downloads for web_downloads)
// and the chat of llm/ (enrichment and ranking). Never
// shell/, commands/ or cold_start/: the first-run content sits above the
// library and seeds it.

#include "library/documents.h"
#include "library/figures.h"
#include "library/import/import.h"
#include "library/import/import_task.h"
#include "library/import_state.h"
#include "library/lifecycle.h"
#include "library/metadata.h"
#include "library/reference_manager.h"
#include "library/search.h"
#include "library/web_downloads.h"
