#pragma once
// The writing-assist trace of each document: an opaque text the front end
// writes and reads back, one file per document in `writing_assist_trace` of
// the application data directory, replaced whole on every write.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace writing_assistant::assist_trace {

inline constexpr const char* kFolder = "writing_assist_trace";

// (data dir)/writing_assist_trace/(safe id).json; creates the folder on every
// call. Errors: "App data directory not set", "create writing_assist_trace: {cause}".
platform::Result<std::filesystem::path> cache_path(const std::string& document_id);

// #103: stores the payload byte for byte; answers null.
platform::Result<void> write_writing_assist_trace(std::string document_id, std::string payload);

// #104: the stored payload, or none when the document has no trace.
platform::Result<std::optional<std::string>> read_writing_assist_trace(std::string document_id);

}  // namespace writing_assistant::assist_trace
