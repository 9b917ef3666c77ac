/*
 * Builds the corpus from one generator that make_corpus seeds and passes by reference to paragraph
 * and then to unit_vector for each chunk. Text and vectors thus share a single random stream, and
 * an extra or missing draw anywhere changes everything generated after it.
 */
#pragma once
// The corpus of the search benchmarks: chunks of sentences drawn from a
// fixed list of scientific words, with random unit vectors, the same for a
// given count in every run.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scale_library.h"
#include "vector_db/vector_db.h"

namespace bench_support::search_corpus {

// Each entry must start with a lowercase ASCII letter, since paragraph capitalises by arithmetic.
// Adding, removing or reordering words changes the generated text, and also the queries the burst
// benchmark draws from this list.
inline const char* const kWords[] = {
    "analysis", "method",   "result",   "data",     "model",    "sample",   "measure",  "effect",   "study",
    "protein",  "cell",     "signal",   "network",  "theory",   "value",    "process",  "surface",  "layer",
    "energy",   "structure", "function", "response", "control",  "growth",   "rate",     "system",   "pattern",
    "field",    "region",   "source",   "level",    "factor",   "change",   "group",    "test",     "sequence",
    "matrix",   "particle", "temperature", "pressure", "material", "quantum", "graphene", "oxide",  "carbon",
    "metal",    "solution", "reaction", "phase",    "observed", "significant", "higher", "lower",   "between",
    "within",   "across",   "during",   "after",    "before",   "using",    "based",    "novel",    "robust",
    "efficient", "stable",  "linear",   "complex",  "natural",  "standard", "primary",  "general",  "specific",
};
inline constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A random unit vector of the embedding's size.
inline std::vector<float> unit_vector(std::mt19937& rng) { return bench_scale::stand_in_vector(rng); }

// Sentences of corpus words, about 600 to 900 bytes a chunk.
inline std::string paragraph(std::mt19937& rng) {
  std::string out;
  // 6 to 9 sentences, each of 8 to 17 words.
  const int sentences = 6 + static_cast<int>(rng() % 4);
  for (int s = 0; s < sentences; ++s) {
    const int words = 8 + static_cast<int>(rng() % 10);
    for (int w = 0; w < words; ++w) {
      std::string word = kWords[rng() % kWordCount];
      // Lowercase and uppercase ASCII letters lie 32 apart: 'g' (103) becomes 'G' (71).
      if (w == 0) word[0] = static_cast<char>(word[0] - 32);
      out += word;
      out += w + 1 == words ? ". " : " ";
    }
  }
  return out;
}

inline std::vector<vector_db::VectorChunk> make_corpus(int n) {
  std::mt19937 rng(42);
  std::vector<vector_db::VectorChunk> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    vector_db::VectorChunk c;
    c.document_id = "doc" + std::to_string(i / 40);
    // 40 chunks a document, four to a page, so pages run from 1 to 10. For i = 47: doc1, chunk
    // index 7, page 7 / 4 + 1 = 2, id "chunk-doc1-2-7".
    c.page_number = static_cast<std::uint32_t>(i % 40 / 4 + 1);
    c.chunk_index = static_cast<std::uint32_t>(i % 40);
    c.id = "chunk-" + c.document_id + "-" + std::to_string(c.page_number) + "-" + std::to_string(c.chunk_index);
    c.content = paragraph(rng);
    c.embedding = unit_vector(rng);
    // Starts restart at 0 in each document and lie 1000 apart, so ranges stay disjoint while a
    // chunk's text is at most 1000 bytes.
    c.start_index = static_cast<std::uint64_t>(i % 40) * 1000;
    c.end_index = c.start_index + c.content.size();
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace bench_support::search_corpus
