/*
 * Finds or makes a library's download folder, then fills it with PDFs or removes them from it.
 * Downloading and deleting both begin by ensuring the folder, so either call may create it and
 * register a root for the library. A download call fails as a whole only while the folder and HTTP
 * client are set up; after that, each item's failure goes into its own result and the loop carries
 * on. Deletion runs in two passes, first resolving and checking the paths, then unlinking them.
 */
#include "library/web_downloads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "library/lifecycle.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"
#include "scholarly/openalex/pdf_url.h"
#include "vector_db/library_paths.h"
#include "vector_db/vector_db.h"

namespace library::web_downloads {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace pdf_url = scholarly::openalex::pdf_url;
using download::CancelFlagPtr;
using download::DownloadPdfItem;
using download::DownloadPdfResultItem;
using download::DownloadPdfsToLibraryResult;
using download::kCancelled;
using platform::err;
using platform::Result;
using platform::text::trim;
using vector_db::library_paths::path_to_text_lossy;

namespace {

constexpr std::string_view kWebDownloads = "web_downloads";

// A null flag, as when no task id was given, counts as not cancelled.
bool is_set(const CancelFlagPtr& flag) { return flag && flag->is_set(); }

// Whether `p` lies inside `folder`, compared component by component.
bool lies_inside(const fs::path& p, const fs::path& folder) {
  // The path is inside when the comparison uses up all of the folder's components. With folder
  // /a/web_downloads, /a/web_downloads/x.pdf passes and /a/web_downloads2/x.pdf does not, though a
  // string prefix test would accept it. Both paths must be canonical, since ".." is compared as an
  // ordinary component.
  auto [f, q] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
  return f == folder.end();
}

}  // namespace

Result<std::string> ensure_library_web_download_dir(std::string library_name) {
  const std::string name(trim(library_name));
  // Checked before anything is made: the name becomes a folder, and a
  // library named like its own download folder would be moved to the
  // folder of all libraries.
  VORELLE_TRY(vector_db::check_new_library_name(name));
  auto info = library::lifecycle::get_library_info(name);
  if (!info) return err("Get library info: " + info.error());
  auto create = [](const fs::path& dir) -> Result<void> {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err("Create web_downloads: " + platform::fs::os_error_text(ec));
    return {};
  };
  if (info->folder_path) {
    const fs::path root(*info->folder_path);
    if (root.filename() == kWebDownloads) {
      // A root registered inside its own download folder: the folder stays,
      // its parent becomes the root.
      VORELLE_TRY(create(root));
      // A bare relative "web_downloads" has no parent path, so its registration is left as it is.
      if (root.has_parent_path() && root.parent_path() != root) {
        VORELLE_TRY(library::lifecycle::set_library_folder_path(name, root.parent_path().string()));
      }
      return path_to_text_lossy(root);
    }
    const fs::path dir = root / kWebDownloads;
    VORELLE_TRY(create(dir));
    return path_to_text_lossy(dir);
  }
  auto data_dir = vector_db::get_library_data_dir(name);
  if (!data_dir) return data_dir.take_error();
  const fs::path dir = *data_dir / kWebDownloads;
  // The folder is made before the library is created and its root registered, so a failure here
  // leaves no new root behind.
  VORELLE_TRY(create(dir));
  VORELLE_TRY(vector_db::create_library(name));
  VORELLE_TRY(library::lifecycle::set_library_folder_path(name, data_dir->string()));
  return path_to_text_lossy(dir);
}

Result<DownloadPdfsToLibraryResult> download_pdfs_to_library(std::string library_name,
                                                            std::vector<DownloadPdfItem> items,
                                                            std::optional<std::string> task_id) {
  auto dir = ensure_library_web_download_dir(library_name);
  if (!dir) return dir.take_error();
  auto client = http::Client::create(pdf_url::pdf_client_options(std::chrono::seconds(60), 10));
  if (!client) return err("HTTP client: " + client.error());
  const CancelFlagPtr flag = task_id ? download::web_paper_download_token(*task_id) : nullptr;
  const fs::path folder(*dir);

  DownloadPdfsToLibraryResult out;
  out.download_dir = *dir;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DownloadPdfItem& item = items[i];
    DownloadPdfResultItem result{item.url, std::nullopt, std::nullopt};
    // Records the item's one result; the caller must continue with the next item afterwards, or a
    // second result would be added.
    auto fail = [&](std::string why) {
      result.error = std::move(why);
      out.items.push_back(result);
    };
    // Once the flag is set, the remaining items still get a result each, so the answer keeps
    // matching the input by position.
    if (is_set(flag)) {
      fail(std::string(kCancelled));
      continue;
    }
    std::vector<std::string> urls = download::candidate_urls(item.url, item.urls);
    if (urls.empty()) {
      fail("Empty URL");
      continue;
    }
    std::string file_name;
    // A blank suggestion falls through to the next choice. Before sanitizing, the id "a/W12" gives
    // "W12.pdf", and a third item without an id gives "web_paper_3.pdf".
    if (item.suggested_filename && !trim(*item.suggested_filename).empty()) {
      file_name = download::sanitize_filename(*item.suggested_filename);
    } else if (item.openalex_id) {
      std::string_view id = *item.openalex_id;
      std::size_t slash = id.rfind('/');
      const std::string_view stem = slash == std::string_view::npos ? id : id.substr(slash + 1);
      file_name = download::sanitize_filename(std::string(stem) + ".pdf");
    } else {
      file_name = download::sanitize_filename("web_paper_" + std::to_string(i + 1) + ".pdf");
    }
    // The path is claimed before the download starts, so a failed download has to release it.
    auto claim = download::claim_unique_path(folder, file_name);
    if (!claim) {
      fail(claim.error());
      continue;
    }
    auto downloaded = download::download_one_pdf(*client, urls, claim->path, flag);
    if (!downloaded) {
      download::release_claim(*claim);
      fail(downloaded.error());
      continue;
    }
    result.path = path_to_text_lossy(claim->path);
    out.items.push_back(std::move(result));
  }
  return out;
}

