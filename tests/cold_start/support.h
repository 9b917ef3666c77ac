#pragma once
// A fresh data directory A with the registry started on it, a templates
// folder T that the lookup finds through VORELLE_TEMPLATES_ROOT, and a host
// that records the events it is given.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/host.h"
#include "stories_db/stories_db.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace ctest_support {

namespace fs = std::filesystem;

class RecordingHost : public shell::Host {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  std::optional<fs::path> app_data_dir() const override { return std::nullopt; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> events;
};

class ColdStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vector_db::testing::reset_registry();
    stories_db::close_kept_connection();
    fs::create_directories(a());
    fs::create_directories(t());
    auto r = vector_db::init_vector_db(a() / "vector_db.sqlite");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void TearDown() override {
    stories_db::close_kept_connection();
    vector_db::testing::reset_registry();
  }

  fs::path a() const { return tmp_.path() / "A"; }
  fs::path t() const { return tmp_.path() / "T"; }
  fs::path scratch() const { return tmp_.path(); }
  app::AppHandle app() { return app::AppHandle(&host_); }
  RecordingHost& host() { return host_; }

  // A template library folder of T with one small file per name.
  void template_dir(const std::string& name, const std::vector<std::string>& files = {"paper.pdf"}) {
    fs::create_directories(t() / name);
    for (const auto& f : files) testing_support::write_file(t() / name / f, "%PDF-1.4 " + name + "/" + f + "\n");
  }

 private:
  testing_support::TempDir tmp_;
  testing_support::ScopedEnv templates_env_{"VORELLE_TEMPLATES_ROOT", (tmp_.path() / "T").c_str()};
  RecordingHost host_;
};

// Standard error of `fn`, with its result.
template <class F>
auto capture_stderr(F&& fn, std::string& err) {
  ::testing::internal::CaptureStderr();
  auto r = fn();
  err = ::testing::internal::GetCapturedStderr();
  return r;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace ctest_support
