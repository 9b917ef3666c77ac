/*
 * Corrects single sentences with a greedy encoder-decoder run, shared by the whole process. A
 * request goes through the sentence cache, then the engine lock, then the engine, which is loaded
 * into its slot on first need. Decoding either reads the whole token prefix again on each run or
 * feeds back the key and value tensors of the run before. The ticket is compared between these
 * steps, so superseded work ends at the next comparison and not in the middle of a network run.
 */
#include "writing_assistant/infer.h"

#include <algorithm>
#include <limits>

#include "platform/runtime.h"
#include "platform/test_seam.h"
#include "platform/text.h"
#include "writing_assistant/paths.h"

namespace fs = std::filesystem;

namespace writing_assistant::infer {

using platform::err;
using platform::Result;
using platform::onnx::FloatInput;
using platform::onnx::Int64Input;
using platform::onnx::Outputs;
using platform::onnx::Session;

namespace {

// The test is "more than 511", so the map holds at most 512 entries: an insertion that finds 512
// removes 128 and leaves 385 once a new key is in.
constexpr std::size_t kCacheTrimAbove = 511;
constexpr std::size_t kCacheTrimCount = 128;

// Any difference counts as stale, not just a higher number, so a caller has to pass the exact
// value its own check was given.
bool stale(std::uint64_t ticket) { return check_ticket().load(std::memory_order_acquire) != ticket; }

platform::TestSeam<std::function<void()>>& before_engine_lock() {
  static platform::TestSeam<std::function<void()>> seam;
  return seam;
}

std::mutex& engine_mutex() {
  static std::mutex m;
  return m;
}
// The slot has no lock of its own: hold engine_mutex() for as long as the engine in it is used. It
// is never destroyed, so no exit-time destructor takes the sessions from a thread that is still
// running.
std::optional<GecEngine>& engine_slot() {
  static std::optional<GecEngine>* slot = new std::optional<GecEngine>();  // kept to the process's end
  return *slot;
}

Result<std::unique_ptr<Session>> load_session(const fs::path& file, const char* what) {
  auto s = Session::load_with_intra_op_threads(file, 1);
  if (!s) return err(std::string("load ") + what + ": " + s.error());
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The network reads batches; a sentence is a batch of one, so 7 ids get the shape [1, 7].
Int64Input ids_input(const char* name, const std::vector<std::int64_t>& ids) {
  return {name, {1, static_cast<std::int64_t>(ids.size())}, ids};
}

}  // namespace

std::atomic<std::uint64_t>& check_ticket() {
  static std::atomic<std::uint64_t> ticket{0};
  return ticket;
}

std::optional<std::string> SentenceCache::lookup(const std::string& sentence) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = map_.find(sentence);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void SentenceCache::insert(const std::string& sentence, std::string corrected) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (map_.size() > kCacheTrimAbove) {
    // No recency is kept: the first keys in the map's order go.
    for (std::size_t i = 0; i < kCacheTrimCount && !map_.empty(); ++i) map_.erase(map_.begin());
  }
  // The key may already be there: the lookup happens before the engine lock, so two callers can
  // both miss the same sentence, and the later result replaces the earlier one.
  map_.insert_or_assign(sentence, std::move(corrected));
}

std::size_t SentenceCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return map_.size();
}

SentenceCache& sentence_cache() {
  static SentenceCache* cache = new SentenceCache();  // kept to the process's end
  return *cache;
}

KvCache KvCache::from_init_outputs(std::vector<KvTensor> present, std::size_t layers) {
  KvCache c;
  c.decoder.reserve(2 * layers);
  c.encoder.reserve(2 * layers);
  for (std::size_t i = 0; i < layers; ++i) {
    // With 2 layers, layer 1 needs present[4] to present[7]. Given only 7 tensors it is left out
    // whole, so keys and values stay paired and the two lists keep equal lengths.
    if (4 * i + 3 >= present.size()) continue;
    c.decoder.push_back(present[4 * i]);
    c.decoder.push_back(present[4 * i + 1]);
    c.encoder.push_back(present[4 * i + 2]);
    c.encoder.push_back(present[4 * i + 3]);
  }
  return c;
}

