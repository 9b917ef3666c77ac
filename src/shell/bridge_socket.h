#pragma once
// One end of the bridge's socket (see bridge_wire.h) on a GLib main loop;
// serves both the program and the extension in the page's process.

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>

#include "shell/bridge_wire.h"

namespace shell::window::bridge_socket {

// One end of the socket on a GLib main loop: frames in as they complete,
// frames out without ever blocking the loop (what the socket cannot take yet
// waits in a buffer). Lives on the loop's thread; after `close` (or the
// peer's) it sends and receives nothing more.
class Connection {
 public:
  using OnFrame = std::function<void(Frame)>;
  using OnClose = std::function<void()>;

  Connection(int fd, OnFrame on_frame, OnClose on_close)
      : fd_(fd), on_frame_(std::move(on_frame)), on_close_(std::move(on_close)) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    in_source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Connection::readable,
                               this);
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open() const { return fd_ >= 0; }

  void send(std::uint32_t seq, std::uint8_t kind, std::string_view bytes) {
    if (fd_ < 0) return;
    append_frame(out_, seq, kind, bytes);
    flush();
  }

  void close() {
    if (fd_ < 0) return;
    if (in_source_ != 0) g_source_remove(in_source_);
    if (out_source_ != 0) g_source_remove(out_source_);
    in_source_ = out_source_ = 0;
    ::close(fd_);
    fd_ = -1;
    out_.clear();
    in_.clear();
    if (on_close_) {
      OnClose done = std::move(on_close_);
      on_close_ = nullptr;
      done();
    }
  }

 private:
  void flush() {
    while (fd_ >= 0 && out_at_ < out_.size()) {
      const ssize_t n = ::send(fd_, out_.data() + out_at_, out_.size() - out_at_, MSG_NOSIGNAL);
      if (n > 0) {
        out_at_ += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (out_source_ == 0) out_source_ = g_unix_fd_add(fd_, G_IO_OUT, &Connection::writable, this);
        return;
      }
      close();
      return;
    }
    out_.clear();
    out_at_ = 0;
  }

  static gboolean writable(gint, GIOCondition, gpointer self) {
    auto* c = static_cast<Connection*>(self);
    c->out_source_ = 0;
    c->flush();
    return G_SOURCE_REMOVE;
  }

  static gboolean readable(gint, GIOCondition, gpointer self) {
    auto* c = static_cast<Connection*>(self);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(c->fd_, buf, sizeof buf, 0);
      if (n > 0) {
        c->in_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      c->in_source_ = 0;  // removed by returning below
      c->deliver();
      c->close();
      return G_SOURCE_REMOVE;
    }
    c->deliver();
    return c->fd_ >= 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  void deliver() {
    std::size_t at = 0;
    bool bad = false;
    while (fd_ >= 0) {
      auto f = take_frame(in_, at, bad);
      if (!f) break;
      on_frame_(std::move(*f));
    }
    if (bad) {
      close();
      return;
    }
    if (fd_ >= 0) in_.erase(0, at);
  }

  int fd_;
  OnFrame on_frame_;
  OnClose on_close_;
  guint in_source_ = 0, out_source_ = 0;
  std::string in_, out_;
  std::size_t out_at_ = 0;
};

}  // namespace shell::window::bridge_socket
