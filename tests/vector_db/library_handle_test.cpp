// The library index handle: loading or staying on disk by the memory
// threshold, counting, copies sharing state, and the folder-import append mode.

#include <gtest/gtest.h>

#include <functional>
#include <shared_mutex>

#include "registry_support.h"
#include "vector_db/library_handle.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
namespace vdb = vector_db;
using vtest::ScopedEnv;

// Loading is lazy: a handle made by with_db_path holds no chunks until ensure_loaded() or count()
// needs them. The tests therefore pair a call on the handle with in_memory(), which tells whether
// that call brought the chunks in or left them on disk.
class Handle : public vtest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    app::set_app_data_dir(data());  // the disk-only notice also goes to logs/app.log
  }
  // Reads the size of the map directly under a shared lock, so looking does not itself trigger a
  // load. Replacing it with h.count() would hide the difference between a loaded library and one
  // counted on disk.
  static std::size_t in_memory(const vdb::VectorDB& h) {
    std::shared_lock lock(h.chunks().lock);
    return h.chunks().chunks.size();
  }
  // A failed count is recorded as a test failure before 0 is returned, so a test that expects 0
  // cannot pass by way of an error.
  static std::uint64_t count(const vdb::VectorDB& h) {
    auto r = h.count();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : 0;
  }
  std::string app_log_text() const { return vtest::read_text(data() / "logs" / "app.log"); }
};

TEST_F(Handle, InMemoryHandleHasNothingToLoad) {
  vdb::VectorDB h;
  ASSERT_TRUE(h.ensure_loaded().ok());
  EXPECT_EQ(count(h), 0u);
  {
    // The braces end the exclusive hold before count(h) runs, so the count is free to lock the
    // same map.
    std::unique_lock lock(h.chunks().lock);
    h.chunks().chunks.insert_or_assign("c1", vtest::make_chunk("c1", "d1", {1.0f}));
  }
  EXPECT_EQ(count(h), 1u);
  EXPECT_FALSE(h.disk_only());
}

// count: a library above the threshold is counted on disk without loading
// it; one at the threshold is loaded and counted in memory.
TEST_F(Handle, CountAtTheDefaultThreshold) {
  // A null value leaves the variable without a setting, so the built-in limit of 50000 applies
  // whatever the environment of the test run holds.
  ScopedEnv env("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", nullptr);
  make_library(lib_db("at"), 50000);
  make_library(lib_db("above"), 50001);
  auto at = vdb::VectorDB::with_db_path(lib_db("at"));
  auto above = vdb::VectorDB::with_db_path(lib_db("above"));

  EXPECT_EQ(count(above), 50001u);
  EXPECT_TRUE(above.disk_only());
  // Checked after count() and disk_only(), so it shows that neither of them pulled the 50001 rows
  // into the map.
  EXPECT_EQ(in_memory(above), 0u);

  EXPECT_EQ(count(at), 50000u);
  EXPECT_FALSE(at.disk_only());
  EXPECT_EQ(in_memory(at), 50000u);

  // Counted in memory from now on: a row added behind its back is not seen.
  vtest::exec(lib_db("at"), "DELETE FROM vector_chunks WHERE id = 'c1'");
  EXPECT_EQ(count(at), 50000u);
  EXPECT_EQ(count(above), 50001u);
  const std::string notice = "[vector_db] disk_only_chunks=true (50001 chunks >= threshold 50000) path=" +
                             lib_db("above").string();
  EXPECT_NE(app_log_text().find(notice), std::string::npos);
}

