#pragma once
// The DOCX export (#82 `write_docx_to_path`): the editor's blocks become a
// Word file with a fixed style sheet and page setup, two list numberings,
// tables, inline pictures, a bibliography with bookmarks, and formulas as
// native Office Math.
//
// The blocks are built into a document whose formulas stand as placeholder
// runs; the document part is then patched (Office Math in place of the
// placeholders, header rows that repeat), the package is zipped in memory,
// and only a complete file replaces the target, through a temporary file
// beside it: a failed export leaves an existing file as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docx/blocks.h"
#include "docx/builder.h"
#include "docx/patch.h"
#include "platform/result.h"

namespace docx {

// The bytes of one image of a document: (document id, relative path).
using AssetReader = std::function<platform::Result<std::string>(std::string_view, std::string_view)>;

// The blocks as a document, before its package is built.
struct ConvertedDocument {
  builder::Document document;
  MathPlaceholders placeholders;
  std::vector<std::uint64_t> header_row_counts;  // one per table written, in order
  std::size_t output_count = 0;  // paragraphs and tables the blocks gave
};

// One paragraph made from runs. Each formula is appended to the
// placeholders and stands as a plain run holding its placeholder; a display
// formula centres the paragraph.
builder::Paragraph paragraph_from_runs(const std::vector<DocxExportRun>& runs, MathPlaceholders& placeholders);

// The blocks converted in order, with placeholders that carry `token`.
// Images are read through `read_asset`; an image that cannot be read,
// decoded or encoded becomes an italic message paragraph.
ConvertedDocument convert_blocks(const std::optional<std::string>& document_id,
                                 const std::vector<DocxExportBlock>& blocks, const AssetReader& read_asset,
                                 std::string token);

// The whole file, built in memory with a fresh placeholder token. Errors:
// "No content to export", those of the patching, "Failed to write DOCX:
// {cause}".
platform::Result<std::string> build_docx(const std::optional<std::string>& document_id,
                                         const std::vector<DocxExportBlock>& blocks, const AssetReader& read_asset);

// #82: checks the path, builds the file and puts it in place. Errors: the
// path check's, those of build_docx, "Failed to create file: {cause}".
platform::Result<void> write_docx_to_path(std::string path, std::optional<std::string> document_id,
                                          std::vector<DocxExportBlock> blocks);

}  // namespace docx
