// Finding a reference manager's PDF folder on disk.

#include "library/reference_manager.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace rm = library::reference_manager;
using testing_support::TempDir;

// Checks how a reference manager's PDF folder is found, using real folders in a temporary tree.
// Each test fills a Tree, whose home holds Documents and Desktop, and find() runs the discovery on
// it and returns the answer as JSON with the home path shortened to "~". That string is compared
// with found() or with one of the constants for the other statuses. The directory lister can be
// replaced, which is how refused folders are simulated. The last test runs the program itself and
// so covers the command's own handling of HOME and of the name.
struct Tree {
  TempDir t;
  fs::path home() const { return t / "home"; }
  fs::path docs() const { return t / "home" / "Documents"; }
  fs::path desk() const { return t / "home" / "Desktop"; }
  Tree() {
    fs::create_directories(docs());
    fs::create_directories(desk());
  }
  void file(const fs::path& p) { testing_support::write_file(p, "x"); }
  // Names always start at p0.pdf, so a second call on the same folder overwrites files instead of
  // adding to the count.
  void pdfs(const fs::path& dir, int n) {
    for (int i = 0; i < n; ++i) file(dir / ("p" + std::to_string(i) + ".pdf"));
  }
  // with_user_dirs = false passes no Documents and no Desktop at all, which is different from
  // passing folders that are empty.
  std::string find(const std::string& manager, const platform::fs::DirectoryLister& lister = platform::fs::list_directory,
                   bool with_user_dirs = true) const {
    auto r = rm::discover_reference_manager_folder(manager, home(), with_user_dirs ? std::optional(docs()) : std::nullopt,
                                                   with_user_dirs ? std::optional(desk()) : std::nullopt, lister);
    std::string out = platform::json::to_json(r);
    // Paths are shown relative to the home folder.
    const std::string h = home().string();
    // Each pass removes one occurrence and "~" cannot bring the path back, so the loop ends.
    for (std::size_t at; (at = out.find(h)) != std::string::npos;) out.replace(at, h.size(), "~");
    return out;
  }
};

// The folder is pasted in without JSON escaping, so expected paths must be free of quotes and
// backslashes.
std::string found(const std::string& folder, int n) {
  return "{\"status\":\"found\",\"folder_path\":\"" + folder + "\",\"pdf_count\":" + std::to_string(n) + "}";
}
constexpr const char* kNotFound = "{\"status\":\"not_found\",\"folder_path\":null,\"pdf_count\":0}";
constexpr const char* kNoPdfs = "{\"status\":\"no_local_pdfs\",\"folder_path\":null,\"pdf_count\":0}";
constexpr const char* kDenied = "{\"status\":\"permission_denied\",\"folder_path\":null,\"pdf_count\":0}";
constexpr const char* kUnsupported = "{\"status\":\"unsupported_manager\",\"folder_path\":null,\"pdf_count\":0}";

TEST(ReferenceManager, ZoteroPicksTheFolderWithMostPdfsEarlierOnTies) {
  Tree a;
  a.file(a.home() / "Zotero" / "zotero.sqlite");
  // This folder has the database but fewer PDFs, 10 against 12, so the larger count must win over
  // the presence of zotero.sqlite.
  a.pdfs(a.home() / "Zotero" / "storage" / "AB", 10);
  a.pdfs(a.docs() / "Zotero" / "storage" / "CD", 12);
  EXPECT_EQ(a.find("zotero"), found("~/Documents/Zotero/storage", 12));

  Tree b;
  b.pdfs(b.home() / "Zotero" / "storage", 10);  // a fixed candidate counts without zotero.sqlite
  b.pdfs(b.docs() / "Zotero" / "storage", 10);
  // Both hold 10, and the home folder's candidate is kept because it is examined before the one in
  // Documents.
  EXPECT_EQ(b.find("zotero"), found("~/Zotero/storage", 10));
  EXPECT_EQ(b.find("zotero", platform::fs::list_directory, false), found("~/Zotero/storage", 10))
      << "without Documents only the home folder's candidates exist";
}

TEST(ReferenceManager, ZoteroStorageElsewhereNeedsItsDatabase) {
  Tree t;
  // A "storage" folder without zotero.sqlite beside it is walked into...
  t.pdfs(t.home() / "Zotero" / "old" / "storage" / "x", 3);
  EXPECT_EQ(t.find("zotero"), kNotFound);
  // ...and one with it is a candidate.
  t.file(t.home() / "Zotero" / "old" / "zotero.sqlite");
  // The PDFs lie one level down in "x", yet the reported folder is the storage folder and its
  // count includes what lies below.
  EXPECT_EQ(t.find("zotero"), found("~/Zotero/old/storage", 3));
}

TEST(ReferenceManager, EndNoteLibrariesAndTheirPdfFolders) {
  Tree a;
  a.file(a.docs() / "My.enl");
  // The folder can be reached both from My.enl and by its own name. Counting both finds would give
  // 8 instead of 4.
  a.pdfs(a.docs() / "My.Data" / "PDF" / "123", 4);
  EXPECT_EQ(a.find("endnote"), found("~/Documents/My.Data/PDF", 4)) << "found twice, counted once";

  Tree b;
  b.file(b.desk() / "Lab.enl");
  b.pdfs(b.desk() / "Lab.DATA" / "pdf", 2);  // suffix and folder name in any case
  EXPECT_EQ(b.find("endnote"), found("~/Desktop/Lab.DATA/pdf", 2));

  Tree c;
  c.pdfs(c.docs() / "Lab.Data" / "PDF", 2);  // no Lab.enl beside it
  // The folder's name alone is not enough: without the matching .enl file it is no candidate, even
  // though it holds PDFs.
  EXPECT_EQ(c.find("endnote"), kNotFound);
}

