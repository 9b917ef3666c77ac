#pragma once
// Commands on one PDF or on the pages of one PDF that the front end holds.

#include <optional>
#include <string>
#include <vector>

#include "chunking/chunking.h"
#include "platform/result.h"
#include "types/records.h"

namespace commands::pdf::import {

// Chunks the pages in the order received; chunk positions count from the
// start of the first page (each page's base offset is the byte length of the
// page texts before it). Absent options mean the chunker's defaults.
platform::Result<std::vector<chunking::Chunk>> chunk_pdf_pages(std::vector<types::PDFPage> pages,
                                                              std::string document_id,
                                                              std::optional<chunking::ChunkingOptions> options);

}  // namespace commands::pdf::import
