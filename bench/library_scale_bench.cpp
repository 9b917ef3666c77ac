// Libraries of thousands of papers, each measured beside its reference in
// the same run, as a ratio (this machine is shared and noisy):
//   build/vorelle_bench --benchmark_filter=LibraryScale
//
// - Re-import of an unchanged 2,000-paper folder against sha256sum of the
//   same files (the import reads and hashes every PDF too).
// - One new PDF into the 2,000-paper library against the same PDF into an
//   empty library.
//
// The folder (about 3,400 pages, scripts/gen_pdf_fixtures.py library) and
// the library imported from it are made once and kept under the build
// folder ("bench-library-scale/"), so later runs start at once. The library
// is imported with stand-in vectors: neither figure depends on them. The new
// PDF is imported with the real embedding in both libraries.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/import/import.h"
#include "embedding/embedding.h"
#include "scratch_dir.h"
#include "shell/host.h"
#include "vector_db/vector_db.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace imp = library::import;

constexpr int kPapers = 2000;
constexpr const char* kLibrary = "scale";

class QuietHost : public shell::Host {
 public:
  void emit(std::string_view, const std::string&) override {}
  std::optional<fs::path> app_data_dir() const override { return std::nullopt; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
};

fs::path build_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::temp_directory_path() : exe.parent_path();
}

struct Scale {
  fs::path folder;       // the papers
  fs::path new_pdf;      // a paper the library does not hold, inside the folder
  fs::path library;      // an application data folder holding the imported library
  std::vector<std::string> paths;
  std::string error;
};

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Sets the process up to use `data` as its application data folder.
void use_data_dir(const fs::path& data) {
  vector_db::testing::reset_registry();
  (void)vector_db::init_vector_db(data / "vector_db.sqlite");
}

imp::ListImport request(QuietHost& host, const Scale& s, std::vector<std::string> paths) {
  imp::ListImport r;
  r.app = app::AppHandle(&host);
  r.pdf_paths = std::move(paths);
  r.directory_path = s.folder.string();
  r.document_id_prefix = "s";
  r.library_name = kLibrary;
  return r;
}

// Stand-in vectors: the library's size on disk without the embedding's time.
imp::ImportDeps quick_deps() {
  imp::ImportDeps d;
  d.embed = [](const std::vector<std::string>& texts, const app::AppHandle&,
               const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
    return std::vector<::embedding::Vector>(texts.size(), ::embedding::Vector(384, 0.25f));
  };
  return d;
}

const Scale& scale() {
  static Scale* s = [] {
    auto* s = new Scale();
    const fs::path root = build_dir() / "bench-library-scale";
    s->folder = root / "papers";
    s->library = root / "library";
    s->new_pdf = s->folder / "new" / "new_paper.pdf";
    if (!fs::exists(root / "papers.done")) {
      fs::remove_all(s->folder);
      const std::string gen = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_pdf_fixtures.py ";
      fs::create_directories(s->new_pdf.parent_path());
      if (!run_quietly(gen + "library '" + s->folder.string() + "' " + std::to_string(kPapers)) ||
          !run_quietly(gen + "corpus '" + s->new_pdf.parent_path().string() + "' 3")) {
        s->error = "corpus generator failed (needs /usr/bin/python3 with reportlab)";
        return s;
      }
      for (const auto& e : fs::directory_iterator(s->new_pdf.parent_path())) {
        if (e.path().extension() == ".pdf") fs::rename(e.path(), s->new_pdf);
      }
      // Dated back, as a user's folder is: the readiness test then never waits.
      run_quietly("touch -d '1 hour ago' '" + s->folder.string() + "'/*.pdf '" + s->new_pdf.string() + "'");
      std::ofstream(root / "papers.done") << "done\n";
    }
    for (const auto& e : fs::directory_iterator(s->folder)) {
      if (e.path().extension() == ".pdf") s->paths.push_back(e.path().string());
    }
    std::sort(s->paths.begin(), s->paths.end());
    if (!fs::exists(root / "library.done")) {
      fs::remove_all(s->library);
      fs::create_directories(s->library);
      use_data_dir(s->library);
      QuietHost host;
      auto r = imp::import_pdf_file_list_complete(request(host, *s, s->paths), quick_deps());
      if (!r) {
        s->error = "importing the library failed: " + r.error();
        return s;
      }
      std::ofstream(root / "library.done") << r->size() << "\n";
    }
    return s;
  }();
  return *s;
}

// A copy of the imported library to work in.
fs::path library_copy() {
  const fs::path data = bench_support::make_scratch_dir("vorelle-bench-scale");
  fs::copy(scale().library, data, fs::copy_options::recursive);
  return data;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// sha256sum of every paper, as a child process; its wall time.
double sha256sum_seconds(const std::vector<std::string>& paths) {
  std::vector<char*> argv;
  std::string prog = "sha256sum";
  argv.push_back(prog.data());
  for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double s = seconds_since(t0);
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_LibraryScaleReimportUnchanged(benchmark::State& state) {
  const Scale& s = scale();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const fs::path data = library_copy();
  use_data_dir(data);
  QuietHost host;
  std::vector<double> imports, references;
  for (auto _ : state) {
    const double ref = sha256sum_seconds(s.paths);
    const auto t0 = Clock::now();
    auto r = imp::import_pdf_file_list_complete(request(host, s, s.paths), quick_deps());
    imports.push_back(seconds_since(t0));
    references.push_back(ref);
    if (!r || !r->empty()) {
      state.SkipWithError(r ? "a paper was imported again" : r.error().c_str());
      return;
    }
  }
  state.counters["papers"] = static_cast<double>(s.paths.size());
  state.counters["import_s"] = median(imports);
  state.counters["sha256sum_s"] = median(references);
  state.counters["ratio"] = median(imports) / median(references);
}
BENCHMARK(BM_LibraryScaleReimportUnchanged)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibraryScaleNewPdf(benchmark::State& state) {
  const Scale& s = scale();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  embedding::set_resource_dir(fs::path(VORELLE_SOURCE_DIR) / "resources");
  if (auto r = embedding::init_model(); !r) {
    state.SkipWithError(("the tokenizer cannot be loaded: " + r.error()).c_str());
    return;
  }
  QuietHost host;
  std::vector<double> large, empty;
  for (auto _ : state) {
    // Alternately, so a slow moment of the machine falls on both.
    for (bool into_large : {true, false}) {
      state.PauseTiming();
      const fs::path data = into_large ? library_copy() : bench_support::make_scratch_dir("vorelle-bench-scale-empty");
      use_data_dir(data);
      state.ResumeTiming();
      const auto t0 = Clock::now();
      auto r = imp::import_pdf_file_list_complete(request(host, s, {s.new_pdf.string()}));
      (into_large ? large : empty).push_back(seconds_since(t0));
      if (!r || r->size() != 1) {
        state.SkipWithError(r ? "the new paper was not imported" : r.error().c_str());
        return;
      }
      state.PauseTiming();
      fs::remove_all(data);
      state.ResumeTiming();
    }
  }
  state.counters["into_2000_s"] = median(large);
  state.counters["into_empty_s"] = median(empty);
  state.counters["ratio"] = median(large) / median(empty);
}
BENCHMARK(BM_LibraryScaleNewPdf)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
