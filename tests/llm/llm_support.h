#pragma once
// Shared pieces of the language-model client tests: a data directory with
// its log and statistics file, transport settings a test may shorten, and a
// channel that records its messages.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "llm/openai_compat/shared.h"
#include "loopback_server.h"
#include "shell/host.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace llm_test {

namespace shared = llm::openai_compat::shared;
using testing_support::Gate;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Step;

// Each test gets its own data directory and transport settings with a short
// pause before the retry; the defaults come back afterwards.
class LlmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::set_app_data_dir(tmp_.path());
    auto s = shared::default_transport_settings();
    s.retry_pause = std::chrono::milliseconds(1);
    // A test that goes wrong fails within this rather than the 600 s of a call.
    s.per_call.limits.total = std::chrono::seconds(30);
    shared::testing::set_transport_settings(s);
  }
  void TearDown() override {
    shared::testing::set_transport_settings(shared::default_transport_settings());
    vector_db::testing::reset_registry();
  }
  std::string app_log() const { return testing_support::read_file(tmp_ / "logs/app.log"); }
  std::filesystem::path stats_file() const { return tmp_ / "llm_call_stats.json"; }
  // The app.log lines that contain `part`, without their time stamps.
  std::vector<std::string> log_lines_with(const std::string& part) const {
    std::vector<std::string> out;
    std::string text = app_log();
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      auto tag = line.find("] ");
      if (tag != std::string::npos) line = line.substr(tag + 2);
      if (line.find(part) != std::string::npos) out.push_back(line);
      pos = end + 1;
    }
    return out;
  }
  // Waits until app.log holds `count` lines with `part`.
  bool wait_for_log(const std::string& part, std::size_t count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (log_lines_with(part).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  testing_support::TempDir tmp_;
};

// A channel that keeps what it is sent; `fail_with` makes every send fail.
class RecordingChannel {
 public:
  app::Channel channel(std::string fail_with = "") {
    return app::Channel([this, fail_with](const std::string& m) -> platform::Result<void> {
      if (!fail_with.empty()) return platform::err(fail_with);
      std::lock_guard<std::mutex> lock(m_);
      messages_.push_back(m);
      cv_.notify_all();
      return {};
    });
  }
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(m_);
    return messages_;
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> messages_;
};

// A chunked event stream of the given pieces.
inline Reply stream_of(const std::vector<std::string>& pieces) {
  std::vector<Step> steps;
  for (const auto& p : pieces) steps.push_back(Step::write(p));
  return Reply::event_stream(std::move(steps));
}

// One event line whose delta holds the given members (a JSON object's inside).
inline std::string event(const std::string& delta_members) {
  return "data: {\"choices\":[{\"delta\":{" + delta_members + "}}]}\n\n";
}

}  // namespace llm_test
