#pragma once
// Finds the local folder in which a reference manager (Zotero, EndNote or
// NoteExpress) keeps its PDF attachments: the candidate folder holding the
// most PDFs, or why none was found. Reads the file system only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/result.h"
#include "app/events.h"

namespace library::reference_manager {

struct ReferenceManagerFolderDiscovery {
  // "found", "not_found", "permission_denied", "no_local_pdfs", "unsupported_manager"
  std::string status;
  std::optional<std::string> folder_path;  // written as null unless found
  std::uint32_t pdf_count = 0;
  bool operator==(const ReferenceManagerFolderDiscovery&) const = default;
};
void write_json(std::string& out, const ReferenceManagerFolderDiscovery& v);

// The bounds of the search: entries taken by the walk over the search roots,
// the depth below a root up to which folders are listed, and folders listed
// while counting one candidate.
inline constexpr std::size_t kMaxWalkEntries = 3000;
inline constexpr int kMaxListedDepth = 4;
inline constexpr std::size_t kMaxCountedFolders = 3000;

// The search for a manager name already lower-cased in its ASCII letters.
// Never fails.
ReferenceManagerFolderDiscovery discover_reference_manager_folder(
    const std::string& manager, const std::filesystem::path& home,
    const std::optional<std::filesystem::path>& documents, const std::optional<std::filesystem::path>& desktop,
    const platform::fs::DirectoryLister& lister = platform::fs::list_directory);

// The command: the user's folders from the path service, the search on the
// blocking pool. "Could not determine the user home folder: {cause}".
platform::Result<ReferenceManagerFolderDiscovery> find_reference_manager_pdf_folder(app::AppHandle app,
                                                                                    std::string manager);

}  // namespace library::reference_manager
