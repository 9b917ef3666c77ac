#pragma once
// Open-access papers downloaded into a folder: a library's "web_downloads"
// folder (library/web_downloads) or, for the evidence passages, a folder of
// the caller's.
//
// A paper's candidate addresses are tried in turn; the first answer that
// really is a PDF of at most 80 MiB is written to a temporary file beside
// the target, synced and moved into place. Every address and redirect target
// passes the checks of pdf_url, and connections go only to addresses that
// passed. A target name is claimed by creating the file exclusively, so two
// downloads never write one file, and a failed download removes only what
// it made itself. A task id gives a download a cancel flag that the front
// end can set; a set flag is seen within 100 ms while a request or a body
// read waits.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/result.h"

namespace scholarly::openalex::download {

// One paper to download: camelCase keys; `urls` may be absent.
struct DownloadPdfItem {
  static constexpr std::string_view kRecordName = "DownloadPdfItem";
  std::string url;
  std::vector<std::string> urls;
  std::optional<std::string> suggested_filename;
  std::optional<std::string> openalex_id;
};
platform::Result<DownloadPdfItem> decode_json(const platform::json::Value& v, DownloadPdfItem*);

// Every key always written, absent values as null.
struct DownloadPdfResultItem {
  std::string url;
  std::optional<std::string> path;
  std::optional<std::string> error;
  bool operator==(const DownloadPdfResultItem&) const = default;
};
void write_json(std::string& out, const DownloadPdfResultItem& v);

struct DownloadPdfsToLibraryResult {
  std::string download_dir;
  std::vector<DownloadPdfResultItem> items;
};
void write_json(std::string& out, const DownloadPdfsToLibraryResult& v);

// ---- limits

inline constexpr std::uint64_t kMaxPdfBytes = 83'886'080;  // 80 MiB, inclusive
inline constexpr std::size_t kMinPdfBytes = 100;
inline constexpr std::size_t kHtmlSniffBytes = 400;
inline constexpr std::size_t kPdfHeaderWindow = 1024;
inline constexpr std::size_t kPdfTrailerWindow = 32'768;

// The error of a download whose cancel flag was set.
inline constexpr std::string_view kCancelled = "Download cancelled";

// ---- cancellation

using CancelFlagPtr = std::shared_ptr<platform::http::CancelFlag>;

// The task's shared flag, created unset when the task has none. A flag once
// set stays set until the task is cleared.
CancelFlagPtr web_paper_download_token(const std::string& task_id);

// Commands: sets the task's flag (creating it) and answers true; forgets the
// task (holders keep their flag).
platform::Result<bool> cancel_web_paper_download_task(std::string task_id);
platform::Result<void> clear_web_paper_download_task(std::string task_id);

// ---- names and candidates

// ASCII letters, digits, "_", "-" and "." kept, every other character "_";
// at most 120 characters; "paper" when empty; ".pdf" appended unless it ends
// so in any case.
std::string sanitize_filename(std::string_view name);

// A target claimed by exclusive creation: an empty file that only this
// download writes over.
struct ClaimedPath {
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// The first free name of the folder: the name itself, else its stem with
// "_2" to "_999" and ".pdf", else the stem with the time in hexadecimal
// milliseconds. Error: "Create file: " and the cause.
platform::Result<ClaimedPath> claim_unique_path(const std::filesystem::path& folder, const std::string& name);
// Removes the claimed file when it is still the empty file the claim made.
void release_claim(const ClaimedPath& claim);

// The first address and the rest, trimmed, blank ones dropped, and of those
// equal after ASCII lower-casing only the first kept.
std::vector<std::string> candidate_urls(std::string_view first, const std::vector<std::string>& rest);

// Each address followed by its direct-download variants: the Wiley Online
// Library's "/doi/pdfdirect/...?download=true" form, "/doi/pdf/" as
// "/doi/pdfdirect/", "/doi/epdf/" as "/doi/pdf/"; duplicates (ASCII case
// ignored) dropped.
std::vector<std::string> expand_candidate_urls(const std::vector<std::string>& urls);

// ---- downloading

// Tries the addresses (expanded) in turn and stores the first good PDF at
// `target`. Errors: "Download cancelled" when the flag is set before an
// address; "All {n} OA URL(s) failed; last error: {error}".
platform::Result<void> download_one_pdf(const platform::http::Client& client, const std::vector<std::string>& urls,
                                        const std::filesystem::path& target, const CancelFlagPtr& cancel);

// One request for one address.
platform::Result<void> download_one_pdf_attempt(const platform::http::Client& client, const std::string& url,
                                                const std::filesystem::path& target, const CancelFlagPtr& cancel);

}  // namespace scholarly::openalex::download
