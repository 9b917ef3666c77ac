/*
 * Stores and inspects a library's paper summaries and keeps count of the folder imports running on
 * it. The count lives in a process-wide table by library name: creating a
 * FolderImportChunkPolicyGuard raises it, finishing lowers it, and the guard that brings it to
 * zero ends the append mode and clears the stored flag, unless the library was deleted.
 * first_note_of_import uses the same table and lock, so what it remembers lasts exactly as long as
 * the overlapping imports do.
 */
#include "library/import/enrichment.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "platform/fs.h"
#include "platform/text.h"
#include "vector_db/lock_order.h"
#include "vector_db/storage.h"
#include "vector_db/vector_db.h"

namespace library::import::enrichment {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;

Result<fs::path> merge_summary_into_info_json(const std::string& library_name, const std::string& key,
                                              DocumentSummary summary) {
  // The lambda moves the summary out, so it can serve one call only; a second would store a
  // moved-from value.
  return library::info_json::update_summaries(
      library_name, [&](library::info_json::SummaryMap& m) { m.insert_or_assign(key, std::move(summary)); });
}

Result<std::vector<std::string>> list_info_json_paths_missing_cited_by_count(const std::string& library_name) {
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return dir.take_error();
  const fs::path file = *dir / library::info_json::kInfoJsonFile;
  if (!platform::fs::metadata_readable(file)) return err("info.json not found: " + file.string());
  auto text = library::info_json::read_summary_text(file);
  if (!text) return err("Read info.json: " + text.error());
  auto parsed = platform::json::parse_with_position(*text);
  if (!parsed) return err("Parse info.json: " + parsed.error());
  if (!parsed->is_object()) return err("Parse info.json: " + platform::json::invalid_type(*parsed, "a map").message);

  // A key given twice counts with its later value.
  std::map<std::string, const platform::json::Value*> by_key;
  // The map holds pointers into the parsed document, which must stay alive and unchanged until the
  // loop below is done.
  for (const auto& [key, value] : parsed->as_object()) by_key[key] = &value;
  std::vector<std::string> out;
  for (const auto& [key, value] : by_key) {
    // An entry that is not an object has no title to search by and is skipped, not reported as an
    // error.
    const platform::json::Value* title = value->is_object() ? value->find("title") : nullptr;
    if (title == nullptr || !title->is_string() || platform::text::trim(title->as_string()).empty()) continue;
    const platform::json::Value* count = value->find("cited_by_count");
    // Non-negative integers are the only kind UInt holds.
    if (count != nullptr && count->kind() == platform::json::Value::Kind::UInt) continue;
    out.push_back(key);
  }
  return out;  // std::map already yields byte order
}

std::string failed_summary_file_text(const library::info_json::SummaryFileError& e) {
  using Step = library::info_json::SummaryFileError::Step;
  switch (e.step) {
    case Step::Read:
      return "Failed to read info.json: " + e.cause;
    case Step::Parse:
      return "Failed to parse info.json: " + e.cause;
    case Step::Write:
      break;
  }
  return "Failed to write info.json: " + e.cause;
}

namespace {

// The live guards of one library. Its lock is held while a guard is counted
// in or out and while the last one finishes, so a new import's guard never
// sees its flag cleared by an older import that ends at the same moment.
struct LibraryGuards {
  std::mutex lock;
  int live = 0;
  std::set<std::string, std::less<>> notes_said;  // while imports run
};

// Entries are never removed, so every guard of a name meets the same object and count. The table's
// mutex covers only the lookup; callers take the entry's own lock afterwards. Both statics are
// left undestroyed, which keeps them usable while the process exits.
std::shared_ptr<LibraryGuards> guards_of(const std::string& library_name) {
  static std::mutex* m = new std::mutex();
  static auto* by_name = new std::map<std::string, std::shared_ptr<LibraryGuards>>();
  std::lock_guard hold(*m);
  auto& slot = (*by_name)[library_name];
  if (!slot) slot = std::make_shared<LibraryGuards>();
  return slot;
}

}  // namespace

FolderImportChunkPolicyGuard::FolderImportChunkPolicyGuard(std::string library_name, fs::path db_path)
    : library_name_(std::move(library_name)), db_path_(std::move(db_path)) {
  // Uses the member because the parameter has already been moved from.
  auto guards = guards_of(library_name_);
  std::lock_guard hold(guards->lock);
  ++guards->live;
}

FolderImportChunkPolicyGuard::~FolderImportChunkPolicyGuard() { finish(); }

void FolderImportChunkPolicyGuard::finish() {
  // Makes the destructor harmless after an explicit call, which would otherwise lower the count
  // twice. The flag is read before the lock is taken, so one guard must not be finished from two
  // threads at once.
  if (finished_) return;
  finished_ = true;
  auto guards = guards_of(library_name_);
  std::lock_guard hold(guards->lock);
  --guards->live;
  // The notes are cleared and the count lowered before the deletion check, so a library deleted
  // during its import leaves no stale count behind for a later one of the same name.
  if (guards->live == 0) guards->notes_said.clear();
  if (vector_db::is_library_deleted(library_name_)) {
    std::string line = "[import] skip FolderImportChunkPolicyGuard finish; library deleted: " + library_name_ + "\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
  // With two overlapping imports the first to finish lowers the count from 2 to 1 and stops here;
  // the second reaches 0 and goes on.
  if (guards->live > 0) return;  // another import of the library still runs
  {
    // The registry lock is taken while the guards' lock is held, so code that holds the registry
    // lock must not create or finish a guard. The block releases the registry before the database
    // is written.
    auto manager = vector_db::get_vector_db_manager();
    std::shared_lock lock(manager->lock);
    vector_db::lock_order::Hold mark(vector_db::lock_order::Rank::Registry, vector_db::lock_order::Mode::Read);
    auto it = manager->libraries.find(library_name_);
    // A library without a registered handle has no append mode to end, but its flag is still
    // cleared below.
    if (it != manager->libraries.end()) (void)it->second.finish_folder_import_append();
  }
  (void)vector_db::storage::set_folder_import_in_progress(db_path_, false);
}

bool first_note_of_import(const std::string& library_name, std::string_view note) {
  auto guards = guards_of(library_name);
  std::lock_guard hold(guards->lock);
  // Nothing is recorded here, since only a finishing guard empties the set and the note would
  // otherwise be silenced in the next import.
  if (guards->live == 0) return true;
  return guards->notes_said.emplace(note).second;
}

}  // namespace library::import::enrichment
