// Hybrid and keyword answers of a fixture library, pinned byte for byte: the
// searches must keep answering exactly what they answer now, whatever is
// done to make them faster. Each case records the answer's chunk ids and the
// SHA-256 of its JSON; the record lives in tests/vector_db/golden.
//
// VORELLE_WRITE_SEARCH_ANSWERS=1 rewrites the record instead of comparing
// (only for a change that means to alter answers).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/crypto.h"
#include "support.h"
#include "vector_db/search.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
namespace search = vector_db::search;
using vector_db::VectorChunk;

const fs::path kRecord = fs::path(VORELLE_SOURCE_DIR) / "tests/vector_db/golden/search_answers.txt";
constexpr int kDims = 8;

// Words of every shape the rules treat apart: common words, names, codes
// with hyphens and underscores, "-r" tails, accents, letters whose lower case
// changes length, CJK words, and PDF ligatures.
const char* const kWords[] = {
    "graphene", "oxide",  "layer",   "layers",  "cat",      "cats",     "category", "concatenate", "machine",
    "learning", "Machine", "Learning", "IL-6",   "il",       "TNF-R",    "TNF-receptor", "covid-19", "Covid",
    "19",       "p53",    "BERT",    "Paris",   "the",      "The",      "École",    "école",       "Straße",
    "İstanbul", "KELVIN", "\xE2\x84\xAA" "elvin", "深度学习", "基于",   "学习",     "ﬁlm",         "ﬁne",
    "data_set", "data",   "set",     "x-r-r",   "model",    "models",   "a",        "an",          "of",
    "signal",   "noise",  "ratio",   "quantum", "dots",     "IL",       "6",        "growth",      "rate",
};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
const char* const kSeparators[] = {" ", " ", " ", " ", "  ", "\n", ", ", ". ", "-", " (", ") ", "\t", "，"};
constexpr std::size_t kSeparatorCount = sizeof(kSeparators) / sizeof(kSeparators[0]);

std::string text(std::mt19937& rng, int min_words, int max_words) {
  std::string out;
  const int n = min_words + static_cast<int>(rng() % static_cast<unsigned>(max_words - min_words + 1));
  for (int i = 0; i < n; ++i) {
    if (i) out += kSeparators[rng() % kSeparatorCount];
    out += kWords[rng() % kWordCount];
  }
  return out;
}

std::vector<float> vector_of(std::mt19937& rng) {
  std::vector<float> v(kDims);
  for (auto& x : v) x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 1000.0f;
  return v;
}

// 1,500 chunks of 300 documents, five to a document over three pages; some
// with contexts, some repeating a neighbour (near duplicates), a few blank.
std::vector<VectorChunk> fixture() {
  std::mt19937 rng(2024);
  std::vector<VectorChunk> out;
  for (int i = 0; i < 1500; ++i) {
    VectorChunk c;
    c.document_id = "doc" + std::to_string(i / 5);
    c.page_number = static_cast<std::uint32_t>(i % 5 / 2 + 1);
    c.chunk_index = static_cast<std::uint32_t>(i % 5 * 7);
    c.id = "chunk-" + c.document_id + "-" + std::to_string(c.page_number) + "-" + std::to_string(c.chunk_index);
    const unsigned kind = rng() % 20;
    if (kind == 0 && !out.empty()) {
      c.content = out.back().content + (rng() % 2 ? " more" : "");  // a near duplicate of its neighbour
    } else if (kind == 1) {
      c.content = "  \n ";
    } else {
      c.content = text(rng, 3, 40);
    }
    if (rng() % 3 == 0) c.context_before = text(rng, 0, 6);
    if (rng() % 4 == 0) c.context_after = text(rng, 0, 6);
    c.embedding = vector_of(rng);
    c.start_index = static_cast<std::uint64_t>(i % 5) * 60;
    c.end_index = c.start_index + 50;
    out.push_back(std::move(c));
  }
  return out;
}

// Documents of every tenth id have their text in the store, so missing
// contexts are cut from it.
vector_db::document::DocumentStore documents() {
  vector_db::document::DocumentStore docs;
  std::mt19937 rng(7);
  for (int d = 0; d < 300; d += 10) docs.documents()->texts["doc" + std::to_string(d)] = text(rng, 60, 90);
  return docs;
}

