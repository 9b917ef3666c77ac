/*
 * Accepts connections one at a time on a background thread: it reads the request head, records the
 * path, calls the handler, sends the reply and closes the connection. The handler runs on that
 * thread, so whatever it captures must be usable from there and outlive the server. A mutex covers
 * the recorded paths and held sockets, while the stop flag and request count are atomic, so a test
 * can query the server as it runs. Destruction ends the loop and joins the thread before closing
 * held connections.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: each request is answered by
// a handler; a handler may ask to hold the connection open without an answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hang = false;  // keep the connection open and never answer
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpReply(const std::string& path)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back for base_url().
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }

  ~LoopbackServer() {
    // Set before the shutdown, so that when accept fails the loop sees the flag and returns
    // instead of trying again.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    std::lock_guard<std::mutex> lock(m_);
    for (int c : held_) ::close(c);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(m_);
    return paths_;
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      std::string path;
      auto sp1 = req.find(' ');
      auto sp2 = sp1 == std::string::npos ? sp1 : req.find(' ', sp1 + 1);
      // For "GET /a HTTP/1.1" this is "/a", the text between the first two spaces. A request
      // without two spaces is recorded with an empty path.
      if (sp2 != std::string::npos) path = req.substr(sp1 + 1, sp2 - sp1 - 1);
      ++requests_;
      {
        std::lock_guard<std::mutex> lock(m_);
        paths_.push_back(path);
      }
      HttpReply reply = handler_(path);
      if (reply.hang) {
        std::lock_guard<std::mutex> lock(m_);
        held_.push_back(c);
        continue;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      out += reply.body;
      std::size_t sent = 0;
      // send may accept only part of the data, so the loop goes on from the bytes already sent.
      while (sent < out.size()) {
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex m_;
  std::vector<std::string> paths_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace testsupport
