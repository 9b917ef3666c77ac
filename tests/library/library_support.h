#pragma once
// A fresh registry over a temporary data directory, a library folder for
// PDFs, and helpers to arrange library databases by SQL.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "vector_db/registry_support.h"

namespace libtest {

namespace fs = std::filesystem;

inline std::string sql_text(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  std::string out = "'";
  for (char c : *v) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
inline std::string sql_int(std::optional<std::int64_t> v) { return v ? std::to_string(*v) : "NULL"; }

// Sets a file's modification time to now plus `offset` (negative: the past).
inline void set_mtime_from_now(const fs::path& p, std::chrono::milliseconds offset) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + offset.count() * 1'000'000;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Modification time in ms since the epoch, as the library stores it.
inline std::int64_t mtime_ms(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

class LibraryTest : public vtest::RegistryTest {
 protected:
  const fs::path& folder() const { return folder_.path(); }

  fs::path pdf(const std::string& rel, const std::string& content = "%PDF-1.4 test\n") {
    fs::path p = folder() / rel;
    testing_support::write_file(p, content);
    return p;
  }

  // A library database with the schema, registered by a fresh start-up.
  fs::path make_db(const std::string& name) {
    fs::path db = lib_db(name);
    make_library(db, 0);
    return db;
  }

  static void add_doc(const fs::path& db, const std::string& id, const std::string& path,
                      std::optional<std::string> fingerprint = std::nullopt,
                      std::optional<std::int64_t> size = std::nullopt,
                      std::optional<std::int64_t> mtime = std::nullopt) {
    vtest::exec(db, "INSERT INTO document_metadata (document_id, file_path, file_fingerprint, file_size, "
                    "file_mtime_ms) VALUES (" +
                        sql_text(id) + ", " + sql_text(path) + ", " + sql_text(fingerprint) + ", " + sql_int(size) +
                        ", " + sql_int(mtime) + ")");
  }

  static void set_root(const fs::path& db, const std::string& root) {
    vtest::exec(db, "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('library_root', " + sql_text(root) +
                        "), ('paths_relative_v1', '1')");
  }

 private:
  testing_support::TempDir folder_;
};

}  // namespace libtest
