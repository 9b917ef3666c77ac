// Embedded figure extraction beside poppler's pdfimages (-png, one process
// per file, as it would be used) on 20 generated PDFs of four pages, each
// page carrying a JPEG photo, a Flate RGB chart and a small logo, in one run:
// the seconds of each, their ratio (ours / pdfimages) and the megabytes of
// PNG we write per second.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/figure_pdf.h"
#include "scratch_dir.h"
#include "utils/pdf_figures.h"

// Generates a set of PDFs once, then has the in-process extractor and one pdfimages process per
// file write PNGs from them into separate scratch folders. In each iteration the extractor goes
// through all files first and pdfimages follows, with clock readings between the two passes. Only
// the extractor's time is given to the benchmark library as the iteration time; the other is
// reported through counters. Output sizes are read from the folders after the clocks have stopped.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::PageSpec;

struct Corpus {
  fs::path dir;
  std::vector<std::string> paths;
};

// A textured picture, so the codecs have work to do.
std::vector<std::uint8_t> texture(std::uint32_t w, std::uint32_t h, int components, int seed) {
  // Samples are interleaved by pixel. Each mixes a gradient with a fine XOR pattern and wraps at
  // 256: at x 5, y 3 and seed 0, component 0 is 5 + 9 + 6 = 20 and component 1 is 10 + 9 + 6 = 25.
  std::vector<std::uint8_t> px(std::size_t{w} * h * components);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        px[(std::size_t{y} * w + x) * components + c] =
            static_cast<std::uint8_t>((x * (c + 1) + y * 3 + seed * 17 + ((x ^ y) & 15)) & 0xFF);
  return px;
}

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    out.dir = bench_support::make_scratch_dir("vorelle-figures-bench");
    for (int f = 0; f < 20; ++f) {
      std::vector<PageSpec> pages;
      std::vector<std::string> objs;
      const int logo = 3 + 4;  // after the catalog, the tree and four pages
      // Objects must be appended in the order of their numbers, the logo first as object 7. It is
      // stored unfiltered with one byte per pixel, so 60 × 60 pixels need exactly 3600 bytes.
      objs.push_back(testing_support::image_object(60, 60, "/ColorSpace /DeviceGray", std::string(3600, '\x30')));
      for (int p = 0; p < 4; ++p) {
        // Each page adds two objects after the shared logo: page 0 refers to 8 and 9, page 3 to 14
        // and 15. The photo has to be pushed before the chart for these numbers to hold.
        const int jpeg = logo + 1 + 2 * p, chart = jpeg + 1;
        pages.push_back(PageSpec{{{"Logo", logo}, {"Photo", jpeg}, {"Chart", chart}}});
        objs.push_back(testing_support::image_object(
            800, 600, "/ColorSpace /DeviceRGB /Filter /DCTDecode",
            testing_support::make_jpeg(800, 600, 3, texture(800, 600, 3, f * 4 + p))));
        // Chart seeds run from 100 to 179 and photo seeds from 0 to 79, so no two pictures in the
        // set share a seed.
        auto rgb = texture(600, 400, 3, 100 + f * 4 + p);
        objs.push_back(testing_support::image_object(600, 400, "/ColorSpace /DeviceRGB /Filter /FlateDecode",
                                                     testing_support::flate(std::string(rgb.begin(), rgb.end()))));
      }
      const fs::path path = out.dir / ("paper" + std::to_string(f) + ".pdf");
      std::ofstream(path, std::ios::binary) << testing_support::figure_pdf(pages, objs);
      out.paths.push_back(path.string());
    }
    return out;
  }();
  return c;
}

// Waits for the child and returns true only for a normal exit with 0, so a missing program, a
// failed run and a death by signal all give false. The argument list must end with a null pointer.
bool run_pdfimages(const std::string& pdf, const std::string& prefix) {
  const char* argv[] = {"pdfimages", "-png", pdf.c_str(), prefix.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "pdfimages", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uintmax_t bytes_under(const fs::path& dir) {
  std::uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

void BM_EmbeddedFiguresBesidePdfimages(benchmark::State& state) {
  const Corpus& c = corpus();
  const fs::path ours = bench_support::make_scratch_dir("vorelle-figures-ours");
  const fs::path ref = bench_support::make_scratch_dir("vorelle-figures-pdfimages");
  double ours_s = 0, ref_s = 0;
  std::uintmax_t written = 0, ref_written = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      auto n = utils::pdf_figures::extract_pdf_figures_to_dir(c.paths[i], ours / std::to_string(i), "doc");
      // Four pages with a photo and a chart each make 8; the small logo is not expected among the
      // results. A different count stops the benchmark, so no speed is reported for incomplete
      // work.
      if (!n || n.value() != 8) {
        state.SkipWithError("extraction did not find the 8 figures of a file");
        return;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      // Making the folder falls inside the time measured for pdfimages, as does starting its
      // process.
      fs::create_directories(ref / std::to_string(i));
      if (!run_pdfimages(c.paths[i], (ref / std::to_string(i) / "img").string())) {
        state.SkipWithError("pdfimages is missing or failed (poppler-utils)");
        return;
      }
    }
    auto t2 = std::chrono::steady_clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
    ours_s += a;
    ref_s += b;
    // UseManualTime in the registration depends on this call in every iteration.
    state.SetIterationTime(a);
    written = bytes_under(ours);
    ref_written = bytes_under(ref);
  }
  // kAvgIterations divides the summed seconds by the iteration count, so 6 seconds over 3
  // iterations are shown as 2.
  state.counters["ours_s"] = benchmark::Counter(ours_s, benchmark::Counter::kAvgIterations);
  state.counters["pdfimages_s"] = benchmark::Counter(ref_s, benchmark::Counter::kAvgIterations);
  state.counters["png_MB"] = static_cast<double>(written) / 1e6;
  state.counters["pdfimages_png_MB"] = static_cast<double>(ref_written) / 1e6;
  state.counters["ratio"] = ref_s > 0 ? ours_s / ref_s : 0;
  // The folder's size counts as the output of one pass and is multiplied by the iterations to
  // match the summed time: 60 MB, 3 iterations and 9 seconds give 20.
  state.counters["png_MB_per_s"] =
      ours_s > 0 ? static_cast<double>(written) * static_cast<double>(state.iterations()) / 1e6 / ours_s : 0;
}
BENCHMARK(BM_EmbeddedFiguresBesidePdfimages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
