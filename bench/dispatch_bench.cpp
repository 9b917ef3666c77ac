// Dispatching a trivial synchronous command: argument decoding, the call and
// the answer's encoding, without any host I/O.

#include <benchmark/benchmark.h>

#include "platform/json.h"
#include "shell/command_table.h"

namespace {

// Takes an optional number it never uses, so that decoding it is part of the measured cost; the
// text goes back unchanged.
platform::Result<std::string> trivial(std::string text, std::optional<std::uint32_t> n) {
  return text;
}

const shell::CommandSpec kTrivial{
    "trivial_command", {{"text", "text"}, {"n", "optional u32"}}, shell::Mode::Main, VORELLE_BIND(trivial)};

void BM_DispatchDecodedArgs(benchmark::State& state) {
  // Parsed once, outside the loop. The key "ignored" matches no declared argument. The input holds
  // a pointer to these arguments, so they must outlive it.
  auto args = platform::json::parse(R"({"text":"hello","n":3,"ignored":[1,2,3]})").value();
  shell::CallInput in{&args, {}, {}};
  for (auto _ : state) {
    shell::Answer a = shell::execute(kTrivial, in);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_DispatchDecodedArgs);

void BM_DispatchFromText(benchmark::State& state) {
  const std::string text = R"({"text":"hello","n":3,"ignored":[1,2,3]})";
  for (auto _ : state) {
    auto args = platform::json::parse(text).value();
    // Only the lookup is measured: the command executed below is kTrivial, so write_app_log never
    // runs.
    const shell::CommandSpec* cmd = shell::find_command("write_app_log");
    benchmark::DoNotOptimize(cmd);
    shell::CallInput in{&args, {}, {}};
    shell::Answer a = shell::execute(kTrivial, in);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_DispatchFromText);

void BM_RejectUnknownName(benchmark::State& state) {
  // Differs from the name looked up above in its last letter only.
  for (auto _ : state) benchmark::DoNotOptimize(shell::find_command("write_app_loh"));
}
BENCHMARK(BM_RejectUnknownName);

}  // namespace
