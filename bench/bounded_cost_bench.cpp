// The cost of the inputs whose shape once made a walk quadratic or
// exponential (tests/bounded_inputs.h), at sizes n, 2n and 4n in the same
// run. Each benchmark reports the best processor time of each size (t_n_ms,
// t_2n_ms, t_4n_ms: of this thread in process, of the child's process
// through the program) and the doubling ratios t(2n)/t(n) and t(4n)/t(2n):
// a linear walk gives 2, a quadratic one 4. Processor time, because the
// machine is shared and its wall clock swings with the load; wall_4n_ms is
// the wall time of the largest size. Compare the ratios of one run. The
// in-process runs keep freed memory in the allocator (mallopt), so that its
// ratios show the walks themselves; the runs through the program measure it
// as a user runs it.
//
//   BM_BoundedCost/<shape>        in this process (the import or extraction
//                                 function the command runs);
//   BM_BoundedCostInvoke/<shape>  the Word shapes through `vorelle invoke
//                                 read_docx_from_path`, beside `pandoc -f docx
//                                 -t json` on the 4n file (pandoc_4n_ms, wall
//                                 time; -1 when it fails, is missing or runs
//                                 past ten minutes);
//   BM_BoundedCostServe/<shape>   the Word shapes as requests to one `vorelle
//                                 serve --stdio`;
//   BM_OversizedImageRefusal      refusing one image of 50, 100, 200 MB beside
//                                 a real figure (in process), and `pdfimages
//                                 -list` on the same files;
//   BM_GecProgressEventBytes      the bytes of "gec-check-progress" payloads
//                                 for paragraphs of n, 2n, 4n sentences, over
//                                 the paragraph's bytes (the generated test
//                                 network; skipped without python's onnx);
//   BM_TinyRunMemory              peak memory of `vorelle invoke
//                                 read_docx_from_path` on files of many
//                                 one-letter runs, per byte of word/document.xml.
//
//   build/vorelle_bench --benchmark_filter='BoundedCost|OversizedImage|GecProgressEventBytes|TinyRunMemory'

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/bounded_inputs.h"
#include "../tests/figure_pdf.h"
#include "docx/read/read.h"
#include "platform/json.h"
#include "platform/process.h"
#include "generated_models.h"
#include "scratch_dir.h"
#include "utils/pdf_figures.h"
#include "writing_assistant/infer.h"
#include "writing_assistant/writing_assistant.h"

