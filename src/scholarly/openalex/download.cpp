/*
 * Fetches a PDF from a list of candidate addresses and puts it at a target path only once the
 * whole body has passed its checks. The candidates are trimmed, stripped of repeats and expanded
 * with publisher variants, then tried in order until one succeeds. Each attempt validates the
 * address, collects the body in memory under a size cap, checks its structure and renames a synced
 * temporary file onto the target. Target names can be reserved beforehand with an empty file,
 * which is released only while it is still that same empty file. Cancellation runs through flags
 * shared by task id in a map guarded by a mutex.
 */
#include "scholarly/openalex/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "scholarly/openalex/pdf_url.h"
#include "scholarly/settings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "vector_db/library_paths.h"
#include "vector_db/vector_db.h"

namespace scholarly::openalex::download {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace settings = scholarly::settings;
using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using platform::text::ascii_lower;
using platform::text::trim;
using vector_db::library_paths::path_to_text_lossy;

namespace {


// Milliseconds in lower-case hex, such as "ff" for 255; a time before the epoch counts as 0.
std::string hex_millis(std::int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(std::max<std::int64_t>(ms, 0)));
  return buf;
}

std::string size_cap_text() { return "PDF exceeds " + std::to_string(kMaxPdfBytes / (1024 * 1024)) + " MiB limit"; }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The Content-Type value in lower case; empty when missing or when it holds
// anything but visible ASCII and tabs.
std::string content_type_of(const http::Exchange& exchange) {
  auto v = exchange.header("content-type");
  if (!v) return {};
  for (unsigned char c : *v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  return ascii_lower(*v);
}

// No value means that the length is unknown, not that the response is refused. Nineteen digits at
// most keep the sum from overflowing, since 9,999,999,999,999,999,999 still fits in 64 bits.
std::optional<std::uint64_t> announced_length(const http::Exchange& exchange) {
  auto v = exchange.header("content-length");
  if (!v || v->empty() || v->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

Result<void> check_pdf_body(const std::string& body, const std::string& content_type) {
  if (body.size() < kMinPdfBytes) return err("Response too small to be a PDF");
  // The HTML test runs before the structure test so that a web page sent in place of the file gets
  // the more telling error. The cut may split a character, which the lossy conversion tolerates.
  std::string head = ascii_lower(platform::text::utf8_lossy(std::string_view(body).substr(0, kHtmlSniffBytes)));
  if (contains(head, "<!doctype") || contains(head, "<html") || contains(content_type, "text/html"))
    return err("URL returned HTML, not a PDF");
  const std::string_view bytes(body);
  const bool header = bytes.substr(0, kPdfHeaderWindow).find("%PDF-") != std::string_view::npos;
  // A body shorter than the window is searched from its start, as the subtraction would wrap.
  const std::size_t tail_start = bytes.size() > kPdfTrailerWindow ? bytes.size() - kPdfTrailerWindow : 0;
  const bool trailer = bytes.substr(tail_start).find("%%EOF") != std::string_view::npos;
  if (!header || !trailer) return err("Response failed PDF structure validation");
  return {};
}

// Writes the body beside the target, syncs it and moves it into place.
Result<void> commit_pdf(const std::string& body, const fs::path& target) {
  fs::path temp = target;
  // For "a.pdf" at millisecond 255 this gives "a.pdf.part-ff". Staying in the target's folder
  // keeps both names on one file system, which rename needs.
  temp.replace_extension("pdf.part-" + hex_millis(platform::clock::unix_millis()));
  int fd = platform::fs::open_fd(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return err("Create file: " + platform::fs::os_error_text(errno));
  auto fail = [&](std::string what) -> Result<void> {
    ::unlink(temp.c_str());
    return err(std::move(what));
  };
  if (int e = platform::fs::write_all(fd, body)) {
    ::close(fd);
    return fail("Write file: " + platform::fs::os_error_text(e));
  }
  // Syncing before the rename keeps the final name from pointing at data that has not reached the
  // disk. errno is saved because close may change it.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail("Sync file: " + platform::fs::os_error_text(e));
  }
  ::close(fd);
  // rename replaces an existing target in one step, so a reader sees either the old file or the
  // complete new one. The error text is built before fail unlinks the temporary file.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("Commit PDF: " + platform::fs::os_error_text(errno));
  return {};
}

// The mutex and the map are allocated once and never destroyed, so threads still running at
// process exit can use them. Hold the mutex for each access to tokens().
std::mutex& tokens_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, CancelFlagPtr>& tokens() {
  static auto* t = new std::map<std::string, CancelFlagPtr>();
  return *t;
}

// A null flag means that the work cannot be cancelled.
bool is_set(const CancelFlagPtr& flag) { return flag && flag->is_set(); }

}  // namespace

// ------------------------------------------------------------------ records

Result<DownloadPdfItem> decode_json(const platform::json::Value& v, DownloadPdfItem*) {
  // The numbers passed to required and optional below are positions in this name list, so both
  // must change together.
  RecordReader r("struct DownloadPdfItem", {"url", "urls", "suggestedFilename", "openalexId"});
  VORELLE_TRY(r.read(v));
  DownloadPdfItem out;
  VORELLE_TRY(r.required(0, out.url));
  std::optional<std::vector<std::string>> urls;
  VORELLE_TRY(r.optional(1, urls));
  if (urls) out.urls = std::move(*urls);
  VORELLE_TRY(r.optional(2, out.suggested_filename));
  VORELLE_TRY(r.optional(3, out.openalex_id));
  return out;
}

void write_json(std::string& out, const DownloadPdfResultItem& v) {
  ObjectWriter(out).field("url", v.url).nullable("path", v.path).nullable("error", v.error).end();
}

void write_json(std::string& out, const DownloadPdfsToLibraryResult& v) {
  ObjectWriter(out).field("downloadDir", v.download_dir).field("items", v.items).end();
}

// ------------------------------------------------------------------ cancellation

CancelFlagPtr web_paper_download_token(const std::string& task_id) {
  std::lock_guard<std::mutex> lock(tokens_mutex());
  // The first request for an id creates its flag, and later ones share it. A cancel that comes
  // before the download asks for its flag is therefore still seen.
  CancelFlagPtr& flag = tokens()[task_id];
  if (!flag) flag = std::make_shared<http::CancelFlag>();
  return flag;
}

Result<bool> cancel_web_paper_download_task(std::string task_id) {
  // The flag is set after the map's lock is released; the returned pointer keeps it alive even if
  // the id is cleared meanwhile.
  web_paper_download_token(task_id)->set();
  return true;
}

Result<void> clear_web_paper_download_task(std::string task_id) {
  std::lock_guard<std::mutex> lock(tokens_mutex());
  // Holders of the old flag keep it, but the next request for this id gets a new, unset one. Until
  // then a cancelled id stays cancelled.
  tokens().erase(task_id);
  return {};
}

// ------------------------------------------------------------------ names and candidates

std::string sanitize_filename(std::string_view name) {
  // Each code point outside the kept set becomes one underscore, path separators included: "Mü/1"
  // gives "M__1.pdf". The cut at 120 comes before the suffix, so the result has at most 124 bytes.
  // An empty name gives "paper.pdf".
  std::string out;
  for (platform::text::CodePoint c : platform::text::CodePoints(name)) {
    const char32_t cp = c.cp;
    const bool kept = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' ||
                      cp == '-' || cp == '.';
    out += kept ? static_cast<char>(cp) : '_';
    if (out.size() == 120) break;
  }
  if (out.empty()) out = "paper";
  if (!ascii_lower(out).ends_with(".pdf")) out += ".pdf";
  return out;
}

// O_EXCL makes the check and the creation one step, so two downloads cannot claim the same name.
// Only EEXIST leads to another name; any other error ends the search. For "a.pdf" the order is
// "a.pdf", then "a_2.pdf" to "a_999.pdf", then names made from the time.
Result<ClaimedPath> claim_unique_path(const fs::path& folder, const std::string& name) {
  auto try_claim = [&](const fs::path& p) -> std::optional<Result<ClaimedPath>> {
    int fd = platform::fs::open_fd(p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) return std::nullopt;
      return Result<ClaimedPath>(err("Create file: " + platform::fs::os_error_text(errno)));
    }
    struct stat st {};
    ::fstat(fd, &st);
    ::close(fd);
    return Result<ClaimedPath>(
        ClaimedPath{p, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  };
  if (auto r = try_claim(folder / name)) return std::move(*r);
  std::string stem = fs::path(name).stem().string();
  if (stem.empty() || !platform::text::is_valid_utf8(stem)) stem = "paper";
  for (int n = 2; n <= 999; ++n)
    if (auto r = try_claim(folder / (stem + "_" + std::to_string(n) + ".pdf"))) return std::move(*r);
  // Every numbered name is taken: the time makes the name, counting on when
  // another download took that one too.
  std::int64_t ms = platform::clock::unix_millis();
  for (int k = 0; k < 1000; ++k)
    if (auto r = try_claim(folder / (stem + "_" + hex_millis(ms + k) + ".pdf"))) return std::move(*r);
  return err("Create file: " + platform::fs::os_error_text(EEXIST));
}

// Unlinks the file only if it is still empty and has the device and inode recorded at the claim. A
// PDF committed by rename brings another inode, so it stays.
void release_claim(const ClaimedPath& claim) {
  auto meta = platform::fs::metadata(claim.path);
  if (meta && meta->regular && meta->size == 0 && meta->device == claim.device && meta->inode == claim.inode)
    ::unlink(claim.path.c_str());
}

// Keeps the first spelling and the order given. Addresses that differ only in ASCII case count as
// one, and blank ones are dropped.
std::vector<std::string> candidate_urls(std::string_view first, const std::vector<std::string>& rest) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  auto add = [&](std::string_view u) {
    std::string_view t = trim(u);
    if (t.empty()) return;
    std::string lower = ascii_lower(t);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) return;
    seen.push_back(std::move(lower));
    out.emplace_back(t);
  };
  add(first);
  for (const std::string& u : rest) add(u);
  return out;
}

std::vector<std::string> expand_candidate_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> expanded;
  for (const std::string& url : urls) {
    expanded.push_back(url);
    const std::string lower = ascii_lower(url);
    // On this host "/doi/pdf/10.1/x" also yields "/doi/pdfdirect/10.1/x?download=true". The test
    // uses the lower-case copy but the search below the original, so a path written "/DOI/" gets
    // no such variant.
    if (contains(lower, settings::kWileyHost) && contains(lower, "/doi/")) {
      std::string_view rest = std::string_view(url);
      std::size_t first = rest.find("/doi/");
      if (first != std::string_view::npos) {
        rest = rest.substr(first + 5);
        rest = rest.substr(0, rest.find("/doi/"));
        while (rest.starts_with("pdf/")) rest.remove_prefix(4);
        while (rest.starts_with("pdfdirect/")) rest.remove_prefix(10);
        while (rest.ends_with('/')) rest.remove_suffix(1);
        if (!rest.empty())
          expanded.push_back("https://" + std::string(settings::kWileyHost) + "/doi/pdfdirect/" + std::string(rest) +
                             "?download=true");
      }
    }
    // The position found in lower is applied to url, which relies on ascii_lower keeping the
    // length. Only the first match is replaced, and a variant is not expanded again.
    auto replaced = [&](std::string_view from, std::string_view to) {
      std::size_t at = lower.find(from);
      if (at == std::string::npos) return;
      expanded.push_back(url.substr(0, at) + std::string(to) + url.substr(at + from.size()));
    };
    replaced("/doi/pdf/", "/doi/pdfdirect/");
    replaced("/doi/epdf/", "/doi/pdf/");
  }
  // Different inputs can lead to the same variant; the earliest position wins.
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (std::string& u : expanded) {
    std::string lower = ascii_lower(u);
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) continue;
    seen.push_back(std::move(lower));
    out.push_back(std::move(u));
  }
  return out;
}

