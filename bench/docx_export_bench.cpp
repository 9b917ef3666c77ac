// The DOCX export of a generated paper (300 paragraphs with headings, 60
// formulas of which 20 are display formulas, 8 tables of 10 rows, 6
// pictures of 1200 × 800 pixels with captions), beside pandoc converting
// the same paper written as Markdown (the same pictures as PNG files) to a
// DOCX file:
//   BM_DocxExport              our export, blocks to a file on disk;
//   BM_DocxPictureReencoding   decoding and re-encoding the six pictures
//                              one after another (the export spreads them
//                              over up to four threads);
//   BM_DocxExportBesidePandoc  both, timed in the same iterations, and our
//                              export of the paper without its pictures:
//                              ours_ms, pandoc_ms, ratio (ours / pandoc) and
//                              picture_share (the part of ours the pictures
//                              add).
// The machine is shared and its speed varies: compare the ratio of one run.
// The pandoc benchmark is skipped with a message when pandoc is absent.
//
//   build/vorelle_bench --benchmark_filter='DocxExport|DocxPicture'

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "docx/export.h"
#include "platform/image_codec.h"
#include "platform/json.h"
#include "platform/process.h"
#include "scratch_dir.h"
#include "utils/atomic_write.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The tests on i in paper() depend on these counts: 300 paragraphs are just enough for all eight
// tables and all six pictures.
constexpr int kParagraphs = 300;
constexpr int kTables = 8;
constexpr int kPictures = 6;

const char* const kWords[] = {"the",    "sample",  "was",      "measured", "at",      "room",     "temperature",
                              "and",    "its",     "response", "follows",  "a",       "linear",   "model",
                              "within", "error",   "of",       "each",     "series",  "shows",    "higher",
                              "yield",  "under",   "stronger", "field",    "while",   "controls", "remain"};

// Formulas an author writes; '#' takes a number varied per formula.
const char* const kFormulas[] = {
    R"(\frac{a+#}{b-#})",       R"(x^{#} + y_{#})",         R"(\sqrt[3]{x^2 + #})",
    R"(\sum_{i=1}^{#} x_i^2)",  R"(\int_0^{#} f(t)\,dt)",   R"(\left( 1 + \frac{#}{n} \right)^n)",
    R"(\alpha_{#} \leq \beta)", R"(\begin{pmatrix} a & # \\ # & b \end{pmatrix})",
    R"(e^{-\frac{x^2}{#}})",    R"(\hat{x} \pm #)",
};

// Picks words by arithmetic, so a seed always gives the same sentence. The step of 13 shares no
// factor with the 28 words, so none repeats within 28. Seed 1 starts at index 7 and goes on to 20
// and 5: "And higher room". Seeds four apart give the same words, because 4 * 7 is 28.
std::string sentence(int seed, int words) {
  std::string s;
  for (int w = 0; w < words; ++w) {
    if (w) s += ' ';
    s += kWords[(seed * 7 + w * 13) % std::size(kWords)];
  }
  // The cast matters because toupper is undefined for negative char values.
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s + ".";
}

// Cycles through the ten patterns and puts one number in place of every '#' of the pattern. The
// number lies between 2 and 98 and differs for each i below 97, so the 60 formulas all differ. For
// i = 1 it is 19, which gives x^{19} + y_{19}.
std::string formula(int i) {
  std::string f;
  for (const char* c = kFormulas[i % std::size(kFormulas)]; *c; ++c) {
    f += *c == '#' ? std::to_string(i * 17 % 97 + 2) : std::string(1, *c);
  }
  return f;
}

// A figure-like picture: smooth shading with a few lines across it.
std::string picture_png(int n) {
  platform::image::RgbaImage img;
  img.width = 1200;
  img.height = 800;
  img.pixels.resize(std::size_t{img.width} * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
      // Two kinds of line: diagonal stripes two pixels wide, whose slope changes with n, and a
      // sine curve that swings between rows 100 and 700. The casts to int keep the difference
      // signed; unsigned, it would wrap above the curve.
      const bool line = (x + y * (n + 1)) % 97 < 2 || std::abs(static_cast<int>(y) - static_cast<int>(400 + 300 * std::sin(x / (60.0 + n)))) < 2;
      // The shading stays within a byte at this size: red falls from 255 to 106 at x = 1199, green
      // from 255 to 122 at y = 799, and blue reaches 250 for n = 5.
      p[0] = line ? 20 : static_cast<std::uint8_t>(255 - x / 8);
      p[1] = line ? 60 : static_cast<std::uint8_t>(255 - y / 6);
      p[2] = line ? 160 : static_cast<std::uint8_t>(230 + n * 4);
      p[3] = 255;
    }
  }
  return platform::image::encode_png(platform::image::view_of(img)).value();
}

