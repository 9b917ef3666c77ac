#pragma once
// Reading one PDF as a writing document.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "pdf_import/document_import.h"

namespace commands {

using ::pdf_import::document_import::read_pdf_text_for_document_import;

}  // namespace commands
