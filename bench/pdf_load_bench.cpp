// Loading PDFs with the object reader: the generated corpus of papers, and a
// file that is mostly one large image, where the load's own scan of the raw
// bytes for cross-reference and object streams shows in the bytes per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "../tests/pdf_writer.h"
#include "pdf_corpus.h"
#include "platform/pdf_objects.h"

namespace {

namespace po = platform::pdf_objects;

void BM_LoadCorpus(benchmark::State& state) {
  const bench_pdf::Corpus& c = bench_pdf::corpus();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  std::size_t bytes = 0;
  for (const std::string& b : c.bytes) bytes += b.size();
  for (auto _ : state) {
    for (const std::string& b : c.bytes) {
      auto doc = po::Document::load_bytes(b);
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_LoadCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

// One page drawing a 64 MiB image of random bytes: "obj" turns up in the
// data by chance, as it does in real compressed images.
const std::string& large_image_pdf() {
  static const std::string pdf = [] {
    std::string data(std::size_t{64} << 20, '\0');
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    return testing_support::write_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /I 5 0 R >> >> "
        "/Contents 4 0 R >>",
        testing_support::pdf_stream("q 612 0 0 792 0 0 cm /I Do Q"),
        testing_support::pdf_stream(data, 0,
                                    " /Type /XObject /Subtype /Image /Width 4096 /Height 4096 "
                                    "/ColorSpace /DeviceRGB /BitsPerComponent 8"),
    });
  }();
  return pdf;
}

void BM_LoadLargeImagePdf(benchmark::State& state) {
  const std::string& pdf = large_image_pdf();
  for (auto _ : state) {
    auto doc = po::Document::load_bytes(pdf);
    if (!doc.ok()) {
      state.SkipWithError(doc.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(pdf.size() * state.iterations()));
}
BENCHMARK(BM_LoadLargeImagePdf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