Result<std::uint32_t> argmax_last_token(const Outputs::FloatView& logits) {
  const auto& shape = logits.shape;
  if (shape.size() != 3 || shape[0] < 1 || shape[1] < 1 || shape[2] < 1) return err("empty logits");
  const auto steps = static_cast<std::size_t>(shape[1]), vocab = static_cast<std::size_t>(shape[2]);
  if (logits.data.size() < steps * vocab) return err("empty logits");
  // Only the first batch entry is read. For the shape [1, 3, 10] the last step starts at element
  // 20; the size test above keeps the row inside the data.
  const float* row = logits.data.data() + (steps - 1) * vocab;
  float best = -std::numeric_limits<float>::infinity();
  std::uint32_t best_id = 0;
  for (std::size_t i = 0; i < vocab; ++i) {
    // The strict comparison keeps the lower id on a tie. NaN never compares greater, so a row of
    // nothing but NaN or negative infinity answers id 0.
    if (row[i] > best) {
      best = row[i];
      best_id = static_cast<std::uint32_t>(i);
    }
  }
  return best_id;
}

// Picks by type and shape, not by name, which lets it serve both the encoder's hidden states and
// the decoders' logits. The view is into `outputs`, which must outlive it.
Result<Outputs::FloatView> first_output_to_array3(const Outputs& outputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto info = outputs.info(i);
    if (!info || info->type != Outputs::ElementType::Float || info->shape.size() != 3) continue;
    auto view = outputs.floats(i);
    if (view) return view;
  }
  return err("no 3D f32 logits/hidden in outputs");
}

std::vector<KvTensor> extract_kv_from_outputs(const std::shared_ptr<const Outputs>& outputs) {
  std::vector<KvTensor> out;
  // Output 0 is passed over by position, so this relies on the model listing its logits first.
  // Each tensor shares ownership of the whole run's outputs, which keeps its view valid after the
  // caller lets go of them.
  for (std::size_t i = 1; i < outputs->size(); ++i) {
    auto info = outputs->info(i);
    if (!info || info->type != Outputs::ElementType::Float) continue;
    auto view = outputs->floats(i);
    if (view) out.push_back({outputs, std::move(view).value()});
  }
  return out;
}

// Loading is all or nothing: the first part that fails ends it with that part's message, and no
// half-filled engine gets out. The runtime has to be ready before the first session is made.
Result<GecEngine> GecEngine::load(const fs::path& dir) {
  if (auto rt = platform::onnx::ensure_runtime(); !rt) return rt.take_error();
  auto encoder = load_session(dir / paths::kEncoderFile, "encoder");
  if (!encoder) return encoder.take_error();
  auto decoder = load_session(dir / paths::kDecoderFile, "decoder_init");
  if (!decoder) return decoder.take_error();
  auto tokenizer = platform::tokenizer::Tokenizer::from_file(dir / paths::kTokenizerFile);
  if (!tokenizer) return err("tokenizer: " + tokenizer.error());

  GecEngine engine(std::move(tokenizer).value());
  engine.encoder_ = std::move(encoder).value();
  engine.decoder_init_ = std::move(decoder).value();
  // The cached decoder only serves a decoder that hands out its keys and
  // values (present.* outputs).
  const auto& init_outputs = engine.decoder_init_->output_names();
  const bool presents = std::any_of(init_outputs.begin(), init_outputs.end(),
                                    [](const std::string& n) { return starts_with(n, "present."); });
  if (presents && paths::has_kv_cache_decoder(dir)) {
    auto with_past = load_session(dir / paths::kDecoderWithPastFile, "decoder_with_past");
    // A cached decoder that is present but does not load fails the whole engine; there is no
    // fallback to plain decoding.
    if (!with_past) return with_past.take_error();
    engine.decoder_with_past_ = std::move(with_past).value();
    // One decoder key per layer gives the layer count: "present.0.decoder.key" and
    // "present.1.decoder.key" make 2. If no name has this form the count stays 0 and the cache
    // built from it is empty.
    for (const std::string& n : engine.decoder_with_past_->output_names())
      if (starts_with(n, "present.") && ends_with(n, ".decoder.key")) ++engine.kv_layers_;
  }
  return engine;
}

Result<std::string> GecEngine::correct_text_timed(std::string_view sentence, std::uint64_t ticket) const {
  if (stale(ticket)) return err(kCancelled);
  auto encoding = tokenizer_.encode(sentence, true);
  if (!encoding) return err("encode: " + encoding.error());
  // Tested before the encoder runs, so an overlong sentence costs only its tokenization. Exactly
  // 512 tokens still pass.
  if (encoding->ids.size() > kMaxInputTokens)
    return err("encode: the sentence makes " + std::to_string(encoding->ids.size()) + " tokens, more than the " +
               std::to_string(kMaxInputTokens) + " the network reads");
  const std::vector<std::int64_t> ids(encoding->ids.begin(), encoding->ids.end());
  const std::vector<std::int64_t> mask(encoding->attention_mask.begin(), encoding->attention_mask.end());

  auto encoded = encoder_->run_all({ids_input("input_ids", ids), ids_input("attention_mask", mask)}, {});
  if (!encoded) return err("encoder run: " + encoded.error());
  auto hidden = first_output_to_array3(*encoded);
  if (!hidden) return hidden.take_error();
  if (stale(ticket)) return err(kCancelled);

  // This input uses the view into `encoded`, so `encoded` has to stay in scope until decoding has
  // finished.
  const FloatInput hidden_input{"encoder_hidden_states", hidden->shape, hidden->data};
  const Int64Input mask_input = ids_input("encoder_attention_mask", mask);
  auto tokens = decoder_with_past_ ? decode_cached(hidden_input, mask_input, ticket)
                                   : decode_plain(hidden_input, mask_input, ticket);
  if (!tokens) return tokens.take_error();
  auto text = tokenizer_.decode(*tokens, true);
  if (!text) return err("decode: " + text.error());
  return text;
}

