#include "shell/startup.h"

#include <chrono>
#include <filesystem>
#include <iostream>

#include "vector_db/app_log.h"
#include "vector_db/vector_db.h"

namespace shell::startup {

platform::Result<void> setup(Host& host) {
  auto start = std::chrono::steady_clock::now();
  auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  auto dir = host.app_data_dir();
  if (!dir) return platform::err("Failed to get app data directory: unknown path");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return platform::err("Failed to create app data directory: " + ec.message());
  vector_db::set_app_data_dir(*dir);

  std::filesystem::create_directories(*dir / "logs", ec);
  vector_db::app_log::app_log("[startup] app started, log file: " +
                              (*dir / "logs" / "app.log").string());
  std::cerr << "[startup] setup done in " << ms() << "ms\n";
  return {};
}

}  // namespace shell::startup
