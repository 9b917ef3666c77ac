#pragma once
// DOCX with Office Math: Word files written from and read into the editor's
// block model, formulas travelling as native Office Math.
//
// Owns
//   - the block model both directions share (blocks.h);
//   - the writer: the document builder (builder.h), the text surgery that
//     puts Office Math and repeating header rows in place (patch.h), XML text
//     rules (xml_text.h), and the export command (export.h);
//   - the reader (read/): the untrusted archive under limits (zip_io.h), the
//     body as blocks (parse.h, props.h, runs.h, math.h, xml.h) and the import
//     command (read.h);
//   - Office Math and MathML to LaTeX for the reader (omml_import.h,
//     mathml_import.h). LaTeX to Office Math for the writer is the utility
//     utils/latex_omml.
//
// Entry points: `docx::write_docx_to_path` (export.h) and
// `docx::read::read_docx_from_path` (read/read.h).
//
// May include: platform/, app/, types/, utils/, and of the domain the
// documents' image store (stories_db/document_assets) and the LaTeX scan
// rules (latex/scan.h); its UTF-8 check is platform::text::utf8_error. Never
// llm/, shell/ or commands/.

#include "docx/export.h"
#include "docx/read/read.h"
