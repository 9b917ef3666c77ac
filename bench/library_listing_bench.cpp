// The document listings of a large library: 10,000 documents whose PDFs
// exist under the library folder, and an info.json with a summary (1 kB
// abstract, DOI, authors, journal) for every one of them, called again and
// again as the front end's pager and list view call them: warm calls, which
// find the database set up and the summaries parsed by the calls before.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/documents.h"
#include "library/info_json.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace docs = commands::library::documents;
namespace ij = commands::library::info_json;

constexpr int kDocuments = 10'000;

fs::path bench_dir() {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-listing-bench");
  return dir;
}

const char* kTopics[] = {"cell", "biology", "catalysis", "polymer", "neuron", "climate", "protein", "graphene"};

std::string relative_path(int i) { return "year" + std::to_string(2000 + i % 20) + "/paper-" + std::to_string(i) + ".pdf"; }

void build_library() {
  const fs::path dir = bench_dir();
  const fs::path root = dir / "papers-folder";
  const fs::path db = dir / "vector_db_bench.sqlite";
  if (!vector_db::storage::init_db(db)) std::abort();
  auto conn = vector_db::storage::get_connection(db);
  if (!conn) std::abort();
  std::string sql = "BEGIN;INSERT INTO library_kv (key, value) VALUES ('library_root', '" + root.string() +
                    "'), ('paths_relative_v1', '1');";
  ij::SummaryMap summaries;
  const std::string abstract(1000, 'a');
  for (int i = 0; i < kDocuments; ++i) {
    const std::string rel = relative_path(i);
    const std::string title = std::string("Study of ") + kTopics[i % 8] + " and " + kTopics[(i / 8) % 8] + " " +
                              std::to_string(i);
    sql += "INSERT INTO document_metadata (document_id, file_path, title, total_pages) VALUES ('pdf-" +
           std::to_string(i) + "', '" + rel + "', '" + title + "', 12);";
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "%PDF-1.4\n";
    ij::DocumentSummary s;
    s.title = title;
    s.abstract = abstract;
    s.doi = "10.1000/bench." + std::to_string(i);
    s.cited_by_count = static_cast<std::uint64_t>(i);
    s.journal = "Journal of Benchmarks";
    s.publication_year = 2000 + i % 20;
    s.authors = std::vector<types::CitationAuthor>{{"Ann Lee", "Lee", "Ann"}, {"Bo Chen", "Chen", "Bo"}};
    summaries.emplace(rel, std::move(s));
  }
  sql += "COMMIT;";
  if (!conn->execute_batch(sql)) std::abort();
  const fs::path info = dir / "libraries" / "bench" / "info.json";
  fs::create_directories(info.parent_path());
  std::ofstream(info, std::ios::binary) << ij::summary_map_json(summaries);
}

// The bench library registered over its own data directory, for the
// benchmark that calls it.
void prepare() {
  static const bool built = [] {
    build_library();
    return true;
  }();
  (void)built;
  if (!vector_db::init_vector_db(bench_dir() / "vector_db.sqlite")) std::abort();
}

template <class F>
void run_quietly(benchmark::State& state, F call) {
  prepare();
  // The listings write their start and done lines to standard error.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  for (auto _ : state) {
    auto r = call();
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
  vector_db::testing::reset_registry();
}

void BM_ListingPage50TwoWordSearch(benchmark::State& state) {
  run_quietly(state, [] { return docs::get_library_documents_page_sync("bench", 100, 50, "cell biology"); });
}
BENCHMARK(BM_ListingPage50TwoWordSearch)->Unit(benchmark::kMillisecond);

void BM_ListingCountTwoWordSearch(benchmark::State& state) {
  run_quietly(state, [] { return docs::count_library_documents_sync("bench", "cell biology"); });
}
BENCHMARK(BM_ListingCountTwoWordSearch)->Unit(benchmark::kMillisecond);

void BM_ListingAll10000(benchmark::State& state) {
  run_quietly(state, [] { return docs::get_library_documents_sync("bench"); });
}
BENCHMARK(BM_ListingAll10000)->Unit(benchmark::kMillisecond);

}  // namespace
