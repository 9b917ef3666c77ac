#pragma once
// The commands by which the front end lists, creates and selects paper
// libraries and asks whether a library holds indexed text.

#include <string>
#include <vector>

#include "platform/result.h"

namespace commands::library::lifecycle {

// The registered libraries, sorted.
platform::Result<std::vector<std::string>> list_registered_paper_libraries();

// "Library name cannot be empty" for a blank name; a name that would reach
// another path ("..", "/", "\", a control character, or ".") is refused with
// "Invalid library name for path: {name}". Otherwise the library is created
// under the name exactly as given (surrounding spaces kept); an existing one
// is left alone.
platform::Result<void> create_paper_library(std::string library_name);

// The selection, read on the blocking pool.
platform::Result<std::vector<std::string>> get_selected_paper_libraries();

platform::Result<void> set_selected_paper_libraries(std::vector<std::string> libraries);

// Whether the library registered under exactly that name has any chunk;
// false for a name that is not registered.
platform::Result<bool> has_library_data(std::string library_name);

}  // namespace commands::library::lifecycle
