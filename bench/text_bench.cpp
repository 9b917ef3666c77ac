// Writing answer texts as JSON strings (every answer passes through it, chunk
// texts and base64 files among them) and decoding UTF-8 to code points for
// the tokenizer, on English and on mixed-script text.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/json.h"

namespace {

std::string repeat_to(const std::string& unit, std::size_t n) {
  std::string s;
  while (s.size() < n) s += unit;
  return s;
}

const std::string kEnglish =
    "The measured response of the sensor array agreed with the model within 3% (Fig. 2).\n";
const std::string kMixed =
    "Universit\xC3\xA4t Z\xC3\xBCrich \xE2\x80\x94 \xE7\xA0\x94\xE7\xA9\xB6\xE6\x96\xB9\xE6\xB3\x95 "
    "\xCE\xB1-\xCE\xB2 \xE2\x89\xA4 0.05 r\xC3\xA9sum\xC3\xA9 \xF0\x9D\x90\x80.\n";

void write_string_bench(benchmark::State& state, const std::string& unit) {
  const std::string text = repeat_to(unit, static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    platform::json::write_string(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_JsonWriteStringEnglish(benchmark::State& state) { write_string_bench(state, kEnglish); }
BENCHMARK(BM_JsonWriteStringEnglish)->Arg(64 << 10);

void BM_JsonWriteStringMixedScripts(benchmark::State& state) { write_string_bench(state, kMixed); }
BENCHMARK(BM_JsonWriteStringMixedScripts)->Arg(64 << 10);

void BM_JsonWriteStringBase64(benchmark::State& state) {
  write_string_bench(state, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODkrLw==");
}
BENCHMARK(BM_JsonWriteStringBase64)->Arg(1 << 20);

}  // namespace
