/*
 * Converts a library's summary file between JSON text and typed records, and carries out the reads
 * and locked changes of it on disk. The whole-text parsers share read_members and differ in the
 * decode step they pass; writing goes through summary_value, which serves both the full file and
 * single journal members. A change takes the library's side-file lock, then either appends to the
 * journal or reads file and journal into a map, edits it and replaces the file. Journal members
 * override the file when the two are read together, so a map-based change folds the journal in
 * before it writes its own result.
 */
#include "library/info_json.h"

#include "library/info_json_scan.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "vector_db/library_paths.h"
#include "vector_db/side_files.h"
#include "vector_db/vector_db.h"

namespace library::info_json {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::json::Object;
using platform::json::RecordReader;
using platform::json::Value;
namespace side_files = vector_db::side_files;

namespace {

// decode_summary fetches members by their position here (0 is `title`, 5 `journal`, 16
// `mesh_terms`), so a name inserted or moved shifts every index after it. Append new names at the
// end, or renumber the calls.
const std::vector<std::string_view> kSummaryFields = {
    "title",   "abstract",  "doi",   "cited_by_count",  "publication_date", "journal",
    "journal_field_percentile",    "journal_rank_in_library", "authors", "publication_year",
    "volume",  "pages",     "metadata_source",  "match_confidence", "pmid", "pmcid", "mesh_terms"};

// The listing reads a summary without title and a null `mesh_terms`, which
// the writers' reading refuses.
enum class Strictness { Writer, Listing };

// Collects the record's members first, then fetches them by index; the first one that fails ends
// the decoding with its error. The two strictness levels part ways only at `title` and
// `mesh_terms`.
Result<DocumentSummary> decode_summary(const Value& v, Strictness strictness) {
  RecordReader r("struct DocumentSummary", kSummaryFields);
  VORELLE_TRY(r.read(v));
  DocumentSummary s;
  if (strictness == Strictness::Writer) {
    VORELLE_TRY(r.required(0, s.title));
  } else {
    std::optional<std::string> title;
    VORELLE_TRY(r.optional(0, title));
    s.title = title.value_or("");
  }
  VORELLE_TRY(r.optional(1, s.abstract));
  VORELLE_TRY(r.optional(2, s.doi));
  VORELLE_TRY(r.optional(3, s.cited_by_count));
  VORELLE_TRY(r.optional(4, s.publication_date));
  VORELLE_TRY(r.optional(5, s.journal));
  VORELLE_TRY(r.optional(6, s.journal_field_percentile));
  VORELLE_TRY(r.optional(7, s.journal_rank_in_library));
  VORELLE_TRY(r.optional(8, s.authors));
  VORELLE_TRY(r.optional(9, s.publication_year));
  VORELLE_TRY(r.optional(10, s.volume));
  VORELLE_TRY(r.optional(11, s.pages));
  VORELLE_TRY(r.optional(12, s.metadata_source));
  VORELLE_TRY(r.optional(13, s.match_confidence));
  VORELLE_TRY(r.optional(14, s.pmid));
  VORELLE_TRY(r.optional(15, s.pmcid));
  // `mesh_terms` is a plain vector, so an absent key simply leaves it empty. A null is passed over
  // in the same way for the listing, but under Writer it goes on to the vector decode, which
  // refuses it.
  const Value* mesh = r.given(16);
  if (mesh != nullptr && !(mesh->is_null() && strictness == Strictness::Listing)) {
    auto terms = platform::json::decode<std::vector<std::string>>(*mesh);
    if (!terms) return terms.take_error();
    s.mesh_terms = std::move(terms).value();
  }
  return s;
}

Result<TitleAbstractSummary> decode_title_abstract(const Value& v) {
  RecordReader r("struct DocSummary", {"title", "abstract"});
  VORELLE_TRY(r.read(v));
  TitleAbstractSummary s;
  VORELLE_TRY(r.optional(0, s.title));
  VORELLE_TRY(r.optional(1, s.abstract));
  return s;
}

// Parses the text and decodes every member's value with `decode`; `put`
// receives each key and record in file order. A fault is described with its
// line and column.
template <class Decode, class Put>
Result<void> read_members(std::string_view text, Decode decode, Put put) {
  auto parsed = platform::json::parse_with_position(text);
  if (!parsed) return parsed.take_error();
  platform::json::forget_fault();
  auto fault = [&](const std::string& what) { return err(what + platform::json::fault_position(text, *parsed)); };
  // A text that is valid JSON but not an object, such as `[]`, is refused here before any member
  // is decoded.
  if (!parsed->is_object()) return fault(platform::json::invalid_type(*parsed, "a map").message);
  for (const auto& [key, value] : parsed->as_object()) {
    auto record = decode(value);
    // Members before the bad one have already gone to `put`. The callers return the error and drop
    // their half-filled container, which is what makes one bad summary reject the whole text.
    if (!record) return fault(record.error());
    put(key, std::move(record).value());
  }
  return {};
}

// Leaves the key out altogether when there is no value, unlike `abstract` in summary_value, which
// is written as null.
void put_string(Object& o, const char* key, const std::optional<std::string>& v) {
  if (v) o.emplace_back(key, Value(*v));
}

Value author_value(const types::CitationAuthor& a) {
  Object o;
  o.emplace_back("display_name", Value(a.display_name));
  put_string(o, "family_name", a.family_name);
  put_string(o, "given_name", a.given_name);
  return Value(std::move(o));
}

// Builds the one JSON form used both for the pretty file and for compact journal lines, so a
// summary reads back the same from either place. A member added here also needs its entry in
// kSummaryFields and a read in decode_summary.
Value summary_value(const DocumentSummary& s) {
  Object o;
  o.reserve(8);
  o.emplace_back("title", Value(s.title));
  o.emplace_back("abstract", s.abstract ? Value(*s.abstract) : Value());
  put_string(o, "doi", s.doi);
  // std::uint64_t is unsigned long on some platforms and unsigned long long on others; the cast
  // hands Value the same type everywhere.
  if (s.cited_by_count) o.emplace_back("cited_by_count", Value(static_cast<unsigned long long>(*s.cited_by_count)));
  put_string(o, "publication_date", s.publication_date);
  put_string(o, "journal", s.journal);
  if (s.journal_field_percentile) o.emplace_back("journal_field_percentile", Value(*s.journal_field_percentile));
  if (s.journal_rank_in_library) o.emplace_back("journal_rank_in_library", Value(*s.journal_rank_in_library));
  if (s.authors) {
    Value list = Value::array();
    for (const auto& a : *s.authors) list.push(author_value(a));
    o.emplace_back("authors", std::move(list));
  }
  if (s.publication_year) o.emplace_back("publication_year", Value(static_cast<long long>(*s.publication_year)));
  put_string(o, "volume", s.volume);
  put_string(o, "pages", s.pages);
  put_string(o, "metadata_source", s.metadata_source);
  if (s.match_confidence) o.emplace_back("match_confidence", Value(*s.match_confidence));
  put_string(o, "pmid", s.pmid);
  put_string(o, "pmcid", s.pmcid);
  if (!s.mesh_terms.empty()) {
    Value list = Value::array();
    for (const auto& t : s.mesh_terms) list.push(Value(t));
    o.emplace_back("mesh_terms", std::move(list));
  }
  return Value(std::move(o));
}

}  // namespace

// The pointer is never read: its type alone selects this overload, which is why parse_summary_map
// can pass a null one.
Result<DocumentSummary> decode_json(const Value& v, DocumentSummary*) { return decode_summary(v, Strictness::Writer); }

// Decodes with the writers' strictness, so a file the listings still accept, say one with a
// summary lacking `title`, fails here. read_for_rewrite then sets that file aside.
Result<SummaryMap> parse_summary_map(std::string_view text) {
  SummaryMap out;
  auto r = read_members(
      text, [](const Value& v) { return decode_json(v, static_cast<DocumentSummary*>(nullptr)); },
      [&](const std::string& key, DocumentSummary s) { out.insert_or_assign(key, std::move(s)); });
  if (!r) return r.take_error();
  return out;
}

std::string summary_map_json(const SummaryMap& summaries) {
  Object o;
  o.reserve(summaries.size());
  for (const auto& [key, s] : summaries) o.emplace_back(key, summary_value(s));
  return platform::json::to_pretty(Value(std::move(o)));
}

Result<std::unordered_map<std::string, DocumentSummary>> parse_listing_summaries(std::string_view text) {
  std::unordered_map<std::string, DocumentSummary> out;
  auto r = read_members(
      text, [](const Value& v) { return decode_summary(v, Strictness::Listing); },
      [&](const std::string& key, DocumentSummary s) { out.insert_or_assign(key, std::move(s)); });
  if (!r) return r.take_error();
  return out;
}

// Fills one of the two maps: `spans_` when the quick scan accepts the text, otherwise `decoded_`
// from the full parse.
Result<ListingSummaries> ListingSummaries::read(std::string_view text) {
  ListingSummaries out;
  if (scan::scan_listing_summaries(text, out.spans_)) return out;
  // A scan that gives up partway may have recorded some spans. Left in place, they would let find
  // answer from a text that was not accepted.
  out.spans_.clear();
  auto full = parse_listing_summaries(text);
  if (!full) return full.take_error();
  out.decoded_ = std::move(full).value();
  return out;
}

// Answers with a copy of the full reading when there is one, else decodes the key's span on the
// spot. Nothing is cached, so looking up the same key twice decodes it twice.
std::optional<DocumentSummary> ListingSummaries::find(const std::string& key) const {
  if (auto it = decoded_.find(key); it != decoded_.end()) return it->second;
  auto it = spans_.find(key);
  if (it == spans_.end()) return std::nullopt;
  // The quick pass accepted this text, so the full reading of it succeeds.
  auto value = platform::json::parse(it->second);
  if (!value) return std::nullopt;
  auto summary = decode_summary(*value, Strictness::Listing);
  if (!summary) return std::nullopt;
  return std::move(summary).value();
}

// The map exists only to sort the keys and let a later duplicate win; the keys are then dropped.
// Members in the order b, a, b give two records: a's, then the second b's.
Result<std::vector<TitleAbstractSummary>> parse_title_abstract_summaries(std::string_view text) {
  std::map<std::string, TitleAbstractSummary> by_key;
  auto r = read_members(text, decode_title_abstract, [&](const std::string& key, TitleAbstractSummary s) {
    by_key.insert_or_assign(key, std::move(s));
  });
  if (!r) return r.take_error();
  std::vector<TitleAbstractSummary> out;
  out.reserve(by_key.size());
  for (auto& [key, s] : by_key) out.push_back(std::move(s));
  return out;
}

std::optional<fs::path> abstracts_path(const std::string& library_name) {
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return std::nullopt;
  fs::path info = *dir / kInfoJsonFile;
  if (platform::fs::metadata_readable(info)) return info;
  // A name before `::` is looked up among namespaces and types only, so the new variable `app`
  // does not hide the namespace in its own initializer.
  auto app = app::get_app_data_dir();
  if (!app) return std::nullopt;
  fs::path legacy = *app / ("abstracts_" + library_name + ".json");
  if (platform::fs::metadata_readable(legacy)) return legacy;
  return std::nullopt;
}

Result<std::string> read_summary_text(const fs::path& file) { return side_files::read_with_journal(file); }

bool may_name_journals(const fs::path& file) {
  auto text = read_summary_text(file);
  if (!text) return true;
  // A `journal` member is written as the string "journal", or with escapes.
  return text->find("\"journal\"") != std::string::npos || text->find("\\u") != std::string::npos;
}

// Yields a fragment without braces or line break, to be spliced into an object. Compact form
// matters: the journal holds one member per line.
std::string summary_member_json(const std::string& key, const DocumentSummary& summary) {
  std::string out;
  platform::json::write_string(out, key);
  out += ':';
  out += platform::json::to_compact(summary_value(summary));
  return out;
}

namespace {

// The library's data folder, made when missing, and its info.json.
Result<fs::path> info_json_file(const std::string& library_name) {
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  std::error_code ec;
  // A folder that already exists is no error; `ec` is set only when it cannot be made.
  fs::create_directories(*dir, ec);
  if (ec) return err("Create library dir: " + platform::fs::os_error_text(ec));
  return *dir / kInfoJsonFile;
}

// The summaries of an existing info.json and its journal, for a writer that
// replaces the file whole. A part that cannot be read or parsed is kept aside
// (as "….unreadable") and contributes nothing. Call holding the lock.
Result<SummaryMap> read_for_rewrite(const fs::path& file) {
  SummaryMap summaries;
  // Failing to set a part aside stops the rewrite, because going on would replace the only copy of
  // the data that could not be read.
  auto keep_aside = [](const fs::path& f, const std::string& cause) -> Result<void> {
    if (auto kept = side_files::keep_unreadable_side_file(f, cause); !kept) return err("Write info.json: " + kept.error());
    return {};
  };
  // The usual case: file and journal parse as one text and nothing is set aside.
  if (auto text = read_summary_text(file); text) {
    if (auto parsed = parse_summary_map(*text); parsed) return std::move(parsed).value();
  }
  // The file and its journal judged apart: a damaged file does not take the
  // journal's summaries with it.
  auto text = platform::fs::read_text_file(file, side_files::kMaxBytes);
  // A read failure is turned into a failed parse result, so both kinds of fault reach the same
  // branch below.
  auto parsed = text ? parse_summary_map(*text) : Result<SummaryMap>(text.take_error());
  if (parsed) {
    summaries = std::move(parsed).value();
  } else {
    VORELLE_TRY(keep_aside(file, parsed.error()));
  }
  const fs::path journal = side_files::journal_path(file);
  if (platform::fs::metadata_readable(journal)) {
    auto lines = platform::fs::read_text_file(journal, side_files::kMaxBytes);
    // Splicing the lines into an empty object makes the journal a complete text of its own, which
    // the same parser can judge without the file.
    auto members = lines ? parse_summary_map(side_files::splice_journal("{}", *lines)) : Result<SummaryMap>(lines.take_error());
    if (members) {
      // Applied after the file's entries, so a journal member replaces the file's summary under
      // the same key.
      for (auto& [key, s] : *members) summaries.insert_or_assign(key, std::move(s));
    } else {
      VORELLE_TRY(keep_aside(journal, members.error()));
    }
  }
  return summaries;
}

// Replaces info.json whole with `summaries` and empties its journal, whose
// members the map already holds.
Result<void> write_whole(const fs::path& file, const SummaryMap& summaries) {
  // The file is replaced before the journal is cleared. A crash between the two leaves members the
  // new file already holds, and reading them again changes nothing; the reverse order could lose
  // them.
  if (auto r = utils::atomic_write::atomic_write(file, summary_map_json(summaries)); !r) {
    return err("Write info.json: " + r.error());
  }
  if (auto r = side_files::clear_journal(file); !r) return err("Write info.json: " + r.error());
  return {};
}

// Folds the journal into the file, so that a writer that then replaces the
// file with a change of its own cannot have the journal's older members come
// back over it after a crash. Call holding the lock.
Result<void> fold_journal_first(const fs::path& file) {
  // An empty journal is the normal state after a whole write, so this spares most changes an extra
  // rewrite.
  if (side_files::journal_bytes(file) == 0) return {};
  auto summaries = read_for_rewrite(file);
  if (!summaries) return summaries.take_error();
  return write_whole(file, *summaries);
}

// Whether a journal may start on this file: its text is one the writers'
// reading accepts. A file this module wrote whole is known to be, and keeps
// an empty journal beside it that says so.
bool journal_may_start(const fs::path& file) {
  // An existing journal, even an empty one, settles the question without parsing the file, which
  // keeps the cost of an append independent of the library's size.
  if (platform::fs::metadata_readable(side_files::journal_path(file))) return true;
  auto text = platform::fs::read_text_file(file, side_files::kMaxBytes);
  return text && parse_summary_map(*text).ok();
}

}  // namespace

Result<fs::path> update_summaries(const std::string& library_name, const std::function<void(SummaryMap&)>& change) {
  auto file = info_json_file(library_name);
  if (!file) return file.take_error();
  auto lock = side_files::lock_library_side_files(library_name);
  VORELLE_TRY(fold_journal_first(*file));
  SummaryMap summaries;
  // Without this check read_for_rewrite would treat a file that does not exist yet as an
  // unreadable one and try to set it aside.
  if (platform::fs::metadata_readable(*file)) {
    auto read = read_for_rewrite(*file);
    if (!read) return read.take_error();
    summaries = std::move(read).value();
  }
  change(summaries);
  VORELLE_TRY(write_whole(*file, summaries));
  return *file;
}

Result<fs::path> add_summary_members(const std::string& library_name, const std::vector<std::string>& members) {
  auto file = info_json_file(library_name);
  if (!file) return file.take_error();
  auto lock = side_files::lock_library_side_files(library_name);
  // Taken before the append; its size also sets the folding threshold further down.
  auto base = platform::fs::metadata(*file);
  if (!base || !journal_may_start(*file)) {
    // No file to add to, or one that must be set aside first.
    SummaryMap summaries;
    if (base) {
      auto read = read_for_rewrite(*file);
      if (!read) return read.take_error();
      summaries = std::move(read).value();
    }
    for (const auto& m : members) {
      // Each member is parsed alone, so one that does not parse is skipped without costing the
      // others.
      auto one = parse_summary_map(side_files::splice_journal("{}", m + "\n"));
      if (one) {
        for (auto& [key, s] : *one) summaries.insert_or_assign(key, std::move(s));
      }
    }
    VORELLE_TRY(write_whole(*file, summaries));
    return *file;
  }
  if (auto r = side_files::append_journal(*file, members); !r) return err("Write info.json: " + r.error());
  // Half the file's size counts only above 512 KiB. A 300 KiB file folds once its journal reaches
  // 256 KiB, since half would be 150 KiB; a 10 MiB file waits for 5 MiB.
  if (side_files::journal_bytes(*file) >= std::max(kFoldJournalBytes, base->size / 2)) {
    // The new members are already in the journal at this point, so an error from here on means the
    // fold failed, not the append.
    auto summaries = read_for_rewrite(*file);
    if (!summaries) return summaries.take_error();
    VORELLE_TRY(write_whole(*file, *summaries));
  }
  return *file;
}

// Compares against a reading made without the lock and passes on what is missing. If that reading
// fails, `now` stays empty and each member that parses counts as missing.
Result<fs::path> add_missing_summary_members(const std::string& library_name, const std::vector<std::string>& members) {
  std::vector<std::string> missing;
  std::optional<SummaryMap> now;
  // A legacy file does not count as holding the summaries, because add_summary_members writes to
  // info.json.
  if (auto file = abstracts_path(library_name); file && file->filename() == kInfoJsonFile) {
    if (auto read = read_summary_file(*file); !read.error) now = std::move(read.summaries);
  }
  for (const auto& m : members) {
    auto one = parse_summary_map(side_files::splice_journal("{}", m + "\n"));
    if (!one || one->empty()) continue;
    const auto& [key, summary] = *one->begin();
    // The default iterator is a mere placeholder; the test of `now` below comes first, so it is
    // never compared or followed.
    auto it = now ? now->find(key) : SummaryMap::iterator();
    // Appending replaces the whole record. If the stored summary has the same title and abstract
    // plus a `pmid` found later, writing the member again would erase that `pmid`.
    if (now && it != now->end() && it->second.title == summary.title && it->second.abstract == summary.abstract) continue;
    missing.push_back(m);
  }
  // With nothing to add, the path is answered without taking the lock or creating the folder.
  if (missing.empty()) {
    auto dir = vector_db::get_library_data_dir(library_name);
    if (!dir) return dir.take_error();
    return *dir / kInfoJsonFile;
  }
  return add_summary_members(library_name, missing);
}

// Keeps read and parse failures apart through `step`; in both cases `summaries` stays empty, so
// check `error` before using the map.
SummaryFileReading read_summary_file(const fs::path& file) {
  SummaryFileReading out;
  auto text = read_summary_text(file);
  if (!text) {
    out.error = SummaryFileError{SummaryFileError::Step::Read, text.error()};
    return out;
  }
  auto parsed = parse_summary_map(*text);
  if (!parsed) {
    out.error = SummaryFileError{SummaryFileError::Step::Parse, parsed.error()};
    return out;
  }
  out.summaries = std::move(parsed).value();
  return out;
}

std::optional<SummaryFileError> rewrite_existing_summaries(const std::string& library_name, const fs::path& file,
                                                           const std::function<bool(SummaryMap&)>& change) {
  auto lock = side_files::lock_library_side_files(library_name);
  if (auto folded = fold_journal_first(file); !folded) return SummaryFileError{SummaryFileError::Step::Write, folded.error()};
  SummaryFileReading now = read_summary_file(file);
  if (now.error) return now.error;
  // A refusal by `change` gives the same answer as a completed write. A journal folded above stays
  // folded.
  if (!change(now.summaries)) return std::nullopt;
  // No journal needs clearing after this write: fold_journal_first left it empty, and the lock has
  // been held since.
  if (auto r = utils::atomic_write::atomic_write(file, summary_map_json(now.summaries)); !r) {
    return SummaryFileError{SummaryFileError::Step::Write, r.error()};
  }
  return std::nullopt;
}

}  // namespace library::info_json
