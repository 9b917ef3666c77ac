#pragma once
// Upkeep of a library around a folder import: the merge of one paper's
// summary into info.json, and the guard that ends the library's folder-import
// state when the import is over, however it ends.

#include <filesystem>
#include <string>

#include "commands/library/info_json.h"
#include "platform/result.h"

namespace commands::pdf::enrichment {

using library::info_json::DocumentSummary;

// Puts the summary under `key` (the PDF's path relative to the library
// folder) into the library's info.json, replacing any entry under that key
// whole, and answers the file's path. An info.json that cannot be read is
// kept aside first (library::info_json::update_summaries). Errors: those of
// get_library_data_dir, "Create library dir: {cause}", "Write info.json: {cause}".
platform::Result<std::filesystem::path> merge_summary_into_info_json(const std::string& library_name,
                                                                     const std::string& key,
                                                                     DocumentSummary summary);

// Ends a library's folder-import append mode and clears its folder-import
// flag when the import that holds it is over.
//
// Imports of one library may overlap: after a deletion's or a restart's force
// clear, a new import can start while the cancelled one winds down. So the
// guards of a library are counted, each guard finishes once (explicitly or
// when dropped), and only the last one to finish ends the append mode and
// clears the flag; finishing waits for, and is waited for by, the creation of
// another guard of the same library.
//
// Create the guard before setting the flag and the append mode.
class FolderImportChunkPolicyGuard {
 public:
  FolderImportChunkPolicyGuard(std::string library_name, std::filesystem::path db_path);
  ~FolderImportChunkPolicyGuard();
  FolderImportChunkPolicyGuard(const FolderImportChunkPolicyGuard&) = delete;
  FolderImportChunkPolicyGuard& operator=(const FolderImportChunkPolicyGuard&) = delete;

  // For a library deleted in this run only the line "[import] skip
  // FolderImportChunkPolicyGuard finish; library deleted: {name}" (standard
  // error); otherwise, when no other guard of the library is alive, ends the
  // registered handle's append mode and clears the flag in the database
  // (failures of both are dropped). A second call does nothing.
  void finish();

 private:
  std::string library_name_;
  std::filesystem::path db_path_;
  bool finished_ = false;
};

}  // namespace commands::pdf::enrichment
