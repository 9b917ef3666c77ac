#pragma once
// A `vorelle serve --stdio` process driven by a benchmark: request lines in,
// answers out by id.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/process.h"

namespace bench_support {

// The serving process with its input and output, its data and home folders
// under `home` (XDG_CONFIG_HOME is `home`/config) and `env` set as well.
class Served {
 public:
  Served(const std::string& program, const std::filesystem::path& home, const std::vector<std::string>& env = {}) {
    platform::process::Command cmd;
    cmd.argv = {"/usr/bin/env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string()};
    cmd.argv.insert(cmd.argv.end(), env.begin(), env.end());
    cmd.argv.insert(cmd.argv.end(), {program, "serve", "--stdio"});
    cmd.stdin_pipe = true;
    cmd.stdout_mode = platform::process::Output::Pipe;
    cmd.stderr_mode = platform::process::Output::Discard;
    auto child = platform::process::Child::spawn(cmd);
    if (!child) return;
    in_ = child.value().take_stdin();
    out_ = child.value().take_stdout();
    child_.emplace(std::move(child).value());
  }
  ~Served() {
    in_.close();
    if (child_) (void)child_->kill();
  }
  bool ok() const { return child_.has_value(); }
  int pid() const { return child_ ? child_->pid() : -1; }

  void send(const std::string& lines) { (void)in_.write_all(lines); }

  // The next answer line: its id and its `ok` (or `error`) text, when it came.
  std::optional<std::pair<int, std::string>> next_answer() {
    for (;;) {
      const std::size_t nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        const std::string line = buffer_.substr(scanned_, nl - scanned_);
        scanned_ = nl + 1;
        if (scanned_ > (1u << 20)) {
          buffer_.erase(0, scanned_);
          scanned_ = 0;
        }
        auto v = platform::json::parse(line);
        if (!v || !v->is_object() || v->find("id") == nullptr) continue;
        const int id = std::atoi(platform::json::to_compact(*v->find("id")).c_str());
        if (const platform::json::Value* ok = v->find("ok")) return std::make_pair(id, "ok " + platform::json::to_compact(*ok));
        if (const platform::json::Value* e = v->find("error"))
          return std::make_pair(id, "error " + platform::json::to_compact(*e));
        continue;
      }
      char chunk[65536];
      auto got = out_.read_some(chunk, sizeof chunk, std::chrono::minutes(15));
      if (got.status != platform::process::PipeEnd::ReadStatus::Data) return std::nullopt;
      buffer_.append(chunk, got.bytes);
    }
  }

 private:
  std::optional<platform::process::Child> child_;
  platform::process::PipeEnd in_, out_;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

}  // namespace bench_support
