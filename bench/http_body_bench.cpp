// Reading a large answer body through the HTTP client from the loopback
// server, with and without a limit on the body's size, beside the curl
// command-line tool fetching the same body in the same run. Each reports
// MiB/s; the ratios of interest are limited to unlimited and client to curl.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "../tests/loopback_server.h"
#include "platform/http.h"

namespace {

using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

constexpr std::size_t kBodyBytes = 64u << 20;

const Reply& big_reply() {
  static const Reply reply = Reply::text(200, std::string(kBodyBytes, 'b'));
  return reply;
}

LoopbackServer& server() {
  static LoopbackServer* s = new LoopbackServer([](const RecordedRequest&) { return big_reply(); });
  return *s;
}

void report(benchmark::State& state) {
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(kBodyBytes) / (1 << 20) *
                                                   static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
}

// Arg 0: no limit; 1: a limit just above the body.
void BM_HttpBodyRead(benchmark::State& state) {
  auto client = platform::http::Client::create({});
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  platform::http::Request request;
  request.url = server().base_url() + "/big";
  if (state.range(0) == 1) request.max_body_bytes = kBodyBytes + 1;
  for (auto _ : state) {
    auto r = client->fetch(request);
    if (!r || r->body.size() != kBodyBytes) state.SkipWithError("fetch failed");
  }
  report(state);
}
BENCHMARK(BM_HttpBodyRead)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the curl tool writing the body to /dev/null (its process
// start included).
void BM_CurlToolBodyRead(benchmark::State& state) {
  const std::string command = "curl -s -o /dev/null " + server().base_url() + "/big";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  report(state);
}
BENCHMARK(BM_CurlToolBodyRead)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
