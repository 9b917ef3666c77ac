// The demo document and its images.

#include <gtest/gtest.h>

#include "cold_start/documents.h"
#include "stories_db/document_assets.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace cd = cold_start::documents;
using ctest_support::capture_stderr;
using ctest_support::ColdStartTest;
using ctest_support::contains;
using testing_support::read_file;
using testing_support::write_file;

constexpr const char* kDemoText =
    "\\section{Demo}\nSee \\includegraphics[width=3cm]{assets/fig.png} and assets/fig.png again.\n";

class DemoDocument : public ColdStartTest {
 protected:
  // Expects success even where creation goes wrong: a missing template, a refused title and a
  // failed image copy are reported on stderr only, so the returned text is what a test has to
  // examine.
  std::string run() {
    std::string err;
    auto r = capture_stderr([&] { return cd::ensure_cold_start_documents(app()); }, err);
    EXPECT_TRUE(r.ok());
    return err;
  }
  // A failed listing is recorded as a test failure and then read as an empty list, so callers can
  // check the size.
  std::vector<stories_db::StoryListItem> stories() {
    auto s = stories_db::list_stories();
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : std::vector<stories_db::StoryListItem>{};
  }
  fs::path images(const std::string& id) { return *stories_db::document_assets::document_assets_dir(id); }
};

TEST_F(DemoDocument, CreatedWithItsTextTitleAndImages) {
  write_file(t() / "documents/Demo.txt", kDemoText);
  write_file(t() / "documents/assets/fig.png", "PNG");
  const std::string err = run();
  auto list = stories();
  ASSERT_EQ(list.size(), 1u);
  const std::string id = list[0].id;
  auto row = stories_db::get_story(id);
  // Two checks, because the query can succeed without finding a row; both must hold before the
  // double dereference below.
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->title, "Demo");
  EXPECT_EQ((*row)->content, kDemoText);
  EXPECT_EQ(read_file(images(id) / "fig.png"), "PNG");
  EXPECT_TRUE(contains(err, "[cold_start] copied 1 demo asset(s) for document " + id + "\n")) << err;
  EXPECT_TRUE(contains(err, "[cold_start] created Demo document " + id + "\n"));

  // Once a document exists, nothing more is made.
  EXPECT_EQ(run(), "[cold_start] skip documents (already have 1 document/s)\n");
  EXPECT_EQ(stories().size(), 1u);
}

// A failure after the document row went in leaves no "Untitled" document
// behind, and no pictures of it, so the next start makes the demo document
// again.
TEST_F(DemoDocument, AFailureLeavesNoHalfMadeDocument) {
  write_file(t() / "documents/Demo.txt", kDemoText);
  write_file(t() / "documents/assets/fig.png", "PNG");
  // SQLite refuses a trigger on a table that does not exist, so the store is used once before the
  // trigger on stories is made.
  ASSERT_TRUE(stories_db::list_stories().ok());
  {
    // The block ends the connection's life before run() works on the same database.
    auto conn = stories_db::get_connection();
    ASSERT_TRUE(conn.ok());
    // Refuses the renaming, which alone leaves the content as it is.
    ASSERT_TRUE(conn->execute_batch("CREATE TRIGGER no_demo BEFORE UPDATE ON stories WHEN OLD.content = NEW.content "
                                    "BEGIN SELECT RAISE(ABORT, 'title refused'); END;")
                    .ok());
  }
  // The row goes in and the trigger then aborts the title update; its RAISE text comes back as the
  // tail of the logged line.
  const std::string err = run();
  EXPECT_TRUE(contains(err, "[cold_start] failed to create Demo document: Failed to update story title: title refused\n"))
      << err;
  EXPECT_TRUE(stories().empty());
  // is_empty throws on a missing path, so this needs the shared images folder to be there and the
  // document's own folder in it to be gone.
  EXPECT_TRUE(fs::is_empty(a() / "assets/images"));

  {
    auto conn = stories_db::get_connection();
    ASSERT_TRUE(conn->execute_batch("DROP TRIGGER no_demo").ok());
  }
  // A leftover row would turn this run into a skip, since one existing document is enough to stop
  // the creation.
  EXPECT_TRUE(contains(run(), "[cold_start] created Demo document "));
  ASSERT_EQ(stories().size(), 1u);
  EXPECT_EQ(stories()[0].title, "Demo");
  EXPECT_EQ(read_file(images(stories()[0].id) / "fig.png"), "PNG");
}

