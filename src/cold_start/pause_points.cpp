/*
 * Holds the calling thread at one chosen step by reading and discarding standard input until it
 * ends.
 */
#include "cold_start/pause_points.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/app_log.h"

namespace cold_start::pause_points {

// The atomic exchange lets only the first matching call block; later ones return at once, even
// from other threads. An interrupted read (EINTR) is retried, any other read error ends the pause.
void pause_point(std::string_view step) {
  const char* wanted = std::getenv("VORELLE_TEST_COLD_START_PAUSE");
  if (wanted == nullptr || step != wanted) return;
  static std::atomic<bool> paused{false};
  if (paused.exchange(true)) return;
  app::app_log::stderr_line("[cold_start] paused at " + std::string(step));
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace cold_start::pause_points
