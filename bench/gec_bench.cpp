// The grammar checker with a network of realistic size (a small T5 shape,
// int8, random weights; scripts/gen_onnx_fixtures.py gec-bench), one
// intra-operation thread, one run each:
//   build/vorelle_bench --benchmark_filter=Gec
//
// BM_GecParagraph: a 40-sentence paragraph through gec_check_paragraph,
// beside the same encoder and decoder runs made directly through the
// runtime; `outside_runtime_share` is the part of the check's processor
// time spent outside those runs (tokenising, tensors, diff, filter, spans,
// events).
// `cached_recheck_ms` is the same paragraph checked again (every sentence
// answered by the sentence cache).
// BM_GecKvVersusFull: one 40-token sentence decoded with the cached decoder
// and with the decoder re-run over the whole prefix; `x_full_over_kv`.
// BM_GecEventSpans: the editor spans of all 40 progress events of a
// paragraph with a correction in every sentence.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/onnx.h"
#include "platform/text.h"
#include "platform/tokenizer.h"
#include "generated_models.h"
#include "scratch_dir.h"
#include "shell/host.h"
#include "writing_assistant/diff.h"
#include "writing_assistant/gec_span_postprocess.h"
#include "writing_assistant/infer.h"
#include "writing_assistant/offsets.h"
#include "writing_assistant/paths.h"
#include "writing_assistant/span_filter.h"
#include "writing_assistant/writing_assistant.h"

