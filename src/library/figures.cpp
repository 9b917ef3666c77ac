/*
 * Answers which figures a library document has and what bytes one of them holds. Both paths check
 * the names they are given, build the manifest's path from the library's data directory, load the
 * manifest and take its folder as the place of the image files. The manifest is loaded afresh on
 * each call and nothing is kept between calls. The listing treats a missing manifest as an empty
 * answer, while the read of a single figure treats it as an error.
 */
#include "library/figures.h"

#include <filesystem>

#include "platform/base64.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "utils/path_security.h"
#include "utils/pdf_figures.h"
#include "vector_db/vector_db.h"

namespace library::figures {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

void write_json(std::string& out, const LibraryFigureInfo& v) {
  platform::json::ObjectWriter(out)
      .field("id", v.id)
      .field("page", v.page)
      .field("file", v.file)
      .field("mime", v.mime)
      .omittable("width", v.width)
      .omittable("height", v.height)
      .field("file_path", v.file_path)
      .end();
}

namespace {

bool blank(const std::string& s) { return platform::text::trim(s).empty(); }

// Refuses two dots anywhere, so "fig..1" is turned down as well as "../x".
bool unsafe_component(const std::string& s) {
  return s.find('/') != std::string::npos || s.find('\\') != std::string::npos || s.find("..") != std::string::npos;
}

// Something (a file, a folder, a dangling link) at the path.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The id is joined as given, and an absolute one would replace everything to its left, so callers
// check it with is_safe_path_component first.
Result<fs::path> manifest_path(const std::string& library_name, const std::string& document_id) {
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  return dir.value() / "figures" / document_id / utils::pdf_figures::kManifestName;
}

// Whether `p` lies under `base`, compared component by component.
bool lies_under(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  // The comparison is purely of text and resolves nothing: figures/p1/../p2/x.png begins with
  // figures/p1 yet names a file in p2, so dot components after the base are refused.
  for (; pi != p.end(); ++pi)
    if (*pi == ".." || *pi == ".") return false;
  return true;
}

}  // namespace

Result<std::vector<LibraryFigureInfo>> list_library_document_figures(const std::string& library_name,
                                                                    const std::string& document_id) {
  if (blank(library_name) || blank(document_id) || !utils::path_security::is_safe_path_component(document_id))
    return std::vector<LibraryFigureInfo>();
  auto path = manifest_path(library_name, document_id);
  if (!path) return path.take_error();
  // A dangling link counts as an entry here and goes on to load_manifest instead of passing for a
  // document without figures.
  if (!entry_exists(path.value())) return std::vector<LibraryFigureInfo>();
  auto manifest = utils::pdf_figures::load_manifest(path.value());
  if (!manifest) return manifest.take_error();
  const fs::path folder = path.value().parent_path();
  if (folder.empty()) return err("Invalid manifest path");
  std::vector<LibraryFigureInfo> out;
  for (const auto& rec : manifest.value().figures) {
    const fs::path file = folder / rec.file;
    // A record whose image is gone is passed over, so the list can be shorter than the manifest.
    if (!platform::fs::is_regular_file_at(file)) continue;
    // Where bytes were replaced, file_path no longer names the file on disk; reading a figure goes
    // by its id instead.
    out.push_back(LibraryFigureInfo{rec.id, rec.page, rec.file, rec.mime, rec.width, rec.height,
                                    platform::text::utf8_lossy(file.string())});
  }
  return out;
}

Result<std::string> read_library_figure_base64(const std::string& library_name, const std::string& document_id,
                                               const std::string& figure_id) {
  if (blank(library_name) || blank(document_id) || blank(figure_id) ||
      !utils::path_security::is_safe_path_component(document_id))
    return err("Invalid parameters");
  if (unsafe_component(figure_id)) return err("Invalid figure id");
  auto path = manifest_path(library_name, document_id);
  if (!path) return path.take_error();
  if (!entry_exists(path.value())) return err("No figures for this document");
  auto manifest = utils::pdf_figures::load_manifest(path.value());
  if (!manifest) return manifest.take_error();
  const fs::path folder = path.value().parent_path();
  if (folder.empty()) return err("Invalid manifest path");
  // Points into the manifest's own vector, so the manifest must outlive it. When an id occurs
  // twice, the first record wins.
  const utils::pdf_figures::FigureRecord* found = nullptr;
  for (const auto& rec : manifest.value().figures) {
    if (rec.id == figure_id) {
      found = &rec;
      break;
    }
  }
  if (found == nullptr) return err("Figure not found");
  const fs::path file = folder / found->file;
  // An absolute file name in the record would replace the folder in the join, so the joined path
  // is checked before anything is opened.
  if (!lies_under(file, folder)) return err("Invalid figure path");
  // The whole image is held in memory, and its Base64 text takes four characters for every three
  // bytes.
  auto bytes = platform::fs::read_regular_file(file, platform::fs::kNoSizeLimit);
  if (!bytes) return bytes.take_error();
  return platform::base64::encode(bytes.value());
}

}  // namespace library::figures