struct Case {
  std::string query;
  bool strict = false;
  std::size_t top_k = 10;
  bool with_vector = false;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const char* const fixed[] = {"graphene",      "Graphene oxide", "machine learning", "Machine, Learning",
                               "IL-6",          "TNF-R",          "covid-19",         "cat",
                               "The",           "深度学习",       "École",            "\xE2\x84\xAA" "elvin",
                               "data_set",      "x-r-r",          "a",                "?!",
                               "   ",           "quantum dots growth rate", "signal noise ratio of the model",
                               "film",          "fine",           "p53 signal",       "İstanbul",
                               "Straße",        "IL",             "learning machine", "category",
                               "graphene oxide layers growth"};
  for (const char* q : fixed) {
    for (bool strict : {false, true}) {
      for (bool vec : {false, true}) out.push_back({q, strict, 10, vec});
    }
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 120; ++i) {
    std::string q;
    const int n = 1 + i % 4;
    for (int w = 0; w < n; ++w) q += (w ? " " : "") + std::string(kWords[rng() % kWordCount]);
    const std::size_t top_ks[] = {1, 5, 10, 40};
    out.push_back({q, rng() % 2 == 0, top_ks[rng() % 4], rng() % 3 != 0});
  }
  return out;
}

std::string describe(const Case& c) {
  return "\"" + c.query + "\" strict=" + (c.strict ? "1" : "0") + " top_k=" + std::to_string(c.top_k) +
         " vector=" + (c.with_vector ? "1" : "0");
}

// One line per case: the case, the ids answered, the SHA-256 of the answer.
std::string answer_line(const Case& c, const platform::Result<std::vector<VectorChunk>>& r) {
  std::string line = describe(c) + " ->";
  if (!r) return line + " error " + r.error() + "\n";
  std::string json;
  platform::json::encode(json, *r);
  for (const auto& chunk : *r) line += " " + chunk.id;
  return line + " " + platform::crypto::sha256_hex(json) + "\n";
}

class SearchAnswers : public ::testing::Test {
 protected:
  std::string run_all(const vector_db::ChunkMap& map, const std::optional<fs::path>& db) {
    const auto docs = documents();
    std::mt19937 rng(5);
    const std::vector<float> query_vector = vector_of(rng);
    std::string out;
    for (const Case& c : cases()) {
      std::optional<std::span<const float>> e;
      if (c.with_vector) e = std::span<const float>(query_vector);
      ::testing::internal::CaptureStderr();
      auto r = search::hybrid_search(map, e, c.query, c.top_k, docs, c.strict, db);
      ::testing::internal::GetCapturedStderr();
      out += answer_line(c, r);
    }
    return out;
  }
  void compare(const std::string& section, const std::string& got) {
    const std::string header = "== " + section + "\n";
    const bool write = std::getenv("VORELLE_WRITE_SEARCH_ANSWERS") != nullptr;
    std::string record = fs::exists(kRecord) ? testing_support::read_file(kRecord) : std::string();
    const std::size_t at = record.find(header);
    if (write) {
      if (at != std::string::npos) {
        const std::size_t end = record.find("== ", at + header.size());
        record.erase(at, end == std::string::npos ? std::string::npos : end - at);
      }
      record += header + got;
      fs::create_directories(kRecord.parent_path());
      std::ofstream(kRecord, std::ios::binary) << record;
      return;
    }
    ASSERT_NE(at, std::string::npos) << "no recorded answers for " << section;
    const std::size_t end = record.find("== ", at + header.size());
    const std::string want = record.substr(at + header.size(), end == std::string::npos ? std::string::npos
                                                                                          : end - at - header.size());
    std::istringstream want_lines(want), got_lines(got);
    std::string w, g;
    int line = 0;
    while (std::getline(want_lines, w)) {
      ++line;
      ASSERT_TRUE(std::getline(got_lines, g)) << section << ": answer " << line << " missing";
      EXPECT_EQ(g, w) << section << ": answer " << line;
    }
    EXPECT_FALSE(std::getline(got_lines, g)) << section << ": more answers than recorded";
  }
};

TEST_F(SearchAnswers, InMemoryLibraryAnswersAsRecorded) {
  vector_db::ChunkMap map;
  for (auto& c : fixture()) {
    std::string id = c.id;
    map.chunks.insert_or_assign(std::move(id), std::move(c));
  }
  compare("in memory", run_all(map, std::nullopt));
}

TEST_F(SearchAnswers, DiskLibraryAnswersAsRecorded) {
  vtest::TempDir dir;
  const fs::path db = dir / "lib.sqlite";
  vector_db::ChunkMap scratch;
  ASSERT_TRUE(vector_db::storage::store_chunks(db, scratch, fixture(), false).ok());
  compare("on disk", run_all(scratch, db));
}

}  // namespace
