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

// Each iteration copies the template folders with `cp -r` into a fresh
// folder, then runs `operation` on a fresh data folder (after `prepare`,
// untimed); both times are reported per iteration with their ratio.
// `operation` answers the milliseconds of its own that go to `part`.
template <class Prepare, class Operation>
void versus_cp_r(benchmark::State& state, const char* label, const char* part, Prepare prepare, Operation operation) {
  const fs::path t = templates_root();
  const fs::path scratch = bench_support::make_scratch_dir("vorelle-cold-start-runs");
  double reference_ms = 0, operation_ms = 0, part_ms = 0;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = scratch / ("cp-" + std::to_string(run));
    const fs::path data = scratch / ("data-" + std::to_string(run));
    ++run;
    fs::create_directories(copy);
    fs::create_directories(data);
    prepare(data);
    platform::process::Command cp;
    cp.argv = {"/bin/cp", "-r", (t / "template-chemistry").string(), (t / "template-materials").string(),
               copy.string()};
    state.ResumeTiming();

    const auto start = Clock::now();
    auto copied = platform::process::run(cp, std::chrono::seconds(60));
    const auto reference_done = Clock::now();
    part_ms += operation(t, data);
    const auto done = Clock::now();
    if (!copied || !copied->status.success()) std::abort();
    reference_ms += ms(reference_done - start);
    operation_ms += ms(done - reference_done);

    state.PauseTiming();
    fs::remove_all(copy);
    fs::remove_all(data);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cp_r_ms"] = reference_ms / n;
  state.counters[label] = operation_ms / n;
  if (part) state.counters[part] = part_ms / n;
  state.counters["ratio"] = operation_ms / reference_ms;
}

void BM_FirstStartSeedingVsCpR(benchmark::State& state) {
  ::setenv("VORELLE_TEMPLATES_ROOT", templates_root().c_str(), 1);
  NoWindow host;
  const app::AppHandle app(&host);
  versus_cp_r(
      state, "seeding_ms", "of_it_demo_document_ms",
      [](const fs::path& data) {
        stories_db::close_kept_connection();
        vector_db::testing::reset_registry();
        if (!vector_db::init_vector_db(data / "vector_db.sqlite")) std::abort();
      },
      [&](const fs::path&, const fs::path&) {
        if (!cold_start::libraries::ensure_cold_start_libraries(app, false)) std::abort();
        const auto libraries_done = Clock::now();
        (void)cold_start::documents::ensure_cold_start_documents(app);
        return ms(Clock::now() - libraries_done);
      });
}
BENCHMARK(BM_FirstStartSeedingVsCpR)->Unit(benchmark::kMillisecond)->Iterations(20);

// The template copy alone (a hidden sibling, then renamed into place).
void BM_TemplateCopyVsCpR(benchmark::State& state) {
  versus_cp_r(
      state, "copy_ms", nullptr, [](const fs::path&) {},
      [](const fs::path& t, const fs::path& data) {
        auto names = cold_start::libraries::copy_templates_to_app_data(t, data);
        if (!names || names->size() != 2) std::abort();
        return 0.0;
      });
}
BENCHMARK(BM_TemplateCopyVsCpR)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