// Keeps no state between runs: every run reads all tokens so far, so run 3 gets the start id and
// two found tokens. Reaching the run limit is no error; the tokens found until then are returned.
// The result begins with the start id and never holds the end id.
Result<std::vector<std::uint32_t>> GecEngine::decode_plain(const FloatInput& hidden, const Int64Input& mask,
                                                           std::uint64_t ticket) const {
  std::vector<std::uint32_t> tokens{kDecoderStartId};
  std::vector<std::int64_t> ids{kDecoderStartId};
  for (std::size_t run = 1; run <= kMaxDecoderRuns; ++run) {
    if (stale(ticket)) return err(kCancelled);
    auto out = decoder_init_->run_all({mask, ids_input("input_ids", ids)}, {hidden});
    if (!out) return err("decoder_init run: " + out.error());
    auto logits = first_output_to_array3(*out);
    if (!logits) return logits.take_error();
    auto next = argmax_last_token(*logits);
    if (!next) return next.take_error();
    if (*next == kEndOfSequenceId) break;
    tokens.push_back(*next);
    ids.push_back(*next);
  }
  return tokens;
}

// The first run uses the plain decoder on the start id alone, to get the first token and the keys
// and values of every layer. Later runs give the decoder with past only the newest token plus
// those tensors. Tokens and run limit come out as in decode_plain.
Result<std::vector<std::uint32_t>> GecEngine::decode_cached(const FloatInput& hidden, const Int64Input& mask,
                                                            std::uint64_t ticket) const {
  std::vector<std::uint32_t> tokens{kDecoderStartId};
  const std::vector<std::int64_t> start{kDecoderStartId};
  // No ticket test is needed here, as correct_text_timed makes one right after the encoder run.
  auto first = decoder_init_->run_all({mask, ids_input("input_ids", start)}, {hidden});
  if (!first) return err("decoder_init(kv) run: " + first.error());
  auto first_outputs = std::make_shared<const Outputs>(std::move(first).value());
  auto logits = first_output_to_array3(*first_outputs);
  if (!logits) return logits.take_error();
  auto next = argmax_last_token(*logits);
  if (!next) return next.take_error();
  KvCache cache = KvCache::from_init_outputs(extract_kv_from_outputs(first_outputs), kv_layers_);

  // Names and tensors are paired by position below, so the model must declare its past inputs
  // layer by layer in the order the tensors are gathered. The hidden states are passed only if
  // declared, because ONNX Runtime rejects input names a model does not have.
  std::vector<std::string> past_names;
  bool takes_hidden = false;
  for (const std::string& n : decoder_with_past_->input_names()) {
    if (starts_with(n, "past_key_values")) past_names.push_back(n);
    if (n == "encoder_hidden_states") takes_hidden = true;
  }
  // Counting starts at 2 because the run above was the first. The token is stored before the limit
  // is tested, so the token of run 128 is still kept.
  for (std::size_t run = 2; *next != kEndOfSequenceId; ++run) {
    tokens.push_back(*next);
    if (run > kMaxDecoderRuns) break;
    if (stale(ticket)) return err(kCancelled);
    // Layer by layer: the decoder's own key and value, then those over the
    // encoder states.
    std::vector<const KvTensor*> past;
    for (std::size_t layer = 0; 2 * layer + 1 < cache.decoder.size(); ++layer) {
      past.push_back(&cache.decoder[2 * layer]);
      past.push_back(&cache.decoder[2 * layer + 1]);
      if (2 * layer + 1 < cache.encoder.size()) {
        past.push_back(&cache.encoder[2 * layer]);
        past.push_back(&cache.encoder[2 * layer + 1]);
      }
    }
    // This must come before the pairing loop, which indexes past_names by the tensor count. Two
    // layers with encoder tensors give 2 * 4 = 8, so the model must declare 8 past inputs.
    if (past_names.size() != past.size())
      return err("KV cache length mismatch: model expects " + std::to_string(past_names.size()) +
                 " past inputs, got " + std::to_string(past.size()) + " (dec=" +
                 std::to_string(cache.decoder.size()) + ", enc=" + std::to_string(cache.encoder.size()) + ")");
    std::vector<FloatInput> floats;
    floats.reserve(past.size() + 1);
    if (takes_hidden) floats.push_back(hidden);
    for (std::size_t i = 0; i < past.size(); ++i) floats.push_back({past_names[i], past[i]->view.shape, past[i]->view.data});
    const std::vector<std::int64_t> last{static_cast<std::int64_t>(tokens.back())};
    auto out = decoder_with_past_->run_all({ids_input("input_ids", last), mask}, floats);
    if (!out) return err("decoder_with_past run: " + out.error());
    auto outputs = std::make_shared<const Outputs>(std::move(out).value());
    logits = first_output_to_array3(*outputs);
    if (!logits) return logits.take_error();
    next = argmax_last_token(*logits);
    if (!next) return next.take_error();
    // Only the decoder's tensors grow with each token; those over the encoder states stay as the
    // first run made them. The assignment ends the validity of the pointers in `past`, which is
    // why that list is rebuilt on every turn.
    cache.decoder = extract_kv_from_outputs(outputs);
  }
  return tokens;
}

