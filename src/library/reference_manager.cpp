/*
 * Gathers folders that may hold a reference manager's attachments, counts the PDFs below each and
 * answers with the fullest one. Candidates come from fixed default places first and then from a
 * bounded walk below likely roots, which recognises folders by their name and by the files around
 * them. One permission flag is handed through the walk and the counting and is only ever raised,
 * so a refusal anywhere can still explain an empty result. The command resolves the user's folders
 * and runs the search as a blocking job.
 */
#include "library/reference_manager.h"

#include <cerrno>
#include <deque>
#include <limits>
#include <unordered_set>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "vector_db/library_paths.h"

namespace library::reference_manager {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::fs::EntryKind;
using platform::text::ascii_lower;
using platform::text::char_count;
using platform::text::equals_ignore_ascii_case;
using vector_db::library_paths::path_to_text_lossy;

void write_json(std::string& out, const ReferenceManagerFolderDiscovery& v) {
  platform::json::ObjectWriter(out)
      .field("status", v.status)
      .nullable("folder_path", v.folder_path)
      .field("pdf_count", v.pdf_count)
      .end();
}

namespace {

enum class Manager { Zotero, EndNote, NoteExpress };

// Folders are compared by their text with ASCII letters lower-cased.
std::string key_of(const fs::path& p) { return ascii_lower(path_to_text_lossy(p)); }

// A folder's listing; nothing when it cannot be listed, noting a refusal.
std::optional<platform::fs::DirListing> list_noting_refusal(const platform::fs::DirectoryLister& lister,
                                                             const fs::path& dir, bool& permission_denied) {
  platform::fs::DirListing listing = lister(dir);
  if (listing.error == 0) return listing;
  // Other errors, such as a root that does not exist, are dropped without a trace, since most
  // roots are guesses. The flag is never cleared here, so one refusal is remembered for the whole
  // search.
  if (listing.error == EACCES || listing.error == EPERM) permission_denied = true;
  return std::nullopt;
}

// A file name's extension (after the last dot; none for a name whose only
// dot leads), only when it is valid UTF-8.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "paper.PDF" gives "PDF", "a.tar.gz" gives "gz", "notes." gives an empty extension and ".pdf"
  // gives nothing. The result is a view into the name and must not outlive it.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!platform::text::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// The final component as valid UTF-8, or nothing.
std::optional<std::string> utf8_name(const fs::path& p) {
  std::string n = p.filename().native();
  if (n.empty() || !platform::text::is_valid_utf8(n)) return std::nullopt;
  return n;
}

// Decides by the folder's own name first and touches the disk only when that name fits. A name
// that is not valid UTF-8 never matches.
bool is_attachment_folder(Manager m, const fs::path& dir) {
  auto name = utf8_name(dir);
  if (!name) return false;
  switch (m) {
    case Manager::Zotero:
      // "storage" is a common name, so the folder counts only with the manager's database file
      // beside it.
      return *name == "storage" && platform::fs::is_regular_file_at(dir.parent_path() / "zotero.sqlite");
    case Manager::EndNote: {
      if (!equals_ignore_ascii_case(*name, "pdf")) return false;
      auto parent = utf8_name(dir.parent_path());
      // The length test comes first because the subtraction below would wrap around for a name
      // shorter than the five characters of ".data".
      if (!parent || parent->size() < 5 ||
          !equals_ignore_ascii_case(std::string_view(*parent).substr(parent->size() - 5), ".data")) {
        return false;
      }
      // For "Thesis.Data/PDF" the library name is "Thesis", and the file looked for is
      // "Thesis.enl" in the folder that holds "Thesis.Data".
      const std::string library = parent->substr(0, parent->size() - 5);
      return platform::fs::is_regular_file_at(dir.parent_path().parent_path() / (library + ".enl"));
    }
    case Manager::NoteExpress: {
      const std::string lower = ascii_lower(*name);
      if (char_count(lower) >= 12 && platform::text::ends_with(lower, ".attachments")) return true;
      // "FullText" alone does not point to a program, so "noteexpress" must appear somewhere in
      // the path, in any ASCII case.
      return lower == "fulltext" && key_of(dir).find("noteexpress") != std::string::npos;
    }
  }
  return false;
}

// Applied only to subfolders met during the walk. The roots themselves and the folders below a
// candidate being counted are not tested against this list.
bool is_skipped_folder_name(std::string_view name) {
  const std::string lower = ascii_lower(platform::text::utf8_lossy(name));
  for (const char* skip : {".git", "target", ".trash", ".cache", "library", "node_modules"}) {
    if (lower == skip) return true;
  }
  return false;
}

// A breadth-first walk below the roots that collects attachment folders
// (not entered) and, for EndNote, the PDF folder beside each library file.
std::vector<fs::path> collect_named_candidates(Manager m, const std::vector<fs::path>& roots,
                                               const platform::fs::DirectoryLister& lister,
                                               bool& permission_denied) {
  std::deque<std::pair<fs::path, int>> queue;
  for (const auto& r : roots) queue.emplace_back(r, 0);
  std::unordered_set<std::string> visited;
  std::vector<fs::path> found;
  std::size_t taken = 0;
  while (!queue.empty() && taken < kMaxWalkEntries) {
    auto [dir, depth] = std::move(queue.front());
    queue.pop_front();
    // Every entry taken from the queue counts towards the limit, including the repeats dropped on
    // the next line, so the loop ends even when the roots overlap.
    ++taken;
    // Roots may lie inside each other: Documents/EndNote is queued as a root and met again as a
    // child of Documents. The first visit, at the smaller depth, is the one that counts.
    if (!visited.insert(key_of(dir)).second) continue;
    if (is_attachment_folder(m, dir)) {
      found.push_back(std::move(dir));
      continue;
    }
    // This follows the attachment test on purpose of order: children of a folder at depth 4 are
    // queued at depth 5, where they can still be recognised as candidates but are no longer
    // listed.
    if (depth > kMaxListedDepth) continue;
    auto listing = list_noting_refusal(lister, dir, permission_denied);
    if (!listing) continue;
    for (const auto& e : listing->entries) {
      if (e.read_error != 0 || !e.kind) continue;
      if (*e.kind == EntryKind::Regular && m == Manager::EndNote) {
        auto ext = extension_of(e.name);
        if (ext && equals_ignore_ascii_case(*ext, "enl")) {
          // "Thesis.enl" without its three-letter extension is "Thesis.", which gives
          // "Thesis.Data". The path is added without checking that it exists; the caller drops
          // those that are not directories.
          std::string data = e.name.substr(0, e.name.size() - ext->size()) + "Data";
          found.push_back(dir / data / "PDF");
        }
      } else if (*e.kind == EntryKind::Directory && !is_skipped_folder_name(e.name)) {
        queue.emplace_back(dir / e.name, depth + 1);
      }
    }
  }
  return found;
}

// Walks the whole tree below the folder with a stack, with no limit on depth. After
// kMaxCountedFolders folders, including those that could not be listed, it stops and returns the
// count reached so far.
std::uint32_t count_pdfs(const fs::path& folder, const platform::fs::DirectoryLister& lister,
                         bool& permission_denied) {
  std::uint32_t count = 0;
  std::vector<fs::path> stack{folder};
  std::size_t listed = 0;
  while (!stack.empty() && listed < kMaxCountedFolders) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    ++listed;
    auto listing = list_noting_refusal(lister, dir, permission_denied);
    if (!listing) continue;
    for (const auto& e : listing->entries) {
      if (e.read_error != 0 || !e.kind) continue;
      if (*e.kind == EntryKind::Directory) {
        stack.push_back(dir / e.name);
      } else if (*e.kind == EntryKind::Regular) {
        auto ext = extension_of(e.name);
        // The count stays at the largest 32-bit value instead of wrapping to 0, which would make
        // the fullest folder lose.
        if (ext && equals_ignore_ascii_case(*ext, "pdf") && count < std::numeric_limits<std::uint32_t>::max()) {
          ++count;
        }
      }
    }
  }
  return count;
}

}  // namespace