// One paper in the forms the benchmarks need. The keys of the pictures carry the "assets/" prefix
// that the image blocks use, while the files for pandoc lie directly in dir.
struct Paper {
  fs::path dir;
  std::vector<docx::DocxExportBlock> blocks;
  std::vector<docx::DocxExportBlock> blocks_without_pictures;
  std::map<std::string, std::string> pictures;  // relative path -> bytes
  fs::path markdown;
};

std::string json_text(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

// The paper as blocks, and the same paper as Markdown beside its pictures.
const Paper& paper() {
  // Built on the first call and shared by the benchmarks afterwards, which call it before their
  // loops so that its cost is not timed.
  static const Paper p = [] {
    Paper paper;
    paper.dir = bench_support::make_scratch_dir("vorelle-docx-export");
    // The title is the first array element, so every later block can start with a comma.
    std::string json = R"([{"type":"paragraph","runs":[{"text":"A generated paper"}],"wordStyle":"Title"})";
    std::string md = "# A generated paper\n\n";
    int formulas = 0;
    auto table = [&](int t) {
      json += R"(,{"type":"table","headerRows":1,"rows":[)";
      md += "| Sample | Value | Error | Note |\n|---|---|---|---|\n";
      for (int r = 0; r < 10; ++r) {
        // Row 0 is the header and the other nine hold data: t = 2, r = 3 gives "S23", "4.500000"
        // and "0.3". The Markdown header is already written above, so only the data rows are added
        // to it.
        const std::string cells[4] = {r ? "S" + std::to_string(t * 10 + r) : "Sample", r ? std::to_string(r * 1.5) : "Value",
                                      r ? "0." + std::to_string(r) : "Error", r ? sentence(r + t, 3) : "Note"};
        json += std::string(r ? "," : "") + R"({"cells":[)";
        for (int c = 0; c < 4; ++c) json += std::string(c ? "," : "") + R"([{"text":)" + json_text(cells[c]) + "}]";
        json += "]}";
        if (r) md += "| " + cells[0] + " | " + cells[1] + " | " + cells[2] + " | " + cells[3] + " |\n";
      }
      json += "]}";
      md += "\n";
    };
    for (int i = 0; i < kParagraphs; ++i) {
      if (i % 30 == 0) {
        const std::string heading = "Section " + std::to_string(i / 30 + 1);
        json += R"(,{"type":"heading","level":1,"runs":[{"text":)" + json_text(heading) + "}]}";
        md += "## " + heading + "\n\n";
      }
      const std::string text = sentence(i, 40) + " " + sentence(i + 1, 20);
      // Multiples of 5 below 300 give exactly 60 formulas. Those that are also multiples of 15, 20
      // of them, become display formulas in a paragraph of their own; the other 40 stand inside a
      // sentence.
      if (i % 5 == 0 && formulas < 60) {
        const std::string f = formula(formulas++);
        if (i % 15 == 0) {
          json += R"(,{"type":"paragraph","runs":[{"text":)" + json_text(text) + "}]}";
          json += R"(,{"type":"paragraph","runs":[{"mathLatex":)" + json_text(f) + R"(,"mathDisplay":true}]})";
          md += text + "\n\n$$" + f + "$$\n\n";
        } else {
          json += R"(,{"type":"paragraph","runs":[{"text":)" + json_text(text + " We have ") + R"(},{"mathLatex":)" +
                  json_text(f) + R"(},{"text":" here."}],"align":"justify"})";
          md += text + " We have $" + f + "$ here.\n\n";
        }
      } else {
        json += R"(,{"type":"paragraph","runs":[{"text":)" + json_text(text) + "}]}";
        md += text + "\n\n";
      }
      // True at i = 36, 73 and so on up to 295, which gives tables 0 to 7.
      if (i % 37 == 36 && i / 37 < kTables) table(i / 37);
      // True at i = 49, 99 and so on up to 299, which gives pictures 0 to 5.
      if (i % 50 == 49 && i / 50 < kPictures) {
        const int n = i / 50;
        const std::string name = "figure" + std::to_string(n) + ".png";
        paper.pictures["assets/" + name] = picture_png(n);
        // The same encoded bytes go to the map and to disk, so both converters start from
        // identical pictures.
        std::ofstream(paper.dir / name, std::ios::binary) << paper.pictures["assets/" + name];
        const std::string caption = "Figure " + std::to_string(n + 1) + ". " + sentence(n, 6);
        json += R"(,{"type":"image","relativePath":"assets/)" + name + R"(","caption":)" + json_text(caption) + "}";
        md += "![" + caption + "](" + (paper.dir / name).string() + ")\n\n";
      }
    }
    json += "]";
    // Decoding the JSON happens here, so the export timings start from finished blocks.
    paper.blocks = platform::json::decode<std::vector<docx::DocxExportBlock>>(
                       platform::json::parse(json).value())
                       .value();
    // A caption is a field of its image block, so it is left out together with the picture.
    for (const auto& b : paper.blocks) {
      if (!std::holds_alternative<docx::DocxExportBlock::Image>(b.value)) {
        paper.blocks_without_pictures.push_back(b);
      }
    }
    paper.markdown = paper.dir / "paper.md";
    std::ofstream(paper.markdown) << md;
    return paper;
  }();
  return p;
}

// Builds the document in memory, with the callback serving pictures from the map, then writes it
// to disk; the timing covers both. Both variants write to the same file, so each export replaces
// the last.
platform::Result<void> export_paper(const Paper& p, bool pictures = true) {
  auto bytes = docx::build_docx(
      "bench", pictures ? p.blocks : p.blocks_without_pictures, [&](std::string_view, std::string_view path) -> platform::Result<std::string> {
        auto it = p.pictures.find(std::string(path));
        if (it == p.pictures.end()) return platform::err("missing");
        return it->second;
      });
  if (!bytes) return bytes.take_error();
  return utils::atomic_write::atomic_write(p.dir / "ours.docx", *bytes);
}

void reencode_pictures(const Paper& p) {
  for (const auto& [path, bytes] : p.pictures) {
    auto img = platform::image::decode(bytes);
    auto png = platform::image::encode_png(platform::image::view_of(*img));
    benchmark::DoNotOptimize(png);
  }
}

// The time of this call includes starting the pandoc process and reading the Markdown and the
// pictures from disk. Standard error is captured so that a failure can be reported with pandoc's
// own message.
platform::Result<void> pandoc_paper(const Paper& p) {
  platform::process::Command cmd;
  cmd.argv = {"pandoc", "-f", "markdown", "-t", "docx", "-o", (p.dir / "pandoc.docx").string(), p.markdown.string()};
  cmd.stderr_mode = platform::process::Output::Capture;
  auto done = platform::process::run(cmd, std::chrono::minutes(10));
  if (!done) return done.take_error();
  if (!done->status.success()) return platform::err("pandoc failed: " + done->stderr_text);
  return {};
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_DocxExport(benchmark::State& state) {
  const Paper& p = paper();
  for (auto _ : state) {
    if (auto r = export_paper(p); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
  }
  // 345 blocks: the title, 10 headings, 300 paragraphs, 20 display formulas, 8 tables and 6
  // pictures.
  state.counters["blocks"] = static_cast<double>(p.blocks.size());
}
// Real time, because work on the export's other threads would not show in the main thread's
// processor time.
BENCHMARK(BM_DocxExport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocxPictureReencoding(benchmark::State& state) {
  const Paper& p = paper();
  for (auto _ : state) reencode_pictures(p);
}
BENCHMARK(BM_DocxPictureReencoding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocxExportBesidePandoc(benchmark::State& state) {
  // Tested before paper() is called, so a machine without pandoc does not generate the paper for
  // nothing.
  if (!platform::process::find_in_path("pandoc")) {
    state.SkipWithError("pandoc is missing (scripts/setup installs it)");
    return;
  }
  const Paper& p = paper();
  double ours = 0, theirs = 0, without_pictures = 0;
  for (auto _ : state) {
    // The three runs follow each other within one iteration, so a change in the machine's load
    // tends to touch all of them and disturbs the ratio less.
    auto t0 = Clock::now();
    auto r = export_paper(p);
    ours += ms_since(t0);
    t0 = Clock::now();
    auto s = export_paper(p, false);
    without_pictures += ms_since(t0);
    t0 = Clock::now();
    auto q = pandoc_paper(p);
    theirs += ms_since(t0);
    // Checked after the last timing; if several runs failed, the first one's error is reported.
    if (!r || !s || !q) {
      state.SkipWithError((!r ? r.error() : !s ? s.error() : q.error()).c_str());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["pandoc_ms"] = theirs / n;
  // A ratio of the summed times, so slow iterations weigh more than in a mean of ratios. With sums
  // of 200 ms for ours, 400 for pandoc and 80 without pictures, ratio is 0.5 and picture_share
  // 0.6.
  state.counters["ratio"] = ours / theirs;
  state.counters["picture_share"] = (ours - without_pictures) / ours;
}
// Real time is needed here too, since pandoc works in a child process.
BENCHMARK(BM_DocxExportBesidePandoc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
