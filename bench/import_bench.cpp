// The list import end to end: a generated corpus of about 1,000 pages into a
// fresh library (page texts, title and abstract, chunks, vectors, one
// transaction per paper, info.json), as a folder import runs it:
//   taskset -c 0 build/vorelle_bench --benchmark_filter=Import
//
// Counters: pages per second over the whole run, and each step's share of
// the run's time, taken from the progress events the run emits (the time up
// to an event is given to the step that event ends): admission (readiness,
// fingerprint, duplicate and index checks, id), page texts, chunking, title
// and abstract (with the embedded-title job, a second extraction and the
// cover OCR when they run), embedding, commit (second readiness test, the
// transaction, the logs and info.json), and set-up and end together.
// VORELLE_BENCH_IMPORT_CORPUS names a folder to reuse a corpus.
//
// The same import with stand-in vectors, so that the PDF work decides, on
// 1, 2 and 4 PDF workers, with the page texts of the next PDFs read ahead
// and (the last row) each PDF's read at its turn only:
//   build/vorelle_bench --benchmark_filter=ImportPdfWorkers
// beside `pdftotext` on the same files with as many processes at once, in
// the same run: x_pdftotext is the import's time over pdftotext's.
//
// The figure step's cost: the same import, with the step and without it, in
// one run, of the corpus above and of one with a JPEG figure about every
// second page:
//   build/vorelle_bench --benchmark_filter=ImportFigureStep
// added_by_figures is the import's time with the step over its time without,
// minus one.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../tests/figure_pdf.h"
#include "platform/json.h"
#include "platform/process.h"
#include "library/import/import.h"
#include "embedding/embedding.h"
#include "scratch_dir.h"
#include "shell/host.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCorpusPages = 1000;

// The corpus folder, generated once and reused between runs. Its files are
// dated back, as a user's folder would be, so the readiness test does not
// wait for freshly written files.
struct ImportCorpus {
  fs::path dir;
  std::vector<std::string> paths;
  std::string error;
};

// The PDFs of a corpus folder, dated back an hour.
std::vector<std::string> backdated_pdfs(const fs::path& dir) {
  std::vector<std::string> paths;
  const timespec an_hour_ago{::time(nullptr) - 3600, 0};
  const timespec times[2] = {an_hour_ago, an_hour_ago};
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".pdf") continue;
    ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    paths.push_back(e.path().string());
  }
  return paths;
}

const ImportCorpus& import_corpus() {
  static ImportCorpus* c = [] {
    auto* c = new ImportCorpus();
    if (const char* env = std::getenv("VORELLE_BENCH_IMPORT_CORPUS"); env && *env) {
      c->dir = env;
    } else {
      c->dir = fs::temp_directory_path() / "vorelle-bench-import-corpus";
    }
    if (!fs::exists(c->dir) || fs::is_empty(c->dir)) {
      std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR +
                        "/scripts/gen_pdf_fixtures.py corpus '" + c->dir.string() + "' " +
                        std::to_string(kCorpusPages) + " >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        c->error = "corpus generator failed (needs /usr/bin/python3 with reportlab)";
        return c;
      }
    }
    c->paths = backdated_pdfs(c->dir);
    return c;
  }();
  return *c;
}

