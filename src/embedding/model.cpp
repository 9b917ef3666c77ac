/*
 * Turns texts into unit-length vectors and makes sure a tokenizer is loaded first. The embedding
 * calls go through init_model, which looks for a bundled file, then a cached one, then in a
 * development build asks the hub, and stores the result in one process-wide ModelState. That state
 * also holds the token vectors computed so far and is reached under model_mutex, while init_lock
 * keeps two threads from resolving at once. Where both locks are needed, init_lock is taken first;
 * calling init_model with model_mutex held would deadlock. The batch functions add progress
 * reports, pausing and cancelling around generate_embeddings.
 */
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "embedding/embedding.h"
#include "embedding/testing.h"
#include "platform/runtime.h"
#include "platform/tokenizer.h"
#include "app/events.h"
#include "app/task_control.h"
#include "types/records.h"
#include "app/app_log.h"

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using Clock = std::chrono::steady_clock;

namespace embedding {

namespace {

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The loaded tokenizer and the token-vector cache. Vectors are computed on
// first use of an id and kept for the life of the process.
struct ModelState {
  std::optional<platform::tokenizer::Tokenizer> tokenizer;
  std::vector<std::unique_ptr<float[]>> dense;                          // ids below kDenseLimit
  std::unordered_map<std::uint32_t, std::unique_ptr<float[]>> sparse;  // larger ids
  // Counts vectors really computed. The size of `dense` would not do, because it includes empty
  // slots below the largest id seen.
  std::size_t count = 0;

  // 1,048,576 ids. Below this an id indexes `dense` directly; a larger one goes to the map, so
  // that a single huge id cannot force the vector to grow up to it.
  static constexpr std::uint32_t kDenseLimit = 1u << 20;

