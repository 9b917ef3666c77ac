#pragma once
// The window's one table of operations, from its module (loaded into the
// test, which exports the core it takes), without starting the toolkit.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "shell/window_grants.h"

namespace testing_support {

// nullptr in a build without a window.
inline const std::vector<shell::window::Operation>* window_operations() {
#ifdef VORELLE_WINDOW_MODULE
  static const std::vector<shell::window::Operation>* table = []() -> const std::vector<shell::window::Operation>* {
    void* module = ::dlopen(VORELLE_WINDOW_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      ADD_FAILURE() << ::dlerror();
      return nullptr;
    }
    using Table = const std::vector<shell::window::Operation>* (*)();
    auto table = reinterpret_cast<Table>(::dlsym(module, "vorelle_window_operations"));
    return table != nullptr ? table() : nullptr;
  }();
  return table;
#else
  return nullptr;
#endif
}

}  // namespace testing_support
