#pragma once
// Replaces a file's whole content so that a reader sees either the old file
// or the complete new one, also when the writer is killed at any point: a
// uniquely named temporary file beside the target (platform::fs::
// create_sibling_temp), flushed to the device, then renamed over the target.
//
// The temporary file is created exclusively under a name of its own, so a
// user's file that happens to bear a similar name, a folder, a link or a FIFO
// in the folder is never opened, and two writers of one target (two
// processes included) never share it. The replaced file keeps its
// permission bits; a new file gets 0666 reduced by the umask. Whatever
// stands at the target is replaced by the rename, never opened: a link is
// replaced, not written through, and so is a FIFO or a device (a folder
// makes the rename fail). replace_user_file, for the files a user names,
// refuses a target that is neither a regular file nor a link instead.
//
// Errors ("{context}: {cause}", paths written plainly):
//   "Invalid path (no parent): {path}"
//   "Create dir {parent}: {cause}"
//   "Not a regular file: {path}"            (replace_user_file only)
//   "Create temp file {temporary}: {cause}"
//   "Write temp file {temporary}: {cause}"
//   "Sync temp file {temporary}: {cause}"
//   "Rename {temporary} -> {path}: {cause}"
// After any failure the target is as it was and no temporary file is left.

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace utils::atomic_write {

platform::Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes);

// What may stand at the target to be replaced.
enum class Target {
  AnyFile,      // anything the rename can replace (the system's own files)
  RegularFile,  // a regular file or a link (a user's file: a FIFO or a
                // device there is refused, not replaced)
};

// atomic_write with the content written by `fill` into the temporary file's
// descriptor; it answers 0 or the errno of its failure.
platform::Result<void> atomic_write_with(const std::filesystem::path& path, const std::function<int(int fd)>& fill,
                                         Target target = Target::AnyFile);

// The write of a file the user named (an export): atomic_write_with with
// Target::RegularFile.
platform::Result<void> replace_user_file(const std::filesystem::path& path, std::string_view bytes);
platform::Result<void> replace_user_file(const std::filesystem::path& path, const std::function<int(int fd)>& fill);

}  // namespace utils::atomic_write
