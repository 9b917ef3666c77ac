#pragma once
// The application context: identity, the main window's settings, the opener
// scopes the host applies before opening a URL or a path, and the directories
// the host resolves for the application.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/locations.h"
#include "platform/result.h"

namespace shell::context {

inline constexpr std::string_view kProductName = "Vorelle";
inline constexpr std::string_view kVersion = "0.2.13";
inline constexpr std::string_view kIdentifier = kProductName;

using app::kDesktopShellProjectFolder;

struct WindowSettings {
  std::string label = "main";
  std::string title = std::string(kProductName);
  int width = 1500, height = 900;          // logical pixels
  int min_width = 1000, min_height = 600;  // logical pixels
  bool light_theme_only = true;
  std::string entry_document = "/index.html";
};

struct AppContext {
  std::string product_name = std::string(kProductName);
  std::string version = std::string(kVersion);
  std::string identifier = std::string(kIdentifier);
  WindowSettings window;
  // URLs the front end may open with the system's handler.
  std::vector<std::string> url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  // Folders whose paths the front end may open, with everything below them:
  // the home folder and the Documents, Downloads and Desktop folders as the
  // user configured them (resolve_scope_folder).
  std::vector<std::string> path_scope = {"$HOME", "$DOCUMENT", "$DOWNLOAD", "$DESKTOP"};
};

// Built once, on first use.
const AppContext& app_context();

// Whether the host may open this URL: it must match a pattern of the URL scope
// ("*" matches any run of characters).
bool url_in_scope(std::string_view url);

// The folder an entry of the path scope stands for: "$HOME" the home
// folder; "$DOCUMENT", "$DOWNLOAD" and "$DESKTOP" the user's folders of
// user-dirs.dirs (platform::xdg::user_dir), which may lie outside home.
platform::Result<std::filesystem::path> resolve_scope_folder(std::string_view variable);

// Whether the host may open this path: it must lie, after resolving "." and
// ".." and any symbolic links of its existing part, inside a folder of the
// path scope (component containment). A folder that cannot be resolved
// grants nothing.
bool path_in_scope(const std::filesystem::path& path);

// The per-user configuration folder ($XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config) joined with the identifier.
platform::Result<std::filesystem::path> resolve_app_data_dir();

// The user's home folder: $HOME; "HOME is not set" when it is missing or empty.
platform::Result<std::filesystem::path> resolve_home_dir();

// The user's Documents and Desktop folders (platform::xdg::user_dir): the
// XDG_DOCUMENTS_DIR and XDG_DESKTOP_DIR entries of user-dirs.dirs in the
// per-user configuration folder, else home/Documents and home/Desktop when
// those are folders.
platform::Result<std::filesystem::path> resolve_documents_dir();
platform::Result<std::filesystem::path> resolve_desktop_dir();

// The shipped resource folder of an installed build: (executable's folder)/
// ../share/vorelle when it exists. A development build has none.
std::optional<std::filesystem::path> resolve_resource_dir();

using app::executable_path;

}  // namespace shell::context
