#pragma once
// What commands see of whatever delivers calls (the stdio bridge, the
// one-shot invoke, the window): events to every listener, per-call channels,
// and the directories the host resolves. The hosts themselves live in shell/.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace app {

class Host {
 public:
  virtual ~Host() = default;
  // Sends an event with a JSON payload to every listener.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
  // The application data directory ($XDG_CONFIG_HOME/Vorelle or ~/.config/Vorelle).
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
  // The folder of files shipped with the application, when there is one.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  // The path service for the user's own folders.
  virtual platform::Result<std::filesystem::path> home_dir() const = 0;
  virtual platform::Result<std::filesystem::path> documents_dir() const = 0;
  virtual platform::Result<std::filesystem::path> desktop_dir() const = 0;
};

// The application handle that commands declaring it receive.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(Host* host) : host_(host) {}
  void emit(std::string_view event, const std::string& payload_json) const {
    if (host_) host_->emit(event, payload_json);
  }
  Host* host() const { return host_; }

 private:
  Host* host_ = nullptr;
};

// A per-call channel of text messages; messages arrive in the order sent and
// before the call's answer. A send fails when the message cannot be
// delivered (the host's output is gone).
class Channel {
 public:
  using Sender = std::function<platform::Result<void>(const std::string&)>;
  Channel() = default;
  explicit Channel(Sender send) : send_(std::move(send)) {}
  platform::Result<void> send(const std::string& message) const {
    if (send_) return send_(message);
    return {};
  }

 private:
  Sender send_;
};

}  // namespace app
