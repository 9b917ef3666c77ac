// The DOCX import beside pandoc reading the same file (`pandoc -f docx -t
// json`), on three files made here:
//   export    the export's file of a generated paper (280 paragraphs with
//             headings, inline and display formulas, lists, 6 tables);
//   pandoc    pandoc's own file of the same paper written as Markdown;
//   large     the export's body repeated until `word/document.xml` holds
//             40 MiB (just under the import's limit).
// Each benchmark times both readers in the same iterations and reports
// ours_ms, pandoc_ms and ratio (ours / pandoc). The large file is also read
// once by the executable under /usr/bin/time, which reports its peak
// resident memory as peak_rss_mb and as rss_per_document_byte (peak memory
// over the size of `word/document.xml`).
// The machine is shared and its speed varies: compare the ratio of one run.
// Benchmarks are skipped with a message when pandoc is absent.
//
//   build/vorelle_bench --benchmark_filter='DocxImport'

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "docx/export.h"
#include "docx/read/read.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/zip.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds one synthetic paper in two forms, turns it into three .docx files in a scratch folder,
// and times the in-process import against a pandoc child process on each. write_paper generates
// JSON blocks and Markdown side by side; files() feeds the blocks to the exporter, the Markdown to
// pandoc, and stretches the exporter's result into the large file. That set is built once and
// shared by the benchmark runs, with a failure carried in its error field instead of being thrown.
// The benchmark picks a file by its argument, checks that error first, and measures peak memory
// only after the timed loop.
const char* const kVocabulary[] = {"signal", "noise",  "yield", "phase",   "sample", "model",  "field",
                                   "under",  "during", "with",  "between", "ratio",  "stable", "series"};

// Picks words by a fixed rule, so the same seed gives the same sentence. The step of 3 shares no
// factor with the 14 vocabulary entries, so all of them appear before one repeats: seed 1 reads
// entries 5, 8, 11, 0, giving "model during ratio signal".
std::string words(int seed, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += kVocabulary[(seed * 5 + i * 3) % std::size(kVocabulary)];
  }
  return s + ".";
}

