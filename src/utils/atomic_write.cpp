#include "utils/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/fs.h"

namespace utils::atomic_write {

namespace {

using platform::err;
using platform::fs::os_error_text;

// Targets whose names differ only in their extension share one temporary
// file; writers of one temporary path take turns so that neither renames the
// other's half-written bytes into place.
class TempPathGate {
 public:
  void acquire(const std::string& tmp) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return busy_.count(tmp) == 0; });
    busy_.insert(tmp);
  }
  void release(const std::string& tmp) {
    std::lock_guard<std::mutex> lock(m_);
    busy_.erase(tmp);
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

TempPathGate& gate() {
  static TempPathGate* g = new TempPathGate();
  return *g;
}

struct GateHold {
  std::string tmp;
  explicit GateHold(std::string t) : tmp(std::move(t)) { gate().acquire(tmp); }
  ~GateHold() { gate().release(tmp); }
};

// The parent in the sense of "everything before the last component": none for
// an empty path or the root, the empty path for a bare file name.
bool parent_of(const std::string& path, std::string& parent) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return false;
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) {
    parent.clear();
    return true;
  }
  std::size_t end = slash;
  while (end > 0 && p[end - 1] == '/') --end;
  parent = end == 0 ? "/" : p.substr(0, end);
  return true;
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

platform::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  std::string parent;
  if (!parent_of(path.string(), parent)) return err("Invalid path (no parent): " + path.string());
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return err("Create dir " + parent + ": " + os_error_text(ec.value()));
  }
  const std::filesystem::path tmp = temp_path_for(path);
  GateHold hold(tmp.string());

  // Whatever stands at the temporary path is never written through: a link
  // left there is removed and the file made anew.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  int fd = platform::fs::open_fd(tmp, kFlags, 0666);
  if (fd < 0 && errno == ELOOP && ::unlink(tmp.c_str()) == 0) fd = platform::fs::open_fd(tmp, kFlags, 0666);
  if (fd < 0) return err("Create temp file " + tmp.string() + ": " + os_error_text(errno));
  if (int e = platform::fs::write_all(fd, bytes)) {
    ::close(fd);
    return err("Write temp file " + tmp.string() + ": " + os_error_text(e));
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return err("Sync temp file " + tmp.string() + ": " + os_error_text(e));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("Rename " + tmp.string() + " -> " + path.string() + ": " + os_error_text(e));
  }
  return {};
}

}  // namespace utils::atomic_write
