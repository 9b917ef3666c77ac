// The citation records, their stored form, the citation read and save, and
// the two table rebuilds of the schema set-up.

#include "stories_db/citations.h"

#include <array>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>

#include "platform/sqlite.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "stories_db/schema_sql.h"
#include "stories_db/stories_db.h"
#include "stories_db/text.h"
#include "stories_db/workspace.h"
#include "app/app_log.h"

namespace stories_db {

using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using platform::json::Value;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::ValueType;

// The match is exact and case-sensitive. The same six names stand in the CASE of
// rebuild_citation_settings_sql(), which turns other stored styles into 'apa' or 'numeric'; a
// style added here has to be added there too, or a rebuild would replace it.
bool is_valid_citation_style(std::string_view style) {
  static constexpr std::array<std::string_view, 6> kStyles = {"numeric", "apa", "chicago",
                                                              "harvard", "ieee", "mla"};
  for (std::string_view s : kStyles) {
    if (s == style) return true;
  }
  return false;
}

// ------------------------------------------------------------------ JSON

void write_json(std::string& out, const CitationAuthor& v) {
  // The decode_json overload for this record reads these names back, also for the author lists
  // stored in the database, so a name changed on one side only would make existing lists
  // unreadable.
  ObjectWriter(out)
      .field("displayName", v.display_name)
      .nullable("familyName", v.family_name)
      .nullable("givenName", v.given_name)
      .end();
}

void write_json(std::string& out, const StoryReference& v) {
  // This is the order of the JSON text. The stored columns differ: pmid, pmcid and the mesh terms
  // come last there, and decode_reference_row() and the insert follow the stored order.
  ObjectWriter(out)
      .field("id", v.id)
      .field("documentId", v.document_id)
      .nullable("libraryName", v.library_name)
      .field("sourceDocumentId", v.source_document_id)
      .nullable("sourceFilePath", v.source_file_path)
      .nullable("sourceFingerprint", v.source_fingerprint)
      .field("title", v.title)
      .field("authors", v.authors)
      .nullable("year", v.year)
      .nullable("doi", v.doi)
      .nullable("journal", v.journal)
      .nullable("volume", v.volume)
      .nullable("pages", v.pages)
      .nullable("pmid", v.pmid)
      .nullable("pmcid", v.pmcid)
      .field("meshTerms", v.mesh_terms)
      .nullable("metadataSource", v.metadata_source)
      .nullable("matchConfidence", v.match_confidence)
      .field("metadataConfirmed", v.metadata_confirmed)
      .field("orderIndex", v.order_index)
      .field("createdAt", v.created_at)
      .field("updatedAt", v.updated_at)
      .end();
}

void write_json(std::string& out, const StoryCitation& v) {
  // Three names differ from the table's columns: documentId is story_id, quote is quote_text and
  // status is link_status.
  ObjectWriter(out)
      .field("id", v.id)
      .field("documentId", v.document_id)
      .field("referenceId", v.reference_id)
      .nullable("chunkId", v.chunk_id)
      .nullable("byteStart", v.byte_start)
      .nullable("byteEnd", v.byte_end)
      .nullable("pageNumber", v.page_number)
      .field("quote", v.quote)
      .nullable("contextBefore", v.context_before)
      .nullable("contextAfter", v.context_after)
      .nullable("status", v.status)
      .field("createdAt", v.created_at)
      .end();
}

void write_json(std::string& out, const StoryCitationState& v) {
  ObjectWriter(out)
      .field("style", v.style)
      .field("references", v.references)
      .field("occurrences", v.occurrences)
      .end();
}

namespace {

// These records are JSON objects only: the array form that other records
// accept would let a list of values slip into the wrong members.
Result<void> read_object(RecordReader& reader, const Value& v, std::string_view record) {
  if (!v.is_object()) return platform::json::invalid_type(v, record);
  return reader.read(v);
}

}  // namespace

Result<CitationAuthor> decode_json(const Value& v, CitationAuthor*) {
  // The number passed to required or optional is the position of the name in this list, so 0 is
  // displayName. A name put in the middle shifts the numbers after it.
  RecordReader r("struct CitationAuthor", {"displayName", "familyName", "givenName"});
  VORELLE_TRY(read_object(r, v, "struct CitationAuthor"));
  CitationAuthor a;
  VORELLE_TRY(r.required(0, a.display_name));
  VORELLE_TRY(r.optional(1, a.family_name));
  VORELLE_TRY(r.optional(2, a.given_name));
  return a;
}

Result<StoryReference> decode_json(const Value& v, StoryReference*) {
  // These positions are not the column indexes of decode_reference_row(): metadataSource is 16
  // here and column 13 there.
  RecordReader r("struct StoryReference",
                 {"id", "documentId", "libraryName", "sourceDocumentId", "sourceFilePath",
                  "sourceFingerprint", "title", "authors", "year", "doi", "journal", "volume", "pages",
                  "pmid", "pmcid", "meshTerms", "metadataSource", "matchConfidence",
                  "metadataConfirmed", "orderIndex", "createdAt", "updatedAt"});
  VORELLE_TRY(read_object(r, v, "struct StoryReference"));
  StoryReference s;
  VORELLE_TRY(r.required(0, s.id));
  VORELLE_TRY(r.required(1, s.document_id));
  VORELLE_TRY(r.optional(2, s.library_name));
  VORELLE_TRY(r.required(3, s.source_document_id));
  VORELLE_TRY(r.optional(4, s.source_file_path));
  VORELLE_TRY(r.optional(5, s.source_fingerprint));
  VORELLE_TRY(r.required(6, s.title));
  VORELLE_TRY(r.required(7, s.authors));
  VORELLE_TRY(r.optional(8, s.year));
  VORELLE_TRY(r.optional(9, s.doi));
  VORELLE_TRY(r.optional(10, s.journal));
  VORELLE_TRY(r.optional(11, s.volume));
  VORELLE_TRY(r.optional(12, s.pages));
  VORELLE_TRY(r.optional(13, s.pmid));
  VORELLE_TRY(r.optional(14, s.pmcid));
  // Left out means an empty list; given, it must be a list (null is refused).
  if (v.find("meshTerms") != nullptr) VORELLE_TRY(r.required(15, s.mesh_terms));
  VORELLE_TRY(r.optional(16, s.metadata_source));
  VORELLE_TRY(r.optional(17, s.match_confidence));
  VORELLE_TRY(r.required(18, s.metadata_confirmed));
  VORELLE_TRY(r.required(19, s.order_index));
  VORELLE_TRY(r.required(20, s.created_at));
  VORELLE_TRY(r.required(21, s.updated_at));
  return s;
}

Result<StoryCitation> decode_json(const Value& v, StoryCitation*) {
  RecordReader r("struct StoryCitation",
                 {"id", "documentId", "referenceId", "chunkId", "byteStart", "byteEnd", "pageNumber",
                  "quote", "contextBefore", "contextAfter", "status", "createdAt"});
  VORELLE_TRY(read_object(r, v, "struct StoryCitation"));
  StoryCitation c;
  VORELLE_TRY(r.required(0, c.id));
  VORELLE_TRY(r.required(1, c.document_id));
  VORELLE_TRY(r.required(2, c.reference_id));
  VORELLE_TRY(r.optional(3, c.chunk_id));
  VORELLE_TRY(r.optional(4, c.byte_start));
  VORELLE_TRY(r.optional(5, c.byte_end));
  VORELLE_TRY(r.optional(6, c.page_number));
  VORELLE_TRY(r.required(7, c.quote));
  VORELLE_TRY(r.optional(8, c.context_before));
  VORELLE_TRY(r.optional(9, c.context_after));
  VORELLE_TRY(r.optional(10, c.status));
  VORELLE_TRY(r.required(11, c.created_at));
  return c;
}

Result<StoryCitationState> decode_json(const Value& v, StoryCitationState*) {
  RecordReader r("struct StoryCitationState", {"style", "references", "occurrences"});
  VORELLE_TRY(read_object(r, v, "struct StoryCitationState"));
  StoryCitationState s;
  VORELLE_TRY(r.required(0, s.style));
  VORELLE_TRY(r.required(1, s.references));
  VORELLE_TRY(r.required(2, s.occurrences));
  return s;
}

// ------------------------------------------------------------------ stored form

namespace {

// One list serves the read, the insert and the table rebuild. The indexes in
// decode_reference_row() and the bindings of the insert both count on its order.
constexpr std::string_view kReferenceColumns = schema_sql::kReferenceColumnNames;

// Used for the SELECT and the INSERT. The order fixes the indexes 0 to 11 in decode_citation_row()
// and the parameters ?1 to ?12 of the insert, so the three have to change together.
constexpr std::string_view kCitationColumns =
    "id, story_id, reference_id, chunk_id, byte_start, byte_end, page_number, quote_text, "
    "context_before, context_after, link_status, created_at";

// Typed column reads: a value that cannot be read as the member's type is an
// error naming the column.
Result<void> column(const Statement& s, int i, std::string& out) {
  auto v = s.get_text(i);
  if (!v) return v.take_error();
  out = std::move(v).value();
  return {};
}
Result<void> column(const Statement& s, int i, std::optional<std::string>& out) {
  auto v = s.get_optional_text(i);
  if (!v) return v.take_error();
  out = std::move(v).value();
  return {};
}
// SQLite integers have up to 64 bits, and a plain cast to a narrower member would change the value
// without notice. For a 32-bit unsigned member 4294967295 passes, while 4294967296 is refused with
// an error that gives the value and the zero-based index.
template <class Int>
Result<Int> in_range(const Statement& s, int i) {
  auto v = s.get_int64(i);
  if (!v) return v.take_error();
  const std::int64_t x = *v;
  bool fits = false;
  if constexpr (std::is_signed_v<Int>) {
    fits = x >= std::numeric_limits<Int>::min() && x <= std::numeric_limits<Int>::max();
  } else {
    // The sign is tested first, because the cast would turn -1 into a huge positive number.
    fits = x >= 0 && static_cast<std::uint64_t>(x) <= std::numeric_limits<Int>::max();
  }
  if (!fits) return err("Integer " + std::to_string(x) + " out of range at index " + std::to_string(i));
  return static_cast<Int>(x);
}
// bool is excluded because it has its own overload below, where any value but 0 means true; the
// range test would refuse a stored 2.
template <class Int>
Result<void> column(const Statement& s, int i, Int& out)
  requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
{
  auto v = in_range<Int>(s, i);
  if (!v) return v.take_error();
  out = *v;
  return {};
}
template <class Int>
Result<void> column(const Statement& s, int i, std::optional<Int>& out)
  requires std::is_integral_v<Int>
{
  // NULL is caught before in_range(), which reads an integer; the member is cleared so that absent
  // stays apart from 0.
  if (s.column_type(i) == ValueType::Null) {
    out.reset();
    return {};
  }
  auto v = in_range<Int>(s, i);
  if (!v) return v.take_error();
  out = *v;
  return {};
}
Result<void> column(const Statement& s, int i, std::optional<double>& out) {
  // A whole number may be stored as an integer, so a stored 1 is accepted as 1.0. Text and blobs
  // are errors, which make read_rows() leave out the row.
  switch (s.column_type(i)) {
    case ValueType::Null: out.reset(); return {};
    case ValueType::Integer:
    case ValueType::Real: out = s.column_double(i); return {};
    default: return err(s.invalid_type_message(i));
  }
}
Result<void> column(const Statement& s, int i, bool& out) {
  auto v = s.get_int64(i);
  if (!v) return v.take_error();
  out = *v != 0;
  return {};
}

// A text member that reads as absent when the value is not text.
std::optional<std::string> lenient_text(const Statement& s, int i) {
  // NULL, numbers and blobs all read as absent. This serves pmid, pmcid and the mesh terms, where
  // an odd value costs one member and not the whole row.
  if (s.column_type(i) != ValueType::Text) return std::nullopt;
  return std::string(s.column_text(i));
}

// Has no error result: a missing text, a text that is not JSON and JSON that does not decode as a
// list of T all give an empty list. The reference then stays readable, only without its authors or
// mesh terms.
template <class T>
std::vector<T> parse_list_or_empty(const std::optional<std::string>& text) {
  if (!text) return {};
  auto v = platform::json::parse(*text);
  if (!v) return {};
  auto list = platform::json::decode<std::vector<T>>(*v);
  if (!list) return {};
  return std::move(list).value();
}

// The indexes follow kReferenceColumns and not the JSON order. Columns 0 to 18 are strict, so one
// unreadable value rejects the row, while 19 to 21 are lenient. The authors are a mix: the column
// has to be readable text, but a broken list inside it only leaves the authors empty.
Result<StoryReference> decode_reference_row(const Statement& s) {
  StoryReference r;
  std::string authors_json;
  VORELLE_TRY(column(s, 0, r.id));
  VORELLE_TRY(column(s, 1, r.document_id));
  VORELLE_TRY(column(s, 2, r.library_name));
  VORELLE_TRY(column(s, 3, r.source_document_id));
  VORELLE_TRY(column(s, 4, r.source_file_path));
  VORELLE_TRY(column(s, 5, r.source_fingerprint));
  VORELLE_TRY(column(s, 6, r.title));
  VORELLE_TRY(column(s, 7, authors_json));
  VORELLE_TRY(column(s, 8, r.year));
  VORELLE_TRY(column(s, 9, r.doi));
  VORELLE_TRY(column(s, 10, r.journal));
  VORELLE_TRY(column(s, 11, r.volume));
  VORELLE_TRY(column(s, 12, r.pages));
  VORELLE_TRY(column(s, 13, r.metadata_source));
  VORELLE_TRY(column(s, 14, r.match_confidence));
  VORELLE_TRY(column(s, 15, r.metadata_confirmed));
  VORELLE_TRY(column(s, 16, r.order_index));
  VORELLE_TRY(column(s, 17, r.created_at));
  VORELLE_TRY(column(s, 18, r.updated_at));
  r.pmid = lenient_text(s, 19);
  r.pmcid = lenient_text(s, 20);
  r.mesh_terms = parse_list_or_empty<std::string>(lenient_text(s, 21));
  r.authors = parse_list_or_empty<CitationAuthor>(authors_json);
  return r;
}

Result<StoryCitation> decode_citation_row(const Statement& s) {
  StoryCitation c;
  VORELLE_TRY(column(s, 0, c.id));
  VORELLE_TRY(column(s, 1, c.document_id));
  VORELLE_TRY(column(s, 2, c.reference_id));
  VORELLE_TRY(column(s, 3, c.chunk_id));
  VORELLE_TRY(column(s, 4, c.byte_start));
  VORELLE_TRY(column(s, 5, c.byte_end));
  VORELLE_TRY(column(s, 6, c.page_number));
  VORELLE_TRY(column(s, 7, c.quote));
  VORELLE_TRY(column(s, 8, c.context_before));
  VORELLE_TRY(column(s, 9, c.context_after));
  VORELLE_TRY(column(s, 10, c.status));
  VORELLE_TRY(column(s, 11, c.created_at));
  return c;
}

// Reads every row of one document from a table. A row that cannot be decoded
// is left out with a log line; a query that fails part-way fails the read,
// so a caller never works on a silently shortened list.
template <class T>
Result<std::vector<T>> read_rows(Connection& conn, std::string_view table, std::string_view columns,
                                 std::string_view order, std::string_view what, const std::string& id,
                                 Result<T> (*decode)(const Statement&), std::string_view prepare_context,
                                 std::string_view query_context) {
  // Only the document id is bound. The table, the columns and the order become part of the
  // statement text, as SQL has no parameters for names, so callers have to pass fixed strings and
  // not input. The rowid goes last, which leaves the decoders' indexes unchanged.
  std::string sql = "SELECT ";
  sql.append(columns).append(", rowid FROM ").append(table).append(" WHERE story_id = ?1 ORDER BY ");
  sql.append(order);
  auto st = conn.prepare(sql);
  if (!st) return err(std::string(prepare_context) + st.error());
  if (auto b = st->bind_text(1, id); !b) return err(std::string(query_context) + b.error());
  // The rowid identifies a bad row in the log even when its id column is the one that cannot be
  // read. For the citations, 12 columns and the rowid make 13, so its index is 12.
  const int rowid_column = st->column_count() - 1;
  std::vector<T> out;
  for (;;) {
    auto more = st->step();
    if (!more) return err(std::string(query_context) + more.error());
    if (!*more) break;
    auto row = decode(*st);
    if (!row) {
      app::app_log::app_log("[stories] Left out unreadable " + std::string(what) + " row " +
                                  std::to_string(st->column_int64(rowid_column)) + " of document " + id +
                                  ": " + row.error());
      continue;
    }
    out.push_back(std::move(row).value());
  }
  return out;
}

// Unlike the two lists, the style does not make the read fail: an error, a missing row or a value
// that is not text gives the default. A stored text is returned as it stands.
std::string read_style(Connection& conn, const std::string& id) {
  auto st = conn.prepare("SELECT style FROM story_citation_settings WHERE story_id = ?1");
  if (!st || !st->bind_text(1, id)) return std::string(kDefaultCitationStyle);
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != ValueType::Text) return std::string(kDefaultCitationStyle);
  return std::string(st->column_text(0));
}

}  // namespace

