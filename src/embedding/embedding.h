#pragma once
// Sentence vectors without a neural network: a text is tokenized with the
// all-MiniLM-L6-v2 tokenizer file, every token id stands for a fixed
// pseudo-random unit vector made from SipHash-1-3, and the text's vector is
// the mean of its token vectors scaled to unit length. Stored vectors and
// later query vectors rely on the recipe being reproduced bit for bit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace app {
class AppHandle;
}

namespace embedding {

inline constexpr std::size_t kEmbeddingDim = 384;

using Vector = std::vector<float>;

// ---------------------------------------------------------------- token vectors

// SipHash-1-3 with both keys zero over `data`.
std::uint64_t siphash13(const void* data, std::size_t len);

// The fixed unit vector of a token id (`dim` numbers, 384 for every caller).
std::vector<float> create_word_embedding(std::uint32_t token_id, std::size_t dim);

// ---------------------------------------------------------------- logging

// "[embedding] " + message to the application log, only when
// VORELLE_VERBOSE_EMBEDDING is exactly "1", "true" or "TRUE" (read each call).
void log_embedding(std::string_view message);
// The same line, always.
void log_embedding_warn(std::string_view message);

// ---------------------------------------------------------------- tokenizer files

// The application's resource folder, recorded once at start-up.
void set_resource_dir(std::optional<std::filesystem::path> dir);

// Appends `path` unless an equal path (component by component) is listed.
void push_unique_path(std::vector<std::filesystem::path>& list, std::filesystem::path path);
// Appends folder/tokenizer.json and folder/resources/tokenizer.json.
void append_tokenizer_candidates(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder);
// The ordered candidate files: the resource folder, its parent and
// grandparent; the development tree under the working directory; the
// folders around the executable. Nothing is tested for existence.
std::vector<std::filesystem::path> find_bundled_tokenizer_candidates();
// The first candidate that exists.
std::optional<std::filesystem::path> find_bundled_tokenizer();
// True unless the executable's folder is named exactly "debug" or "release".
bool is_likely_packaged_app();
// $HOME (else $USERPROFILE, else ".") / .cache / huggingface / hub.
std::filesystem::path get_hf_cache_path();
// The tokenizer.json of all-MiniLM-L6-v2 in a hub cache, if any snapshot holds one.
std::optional<std::filesystem::path> find_cached_tokenizer(const std::filesystem::path& cache_root);

// ---------------------------------------------------------------- the model hub

inline constexpr const char* kTokenizerRepo = "sentence-transformers/all-MiniLM-L6-v2";
inline constexpr const char* kTokenizerFile = "tokenizer.json";

// The hub client's settings. The endpoint defaults to $HF_ENDPOINT or
// https://huggingface.co; the cache to get_hf_cache_path(). The limits are
// those of the tokenizer resolution; tests shorten them.
struct HubSettings {
  std::string endpoint;
  std::optional<std::filesystem::path> cache_dir;
  std::chrono::milliseconds lookup_limit{5000};
  std::chrono::milliseconds attempt_limits[3] = {std::chrono::seconds(90), std::chrono::seconds(180),
                                                 std::chrono::seconds(300)};
  // The wait after failed attempt n is n times this (3 s, then 6 s).
  std::chrono::milliseconds retry_wait_unit{3000};
};
HubSettings default_hub_settings();
void set_hub_settings(HubSettings settings);
HubSettings hub_settings();

// A model-hub client with the current settings. Getting a file answers its
// local path in the hub cache, downloading it into the cache when missing.
class HubClient {
 public:
  static platform::Result<HubClient> create();
  // Blocks; `limit` bounds the whole request (zero: none).
  platform::Result<std::filesystem::path> get(const std::string& repo_id, const std::string& filename,
                                              std::chrono::milliseconds limit) const;

 private:
  explicit HubClient(HubSettings settings) : settings_(std::move(settings)) {}
  HubSettings settings_;
};

// ---------------------------------------------------------------- model state

// Finds, loads and stores the tokenizer once per process; later calls
// return at once. A failure is not remembered.
platform::Result<void> init_model();
platform::Result<void> load_and_store_tokenizer(const std::filesystem::path& path,
                                                std::chrono::steady_clock::time_point started);
// Up to three downloads of the tokenizer file; on success the tokenizer is
// loaded and stored, and its local path answered.
platform::Result<std::filesystem::path> download_tokenizer_with_retry();

// Start-up: loads the tokenizer on the task pool, reporting the outcome on
// standard error; nobody waits for it.
void start_tokenizer_startup_task();

// ---------------------------------------------------------------- embedding

platform::Result<std::vector<Vector>> generate_embeddings(const std::vector<std::string>& texts);
platform::Result<Vector> generate_embedding(const std::string& text);

// Receives the JSON payload of one "import-progress" event.
using ProgressSink = std::function<void(const std::string& payload_json)>;

// Embeds in batches of `batch_size` (at least 1). With a sink, reports
// progress; with a task id, honours the task's cancel and pause flags
// before every batch.
platform::Result<std::vector<Vector>> generate_embeddings_batch_with_progress(
    const std::vector<std::string>& texts, std::size_t batch_size, const ProgressSink& progress,
    const std::optional<std::string>& task_id);
// The same, reporting to the front end: with an application handle, every
// progress report is sent as the event "import-progress" (nothing is sent
// when `app` is null).
platform::Result<std::vector<Vector>> generate_embeddings_batch_with_progress(
    const std::vector<std::string>& texts, std::size_t batch_size, const app::AppHandle* app,
    const std::optional<std::string>& task_id);
platform::Result<std::vector<Vector>> generate_embeddings_batch(const std::vector<std::string>& texts,
                                                                std::size_t batch_size);

// The payload of one progress event: stage "embedding", the message, the
// progress value and the optional counts (null when absent).
std::string progress_payload(std::string_view message, float progress, std::optional<std::uint64_t> current,
                             std::optional<std::uint64_t> total);

}  // namespace embedding