Result<std::uint64_t> delete_web_paper_download_files(std::string library_name, std::vector<std::string> paths) {
  auto dir = ensure_library_web_download_dir(library_name);
  if (!dir) return dir.take_error();
  std::error_code ec;
  // Resolving symbolic links and ".." here and for each path below makes the component comparison
  // meaningful.
  const fs::path folder = fs::canonical(fs::path(*dir), ec);
  if (ec) return err("Resolve web_downloads directory: " + platform::fs::os_error_text(ec));

  // Every path is checked before anything is deleted, so a refused path
  // leaves all files in place.
  std::vector<fs::path> doomed;
  for (const std::string& p : paths) {
    // A path whose metadata can't be read, such as a missing file, is skipped without an error and
    // not counted.
    if (!platform::fs::metadata_readable(p)) continue;
    fs::path canonical = fs::canonical(fs::path(p), ec);
    if (ec) return err("Resolve downloaded PDF " + p + ": " + platform::fs::os_error_text(ec));
    // The extension must match exactly, so "x.PDF" is refused too.
    if (!lies_inside(canonical, folder) || canonical.extension() != ".pdf")
      return err("Refusing to delete a file outside web_downloads: " + path_to_text_lossy(canonical));
    // Two spellings of one file resolve to the same path and are kept once, so the count isn't
    // inflated.
    if (std::find(doomed.begin(), doomed.end(), canonical) == doomed.end()) doomed.push_back(std::move(canonical));
  }
  std::uint64_t deleted = 0;
  for (const fs::path& p : doomed) {
    if (::unlink(p.c_str()) != 0) {
      // A file that vanished since the check is passed over uncounted. Another error ends the
      // call, and files already removed stay removed.
      if (errno == ENOENT) continue;
      return err("Remove downloaded PDF " + path_to_text_lossy(p) + ": " + platform::fs::os_error_text(errno));
    }
    ++deleted;
  }
  return deleted;
}

}  // namespace library::web_downloads