namespace {

namespace fs = std::filesystem;
namespace bi = bounded_inputs;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Processor time of this thread, in milliseconds.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Processor time of a process (user and system), in milliseconds; 0 when it
// cannot be read.
double process_cpu_ms(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processor time of the waited-for children, in milliseconds.
double children_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

enum class Kind { Docx, Pdf };

struct Shape {
  const char* name;
  Kind kind;
  std::size_t n;  // the smallest size; 2n and 4n follow
  std::function<std::string(std::size_t)> make;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> s = {
      // Sizes past the processor's caches at n already, so the three sizes
      // meet the same memory.
      {"office_math_letters", Kind::Docx, 1'000'000, bi::docx_office_math_letters},
      {"mathml_letters", Kind::Docx, 1'000'000, bi::docx_mathml_letters},
      {"drawing_pictures", Kind::Docx, 100'000, bi::docx_drawing_pictures},
      {"cell_paragraphs", Kind::Docx, 50'000, bi::docx_cell_paragraphs},
      {"element_attributes", Kind::Docx, 100'000, bi::docx_element_attributes},
      {"long_word", Kind::Docx, 1'000'000, bi::docx_long_word},
      {"tiny_runs", Kind::Docx, 200'000, bi::docx_tiny_runs},
      {"form_chain", Kind::Pdf, 8, bi::pdf_form_chain},
      {"pages_sharing_a_form", Kind::Pdf, 2000, bi::pdf_pages_sharing_a_form},
  };
  return s;
}

// The files of a shape at n, 2n and 4n, written once.
const std::array<fs::path, 3>& files_of(const Shape& shape) {
  static std::map<std::string, std::array<fs::path, 3>> made;
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-bounded-cost");
  auto it = made.find(shape.name);
  if (it != made.end()) return it->second;
  std::array<fs::path, 3> paths;
  for (std::size_t i = 0; i < 3; ++i) {
    paths[i] = dir / (std::string(shape.name) + "-" + std::to_string(i) +
                      (shape.kind == Kind::Docx ? ".docx" : ".pdf"));
    std::ofstream(paths[i], std::ios::binary) << shape.make(shape.n << i);
  }
  return made.emplace(shape.name, paths).first->second;
}

// Times `run` on the three sizes in every iteration with `cpu_ms` (a clock
// of processor milliseconds); reports the best of each and the ratios.
void time_doublings(benchmark::State& state, const std::function<double()>& cpu_ms,
                    const std::function<bool(std::size_t size_index)>& run) {
  std::array<double, 3> best = {1e300, 1e300, 1e300};
  double wall = 1e300;
  for (auto _ : state) {
    for (std::size_t i = 0; i < 3; ++i) {
      const double c0 = cpu_ms();
      const auto t0 = Clock::now();
      if (!run(i)) return;
      best[i] = std::min(best[i], cpu_ms() - c0);
      if (i == 2) wall = std::min(wall, ms_since(t0));
    }
  }
  state.counters["t_n_ms"] = best[0];
  state.counters["t_2n_ms"] = best[1];
  state.counters["t_4n_ms"] = best[2];
  state.counters["wall_4n_ms"] = wall;
  state.counters["ratio_2n"] = best[1] / best[0];
  state.counters["ratio_4n"] = best[2] / best[1];
}

// Keeps freed memory in the allocator for the process's life (large blocks
// too), so that an in-process run measures the walk, not the kernel paging
// in fresh memory for every large block: on this shared virtual machine a
// page fault costs many times what it costs elsewhere, and only the larger
// sizes cross the allocator's threshold for fresh memory.
void keep_freed_memory() {
  static const bool set = [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
  }();
  (void)set;
}

void BM_BoundedCost(benchmark::State& state) {
  keep_freed_memory();
  const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(shape.name);
  const auto& files = files_of(shape);
  const fs::path out = files[0].parent_path() / "figures";
  time_doublings(state, thread_cpu_ms, [&](std::size_t i) {
    if (shape.kind == Kind::Docx) {
      auto r = docx::read::read_docx_from_path_blocking(files[i].string(), std::nullopt);
      benchmark::DoNotOptimize(r);
      return true;
    }
    auto r = utils::pdf_figures::extract_pdf_figures_to_dir(files[i].string(), out, "d");
    if (!r) state.SkipWithError(r.error().c_str());
    return r.ok();
  });
}
BENCHMARK(BM_BoundedCost)->DenseRange(0, 8)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string quoted(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

platform::process::Command vorelle(std::vector<std::string> args, const fs::path& home) {
  platform::process::Command cmd;
  cmd.argv = {VORELLE_BIN};
  for (std::string& a : args) cmd.argv.push_back(std::move(a));
  cmd.env_set = {{"XDG_CONFIG_HOME", home.string()}, {"HOME", home.string()}};
  cmd.stdout_mode = platform::process::Output::Discard;
  cmd.stderr_mode = platform::process::Output::Discard;
  return cmd;
}

// pandoc reading the file, in milliseconds of wall time; -1 when it is
// missing, fails, or runs past ten minutes.
double pandoc_ms(const fs::path& file) {
  if (!platform::process::find_in_path("pandoc")) return -1;
  platform::process::Command cmd;
  cmd.argv = {"pandoc", "-f", "docx", "-t", "json", file.string(), "-o", (file.parent_path() / "pandoc.json").string()};
  cmd.stderr_mode = platform::process::Output::Discard;
  const auto t0 = Clock::now();
  auto done = platform::process::run(cmd, std::chrono::minutes(10));
  if (!done || done->killed || !done->status.success()) return -1;
  return ms_since(t0);
}

void BM_BoundedCostInvoke(benchmark::State& state) {
  const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(shape.name);
  const auto& files = files_of(shape);
  const fs::path home = bench_support::make_scratch_dir("vorelle-bounded-invoke");
  time_doublings(state, children_cpu_ms, [&](std::size_t i) {
    auto done = platform::process::run(
        vorelle({"invoke", "read_docx_from_path", R"({"path":)" + quoted(files[i].string()) + "}"}, home),
        std::chrono::minutes(10));
    if (!done || done->killed) {
      state.SkipWithError("the import did not finish within ten minutes");
      return false;
    }
    return true;
  });
  state.counters["pandoc_4n_ms"] = pandoc_ms(files[2]);
}
BENCHMARK(BM_BoundedCostInvoke)->DenseRange(0, 6)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoundedCostServe(benchmark::State& state) {
  const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(shape.name);
  const auto& files = files_of(shape);
  const fs::path home = bench_support::make_scratch_dir("vorelle-bounded-serve");
  platform::process::Command cmd = vorelle({"serve", "--stdio"}, home);
  cmd.stdin_pipe = true;
  cmd.stdout_mode = platform::process::Output::Pipe;
  auto child = platform::process::Child::spawn(cmd);
  if (!child) {
    state.SkipWithError(child.error().c_str());
    return;
  }
  platform::process::PipeEnd in = child->take_stdin(), out = child->take_stdout();
  std::string pending;
  int next_id = 0;
  // Sends one request and reads lines until its answer.
  auto call = [&](const fs::path& file) {
    const std::string id = std::to_string(++next_id);
    const std::string line =
        R"({"id":)" + id + R"(,"cmd":"read_docx_from_path","args":{"path":)" + quoted(file.string()) + "}}\n";
    if (!in.write_all(line).ok()) return false;
    const std::string answer = "{\"id\":" + id + ",";
    for (;;) {
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        const bool ours = pending.compare(0, answer.size(), answer) == 0;
        pending.erase(0, nl + 1);
        if (ours) return true;
      }
      char buf[1 << 16];
      auto got = out.read_some(buf, sizeof buf, std::chrono::minutes(10));
      if (got.status != platform::process::PipeEnd::ReadStatus::Data) return false;
      pending.append(buf, got.bytes);
    }
  };
  const int pid = child->pid();
  time_doublings(state, [pid] { return process_cpu_ms(pid); }, [&](std::size_t i) {
    if (call(files[i])) return true;
    state.SkipWithError("serve did not answer");
    return false;
  });
  in.close();
  child->wait_for(std::chrono::seconds(30));
}
BENCHMARK(BM_BoundedCostServe)->DenseRange(0, 6)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OversizedImageRefusal(benchmark::State& state) {
  static const std::array<fs::path, 3> files = [] {
    const fs::path dir = bench_support::make_scratch_dir("vorelle-oversized-image");
    std::array<fs::path, 3> out;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t megabytes = std::size_t{50} << i;
      // A real figure, then one image of that many megabytes of raw samples.
      const std::string pdf = testing_support::figure_pdf(
          {testing_support::PageSpec{{{"Fig", 4}, {"Big", 5}}}},
          {bi::figure_image(), testing_support::image_object(5000, static_cast<std::uint32_t>(megabytes * 200),
                                                             "/ColorSpace /DeviceGray",
                                                             std::string(megabytes << 20, '\x40'))});
      out[i] = dir / ("big-" + std::to_string(megabytes) + ".pdf");
      std::ofstream(out[i], std::ios::binary) << pdf;
    }
    return out;
  }();
  const fs::path out = files[0].parent_path() / "figures";
  time_doublings(state, thread_cpu_ms, [&](std::size_t i) {
    auto r = utils::pdf_figures::extract_pdf_figures_to_dir(files[i].string(), out, "d");
    if (!r || r.value() != 1) {
      state.SkipWithError(r ? "the real figure was not saved" : r.error().c_str());
      return false;
    }
    return true;
  });
  if (platform::process::find_in_path("pdfimages")) {
    platform::process::Command cmd;
    cmd.argv = {"pdfimages", "-list", files[2].string()};
    const auto t0 = Clock::now();
    auto done = platform::process::run(cmd, std::chrono::minutes(1));
    state.counters["pdfimages_list_4n_ms"] = done && !done->killed ? ms_since(t0) : -1;
  }
}
BENCHMARK(BM_OversizedImageRefusal)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The generated test network, or nothing (with the skip set).
std::optional<fs::path> gec_model(benchmark::State& state) {
  static const fs::path dir = bench_support::make_scratch_dir("vorelle-bounded-gec");
  auto root = bench_support::generated_models(state, "gec", dir, [](const fs::path&) { return false; });
  if (!root) return std::nullopt;
  return *root / "model";
}

void BM_GecProgressEventBytes(benchmark::State& state) {
  auto model = gec_model(state);
  if (!model) return;
  ::setenv("GEC_MODEL_DIR", model->c_str(), 1);
  namespace wa = writing_assistant;
  std::array<double, 3> bytes{}, per_paragraph_byte{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < 3; ++i) {
      std::string text;
      // The test network corrects every sentence alike: one span each.
      for (std::size_t k = 0; k < (std::size_t{500} << i); ++k) text += "He go home. ";
      std::size_t sent = 0;
      std::optional<wa::ProgressTarget> target =
          wa::ProgressTarget{[&sent](const std::string& payload) { sent += payload.size(); }, "bench"};
      std::uint32_t seq = 0;
      const std::uint64_t ticket = wa::infer::check_ticket().fetch_add(1) + 1;
      auto r = wa::check_paragraph_sync({text, "x", std::nullopt}, target, seq, ticket);
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      bytes[i] = static_cast<double>(sent);
      per_paragraph_byte[i] = static_cast<double>(sent) / static_cast<double>(text.size());
    }
  }
  ::unsetenv("GEC_MODEL_DIR");
  state.counters["event_bytes_n"] = bytes[0];
  state.counters["event_bytes_4n"] = bytes[2];
  state.counters["ratio_2n"] = bytes[1] / bytes[0];
  state.counters["ratio_4n"] = bytes[2] / bytes[1];
  state.counters["per_paragraph_byte_4n"] = per_paragraph_byte[2];
}
BENCHMARK(BM_GecProgressEventBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The size of word/document.xml in a file made by bounded_inputs.
std::size_t document_xml_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto reader = platform::zip::Reader::open_bytes(bytes);
  if (!reader) return 0;
  auto index = reader->find("word/document.xml");
  return index ? static_cast<std::size_t>(reader->entries()[*index].size) : 0;
}

void BM_TinyRunMemory(benchmark::State& state) {
  static const Shape shape{"tiny_runs_memory", Kind::Docx, 250'000, bi::docx_tiny_runs};
  const auto& files = files_of(shape);
  const fs::path home = bench_support::make_scratch_dir("vorelle-tiny-runs");
  std::array<double, 3> per_byte{};
  for (auto _ : state) {
    for (std::size_t i = 0; i < 3; ++i) {
      platform::process::Command cmd = vorelle(
          {"invoke", "read_docx_from_path", R"({"path":)" + quoted(files[i].string()) + "}"}, home);
      cmd.argv.insert(cmd.argv.begin(), {"/usr/bin/time", "-f", "peak_kib=%M"});
      cmd.stderr_mode = platform::process::Output::Capture;
      auto done = platform::process::run(cmd, std::chrono::minutes(10));
      const std::size_t at = done ? done->stderr_text.rfind("peak_kib=") : std::string::npos;
      if (!done || !done->status.success() || at == std::string::npos) {
        state.SkipWithError("the import failed, or /usr/bin/time is missing");
        return;
      }
      per_byte[i] = std::stod(done->stderr_text.substr(at + 9)) * 1024.0 /
                    static_cast<double>(document_xml_bytes(files[i]));
    }
  }
  state.counters["rss_per_document_byte_n"] = per_byte[0];
  state.counters["rss_per_document_byte_2n"] = per_byte[1];
  state.counters["rss_per_document_byte_4n"] = per_byte[2];
}
BENCHMARK(BM_TinyRunMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
