#pragma once
// Files of the LaTeX preview: the cache of preview PDFs too large to answer
// inline (one file per document, in "preview-pdf-cache" of the application
// data directory), the check of a cache path the front end sends back, and
// the commands that read or copy a cached PDF and write LaTeX or PDF files
// where the user chooses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace latex::preview_files {

// The cache folder (created with its parents), or nothing without an
// application data directory or when it cannot be created.
std::optional<std::filesystem::path> preview_pdf_cache_dir();
// The document id with every character other than an ASCII letter, digit or
// "-" turned into one "_", then ".pdf"; "anon-<process id>.pdf" without one.
std::string preview_pdf_file_name(const std::optional<std::string>& document_id);
// Writes the PDF to its cache file through utils::atomic_write and answers
// the path, so a reader of the earlier PDF never sees a partly written one.
// Errors: "No app data dir", "Write preview PDF: {cause}".
platform::Result<std::filesystem::path> persist_preview_pdf(const std::optional<std::string>& document_id,
                                                            std::string_view bytes);
// The canonical path of an existing file inside the cache whose extension is
// exactly "pdf".
platform::Result<std::filesystem::path> validate_preview_pdf_cache_path(const std::string& path);

// Creates or truncates the file and writes the bytes; the cause on failure.
// For the compile's own work folder only.
platform::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// #77: the cached file's bytes.
platform::Result<std::vector<std::uint8_t>> read_preview_pdf_bytes(std::string path);
// The three writes below replace the user's file through utils::atomic_write
// (a unique temporary file renamed over it; the replaced file's mode kept, a
// new one made with the umask's), so a write killed at any point leaves the
// old content or the new one. A target that is no regular file is refused.
// #78.
platform::Result<void> copy_preview_pdf_to_path(std::string src_path, std::string dest_path);
// #79: to a path ending in ".tex" (any case); the source must hold more than
// white space.
platform::Result<void> write_latex_to_path(std::string path, std::string source);
// #81: padded standard Base64.
platform::Result<void> write_pdf_to_path(std::string path, std::string pdf_base64);

}  // namespace latex::preview_files
