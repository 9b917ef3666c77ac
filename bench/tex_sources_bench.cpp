// The preview repairs on real LaTeX sources: every document of the corpus
// that scripts/tex_sources lists (journal templates and samples, package
// documentation articles from Debian's TeX Live documentation) is compiled
// by the preview's engine as written and after build_compiled_source, and
// the two PDFs' texts (pdftotext) are compared. A source that compiles as
// written must compile after the repairs and print the same text.
//
//   scripts/tex_sources /tmp/vorelle-tex-sources
//   VORELLE_TEX_SOURCES=/tmp/vorelle-tex-sources build/vorelle_bench --benchmark_filter=TexSourcesRepairs
//
// Counters: documents, compiled_as_written, compiled_after_repairs (of
// those that compile as written), same_text (of those that compile both
// ways), and the repairs' own time beside the engine's. Each document that
// breaks, or whose text changes, is named on standard error with the first
// difference. VORELLE_TEX_SOURCES_LIMIT=N takes the first N documents only.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "latex/preview_fix.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace pf = latex::preview_fix;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path engine_path() { return fs::path(VORELLE_SOURCE_DIR) / "resources" / "bin" / "tectonic"; }

struct Compiled {
  bool ok = false;
  std::string text;  // pdftotext of the PDF, white space runs made one space
};

// The text as a reader sees it: ligatures as their letters (NFKC), the
// quotation marks of the font encodings as plain ones, white space runs as
// one space. A font encoding that the preview's XeTeX sets differently from
// the document's pdfTeX one (a ligature glyph, a straight quote) is no
// change of the text.
std::string squeeze(const std::string& raw) {
  std::string s = platform::unicode::nfkc(raw);
  for (const char* q : {"\u201C", "\u201D", "\u201E", "\u00AB", "\u00BB"}) s = platform::text::replace_all(s, q, "\"");
  for (const char* q : {"\u2018", "\u2019", "\u201A"}) s = platform::text::replace_all(s, q, "'");
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Compiles `source` as main.tex in a new folder, with `home` (the source's
// own folder) searched for its inputs, figures and bibliographies.
Compiled compile(const std::string& source, const fs::path& home) {
  Compiled out;
  const fs::path dir = bench_support::make_scratch_dir("vorelle-texsrc");
  {
    std::ofstream(dir / "main.tex", std::ios::binary) << source;
  }
  platform::process::Command cmd;
  cmd.argv = {engine_path().string(), "--print", "main.tex"};
  cmd.working_dir = dir;
  const std::string search = home.string() + "//:";
  cmd.env_set = {{"TEXINPUTS", ".:" + search}, {"BIBINPUTS", ".:" + search}, {"BSTINPUTS", ".:" + search}};
  cmd.stdout_mode = platform::process::Output::Discard;
  cmd.stderr_mode = platform::process::Output::Discard;
  auto run = platform::process::run(cmd, std::chrono::minutes(3));
  if (run && run->status.success() && fs::exists(dir / "main.pdf")) {
    platform::process::Command text;
    text.argv = {"pdftotext", "-q", (dir / "main.pdf").string(), "-"};
    text.stdout_mode = platform::process::Output::Capture;
    text.stderr_mode = platform::process::Output::Discard;
    auto t = platform::process::run(text, std::chrono::minutes(1));
    if (t && t->status.success()) {
      out.ok = true;
      out.text = squeeze(t->stdout_text);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const std::size_t from = i > 40 ? i - 40 : 0;
  return "as written «" + a.substr(from, 100) + "» repaired «" + b.substr(from, 100) + "»";
}

void TexSourcesRepairs(benchmark::State& state) {
  const char* folder = std::getenv("VORELLE_TEX_SOURCES");
  if (!folder || !*folder || !fs::exists(fs::path(folder) / "sources.txt")) {
    state.SkipWithError("VORELLE_TEX_SOURCES names no corpus (scripts/tex_sources makes one)");
    return;
  }
  if (!fs::exists(engine_path()) || !platform::process::find_in_path("xelatex") ||
      !platform::process::find_in_path("pdftotext")) {
    state.SkipWithError("xelatex or pdftotext is missing (scripts/download_tectonic.sh, poppler-utils)");
    return;
  }
  std::vector<fs::path> sources;
  {
    std::istringstream list(slurp(fs::path(folder) / "sources.txt"));
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) sources.emplace_back(line);
  }
  if (const char* limit = std::getenv("VORELLE_TEX_SOURCES_LIMIT"))
    sources.resize(std::min<std::size_t>(sources.size(), std::strtoul(limit, nullptr, 10)));

  for (auto _ : state) {
    std::atomic<std::size_t> next{0}, as_written{0}, after{0}, same{0};
    std::atomic<long long> repair_ns{0}, engine_ns{0};
    std::mutex report;
    auto worker = [&] {
      for (std::size_t i = next++; i < sources.size(); i = next++) {
        const fs::path& p = sources[i];
        const std::string source = slurp(p);
        const auto t0 = Clock::now();
        const Compiled written = compile(source, p.parent_path());
        const auto t1 = Clock::now();
        engine_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        if (!written.ok) continue;
        ++as_written;
        const auto r0 = Clock::now();
        const std::string repaired_source = pf::build_compiled_source(source, false);
        repair_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - r0).count();
        const Compiled repaired = compile(repaired_source, p.parent_path());
        std::lock_guard<std::mutex> lock(report);
        if (!repaired.ok) {
          std::fprintf(stderr, "[tex-sources] BROKEN by the repairs: %s\n", p.c_str());
          continue;
        }
        ++after;
        if (repaired.text == written.text) {
          ++same;
          std::fprintf(stderr, "[tex-sources] same text: %s (%zu of %zu done)\n", p.c_str(), i + 1, sources.size());
        } else {
          std::fprintf(stderr, "[tex-sources] TEXT CHANGED: %s\n  %s\n", p.c_str(),
                       first_difference(written.text, repaired.text).c_str());
        }
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    state.counters["documents"] = static_cast<double>(sources.size());
    state.counters["compiled_as_written"] = static_cast<double>(as_written);
    state.counters["compiled_after_repairs"] = static_cast<double>(after);
    state.counters["same_text"] = static_cast<double>(same);
    state.counters["repairs_ms"] = static_cast<double>(repair_ns) / 1e6;
    state.counters["engine_ms"] = static_cast<double>(engine_ns) / 1e6;
  }
}
BENCHMARK(TexSourcesRepairs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
