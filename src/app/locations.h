#pragma once
// Where the running program and a development tree's files are.

#include <filesystem>
#include <optional>

namespace app {

// The folder of a development tree that holds the desktop shell's project:
// the third `.env` candidate of a directory and a tokenizer folder lie in it.
inline constexpr const char* kDesktopShellProjectFolder = "shell";

// The running executable's path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace app