ReferenceManagerFolderDiscovery discover_reference_manager_folder(const std::string& manager, const fs::path& home,
                                                                  const std::optional<fs::path>& documents,
                                                                  const std::optional<fs::path>& desktop,
                                                                  const platform::fs::DirectoryLister& lister) {
  // Left unset because each branch below either sets it or returns.
  Manager m;
  std::vector<fs::path> fixed, roots;
  if (manager == "zotero") {
    m = Manager::Zotero;
    // Fixed places skip the attachment test, so this folder is counted even without a database
    // file beside it.
    fixed.push_back(home / "Zotero" / "storage");
    if (documents) fixed.push_back(*documents / "Zotero" / "storage");
    roots.push_back(home / "Zotero");
    if (documents) roots.push_back(*documents / "Zotero");
  } else if (manager == "endnote") {
    m = Manager::EndNote;
    roots.push_back(home / "EndNote");
    if (documents) {
      roots.push_back(*documents / "EndNote");
      roots.push_back(*documents);
    }
    if (desktop) roots.push_back(*desktop);
  } else if (manager == "noteexpress") {
    m = Manager::NoteExpress;
    if (documents) {
      fixed.push_back(*documents / "NoteExpress" / "Libraries" / "FullText");
      fixed.push_back(*documents / "NoteExpress" / "FullText");
    }
    roots.push_back(home / "NoteExpress");
    if (documents) {
      roots.push_back(*documents / "NoteExpress");
      roots.push_back(*documents);
    }
  } else {
    return {"unsupported_manager", std::nullopt, 0};
  }

  bool permission_denied = false;
  // The fixed places stay in front, and since ties keep the earlier folder, they win over an
  // equally full folder found by the walk.
  std::vector<fs::path> candidates = fixed;
  for (auto& f : collect_named_candidates(m, roots, lister, permission_denied)) candidates.push_back(std::move(f));

  std::unordered_set<std::string> seen;
  bool examined = false;
  std::optional<fs::path> best;
  std::uint32_t best_count = 0;
  for (const auto& c : candidates) {
    if (!platform::fs::is_directory_at(c)) continue;
    // The walk often finds a fixed place again; each folder is counted once under its lower-cased
    // path.
    if (!seen.insert(key_of(c)).second) continue;
    const std::uint32_t n = count_pdfs(c, lister, permission_denied);
    examined = true;
    // Equal counts keep the earlier folder; a folder without PDFs never wins.
    if (n > best_count) {
      best = c;
      best_count = n;
    }
  }
  // The order sets what is reported: any PDF found outweighs a refusal elsewhere, and a refusal is
  // named only when no candidate was a directory at all.
  if (best) return {"found", path_to_text_lossy(*best), best_count};
  if (examined) return {"no_local_pdfs", std::nullopt, 0};
  if (permission_denied) return {"permission_denied", std::nullopt, 0};
  return {"not_found", std::nullopt, 0};
}

Result<ReferenceManagerFolderDiscovery> find_reference_manager_pdf_folder(app::AppHandle app, std::string manager) {
  const app::Host* host = app.host();
  if (host == nullptr) return err("Could not determine the user home folder: no application host");
  auto home = host->home_dir();
  if (!home) return err("Could not determine the user home folder: " + home.error());
  std::optional<fs::path> documents, desktop;
  // Only the home folder is required. When one of these two cannot be resolved, the places below
  // it are left out of the search.
  if (auto d = host->documents_dir()) documents = *d;
  if (auto d = host->desktop_dir()) desktop = *d;
  const std::string lowered = ascii_lower(manager);
  // The job refers to locals of this function, which is sound only as long as run_blocking returns
  // after the job has ended.
  auto joined = platform::runtime::run_blocking(
      [&] { return discover_reference_manager_folder(lowered, *home, documents, desktop); });
  if (!joined) return err("Reference manager folder search failed: " + joined.error());
  return std::move(joined).value();
}

}  // namespace library::reference_manager
