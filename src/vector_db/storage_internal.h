#pragma once
// Helpers shared by the storage source files; not part of the interface.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/sqlite.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/vector_chunk.h"

namespace vector_db::storage {

extern const char* const kCreateLibraryKv;

// get_connection for a file that must exist already: opening never creates it.
platform::Result<platform::sqlite::Connection> get_existing_connection(const std::filesystem::path& db_path);

// The library root stored in the open database; any failure reads as absent.
std::optional<std::string> read_library_root(platform::sqlite::Connection& conn);

// The plain display form of a path (bytes that are not UTF-8 become U+FFFD).
std::string path_text(const std::filesystem::path& p);

// Binds ?1..?10 of a `vector_chunks` insert from the record (the document id
// given separately) with the vector already encoded. Nothing is copied: the
// record and the BLOB must outlive the statement's next reset.
// Fills the text and number members of a chunk from a row whose columns are:
// id, document_id, content, page_number, chunk_index; start and end at
// `start_col`, `start_col`+1; the contexts at `ctx_col`, `ctx_col`+1. An
// error names the unreadable column.
platform::Result<void> read_chunk_fields(const platform::sqlite::Statement& st, VectorChunk& c, int start_col,
                                         int ctx_col);

platform::Result<void> bind_chunk_row(platform::sqlite::Statement& st, const VectorChunk& c,
                                      std::string_view document_id,
                                      std::span<const std::byte> embedding_blob);

// Adds the rows just inserted (`rowids[k]` holding `chunks[k]`) to the word
// index and moves its watermark; errors are prefixed with `context`.
platform::Result<void> add_chunk_terms(chunk_terms::Writer& terms, std::span<const std::int64_t> rowids,
                                       std::span<const VectorChunk> chunks, std::string_view context);

}  // namespace vector_db::storage
