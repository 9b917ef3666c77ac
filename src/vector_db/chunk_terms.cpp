#include "vector_db/chunk_terms.h"

#include <algorithm>

#include "platform/fs.h"
#include "platform/sqlite.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "vector_db/hybrid_keyword_scratch.h"
#include "vector_db/file_jobs.h"
#include "vector_db/storage.h"
#include "vector_db/storage_internal.h"
#include "vector_db/utils.h"

namespace vector_db::chunk_terms {

using platform::Result;
using platform::err;
using platform::sqlite::Connection;
using platform::sqlite::Transaction;

namespace {

namespace uni = platform::unicode;

enum class CharClass { Separator, Term, Alone };

// Ideographs and kana stand alone: runs of them have no spaces, and a query
// word of them is found anywhere inside such a run.
bool stands_alone(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || uni::is_cjk_ideograph_or_ext_b(cp);
}

// Alphabetic characters and decimal digits: alphanumeric, and regex word
// characters (which other numbers, such as superscripts, are not).
bool term_char(char32_t cp) {
  return uni::is_alphabetic(cp) || uni::general_category(cp) == uni::Category::Nd;
}

CharClass class_of(char32_t cp) {
  if (cp < 0x80) {
    const bool term = (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z');
    return term ? CharClass::Term : CharClass::Separator;
  }
  if (stands_alone(cp)) return CharClass::Alone;
  return term_char(cp) ? CharClass::Term : CharClass::Separator;
}

// One piece of a text as the index cuts it.
struct Piece {
  std::string_view text;
  bool alone = false;        // an ideograph or kana, a term by itself
  bool bounded_left = false;  // a separator or a lone character stands just before it
  bool bounded_right = false;
};

// Cuts `s` into its runs of term characters and lone characters. A run at
// the very start (end) of `s` is bounded there only when `left` (`right`)
// says the text around `s` has no term character there.
std::vector<Piece> pieces_of(std::string_view s, bool left, bool right) {
  std::vector<Piece> out;
  std::size_t run_start = std::string_view::npos;
  bool bounded = left;
  auto close_run = [&](std::size_t end, bool right_bound) {
    if (run_start == std::string_view::npos) return;
    out.push_back({s.substr(run_start, end - run_start), false, bounded, right_bound});
    run_start = std::string_view::npos;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    const char32_t cp = static_cast<unsigned char>(s[i]) < 0x80 ? static_cast<unsigned char>(s[i])
                                                                : platform::text::decode_at(s, i, &len);
    switch (class_of(cp)) {
      case CharClass::Term:
        if (run_start == std::string_view::npos) run_start = i;
        break;
      case CharClass::Alone:
        close_run(i, true);
        out.push_back({s.substr(i, len), true, true, true});
        bounded = true;
        break;
      case CharClass::Separator:
        close_run(i, true);
        bounded = true;
        break;
    }
    i += len;
  }
  close_run(s.size(), right);
  return out;
}

// The characters of a text in reverse order.
std::string reversed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    out.append(s.substr(start, end - start));
    end = start;
  }
  return out;
}

// The text without its last (first) character.
std::string_view without_last(std::string_view t) {
  std::size_t end = t.size();
  if (end == 0) return t;
  --end;
  while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
  return t.substr(0, end);
}
std::string_view without_first(std::string_view t) {
  if (t.empty()) return t;
  std::size_t len = 1;
  platform::text::decode_at(t, 0, &len);
  return t.substr(len);
}

// The first `n` characters of a text (all of it when shorter).
std::string_view first_chars(std::string_view t, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < t.size(); ++i) {
    std::size_t len = 1;
    platform::text::decode_at(t, at, &len);
    at += len;
  }
  return t.substr(0, at);
}

// The three entries of a term in the index's stream, in order.
std::string head_entry(std::string_view t) { return std::string(kHeadMark) + std::string(without_last(t)); }
std::string back_entry(std::string_view t) { return std::string(kEndMark) + reversed(without_first(t)); }

