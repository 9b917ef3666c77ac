// What the page and the user's settings write as text for the window: menu
// shortcuts, user-dirs.dirs and the paths the path service works on. No
// text may crash them; a shortcut read has a key; a folder read from the
// settings is absolute; a normalized path stays as it is when normalized
// again, keeps whether it was absolute, and holds no empty or "." segment.

#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/xdg_dirs.h"
#include "shell/window_accelerator.h"
#include "shell/window_paths.h"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz_support::text(data, size));
  if (auto a = shell::window::parse_accelerator(text)) check(!a->key.empty(), "a shortcut without a key");

  auto folder = platform::xdg::user_dirs_entry(text, "/home/u", "XDG_DOCUMENTS_DIR");
  check(!folder || folder->is_absolute(), "a relative folder from user-dirs.dirs");

  namespace paths = shell::window::paths;
  const std::string once = paths::normalize(text).value();
  check(!once.empty(), "an empty normalized path");
  check(paths::normalize(once).value() == once, "normalizing twice changes the path");
  check((once.front() == '/') == (!text.empty() && text.front() == '/'), "normalizing changed whether it is absolute");
  check(once.find("//") == std::string::npos, "an empty segment after normalizing");
  check(("/" + once + "/").find("/./") == std::string::npos || once == "." || once == "./",
        "a \".\" segment after normalizing");
  (void)paths::dirname(text);
  (void)paths::basename(text, ".pdf");
  (void)paths::extname(text);
  (void)paths::join({text, text});
  return 0;
}
