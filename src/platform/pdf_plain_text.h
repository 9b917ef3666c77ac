#pragma once
// The per-page plain-text extractor: interprets the text operators of each
// page's content streams (and of the form XObjects it draws), maps character
// codes to Unicode through the fonts' ToUnicode maps, encodings and standard
// glyph names, and lays the positioned characters out into words, lines and
// blocks in reading order (columns read one after the other).
// Page texts: words joined by spaces, lines by "\n", blocks by "\n\n".

#include <cstddef>
#include <string>
#include <vector>

#include "platform/pdf_objects.h"
#include "platform/result.h"

namespace platform::pdf_plain_text {

// The memory the extractor may hold for one document beyond the object
// reader's own (fonts, page contents): a page that needs more fails the
// document with the error "text extraction needs more than {budget in MiB}
// MiB of memory" instead of taking the machine's memory.
inline constexpr std::size_t kDefaultMemoryBudget = std::size_t{512} << 20;

// The text of every page of the PDF held in `bytes`, in page order; fails
// with the object reader's error text when the document cannot be loaded.
Result<std::vector<std::string>> extract_pages(std::string bytes, std::size_t memory_budget = kDefaultMemoryBudget);

// The same for a document already loaded.
Result<std::vector<std::string>> extract_pages(const pdf_objects::Document& doc,
                                               std::size_t memory_budget = kDefaultMemoryBudget);

}  // namespace platform::pdf_plain_text
