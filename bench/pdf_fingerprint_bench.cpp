// Fingerprinting a 100 MB PDF (SHA-256 through one 128 KiB buffer) against
// the system's sha256sum over the same file, both from the page cache.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "library/common.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Compares hashing throughput in this process with that of a child process, on the same input.
// Both benchmarks call big_pdf, whose first call writes the file and whose later calls return the
// same path. Each then makes one untimed pass, so the timed loops read cached pages, and reports
// bytes per second from the same file size.
constexpr std::size_t kFileBytes = 100u * 1000u * 1000u;

// A 100 MB file of pseudo-random bytes behind a PDF head, made once and
// removed at exit.
const fs::path& big_pdf() {
  static const fs::path* path = [] {
    auto* tmpl = new std::string((fs::temp_directory_path() / "vorelle-fp-bench-XXXXXX").string());
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    if (::mkdtemp(tmpl->data()) == nullptr) std::abort();
    auto* p = new fs::path(fs::path(*tmpl) / "big.pdf");
    std::ofstream out(*p, std::ios::binary);
    out << "%PDF-1.7\n";
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 rng(7);
    std::string block(1 << 20, '\0');
    // Counting starts at 9, the length of the header line, so the file ends at exactly kFileBytes:
    // 95 full blocks, then a last one cut to 385,271 bytes.
    for (std::size_t written = 9; written < kFileBytes;) {
      for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
      std::size_t n = std::min(block.size(), kFileBytes - written);
      out.write(block.data(), static_cast<std::streamsize>(n));
      written += n;
    }
    out.close();
    // The handler calls big_pdf again during exit; the path is still valid then because it is
    // heap-allocated and never deleted.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(big_pdf().parent_path(), ec);
    });
    return p;
  }();
  return *path;
}

void BM_FingerprintPdfFile100MB(benchmark::State& state) {
  const fs::path& p = big_pdf();
  (void)library::common::fingerprint_pdf_file(p);  // warm the page cache
  for (auto _ : state) {
    auto r = library::common::fingerprint_pdf_file(p);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FingerprintPdfFile100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum100MB(benchmark::State& state) {
  const fs::path& p = big_pdf();
  platform::process::Command cmd;
  cmd.argv = {"sha256sum", p.string()};
  cmd.stdout_mode = platform::process::Output::Capture;
  if (!platform::process::find_in_path("sha256sum")) {
    state.SkipWithError("sha256sum is not on PATH");
    return;
  }
  (void)platform::process::run(cmd, std::chrono::minutes(5));
  for (auto _ : state) {
    auto r = platform::process::run(cmd, std::chrono::minutes(5));
    if (!r || !r->status.success()) state.SkipWithError("sha256sum failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
// Wall-clock time is needed here because the hashing happens in the child, outside this process's
// CPU time.
BENCHMARK(BM_Sha256sum100MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