// Returns the text as a JSON string with its surrounding quotes, which is why the callers'
// literals put none around it. The formulas need the escaping, since a bare backslash in \frac
// would not survive as JSON.
std::string quoted(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

// A non-empty error means the set is incomplete and no path may be used. large_document_bytes is
// the unpacked size of word/document.xml, not the size of the archive.
struct Files {
  fs::path dir, exported, pandoc_written, large;
  std::uint64_t large_document_bytes = 0;
  std::string error;
};

// The paper as blocks (for the export) and as Markdown (for pandoc).
void write_paper(const fs::path& dir, std::string& blocks_json) {
  std::string md;
  blocks_json = "[";
  // The opening bracket is already in the string, so a length above 1 means a block precedes this
  // one and a comma is due.
  auto add = [&](const std::string& block) { blocks_json += (blocks_json.size() > 1 ? "," : "") + block; };
  for (int i = 0; i < 280; ++i) {
    // A heading comes in addition to the block of the same index, at 0, 40, up to 240, which gives
    // Part 1 to Part 7.
    if (i % 40 == 0) {
      const std::string h = "Part " + std::to_string(i / 40 + 1);
      add(R"({"type":"heading","level":1,"runs":[{"text":)" + quoted(h) + "}]}");
      md += "# " + h + "\n\n";
    }
    const std::string text = words(i, 45);
    const std::string f = "\\frac{x_" + std::to_string(i) + "}{1+y^{2}}";
    // The first matching test wins, so the order of the branches decides the mix. Index 143 also
    // fits the display formula test, 164 the list test and 199 the table test, but all three leave
    // 3 when divided by 7 and become inline formula paragraphs. Tables therefore come from 11, 58,
    // 105, 152 and 246.
    if (i % 7 == 3) {
      add(R"({"type":"paragraph","runs":[{"text":)" + quoted(text + " With ") + R"(},{"mathLatex":)" + quoted(f) +
          R"(},{"text":" as shown."}]})");
      md += text + " With $" + f + "$ as shown.\n\n";
    } else if (i % 23 == 5) {
      add(R"({"type":"paragraph","runs":[{"mathLatex":)" + quoted(f) + R"(,"mathDisplay":true}]})");
      md += "$$" + f + "$$\n\n";
    } else if (i % 31 == 9) {
      add(R"({"type":"bulletList","items":[{"runs":[{"text":"first"}]},{"runs":[{"text":"second"}]}]})");
      md += "- first\n- second\n\n";
    } else if (i % 47 == 11) {
      std::string rows;
      md += "| A | B |\n|---|---|\n";
      for (int r = 0; r < 8; ++r) {
        rows += std::string(r ? "," : "") + R"({"cells":[[{"text":"a)" + std::to_string(r) + R"("}],[{"text":"b"}]]})";
        // Row 0 is the header: the JSON holds it as an ordinary first row marked by headerRows,
        // while the Markdown has already written it as "A | B". Both forms end up with eight rows.
        if (r) md += "| a" + std::to_string(r) + " | b |\n";
      }
      add(R"({"type":"table","headerRows":1,"rows":[)" + rows + "]}");
      md += "\n";
    } else {
      add(R"({"type":"paragraph","runs":[{"text":)" + quoted(text) + R"(},{"text":" Bold.","bold":true}]})");
      md += text + " **Bold.**\n\n";
    }
  }
  blocks_json += "]";
  // The temporary stream closes at the end of the statement, so the file is complete before pandoc
  // is started on it.
  std::ofstream(dir / "paper.md") << md;
}

// The static is filled on the first call and reused by later ones, which keeps this work out of
// the timed loops as long as a benchmark calls it beforehand. An early return leaves the later
// paths empty.
const Files& files() {
  static const Files f = [] {
    Files out;
    out.dir = bench_support::make_scratch_dir("vorelle-docx-import");
    std::string blocks_json;
    write_paper(out.dir, blocks_json);
    auto blocks = platform::json::decode<std::vector<docx::DocxExportBlock>>(
        platform::json::parse(blocks_json).value());
    if (!blocks) {
      out.error = blocks.error();
      return out;
    }
    // The paper has no picture blocks, so the picture callback just reports an error.
    auto exported = docx::build_docx(
        std::nullopt, *blocks, [](std::string_view, std::string_view) -> platform::Result<std::string> {
          return platform::err("no pictures");
        });
    if (!exported) {
      out.error = exported.error();
      return out;
    }
    out.exported = out.dir / "export.docx";
    std::ofstream(out.exported, std::ios::binary) << *exported;

    // The large file: the export's body repeated up to 40 MiB.
    auto reader = platform::zip::Reader::open_bytes(*exported);
    const std::string doc = reader->read(*reader->find("word/document.xml"), 1 << 30).value();
    // The 8 is the length of "<w:body>", so the head keeps the opening tag. The body stops before
    // the first section properties, which stay in the tail and so occur once however often the
    // body is repeated.
    const std::size_t body_start = doc.find("<w:body>") + 8, body_end = doc.find("<w:sectPr");
    const std::string head = doc.substr(0, body_start), body = doc.substr(body_start, body_end - body_start),
                      tail = doc.substr(body_end);
    // Whole copies are added while the result, tail included, stays within the limit. With head
    // and tail of 1 byte together, a body of 10 and a limit of 35, three copies fit and the size
    // is 31.
    std::string large = head;
    while (large.size() + body.size() + tail.size() <= docx::read::kMaxDocumentBytes) large += body;
    large += tail;
    out.large_document_bytes = large.size();
    std::vector<platform::zip::NewEntry> entries;
    // Owns the name and bytes of each part. It is filled completely before the entries are made
    // and outlives write_archive, so the entries stay valid whether or not they copy their data.
    std::vector<std::pair<std::string, std::string>> kept;
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
      const std::string& name = reader->entries()[i].name;
      kept.emplace_back(name, name == "word/document.xml" ? large : reader->read(i, 1 << 30).value());
    }
    for (const auto& [name, bytes] : kept) entries.push_back({name, bytes});
    out.large = out.dir / "large.docx";
    std::ofstream(out.large, std::ios::binary) << platform::zip::write_archive(entries).value();

    out.pandoc_written = out.dir / "pandoc.docx";
    // Without pandoc the path is still set but names no file; the benchmark looks for pandoc
    // before it comes here.
    if (platform::process::find_in_path("pandoc")) {
      platform::process::Command cmd;
      cmd.argv = {"pandoc", (out.dir / "paper.md").string(), "-o", out.pandoc_written.string()};
      auto done = platform::process::run(cmd, std::chrono::minutes(5));
      if (!done || !done->status.success()) out.error = "pandoc could not write the Markdown paper";
    }
    return out;
  }();
  return f;
}