  // The caller must hold model_mutex, since a lookup may change the cache. The returned pointer
  // stays valid when `dense` grows or the map rehashes, because only the owning pointers move and
  // not the arrays; it dies with the ModelState.
  const float* vector_for(std::uint32_t id) {
    std::unique_ptr<float[]>* slot;
    if (id < kDenseLimit) {
      if (id >= dense.size()) dense.resize(static_cast<std::size_t>(id) + 1);
      slot = &dense[id];
    } else {
      slot = &sparse[id];
    }
    if (!*slot) {
      std::vector<float> v = create_word_embedding(id, kEmbeddingDim);
      *slot = std::make_unique<float[]>(kEmbeddingDim);
      std::copy(v.begin(), v.end(), slot->get());
      ++count;
    }
    return slot->get();
  }
};

std::mutex& model_mutex() {  // MODEL_STATE's lock
  static std::mutex m;
  return m;
}
// Empty until a tokenizer has been stored, so has_value() doubles as the "ready" flag.
std::optional<ModelState>& model_state() {
  static std::optional<ModelState> s;
  return s;
}
std::mutex& init_lock() {  // INIT_LOCK: one resolution at a time
  static std::mutex m;
  return m;
}

bool model_ready() {
  std::lock_guard<std::mutex> lock(model_mutex());
  return model_state().has_value();
}

// Stores a loaded tokenizer unless another caller stored one first.
void store_tokenizer(platform::tokenizer::Tokenizer tokenizer) {
  // Built before the lock is taken, so the lock covers little more than a move. If another caller
  // was first, this copy is dropped and the stored tokenizer keeps its cached vectors.
  ModelState fresh;
  fresh.tokenizer = std::move(tokenizer);
  std::lock_guard<std::mutex> lock(model_mutex());
  if (!model_state()) model_state() = std::move(fresh);
}

std::string join_paths(const std::vector<fs::path>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += " | ";
    out += paths[i].string();
  }
  return out;
}

// A hub request on the blocking pool, waited for with a limit: nothing when
// the limit passed first (the request finishes unobserved), else the
// request's own result or why it could not be joined.
using HubOutcome = std::optional<Result<Result<fs::path>>>;

// The vector of one text; the caller holds MODEL_STATE's lock.
Result<Vector> embed_locked(ModelState& state, const std::string& text) {
  if (!state.tokenizer) return err("Tokenizer not loaded");
  // One buffer per thread, so its capacity is reused from text to text. The loops below take its
  // whole content as the ids of this text.
  thread_local std::vector<std::uint32_t> ids;
  auto encoded = state.tokenizer->encode_ids(text, true, ids);
  if (!encoded) return err("Tokenization error: " + encoded.error());
  Vector v(kEmbeddingDim, 0.0f);
  // No tokens gives the zero vector; going on would divide zero by zero and fill the result with
  // NaN.
  if (ids.empty()) return v;
  float* acc = v.data();
  // An id that occurs twice is added twice, so the mean is weighted by frequency. Keep the
  // additions in float and in token order: float addition is not associative, and another order or
  // a wider type could change the last bits that stored vectors depend on.
  for (std::uint32_t id : ids) {
    const float* tv = state.vector_for(id);
    for (std::size_t i = 0; i < kEmbeddingDim; ++i) acc[i] = acc[i] + tv[i];
  }
  // With two token vectors (1, 0, ...) and (0, 1, ...), the mean is (0.5, 0.5, ...), the sum of
  // squares 0.5 and the norm about 0.7071, which gives (0.7071, 0.7071, ...). Dividing by n
  // cancels out mathematically, but leaving it out could change the rounding.
  const float n = static_cast<float>(ids.size());
  for (std::size_t i = 0; i < kEmbeddingDim; ++i) acc[i] = acc[i] / n;
  float sum = 0.0f;
  for (std::size_t i = 0; i < kEmbeddingDim; ++i) sum = sum + acc[i] * acc[i];
  // Token vectors that cancel out exactly leave a sum of zero; the vector then stays zero instead
  // of being divided by zero.
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (std::size_t i = 0; i < kEmbeddingDim; ++i) acc[i] = acc[i] / norm;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- initialisation

Result<void> load_and_store_tokenizer(const fs::path& path, Clock::time_point started) {
  log_embedding("loading tokenizer from " + path.string());
  const auto load_start = Clock::now();
  auto tokenizer = platform::tokenizer::Tokenizer::from_file(path);
  if (!tokenizer) return err("Failed to load tokenizer: " + tokenizer.error());
  log_embedding("tokenizer loaded from file in " + std::to_string(ms_since(load_start)) + "ms");
  log_embedding("tokenizer ready (total init: " + std::to_string(ms_since(started)) + "ms)");
  // Storing comes last, so a file that fails to load leaves the model state as it was.
  store_tokenizer(std::move(tokenizer.value()));
  return {};
}

Result<fs::path> download_tokenizer_with_retry() {
  const auto started = Clock::now();
  log_embedding("download_tokenizer_with_retry start");
  const HubSettings settings = hub_settings();
  constexpr int kAttempts = 3;
  std::optional<fs::path> path;
  std::string last_error;
  for (int n = 1; n <= kAttempts; ++n) {
    log_embedding("download attempt " + std::to_string(n) + "/" + std::to_string(kAttempts) +
                  ": getting tokenizer.json from repo");
    auto client = HubClient::create();
    // Creation fails on an empty endpoint or a cache folder that cannot be made. Neither is a
    // matter of the network, so this returns at once instead of using up the remaining attempts.
    if (!client) return err("Failed to create HF API for retry: " + client.error());
    // attempt_limits has three entries, indexed 0 to 2 here; raising kAttempts means extending
    // that array too.
    const auto limit = settings.attempt_limits[n - 1];
    // The lambda takes the client and the limit by value, because a request that outlasts its
    // limit keeps running after this loop has moved on. Such a request can still put the file into
    // the cache, where the get of a later attempt finds it.
    HubClient c = client.value();
    HubOutcome outcome = platform::runtime::run_blocking_within(
        [c, limit] { return c.get(kTokenizerRepo, kTokenizerFile, limit); }, limit);
    // The three layers must be tested from the outside in: the optional says whether the wait
    // ended in time, the outer result whether the task could be joined, the inner one whether the
    // request succeeded.
    if (outcome && outcome->ok() && (*outcome)->ok()) {
      path = (*outcome)->value();
      log_embedding("tokenizer downloaded successfully on attempt " + std::to_string(n));
      break;
    }
    const long long limit_s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (outcome && !outcome->ok()) {
      last_error = "Task join error: " + outcome->error();
      log_embedding("download attempt " + std::to_string(n) + " failed: " + last_error);
    } else if (outcome) {
      last_error = "Download error: " + (*outcome)->error();
      log_embedding("download attempt " + std::to_string(n) + " failed: " + last_error);
    } else {
      last_error = "Download timeout after " + std::to_string(limit_s) + " seconds";
      log_embedding("download attempt " + std::to_string(n) + " timed out after " + std::to_string(limit_s) + "s");
    }
    // No wait follows the last attempt. With the default settings the loop lasts at most about 90
    // + 3 + 180 + 6 + 300 = 579 seconds, and when init_model is the caller, init_lock is held
    // throughout.
    if (n < kAttempts) {
      const auto wait = settings.retry_wait_unit * n;
      log_embedding("waiting " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                    "s before retry");
      std::this_thread::sleep_for(wait);
    }
  }
  if (!path)
    return err("Failed to download tokenizer after " + std::to_string(kAttempts) + " attempts. Last error: " +
               last_error + ". Please check your internet connection and try again.");
  log_embedding("tokenizer downloaded to " + path->string());
  const auto load_start = Clock::now();
  // A downloaded file that does not load ends the call with an error; the retries cover the
  // download alone.
  auto tokenizer = platform::tokenizer::Tokenizer::from_file(*path);
  if (!tokenizer) return err("Failed to load tokenizer: " + tokenizer.error());
  log_embedding("downloaded tokenizer loaded from file in " + std::to_string(ms_since(load_start)) + "ms");
  log_embedding("downloaded tokenizer ready (total: " + std::to_string(ms_since(started)) + "ms)");
  store_tokenizer(std::move(tokenizer.value()));
  return *path;
}

Result<void> init_model() {
  if (model_ready()) return {};
  std::lock_guard<std::mutex> resolving(init_lock());
  // Checked again because another thread may have finished the resolution while this one waited
  // for init_lock.
  if (model_ready()) return {};

  const auto started = Clock::now();
  log_embedding("init_model start");
  // This list serves the log and the error message below; find_bundled_tokenizer makes the actual
  // choice.
  const auto candidates = find_bundled_tokenizer_candidates();
  const std::string tried = join_paths(candidates);
  log_embedding("checking bundled tokenizer candidates: " + tried);

  // The first file found decides the outcome: if it fails to load, its error is returned and the
  // later sources are not tried. The same holds for the cached file.
  if (auto bundled = find_bundled_tokenizer()) {
    log_embedding("found bundled tokenizer at " + bundled->string());
    return load_and_store_tokenizer(*bundled, started);
  }

  const fs::path cache_dir = get_hf_cache_path();
  log_embedding("checking Hugging Face cache at " + cache_dir.string());
  if (auto cached = find_cached_tokenizer(cache_dir)) {
    log_embedding("found cached tokenizer at " + cached->string());
    return load_and_store_tokenizer(*cached, started);
  }

  // A packaged application stops here and never turns to the hub for the file.
  if (is_likely_packaged_app()) {
    std::string message =
        "Bundled tokenizer not found in packaged app. Tried: " + tried + ". Cache dir: " + cache_dir.string();
    log_embedding_warn(message);
    return err(message);
  }

  // A development build may fetch the file from the hub.
  log_embedding("tokenizer not found locally, checking Hugging Face Hub");
  // The short first try. The client is created inside the task, so making the cache folder counts
  // against the limit as well.
  const auto lookup_limit = hub_settings().lookup_limit;
  HubOutcome lookup = platform::runtime::run_blocking_within(
      [lookup_limit]() -> Result<fs::path> {
        auto client = HubClient::create();
        if (!client) return client.take_error();
        return client->get(kTokenizerRepo, kTokenizerFile, lookup_limit);
      },
      lookup_limit);
  bool loaded = false;
  // Only a path that exists is loaded, and a load error is final. Every other outcome leaves
  // `loaded` false and leads to the longer download attempts.
  if (lookup && lookup->ok() && (*lookup)->ok()) {
    std::error_code ec;
    const fs::path& path = (*lookup)->value();
    if (fs::exists(path, ec)) {
      log_embedding("hf-hub returned tokenizer path " + path.string());
      auto stored = load_and_store_tokenizer(path, started);
      if (!stored) return stored;
      loaded = true;
    } else {
      log_embedding("hf-hub returned missing path, downloading tokenizer");
    }
  } else if (lookup && !lookup->ok()) {
    log_embedding("hf-hub task join error: " + lookup->error() + "; downloading");
  } else if (lookup) {
    log_embedding("hf-hub get tokenizer failed: " + (*lookup)->error() + "; downloading");
  } else {
    log_embedding("hf-hub cache check timed out; downloading tokenizer");
  }
  // The download function stores the tokenizer itself, so its returned path is not needed here.
  if (!loaded) {
    auto downloaded = download_tokenizer_with_retry();
    if (!downloaded) return downloaded.take_error();
  }
  log_embedding("init_model finished in " + std::to_string(ms_since(started)) + "ms");
  return {};
}

void start_tokenizer_startup_task() {
  // The lambda captures nothing, so it may run after this function has returned. A failure here is
  // not final: the next embedding call runs init_model again.
  auto queued = platform::runtime::task_pool().spawn([] {
    const auto started = Clock::now();
    auto r = init_model();
    std::string line = r ? "[startup] embedding model ready in " + std::to_string(ms_since(started)) + "ms\n"
                         : "[startup] embedding init_model failed in " + std::to_string(ms_since(started)) +
                               "ms: " + r.error() + "\n";
    std::fputs(line.c_str(), stderr);
  });
  if (!queued) std::fputs(("[startup] embedding init_model not started: " + queued.error() + "\n").c_str(), stderr);
}

// ---------------------------------------------------------------- embedding

Result<std::vector<Vector>> generate_embeddings(const std::vector<std::string>& texts) {
  // Answered before init_model, so an empty list needs no tokenizer and cannot fail.
  if (texts.empty()) return std::vector<Vector>{};
  auto ready = init_model();
  if (!ready) return ready.take_error();
  std::vector<Vector> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    // The lock is released between texts, so the state is ensured anew for each one; with a model
    // in place this costs one short lock. It has to come before the lock below, because init_model
    // takes the same non-recursive mutex.
    auto again = init_model();
    if (!again) return again.take_error();
    // Held for one text at a time, which lets other threads embed in between during a long list.
    std::lock_guard<std::mutex> lock(model_mutex());
    if (!model_state()) return err("Model not initialized");
    auto v = embed_locked(*model_state(), text);
    if (!v) return v.take_error();
    out.push_back(std::move(v.value()));
  }
  return out;
}

Result<Vector> generate_embedding(const std::string& text) {
  auto all = generate_embeddings({text});
  if (!all) return all.take_error();
  // One text in gives exactly one vector out, so front() exists.
  return std::move(all.value().front());
}

std::string progress_payload(std::string_view message, float progress, std::optional<std::uint64_t> current,
                             std::optional<std::uint64_t> total) {
  types::ImportProgress p;
  p.stage = "embedding";
  p.message = std::string(message);
  p.progress = progress;
  p.current = current;
  p.total = total;
  std::string out;
  types::write_json(out, p);
  return out;
}

Result<std::vector<Vector>> generate_embeddings_batch_with_progress(const std::vector<std::string>& texts,
                                                                   std::size_t batch_size,
                                                                   const ProgressSink& progress,
                                                                   const std::optional<std::string>& task_id) {
  // A step of zero would never advance `start`, and the loop would not end. The check precedes the
  // one for empty input, so 0 is an error even without texts.
  if (batch_size == 0) return err("Invalid batch size: 0 (the batch size must be at least 1)");
  if (texts.empty()) return std::vector<Vector>{};

  auto emit = [&](std::string_view message, float value, std::optional<std::uint64_t> current,
                  std::optional<std::uint64_t> total) {
    if (!progress) return;
    try {
      progress(progress_payload(message, value, current, total));
    } catch (...) {
      // A failed send is ignored.
    }
  };

  const auto started = Clock::now();
  // Read before init_model, so the two start-up messages are sent only if the model was not loaded
  // when this call began.
  const bool ready = model_ready();
  if (!ready) {
    log_embedding("generate_embeddings_batch_with_progress: starting model initialization");
    emit("Initializing embedding model...", 0.0f, std::nullopt, std::nullopt);
  }
  auto init = init_model();
  if (!init) {
    app::app_log::app_log("[embedding] model initialization failed in " + std::to_string(ms_since(started)) +
                                "ms: " + init.error());
    return init.take_error();
  }
  if (!ready) {
    log_embedding("model initialization completed in " + std::to_string(ms_since(started)) + "ms");
    log_embedding("starting embedding generation for " + std::to_string(texts.size()) + " texts");
    emit("Model initialized, starting embedding generation...", 0.05f, std::nullopt, std::nullopt);
  }

  // Held from the first batch to the end, so the registry outlives the run.
  std::shared_ptr<const app::task_control::TaskFlagReader> registry;
  if (task_id) registry = app::task_control::reader();

  const std::size_t total = texts.size();
  std::vector<Vector> all;
  all.reserve(total);
  for (std::size_t k = 0, start = 0; start < total; ++k, start += batch_size) {
    // The flags are read between batches: a running batch is finished first, and a cancel discards
    // the vectors gathered so far.
    if (registry) {
      if (registry->is_cancelled(*task_id)) return err("Import cancelled");
      while (registry->is_paused(*task_id)) {
        // Without this check a paused task could not be cancelled until it was resumed.
        if (registry->is_cancelled(*task_id)) return err("Import cancelled");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    const std::size_t end = std::min(start + batch_size, total);
    // Runs of up to four batches report each one; longer runs report the first, the last and every
    // eighth. 1000 texts in batches of 10 make 100 batches and 14 reports: k = 0, 8, ..., 96 and
    // 99. The comparison with total / 4 comes before the product, so 4 * batch_size is only
    // computed when it cannot overflow.
    if (end == total || k == 0 || batch_size > total / 4 || 4 * batch_size >= total || k % 8 == 0) {
      // Maps the share of texts onto 0.05 to 1.0, since 0.05 was reported once the model was
      // ready. For 40 of 200 texts this is 0.2 * 0.95 + 0.05 = 0.24. The count includes the batch
      // about to start.
      float p = static_cast<float>(end) / static_cast<float>(total);
      p = p * 0.95f;
      p = p + 0.05f;
      emit("Generating embeddings: " + std::to_string(end) + "/" + std::to_string(total) + " texts", p, end, total);
    }
    log_embedding("embedding batch " + std::to_string(start + 1) + ".." + std::to_string(end) + " / " +
                  std::to_string(total));
    std::vector<std::string> batch(texts.begin() + static_cast<std::ptrdiff_t>(start),
                                   texts.begin() + static_cast<std::ptrdiff_t>(end));
    auto vectors = generate_embeddings(batch);
    if (!vectors) return vectors.take_error();
    // Batches run in order and each keeps its own order, so all[i] belongs to texts[i].
    for (auto& v : vectors.value()) all.push_back(std::move(v));
  }
  emit("Embeddings generated successfully", 1.0f, total, total);
  log_embedding("embedding generation finished for " + std::to_string(total) + " texts");
  return all;
}

Result<std::vector<Vector>> generate_embeddings_batch_with_progress(const std::vector<std::string>& texts,
                                                                   std::size_t batch_size, const app::AppHandle* app,
                                                                   const std::optional<std::string>& task_id) {
  ProgressSink sink;
  if (app) {
    // The sink keeps its own copy of the handle and so does not depend on the caller's pointer.
    // Without an application the sink stays empty, and no payload is built.
    const app::AppHandle handle = *app;
    // The application has one window; a failed send is ignored by the caller.
    sink = [handle](const std::string& payload) { handle.emit("import-progress", payload); };
  }
  return generate_embeddings_batch_with_progress(texts, batch_size, sink, task_id);
}

Result<std::vector<Vector>> generate_embeddings_batch(const std::vector<std::string>& texts, std::size_t batch_size) {
  return generate_embeddings_batch_with_progress(texts, batch_size, ProgressSink{}, std::nullopt);
}

// ---------------------------------------------------------------- test hooks

namespace testing {

// Drops the tokenizer together with the cached token vectors; the next init_model resolves from
// the start.
void reset_model_state() {
  std::lock_guard<std::mutex> lock(model_mutex());
  model_state().reset();
}

// Unlike store_tokenizer, this replaces a state already present, and the cache starts empty again.
void install_tokenizer(platform::tokenizer::Tokenizer tokenizer) {
  ModelState fresh;
  fresh.tokenizer = std::move(tokenizer);
  std::lock_guard<std::mutex> lock(model_mutex());
  model_state() = std::move(fresh);
}

bool has_model_state() { return model_ready(); }

// Counts distinct token ids embedded since the state was stored, not texts or tokens; 0 without a
// model.
std::size_t cached_token_vectors() {
  std::lock_guard<std::mutex> lock(model_mutex());
  return model_state() ? model_state()->count : 0;
}

}  // namespace testing

}  // namespace embedding