// Staying on disk is not a final decision. With a limit of 5, six chunks keep the library on disk;
// after one row is deleted five remain, which is no longer above the limit, and the next
// ensure_loaded() fills the map.
TEST_F(Handle, ALibraryThatShrankIsLoadedOnItsNextUse) {
  ScopedEnv env("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "5");
  make_library(lib_db("lib"), 6);
  auto h = vdb::VectorDB::with_db_path(lib_db("lib"));
  ASSERT_TRUE(h.ensure_loaded().ok());
  ASSERT_TRUE(h.disk_only());
  vtest::exec(lib_db("lib"), "DELETE FROM vector_chunks WHERE id = 'c1'");
  ASSERT_TRUE(h.ensure_loaded().ok());
  EXPECT_FALSE(h.disk_only());
  EXPECT_EQ(in_memory(h), 5u);
}

TEST_F(Handle, CountDuringAFolderImportIsTheStoredCount) {
  make_library(lib_db("lib"), 3);
  // Three chunks would fit in memory, so the stored flag alone is what keeps the handle disk-only
  // here. It is set before the handle exists, so the first use already finds it.
  ASSERT_TRUE(vdb::storage::set_folder_import_in_progress(lib_db("lib"), true).ok());
  auto h = vdb::VectorDB::with_db_path(lib_db("lib"));
  EXPECT_EQ(count(h), 3u);
  EXPECT_TRUE(h.disk_only());
  EXPECT_EQ(in_memory(h), 0u);
  vtest::exec(lib_db("lib"), "DELETE FROM vector_chunks WHERE id = 'c1'");
  // Unlike a loaded library, the handle goes back to the file for each count, so the deleted row
  // shows at once.
  EXPECT_EQ(count(h), 2u);
}

// A loaded library does not read its folder-import flag again until the
// file has a commit, from whichever connection: the flag set then makes the
// handle (and its copies) disk-only at the next use; another commit leaves
// it in memory.
TEST_F(Handle, TheImportFlagIsSeenAtTheFirstUseAfterTheCommitThatSetsIt) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> commit;
    bool disk_only;
  };
  // The first case is the control: a commit that has nothing to do with the flag must not push a
  // loaded library out to disk. An ASSERT inside these lambdas leaves only the lambda, so the
  // checks after commit(db) still run.
  const Change changes[] = {
      {"another key", [](const fs::path& db) { ASSERT_TRUE(vdb::storage::set_library_kv(db, "other", "1").ok()); },
       false},
      {"the flag, through the storage", [](const fs::path& db) {
         ASSERT_TRUE(vdb::storage::set_folder_import_in_progress(db, true).ok());
       }, true},
      {"the flag, by plain SQL", [](const fs::path& db) {
         // Writing the row without the storage functions shows that the change is noticed from the
         // database file itself, not from a note the setter leaves in the process.
         vtest::exec(db, "INSERT OR REPLACE INTO library_kv (key, value) VALUES ('folder_import_in_progress', '1')");
       }, true},
  };
  for (const Change& c : changes) {
    // The distance of c from the start of the array gives 0, 1 and 2, hence a separate database
    // per case. It works because c is a reference; a copy would not lie in the array.
    const fs::path db = lib_db(std::string("lib-") + std::to_string(&c - changes));
    make_library(db, 3);
    auto h = vdb::VectorDB::with_db_path(db);
    const auto copy = h;
    // Repeated uses make sure the flag has been read and the library has settled in memory before
    // the commit under test.
    for (int warm = 0; warm < 3; ++warm) ASSERT_TRUE(h.ensure_loaded().ok());
    ASSERT_FALSE(h.disk_only()) << c.what;
    ASSERT_EQ(in_memory(h), 3u);
    c.commit(db);
    // The copy makes the first use after the commit, and h is checked before it is used again. The
    // new state must therefore reach h through what the two share.
    ASSERT_TRUE(copy.ensure_loaded().ok());
    EXPECT_EQ(h.disk_only(), c.disk_only) << c.what;
    ASSERT_TRUE(h.ensure_loaded().ok());
    EXPECT_EQ(h.disk_only(), c.disk_only) << c.what;
  }
}

TEST_F(Handle, MissingDatabaseFileIsCreatedEmptyAndNothingLoads) {
  auto h = vdb::VectorDB::with_db_path(lib_db("new"));
  ASSERT_TRUE(h.ensure_loaded().ok());
  EXPECT_FALSE(h.disk_only());
  EXPECT_EQ(count(h), 0u);
}

TEST_F(Handle, CopiesShareMapAndFlags) {
  make_library(lib_db("lib"), 4);
  auto original = vdb::VectorDB::with_db_path(lib_db("lib"));
  vdb::VectorDB copy = original;
  ASSERT_TRUE(copy.ensure_loaded().ok());
  EXPECT_EQ(in_memory(original), 4u) << "the copy's load is the original's";

  // Taken before the append mode starts, to show that an existing copy sees both the emptied map
  // and the mode, not just copies made later.
  vdb::VectorDB before_prepare = original;
  ASSERT_TRUE(original.prepare_for_folder_import_append().ok());
  EXPECT_EQ(in_memory(before_prepare), 0u);
  EXPECT_TRUE(before_prepare.folder_import_append());
  // In append mode ensure_loaded() succeeds without refilling the map, although four chunks would
  // otherwise be loaded.
  ASSERT_TRUE(before_prepare.ensure_loaded().ok());
  EXPECT_TRUE(copy.disk_only()) << "append mode acts disk-only for every copy";

  ASSERT_TRUE(copy.remove_chunks_for_document("nope").ok());
  EXPECT_EQ(copy.db_path(), original.db_path());
  // Compares the pointers, not the contents: both handles must use the very same document map, or
  // a change through one would be lost to the other.
  EXPECT_EQ(copy.document_store().documents().get(), original.document_store().documents().get());
}