// ------------------------------------------------------------------ downloading

Result<void> download_one_pdf_attempt(const http::Client& client, const std::string& url, const fs::path& target,
                                      const CancelFlagPtr& cancel) {
  auto checked = pdf_url::validate_remote_pdf_url(url);
  if (!checked) return checked.take_error();
  // The client is handed the address as it was checked; a fragment is never
  // sent.
  checked->fragment.reset();
  http::Request request;
  request.url = checked->href();
  // This cap also covers a response that announces no length; the header check further down merely
  // refuses sooner, before the body is read.
  request.max_body_bytes = kMaxPdfBytes;
  auto exchange = client.open(request, cancel);
  if (!exchange) {
    const http::Failure& f = exchange.failure();
    if (f.cancelled) return err(std::string(kCancelled));
    // The first address's own host refused after resolution reads like the
    // refusal of an address written with that host.
    if (f.refused == http::Failure::Refusal::Address && f.redirects_followed == 0) return err(f.chain.back());
    return err("Download failed: " + f.text());
  }
  const long status = exchange->status();
  if (status < 200 || status > 299) return err("HTTP " + http::status_text(status));
  const std::string content_type = content_type_of(*exchange);
  if (auto announced = announced_length(*exchange); announced && *announced > kMaxPdfBytes) return err(size_cap_text());

  std::string body;
  for (;;) {
    auto piece = exchange->next_piece();
    if (!piece) {
      if (piece.failure().cancelled) return err(std::string(kCancelled));
      if (piece.failure().body_too_large) return err(size_cap_text());
      return err("Read body: " + piece.failure().text());
    }
    // A piece without a value is the normal end of the body, unlike the failures above.
    if (!*piece) break;
    body += **piece;
  }
  // Nothing touches the disk until this check passes, so a failed attempt up to here leaves the
  // target as it was.
  VORELLE_TRY(check_pdf_body(body, content_type));
  return commit_pdf(body, target);
}

Result<void> download_one_pdf(const http::Client& client, const std::vector<std::string>& urls, const fs::path& target,
                              const CancelFlagPtr& cancel) {
  const std::vector<std::string> expanded = expand_candidate_urls(urls);
  std::string last_error = "Download failed";
  for (const std::string& url : expanded) {
    // Checked before each address, so a cancel during one attempt keeps the next from starting.
    if (is_set(cancel)) return err(std::string(kCancelled));
    auto attempt = download_one_pdf_attempt(client, url, target, cancel);
    if (attempt) return {};
    settings::diagnostic("[OpenAlexSearch] download fail url=" + http::loggable_url(url) + " err=" + attempt.error());
    last_error = attempt.error();
  }
  // The count is taken after expansion, so a single given address may be reported as "All 3 OA
  // URLs failed". An empty list reports 0 with the initial "Download failed" text; earlier errors
  // appear only in the diagnostics.
  const std::size_t n = expanded.size();
  return err("All " + std::to_string(n) + " OA URL" + (n == 1 ? "" : "s") + " failed; last error: " + last_error);
}

}  // namespace scholarly::openalex::download
