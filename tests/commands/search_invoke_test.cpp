// The search commands through the real executable, over a library of
// generated papers written directly into a temporary data directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chunking/chunking.h"
#include "embedding/embedding.h"
#include "embedding/testing.h"
#include "platform/json.h"
#include "platform/tokenizer.h"
#include "test_support.h"
#include "utils/pdf.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vector_db::storage;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

// Runs the search commands as child processes of the real executable and checks their exit status,
// their JSON on standard output and, for the cache, their trace on standard error. The fixture
// stores a small library through storage::replace_document_atomically with hand-made vectors, so a
// test knows beforehand which document, page and chunk must come back. Commands find that library
// because each run points XDG_CONFIG_HOME at the fixture's temporary folder. The last test builds
// its library from sample PDFs instead, extracting, chunking and embedding in this process before
// it searches through the executable.
std::string pad3(int n) {
  std::string s = std::to_string(n);
  // The count 3 - s.size() is unsigned, so n may have at most three characters; 7 gets two zeros
  // and becomes "007".
  return std::string(3 - s.size(), '0') + s;
}

class SearchInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so no test goes on to search a
    // library that was not written.
    if (!fs::exists(fs::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json")) {
      GTEST_SKIP() << "resources/tokenizer.json is missing (scripts/setup makes it)";
    }
    // The part of the file name after "vector_db_" is the library's name, which is why the tests
    // ask for "papers".
    const fs::path db = data() / "vector_db_papers.sqlite";
    fs::create_directories(pdfs());
    fs::create_directories(data());
    // Twelve papers of three pages, two chunks a page; page 1 opens with
    // the paper's title.
    for (int n = 1; n <= 12; ++n) {
      const fs::path pdf = pdfs() / ("paper_" + pad3(n) + ".pdf");
      // The PDF is only a header line. The searchable text comes from the chunks built below, and
      // this path is what a result later gives as file_path.
      testing_support::write_file(pdf, "%PDF-1.4\n");
      const std::string doc = "p-" + std::to_string(n);
      std::vector<vector_db::VectorChunk> chunks;
      std::string full;
      for (std::uint32_t page = 1; page <= 3; ++page) {
        for (std::uint32_t k = 0; k < 2; ++k) {
          vector_db::VectorChunk c;
          // For paper 7, page 2, k = 1 this gives "chunk-p-7-2-3".
          c.id = "chunk-" + doc + "-" + std::to_string(page) + "-" + std::to_string(2 * (page - 1) + k);
          c.document_id = doc;
          c.page_number = page;
          // The index runs on across the pages, 0 to 5, and does not start again on each page; the
          // evidence test relies on that order.
          c.chunk_index = 2 * (page - 1) + k;
          c.content = page == 1 && k == 0 ? "Generated Paper " + std::to_string(n) + " on graphene oxide"
                                          : "Section " + std::to_string(page) + " of paper " + std::to_string(n) +
                                                " measures a sample and b signal";
          // The start is taken before the append, and the end leaves out the two newlines between
          // chunks. The first chunk of paper 7 has 35 characters, so it spans 0 to 35 and the next
          // one starts at 37.
          c.start_index = full.size();
          full += c.content + "\n\n";
          c.end_index = c.start_index + c.content.size();
          c.embedding.assign(384, 0.0f);
          // One non-zero component per page: paper 7, page 1 sets number 50. Pages stay below 7,
          // so no two pages share a component, while the two chunks of one page have the same
          // vector.
          c.embedding[(n * 7 + page) % 384] = 1.0f;
          chunks.push_back(std::move(c));
        }
      }
      // This runs once per paper, and the cache test expects generation=12 in the trace after the
      // twelve calls.
      auto r = storage::replace_document_atomically(db, pdfs(), doc, pdf, "Generated Paper " + std::to_string(n), 3,
                                                    {}, chunks, full);
      ASSERT_TRUE(r.ok()) << r.error();
    }
  }

  fs::path data() const { return home_ / "Vorelle"; }
  fs::path pdfs() const { return home_ / "pdfs"; }
  // The -u drops a trace switch inherited from the caller's environment. It has to stand before
  // `env`, whose words may then set the same variable again for one run.
  testing_support::RunResult invoke(const std::string& name, const std::string& args,
                                    const std::string& env = "") const {
    return run_command("env -u VORELLE_VERBOSE_SEARCH " + env + " XDG_CONFIG_HOME=" + sh_quote(home_.path().string()) +
                       " " + VORELLE_TEST_BIN + " invoke " + name + " " + sh_quote(args));
  }
  // A helper that returns a value cannot use ASSERT, so bad JSON is recorded as a failure and a
  // default Value is handed back for the caller to check.
  static platform::json::Value parse(const std::string& out) {
    auto v = platform::json::parse(out);
    EXPECT_TRUE(v.ok()) << out;
    return v.ok() ? *v : platform::json::Value();
  }

  // Each test has its own fixture object and so its own folder, and no test meets a cache that
  // another one left behind.
  TempDir home_;
};

