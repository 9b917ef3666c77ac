#pragma once
// The grammar network: an encoder-decoder correction model run on ONNX
// Runtime, loaded once per process, with a process-wide cache of corrected
// sentences. A sentence is decoded greedily token by token, and the work
// stops as soon as the grammar check it belongs to has been superseded.
//
// Locks: the engine lock, then the sentence-cache lock (never the other way
// round). The engine lock lets one sentence at a time through the network.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/onnx.h"
#include "platform/result.h"
#include "platform/tokenizer.h"

namespace writing_assistant::infer {

// The error that ends a whole check; every other error only drops a sentence.
inline constexpr const char* kCancelled = "GEC check cancelled";
inline constexpr const char* kModelDirNotFound =
    "GEC model dir not found (run scripts/download_gec_model.sh or set GEC_MODEL_DIR)";
// Token ids the networks are trained with.
inline constexpr std::uint32_t kDecoderStartId = 0;
inline constexpr std::uint32_t kEndOfSequenceId = 1;
// At most this many decoder runs per sentence.
inline constexpr std::size_t kMaxDecoderRuns = 128;
// The longest encoding the network is given: attention over a longer one
// (a paragraph without full stops makes one sentence) can exhaust memory.
inline constexpr std::size_t kMaxInputTokens = 512;

// The ticket of the newest grammar check. A check or a cancel increments it
// (sequentially consistent); work whose ticket differs stops.
std::atomic<std::uint64_t>& check_ticket();

// Corrected sentences by their exact text. Past 511 entries an insertion
// first removes the first 128 keys in the map's own order.
class SentenceCache {
 public:
  std::optional<std::string> lookup(const std::string& sentence) const;
  void insert(const std::string& sentence, std::string corrected);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> map_;
};
SentenceCache& sentence_cache();

// A float tensor of a run's outputs, kept alive with them.
struct KvTensor {
  std::shared_ptr<const platform::onnx::Outputs> owner;
  platform::onnx::Outputs::FloatView view;
};

// The cached keys and values: per layer two tensors of the decoder's own
// attention and two over the encoder states, placed by position only.
struct KvCache {
  std::vector<KvTensor> decoder;
  std::vector<KvTensor> encoder;

  // Layer i takes present[4i], present[4i + 1] (decoder) and present[4i + 2],
  // present[4i + 3] (encoder); a layer without all four is left out.
  static KvCache from_init_outputs(std::vector<KvTensor> present, std::size_t layers);
};

// The token with the highest score in the last step of [batch, steps,
// vocabulary] logits (the first of equal maxima); "empty logits" when there
// are no steps or no vocabulary.
platform::Result<std::uint32_t> argmax_last_token(const platform::onnx::Outputs::FloatView& logits);
// The first output that is a float tensor of three dimensions.
platform::Result<platform::onnx::Outputs::FloatView> first_output_to_array3(const platform::onnx::Outputs& outputs);
// Every float output after the first (the logits), in the model's order.
std::vector<KvTensor> extract_kv_from_outputs(const std::shared_ptr<const platform::onnx::Outputs>& outputs);

// A loaded network.
class GecEngine {
 public:
  // Loads the encoder, the decoder, the tokenizer and, when the decoder has
  // present.* outputs and the folder holds one, the decoder with past. Each
  // session uses one intra-operation thread.
  static platform::Result<GecEngine> load(const std::filesystem::path& dir);

  // The corrected sentence, or why not: "GEC check cancelled" once the
  // ticket is no longer current (tested before encoding, after the encoder
  // and before every decoder run), or the failing step's message.
  platform::Result<std::string> correct_text_timed(std::string_view sentence, std::uint64_t ticket) const;

  bool uses_kv_cache() const { return decoder_with_past_ != nullptr; }
  const platform::tokenizer::Tokenizer& tokenizer() const { return tokenizer_; }
  std::size_t kv_layers() const { return kv_layers_; }

 private:
  GecEngine(platform::tokenizer::Tokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}
  platform::Result<std::vector<std::uint32_t>> decode_plain(const platform::onnx::FloatInput& hidden,
                                                            const platform::onnx::Int64Input& mask,
                                                            std::uint64_t ticket) const;
  platform::Result<std::vector<std::uint32_t>> decode_cached(const platform::onnx::FloatInput& hidden,
                                                             const platform::onnx::Int64Input& mask,
                                                             std::uint64_t ticket) const;

  std::unique_ptr<platform::onnx::Session> encoder_;
  std::unique_ptr<platform::onnx::Session> decoder_init_;
  std::unique_ptr<platform::onnx::Session> decoder_with_past_;
  platform::tokenizer::Tokenizer tokenizer_;
  std::size_t kv_layers_ = 0;
};

// One sentence of a check: the ticket test, the sentence cache (before the
// model folder is looked for, so cached sentences are answered without
// one), the folder, the engine (loaded on first need, under the engine lock,
// where the ticket is tested again), then the cache insertion of a success.
// Whatever the engine throws becomes the sentence's error.
platform::Result<std::string> generate_corrected_timed(const std::string& sentence, std::uint64_t ticket);

// A test of whether the loaded network's tokenizer reads a character as its
// unknown token; empty while no network is loaded (nothing is loaded for
// it).
std::function<bool(char32_t)> unknown_character_test();

// Whether a tokenizer reads the character as its unknown token.
bool maps_to_unknown(const platform::tokenizer::Tokenizer& tokenizer, char32_t cp);

// For tests: called right before the engine lock is taken.
void set_before_engine_lock_hook(std::function<void()> hook);

}  // namespace writing_assistant::infer
