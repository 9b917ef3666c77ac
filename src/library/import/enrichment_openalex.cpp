// The OpenAlex enrichment of a library's paper summaries: the records read
// from OpenAlex's answer, the rules that turn a work into summary values,
// and the run that asks for one work per summary.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "scholarly/openalex/works.h"
#include "library/import/enrichment.h"
#include "scholarly/settings.h"
#include "platform/dotenv.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/test_seam.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/paper_extract/metadata.h"

namespace library::import::enrichment {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace settings = scholarly::settings;
namespace works = scholarly::openalex::works;
using platform::err;
using platform::Result;
using platform::json::RecordReader;
using platform::json::Value;

// ------------------------------------------------------------ records

Result<OpenAlexPrimaryLocation> decode_json(const Value& v, OpenAlexPrimaryLocation*) {
  // The position of a name in this list is the index that optional() takes below, so the two must
  // be changed together. The unnamed pointer parameter is not used; its type only picks the
  // overload for the record wanted.
  RecordReader r("struct OpenAlexPrimaryLocation", {"source", "raw_source_name"});
  VORELLE_TRY(r.read(v));
  OpenAlexPrimaryLocation out;
  VORELLE_TRY(r.optional(0, out.source));
  VORELLE_TRY(r.optional(1, out.raw_source_name));
  return out;
}

// Reads the two PubMed identifiers as OpenAlex writes them. They stay raw here;
// openalex_pubmed_ids() passes them on to works::pubmed_ids() when a work is turned into summary
// values.
Result<OpenAlexWorkIds> decode_json(const Value& v, OpenAlexWorkIds*) {
  RecordReader r("struct OpenAlexWorkIds", {"pmid", "pmcid"});
  VORELLE_TRY(r.read(v));
  OpenAlexWorkIds out;
  VORELLE_TRY(r.optional(0, out.pmid));
  VORELLE_TRY(r.optional(1, out.pmcid));
  return out;
}

// Every member is read as optional, so a work that lacks, say, its biblio still decodes and merely
// yields fewer summary values. A new member needs three edits: its name in this list, an
// optional() call with the matching index, and its name in kSelect, since the request names the
// fields it wants.
Result<OpenAlexWork> decode_json(const Value& v, OpenAlexWork*) {
  RecordReader r("struct OpenAlexWork", {"title", "doi", "cited_by_count", "publication_date", "primary_location",
                                         "publication_year", "authorships", "biblio", "ids"});
  VORELLE_TRY(r.read(v));
  OpenAlexWork out;
  VORELLE_TRY(r.optional(0, out.title));
  VORELLE_TRY(r.optional(1, out.doi));
  VORELLE_TRY(r.optional(2, out.cited_by_count));
  VORELLE_TRY(r.optional(3, out.publication_date));
  VORELLE_TRY(r.optional(4, out.primary_location));
  VORELLE_TRY(r.optional(5, out.publication_year));
  VORELLE_TRY(r.optional(6, out.authorships));
  VORELLE_TRY(r.optional(7, out.biblio));
  VORELLE_TRY(r.optional(8, out.ids));
  return out;
}

// A missing "results" is not a decoding failure. query_candidate() treats it like an empty list
// and logs that no work was found.
Result<OpenAlexWorksResponse> decode_json(const Value& v, OpenAlexWorksResponse*) {
  RecordReader r("struct OpenAlexWorksResponse", {"results"});
  VORELLE_TRY(r.read(v));
  OpenAlexWorksResponse out;
  VORELLE_TRY(r.optional(0, out.results));
  return out;
}

// ------------------------------------------------------------ field rules

std::string normalized_title(std::string_view title) {
  // Reduces a title to its letters and digits in lower case, so that punctuation, spacing and case
  // cannot separate two spellings: "Deep-Learning: A Survey" and "Deep learning, a survey" both
  // become "deeplearningasurvey". A title made only of punctuation becomes empty.
  std::string out;
  out.reserve(title.size());
  for (platform::text::CodePoint c : platform::text::CodePoints(title)) {
    if (platform::unicode::is_alphanumeric(c.cp)) platform::unicode::append_lower(out, c.cp);
  }
  return out;
}

// Scores from 0.0 to 1.0 how alike two titles are after normalizing. Equal titles score 1.0, and a
// title with nothing left to compare scores 0.0, which also keeps the divisions below away from a
// zero length.
double title_match_confidence(std::string_view summary_title, std::string_view work_title) {
  const std::string a = normalized_title(summary_title);
  const std::string b = normalized_title(work_title);
  if (a.empty() || b.empty()) return 0.0;
  if (a == b) return 1.0;
  // The lengths and the common prefix are counted in code points rather than UTF-8 bytes, so an
  // accented letter weighs as much as a plain one.
  std::u32string ca, cb;
  for (platform::text::CodePoint c : platform::text::CodePoints(a)) ca.push_back(c.cp);
  for (platform::text::CodePoint c : platform::text::CodePoints(b)) cb.push_back(c.cp);
  const std::size_t shorter = std::min(ca.size(), cb.size());
  const std::size_t longer = std::max(ca.size(), cb.size());
  std::size_t prefix = 0;
  while (prefix < shorter && ca[prefix] == cb[prefix]) ++prefix;
  // The ratio of lengths weighs 0.7 and the share of the shorter title that matches from the start
  // weighs 0.3. Titles of 20 and 25 characters that agree on the first 20 give 20/25 * 0.7 + 20/20
  // * 0.3 = 0.86; if only the first 10 agree, the result is 0.56 + 0.15 = 0.71.
  const double score = static_cast<double>(shorter) / static_cast<double>(longer) * 0.7 +
                       static_cast<double>(prefix) / static_cast<double>(shorter) * 0.3;
  return std::min(score, 1.0);
}

std::optional<std::string> family_name_from_display(std::string_view display_name) {
  return works::family_name_from_display(display_name);
}

std::optional<std::string> given_name_from_display(std::string_view display_name,
                                                   const std::optional<std::string>& family_name) {
  return works::given_name_from_display(display_name, family_name);
}

std::optional<std::string> biblio_pages(const OpenAlexBiblio& biblio) { return works::biblio_pages(biblio); }

// Answers PMID first and PMCID second. update_from_work() unpacks the pair in that order, and a
// work without ids gives two absent values.
std::pair<std::optional<std::string>, std::optional<std::string>> openalex_pubmed_ids(const OpenAlexWork& work) {
  if (!work.ids) return {};
  return works::pubmed_ids(work.ids->pmid, work.ids->pmcid);
}

// The display name of the linked source is preferred, and the raw source name is used only when
// that one is missing or blank. The chosen name is returned as OpenAlex wrote it; trimming happens
// only in the test, and the journal ranking trims again for itself.
std::optional<std::string> openalex_journal_from_work(const OpenAlexWork& work) {
  if (!work.primary_location) return std::nullopt;
  auto not_blank = [](const std::optional<std::string>& v) { return v && !platform::text::trim(*v).empty(); };
  const OpenAlexPrimaryLocation& loc = *work.primary_location;
  if (loc.source && not_blank(loc.source->display_name)) return loc.source->display_name;
  if (not_blank(loc.raw_source_name)) return loc.raw_source_name;
  return std::nullopt;
}

// Keeps the order of the authorships and skips entries without a usable display name. An empty
// result therefore means that no author could be named, which update_from_work() turns into an
// absent member so that stored authors survive.
std::vector<types::CitationAuthor> openalex_work_authors(const OpenAlexWork& work) {
  std::vector<types::CitationAuthor> out;
  if (!work.authorships) return out;
  for (const OpenAlexAuthorship& a : *work.authorships) {
    if (!a.author || !a.author->display_name) continue;
    const std::string& name = *a.author->display_name;
    if (platform::text::trim(name).empty()) continue;
    types::CitationAuthor author;
    author.display_name = name;
    author.family_name = family_name_from_display(name);
    // The family name has to be worked out first, because the given name is derived from the
    // display name together with it.
    author.given_name = given_name_from_display(name, author.family_name);
    out.push_back(std::move(author));
  }
  return out;
}

// ------------------------------------------------------------ the run

namespace {

// Used for both the total and the connect limit of the client, so a slow server costs one
// candidate about this long and not the whole run.
constexpr std::chrono::seconds kRequestLimit{15};
constexpr std::chrono::milliseconds kPauseAfterAcceptedWork{200};
// These are the fields the decoder of OpenAlexWork reads. A field left out here would come back
// absent, without an error.
constexpr const char* kSelect =
    "title,doi,cited_by_count,publication_date,publication_year,primary_location,authorships,biblio,ids";
// The resolver form in which OpenAlex writes DOIs; only this exact prefix is
// removed from a stored DOI before it is sent as a filter.
constexpr std::string_view kOpenAlexDoiPrefix = settings::kDoiResolverPrefixes[0];

// The seam is created on first use and deliberately never freed, so it stays usable while other
// static objects are being destroyed.
platform::TestSeam<std::function<void(std::chrono::milliseconds)>>& pause_seam() {
  static auto* s = new platform::TestSeam<std::function<void(std::chrono::milliseconds)>>();
  return *s;
}

void pause(std::chrono::milliseconds d) {
  auto stand_in = pause_seam().visit([](const auto& f) { return f; },
                                     std::function<void(std::chrono::milliseconds)>());
  if (stand_in)
    stand_in(d);
  else
    std::this_thread::sleep_for(d);
}

void line(const std::string& text) { settings::diagnostic("[OpenAlex] " + text); }

// Logs the text of a failure that ends the run and answers it.
Result<void> stop(const std::string& text) {
  line(text);
  return err(text);
}

// One summary to be asked about: the key under which it is stored, a title already found
// plausible, and the stored DOI if there is one. These are copies, so they do not depend on the
// file's later contents.
struct Candidate {
  std::string key;
  std::string title;
  std::optional<std::string> doi;
};

// What an accepted work sets in one summary is kept as a summary of its
// own: the members it holds replace the stored ones, absent members leave
// them as they are. Title, abstract, journal ranking and MeSH terms are never
// taken from it.
using SummaryUpdate = DocumentSummary;

void apply_update(DocumentSummary& s, const SummaryUpdate& u) {
  auto set = [](auto& member, const auto& value) {
    // For the optional members this tests presence and not value: a citation count of 0 is present
    // and replaces the stored count, whereas an absent count leaves it alone.
    if (value) member = value;
  };
  set(s.doi, u.doi);
  set(s.cited_by_count, u.cited_by_count);
  set(s.publication_date, u.publication_date);
  set(s.journal, u.journal);
  set(s.authors, u.authors);
  set(s.publication_year, u.publication_year);
  set(s.volume, u.volume);
  set(s.pages, u.pages);
  set(s.pmid, u.pmid);
  set(s.pmcid, u.pmcid);
  set(s.metadata_source, u.metadata_source);
  set(s.match_confidence, u.match_confidence);
}

// Collects what the accepted work offers without touching any stored summary. The source and the
// confidence are always set, so even a work with no other usable field leaves a record of how it
// was matched.
SummaryUpdate update_from_work(const OpenAlexWork& work, std::string source, double confidence) {
  SummaryUpdate u;
  u.doi = work.doi;
  u.cited_by_count = work.cited_by_count;
  u.publication_date = work.publication_date;
  u.journal = openalex_journal_from_work(work);
  if (auto authors = openalex_work_authors(work); !authors.empty()) u.authors = std::move(authors);
  u.publication_year = work.publication_year;
  if (work.biblio) {
    u.volume = work.biblio->volume;  // already trimmed, absent when blank
    u.pages = biblio_pages(*work.biblio);
  }
  std::tie(u.pmid, u.pmcid) = openalex_pubmed_ids(work);
  u.metadata_source = std::move(source);
  u.match_confidence = confidence;
  return u;
}

// The DOI a summary is queried by: trimmed, OpenAlex's resolver prefix
// removed as often as it leads; nothing when nothing is left.
std::optional<std::string> query_doi(const std::optional<std::string>& stored) {
  // The surrounding blanks must go first, since a prefix is recognized only at the very start. A
  // stored value that is nothing but the prefix ends up empty, and the candidate is then searched
  // by title.
  if (!stored) return std::nullopt;
  std::string_view v = platform::text::trim(*stored);
  while (v.starts_with(kOpenAlexDoiPrefix)) v.remove_prefix(kOpenAlexDoiPrefix.size());
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::string three_decimals(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Asks OpenAlex for the candidate's work. The update when a work was
// accepted; every other outcome is logged and gives nothing.
std::optional<SummaryUpdate> query_candidate(const http::Client& client, const std::string& key_as_set,
                                             const Candidate& c) {
  const std::optional<std::string> doi = query_doi(c.doi);
  line("Querying metadata: " + c.title + " ...");
  std::string url = settings::endpoints().openalex_api + "/works";
  // Only one work is requested, because only the first result is ever looked at.
  std::vector<std::pair<std::string, std::string>> params = {
      {"per_page", "1"}, {"select", kSelect}, {"api_key", key_as_set}};
  // A DOI names the work directly, so it goes into the filter; without one the title is searched
  // as a quoted phrase, and the answer has to pass the title comparison further down.
  if (doi)
    params.emplace_back("filter", "doi:" + *doi);
  else
    params.emplace_back("search", "\"" + c.title + "\"");
  settings::append_query(url, params);

  http::Request request;
  request.url = url;
  request.max_body_bytes = settings::endpoints().max_answer_bytes;
  auto exchange = client.open(request);
  if (!exchange) {
    line("  request failed: " + exchange.failure().text());
    return std::nullopt;
  }
  auto bytes = exchange->read_to_end();
  if (!bytes) {
    line("  read body failed: " + bytes.failure().text());
    return std::nullopt;
  }
  // The body is read before the status is judged, so that the log of a refused request can quote
  // the start of the server's own message.
  const std::string text = settings::body_text(*bytes);
  const long status = exchange->status();
  if (status < 200 || status > 299) {
    line("  HTTP " + http::status_text(status) + ": " + settings::first_chars(text, 200));
    return std::nullopt;
  }
  // A parse error is carried into the same Result type as a decoding error, which lets one branch
  // report both.
  auto parsed = platform::json::parse(text);
  auto response = parsed ? platform::json::decode<OpenAlexWorksResponse>(*parsed)
                         : Result<OpenAlexWorksResponse>(parsed.take_error());
  if (!response) {
    line("  parse JSON failed: " + response.error());
    return std::nullopt;
  }
  if (!response->results || response->results->empty()) {
    line("  no work in results for title (empty list) \u2014 title preview: " + settings::quoted_prefix(c.title, 90));
    return std::nullopt;
  }
  const OpenAlexWork& work = response->results->front();

  // A work found by DOI is taken with full confidence and its title is not compared. Only the
  // title search can reject a work, and a work without a title then scores 0.0.
  std::string source = "doi";
  double confidence = 1.0;
  if (!doi) {
    confidence = work.title ? title_match_confidence(c.title, *work.title) : 0.0;
    if (confidence < kTitleMatchThreshold) {
      line("  rejected low-confidence title match (" + three_decimals(confidence) + ") for " +
           platform::fs::debug_quote(c.title));
      return std::nullopt;
    }
    source = "openalex_title";
  }

  // From here on the work is accepted; the remaining lines only report what it holds and do not
  // change the update.
  SummaryUpdate u = update_from_work(work, std::move(source), confidence);
  if (!u.cited_by_count) {
    line("  matched a work but cited_by_count field absent in OpenAlex JSON (nothing is written as 0; a stored "
         "count stays)");
  } else if (*u.cited_by_count == 0) {
    line("  matched work with cited_by_count=0 (OpenAlex reports zero citations)");
  }
  if (u.doi) line("  -> doi=" + *u.doi);
  if (u.cited_by_count) line("  -> cited_by_count=" + std::to_string(*u.cited_by_count));
  if (u.publication_date) line("  -> publication_date=" + platform::fs::debug_quote(*u.publication_date));
  if (u.journal) line("  -> journal=" + *u.journal);
  return u;
}

// Decides only what the closing log line counts. An update that brings nothing but authors or
// pages, for instance, is still written to the summary.
bool counts_as_enriched(const SummaryUpdate& u) {
  return u.doi || u.cited_by_count || u.publication_date || u.journal;
}

}  // namespace

Result<void> enrich_info_with_openalex(const std::string& library_name, const fs::path& info_path,
                                       const std::optional<std::vector<std::string>>& only_paths) {
  const std::string quoted_library = platform::fs::debug_quote(library_name);
  // Tested trimmed, sent exactly as set.
  if (!platform::dotenv::setting("OPENALEX_API_KEY")) {
    const std::string text = "OPENALEX_API_KEY not set, skipping doi/cited_by_count enrichment for library " +
                             quoted_library +
                             ". Set OPENALEX_API_KEY in .env (project root) or your environment and re-import to "
                             "enrich info.json.";
    // The same for every PDF of an import: said once per run.
    if (first_note_of_import(library_name, "missing OPENALEX_API_KEY")) line(text);
    // A missing key is answered as an error, unlike an empty filter or a library without
    // candidates, which end the run successfully.
    return err(text);
  }
  // This relies on the check above: getenv() gives a null pointer for an unset name, and a
  // std::string must not be built from that.
  const std::string key_as_set = std::getenv("OPENALEX_API_KEY");

  library::info_json::SummaryFileReading read = library::info_json::read_summary_file(info_path);
  if (read.error) return stop(failed_summary_file_text(*read.error));

  std::vector<Candidate> candidates;
  // A summary without a plausible title is passed over even when it has a DOI.
  for (const auto& [key, s] : read.summaries) {
    if (utils::paper_extract::metadata::plausible_paper_title(s.title)) candidates.push_back({key, s.title, s.doi});
  }
  // No filter at all means the whole library, while a filter that is present but empty means that
  // nothing is to be done. The entries are compared with the summary keys exactly.
  if (only_paths) {
    if (only_paths->empty()) {
      line("only_paths filter empty, skipping");
      return {};
    }
    std::erase_if(candidates, [&](const Candidate& c) {
      return std::find(only_paths->begin(), only_paths->end(), c.key) == only_paths->end();
    });
  }
  if (candidates.empty()) {
    line(std::string("No entries with title to enrich") + (only_paths ? " (after path filter)" : ""));
    return {};
  }
  line("Enriching info.json for library " + quoted_library + " (" + std::to_string(candidates.size()) + " title(s)" +
       (only_paths ? ", per-PDF scope" : ", full library") + ")");

  http::ClientOptions options;
  options.limits.total = kRequestLimit;
  options.limits.connect = kRequestLimit;
  options.max_redirects = 10;
  settings::apply_host_map(options);
  auto client = http::Client::create(std::move(options));
  if (!client) return stop("Failed to create HTTP client: " + client.error());

  // Updates are gathered during the requests and applied together at the end, so info.json is
  // rewritten once and not after each work.
  std::vector<std::pair<std::string, SummaryUpdate>> updates;
  std::size_t enriched = 0;
  for (const Candidate& c : candidates) {
    std::optional<SummaryUpdate> u = query_candidate(*client, key_as_set, c);
    if (!u) continue;  // nothing accepted: the next request follows at once
    // The count and the list differ on purpose: every accepted work is added to the updates, but
    // only those with a DOI, count, date or journal raise the number reported.
    if (counts_as_enriched(*u)) ++enriched;
    updates.emplace_back(c.key, std::move(*u));
    pause(kPauseAfterAcceptedWork);
  }

  // Written also when nothing was found, as every run that got this far.
  auto failed = library::info_json::rewrite_existing_summaries(library_name, info_path, [&](SummaryMap& now) {
    // The summaries handed in here may differ from those read before the requests. Each key is
    // looked up again, so a summary that has gone meanwhile is skipped and not created anew, and
    // members the update does not hold keep their present values.
    for (const auto& [key, u] : updates) {
      if (auto it = now.find(key); it != now.end()) apply_update(it->second, u);
    }
    return true;
  });
  if (failed) return stop(failed_summary_file_text(*failed));
  line("Enriched " + std::to_string(enriched) + " entries, wrote info.json successfully");
  return {};
}

namespace testing {
void set_openalex_pause(std::function<void(std::chrono::milliseconds)> p) { pause_seam().set(std::move(p)); }
void reset_openalex_pause() { pause_seam().clear(); }
}  // namespace testing

}  // namespace library::import::enrichment
