#pragma once
// The LaTeX commands: the preview compile and its cancel, the preview files,
// the repair of imported sources.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "latex/compile.h"
#include "latex/preview_files.h"
#include "latex/preview_fix.h"

namespace commands {

using ::latex::compile::compile_latex;
using ::latex::compile::compile_latex_arrival;
using ::latex::compile::cancel_latex_compile;
using ::latex::preview_files::read_preview_pdf_bytes;
using ::latex::preview_files::copy_preview_pdf_to_path;
using ::latex::preview_files::write_latex_to_path;
using ::latex::preview_fix::repair_imported_latex;
using ::latex::preview_files::write_pdf_to_path;

}  // namespace commands
