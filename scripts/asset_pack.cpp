// Build tool: writes the C++ source of the embedded asset table.
// usage: vorelle_asset_pack DIST_DIR OUT.cpp

#include <fstream>
#include <iostream>

#include "shell/assets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vorelle_asset_pack DIST_DIR OUT.cpp\n";
    return 2;
  }
  std::string src = shell::assets::generate_table_source(argv[1]);
  std::ofstream out(argv[2], std::ios::binary);
  out << src;
  return out ? 0 : 1;
}
