#pragma once
// The DOCX commands: writing a document out and reading one in.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "docx/export.h"
#include "docx/read/read.h"

namespace commands {

using ::docx::write_docx_to_path;
using ::docx::read::read_docx_from_path;

}  // namespace commands