Result<std::string> generate_corrected_timed(const std::string& sentence, std::uint64_t ticket) {
  if (stale(ticket)) return err(kCancelled);
  if (auto hit = sentence_cache().lookup(sentence)) return *hit;
  auto dir = paths::resolve_gec_dir();
  if (!dir) return err(kModelDirNotFound);
  // Sits between the first ticket test and the lock, so a test can change the ticket here and
  // reach the second one.
  before_engine_lock().visit([](const std::function<void()>& hook) { hook(); return 0; }, 0);
  try {
    std::lock_guard<std::mutex> lock(engine_mutex());
    if (stale(ticket)) return err(kCancelled);  // a check that waited behind a newer one
    std::optional<GecEngine>& engine = engine_slot();
    if (!engine) {
      // A failed load keeps nothing, so the next sentence tries again.
      auto loaded = GecEngine::load(*dir);
      if (loaded) engine.emplace(std::move(loaded).value());
    }
    // The slot is still empty only if the load failed; its own message is not passed on.
    if (!engine) return err("engine missing");
    auto corrected = engine->correct_text_timed(sentence, ticket);
    // Errors leave before the insertion, so a cancelled or failed sentence is computed afresh the
    // next time it is asked for.
    if (!corrected) return corrected;
    // The engine lock is still held while the cache takes its own, which is the order the two
    // locks must keep.
    sentence_cache().insert(sentence, *corrected);
    return corrected;
  } catch (...) {
    // The engine lock is already released here, since unwinding destroys the guard before the
    // handler runs.
    return err(platform::runtime::exception_text(std::current_exception()));
  }
}

// Encodes the character by itself and looks for the unknown id anywhere in the result, as one
// character can give several ids. A tokenizer without an unknown id, or a failed encoding, answers
// false.
bool maps_to_unknown(const platform::tokenizer::Tokenizer& tokenizer, char32_t cp) {
  const std::optional<std::uint32_t> unk = tokenizer.unknown_id();
  if (!unk) return false;
  std::string utf8;
  platform::text::append_utf8(utf8, cp);
  std::vector<std::uint32_t> ids;
  if (!tokenizer.encode_ids(utf8, false, ids)) return false;
  return std::find(ids.begin(), ids.end(), *unk) != ids.end();
}

// Takes a copy of the tokenizer under the lock, so the returned function needs neither the lock
// nor the slot. The call itself can wait for a sentence that is in the network. Check the result
// before calling it: an empty std::function throws.
std::function<bool(char32_t)> unknown_character_test() {
  std::optional<platform::tokenizer::Tokenizer> tokenizer;
  {
    std::lock_guard<std::mutex> lock(engine_mutex());
    if (const std::optional<GecEngine>& engine = engine_slot()) tokenizer = engine->tokenizer();
  }
  if (!tokenizer) return {};
  return [tokenizer = std::move(*tokenizer)](char32_t cp) { return maps_to_unknown(tokenizer, cp); };
}

void set_before_engine_lock_hook(std::function<void()> hook) {
  // An empty hook must clear the seam and not be stored, because the call before the engine lock
  // invokes the hook without testing it.
  if (hook) {
    before_engine_lock().set(std::move(hook));
  } else {
    before_engine_lock().clear();
  }
}

}  // namespace writing_assistant::infer
