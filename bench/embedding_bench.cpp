// Embedding throughput on 1000-byte English chunks with a warm token-vector
// cache, one thread; and the tokenizer alone on the same chunks.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chunking/chunking.h"
#include "embedding/embedding.h"
#include "embedding/testing.h"
#include "platform/tokenizer.h"

namespace {

// Measures embedding, tokenizing and page chunking on the same kind of made-up English text. A
// fixed random seed makes every call return the same texts, and each text is cut to exactly 1000
// bytes, which the byte counts below rely on. The embedding benchmark must install a tokenizer
// into the embedding module before its first call, while the tokenizing one keeps its own and the
// chunking one loads none. Texts are made before the timed loops, so only the measured call and
// its loop are counted.
std::vector<std::string> english_chunks(std::size_t n) {
  static const char* words[] = {
      "the",      "results",   "of",      "this",        "study",     "suggest",   "that",       "protein",
      "binding",  "affinity",  "depends", "strongly",    "on",        "temperature", "and",       "pH,",
      "whereas",  "previous",  "models",  "assumed",     "a",         "linear",    "relation.", "We",
      "measured", "samples",   "from",    "twelve",      "patients",  "(n = 12)",  "using",      "mass",
      "spectrometry", "analysis", "which", "revealed",   "unexpected", "variation", "in",        "expression;",
      "however,", "further",   "work",    "is",          "needed",    "to",        "confirm",    "these",
      "findings", "across",    "larger",  "cohorts",     "and",       "different", "tissues.",   "Figure",
      "3",        "shows",     "the",     "distribution", "of",       "values",    "over",       "time."};
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string t;
    // Whole words are added until the text reaches 1000 bytes, then the surplus is cut, possibly
    // inside the last word. All words are plain ASCII, so the cut cannot split a character.
    while (t.size() < 1000) {
      t += words[pick(rng)];
      t += ' ';
    }
    t.resize(1000);
    out.push_back(std::move(t));
  }
  return out;
}

// Hands the tokenizer over to the embedding module. On false the benchmark is already marked as
// skipped, and the caller must return without running its loop.
bool load_resource_tokenizer(benchmark::State& state) {
  auto path = std::filesystem::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json";
  auto t = platform::tokenizer::Tokenizer::from_file(path);
  if (!t.ok()) {
    state.SkipWithError("resources/tokenizer.json is missing (scripts/setup makes it)");
    return false;
  }
  embedding::testing::install_tokenizer(std::move(t.value()));
  return true;
}

void BM_EmbedEnglishChunks(benchmark::State& state) {
  if (!load_resource_tokenizer(state)) return;
  const auto texts = english_chunks(1000);
  (void)embedding::generate_embeddings(texts);  // warm the token-vector cache
  for (auto _ : state) {
    auto v = embedding::generate_embeddings(texts);
    benchmark::DoNotOptimize(v);
  }
  // One item is one chunk, so 2 iterations over 1000 chunks count as 2000 items and 2,000,000
  // bytes.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texts.size() * 1000));
}
BENCHMARK(BM_EmbedEnglishChunks)->Unit(benchmark::kMillisecond);

void BM_TokenizeEnglishChunks(benchmark::State& state) {
  auto path = std::filesystem::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json";
  auto t = platform::tokenizer::Tokenizer::from_file(path);
  if (!t.ok()) {
    state.SkipWithError("resources/tokenizer.json is missing (scripts/setup makes it)");
    return;
  }
  const auto texts = english_chunks(1000);
  // One output vector serves all calls, so the loop does not construct a new one for each text.
  std::vector<std::uint32_t> ids;
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto r = t->encode_ids(text, true, ids);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
BENCHMARK(BM_TokenizeEnglishChunks)->Unit(benchmark::kMillisecond);

void BM_ChunkPageText(benchmark::State& state) {
  std::string page;
  // Each of the four texts is followed by a blank line, which makes a page of 4 × 1002 = 4008
  // bytes with paragraph breaks. The byte rate uses that size, separators included.
  for (const auto& t : english_chunks(4)) page += t + "\n\n";
  for (auto _ : state) {
    auto chunks = chunking::chunk_text(page, 1, "doc", 0, std::nullopt);
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ChunkPageText);

}  // namespace