Result<StoryCitationState> get_story_citation_state_from_conn(Connection& conn, const std::string& id) {
  StoryCitationState state;
  state.style = read_style(conn, id);
  auto refs = read_rows<StoryReference>(conn, "story_references", kReferenceColumns,
                                        "order_index ASC, created_at ASC", "reference", id,
                                        decode_reference_row, "Prepare references: ", "Query references: ");
  if (!refs) return refs.take_error();
  state.references = std::move(refs).value();
  auto occs = read_rows<StoryCitation>(conn, "story_citations", kCitationColumns, "created_at ASC",
                                       "citation", id, decode_citation_row, "Prepare citations: ",
                                       "Query citations: ");
  if (!occs) return occs.take_error();
  state.occurrences = std::move(occs).value();
  return state;
}

Result<StoryCitationState> get_story_citation_state(const std::string& id) {
  // The lease has to stay in scope as long as `conn` is used, since `conn` is a reference reached
  // through it.
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  return get_story_citation_state_from_conn(conn, id);
}

// ------------------------------------------------------------------ writing

namespace {

// Runs one prepared statement with its bindings; the first failure wins.
class Binder {
 public:
  // Each call binds the next parameter, so the order of the calls has to match ?1, ?2 and so on. A
  // Binder serves one run; making a new one for each row starts the count again.
  explicit Binder(Statement& st) : st_(st) {}
  Binder& text(std::string_view v) { return add(st_.bind_text(++i_, v)); }
  Binder& opt_text(const std::optional<std::string>& v) { return add(st_.bind_optional_text(++i_, v)); }
  Binder& int64(std::int64_t v) { return add(st_.bind_int64(++i_, v)); }
  template <class Int>
  Binder& opt_int(const std::optional<Int>& v) {
    // The null is bound explicitly: SQLite keeps bindings when a statement is reset, so a skipped
    // parameter could still hold the previous row's value.
    if (!v) return add(st_.bind_null(++i_));
    return add(st_.bind_int64(++i_, static_cast<std::int64_t>(*v)));
  }
  Binder& opt_double(const std::optional<double>& v) {
    if (!v) return add(st_.bind_null(++i_));
    return add(st_.bind_double(++i_, *v));
  }
  Result<void> run() {
    // After a failed binding the statement is not run at all, so no row with a missing value is
    // written.
    if (!result_) return result_;
    auto r = st_.run();
    // Reset after success and failure alike, so the same prepared statement can take the next row.
    st_.reset();
    return r;
  }