TEST_F(SearchInvoke, TheTitleOfAPaperFindsItsFirstPage) {
  auto r = invoke("hybrid_search", R"({"query":"Generated Paper 7","libraryNames":["papers"]})");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = parse(r.out);
  ASSERT_TRUE(v.is_array() && !v.as_array().empty()) << r.out;
  const auto& first = v.as_array().at(0);
  EXPECT_EQ(first.find("document_id")->as_string(), "p-7");
  EXPECT_EQ(first.find("page_number")->as_uint(), 1u);
  EXPECT_EQ(first.find("content")->as_string(), "Generated Paper 7 on graphene oxide");
  // pad3 made the 007 in this name; the path must be the one handed to storage in SetUp.
  EXPECT_EQ(first.find("file_path")->as_string(), (pdfs() / "paper_007.pdf").string());
  EXPECT_NE(first.find("formatted_segments"), nullptr);
}

// The two searches are separate processes, so a hit in the second can only come from something the
// first left on disk.
TEST_F(SearchInvoke, ASecondStrictSearchIsACacheHit) {
  const std::string args = R"({"query":"Generated Paper 7","libraryNames":["papers"],"strictCommonWordMatch":true})";
  auto first = invoke("hybrid_search", args, "VORELLE_VERBOSE_SEARCH=1");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // One hit is right here: a single chunk in the library holds the word "Generated" together with
  // the number 7.
  EXPECT_NE(first.err.find("[search] library \"papers\": candidate cache stored generation=12 depth=10 hits=1\n"),
            std::string::npos)
      << first.err;
  auto second = invoke("hybrid_search", args, "VORELLE_VERBOSE_SEARCH=1");
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(second.err.find("[search] library \"papers\": candidate cache hit generation=12 min_depth=10 hits=1\n"),
            std::string::npos)
      << second.err;
  // An answer from the cache must not reach the loading step that writes this trace line.
  EXPECT_EQ(second.err.find("ensure_loaded start"), std::string::npos);
  // The same answer, byte for byte: vectors, contexts and paths included.
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(parse(second.out).as_array().at(0).find("embedding")->as_array().size(), 384u);
}

TEST_F(SearchInvoke, BatchEvidenceAndStoreChunksAnswers) {
  // The blank query gets no list of its own, so three queries give two lists. The words "a" and
  // "b" both occur in the "Section" chunks.
  auto batch = invoke("keyword_search_batch", R"({"queries":["a"," ","b"]})");
  ASSERT_EQ(batch.status, 0) << batch.out << batch.err;
  auto lists = parse(batch.out);
  ASSERT_TRUE(lists.is_array());
  EXPECT_EQ(lists.as_array().size(), 2u);
  EXPECT_GT(lists.as_array().at(0).as_array().size(), 0u);

  auto evidence = invoke("get_document_evidence_chunks", R"({"documentId":"p-3","libraryNames":["papers"]})");
  ASSERT_EQ(evidence.status, 0) << evidence.out;
  auto rows = parse(evidence.out);
  ASSERT_EQ(rows.as_array().size(), 6u);
  for (std::size_t i = 0; i < rows.as_array().size(); ++i) {
    EXPECT_EQ(rows.as_array().at(i).find("chunkIndex")->as_uint(), i);
    // Two chunks a page: rows 0 and 1 are on page 1, row 4 is on page 1 + 4 / 2 = 3.
    EXPECT_EQ(rows.as_array().at(i).find("pageNumber")->as_uint(), 1 + i / 2);
  }

  const std::string chunk = R"({"id":"chunk-x-1-0","content":"c","page_number":1,"chunk_index":0,"start_index":0,"end_index":1})";
  // Three chunks against two embeddings. The refusal is a JSON string on standard output, with
  // status 1.
  auto uneven = invoke("store_chunks", "{\"chunks\":[" + chunk + "," + chunk + "," + chunk + "],\"embeddings\":[[1.0],[2.0]]}");
  EXPECT_EQ(uneven.status, 1);
  EXPECT_EQ(uneven.out, "\"Chunks and embeddings must have the same length\"\n");
  // The lengths agree this time, so the call gets past that check and fails on the library, which
  // the request does not name.
  auto nowhere = invoke("store_chunks", "{\"chunks\":[" + chunk + "],\"embeddings\":[[1.0]]}");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.out, "\"store_chunks: no library \\\"default\\\" is registered; nothing was stored\"\n");
}