// Runs the import inside this process, so its time holds no process start, unlike pandoc's.
// DoNotOptimize keeps the compiler from dropping the result as unused.
platform::Result<void> ours(const fs::path& file) {
  auto r = docx::read::read_docx_from_path_blocking(file.string(), std::nullopt);
  if (!r) return r.take_error();
  benchmark::DoNotOptimize(r->blocks.data());
  return {};
}

platform::Result<void> pandoc(const fs::path& file) {
  platform::process::Command cmd;
  // The output goes beside the input under one fixed name, so each run overwrites the JSON of the
  // one before.
  cmd.argv = {"pandoc", "-f", "docx", "-t", "json", file.string(), "-o", (file.parent_path() / "pandoc.json").string()};
  cmd.stderr_mode = platform::process::Output::Capture;
  auto done = platform::process::run(cmd, std::chrono::minutes(30));
  if (!done) return done.take_error();
  if (!done->status.success()) return platform::err("pandoc failed: " + done->stderr_text);
  return {};
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Peak resident memory, in KiB, of the executable importing the file.
platform::Result<double> executable_peak_kib(const fs::path& file) {
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. The
  // application is expected under the name "vorelle" in the folder of this benchmark.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return platform::err("cannot find this program");
  const fs::path exe = fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path() / "vorelle";
  const fs::path home = file.parent_path() / "home";
  fs::create_directories(home);
  platform::process::Command cmd;
  // env sets a scratch configuration folder and then starts time, which measures the application
  // alone. GNU time reports on standard error, hence the capture below.
  cmd.argv = {"env", "XDG_CONFIG_HOME=" + home.string(), "/usr/bin/time", "-f", "peak_kib=%M", exe.string(),
              "invoke", "read_docx_from_path", R"({"path":)" + quoted(file.string()) + "}"};
  cmd.stderr_mode = platform::process::Output::Capture;
  auto done = platform::process::run(cmd, std::chrono::minutes(10));
  if (!done) return done.take_error();
  // The last match is taken because time writes its line after the measured program has ended,
  // behind whatever that program printed. The 9 used below is the length of "peak_kib=".
  const std::size_t at = done->stderr_text.rfind("peak_kib=");
  if (!done->status.success() || at == std::string::npos) return platform::err("the import failed: " + done->stderr_text);
  return std::stod(done->stderr_text.substr(at + 9));
}

void BM_DocxImportBesidePandoc(benchmark::State& state) {
  if (!platform::process::find_in_path("pandoc")) {
    state.SkipWithError("pandoc is missing (scripts/setup installs it)");
    return;
  }
  const Files& f = files();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const fs::path file = state.range(0) == 0 ? f.exported : state.range(0) == 1 ? f.pandoc_written : f.large;
  state.SetLabel(state.range(0) == 0 ? "export" : state.range(0) == 1 ? "pandoc" : "large");
  double our_ms = 0, their_ms = 0;
  // Both readers run in every iteration, so the benchmark's own reported time is their sum; the
  // separate figures are in the counters.
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = ours(file);
    our_ms += ms_since(t0);
    t0 = Clock::now();
    auto b = pandoc(file);
    their_ms += ms_since(t0);
    if (!a || !b) {
      state.SkipWithError((!a ? a.error() : b.error()).c_str());
      return;
    }
  }
  // The times are averages per iteration, while the ratio divides the totals: 100 ms against 400
  // ms over 5 iterations gives 20, 80 and 0.25.
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = our_ms / n;
  state.counters["pandoc_ms"] = their_ms / n;
  state.counters["ratio"] = our_ms / their_ms;
  if (state.range(0) == 2) {
    auto peak = executable_peak_kib(file);
    if (!peak) {
      state.SkipWithError(peak.error().c_str());
      return;
    }
    // The peak is in KiB. A peak of 204800 gives 200 here, and 5 bytes of memory per byte for a
    // document of 41943040 bytes.
    state.counters["peak_rss_mb"] = *peak / 1024.0;
    state.counters["rss_per_document_byte"] = *peak * 1024.0 / static_cast<double>(f.large_document_bytes);
  }
}
BENCHMARK(BM_DocxImportBesidePandoc)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocxImportBesidePandoc)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