TEST_F(Handle, RemoveChunksForDocumentLeavesTheDatabase) {
  make_library(lib_db("lib"), 14);  // documents d0..d6, two chunks each
  auto h = vdb::VectorDB::with_db_path(lib_db("lib"));
  ASSERT_TRUE(h.ensure_loaded().ok());
  ASSERT_TRUE(h.remove_chunks_for_document("d3").ok());
  EXPECT_EQ(in_memory(h), 12u);
  {
    std::shared_lock lock(h.chunks().lock);
    for (const auto& [id, c] : h.chunks().chunks) EXPECT_NE(c.document_id, "d3") << id;
  }
  // An unknown document is a success that changes nothing, so callers need not check first.
  ASSERT_TRUE(h.remove_chunks_for_document("d99").ok());
  EXPECT_EQ(in_memory(h), 12u);
  // Removal touches the map alone: 14 rows stay stored while 12 chunks are in memory. Deleting the
  // rows is a separate step.
  EXPECT_EQ(vtest::query_int(lib_db("lib"), "SELECT COUNT(*) FROM vector_chunks"), 14);
}

TEST_F(Handle, FinishFolderImportDecidesAfreshAndBumpsTheGeneration) {
  // With a limit of 10, the library of 3 must come back to memory after the import and the library
  // of 11 must stay on disk.
  ScopedEnv env("VORELLE_VECTOR_CHUNKS_MEMORY_MAX", "10");
  for (int chunks : {3, 11}) {
    SCOPED_TRACE(chunks);
    fs::path db = lib_db("lib" + std::to_string(chunks));
    make_library(db, chunks);
    // A known starting value makes the bump visible: 7 has to become 8 when the import finishes.
    ASSERT_TRUE(vdb::storage::set_library_kv(db, "index_generation", "7").ok());
    auto h = vdb::VectorDB::with_db_path(db);
    ASSERT_TRUE(h.prepare_for_folder_import_append().ok());
    ASSERT_TRUE(h.ensure_loaded().ok());
    ASSERT_TRUE(h.disk_only());

    auto r = h.finish_folder_import_append();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(h.folder_import_append());
    EXPECT_EQ(h.disk_only(), chunks > 10);
    // Finishing settles whether the library may be loaded but does not load it, so the map is
    // empty for both sizes until the ensure_loaded() below.
    EXPECT_EQ(in_memory(h), 0u);
    EXPECT_EQ(*vdb::storage::get_library_kv(db, "index_generation"), "8");

    ASSERT_TRUE(h.ensure_loaded().ok());
    EXPECT_EQ(in_memory(h), chunks > 10 ? 0u : static_cast<std::size_t>(chunks));
  }
}

TEST_F(Handle, FinishWithoutDatabaseFileOpensNothing) {
  make_library(lib_db("lib"), 3);
  auto h = vdb::VectorDB::with_db_path(lib_db("lib"));
  ASSERT_TRUE(h.ensure_loaded().ok());
  ASSERT_TRUE(h.prepare_for_folder_import_append().ok());
  {
    // The map was emptied by prepare_for_folder_import_append(), so a stray chunk is put in to
    // make the clearing at the end of the import observable.
    std::unique_lock lock(h.chunks().lock);
    h.chunks().chunks.insert_or_assign("x", vtest::make_chunk("x", "d", {1.0f}));
  }
  // SQLite may keep -wal and -shm files beside the database. fs::remove just returns false for one
  // that is not there, so the loop works in either case.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(lib_db("lib").string() + suffix);
  ASSERT_TRUE(h.finish_folder_import_append().ok());
  EXPECT_FALSE(h.folder_import_append());
  EXPECT_EQ(in_memory(h), 0u);
  // Opening a missing path with SQLite normally creates the file, so its absence shows that no
  // connection was opened.
  EXPECT_FALSE(fs::exists(lib_db("lib")));
}

TEST_F(Handle, FinishReportsAFailedBumpAndStillEndsTheAppendMode) {
  fs::path db = lib_db("lib");
  make_library(db, 2);
  // The value is 2^64 - 1, the largest 64-bit unsigned number. One more would wrap to 0, so the
  // bump must report an error and leave the stored text as it was.
  ASSERT_TRUE(vdb::storage::set_library_kv(db, "index_generation", "18446744073709551615").ok());
  auto h = vdb::VectorDB::with_db_path(db);
  ASSERT_TRUE(h.prepare_for_folder_import_append().ok());
  auto r = h.finish_folder_import_append();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "candidate cache index generation exhausted");
  // The mode ends even on failure; otherwise this handle and its copies would stay disk-only after
  // the import is over.
  EXPECT_FALSE(h.folder_import_append());
  EXPECT_EQ(*vdb::storage::get_library_kv(db, "index_generation"), "18446744073709551615") << "rolled back";
}

}  // namespace
