/*
 * Cuts a span out of a document's text together with some context on both sides. `extract_context`
 * looks for the text in the in-memory map, which copies of a store share, and turns to the
 * database only when the map has no entry. The text is copied out under the shared lock, so
 * neither the database read nor the slicing holds up writers of the map. `slice_with_context` then
 * does the cutting on byte offsets that `snap` has moved to character starts.
 */
#include "vector_db/document.h"

#include <mutex>

#include "platform/text.h"
#include "vector_db/storage.h"

namespace vector_db::document {

DocumentStore::DocumentStore() : documents_(std::make_shared<DocumentTexts>()) {}

DocumentStore DocumentStore::with_sqlite_persistence(std::filesystem::path db_path) {
  DocumentStore s;
  s.db_path_ = std::move(db_path);
  return s;
}

namespace {

using platform::text::is_char_boundary;

// The position itself on a character start; else the start of the character
// holding it (at most 4 bytes back, then 4 forward), else the text length.
std::size_t snap(std::string_view t, std::size_t p) {
  if (p >= t.size()) return t.size();
  if (p == 0 || is_char_boundary(t, p)) return p;
  // In valid UTF-8 a start lies at most 3 bytes back: with a character on bytes 6 to 8, position 8
  // tries 7, then returns 6. The forward search is for malformed text.
  for (std::size_t k = 1; k <= 4 && k <= p; ++k) {
    if (is_char_boundary(t, p - k)) return p - k;
  }
  for (std::size_t k = 1; k <= 4 && p + k <= t.size(); ++k) {
    if (is_char_boundary(t, p + k)) return p + k;
  }
  return t.size();
}

// Testing one byte is enough, as no multi-byte UTF-8 character contains a space or line feed byte.
// Tabs do count.
bool counts(char c) { return c != ' ' && c != '\n'; }

}  // namespace

std::tuple<std::string, std::string, std::string> slice_with_context(std::string_view text, std::size_t start,
                                                                     std::size_t end, std::size_t context_before,
                                                                     std::size_t context_after) {
  std::size_t s = snap(text, start);
  std::size_t e = snap(text, end);

  std::size_t before_start = s;
  if (context_before > 0) {
    // Stays 0 when the text runs out first, so the whole beginning is taken. For "ab cd" with the
    // span at 5 and a context of 3, d, c and b count, the space does not, and the context is "b
    // cd".
    before_start = 0;
    std::size_t seen = 0;
    std::size_t i = s;
    while (i > 0) {
      const std::size_t j = platform::text::floor_char_boundary(text, i - 1);  // start of the previous character
      if (counts(text[j]) && ++seen == context_before) {
        before_start = j;
        break;
      }
      i = j;
    }
  }

  // An end at or before the start gives an empty span, not an error.
  std::string span = e > s ? std::string(text.substr(s, e - s)) : std::string();

  std::string after;
  if (context_after > 0 && e < text.size()) {
    std::size_t after_end = text.size();
    std::size_t seen = 0;
    std::size_t i = e;
    while (i < text.size()) {
      const std::size_t j = platform::text::next_char_boundary(text, i);  // end of this character
      if (counts(text[i]) && ++seen == context_after) {
        after_end = j;
        break;
      }
      i = j;
    }
    after = std::string(text.substr(e, after_end - e));
  }
  return {std::string(text.substr(before_start, s - before_start)), std::move(span), std::move(after)};
}

platform::Result<std::tuple<std::string, std::string, std::string>> DocumentStore::extract_context(
    const std::string& document_id, std::size_t start, std::size_t end, std::size_t context_before,
    std::size_t context_after) const {
  std::optional<std::string> text;
  {
    std::shared_lock lock(documents_->lock);
    if (auto it = documents_->texts.find(document_id); it != documents_->texts.end()) text = it->second;
  }
  if (!text) {
    if (!db_path_) return platform::err("Document " + document_id + " not found");
    auto stored = storage::get_document_full_text(db_path_, document_id);
    if (!stored) return stored.take_error();
    // The read succeeded but the library holds no text under this id.
    if (!*stored) return platform::err("Document " + document_id + " not found");
    text = std::move(**stored);
  }
  return slice_with_context(*text, start, end, context_before, context_after);
}

}  // namespace vector_db::document
