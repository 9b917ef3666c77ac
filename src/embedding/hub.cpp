// The model-hub client: files of a model repository, kept in the hub's
// standard cache layout (models--{owner}--{name}/snapshots/{revision}/{file},
// refs/main naming the revision), so later starts find them without network.

#include <cstdlib>
#include <mutex>

#include "embedding/embedding.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "platform/text.h"
#include "utils/atomic_write.h"

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

namespace embedding {

namespace {

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
std::optional<HubSettings>& settings_slot() {
  static std::optional<HubSettings> s;
  return s;
}

// A revision from the server becomes a folder name: only a plain hex or
// alphanumeric name is taken, anything else is stored as "main".
std::string safe_revision(const std::optional<std::string>& rev) {
  if (!rev || rev->empty() || rev->size() > 64) return "main";
  for (char c : *rev)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "main";
  return *rev;
}

}  // namespace

HubSettings default_hub_settings() {
  HubSettings s;
  const char* endpoint = std::getenv("HF_ENDPOINT");
  s.endpoint = (endpoint && *endpoint) ? endpoint : "https://huggingface.co";
  while (!s.endpoint.empty() && s.endpoint.back() == '/') s.endpoint.pop_back();
  return s;
}

void set_hub_settings(HubSettings settings) {
  while (!settings.endpoint.empty() && settings.endpoint.back() == '/') settings.endpoint.pop_back();
  std::lock_guard<std::mutex> lock(settings_mutex());
  settings_slot() = std::move(settings);
}

HubSettings hub_settings() {
  std::lock_guard<std::mutex> lock(settings_mutex());
  if (settings_slot()) return *settings_slot();
  return default_hub_settings();
}

Result<HubClient> HubClient::create() {
  HubSettings settings = hub_settings();
  if (settings.endpoint.empty()) return err("hub endpoint is not set");
  if (!settings.cache_dir) settings.cache_dir = get_hf_cache_path();
  std::error_code ec;
  fs::create_directories(*settings.cache_dir, ec);
  if (ec) return err("cannot create the hub cache " + settings.cache_dir->string() + ": " + platform::fs::os_error_text(ec));
  return HubClient(std::move(settings));
}

Result<fs::path> HubClient::get(const std::string& repo_id, const std::string& filename,
                                std::chrono::milliseconds limit) const {
  fs::path repo_dir = *settings_.cache_dir / ("models--" + platform::text::replace_all(repo_id, "/", "--"));
  std::error_code ec;
  // A ref names a revision: a line of a few dozen bytes.
  if (auto ref = platform::fs::read_regular_file(repo_dir / "refs" / "main", 4096); ref && !ref->empty()) {
    std::string revision = ref->substr(0, ref->find('\n'));
    fs::path cached = repo_dir / "snapshots" / safe_revision(revision) / filename;
    if (fs::exists(cached, ec)) return cached;
  }
  platform::http::Request request;
  request.url = settings_.endpoint + "/" + repo_id + "/resolve/main/" + filename;
  platform::http::ClientOptions options;
  options.max_redirects = 5;
  // The caller waits `limit` and leaves the fetch to finish unobserved; the
  // client's own limit lies well beyond it, so the caller's limit is the one
  // that answers, and an abandoned fetch still ends some time.
  if (limit.count() > 0) options.limits.total = 2 * limit + std::chrono::seconds(1);
  auto response = platform::http::get(request, options);
  if (!response) return response.take_error();
  if (response->status != 200)
    return err("HTTP status " + std::to_string(response->status) + " for " + request.url);
  std::string revision = safe_revision(response->header("x-repo-commit"));
  fs::path target = repo_dir / "snapshots" / revision / filename;
  auto written = utils::atomic_write::atomic_write(target, response->body);
  if (!written) return written.take_error();
  auto ref_written = utils::atomic_write::atomic_write(repo_dir / "refs" / "main", revision);
  if (!ref_written) return ref_written.take_error();
  return target;
}

}  // namespace embedding
