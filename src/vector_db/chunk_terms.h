#pragma once
// The words of a library's chunks, kept in an index beside them in the
// library's database, so that a search of a library kept on disk reads only
// the rows that may hold its query instead of every row.
//
// The index only narrows a search down: it names a superset of the rows
// that the keyword matcher can accept, and the matcher still decides every
// one of them, in storage order, so answers are those of a scan of every row.
//
// Terms. A chunk's texts (context before, content, context after) are
// lower-cased as the matcher lower-cases them and cut into terms: every
// CJK ideograph or kana stands alone, and the other terms are the maximal
// runs of "term characters": alphabetic characters and decimal digits.
// Every term character is a regex word character and alphanumeric, so
// wherever the matcher finds a word boundary or the start of a token, a
// term starts or ends there too. The index keeps the chunk's term stream,
// each term as three entries: itself without its last character (behind
// kHeadMark), itself, and itself without its first character backwards
// (behind kEndMark). A query text becomes phrases of consecutive entries:
// its inner runs whole; a last run that may run on is that term, or the
// head entry of a longer one that starts with it (a prefix); a first run
// that may be the end of a longer term is that term, or the backward entry
// of a longer one that ends with it (a prefix). Only longer terms answer
// these prefixes, and a prefix is read from the entries the index keeps of
// every start (kPrefixChars), so a common word costs no merge at all.
//
// The table is an FTS5 table without content (only which row holds which
// term where), kept up to date in the transactions that write chunks. Rows
// are never taken out of it: a row that was deleted or replaced leaves terms
// that at worst name a row that does not hold the query, which the matcher
// then turns down. `library_kv` key "chunk_terms_upto" names the highest
// rowid up to which every row is in the index; rows past it (a library from
// before the index, or rows written by something else) are read as they
// are, and `build` brings them in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "vector_db/vector_chunk.h"

namespace platform::sqlite {
class Connection;
}
namespace vector_db::hybrid_keyword_scratch {
struct HybridKeywordScratch;
}

namespace vector_db::chunk_terms {

inline constexpr const char* kTable = "vector_chunk_terms_v4";
// Tables of earlier forms of the index, dropped when the index is built.
inline constexpr const char* kObsoleteTables[] = {"vector_chunk_terms_v1", "vector_chunk_terms_v2",
                                                  "vector_chunk_terms_v3"};
// The index also keeps every entry's first `kPrefixChars` characters (and
// one fewer) as entries of their own, so that a prefix of that length is
// read as one list, in row order, as far as it is needed, instead of the
// lists of every entry that starts with it being merged in full first (a
// common start such as "the" carries most rows). A longer prefix that
// stands alone in its phrase is cut to that length: it then names more
// rows, never fewer.
inline constexpr std::size_t kPrefixChars = 4;
inline constexpr const char* kUptoKey = "chunk_terms_upto";
// The marks of a term's two other entries (private-use characters, which
// are never term characters): the term without its first character
// backwards (U+E000), and the term without its last character (U+E001).
inline constexpr std::string_view kEndMark = "\xEE\x80\x80";
inline constexpr std::string_view kHeadMark = "\xEE\x80\x81";
// A writer indexes at most this many rows past the watermark itself; a
// search that meets more past it starts `build`.
inline constexpr std::int64_t kInlineCatchUpRows = 10000;

// The terms of lower-cased text, in order, repeats included.
std::vector<std::string_view> terms_of_lowered(std::string_view lowered);
// What the index keeps of one chunk: its terms in order, each as its three
// entries, joined by spaces.
std::string index_text(const VectorChunk& chunk);

// The index expression (FTS5 syntax: phrases joined by OR) that every
// chunk the matcher can accept matches. Nothing when the index cannot narrow the query down (a test of
// it that no term can stand for); an empty text when no chunk can match.
std::optional<std::string> match_expression(const hybrid_keyword_scratch::HybridKeywordScratch& query);

bool table_exists(platform::sqlite::Connection& conn);
// Statements that drop the index in every form it has had.
std::string drop_tables_sql();
platform::Result<void> create_table(platform::sqlite::Connection& conn);

// Keeps the index of the rows a write transaction adds. Begun inside the
// transaction once it holds the write lock (an immediate transaction, or
// after its first write), before the rows are inserted; does nothing when
// the file has no index.
class Writer {
 public:
  static platform::Result<Writer> begin(platform::sqlite::Connection& conn);
  // The chunk just inserted as `rowid`.
  platform::Result<void> add(std::int64_t rowid, const VectorChunk& chunk);
  // Moves the watermark over the rows added when nothing was missing below them.
  platform::Result<void> finish();

 private:
  Writer() = default;
  platform::sqlite::Connection* conn_ = nullptr;
  bool caught_up_ = false;
  std::int64_t upto_ = 0;
};

// The watermark of the open database (0 when unset or unreadable).
std::int64_t read_upto(platform::sqlite::Connection& conn);

// Brings every row of the library into the index, in batches of
// `batch_rows`, each in its own transaction, so that imports are not held
// for long. Creates the table when missing. A missing file is no error.
platform::Result<void> build(const std::filesystem::path& db_path, std::size_t batch_rows = 4000);

// `build` on a thread of its own, once at a time per file; failures are logged.
void schedule_build(const std::filesystem::path& db_path);

}  // namespace vector_db::chunk_terms
