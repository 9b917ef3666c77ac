#pragma once
// A reader of `.env` files: NAME=VALUE lines, `#` comment lines, blank lines,
// an optional `export ` prefix, single-quoted (literal) and double-quoted
// (with \n \t \r \" \\ escapes) values, and unquoted values that end at " #".
// A UTF-8 byte-order mark at the start is skipped.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform::dotenv {

struct Parsed {
  std::vector<std::pair<std::string, std::string>> assignments;  // in file order
  bool complete = true;  // false when a line could not be parsed (the rest was not read)
};

// Parses the text; parsing stops at the first malformed line.
Parsed parse(std::string_view text);

// A variable is defined when it is set and its value is valid UTF-8.
bool is_defined(const char* name);

// A setting read from the environment at this moment: the defined value with
// white space trimmed, or none when it is undefined or blank.
std::optional<std::string> setting(const char* name);

// Loads a file without overriding defined variables: every assignment whose
// variable is not yet defined is set, in file order, until the first line
// that cannot be parsed. Fails when the file cannot be read.
Result<void> load_without_override(const std::filesystem::path& file);

}  // namespace platform::dotenv