TEST_F(DemoDocument, NoTemplateTextNoDocument) {
  EXPECT_TRUE(contains(run(), "[cold_start] demo document template not found at " +
                                  (t() / "documents/Demo.txt").string() + "\n"));
  EXPECT_TRUE(stories().empty());
}

TEST_F(DemoDocument, AFailingImageCopyKeepsTheDocument) {
  write_file(t() / "documents/Demo.txt", kDemoText);
  write_file(t() / "documents/assets/fig.png", "PNG");
  // No folder can be created below a regular file, so the image copy fails while the database
  // still works.
  write_file(a() / "assets", "a file where the image folders go");
  const std::string err = run();
  auto list = stories();
  ASSERT_EQ(list.size(), 1u);
  // Unlike a refused title, a failed picture copy does not undo the document: the row stays and
  // still gets its title.
  EXPECT_EQ(list[0].title, "Demo");
  EXPECT_TRUE(contains(err, "[cold_start] failed to copy demo document assets: Failed to create demo assets dir "))
      << err;
  EXPECT_TRUE(contains(err, "[cold_start] created Demo document " + list[0].id));
}

class DemoAssets : public ColdStartTest {
 protected:
  const std::string id = "doc-1";
  fs::path demo() const { return t() / "documents/Demo.txt"; }
  fs::path images() const { return a() / "assets/images" / id; }
  platform::Result<std::uint32_t> copy(std::string_view text, std::string& err) {
    return capture_stderr([&] { return cd::copy_demo_document_assets(t(), demo(), text, id); }, err);
  }
  std::vector<std::string> copied() const {
    std::vector<std::string> out;
    // directory_iterator throws on a missing folder, and the copy creates none when there is
    // nothing to copy.
    if (!fs::exists(images())) return out;
    for (const auto& e : fs::directory_iterator(images())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DemoAssets, TheFirstFolderWithFilesIsTakenWhole) {
  write_file(t() / "documents/assets/a.png", "a");
  write_file(t() / "documents/assets/b.jpg", "b");
  fs::create_directories(t() / "documents/assets/sub");
  write_file(t() / "documents/assets/sub/c.png", "c");
  write_file(t() / "documents/Demo.assets/d.png", "d");
  std::string err;
  // documents/assets comes before documents/Demo.assets and supplies a.png and b.jpg, so the count
  // is 2: c.png lies in a sub-folder, and d.png is in a folder that is no longer needed. The empty
  // text shows that files are taken without any reference to them.
  auto r = copy("", err);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(copied(), (std::vector<std::string>{"a.png", "b.jpg"}));
}

TEST_F(DemoAssets, AnEmptyFolderPassesToTheNext) {
  fs::create_directories(t() / "documents/assets");
  write_file(t() / "documents/Demo.assets/d.png", "d");
  std::string err;
  auto r = copy("", err);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(copied(), (std::vector<std::string>{"d.png"}));
}

// The folder pass has taken any file lying directly in an asset folder, so
// what the references name is then missing; each name is reported once, and
// a reference inside braces ends at the brace.
TEST_F(DemoAssets, ReferencesWithoutFilesAreReportedOnceEach) {
  fs::create_directories(t() / "assets/sub");
  std::string err;
  // Three references but two names: the bare fig.png repeats the first one, and other.png ends at
  // the closing brace, so the x after it does not join the name.
  auto r = copy("\\includegraphics{assets/fig.png}\nassets/fig.png\n\\includegraphics[w]{assets/other.png}x", err);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 0u);
  EXPECT_TRUE(copied().empty());
  EXPECT_EQ(err,
            "[cold_start] demo asset referenced but not found: fig.png\n"
            "[cold_start] demo asset referenced but not found: other.png\n");
}

TEST_F(DemoAssets, AReferenceNeverReachesOutsideTheAssetFolders) {
  write_file(t() / "secret.png", "secret");
  write_file(t() / "assets/sub/x.png", "x");
  std::string err;
  // From the assets folder, ../secret.png would reach the file written above. sub/x.png exists
  // too, but a reference has to be a plain file name, so neither it nor the backslash form is
  // copied.
  auto r = copy("\\includegraphics{assets/../secret.png} assets/sub/x.png assets/..\\secret.png", err);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 0u);
  EXPECT_TRUE(copied().empty());
  EXPECT_TRUE(contains(err, "demo asset reference ignored (not a file name): ../secret.png")) << err;
}

TEST_F(DemoAssets, NothingAnywhereCopiesNothing) {
  std::string err;
  auto r = copy("no images", err);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0u);
  EXPECT_FALSE(fs::exists(images()));
}

}  // namespace
