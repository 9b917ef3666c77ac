#pragma once
// LaTeX: the preview compile of the editor's documents and the repair of the
// LaTeX the front end imports.
//
// Owns
//   - the preview compile (compile.h): repair, the TeX engine run in a fresh
//     work folder with the document's images beside it, the PDF answered
//     inline or through the preview cache, the latest request winning;
//   - the TeX engine (engine.h): where `tectonic` and its caches are found,
//     one run of it as a child process group, the compile ticket and lock;
//   - what the user reads of a failed compile (failure.h);
//   - the source repairs (preview_fix.h, sanitize.h with sanitize_*.cpp,
//     scan.h, tex_names.h): pure text-to-text functions;
//   - the preview files and the LaTeX and PDF files written where the user
//     chooses (preview_files.h).
//
// Entry points: the functions of compile.h, preview_files.h and preview_fix.h
// that src/commands/latex.h names as commands; `engine::set_resource_dir`, which
// start-up calls with the shell's resource folder.
//
// May include: platform/, app/, types/, utils/, and of the domain the
// documents' image store (stories_db/document_assets) and the library
// registry's data folder (vector_db/). Never shell/ or commands/: what the
// engine needs from the shell reaches it as a value at start-up.

#include "latex/compile.h"
#include "latex/preview_files.h"
#include "latex/preview_fix.h"
