#pragma once
// A library's "web_downloads" folder: where the open-access papers the user
// picks are downloaded to before their import, and from where they are
// deleted again. The folder lies in the library's root folder; a library
// without one gets its data folder as its root.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "scholarly/openalex/download.h"

namespace library::web_downloads {

namespace download = scholarly::openalex::download;

// The library's "web_downloads" folder, created when missing (and the
// library's root registered when it has none).
platform::Result<std::string> ensure_library_web_download_dir(std::string library_name);

// Downloads each item into the folder under a name of its own; one result
// per item, in order.
platform::Result<download::DownloadPdfsToLibraryResult> download_pdfs_to_library(
    std::string library_name, std::vector<download::DownloadPdfItem> items, std::optional<std::string> task_id);

// Deletes PDFs of the folder; every path is checked before any is deleted.
// Answers how many files were deleted.
platform::Result<std::uint64_t> delete_web_paper_download_files(std::string library_name,
                                                                std::vector<std::string> paths);

}  // namespace library::web_downloads