// The terms a chunk holding `s` has at consecutive places of its term
// stream, as index phrases (any of which a chunk holding `s` matches):
// `left` / `right` say that the character before / after `s` in the chunk
// is certainly not a term character. A first run not bounded on the left is
// that term, or ends a longer one (whose backward entry starts with it
// backwards); a last run not bounded on the right is that term, or starts a
// longer one (whose head entry starts with it). Nothing when `s` says
// nothing: one run bounded on neither side (it may stand inside a longer
// term), or no run at all.
std::optional<std::vector<std::string>> phrases_of(std::string_view s, bool left, bool right) {
  std::vector<Piece> pieces = pieces_of(s, left, right);
  // A one-character start or end of a term matches nearly every chunk and
  // costs the index a long merge: the phrases go without it.
  auto one_char = [](const Piece& p) { return !p.alone && platform::text::char_count(p.text) < 2; };
  if (!pieces.empty() && !pieces.back().bounded_right && one_char(pieces.back())) {
    pieces.pop_back();
    if (!pieces.empty()) pieces.back().bounded_right = true;  // followed by a separator within `s`
  }
  if (!pieces.empty() && !pieces.front().bounded_left && one_char(pieces.front())) {
    pieces.erase(pieces.begin());
    if (!pieces.empty()) pieces.front().bounded_left = true;
  }
  if (pieces.empty()) return std::nullopt;
  if (pieces.size() == 1 && !pieces[0].bounded_left && !pieces[0].bounded_right) return std::nullopt;

  // A prefix is read from the index's kept starts, cut to their length,
  // when the phrase is that prefix alone: its rows come in order, as far as
  // they are needed. Beside other terms a cut prefix would name far more
  // rows where all of them stand (every term ending in "ing" for "using"),
  // and each costs a look at their places, so a longer prefix stays whole:
  // the few terms that start with it are merged first.
  const bool alone = pieces.size() == 1;
  auto token = [alone](std::string_view text, bool prefix) {
    if (!prefix) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(alone ? first_chars(text, kPrefixChars) : text) + "\"*";
  };
  const bool open_start = !pieces.front().bounded_left;
  const bool open_end = !pieces.back().bounded_right;
  std::vector<std::string> out;
  for (int longer_start = 0; longer_start <= (open_start ? 1 : 0); ++longer_start) {
    for (int longer_end = 0; longer_end <= (open_end ? 1 : 0); ++longer_end) {
      std::vector<std::string> tokens;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::string_view t = pieces[k].text;
        const bool first = k == 0, last = k + 1 == pieces.size();
        if (first && longer_start) {
          tokens.push_back(token(std::string(kEndMark) + reversed(t), true));
          continue;
        }
        if (last && longer_end) {
          tokens.push_back(token(std::string(kHeadMark) + std::string(t), true));
          continue;
        }
        // The term itself, with the entries around it that join it to the
        // next and previous terms of the phrase.
        if (!first) tokens.push_back(token(head_entry(t), false));
        tokens.push_back(token(t, false));
        if (!last) tokens.push_back(token(back_entry(t), false));
      }
      std::string phrase;
      for (const auto& tk : tokens) phrase += (phrase.empty() ? "" : " + ") + tk;
      out.push_back(std::move(phrase));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> terms_of_lowered(std::string_view lowered) {
  std::vector<std::string_view> out;
  for (const Piece& p : pieces_of(lowered, true, true)) out.push_back(p.text);
  return out;
}

std::string index_text(const VectorChunk& chunk) {
  const ChunkSearchTexts texts = ChunkSearchTexts::lowered(chunk);
  const std::vector<std::string_view> terms = terms_of_lowered(texts.full_lower());
  std::string out;
  std::size_t bytes = 0;
  for (auto t : terms) bytes += 3 * t.size() + kHeadMark.size() + kEndMark.size() + 3;
  out.reserve(bytes);
  for (auto t : terms) {
    if (!out.empty()) out.push_back(' ');
    out.append(kHeadMark);
    out.append(without_last(t));
    out.push_back(' ');
    out.append(t);
    out.push_back(' ');
    out.append(kEndMark);
    out.append(reversed(without_first(t)));
  }
  return out;
}

std::optional<std::string> match_expression(const hybrid_keyword_scratch::HybridKeywordScratch& s) {
  if (s.words.empty()) return std::string();
  const std::string& j = s.joined_words;
  // Each way the matcher can accept a chunk, as the phrase it needs; none
  // when some way needs nothing the index can name.
  std::vector<std::string> ways;
  bool unnamed = false;
  auto way = [&](std::string_view text, bool left, bool right) {
    auto phrases = phrases_of(text, left, right);
    if (!phrases) {
      unnamed = true;
      return;
    }
    for (auto& phrase : *phrases) {
      if (std::find(ways.begin(), ways.end(), phrase) == ways.end()) ways.push_back(std::move(phrase));
    }
  };
  if (s.phrase_words.size() >= 2) {
    // The words whole (between word boundaries; a CJK word anywhere) with
    // separators between them: consecutive terms.
    if (s.phrase_regex) way(j, !utils::is_cjk_word(s.words.front()), !utils::is_cjk_word(s.words.back()));
    if (s.allow_prefix_matching) way(s.collapsed_query, false, false);
  } else if (s.proper_noun) {
    // Whole, or with its '-' and '_' as any run of separators: the same terms.
    if (s.proper_exact_regex || s.proper_flexible_regex) way(j, true, true);
    if (s.proper_hyphen_regex) {
      // `\b` base "-r" `\w*\b`, base being the word without its trailing
      // "-r"s, or `\b` word `\w*\b`: the start is a boundary, the end may
      // run on inside a term.
      std::string_view base(j);
      if (base.ends_with("-r")) {
        while (base.ends_with("-r")) base.remove_suffix(2);
        way(std::string(base) + "-r", true, false);
      } else {
        way(j, true, false);
      }
    }
    if (utils::is_cjk_word(j)) way(j, false, false);
  } else {
    if (s.common_exact_regex || (s.common_flexible_regex && j.find_first_of("-_") != std::string::npos)) {
      way(j, true, true);
    }
    // `\b` word `\w*`, or a token (alphanumerics, '-', '_') that starts with the word.
    if (s.prefix_regex || (s.allow_prefix_matching && j.size() >= 2)) way(j, true, false);
    if (utils::is_cjk_word(j)) way(j, false, false);
  }
  if (unnamed) return std::nullopt;
  std::string expr;
  for (std::size_t i = 0; i < ways.size(); ++i) {
    if (i > 0) expr += " OR ";
    expr += "(" + ways[i] + ")";
  }
  return expr;
}

// ------------------------------------------------------------ the table

bool table_exists(Connection& conn) {
  auto st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st || !st->bind_text(1, kTable)) return false;
  auto row = st->step();
  return row && *row;
}

std::string drop_tables_sql() {
  std::string sql;
  for (const char* old : kObsoleteTables) sql += std::string("DROP TABLE IF EXISTS ") + old + ";";
  return sql + "DROP TABLE IF EXISTS " + kTable + ";";
}

Result<void> create_table(Connection& conn) {
  return conn.execute_batch(std::string("CREATE VIRTUAL TABLE IF NOT EXISTS ") + kTable +
                            " USING fts5(terms, content='', tokenize='ascii', prefix='" +
                            std::to_string(kPrefixChars - 1) + " " + std::to_string(kPrefixChars) + "')");
}

std::int64_t read_upto(Connection& conn) {
  auto v = conn.query_text(std::string("SELECT value FROM library_kv WHERE key = '") + kUptoKey + "'");
  if (!v || !*v) return 0;
  auto n = storage::parse_u64_decimal(**v);
  if (!n || *n > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return static_cast<std::int64_t>(*n);
}

namespace {

std::int64_t max_rowid(Connection& conn) {
  auto n = conn.query_int64("SELECT COALESCE(MAX(rowid), 0) FROM vector_chunks");
  return n ? *n : 0;
}

Result<void> write_upto(Connection& conn, std::int64_t upto) {
  auto st = conn.prepare("INSERT OR REPLACE INTO library_kv (key, value) VALUES (?1, ?2)");
  if (!st) return st.take_error();
  if (auto r = st->bind_text(1, kUptoKey); !r) return r;
  if (auto r = st->bind_text(2, std::to_string(upto)); !r) return r;
  return st->run();
}

Result<void> insert_terms(Connection& conn, std::int64_t rowid, const std::string& text) {
  auto st = conn.prepare(std::string("INSERT INTO ") + kTable + " (rowid, terms) VALUES (?1, ?2)");
  if (!st) return st.take_error();
  if (auto r = st->bind_int64(1, rowid); !r) return r;
  if (auto r = st->bind_text_unowned(2, text); !r) return r;
  return st->run();
}

// Indexes up to `limit` rows past `upto`, in rowid order: how many, and the last rowid.
Result<std::pair<std::size_t, std::int64_t>> index_rows_after(Connection& conn, std::int64_t upto, std::size_t limit) {
  auto st = conn.prepare(
      "SELECT rowid, content, context_before, context_after FROM vector_chunks WHERE rowid > ?1 "
      "ORDER BY rowid LIMIT ?2");
  if (!st) return err("chunk terms read: " + st.error());
  (void)st->bind_int64(1, upto);
  (void)st->bind_int64(2, static_cast<std::int64_t>(limit));
  std::size_t rows = 0;
  std::int64_t last = upto;
  for (;;) {
    auto row = st->step();
    if (!row) return err("chunk terms read: " + row.error());
    if (!*row) break;
    VectorChunk c;
    last = st->column_int64(0);
    c.content = std::string(st->column_text(1));
    if (st->column_type(2) != platform::sqlite::ValueType::Null) c.context_before = std::string(st->column_text(2));
    if (st->column_type(3) != platform::sqlite::ValueType::Null) c.context_after = std::string(st->column_text(3));
    if (auto r = insert_terms(conn, last, index_text(c)); !r) return err("chunk terms insert: " + r.error());
    ++rows;
  }
  return std::pair<std::size_t, std::int64_t>(rows, last);
}

}  // namespace

Result<Writer> Writer::begin(Connection& conn) {
  Writer w;
  if (!table_exists(conn)) return w;
  w.conn_ = &conn;
  w.upto_ = read_upto(conn);
  const std::int64_t top = max_rowid(conn);
  w.caught_up_ = w.upto_ >= top;
  // A short stretch of rows that nothing indexed yet (written by another
  // program, or before the index was built) is indexed here, so that the
  // watermark keeps up with the writes; a long one is left to `build`.
  if (!w.caught_up_ && top - w.upto_ <= kInlineCatchUpRows) {
    auto caught = index_rows_after(conn, w.upto_, kInlineCatchUpRows);
    if (!caught) return caught.take_error();
    w.caught_up_ = true;
  }
  return w;
}

Result<void> Writer::add(std::int64_t rowid, const VectorChunk& chunk) {
  if (!conn_) return {};
  if (auto r = insert_terms(*conn_, rowid, index_text(chunk)); !r) return err("chunk terms: " + r.error());
  return {};
}

Result<void> Writer::finish() {
  if (!conn_ || !caught_up_) return {};
  const std::int64_t top = max_rowid(*conn_);
  if (top <= upto_) return {};
  if (auto r = write_upto(*conn_, top); !r) return err("chunk terms: " + r.error());
  upto_ = top;
  return {};
}

Result<void> build(const std::filesystem::path& db_path, std::size_t batch_rows) {
  if (!platform::fs::metadata_readable(db_path)) return {};
  // Never creates the file: a library deleted meanwhile stays deleted.
  auto conn = storage::get_existing_connection(db_path);
  if (!conn) return err("chunk terms open: " + conn.error());
  for (;;) {
    auto tx = Transaction::begin(*conn, Transaction::Kind::Immediate);
    if (!tx) return err("chunk terms begin: " + tx.error());
    auto has_chunks = conn->query_int64(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'vector_chunks'");
    if (!has_chunks || *has_chunks == 0) return {};
    if (auto r = conn->execute_batch(storage::kCreateLibraryKv); !r) return err("chunk terms kv: " + r.error());
    std::int64_t upto = 0;
    if (!table_exists(*conn)) {
      // A watermark left from an earlier table says nothing of this one.
      if (auto r = conn->execute_batch(drop_tables_sql()); !r) return err("chunk terms drop: " + r.error());
      if (auto r = create_table(*conn); !r) return err("chunk terms create: " + r.error());
      if (auto r = write_upto(*conn, 0); !r) return err("chunk terms watermark: " + r.error());
    } else {
      upto = read_upto(*conn);
    }
    auto batch = index_rows_after(*conn, upto, batch_rows);
    if (!batch) return batch.take_error();
    const auto [rows, last] = *batch;
    if (rows > 0) {
      if (auto r = write_upto(*conn, last); !r) return err("chunk terms watermark: " + r.error());
    }
    if (auto r = tx->commit(); !r) return err("chunk terms commit: " + r.error());
    if (rows < batch_rows) return {};
  }
}

void schedule_build(const std::filesystem::path& db_path) {
  file_jobs::run_once_per_file("chunk-terms", "[vector_db] chunk terms index: ", db_path,
                               [](const std::filesystem::path& p) { return build(p); });
}

}  // namespace vector_db::chunk_terms
