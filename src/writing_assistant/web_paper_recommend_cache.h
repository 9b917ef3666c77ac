#pragma once
// The latest web paper recommendations of each document: an opaque text the
// front end writes and reads back, one file per document in
// `web_paper_recommend_cache` of the application data directory, replaced
// whole on every write so that a reader never sees half of it.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace writing_assistant::web_paper_recommend_cache {

inline constexpr const char* kFolder = "web_paper_recommend_cache";

// (data dir)/web_paper_recommend_cache/(distinct stem of the id).json, so
// that every document has a file of its own; creates the folder on every
// call. Errors: "App data directory not set",
// "create web_paper_recommend_cache: {cause}".
platform::Result<std::filesystem::path> cache_path(const std::string& document_id);

// Stores the payload byte for byte; a failed write leaves the previous file.
platform::Result<void> write_web_paper_recommend_cache(std::string document_id, std::string payload);

// The stored payload, or none; a document without a file of its own is
// answered from the file earlier versions named by its safe stem.
platform::Result<std::optional<std::string>> read_web_paper_recommend_cache(std::string document_id);

// Removes the document's file and the one earlier versions named by its
// safe stem; a missing file is no error.
platform::Result<void> delete_web_paper_recommend_cache(std::string document_id);

}  // namespace writing_assistant::web_paper_recommend_cache