TEST(ReferenceManager, NoteExpressAttachmentsAndFullText) {
  Tree a;
  // The attachments folder sits four levels below NoteExpress and is still reached.
  a.pdfs(a.home() / "NoteExpress" / "a" / "b" / "c" / "Lib.Attachments", 2);
  EXPECT_EQ(a.find("noteexpress"), found("~/NoteExpress/a/b/c/Lib.Attachments", 2));

  Tree b;
  b.pdfs(b.docs() / "Work" / "FullText", 2);  // the path does not mention the manager
  EXPECT_EQ(b.find("noteexpress"), kNotFound);
  // The manager's name is matched in any case and as part of a folder name. Only this folder
  // qualifies, so the count is 1 although Work/FullText holds more.
  b.pdfs(b.docs() / "noteExpress-old" / "FullText", 1);
  EXPECT_EQ(b.find("noteexpress"), found("~/Documents/noteExpress-old/FullText", 1));

  Tree c;  // below the listed depth a folder is still tested, not entered
  // x.attachments is the fifth level below NoteExpress and is found. y.attachments is the sixth,
  // inside "5", which is not entered, so the count stays 1.
  c.pdfs(c.home() / "NoteExpress" / "1" / "2" / "3" / "4" / "x.attachments", 1);
  c.pdfs(c.home() / "NoteExpress" / "1" / "2" / "3" / "4" / "5" / "y.attachments", 1);
  EXPECT_EQ(c.find("noteexpress"), found("~/NoteExpress/1/2/3/4/x.attachments", 1));
}

TEST(ReferenceManager, StatusesWhenNothingIsChosen) {
  Tree t;
  EXPECT_EQ(t.find("zotero"), kNotFound) << "roots that do not exist raise nothing";
  // The name is not trimmed, so a leading space makes it an unknown manager.
  EXPECT_EQ(t.find(" zotero"), kUnsupported);
  EXPECT_EQ(t.find("mendeley"), kUnsupported);

  // An existing but empty candidate gives no_local_pdfs, whereas no candidate at all gives
  // not_found.
  fs::create_directories(t.home() / "Zotero" / "storage");
  EXPECT_EQ(t.find("zotero"), kNoPdfs);

  // Running as root nothing is refused, so refusals are injected.
  const fs::path refused = t.docs() / "Zotero";
  platform::fs::DirectoryLister lister = [&](const fs::path& dir) {
    // Only this one path is refused, with an error code and no entries. Every other folder goes to
    // the real lister.
    if (dir == refused) return platform::fs::DirListing{EACCES, {}};
    return platform::fs::list_directory(dir);
  };
  fs::create_directories(refused);
  EXPECT_EQ(t.find("zotero", lister), kNoPdfs) << "an examined candidate wins over a refusal";
  // With the home candidate gone nothing has been examined, so the refusal now decides the status.
  fs::remove_all(t.home() / "Zotero");
  EXPECT_EQ(t.find("zotero", lister), kDenied);
}

TEST(ReferenceManager, LinksAreNeitherEnteredNorCounted) {
  Tree t;
  TempDir elsewhere;
  for (int i = 0; i < 5; ++i) testing_support::write_file(elsewhere / ("e" + std::to_string(i) + ".pdf"), "x");
  t.pdfs(t.home() / "Zotero" / "storage" / "A", 1);
  fs::create_directory_symlink(elsewhere.path(), t.home() / "Zotero" / "storage" / "linked");
  fs::create_symlink(elsewhere / "e0.pdf", t.home() / "Zotero" / "storage" / "A" / "link.pdf");
  // Following links would add five PDFs through "linked" and one through link.pdf. Only the real
  // file in A counts.
  EXPECT_EQ(t.find("zotero"), found("~/Zotero/storage", 1));

  // A candidate that is itself a link is opened by its path and counted.
  Tree u;
  fs::create_directories(u.home() / "Zotero");
  fs::create_directory_symlink(elsewhere.path(), u.home() / "Zotero" / "storage");
  EXPECT_EQ(u.find("zotero"), found("~/Zotero/storage", 5));
}

TEST(ReferenceManager, TheCommandUsesTheHomeFolderAndLowerCasesTheName) {
  TempDir t;
  testing_support::write_file(t / "Zotero" / "zotero.sqlite", "x");
  testing_support::write_file(t / "Zotero" / "storage" / "AB" / "a.pdf", "%PDF-");
  // The variables are set for the child process alone, and both point into the temporary folder,
  // so the user's own home and configuration stay out of the test. The arguments are quoted
  // because the command is a shell line.
  auto r = testing_support::run_command("HOME=" + testing_support::sh_quote(t.path().string()) +
                                        " XDG_CONFIG_HOME=" + testing_support::sh_quote((t / "config").string()) + " " +
                                        VORELLE_TEST_BIN + " invoke find_reference_manager_pdf_folder " +
                                        testing_support::sh_quote("{\"manager\":\"ZOTERO\"}"));
  EXPECT_EQ(r.status, 0) << r.err;
  // The command prints the full path and ends its answer with a newline. Nothing is shortened to
  // "~" here.
  EXPECT_EQ(r.out, "{\"status\":\"found\",\"folder_path\":\"" + (t / "Zotero" / "storage").string() +
                       "\",\"pdf_count\":1}\n");
}

}  // namespace
