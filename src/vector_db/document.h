#pragma once
// The library's document full texts: held in memory where the library store
// put them, otherwise read on demand from the library database.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/result.h"

namespace vector_db::document {

struct DocumentTexts {
  mutable std::shared_mutex lock;
  std::unordered_map<std::string, std::string> texts;
};

class DocumentStore {
 public:
  // A store without database and with an empty map.
  DocumentStore();
  static DocumentStore with_sqlite_persistence(std::filesystem::path db_path);

  const std::optional<std::filesystem::path>& db_path() const { return db_path_; }
  // The in-memory texts by document id, shared by every copy of the store.
  const std::shared_ptr<DocumentTexts>& documents() const { return documents_; }

  // The text before the span, the span, and the text after it. Positions are
  // UTF-8 byte offsets, moved to character boundaries; the context sizes count
  // characters other than the space and the line feed.
  // "Document {id} not found", or the database read's own error.
  platform::Result<std::tuple<std::string, std::string, std::string>> extract_context(
      const std::string& document_id, std::size_t start, std::size_t end, std::size_t context_before,
      std::size_t context_after) const;

 private:
  std::optional<std::filesystem::path> db_path_;
  std::shared_ptr<DocumentTexts> documents_;
};

// The slicing of `extract_context` on a text in hand.
std::tuple<std::string, std::string, std::string> slice_with_context(std::string_view text,
                                                                     std::size_t start, std::size_t end,
                                                                     std::size_t context_before,
                                                                     std::size_t context_after);

}  // namespace vector_db::document
