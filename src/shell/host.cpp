/*
 * Answers the host's three user-folder queries by forwarding to shell::context, whose paths and
 * errors reach the caller unchanged.
 */
#include "shell/host.h"

#include "shell/context.h"

namespace shell {

platform::Result<std::filesystem::path> Host::home_dir() const { return context::resolve_home_dir(); }
platform::Result<std::filesystem::path> Host::documents_dir() const { return context::resolve_documents_dir(); }
platform::Result<std::filesystem::path> Host::desktop_dir() const { return context::resolve_desktop_dir(); }

}  // namespace shell