// The sample papers of the repository, read, chunked and embedded the way
// an import stores them, then searched and shown as the README does.
TEST(SamplePapers, TheirPassagesAreFoundAndShown) {
  const fs::path source = VORELLE_SOURCE_DIR;
  const fs::path tokenizer = source / "resources" / "tokenizer.json";
  if (!fs::exists(tokenizer)) GTEST_SKIP() << "resources/tokenizer.json is missing (scripts/setup makes it)";
  auto t = platform::tokenizer::Tokenizer::from_file(tokenizer);
  ASSERT_TRUE(t.ok()) << t.error();
  // The tokenizer is installed for this whole process and has to be there before
  // generate_embeddings runs; reset_model_state clears up after the loop.
  embedding::testing::install_tokenizer(std::move(*t));

  TempDir home;
  fs::create_directories(home / "Vorelle");
  const fs::path papers = source / "samples" / "papers";
  int n = 0;
  for (const char* name : {"sample_01.pdf", "sample_02.pdf", "sample_03.pdf", "sample_04.pdf"}) {
    const std::string doc = "sample-" + std::to_string(++n);
    auto pages = utils::pdf::extract_text_by_pages((papers / name).string());
    ASSERT_TRUE(pages.ok()) << pages.error();
    std::vector<vector_db::VectorChunk> chunks;
    std::vector<std::string> texts;
    std::string full;
    for (std::size_t p = 0; p < pages->size(); ++p) {
      // Page numbers count from 1. full.size() is the length of the pages before this one, so the
      // page may be appended to `full` only after it has been chunked.
      for (auto& c : chunking::chunk_text((*pages)[p], static_cast<std::uint32_t>(p + 1), doc, full.size(), std::nullopt)) {
        vector_db::VectorChunk v;
        v.id = c.id;
        v.document_id = doc;
        v.content = c.content;
        v.page_number = c.page_number;
        // Read before the push, so the index counts through the whole document.
        v.chunk_index = static_cast<std::uint32_t>(chunks.size());
        v.start_index = c.start_index;
        v.end_index = c.end_index;
        texts.push_back(c.content);
        chunks.push_back(std::move(v));
      }
      full += (*pages)[p];
    }
    auto vectors = embedding::generate_embeddings(texts);
    ASSERT_TRUE(vectors.ok()) << vectors.error();
    // texts and chunks were filled side by side, so vector i belongs to chunk i.
    for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].embedding = (*vectors)[i];
    auto r = storage::replace_document_atomically(home / "Vorelle" / "vector_db_samples.sqlite", papers, doc,
                                                  papers / name, std::nullopt, 2, {}, chunks, full);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  embedding::testing::reset_model_state();

  // Both sides of the pipe use the test's data folder: the script asks the
  // program for titles, and must never read the caller's own libraries.
  auto shown = run_command("export XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " VORELLE_BIN=" +
                           sh_quote(VORELLE_TEST_BIN) + "; " + VORELLE_TEST_BIN + " invoke hybrid_search " +
                           sh_quote(R"({"query":"graphene quantum dots","libraryNames":["samples"],"topK":3})") +
                           " | /usr/bin/python3 " + sh_quote((source / "scripts" / "show_passages.py").string()));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  // rfind from position 0 tests for a prefix. The papers were stored without a title, and the
  // file's stem stands in its place.
  EXPECT_EQ(shown.out.rfind("1. sample_01.pdf, page 1: sample_01\n   Graphene Quantum Dots", 0), 0u) << shown.out;

  auto crowding = run_command("XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " + VORELLE_TEST_BIN +
                              " invoke hybrid_search " +
                              sh_quote(R"({"query":"macromolecular crowding","libraryNames":["samples"],"topK":1})"));
  ASSERT_EQ(crowding.status, 0) << crowding.out;
  // With topK 1 there is a single result, so finding the id anywhere in the output means that
  // sample-2 came first.
  EXPECT_NE(crowding.out.find("\"document_id\":\"sample-2\""), std::string::npos) << crowding.out;
}

}  // namespace