double cpu_of(const ::rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

enum Step { Admission, PageTexts, Chunking, TitleAbstract, Embedding, Commit, SetUpAndEnd, kSteps };
const char* kStepNames[kSteps] = {"share_admission", "share_page_texts", "share_chunking", "share_title_abstract",
                                  "share_embedding", "share_commit",     "share_setup_end"};

// The step that an event of the run ends.
Step step_ended_by(const std::string& message) {
  auto starts = [&](const char* p) { return message.rfind(p, 0) == 0; };
  if (starts("Parsing PDF") || starts("Extracting text")) return Admission;
  if (starts("Text extracted") || starts("Chunking text")) return PageTexts;
  if (starts("Created ")) return Chunking;
  if (starts("Embedding PDF") && message.find("(batch") == std::string::npos) return TitleAbstract;
  if (starts("Embedding PDF") || starts("Generating embeddings") || starts("Embeddings generated") ||
      starts("Initializing embedding") || starts("Model initialized"))
    return Embedding;
  if (starts("Stored PDF")) return Commit;
  return SetUpAndEnd;
}

// Gives the time since the previous event to the step each event ends.
class TimingHost : public shell::Host {
 public:
  void emit(std::string_view, const std::string& payload) override {
    const auto now = Clock::now();
    // The message is the second member; no JSON parse in the measured path.
    const std::size_t at = payload.find("\"message\":\"");
    const std::size_t from = at == std::string::npos ? 0 : at + 11;
    const std::string message = payload.substr(from, payload.find('"', from) - from);
    std::lock_guard lock(m_);
    seconds[step_ended_by(message)] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  std::optional<fs::path> app_data_dir() const override { return std::nullopt; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }

  void start() { last_ = Clock::now(); }
  void finish() { seconds[SetUpAndEnd] += std::chrono::duration<double>(Clock::now() - last_).count(); }
  double seconds[kSteps] = {};

 private:
  std::mutex m_;
  Clock::time_point last_;
};

// Each step's share of the run's time as counters; answers the total.
double report_step_shares(benchmark::State& state, const TimingHost& host) {
  double sum = 0;
  for (double s : host.seconds) sum += s;
  for (int s = 0; s < kSteps; ++s) state.counters[kStepNames[s]] = sum > 0 ? host.seconds[s] / sum : 0;
  return sum;
}

// The corpus with the tokenizer loaded; nothing when the benchmark was
// skipped for want of either.
const ImportCorpus* corpus_ready(benchmark::State& state) {
  const ImportCorpus& c = import_corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return nullptr;
  }
  embedding::set_resource_dir(fs::path(VORELLE_SOURCE_DIR) / "resources");
  if (auto r = embedding::init_model(); !r) {
    state.SkipWithError(("the tokenizer cannot be loaded: " + r.error()).c_str());
    return nullptr;
  }
  return &c;
}

// A fresh data folder with its database; nothing when it was skipped.
std::optional<fs::path> fresh_data(benchmark::State& state, const char* name) {
  const fs::path data = bench_support::make_scratch_dir(name);
  vector_db::testing::reset_registry();
  if (auto r = vector_db::init_vector_db(data / "vector_db.sqlite"); !r) {
    state.SkipWithError(r.error().c_str());
    return std::nullopt;
  }
  return data;
}

// The list import of the whole corpus into `library`.
library::import::ListImport corpus_request(const ImportCorpus& c, TimingHost& host, const char* prefix,
                                                 const char* library) {
  library::import::ListImport request;
  request.app = app::AppHandle(&host);
  request.pdf_paths = c.paths;
  request.directory_path = c.dir.string();
  request.document_id_prefix = prefix;
  request.library_name = library;
  return request;
}

void BM_ImportCorpusIntoFreshLibrary(benchmark::State& state) {
  const ImportCorpus* corpus = corpus_ready(state);
  if (corpus == nullptr) return;
  const ImportCorpus& c = *corpus;
  double total_seconds = 0, cpu_seconds = 0;
  double source_seconds[3] = {};
  int source_calls[3] = {};
  std::uint64_t pages = 0;
  TimingHost host;
  for (auto _ : state) {
    const std::optional<fs::path> data = fresh_data(state, "vorelle-bench-import");
    if (!data) return;
    // The title sources, timed on their own: how often each runs and its part
    // of the title-and-abstract step.
    library::import::ImportDeps deps;
    auto timed = [&](auto step, int source) {
      return [&, step, source](const std::string& path) {
        const auto t0 = Clock::now();
        auto r = step(path);
        source_seconds[source] += std::chrono::duration<double>(Clock::now() - t0).count();
        ++source_calls[source];
        return r;
      };
    };
    deps.embedded_title = timed(deps.embedded_title, 0);
    deps.plain_page_texts = timed(deps.plain_page_texts, 1);
    deps.cover_ocr = timed(deps.cover_ocr, 2);
    const auto request = corpus_request(c, host, "b", "bench");
    const auto start = Clock::now();
    host.start();
    ::rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    auto r = library::import::import_pdf_file_list_complete(request, deps);
    ::getrusage(RUSAGE_SELF, &after);
    cpu_seconds += cpu_of(after) - cpu_of(before);
    host.finish();
    total_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    for (const auto& doc : *r) pages += doc.total_pages;
    fs::remove_all(*data);
  }
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  state.counters["pages_per_s"] = static_cast<double>(pages) / total_seconds;
  // The process's CPU time (all threads): what one idle core would need.
  state.counters["pages_per_cpu_s"] = static_cast<double>(pages) / cpu_seconds;
  const double sum = report_step_shares(state, host);
  const char* sources[3] = {"embedded_title", "second_extraction", "cover_ocr"};
  for (int i = 0; i < 3; ++i) {
    state.counters[std::string("runs_") + sources[i]] = source_calls[i];
    state.counters[std::string("share_") + sources[i]] = sum > 0 ? source_seconds[i] / sum : 0;
  }
}
BENCHMARK(BM_ImportCorpusIntoFreshLibrary)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds for `pdftotext` to read every file, `at_once` processes at a
// time; negative when the tool failed.
double pdftotext_seconds(const std::vector<std::string>& paths, int at_once) {
  const fs::path list = fs::temp_directory_path() / "vorelle-bench-import-pdftotext.list";
  {
    std::FILE* f = std::fopen(list.c_str(), "wb");
    if (f == nullptr) return -1;
    for (const std::string& p : paths) std::fwrite(p.c_str(), 1, p.size() + 1, f);
    std::fclose(f);
  }
  const std::string cmd = "xargs -0 -P " + std::to_string(at_once) + " -I{} pdftotext -q {} /dev/null < '" +
                          list.string() + "'";
  const auto t0 = Clock::now();
  const int status = std::system(cmd.c_str());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove(list);
  return status == 0 ? s : -1;
}

// The one-minute load average of the machine.
double load_average() {
  double l = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0;
    std::fclose(f);
  }
  return l;
}