 private:
  Binder& add(Result<void> r) {
    if (result_ && !r) result_ = std::move(r);
    return *this;
  }
  Statement& st_;
  int i_ = 0;
  Result<void> result_;
};

}  // namespace

// Replaces the whole citation state of a document along with its content: stored rows that are not
// in the lists are gone afterwards. It opens no transaction itself, so the caller needs one around
// it; a failure after the deletes would otherwise leave the document without its references and
// citations.
Result<void> write_story_citation_state(Connection& conn, const std::string& id, const std::string& content,
                                        const std::string& style, const std::vector<StoryReference>& references,
                                        const std::vector<StoryCitation>& occurrences, std::int64_t now) {
  const std::string title = extract_title(content);
  const std::uint32_t words = word_count(content);
  {
    auto st = conn.prepare(
        "UPDATE stories SET content = ?1, title = ?2, word_count = ?3, reading_time_min = ?4, "
        "updated_at = ?5 WHERE id = ?6");
    if (!st) return err("Update story with citations: " + st.error());
    auto r = Binder(*st).text(content).text(title).int64(words).int64(reading_time_minutes(words)).int64(now).text(id).run();
    if (!r) return err("Update story with citations: " + r.error());
    // SQLite counts matched rows even when the new values equal the old ones, so 0 means that no
    // document has this id. Stopping here keeps settings and references from being written for it.
    if (conn.changes() == 0) return err("Story not found: " + id);
  }
  {
    // The first save inserts the row and later ones update it; `excluded` is the row that was to
    // be inserted. The clause needs story_id to be unique in the table.
    auto st = conn.prepare(
        "INSERT INTO story_citation_settings (story_id, style, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(story_id) DO UPDATE SET style = excluded.style, updated_at = excluded.updated_at");
    if (!st) return err("Save citation settings: " + st.error());
    if (auto r = Binder(*st).text(id).text(style).int64(now).run(); !r) {
      return err("Save citation settings: " + r.error());
    }
  }
  // Citations point to references by reference_id, so they are cleared first here and inserted
  // last below. At no step does a stored citation lose a reference that is still to be cleared or
  // written.
  for (auto [table, context] : {std::pair{"story_citations", "Clear citations: "},
                                std::pair{"story_references", "Clear references: "}}) {
    auto st = conn.prepare(std::string("DELETE FROM ") + table + " WHERE story_id = ?1");
    if (!st) return err(context + st.error());
    if (auto r = Binder(*st).text(id).run(); !r) return err(context + r.error());
  }
  if (!references.empty()) {
    auto st = conn.prepare(std::string("INSERT INTO story_references (") + std::string(kReferenceColumns) +
                           ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
                           "?16, ?17, ?18, ?19, ?20, ?21, ?22)");
    if (!st) return err("Insert reference: " + st.error());
    // The set holds views into `references`, which stays unchanged for the whole call. Without it
    // a repeated id would violate the (story_id, id) key and fail the whole save.
    std::set<std::string_view> inserted;
    for (const StoryReference& ref : references) {
      if (!inserted.insert(ref.id).second) continue;  // the first reference with an id wins
      const std::string authors = platform::json::to_json(ref.authors);
      std::optional<std::string> mesh;
      // An empty list is stored as NULL, which decode_reference_row() reads back as an empty list.
      if (!ref.mesh_terms.empty()) mesh = platform::json::to_json(ref.mesh_terms);
      // The second binding is the document being saved and not ref.document_id, so the row belongs
      // to this document whatever the record says. The calls follow kReferenceColumns: pmid, pmcid
      // and the mesh terms are ?20 to ?22.
      auto r = Binder(*st)
                   .text(ref.id)
                   .text(id)
                   .opt_text(ref.library_name)
                   .text(ref.source_document_id)
                   .opt_text(ref.source_file_path)
                   .opt_text(ref.source_fingerprint)
                   .text(ref.title)
                   .text(authors)
                   .opt_int(ref.year)
                   .opt_text(ref.doi)
                   .opt_text(ref.journal)
                   .opt_text(ref.volume)
                   .opt_text(ref.pages)
                   .opt_text(ref.metadata_source)
                   .opt_double(ref.match_confidence)
                   .int64(ref.metadata_confirmed ? 1 : 0)
                   .int64(ref.order_index)
                   .int64(ref.created_at)
                   .int64(ref.updated_at)
                   .opt_text(ref.pmid)
                   .opt_text(ref.pmcid)
                   .opt_text(mesh)
                   .run();
      if (!r) return err("Insert reference: " + r.error());
    }
  }
  if (!occurrences.empty()) {
    auto st = conn.prepare(std::string("INSERT INTO story_citations (") + std::string(kCitationColumns) +
                           ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    if (!st) return err("Insert citation: " + st.error());
    for (const StoryCitation& c : occurrences) {
      // As with the references, story_id comes from the parameter. A missing status is stored as
      // "active", so it is present when the citation is read back.
      auto r = Binder(*st)
                   .text(c.id)
                   .text(id)
                   .text(c.reference_id)
                   .opt_text(c.chunk_id)
                   .opt_int(c.byte_start)
                   .opt_int(c.byte_end)
                   .opt_int(c.page_number)
                   .text(c.quote)
                   .opt_text(c.context_before)
                   .opt_text(c.context_after)
                   .text(c.status ? std::string_view(*c.status) : std::string_view("active"))
                   .int64(c.created_at)
                   .run();
      if (!r) return err("Insert citation: " + r.error());
    }
  }
  return {};
}

Result<void> save_story_citation_state(const std::string& id, const std::string& content, const std::string& style,
                                       const std::vector<StoryReference>& references,
                                       const std::vector<StoryCitation>& occurrences) {
  if (!is_valid_citation_style(style)) return err("Unsupported citation style");
  // One time serves the whole save, so the story and its settings carry the same updated_at.
  // References and citations keep the times in their records.
  auto now = current_unix_seconds();
  if (!now) return now.take_error();
  auto lease = open_and_set_up();
  if (!lease) return lease.take_error();
  Connection& conn = **lease;
  // Immediate takes the write lock at the start, so no other connection can change the document
  // between the capture and the update.
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return err("Begin citation transaction: " + tx.error());
  // Runs before the update, while the row still holds the old content, and inside the transaction,
  // so what it writes through `conn` is undone if the save fails.
  VORELLE_TRY(workspace::capture_before_save(conn, id, content));
  VORELLE_TRY(write_story_citation_state(conn, id, content, style, references, occurrences, *now));
  if (auto r = tx->commit(); !r) return err("Commit citation transaction: " + r.error());
  return {};
}

// ------------------------------------------------------------------ rebuilds

namespace {

// The stored CREATE statement of a table, or none when it cannot be read.
std::optional<std::string> stored_definition(Connection& conn, std::string_view table) {
  // sqlite_master keeps the CREATE statement as text, so the two tests below can look for a clause
  // in it.
  auto st = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!st || !st->bind_text(1, table)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != ValueType::Text) return std::nullopt;
  return std::string(st->column_text(0));
}

// Rebuilds `table` with `rebuild` unless its stored definition already
// passes `is_current`. The rebuild creates a new table, copies, drops the old
// one and renames: it runs in one immediate transaction, so a failure at any
// statement leaves the old table with its rows. The definition is read again
// under the write lock, since another connection may have rebuilt the table
// between the first look and the lock. Inside the caller's transaction (the
// schema set-up) the rebuild is a savepoint of it instead.
Result<void> rebuild_unless_current(Connection& conn, std::string_view table,
                                    bool (*is_current)(std::string_view definition), std::string_view rebuild,
                                    std::string_view error_context) {
  // A table that does not exist or cannot be read counts as needing no rebuild, so the script is
  // not started without an old table to copy from.
  auto needs_rebuild = [&] {
    auto def = stored_definition(conn, table);
    return def && !is_current(*def);
  };
  if (!needs_rebuild()) return {};
  auto fail = [&](const std::string& cause) { return err(std::string(error_context) + cause); };
  // SQLite has no nested BEGIN, so inside an open transaction a savepoint takes its place.
  if (conn.in_transaction()) {
    if (auto r = conn.execute_batch("SAVEPOINT table_rebuild"); !r) return fail(r.error());
    // ROLLBACK TO undoes the script but leaves the savepoint open, hence the RELEASE after it. The
    // caller's earlier work in the same transaction is kept.
    if (auto r = conn.execute_batch(rebuild); !r) {
      (void)conn.execute_batch("ROLLBACK TO table_rebuild; RELEASE table_rebuild");
      return fail(r.error());
    }
    // Releasing an inner savepoint only merges it into the outer transaction; the new table
    // becomes permanent when the caller commits.
    if (auto r = conn.execute_batch("RELEASE table_rebuild"); !r) return fail(r.error());
    return {};
  }
  auto tx = Transaction::begin(conn, Transaction::Kind::Immediate);
  if (!tx) return fail(tx.error());
  if (needs_rebuild()) {
    if (auto r = conn.execute_batch(rebuild); !r) return fail(r.error());
  }
  if (auto r = tx->commit(); !r) return fail(r.error());
  return {};
}

// Takes the literal 'mla', quotes included, as the mark of the current style list.
// kCitationSettingsColumns has to contain it, or the rebuilt table would fail this test and be
// rebuilt at each set-up.
bool styles_include_mla(std::string_view definition) {
  return platform::text::ascii_lower(definition).find("'mla'") != std::string::npos;
}

// Spacing and case are removed first, so "PRIMARY KEY (story_id, id)" and "primary
// key(story_id,id)" both become "primarykey(story_id,id)". A key with the columns the other way
// round or with quoted names does not match. The key in the rebuild script has to pass this test,
// or the rebuild would repeat.
bool references_have_composite_key(std::string_view definition) {
  std::string squeezed;
  squeezed.reserve(definition.size());
  for (platform::text::CodePoint c : platform::text::CodePoints(definition)) {
    if (platform::text::is_unicode_whitespace(c.cp)) continue;
    squeezed.append(definition.substr(c.offset, c.len));
  }
  return platform::text::ascii_lower(squeezed).find("primarykey(story_id,id)") != std::string::npos;
}

const std::string& rebuild_citation_settings_sql() {
  // Built on the first call and kept until the process ends, so the view passed to
  // rebuild_unless_current() stays valid.
  static const std::string sql = [] {
    std::string s = "CREATE TABLE story_citation_settings_new (";
    s.append(schema_sql::kCitationSettingsColumns);
    // The six current styles are kept, 'author-year' becomes 'apa', and anything else, NULL
    // included, becomes 'numeric'. updated_at is copied unchanged.
    s.append(R"sql();
INSERT INTO story_citation_settings_new (story_id, style, updated_at)
  SELECT story_id,
         CASE
           WHEN style IN ('numeric','apa','chicago','harvard','ieee','mla') THEN style
           WHEN style = 'author-year' THEN 'apa'
           ELSE 'numeric'
         END,
         updated_at
  FROM story_citation_settings;
DROP TABLE story_citation_settings;
ALTER TABLE story_citation_settings_new RENAME TO story_citation_settings;
)sql");
    return s;
  }();
  return sql;
}

// Rows that repeat a (story_id, id) pair keep the one copied first.
const std::string& rebuild_references_sql() {
  static const std::string sql = [] {
    const std::string columns(schema_sql::kReferenceColumnNames);
    std::string s = "CREATE TABLE story_references_new (";
    s.append(schema_sql::kReferenceFirstColumns)
        .append(schema_sql::kReferenceLaterColumns)
        .append(schema_sql::kReferenceKey)
        .append(");\n");
    // Both sides name their columns, so the copy does not depend on the column order of the old
    // table. The old table needs every one of these columns already, or the SELECT fails and the
    // rebuild is undone. Two rows with story_id 'a' and id 'r1' become one.
    s.append("INSERT OR IGNORE INTO story_references_new (" + columns + ")\n  SELECT " + columns +
             " FROM story_references;\n");
    // The drop has to precede the rename, which needs the name to be free. It also removes the old
    // table's indexes, so the one on story_id is made again at the end.
    s.append(R"sql(DROP TABLE story_references;
ALTER TABLE story_references_new RENAME TO story_references;
CREATE INDEX IF NOT EXISTS idx_story_references_story ON story_references(story_id);
)sql");
    return s;
  }();
  return sql;
}

}  // namespace

Result<void> migrate_story_citation_styles(Connection& conn) {
  return rebuild_unless_current(conn, "story_citation_settings", styles_include_mla, rebuild_citation_settings_sql(),
                                "Migrate story citation styles: ");
}

Result<void> migrate_story_references_composite_pk(Connection& conn) {
  // With the pair as key, two documents may each hold a reference with the same id, which the
  // insert in write_story_citation_state() relies on.
  return rebuild_unless_current(conn, "story_references", references_have_composite_key, rebuild_references_sql(),
                                "Migrate story_references primary key: ");
}

#undef TRY

}  // namespace stories_db
