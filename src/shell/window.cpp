// Plain `vorelle` opens the window from a module beside the executable, so
// that the toolkit and the web engine (over a hundred shared libraries) are
// loaded only by the process that shows a window, never by `invoke`, `serve
// --stdio` or `commands`.

#include "shell/window.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "shell/context.h"

namespace shell::window {

namespace {

constexpr const char* kModule = "libvorelle_window.so";
constexpr const char* kEntry = "vorelle_window_run";

[[noreturn]] void cannot_open(const std::string& why) {
  std::cerr << "vorelle: cannot open a window: " << why << "\n";
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void run(int argc, char** argv, const Options& options) {
  auto exe = context::executable_path();
  if (!exe) cannot_open("the program's own path is unknown");
  const std::filesystem::path module = exe->parent_path() / kModule;
  std::error_code ec;
  if (!std::filesystem::exists(module, ec)) {
    cannot_open("this build has none (WebKitGTK 4.1 was missing when it was built; run scripts/setup, or use "
                "`vorelle invoke` / `vorelle serve --stdio`)");
  }
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) cannot_open(::dlerror());
  using Entry = void (*)(int, char**, const Options*);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kEntry));
  if (entry == nullptr) cannot_open(std::string(kModule) + " has no " + kEntry);
  entry(argc, argv, &options);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace shell::window
