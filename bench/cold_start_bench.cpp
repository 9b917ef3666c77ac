// The first start of a new installation: the template libraries copied,
// created and selected, the shipped cache and metadata seeded, the pending
// list written and the demo document made with its image, timed beside
// `cp -r` of the same two template folders in the same iteration and
// reported as a ratio (the machine is shared and noisy, so absolute times
// drift). Each template library holds 12 papers of 400 KB, about what a
// short invented library weighs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cold_start/documents.h"
#include "cold_start/libraries.h"
#include "platform/process.h"
#include "shell/host.h"
#include "stories_db/stories_db.h"
#include "vector_db/vector_db.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A templates folder laid out as the shipped one, its texts taken from the
// repository and its papers made here.
fs::path templates_root() {
  static const fs::path root = [] {
    const fs::path t = bench_support::make_scratch_dir("vorelle-cold-start-bench") / "templates";
    const fs::path repo = fs::path(VORELLE_SOURCE_DIR) / "templates";
    fs::create_directories(t);
    for (const char* part : {"documents", "writing_search_cache", "library_metadata"}) {
      std::error_code ec;
      fs::copy(repo / part, t / part, fs::copy_options::recursive, ec);
      if (ec) std::abort();
    }
    std::string paper(400 * 1024, 'x');
    for (const char* library : {"template-chemistry", "template-materials"}) {
      for (int i = 0; i < 12; ++i) write(t / library / ("paper-" + std::to_string(i) + ".pdf"), paper);
    }
    write(t / "template-chemistry/demo-paper.pdf", paper);
    write(t / "documents/assets/reaction-scheme.png", std::string(20 * 1024, 'p'));
    return t;
  }();
  return root;
}

class NoWindow : public shell::Host {
 public:
  void emit(std::string_view, const std::string&) override {}
  std::optional<fs::path> app_data_dir() const override { return std::nullopt; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
};

void BM_FirstStartSeedingVsCpR(benchmark::State& state) {
  const fs::path t = templates_root();
  ::setenv("VORELLE_TEMPLATES_ROOT", t.c_str(), 1);
  const fs::path scratch = bench_support::make_scratch_dir("vorelle-cold-start-runs");
  NoWindow host;
  const shell::AppHandle app(&host);
  double reference_ms = 0, operation_ms = 0, documents_ms = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = scratch / ("cp-" + std::to_string(run));
    const fs::path data = scratch / ("data-" + std::to_string(run));
    ++run;
    fs::create_directories(copy);
    fs::create_directories(data);
    stories_db::close_kept_connection();
    vector_db::testing::reset_registry();
    if (!vector_db::init_vector_db(data / "vector_db.sqlite")) std::abort();
    platform::process::Command cp;
    cp.argv = {"/bin/cp", "-r", (t / "template-chemistry").string(), (t / "template-materials").string(),
               copy.string()};
    state.ResumeTiming();

    const auto start = Clock::now();
    auto copied = platform::process::run(cp, std::chrono::seconds(60));
    const auto reference_done = Clock::now();
    auto seeded = cold_start::libraries::ensure_cold_start_libraries(app, false);
    const auto libraries_done = Clock::now();
    (void)cold_start::documents::ensure_cold_start_documents(app);
    const auto done = Clock::now();
    if (!copied || !copied->status.success() || !seeded) std::abort();
    reference_ms += ms(reference_done - start);
    operation_ms += ms(done - reference_done);
    documents_ms += ms(done - libraries_done);

    state.PauseTiming();
    fs::remove_all(copy);
    fs::remove_all(data);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cp_r_ms"] = reference_ms / n;
  state.counters["seeding_ms"] = operation_ms / n;
  state.counters["of_it_demo_document_ms"] = documents_ms / n;
  state.counters["ratio"] = operation_ms / reference_ms;
}
BENCHMARK(BM_FirstStartSeedingVsCpR)->Unit(benchmark::kMillisecond)->Iterations(20);

// The template copy alone (hidden sibling, then renamed into place) beside
// `cp -r` of the same folders.
void BM_TemplateCopyVsCpR(benchmark::State& state) {
  const fs::path t = templates_root();
  const fs::path scratch = bench_support::make_scratch_dir("vorelle-cold-start-copies");
  double reference_ms = 0, operation_ms = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = scratch / ("cp-" + std::to_string(run));
    const fs::path data = scratch / ("data-" + std::to_string(run));
    ++run;
    fs::create_directories(copy);
    platform::process::Command cp;
    cp.argv = {"/bin/cp", "-r", (t / "template-chemistry").string(), (t / "template-materials").string(),
               copy.string()};
    state.ResumeTiming();
    const auto start = Clock::now();
    auto copied = platform::process::run(cp, std::chrono::seconds(60));
    const auto reference_done = Clock::now();
    auto names = cold_start::libraries::copy_templates_to_app_data(t, data);
    const auto done = Clock::now();
    if (!copied || !copied->status.success() || !names || names->size() != 2) std::abort();
    reference_ms += ms(reference_done - start);
    operation_ms += ms(done - reference_done);
    state.PauseTiming();
    fs::remove_all(copy);
    fs::remove_all(data);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cp_r_ms"] = reference_ms / n;
  state.counters["copy_ms"] = operation_ms / n;
  state.counters["ratio"] = operation_ms / reference_ms;
}
BENCHMARK(BM_TemplateCopyVsCpR)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
