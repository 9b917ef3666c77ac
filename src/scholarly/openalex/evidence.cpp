#include "scholarly/openalex/evidence.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "chunking/chunking.h"
#include "scholarly/openalex/download.h"
#include "scholarly/openalex/pdf_url.h"
#include "scholarly/settings.h"
#include "pdf_import/jobs.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/pdf.h"

namespace scholarly::openalex::evidence {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using scholarly::settings::first_chars;
using platform::text::trim;

namespace {

constexpr std::chrono::seconds kExtractLimit{25};

bool is_term_char(char32_t c) { return platform::unicode::is_alphanumeric(c) || c == '_' || c == '-'; }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string controls_to_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (platform::text::CodePoint c : platform::text::CodePoints(s)) {
    if (is_control(c.cp))
      out += ' ';
    else
      out.append(s.substr(c.offset, c.len));
  }
  return out;
}

std::string last_chars(std::string_view s, std::size_t n) {
  std::size_t count = platform::text::char_count(s);
  if (count <= n) return std::string(s);
  return std::string(s.substr(platform::text::prefix_bytes(s, count - n)));
}

// A folder of its own in the system's temporary directory, removed with all
// it holds when the command ends.
class TempFolder {
 public:
  static Result<TempFolder> create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return err("Create evidence temp directory: " + platform::fs::os_error_text(ec));
    std::string templ = (base / "vorelle-evidence-oa-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
      return err("Create evidence temp directory: " + platform::fs::os_error_text(errno));
    return TempFolder(fs::path(templ));
  }
  TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (!path_.empty()) platform::fs::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

}  // namespace

// ------------------------------------------------------------------ records

Result<EvidencePdfExtractItem> decode_json(const platform::json::Value& v, EvidencePdfExtractItem*) {
  RecordReader r("struct EvidencePdfExtractItem", {"id", "title", "doi", "pdfUrl", "pdfUrls"});
  VORELLE_TRY(r.read(v));
  EvidencePdfExtractItem out;
  VORELLE_TRY(r.required(0, out.id));
  VORELLE_TRY(r.required(1, out.title));
  VORELLE_TRY(r.optional(2, out.doi));
  VORELLE_TRY(r.required(3, out.pdf_url));
  std::optional<std::vector<std::string>> urls;
  VORELLE_TRY(r.optional(4, urls));
  if (urls) out.pdf_urls = std::move(*urls);
  return out;
}

void write_json(std::string& out, const EvidencePdfExtractRow& v) {
  ObjectWriter(out)
      .field("pageNumber", v.page_number)
      .field("snippet", v.snippet)
      .nullable("contextBefore", v.context_before)
      .nullable("contextAfter", v.context_after)
      .field("score", v.score)
      .end();
}

void write_json(std::string& out, const EvidencePdfExtractResult& v) {
  ObjectWriter(out)
      .field("id", v.id)
      .field("title", v.title)
      .nullable("doi", v.doi)
      .field("pdfUrl", v.pdf_url)
      .field("rows", v.rows)
      .nullable("error", v.error)
      .end();
}

// ------------------------------------------------------------------ scoring

std::vector<std::string> prepare_queries(const std::vector<std::string>& queries) {
  std::vector<std::string> out;
  for (const std::string& q : queries) {
    std::string_view t = trim(q);
    t = t.substr(0, platform::text::prefix_bytes(t, kMaxQueryChars));
    if (t.empty()) continue;
    out.emplace_back(t);
    if (out.size() == kMaxQueries) break;
  }
  return out;
}

std::vector<std::string> evidence_query_terms(const std::vector<std::string>& queries) {
  std::vector<std::string> terms;
  for (const std::string& q : queries) {
    const std::string lower = platform::unicode::to_lower(q);
    std::string word;
    std::size_t chars = 0;
    auto flush = [&] {
      if (chars >= 3 && std::find(terms.begin(), terms.end(), word) == terms.end()) terms.push_back(word);
      word.clear();
      chars = 0;
    };
    for (platform::text::CodePoint c : platform::text::CodePoints(lower)) {
      if (is_term_char(c.cp)) {
        word.append(lower, c.offset, c.len);
        ++chars;
      } else {
        flush();
      }
    }
    flush();
  }
  if (terms.size() > kMaxTerms) terms.resize(kMaxTerms);
  return terms;
}

double score_evidence_chunk(std::string_view passage, const std::vector<std::string>& queries,
                            const std::vector<std::string>& terms) {
  const std::string lower = platform::unicode::to_lower(passage);
  double phrases = 0;
  for (const std::string& q : queries) {
    const std::string phrase = platform::unicode::to_lower(trim(q));
    if (platform::text::char_count(phrase) >= 5 && lower.find(phrase) != std::string::npos) phrases += 1;
  }
  double hits = 0;
  for (const std::string& t : terms)
    if (lower.find(t) != std::string::npos) hits += 1;
  return 12.0 * phrases + hits;
}

std::vector<EvidencePdfExtractRow> evidence_rows_from_pages(const std::vector<std::string>& pages,
                                                            const std::string& document_id,
                                                            const std::vector<std::string>& queries,
                                                            const std::vector<std::string>& terms) {
  chunking::ChunkingOptions options;
  options.max_chunk_size = 900;
  options.chunk_overlap = 120;
  options.preserve_paragraphs = true;
  options.preserve_sections = false;
  std::vector<EvidencePdfExtractRow> rows;
  for (std::size_t j = 0; j < pages.size(); ++j) {
    const std::string cleaned = utils::pdf::normalize_extracted_pdf_text(pages[j]);
    if (trim(cleaned).size() < kMinTextBytes) continue;
    const auto page_number = static_cast<std::uint32_t>(j + 1);
    std::vector<chunking::Chunk> chunks = chunking::chunk_text(cleaned, page_number, document_id, 0, options);
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      std::string passage(trim(controls_to_spaces(chunks[k].content)));
      if (passage.size() < kMinTextBytes) continue;
      const double score = score_evidence_chunk(passage, queries, terms);
      if (!(score > 0)) continue;
      EvidencePdfExtractRow row;
      row.page_number = page_number;
      row.snippet = std::move(passage);
      if (k > 0) row.context_before = last_chars(chunks[k - 1].content, kContextChars);
      if (k + 1 < chunks.size()) row.context_after = first_chars(chunks[k + 1].content, kContextChars);
      row.score = score;
      rows.push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const EvidencePdfExtractRow& a, const EvidencePdfExtractRow& b) { return a.score > b.score; });
  if (rows.size() > kRowsPerPaper) rows.resize(kRowsPerPaper);
  return rows;
}

