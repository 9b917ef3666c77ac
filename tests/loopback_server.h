#pragma once
// A small HTTP/1.1 server on a free 127.0.0.1 port, standing in for outside
// services in tests and benchmarks.
//
// Each connection is served on its own thread and may carry several requests
// (keep-alive). Every request is recorded (method, target, headers, body and
// the number of the connection it came on) and then answered by the test's
// handler with a scripted `Reply`: a status and headers, a body framed by
// Content-Length, by chunks or by closing, and steps that write pieces after
// a delay, wait for a gate the test opens, hold the connection silent, reset
// it or close it mid-body. Handlers run on connection threads, possibly at
// the same time.
//
// Nothing here sleeps to wait for an event: tests wait for requests or
// connections with `wait_for_requests` / `wait_for_connections`, and steps
// wait on gates. Stopping the server ends every held connection and wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

using HttpHeader = std::pair<std::string, std::string>;

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<HttpHeader> headers;  // names lower-cased, values trimmed, in order
  std::string body;
  std::size_t connection = 0;  // 1-based, in accept order

  std::optional<std::string> header(std::string_view lower_name) const {
    for (const auto& [n, v] : headers)
      if (n == lower_name) return v;
    return std::nullopt;
  }
};

// Opened once by a test; steps waiting on it go on from then.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until the gate opens or `stop` is set.
  void wait(const std::atomic<bool>& stop) const {
    std::unique_lock<std::mutex> lock(m_);
    while (!open_ && !stop.load()) cv_.wait_for(lock, std::chrono::milliseconds(20));
  }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool open_ = false;
};

struct Step {
  enum class Kind { Write, Wait, Hold, Reset, Close };
  Kind kind = Kind::Write;
  std::string bytes;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<Gate> gate;
  // Runs right before the bytes are written (benchmarks take the time here).
  std::function<void()> before_write;

  // Writes the bytes after the delay (as one chunk under chunked framing).
  static Step write(std::string bytes, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    Step s;
    s.bytes = std::move(bytes);
    s.delay = delay;
    return s;
  }
  static Step wait(std::shared_ptr<Gate> gate) {
    Step s;
    s.kind = Kind::Wait;
    s.gate = std::move(gate);
    return s;
  }
  // Keeps the connection open and silent until the client leaves or the
  // server stops.
  static Step hold() {
    Step s;
    s.kind = Kind::Hold;
    return s;
  }
  // Aborts the connection: the client sees a reset.
  static Step reset() {
    Step s;
    s.kind = Kind::Reset;
    return s;
  }
  // Closes the connection where it stands: an unfinished body is cut.
  static Step close() {
    Step s;
    s.kind = Kind::Close;
    return s;
  }
};

struct Reply {
  enum class Framing { Length, Chunked, UntilClose };
  int status = 200;
  std::vector<HttpHeader> headers;
  Framing framing = Framing::Length;
  // Written right after the headers.
  std::string body;
  // Length framing: announced instead of the real length (to cut a body short).
  std::optional<std::size_t> content_length;
  // Run before the status line (hold, reset, wait for a gate).
  std::vector<Step> before;
  // Run after `body`.
  std::vector<Step> steps;
  bool keep_alive = true;

  static Reply text(int status, std::string body, std::vector<HttpHeader> headers = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
  }
  static Reply json(int status, std::string body) {
    return text(status, std::move(body), {{"Content-Type", "application/json"}});
  }
  static Reply chunked(int status, std::vector<Step> steps, std::vector<HttpHeader> headers = {}) {
    Reply r;
    r.status = status;
    r.framing = Framing::Chunked;
    r.steps = std::move(steps);
    r.headers = std::move(headers);
    return r;
  }
  // A chunked "text/event-stream" answer.
  static Reply event_stream(std::vector<Step> steps) {
    return chunked(200, std::move(steps), {{"Content-Type", "text/event-stream"}});
  }
  // Reads the request and never answers.
  static Reply silent() {
    Reply r;
    r.before = {Step::hold()};
    return r;
  }
  // Reads the request, then resets the connection.
  static Reply reset() {
    Reply r;
    r.before = {Step::reset()};
    return r;
  }
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;
  struct Options {
    // false: connections are accepted but never read, so a client's send
    // stalls once the socket buffers are full.
    bool read_requests = true;
    // SO_RCVBUF of accepted connections in bytes; 0: the system's default.
    int receive_buffer = 0;
  };

