#pragma once
// The embedded figures of a library document: the list the front end shows
// and one figure's PNG as Base64 text. Both read the folder that the import
// fills (`figures/{documentId}` in the library's data directory) and write
// nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace library::figures {

// One listed figure; keys in this order, width and height left out when absent.
struct LibraryFigureInfo {
  std::string id;
  std::uint32_t page = 0;
  std::string file;
  std::string mime;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string file_path;  // absolute, bytes that are not UTF-8 replaced by U+FFFD
};

void write_json(std::string& out, const LibraryFigureInfo& v);

// The figures whose PNG file is a regular file, in manifest order. A blank
// name or id, or an id that cannot be a folder's name
// (utils::path_security::is_safe_path_component), lists nothing, as does a
// document without a manifest.
platform::Result<std::vector<LibraryFigureInfo>> list_library_document_figures(const std::string& library_name,
                                                                              const std::string& document_id);

// The figure's PNG bytes in standard Base64. Errors: "Invalid parameters",
// "Invalid figure id", the library lookup's text, "No figures for this
// document", the manifest reader's text, "Figure not found", "Invalid figure
// path", "Invalid manifest path", the file system's text.
platform::Result<std::string> read_library_figure_base64(const std::string& library_name,
                                                         const std::string& document_id,
                                                         const std::string& figure_id);

}  // namespace library::figures