// Arguments: PDF workers; 1 to read the next PDFs' page texts ahead, 0 not.
void BM_ImportPdfWorkers(benchmark::State& state) {
  const ImportCorpus* corpus = corpus_ready(state);
  if (corpus == nullptr) return;
  const ImportCorpus& c = *corpus;
  const int workers = static_cast<int>(state.range(0));
  const bool ahead = state.range(1) != 0;
  ::setenv("VORELLE_PDF_WORKERS", std::to_string(workers).c_str(), 1);
  TimingHost host;
  double import_seconds = 0, tool_seconds = 0;
  bool tool_failed = false;
  std::uint64_t pages = 0;
  for (auto _ : state) {
    const std::optional<fs::path> data = fresh_data(state, "vorelle-bench-import-workers");
    if (!data) break;
    library::import::ImportDeps deps;
    deps.embed = [](const std::vector<std::string>& texts, const app::AppHandle&,
                    const std::optional<std::string>&) -> platform::Result<std::vector<::embedding::Vector>> {
      return std::vector<::embedding::Vector>(texts.size(), ::embedding::Vector(384, 0.25f));
    };
    if (!ahead) deps.page_text_jobs = 1;
    const auto request = corpus_request(c, host, "w", "bench_workers");
    const auto start = Clock::now();
    host.start();
    auto r = library::import::import_pdf_file_list_complete(request, deps);
    host.finish();
    import_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    for (const auto& doc : *r) pages += doc.total_pages;
    fs::remove_all(*data);
    const double tool = pdftotext_seconds(c.paths, workers);
    tool_failed = tool_failed || tool < 0;
    tool_seconds += tool;
  }
  ::unsetenv("VORELLE_PDF_WORKERS");
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  state.counters["pages_per_s"] = static_cast<double>(pages) / import_seconds;
  report_step_shares(state, host);
  if (!tool_failed && tool_seconds > 0) {
    state.counters["pdftotext_pages_per_s"] = static_cast<double>(pages) / tool_seconds;
    state.counters["x_pdftotext"] = import_seconds / tool_seconds;
  }
  // Against one pdftotext process at a time: how many times its pages per
  // second the import reaches.
  if (const double serial = pdftotext_seconds(c.paths, 1); serial > 0 && import_seconds > 0) {
    state.counters["x_serial_pdftotext_speed"] = serial * static_cast<double>(state.iterations()) / import_seconds;
  }
  state.counters["load"] = load_average();
}
BENCHMARK(BM_ImportPdfWorkers)
    ->ArgNames({"workers", "ahead"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({4, 0})
    ->Args({8, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// About 300 pages of the generated papers with a figure (a textured JPEG of
// 1200 x 800, as a scanned chart or photo would be) about every second page.
struct FigureCorpus {
  std::vector<std::string> paths;
  std::string error;
};

const FigureCorpus& figure_corpus() {
  static FigureCorpus* c = [] {
    auto* c = new FigureCorpus();
    const fs::path dir = fs::temp_directory_path() / "vorelle-bench-import-figure-corpus";
    if (!fs::exists(dir) || fs::is_empty(dir)) {
      const fs::path jpegs = bench_support::make_scratch_dir("vorelle-bench-import-figure-jpegs");
      std::string args;
      for (int k = 0; k < 4; ++k) {
        const std::uint32_t w = 1200, h = 800;
        std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
              px[(std::size_t{y} * w + x) * 3 + ch] =
                  static_cast<std::uint8_t>((x * (ch + 1) + y * 3 + k * 41 + ((x ^ y) & 31)) & 0xFF);
        const fs::path jpeg = jpegs / ("figure" + std::to_string(k) + ".jpg");
        std::ofstream(jpeg, std::ios::binary) << testing_support::make_jpeg(w, h, 3, px);
        args += " '" + jpeg.string() + "'";
      }
      const std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR +
                              "/scripts/gen_pdf_fixtures.py figure_corpus '" + dir.string() + "' 300" + args +
                              " >/dev/null";
      const int status = std::system(cmd.c_str());
      fs::remove_all(jpegs);
      if (status != 0) {
        c->error = "corpus generator failed (needs /usr/bin/python3 with reportlab)";
        return c;
      }
    }
    c->paths = backdated_pdfs(dir);
    return c;
  }();
  return *c;
}

// The import as a user runs it, the embedding included, with the figure step
// and with it replaced by one that saves nothing; both in each iteration so
// that the ratio comes from the same moment of the machine.
// Argument 0: the corpus of BM_ImportCorpusIntoFreshLibrary (text only);
// 1: the corpus with figures.
void BM_ImportFigureStep(benchmark::State& state) {
  const bool with_figures = state.range(0) != 0;
  const std::string& error = with_figures ? figure_corpus().error : import_corpus().error;
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string>& paths = with_figures ? figure_corpus().paths : import_corpus().paths;
  embedding::set_resource_dir(fs::path(VORELLE_SOURCE_DIR) / "resources");
  if (auto r = embedding::init_model(); !r) {
    state.SkipWithError(("the tokenizer cannot be loaded: " + r.error()).c_str());
    return;
  }
  double seconds[2] = {};
  std::uint64_t pages = 0, figures = 0;
  TimingHost host;
  for (auto _ : state) {
    for (int with = 0; with < 2; ++with) {
      const std::optional<fs::path> data = fresh_data(state, "vorelle-bench-import-figure-step");
      if (!data) return;
      library::import::ImportDeps deps;
      if (with == 0) {
        deps.embedded_figures = [](const std::string&, const std::string&, const std::string&)
            -> library::import::TimedStep<std::uint32_t> { return utils::pdf::TimedResult<std::uint32_t>(0u); };
      }
      library::import::ListImport request;
      request.app = app::AppHandle(&host);
      request.pdf_paths = paths;
      request.directory_path = fs::path(paths.front()).parent_path().string();
      request.document_id_prefix = "f";
      request.library_name = "bench_figures";
      const auto start = Clock::now();
      host.start();
      auto r = library::import::import_pdf_file_list_complete(request, deps);
      seconds[with] += std::chrono::duration<double>(Clock::now() - start).count();
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      if (with == 1) {
        for (const auto& doc : *r) pages += doc.total_pages;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(*data, ec))
          if (e.path().extension() == ".png") ++figures;
      }
      fs::remove_all(*data);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["pages"] = static_cast<double>(pages) / n;
  state.counters["figures_saved"] = static_cast<double>(figures) / n;
  state.counters["without_s"] = seconds[0] / n;
  state.counters["with_s"] = seconds[1] / n;
  state.counters["added_by_figures"] = seconds[0] > 0 ? seconds[1] / seconds[0] - 1.0 : 0;
}
BENCHMARK(BM_ImportFigureStep)->ArgName("figures")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ real articles
//
// The folder of real articles (`scripts/real_papers --articles`, in
// VORELLE_BENCH_ARTICLES or /tmp/vorelle-real-articles) imported into a
// fresh library on 8 PDF workers, embedding and figures included, and in the
// same iteration one `pdftotext` process reading the same files one after
// another:
//   build/vorelle_bench --benchmark_filter=ImportRealArticles
// x_serial_pdftotext is the import's pages per second over pdftotext's
// (min, median and max over the iterations); load is the highest one-minute
// load average seen before an iteration.
// Argument `via`: 0 in process, 1 through `vorelle invoke
// import_pdf_directory_complete` with a data folder of its own.
// Argument `scanned`: 1 adds, first in path order, a PDF whose page 1 is a
// picture of an article's first page: only the OCR of its cover gives its
// title.

struct ArticleFolder {
  fs::path dir;
  std::vector<std::string> paths;
  std::string error;
};

fs::path articles_source() {
  if (const char* env = std::getenv("VORELLE_BENCH_ARTICLES"); env && *env) return env;
  return "/tmp/vorelle-real-articles";
}

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// The articles, or a copy of them beside the scanned cover.
const ArticleFolder& article_folder(bool scanned) {
  static ArticleFolder* folders[2] = {nullptr, nullptr};
  ArticleFolder*& f = folders[scanned ? 1 : 0];
  if (f) return *f;
  f = new ArticleFolder();
  const fs::path source = articles_source();
  std::vector<fs::path> articles;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(source, ec))
    if (e.path().extension() == ".pdf") articles.push_back(e.path());
  std::sort(articles.begin(), articles.end());
  if (articles.empty()) {
    f->error = "no articles in " + source.string() + " (scripts/real_papers --articles fetches them)";
    return *f;
  }
  f->dir = source;
  if (scanned) {
    f->dir = bench_support::make_scratch_dir("vorelle-bench-articles-scanned");
    for (const fs::path& a : articles) fs::copy_file(a, f->dir / a.filename(), ec);
    const fs::path png = f->dir / "cover";
    const std::string cmd =
        "pdftoppm -q -r 150 -f 1 -l 1 -singlefile -png " + sh_quote(articles.front().string()) + " " +
        sh_quote(png.string()) + " && /usr/bin/python3 -c 'import sys\n"
        "from reportlab.pdfgen import canvas\nfrom reportlab.lib.utils import ImageReader\n"
        "img = ImageReader(sys.argv[1]); w, h = img.getSize(); w, h = w * 72 / 150, h * 72 / 150\n"
        "c = canvas.Canvas(sys.argv[2], pagesize=(w, h)); c.drawImage(img, 0, 0, w, h); c.showPage(); c.save()' " +
        sh_quote(png.string() + ".png") + " " + sh_quote((f->dir / "00-scanned-cover.pdf").string());
    if (std::system(cmd.c_str()) != 0) {
      f->error = "the scanned cover cannot be made (needs pdftoppm and /usr/bin/python3 with reportlab)";
      return *f;
    }
    fs::remove(png.string() + ".png", ec);
  }
  f->paths = backdated_pdfs(f->dir);
  std::sort(f->paths.begin(), f->paths.end());
  return *f;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The pages of an answer of import_pdf_directory_complete (a JSON array of
// documents); -1 when it is not one.
double pages_of_answer(const std::string& out) {
  auto v = platform::json::parse(out);
  if (!v || !v->is_array()) return -1;
  double pages = 0;
  for (const platform::json::Value& doc : v->as_array())
    if (const platform::json::Value* p = doc.find("total_pages"); p && p->is_number()) pages += p->as_double();
  return pages;
}

void BM_ImportRealArticles(benchmark::State& state) {
  const bool via_program = state.range(0) != 0;
  const bool scanned = state.range(1) != 0;
  const ArticleFolder& folder = article_folder(scanned);
  if (!folder.error.empty()) return state.SkipWithError(folder.error.c_str());
  if (!via_program) {
    embedding::set_resource_dir(fs::path(VORELLE_SOURCE_DIR) / "resources");
    if (auto r = embedding::init_model(); !r) return state.SkipWithError(("the embedding model: " + r.error()).c_str());
  }
  // No OpenAlex look-ups: the network is no part of the import's speed.
  const char* key = std::getenv("OPENALEX_API_KEY");
  const std::optional<std::string> saved_key = key ? std::optional<std::string>(key) : std::nullopt;
  ::unsetenv("OPENALEX_API_KEY");
  ::setenv("VORELLE_PDF_WORKERS", "8", 1);
  std::vector<double> ratios, import_rates, tool_rates;
  double load = 0, pages = 0, cover_ocr_runs = 0, title_wait = 0, import_seconds = 0;
  for (auto _ : state) {
    load = std::max(load, load_average());
    const fs::path home = bench_support::make_scratch_dir("vorelle-bench-real-articles");
    double seconds = 0, got = 0;
    if (via_program) {
      platform::process::Command cmd;
      cmd.argv = {VORELLE_BIN, "invoke", "import_pdf_directory_complete",
                  R"({"directoryPath":)" + [&] {
                    std::string q;
                    platform::json::write_string(q, folder.dir.string());
                    return q;
                  }() + R"(,"documentIdPrefix":"r","libraryName":"articles"})"};
      cmd.env_set = {{"XDG_CONFIG_HOME", home.string()}, {"HOME", home.string()}, {"VORELLE_PDF_WORKERS", "8"}};
      cmd.env_remove = {"OPENALEX_API_KEY"};
      cmd.stdout_mode = platform::process::Output::Capture;
      cmd.stderr_mode = platform::process::Output::Discard;
      const auto t0 = Clock::now();
      auto done = platform::process::run(cmd, std::chrono::minutes(20));
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      if (!done || done->killed || !done->status.success()) {
        state.SkipWithError("vorelle invoke import_pdf_directory_complete failed");
        break;
      }
      got = pages_of_answer(done->stdout_text);
      if (got < 0) {
        state.SkipWithError(("not an answer of documents: " + done->stdout_text.substr(0, 200)).c_str());
        break;
      }
    } else {
      const std::optional<fs::path> data = fresh_data(state, "vorelle-bench-real-articles-data");
      if (!data) break;
      TimingHost host;
      library::import::ImportDeps deps;
      deps.cover_ocr = [&cover_ocr_runs, step = deps.cover_ocr](const std::string& path) {
        ++cover_ocr_runs;
        return step(path);
      };
      // The importing thread waits for the embedded title of every PDF.
      deps.embedded_title = [&title_wait, step = deps.embedded_title](const std::string& path) {
        const auto t0 = Clock::now();
        auto r = step(path);
        title_wait += std::chrono::duration<double>(Clock::now() - t0).count();
        return r;
      };
      library::import::ListImport request;
      request.app = app::AppHandle(&host);
      request.directory_path = folder.dir.string();
      request.document_id_prefix = "r";
      request.library_name = "articles";
      const auto t0 = Clock::now();
      auto r = library::import::import_directory(request, std::nullopt, deps);
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      if (!r) {
        state.SkipWithError(r.error().c_str());
        break;
      }
      for (const auto& doc : *r) got += doc.total_pages;
      fs::remove_all(*data);
    }
    fs::remove_all(home);
    const double tool = pdftotext_seconds(folder.paths, 1);
    if (tool <= 0 || seconds <= 0) {
      state.SkipWithError("pdftotext failed");
      break;
    }
    pages = got;
    import_seconds += seconds;
    import_rates.push_back(got / seconds);
    tool_rates.push_back(got / tool);
    ratios.push_back(tool / seconds);
  }
  ::unsetenv("VORELLE_PDF_WORKERS");
  if (saved_key) ::setenv("OPENALEX_API_KEY", saved_key->c_str(), 1);
  if (ratios.empty()) return;
  state.counters["pages"] = pages;
  state.counters["pages_per_s"] = median_of(import_rates);
  state.counters["pdftotext_pages_per_s"] = median_of(tool_rates);
  state.counters["x_serial_pdftotext"] = median_of(ratios);
  state.counters["x_serial_pdftotext_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["x_serial_pdftotext_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["load"] = load;
  if (!via_program) {
    state.counters["cover_ocr_runs"] = cover_ocr_runs / static_cast<double>(ratios.size());
    state.counters["share_embedded_title_wait"] = title_wait / import_seconds;
  }
}
BENCHMARK(BM_ImportRealArticles)
    ->ArgNames({"via", "scanned"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
