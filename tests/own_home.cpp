// Linked into every test binary: before any test runs, HOME and
// XDG_CONFIG_HOME name a fresh folder of this process (removed at its end),
// so nothing a test starts, the program under test included, reads or
// writes the caller's home or data folder, whatever the test forgets to
// set. Tests that need a data folder of their own still make one.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnHome {
 public:
  OwnHome() {
    const char* base = std::getenv("VORELLE_TEST_TMP");
    std::error_code ec;
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path(ec);
    std::filesystem::create_directories(root, ec);
    std::string pattern = (root / "home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      // Without a folder of its own the run must not fall back to the caller's.
      ::setenv("HOME", "/nonexistent", 1);
      ::setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
      return;
    }
    dir_ = pattern;
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/.config").c_str(), 1);
  }
  ~OwnHome() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

const OwnHome own_home;

}  // namespace