namespace {

namespace fs = std::filesystem;
namespace wa = writing_assistant;
namespace infer = writing_assistant::infer;
using platform::onnx::FloatInput;
using platform::onnx::Int64Input;
using platform::onnx::Outputs;
using platform::onnx::Session;

template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The processor time of the whole process (the check runs on a worker
// thread): on a shared machine it varies far less than the wall time.
template <class F>
double cpu_seconds_of(F&& f) {
  const double t0 = process_cpu_seconds();
  f();
  return process_cpu_seconds() - t0;
}

// The generated network, kept between runs in the temporary directory (it
// takes about a minute to write); none, and the benchmark skipped, when it
// cannot be made.
std::optional<fs::path> bench_network(benchmark::State& state) {
  return bench_support::generated_models(state, "gec-bench", fs::temp_directory_path() / "vorelle-bench-gec-network",
                                         [](const fs::path& d) {
                                           return wa::paths::has_gec_files(d) && wa::paths::has_kv_cache_decoder(d);
                                         });
}

const char* const kWords[] = {"the",      "results",   "suggest",  "that",      "protein",  "binding",  "depends",
                              "on",       "temperature", "and",    "pressure",  "while",    "earlier",  "studies",
                              "reported", "a",         "weaker",   "effect",    "in",       "samples",  "from",
                              "several",  "regions",   "which",    "were",      "measured", "twice",    "under",
                              "similar",  "conditions", "we",      "therefore", "compare",  "both",     "models"};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Sentence `i` of a paragraph: 12 to 21 words, distinct for each `salt`.
std::string sentence(std::size_t i, std::size_t salt) {
  std::string s = "Sample " + std::to_string(salt) + "-" + std::to_string(i);
  for (std::size_t w = 0; w < 12 + i % 10; ++w) s += std::string(" ") + kWords[(i * 7 + w * 3 + salt) % kWordCount];
  return s + ".";
}

std::string paragraph(std::size_t sentences, std::size_t salt) {
  std::string p;
  for (std::size_t i = 0; i < sentences; ++i) p += (i ? " " : "") + sentence(i, salt);
  return p;
}

// The encoder run and greedy decoding with the cached decoder, as the engine
// makes them, straight on the sessions: the work inside the runtime.
struct DirectNetwork {
  std::unique_ptr<Session> encoder, decoder, with_past;
  std::size_t layers = 0;

  static std::optional<DirectNetwork> load(const fs::path& dir) {
    DirectNetwork n;
    auto e = Session::load_with_intra_op_threads(dir / wa::paths::kEncoderFile, 1);
    auto d = Session::load_with_intra_op_threads(dir / wa::paths::kDecoderFile, 1);
    auto p = Session::load_with_intra_op_threads(dir / wa::paths::kDecoderWithPastFile, 1);
    if (!e || !d || !p) return std::nullopt;
    n.encoder = std::move(e).value();
    n.decoder = std::move(d).value();
    n.with_past = std::move(p).value();
    for (const std::string& name : n.with_past->output_names())
      if (name.starts_with("present.") && name.ends_with(".decoder.key")) ++n.layers;
    return n;
  }

  void correct(const std::vector<std::int64_t>& ids) const {
    const std::vector<std::int64_t> mask(ids.size(), 1);
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(ids.size())};
    auto encoded = encoder->run_all({{"input_ids", shape, ids}, {"attention_mask", shape, mask}}, {});
    auto hidden = infer::first_output_to_array3(*encoded);
    const FloatInput hidden_in{"encoder_hidden_states", hidden->shape, hidden->data};
    const Int64Input mask_in{"encoder_attention_mask", shape, mask};
    std::vector<std::int64_t> last{infer::kDecoderStartId};
    auto first = std::make_shared<const Outputs>(
        std::move(decoder->run_all({mask_in, {"input_ids", {1, 1}, last}}, {hidden_in})).value());
    auto next = infer::argmax_last_token(*infer::first_output_to_array3(*first));
    infer::KvCache cache = infer::KvCache::from_init_outputs(infer::extract_kv_from_outputs(first), layers);
    std::vector<std::string> past_names;
    for (const std::string& name : with_past->input_names())
      if (name.starts_with("past_key_values")) past_names.push_back(name);
    for (std::size_t run = 2; *next != infer::kEndOfSequenceId && run <= infer::kMaxDecoderRuns; ++run) {
      last[0] = *next;
      std::vector<FloatInput> past;
      for (std::size_t l = 0; 2 * l + 1 < cache.decoder.size(); ++l)
        for (const infer::KvTensor* t : {&cache.decoder[2 * l], &cache.decoder[2 * l + 1], &cache.encoder[2 * l],
                                         &cache.encoder[2 * l + 1]})
          past.push_back({past_names[past.size()], t->view.shape, t->view.data});
      auto out = std::make_shared<const Outputs>(
          std::move(with_past->run_all({{"input_ids", {1, 1}, last}, mask_in}, past)).value());
      next = infer::argmax_last_token(*infer::first_output_to_array3(*out));
      cache.decoder = infer::extract_kv_from_outputs(out);
    }
  }
};

platform::Result<wa::GecCheckResponse> check(const std::string& text) {
  return wa::gec_check_paragraph(app::AppHandle(), text, "x", std::string("bench"), std::nullopt);
}

void BM_GecParagraph(benchmark::State& state) {
  auto dir = bench_network(state);
  if (!dir) return;
  ::setenv("GEC_MODEL_DIR", dir->c_str(), 1);
  // The engine loads on its first sentence; that is not part of a check.
  if (auto warm = check("Loading the network first."); !warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  auto direct = DirectNetwork::load(*dir);
  auto tokenizer = platform::tokenizer::Tokenizer::from_file(*dir / wa::paths::kTokenizerFile);
  if (!direct || !tokenizer) {
    state.SkipWithError("the network does not load directly");
    return;
  }
  static std::size_t salt = 0;
  double check_s = 0, direct_s = 0, cached_s = 0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    // Two rounds, each a new paragraph checked and then run directly; the
    // lower figure of each kind counts, as the machine is shared.
    double check_best = 1e9, direct_best = 1e9;
    std::string text;
    for (int round = 0; round < 2; ++round) {
      text = paragraph(40, ++salt);
      check_best = std::min(check_best, cpu_seconds_of([&] { benchmark::DoNotOptimize(check(text)); }));
      state.PauseTiming();
      std::vector<std::vector<std::int64_t>> encodings;
      tokens = 0;
      for (std::string_view s : wa::split_sentences(text)) {
        auto enc = tokenizer->encode(platform::text::trim_end(s), true);
        encodings.emplace_back(enc->ids.begin(), enc->ids.end());
        tokens += enc->ids.size();
      }
      direct_best = std::min(direct_best, cpu_seconds_of([&] {
                               for (const auto& ids : encodings) direct->correct(ids);
                             }));
      state.ResumeTiming();
    }
    check_s += check_best;
    direct_s += direct_best;
    // The best of five: a single check this short is at the mercy of the
    // scheduler on a loaded machine.
    double best = 1e9;
    for (int k = 0; k < 5; ++k) best = std::min(best, seconds_of([&] { benchmark::DoNotOptimize(check(text)); }));
    cached_s += best;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["sentences"] = 40;
  state.counters["input_tokens"] = static_cast<double>(tokens);
  state.counters["check_cpu_ms"] = 1000 * check_s / runs;
  state.counters["direct_cpu_ms"] = 1000 * direct_s / runs;
  state.counters["outside_runtime_share"] = (check_s - direct_s) / check_s;
  state.counters["cached_recheck_ms"] = 1000 * cached_s / runs;
  ::unsetenv("GEC_MODEL_DIR");
}
BENCHMARK(BM_GecParagraph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GecKvVersusFull(benchmark::State& state) {
  auto dir = bench_network(state);
  if (!dir) return;
  // The same network without its cached decoder.
  const fs::path plain = bench_support::make_scratch_dir("vorelle-bench-gec-plain");
  for (const char* f : {wa::paths::kEncoderFile, wa::paths::kDecoderFile, wa::paths::kTokenizerFile})
    fs::create_symlink(*dir / f, plain / f);
  auto kv = infer::GecEngine::load(*dir);
  auto full = infer::GecEngine::load(plain);
  auto tokenizer = platform::tokenizer::Tokenizer::from_file(*dir / wa::paths::kTokenizerFile);
  if (!kv || !full || !tokenizer || !kv->uses_kv_cache() || full->uses_kv_cache()) {
    state.SkipWithError("the network does not load");
    return;
  }
  // Words, then single-piece words, up to 40 tokens with the end token.
  std::string s = "The results suggest that protein binding depends on temperature";
  while (tokenizer->encode(s + " a", true)->ids.size() <= 40) s += " a";
  const std::size_t tokens = tokenizer->encode(s, true)->ids.size();
  const std::uint64_t ticket = infer::check_ticket().load();
  double kv_s = 0, full_s = 0;
  for (auto _ : state) {
    kv_s += seconds_of([&] { benchmark::DoNotOptimize(kv->correct_text_timed(s, ticket)); });
    full_s += seconds_of([&] { benchmark::DoNotOptimize(full->correct_text_timed(s, ticket)); });
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["kv_ms"] = 1000 * kv_s / runs;
  state.counters["full_ms"] = 1000 * full_s / runs;
  state.counters["x_full_over_kv"] = full_s / kv_s;
}
BENCHMARK(BM_GecKvVersusFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GecEventSpans(benchmark::State& state) {
  // Every sentence carries one agreement error its correction mends.
  std::string text;
  std::vector<wa::diff::GecUiSpan> found;
  std::vector<std::size_t> after;  // spans found once each sentence is answered
  for (std::size_t i = 0; i < 40; ++i) {
    const std::string tail = " measured sample " + std::to_string(i) + " under similar conditions twice.";
    const std::string s = "They has" + tail, c = "They have" + tail;
    if (!text.empty()) text += " ";
    const std::size_t offset = wa::offsets::utf16_len(text);
    for (auto span : wa::span_filter::filter_gec_ui_spans(s, c, wa::diff::gec_word_diff_ui_spans(s, c))) {
      span.start += offset;
      span.end += offset;
      found.push_back(span);
    }
    after.push_back(found.size());
    text += s;
  }
  std::size_t last = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      const std::vector<wa::diff::GecUiSpan> so_far(found.begin(), found.begin() + static_cast<long>(after[i]));
      wa::GecCheckProgressPayload payload{"bench", static_cast<std::uint32_t>(i + 1),
                                          wa::gec_span_postprocess::grammar_spans_from_ui_spans(text, so_far)};
      last = payload.spans.size();
      benchmark::DoNotOptimize(platform::json::to_json(payload));
    }
  }
  state.counters["events"] = 40;
  state.counters["spans_in_last_event"] = static_cast<double>(last);
}
BENCHMARK(BM_GecEventSpans)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
