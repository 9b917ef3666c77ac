/*
 * Keeps the compiled preview PDFs in a cache folder under the application's data and writes the
 * files the user exports. persist_preview_pdf stores a PDF and answers its path; when such a path
 * comes back to be read or copied, validate_preview_pdf_cache_path checks it before the file is
 * opened. The export functions check the target path and the content first and replace the user's
 * file last, so a refused request leaves it as it was.
 */
#include "latex/preview_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/base64.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "utils/atomic_write.h"
#include "utils/path_security.h"
#include "vector_db/vector_db.h"

namespace fs = std::filesystem;

namespace latex::preview_files {

using platform::err;
using platform::Result;

// Creates the folder on demand. The result is empty when there is no data directory, the folder
// cannot be made or something else stands at its place, so callers need only one test.
std::optional<fs::path> preview_pdf_cache_dir() {
  auto data = app::get_app_data_dir();
  if (!data) return std::nullopt;
  fs::path dir = *data / "preview-pdf-cache";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !platform::fs::is_directory_at(dir)) return std::nullopt;
  return dir;
}

// One name per document, so a new compile replaces that document's last PDF. Without an id the
// process number is used, which keeps two running instances apart.
std::string preview_pdf_file_name(const std::optional<std::string>& document_id) {
  if (!document_id || document_id->empty()) return "anon-" + std::to_string(::getpid()) + ".pdf";
  std::string name;
  const std::string_view id = *document_id;
  // Steps by character, so one of several bytes becomes a single "_": "a/é1" gives "a__1.pdf".
  // Slashes and dots are replaced too, which keeps the name a single path component.
  for (std::size_t i = 0; i < id.size(); i = platform::text::next_char_boundary(id, i)) {
    const char c = id[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += keep ? c : '_';
  }
  return name + ".pdf";
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  const int fd = platform::fs::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return err(platform::fs::os_error_text(errno));
  const int write_error = platform::fs::write_all(fd, bytes);
  // Closes before either error is looked at, so the descriptor is released after a failed write
  // too. The write error is reported first, being the earlier cause.
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (write_error) return err(platform::fs::os_error_text(write_error));
  if (close_error) return err(platform::fs::os_error_text(close_error));
  return {};
}

Result<fs::path> persist_preview_pdf(const std::optional<std::string>& document_id, std::string_view bytes) {
  auto dir = preview_pdf_cache_dir();
  if (!dir) return err("No app data dir");
  const fs::path target = *dir / preview_pdf_file_name(document_id);
  // The temporary file is hidden and ends in ".tmp", so the cache check
  // never hands it out; the front end reads the old PDF or the new one.
  if (auto w = utils::atomic_write::atomic_write(target, bytes); !w) return err("Write preview PDF: " + w.error());
  return target;
}

Result<fs::path> validate_preview_pdf_cache_path(const std::string& path) {
  auto dir = preview_pdf_cache_dir();
  if (!dir) return err("No app data dir");
  std::error_code ec;
  // Both paths are resolved, because the comparison below holds only between real paths: a cache
  // folder reached through a link would otherwise not match its own files.
  const fs::path cache = fs::canonical(*dir, ec);
  if (ec) return err("canonicalize preview cache: " + platform::fs::os_error_text(ec));
  // Resolves links and "..", so a path that starts in the cache but leads out of it fails the next
  // test. A file that does not exist already fails here.
  const fs::path file = fs::canonical(fs::path(path), ec);
  if (ec) return err("Invalid preview PDF path: " + platform::fs::os_error_text(ec));
  if (!utils::path_security::path_starts_with(file, cache)) return err("Preview PDF path outside cache dir");
  if (file.extension() != ".pdf") return err("Preview PDF path must end with .pdf");
  // Answers the resolved path, and callers open this one, not the text they were given.
  return file;
}

Result<std::vector<std::uint8_t>> read_preview_pdf_bytes(std::string path) {
  auto file = validate_preview_pdf_cache_path(path);
  if (!file) return file.take_error();
  auto bytes = platform::fs::read_regular_file(*file, platform::fs::kNoSizeLimit);
  if (!bytes) return err("Failed to read preview PDF: " + bytes.error());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The user's files are replaced whole (a unique temporary file renamed over
// them): a write killed at any point leaves the old content or the new one,
// never an empty file, and something that is no regular file at the target
// (a FIFO, which would block the thread that reads requests) is refused.
Result<void> copy_preview_pdf_to_path(std::string src_path, std::string dest_path) {
  auto src = validate_preview_pdf_cache_path(src_path);
  if (!src) return src.take_error();
  auto dest = utils::path_security::validate_user_export_path(dest_path);
  if (!dest) return dest.take_error();
  // Opened before the target is touched, so a missing source cannot cost the user the old file.
  // The path is already resolved; a link found at its end now means the file was exchanged since,
  // and is refused.
  auto from = platform::fs::open_regular_file(*src, platform::fs::FinalLink::Refuse);
  if (!from) return err("Failed to copy PDF: " + from.error());
  auto copied = utils::atomic_write::replace_user_file(*dest, [&](int to) { return platform::fs::copy_all(from->fd(), to); });
  if (!copied) return err("Failed to copy PDF: " + copied.error());
  return {};
}

Result<void> write_latex_to_path(std::string path, std::string source) {
  auto target = utils::path_security::validate_user_export_path(path);
  if (!target) return target.take_error();
  // Compared in lower case, so "paper.TEX" is accepted.
  if (platform::text::ascii_lower(target->extension().string()) != ".tex") {
    return err("LaTeX export path must end with .tex");
  }
  // Text of nothing but white space is refused before it can replace an existing file. The
  // trimming serves this test only; the source is written unchanged.
  if (platform::text::trim(source).empty()) return err("No content to export");
  auto written = utils::atomic_write::replace_user_file(*target, source);
  if (!written) return err("Failed to write LaTeX file: " + written.error());
  return {};
}

Result<void> write_pdf_to_path(std::string path, std::string pdf_base64) {
  auto target = utils::path_security::validate_user_export_path(path);
  if (!target) return target.take_error();
  // Decoded completely before writing, so malformed input leaves an existing file alone.
  auto bytes = platform::base64::decode(pdf_base64);
  if (!bytes) return err("Invalid PDF base64: " + bytes.error());
  auto written = utils::atomic_write::replace_user_file(*target, *bytes);
  if (!written) return err("Failed to write PDF: " + written.error());
  return {};
}

}  // namespace latex::preview_files
