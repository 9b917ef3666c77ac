// Latencies of the streamed chat against the loopback server: from the
// server's write of one event to its onChunk message, and from an abort to
// the end of the command. Each is reported as p50 and p99 over all samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "../tests/loopback_server.h"
#include "llm/openai_compat/llm_stream.h"
#include "platform/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::Gate;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Step;
namespace stream = llm::openai_compat::llm_stream;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void report(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["samples"] = static_cast<double>(us.size());
}

// Messages with the time they reached the channel.
struct Arrivals {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> at;
  app::Channel channel() {
    return app::Channel([this](const std::string&) -> platform::Result<void> {
      auto now = Clock::now();
      std::lock_guard<std::mutex> lock(m);
      at.push_back(now);
      cv.notify_all();
      return {};
    });
  }
  void wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return at.size() >= n; });
  }
};

// One streamed call per iteration; its events are released one at a time, and
// each is timed from just before the server writes it to its message.
void BM_StreamEventToChannelMessage(benchmark::State& state) {
  const std::size_t events = 200;
  std::vector<double> latencies;
  for (auto _ : state) {
    std::vector<std::shared_ptr<Gate>> gates;
    std::vector<Clock::time_point> written(events);
    std::vector<Step> steps;
    for (std::size_t i = 0; i < events; ++i) {
      gates.push_back(std::make_shared<Gate>());
      steps.push_back(Step::wait(gates.back()));
      Step write = Step::write("data: {\"choices\":[{\"delta\":{\"content\":\"token " + std::to_string(i) + "\"}}]}\n\n");
      write.before_write = [&written, i] { written[i] = Clock::now(); };
      steps.push_back(std::move(write));
    }
    LoopbackServer server([&](const RecordedRequest&) { return Reply::event_stream(steps); });
    Arrivals arrivals;
    auto body = platform::json::parse(R"({"model":"m","messages":[]})").value();
    auto done = std::async(std::launch::async, [&] {
      return stream::llm_openai_chat_stream(server.base_url() + "/v1", body, arrivals.channel(), std::nullopt,
                                            std::nullopt, std::nullopt);
    });
    for (std::size_t i = 0; i < events; ++i) {
      gates[i]->open();
      arrivals.wait_for(i + 1);
    }
    if (!done.get().ok()) state.SkipWithError("stream failed");
    for (std::size_t i = 0; i < events; ++i)
      latencies.push_back(std::chrono::duration<double, std::micro>(arrivals.at[i] - written[i]).count());
  }
  report(state, latencies);
}
BENCHMARK(BM_StreamEventToChannelMessage)->Iterations(5)->Unit(benchmark::kMillisecond);

// A stream that has delivered one event and then waits; the abort command is
// timed until the command has answered.
void BM_AbortToStreamEnd(benchmark::State& state) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::event_stream({Step::write("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n"), Step::hold()});
  });
  auto body = platform::json::parse(R"({"model":"m","messages":[]})").value();
  std::vector<double> latencies;
  for (auto _ : state) {
    Arrivals arrivals;
    auto done = std::async(std::launch::async, [&] {
      return stream::llm_openai_chat_stream(server.base_url() + "/v1", body, arrivals.channel(),
                                            std::string("bench-abort"), std::nullopt, std::nullopt);
    });
    arrivals.wait_for(1);
    auto start = Clock::now();
    (void)stream::llm_openai_chat_stream_abort(std::string("bench-abort"));
    auto r = done.get();
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!r.ok()) state.SkipWithError("stream failed");
  }
  report(state, latencies);
}
BENCHMARK(BM_AbortToStreamEnd)->Iterations(200)->Unit(benchmark::kMillisecond);

// A plain chat request whose answer never comes; the abort command is timed
// until the request has failed with LLM_REQUEST_ABORTED.
void BM_AbortToChatEndWhileWaiting(benchmark::State& state) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::silent(); });
  auto body = platform::json::parse(R"({"model":"m","messages":[]})").value();
  std::vector<double> latencies;
  for (auto _ : state) {
    std::size_t before = server.request_count();
    auto done = std::async(std::launch::async, [&] {
      return stream::llm_openai_chat_request(server.base_url() + "/v1", body, std::string("bench-chat"), std::nullopt,
                                             std::nullopt);
    });
    server.wait_for_requests(before + 1);
    auto start = Clock::now();
    (void)stream::llm_openai_chat_stream_abort(std::string("bench-chat"));
    auto r = done.get();
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (r.ok() || r.error() != "LLM_REQUEST_ABORTED") state.SkipWithError("not aborted");
  }
  report(state, latencies);
}
BENCHMARK(BM_AbortToChatEndWhileWaiting)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