// ------------------------------------------------------------------ command

Result<std::vector<EvidencePdfExtractResult>> extract_open_access_evidence_rows(
    std::vector<EvidencePdfExtractItem> items, std::vector<std::string> queries) {
  auto folder = TempFolder::create();
  if (!folder) return folder.take_error();
  auto client = platform::http::Client::create(pdf_url::pdf_client_options(std::chrono::seconds(35), 8));
  if (!client) return err("HTTP client: " + client.error());
  const std::vector<std::string> kept = prepare_queries(queries);
  const std::vector<std::string> terms = evidence_query_terms(kept);

  std::vector<EvidencePdfExtractResult> out;
  for (std::size_t i = 0; i < items.size() && i < kMaxItems; ++i) {
    const EvidencePdfExtractItem& item = items[i];
    EvidencePdfExtractResult result{item.id, item.title, item.doi, item.pdf_url, {}, std::nullopt};
    const fs::path target = folder->path() / ("paper-" + std::to_string(i + 1) + ".pdf");
    auto downloaded =
        download::download_one_pdf(*client, download::candidate_urls(item.pdf_url, item.pdf_urls), target, nullptr);
    if (!downloaded) {
      result.error = downloaded.error();
      out.push_back(std::move(result));
      continue;
    }
    auto pages = pdf_import::jobs::extract_text_by_pages_with_timeout(target.string(), kExtractLimit);
    if (!pages.ok()) {
      result.error = "Extract PDF text: " + pages.error().to_import_reason();
      out.push_back(std::move(result));
      continue;
    }
    result.rows = evidence_rows_from_pages(pages.value(), item.id, kept, terms);
    if (result.rows.empty()) result.error = "No query-relevant full-text passage was extracted";
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace scholarly::openalex::evidence
