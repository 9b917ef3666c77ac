// The terms index of libraries kept on disk: for any query (the first line)
// and any chunk text (the rest, its contexts after further lines), the index
// expression is one the index accepts, and a chunk the keyword matcher
// accepts is among the rows the expression names, strict or not.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/sqlite.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/hybrid_keyword_scratch.h"

using fuzz_support::check;

// Stores the input's chunk as the single row of an in-memory terms table, then builds a keyword
// scratch from the query in both modes. The scratch yields an index expression, which is run
// against the table, and also matches the chunk directly. A direct match must imply that the
// expression found the row.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = in.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::string query(in.substr(0, nl));
  std::string_view rest = in.substr(nl + 1);
  vector_db::VectorChunk chunk;
  const std::size_t a = rest.find('\n');
  // For "ab\ncd\nef\ngh\nij" the query is "ab", the content "cd", the context before "ef" and the
  // context after "gh\nij". Without a further newline, substr takes everything left and the
  // contexts stay empty.
  chunk.content = std::string(rest.substr(0, a));
  if (a != std::string_view::npos) {
    rest.remove_prefix(a + 1);
    const std::size_t b = rest.find('\n');
    chunk.context_before = std::string(rest.substr(0, b));
    if (b != std::string_view::npos) chunk.context_after = std::string(rest.substr(b + 1));
  }

  // The connection lives for the whole process and serves every input, which is why the table is
  // emptied before each insert.
  static platform::sqlite::Connection* conn = [] {
    auto c = platform::sqlite::Connection::open(":memory:");
    auto* out = new platform::sqlite::Connection(std::move(*c));
    (void)vector_db::chunk_terms::create_table(*out);
    return out;
  }();
  (void)conn->execute_batch(std::string("DELETE FROM ") + vector_db::chunk_terms::kTable);
  {
    // The row id is fixed at 1, so a row left from the previous input would make this insert fail.
    auto st = conn->prepare(std::string("INSERT INTO ") + vector_db::chunk_terms::kTable + " (rowid, terms) VALUES (1, ?1)");
    check(st.ok(), "insert prepares");
    const std::string text = vector_db::chunk_terms::index_text(chunk);
    check(st->bind_text(1, text).ok() && st->run().ok(), "index text inserts");
  }
  for (bool strict : {false, true}) {
    auto scratch = vector_db::search::build_hybrid_keyword_scratch(query, strict, 10, std::nullopt,
                                                                   vector_db::search::HyphenTail::AllTrailing);
    if (!scratch) return 0;
    const auto expr = vector_db::chunk_terms::match_expression(*scratch);
    // Without an expression there is nothing to compare. An empty expression is different: it
    // names no row, so the matcher must then refuse the chunk.
    if (!expr) continue;
    bool named = false;
    if (!expr->empty()) {
      auto st = conn->prepare(std::string("SELECT rowid FROM ") + vector_db::chunk_terms::kTable + " WHERE " +
                              vector_db::chunk_terms::kTable + " MATCH ?1");
      check(st.ok() && st->bind_text(1, *expr).ok(), "expression binds");
      auto row = st->step();
      check(row.ok(), "the index accepts the expression");
      named = *row;
    }
    auto view = vector_db::hybrid_keyword_scratch::ChunkKeywordLowerCache::from_chunk_light(chunk);
    // The check runs one way: the index may name a chunk the matcher refuses, but must not miss
    // one it accepts.
    if (scratch->matches(view, view.content_lower())) check(named, "a chunk the matcher accepts is named");
  }
  return 0;
}