  explicit LoopbackServer(Handler handler) : LoopbackServer(std::move(handler), Options{}) {}
  LoopbackServer(Handler handler, Options options) : handler_(std::move(handler)), options_(options) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (options_.receive_buffer > 0)
      ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer, sizeof options_.receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    accept_thread_.join();
    {
      std::lock_guard<std::mutex> lock(m_);
      for (const auto& [id, fd] : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connection_threads_) t.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::size_t connection_count() const {
    std::lock_guard<std::mutex> lock(m_);
    return connections_;
  }
  std::size_t request_count() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_.size();
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
  }
  // Waits until at least `n` requests (connections) arrived; false after `limit`.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return connections_ >= n; });
  }
  // Waits until every accepted connection has ended.
  bool wait_for_all_closed(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_fds_.empty(); });
  }

  // A 127.0.0.1 port on which nothing listens: connecting is refused.
  static int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

 private:
  void accept_loop() {
    while (!stop_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stop_) return;
        continue;
      }
      std::size_t id;
      {
        std::lock_guard<std::mutex> lock(m_);
        id = ++connections_;
        open_fds_[id] = fd;
        cv_.notify_all();
      }
      connection_threads_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  // Closes the connection's socket once; `reset` makes the client see a reset.
  void close_connection(std::size_t id, int fd, bool reset) {
    std::lock_guard<std::mutex> lock(m_);
    if (open_fds_.erase(id) == 0) return;
    if (reset) {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
    cv_.notify_all();
  }

  void serve(int fd, std::size_t id) {
    if (!options_.read_requests) {
      while (!stop_) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::milliseconds(20));
      }
      close_connection(id, fd, false);
      return;
    }
    std::string pending;
    for (;;) {
      RecordedRequest request;
      if (!read_request(fd, pending, request)) break;
      request.connection = id;
      bool client_wants_close = false;
      if (auto c = request.header("connection")) client_wants_close = lower(*c) == "close";
      {
        std::lock_guard<std::mutex> lock(m_);
        requests_.push_back(request);
        cv_.notify_all();
      }
      Reply reply = handler_(request);
      Ending end = answer(fd, reply, client_wants_close);
      if (end == Ending::Reset) {
        close_connection(id, fd, true);
        return;
      }
      if (end == Ending::Close) break;
    }
    close_connection(id, fd, false);
  }

  static std::string lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  static std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
  }

  bool fill(int fd, std::string& pending) {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  bool read_request(int fd, std::string& pending, RecordedRequest& out) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, pending)) return false;
    std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    out.method = request_line.substr(0, sp1);
    out.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      if (colon != std::string::npos) out.headers.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
      pos = next + 2;
    }
    std::size_t length = 0;
    if (auto cl = out.header("content-length")) length = std::stoul(*cl);
    while (pending.size() < length)
      if (!fill(fd, pending)) return false;
    out.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  bool send_all(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Waits `d` in small slices so that stopping the server is not held up.
  void pause(std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }

  // Reads and drops what the client sends until it leaves or the server stops.
  void hold(int fd) {
    char buf[4096];
    while (!stop_ && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  enum class Ending { KeepOpen, Close, Reset };

  // Runs one step; answers how the connection must end, or nothing to go on.
  std::optional<Ending> run_step(int fd, const Step& step, bool chunked, std::size_t& written) {
    switch (step.kind) {
      case Step::Kind::Write: {
        if (step.delay.count() > 0) pause(step.delay);
        if (stop_) return Ending::Close;
        std::string out;
        if (chunked) {
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", step.bytes.size());
          out = size + step.bytes + "\r\n";
        } else {
          out = step.bytes;
        }
        if (step.before_write) step.before_write();
        if (!send_all(fd, out)) return Ending::Close;
        written += step.bytes.size();
        return std::nullopt;
      }
      case Step::Kind::Wait:
        step.gate->wait(stop_);
        return std::nullopt;
      case Step::Kind::Hold:
        hold(fd);
        return Ending::Close;
      case Step::Kind::Reset:
        return Ending::Reset;
      case Step::Kind::Close:
        return Ending::Close;
    }
    return std::nullopt;
  }

  static const char* reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 201: return "Created";
      case 204: return "No Content";
      case 301: return "Moved Permanently";
      case 302: return "Found";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 429: return "Too Many Requests";
      case 500: return "Internal Server Error";
      case 503: return "Service Unavailable";
      default: return "Status";
    }
  }

  Ending answer(int fd, const Reply& reply, bool client_wants_close) {
    std::size_t ignored = 0;
    for (const Step& step : reply.before)
      if (auto end = run_step(fd, step, false, ignored)) return *end;
    bool chunked = reply.framing == Reply::Framing::Chunked;
    bool keep_alive = reply.keep_alive && !client_wants_close && reply.framing != Reply::Framing::UntilClose;
    std::size_t announced = 0;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    if (reply.framing == Reply::Framing::Length) {
      announced = reply.content_length.value_or(reply.body.size() + [&] {
        std::size_t n = 0;
        for (const Step& s : reply.steps)
          if (s.kind == Step::Kind::Write) n += s.bytes.size();
        return n;
      }());
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
    } else if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    }
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";
    if (!send_all(fd, head)) return Ending::Close;
    std::size_t written = 0;
    if (!reply.body.empty()) {
      Step first = Step::write(reply.body);
      if (auto end = run_step(fd, first, chunked, written)) return *end;
    }
    for (const Step& step : reply.steps)
      if (auto end = run_step(fd, step, chunked, written)) return *end;
    if (chunked && !send_all(fd, "0\r\n\r\n")) return Ending::Close;
    if (reply.framing == Reply::Framing::Length && written < announced) return Ending::Close;
    return keep_alive ? Ending::KeepOpen : Ending::Close;
  }

  Handler handler_;
  Options options_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::size_t connections_ = 0;
  std::map<std::size_t, int> open_fds_;
  std::vector<RecordedRequest> requests_;
  std::thread accept_thread_;
  std::vector<std::thread> connection_threads_;
};

}  // namespace testing_support
