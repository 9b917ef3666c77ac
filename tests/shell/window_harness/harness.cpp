// The desktop window serving the files of a folder in place of the embedded
// front end, for the window's tests and benchmarks: everything else (start-up,
// the bridge, the grants, the command table) is the program's own.
// usage: vorelle_window_harness PAGE_DIR

#include <iostream>

#include "shell/assets.h"
#include "shell/window.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vorelle_window_harness PAGE_DIR\n";
    return 2;
  }
  static auto* pages = shell::assets::load_table(argv[1]).release();
  shell::window::Options options;
  options.assets = &pages->entries;
  shell::window::run(argc, argv, options);
}
