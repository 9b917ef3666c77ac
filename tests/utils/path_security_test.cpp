/*
 * Checks path rules against tables of inputs, comparing the whole outcome: the canonical path on
 * success or the exact error text on failure. Name, containment and sensitive-target rules work on
 * plain text; the read, export and picked-image checks first build real files and symbolic links
 * in a temporary folder. The read tests share a fixture that points the application data directory
 * at its own tree. That setting belongs to the process and outlives the fixture, so the test that
 * needs it unset skips itself when it finds one.
 */
#include "utils/path_security.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/file_read.h"
#include "platform/fs.h"
#include "test_support.h"
#include "vector_db/storage.h"
#include "vector_db/read_roots.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using namespace utils::path_security;
using vector_db::canonicalize_allowed_read_path;
using vector_db::gather_library_read_roots;
using testing_support::TempDir;
using testing_support::write_file;

// fs::canonical throws for a path that does not exist, so a file must be written before its
// expected value is computed.
std::string canon(const fs::path& p) { return fs::canonical(p).string(); }

// The one check of names that become a path component: document ids,
// library names, asset names, the ids an import prefix makes.
TEST(PathSecurity, SafePathComponents) {
  // The name is a std::string so that the entry with an embedded NUL keeps its three bytes. The
  // U+202E literal is split before exe because a hex escape swallows every hex digit after it, and
  // e is one.
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"doc-1", true},
      {"3f2a9c1e-uuid_like.v2", true},
      {"résumé 2024", true},
      {".hidden", true},
      {std::string(255, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a..b", false},
      {"../x", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\n", false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},              // U+0085
      {"rtl\xe2\x80\xae" "exe.gnp", false},  // U+202E
      {"mark\xe2\x80\x8f", false},         // U+200F
      {"iso\xe2\x81\xa6x", false},         // U+2066
      {"arabic\xd8\x9c", false},            // U+061C
      {std::string(256, 'a'), false},
      {"bad\xff", false},
  };
  // Some names hold NUL, control or malformed bytes, so a failure prints them quoted rather than
  // raw.
  for (const auto& c : cases)
    EXPECT_EQ(utils::path_security::is_safe_path_component(c.name), c.safe) << platform::fs::debug_quote(c.name);
}

// Whole components are compared, not characters: /a/bc begins with the text /a/b, but its second
// component is bc, so it lies outside. Doubled slashes, a dot component and a trailing slash
// change nothing.
TEST(PathSecurity, ComponentContainment) {
  struct Case {
    const char* path;
    const char* base;
    bool under;
  } cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b/c", "/a/b", true},
      {"/a/b/c", "/a/b/", true},
      {"/a//b/./c/", "/a/b", true},
      {"/a/bc", "/a/b", false},
      {"/x/library/a.pdf", "/x/lib", false},
      {"/a", "/a/b", false},
      {"/anything", "/", true},
      {"/anything", "///", true},
      {"///a//b", "/a", true},
      {"a/b", "/a", false},
      {"./a/b", "./a", true},
      {"a/b", "a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_starts_with(c.path, c.base), c.under) << c.path << " in " << c.base;
}

// The list is kept free of nesting: a candidate that an entry covers is dropped, and one that
// covers entries replaces them and goes to the end, so /a lands behind /c.
TEST(PathSecurity, UniqueRoots) {
  struct Case {
    std::vector<fs::path> start;
    fs::path candidate;
    std::vector<fs::path> want;
  } cases[] = {
      {{}, "/a", {"/a"}},
      {{"/a"}, "/a/", {"/a"}},        // equal by components
      {{"/a"}, "/a/b", {"/a"}},       // nested in an entry
      {{"/a/b", "/c", "/a/d"}, "/a", {"/c", "/a"}},  // entries under it go, the rest keep order
      {{"/a/b"}, "/a/bc", {"/a/b", "/a/bc"}},
  };
  for (const auto& c : cases) {
    auto roots = c.start;
    push_unique_root(roots, c.candidate);
    // std::filesystem treats /a and /a/ as different paths, so the second case also shows that the
    // entry already held stays and the new spelling is not stored.
    EXPECT_EQ(roots, c.want) << c.candidate;
  }
}

TEST(PathSecurity, CanonicalizeExisting) {
  TempDir d;
  write_file(d / "real/f.txt", "x");
  fs::create_directory_symlink(d / "real", d / "link");
  auto ok = canonicalize_existing(d / "link/./f.txt");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->string(), canon(d / "real/f.txt"));
  auto missing = canonicalize_existing(d / "nope/f.txt");
  ASSERT_FALSE(missing.ok());
  // The error names the path as it was passed in, followed by the system's text and number for
  // ENOENT.
  EXPECT_EQ(missing.error(),
            "Failed to resolve path " + (d / "nope/f.txt").string() + ": No such file or directory (os error 2)");
}

// A data directory (reached through a symbolic link, so canonicalisation of
// the root matters) with a file, and folders beside it.
struct ReadFixture {
  // Must stay declared before data: members are initialised in declaration order, and data is
  // built from tmp.
  TempDir tmp;
  fs::path data = tmp / "link-to-data";
  ReadFixture() {
    // The files are written before the links because writing them creates the folders that the
    // links are placed in.
    write_file(tmp / "data/notes/a.txt", "hello");
    write_file(tmp / "data/empty.bin", "");
    // data2 begins with the text data, so a plain prefix comparison would wrongly take it for part
    // of the data directory.
    write_file(tmp / "data2/b.txt", "beside");
    write_file(tmp / "outside/secret.txt", "secret");
    fs::create_directory_symlink(tmp / "data", data);
    fs::create_symlink(tmp / "outside/secret.txt", tmp / "data/notes/escape.txt");
    fs::create_symlink(tmp / "data/notes/a.txt", tmp / "data/inner-link.txt");
    // Nothing here undoes this setting; a later fixture in the same process sets it again to its
    // own tree.
    app::set_app_data_dir(data);
  }
};

// The rows show the order of the checks. White space, the no-break space included, is trimmed
// before the test for emptiness. A .. component is refused on the text alone: missing/../..
// reports traversal although missing does not exist, and notes/../notes/a.txt is refused although
// it ends inside. Containment is then judged on the resolved path, so escape.txt is denied under
// its target's name.
TEST(PathSecurity, ReadCheck) {
  ReadFixture f;
  const std::string a = canon(f.tmp / "data/notes/a.txt");
  const std::string denied = "Read access denied for path outside app or library data: ";
  struct Case {
    std::string path;
    std::string result;  // the canonical path, or the error
  } cases[] = {
      {(f.data / "notes/a.txt").string(), a},
      {" \t" + (f.data / "notes/a.txt").string() + "\u00a0\n", a},
      {(f.tmp / "data/notes/a.txt").string(), a},
      {(f.data / "inner-link.txt").string(), a},
      {(f.data / "./notes//a.txt").string(), a},
      {"", "Path is empty"},
      {"  \n", "Path is empty"},
      {(f.data / "notes/../notes/a.txt").string(), "Path traversal is not allowed"},
      {(f.data / "missing/../../outside/secret.txt").string(), "Path traversal is not allowed"},
      {(f.data / "notes/escape.txt").string(), denied + canon(f.tmp / "outside/secret.txt")},
      {(f.tmp / "outside/secret.txt").string(), denied + canon(f.tmp / "outside/secret.txt")},
      {(f.tmp / "data2/b.txt").string(), denied + canon(f.tmp / "data2/b.txt")},
      {(f.data / "notes/missing.txt").string(),
       "Failed to resolve path " + (f.data / "notes/missing.txt").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = canonicalize_allowed_read_path(c.path);
    // Either outcome is reduced to one string, so a success where an error was expected shows up
    // as differing text.
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.result) << c.path;
  }
}

// Library folders: a library's recorded root (when absolute, reached through
// its canonical form) and its data folder; containment is by components.
TEST(PathSecurity, ReadCheckReachesLibraryRoots) {
  ReadFixture f;
  // lib and library are siblings with a common prefix; only the first becomes a library root,
  // through the link made below.
  write_file(f.tmp / "x/lib/paper.pdf", "pdf");
  write_file(f.tmp / "x/library/a.pdf", "other");
  write_file(f.tmp / "rel/b.pdf", "relative");
  fs::create_directory_symlink(f.tmp / "x/lib", f.tmp / "lib-link");
  // The libraries are created below the data directory that the fixture has just set, so the
  // fixture has to exist first.
  ASSERT_TRUE(vector_db::create_library("read-roots-abs").ok());
  ASSERT_TRUE(vector_db::create_library("read-roots-rel").ok());
  ASSERT_TRUE(vector_db::storage::set_library_root(vector_db::get_library_db_path("read-roots-abs"),
                                                   (f.tmp / "lib-link").string())
                  .ok());
  ASSERT_TRUE(vector_db::storage::set_library_root(vector_db::get_library_db_path("read-roots-rel"), "rel").ok());

  fs::path before = fs::current_path();
  fs::current_path(f.tmp.path());  // a relative root would reach tmp/rel from here; it is not a root
  const std::string denied = "Read access denied for path outside app or library data: ";
  struct Case {
    std::string path;
    std::string result;
  } cases[] = {
      {(f.tmp / "x/lib/paper.pdf").string(), canon(f.tmp / "x/lib/paper.pdf")},
      {(f.tmp / "lib-link/paper.pdf").string(), canon(f.tmp / "x/lib/paper.pdf")},
      {(f.tmp / "x/library/a.pdf").string(), denied + canon(f.tmp / "x/library/a.pdf")},
      {(f.tmp / "rel/b.pdf").string(), denied + canon(f.tmp / "rel/b.pdf")},
  };
  for (const auto& c : cases) {
    auto r = canonicalize_allowed_read_path(c.path);
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.result) << c.path;
  }
  // The loop uses EXPECT, which does not leave the test, so a mismatch still reaches this line and
  // the process gets its working directory back.
  fs::current_path(before);

  auto roots = gather_library_read_roots();
  // The root is listed as it was recorded, still in its link form; resolving it is left to the
  // read check.
  EXPECT_NE(std::find(roots.begin(), roots.end(), f.tmp / "lib-link"), roots.end());
  EXPECT_NE(std::find(roots.begin(), roots.end(), f.data / "libraries" / "read-roots-abs"), roots.end());
  EXPECT_EQ(std::find(roots.begin(), roots.end(), fs::path("rel")), roots.end());
}

TEST(PathSecurity, RelativeReadPathResolvesFromTheWorkingDirectory) {
  ReadFixture f;
  fs::path before = fs::current_path();
  fs::current_path(f.tmp / "data/notes");
  auto inside = canonicalize_allowed_read_path("a.txt");
  auto outside = canonicalize_allowed_read_path("./escape.txt");
  // The directory is restored before the assertions, since a failed ASSERT returns at once and
  // would leave the process inside the fixture's folder.
  fs::current_path(before);
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(inside->string(), canon(f.tmp / "data/notes/a.txt"));
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "Read access denied for path outside app or library data: " +
                                 canon(f.tmp / "outside/secret.txt"));
}

TEST(PathSecurity, ReadWithoutDataDirectoryIsDenied) {
  if (app::get_app_data_dir()) {
    GTEST_SKIP() << "the application data directory was set by an earlier test of this process; "
                    "ctest runs this test in a process of its own";
  }
  TempDir d;
  write_file(d / "a.txt", "x");
  // Without a data directory there is no root to match, so even an existing file is denied. The
  // missing file below still fails at resolving, which shows that resolving comes before
  // containment.
  auto r = canonicalize_allowed_read_path((d / "a.txt").string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Read access denied for path outside app or library data: " + canon(d / "a.txt"));
  auto missing = canonicalize_allowed_read_path((d / "b.txt").string());
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 can match only at the start of the text, so this is a prefix test.
  EXPECT_EQ(missing.error().rfind("Failed to resolve path ", 0), 0u);
}

TEST(PathSecurity, ReadCommand) {
  ReadFixture f;
  auto a = commands::read_file_as_base64((f.data / "notes/a.txt").string());
  ASSERT_TRUE(a.ok()) << a.error();
  // Five bytes fill one group of three and two thirds of another, hence eight characters with one
  // padding sign.
  EXPECT_EQ(*a, "aGVsbG8=");
  auto empty = commands::read_file_as_base64((f.data / "empty.bin").string());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, "");
  // The folder lies under the data directory and passes the read check; it is the reading itself
  // that fails.
  auto folder = commands::read_file_as_base64((f.data / "notes").string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Failed to read file: Is a directory (os error 21)");
}

// Case is folded and backslash paths are caught too. config.json matches inside a longer file
// name, as in my-config.json.bak, whereas ssh without its dot and systems do not match.
TEST(PathSecurity, SensitiveTargets) {
  struct Case {
    const char* path;
    bool sensitive;
  } cases[] = {
      {"/home/u/.ssh/id_rsa", true},
      {"/home/u/.SSH", true},
      {"C:\\Users\\u\\.ssh\\key", true},
      {"/home/u/.gnupg/x", true},
      {"/etc/passwd", true},
      {"/usr/local/etc", false},  // "/etc/" needs the trailing separator
      {"C:\\WINDOWS\\System32\\drivers", true},
      {"/Volumes/x/System/file.pdf", true},
      {"/Users/u/Library/Keychains/login", true},
      {"/Users/u/Library/\xE2\x84\xAA" "eychains/login", true},  // Kelvin sign lower-cases to k
      {"/tmp/CONFIG.JSON", true},
      {"/tmp/my-config.json.bak", true},
      {"/home/u/ssh/out.pdf", false},
      {"/home/u/systems/out.pdf", false},
      {"/home/u/out.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_export_target(c.path), c.sensitive) << c.path;
}

// The parent folder is resolved and the file name joined to it; a link in last place is followed
// even when its target is missing. The location is judged on that final path, so a harmless name
// such as innocent.tex does not hide a target in .ssh.
TEST(PathSecurity, ExportCheck) {
  TempDir d;
  write_file(d / "real/existing.pdf", "x");
  fs::create_directories(d / "real/SyStEm");
  fs::create_directory_symlink(d / "real", d / "link");
  const std::string real = canon(d / "real");
  // Links as the last component that lead to nothing yet: judged by where
  // the write would land.
  fs::create_directories(d / "real/.ssh");
  fs::create_directories(d / "real/sub");
  fs::create_symlink(d / "real/.ssh/authorized_keys", d / "real/innocent.tex");
  // A relative target counts from the folder that holds the link, which gives real/sub/new.tex.
  fs::create_symlink("sub/new.tex", d / "real/relative.tex");
  fs::create_symlink("hop.tex", d / "real/twice.tex");
  // Makes a chain of three links: twice.tex leads to hop.tex, that to relative.tex by way of the
  // folder link, and that to sub/new.tex.
  fs::create_symlink(d / "link/relative.tex", d / "real/hop.tex");
  fs::create_symlink("loop.tex", d / "real/loop.tex");
  struct Case {
    std::string path;
    // For a missing folder the error names the parent, because the parent is what gets resolved;
    // for the loop it names the whole path given.
    std::string result;
  } cases[] = {
      {(d / "link/innocent.tex").string(), "Export to this location is not allowed: " + real + "/.ssh/authorized_keys"},
      {(d / "link/relative.tex").string(), real + "/sub/new.tex"},
      {(d / "link/twice.tex").string(), real + "/sub/new.tex"},
      {(d / "link/loop.tex").string(),
       "Failed to resolve path " + (d / "link/loop.tex").string() + ": Too many levels of symbolic links (os error 40)"},
      {(d / "link/new.pdf").string(), real + "/new.pdf"},
      {"  " + (d / "link/new.pdf").string() + "\n", real + "/new.pdf"},
      {(d / "link/new.pdf/").string(), real + "/new.pdf"},
      {(d / "link/existing.pdf").string(), real + "/existing.pdf"},
      {"", "Export path is empty"},
      {" ", "Export path is empty"},
      {"out.pdf", "Export path must be absolute"},
      {"./out.pdf", "Export path must be absolute"},
      {(d / "real/../real/new.pdf").string(), "Path traversal is not allowed"},
      {(d / "missing/new.pdf").string(),
       "Failed to resolve path " + (d / "missing").string() + ": No such file or directory (os error 2)"},
      {(d / "link/SyStEm/new.pdf").string(), "Export to this location is not allowed: " + real + "/SyStEm/new.pdf"},
      {(d / "link/config.json").string(), "Export to this location is not allowed: " + real + "/config.json"},
  };
  for (const auto& c : cases) {
    auto r = validate_user_export_path(c.path);
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.result) << c.path;
  }
}

TEST(PathSecurity, PickedImageCheck) {
  TempDir d;
  for (const char* name : {"photo.JPG", "a.png", "a.jpeg", "a.gif", "a.bmp", "a.WebP", "a.heic", "photo.jpe",
                           "noext", "trailing.", ".png", "config.json.png", "a.\xC3\x89PS"})
    write_file(d / name, "img");
  write_file(d / "System/in.png", "img");
  fs::create_directories(d / "folder.png");
  write_file(d / "exact.png", "");
  // Resizing sets the length without writing content. The limit itself is accepted and one byte
  // more is refused; a file of zeros passing also shows that the content is not examined.
  fs::resize_file(d / "exact.png", kMaxPickedImageBytes);
  write_file(d / "over.png", "");
  fs::resize_file(d / "over.png", kMaxPickedImageBytes + 1);
  fs::create_symlink(d / "noext", d / "disguised.png");
  const std::string base = canon(d.path());

  struct Case {
    std::string path;
    // The type error ends in a dot and the lower-cased extension. A name without extension, one
    // with only a trailing dot and the name .png alone leave the bare dot.
    std::string result;
  } cases[] = {
      {(d / "photo.JPG").string(), base + "/photo.JPG"},
      {(d / "a.png").string(), base + "/a.png"},
      {(d / "a.jpeg").string(), base + "/a.jpeg"},
      {(d / "a.gif").string(), base + "/a.gif"},
      {(d / "a.bmp").string(), base + "/a.bmp"},
      {(d / "a.WebP").string(), base + "/a.WebP"},
      {(d / "a.heic").string(), base + "/a.heic"},
      {(d / "exact.png").string(), base + "/exact.png"},
      {" " + (d / "a.png").string() + " ", base + "/a.png"},
      {"", "Path is empty"},
      {"a.png", "Image path must be absolute"},
      {(d / "x/../a.png").string(), "Path traversal is not allowed"},
      {(d / "gone.png").string(),
       "Failed to resolve path " + (d / "gone.png").string() + ": No such file or directory (os error 2)"},
      {(d / "folder.png").string(), "Path is not a file: " + base + "/folder.png"},
      {(d / "photo.jpe").string(), "Unsupported image type: .jpe"},
      {(d / "noext").string(), "Unsupported image type: ."},
      {(d / "a.\xC3\x89PS").string(), "Unsupported image type: .\xC3\xA9ps"},  // full Unicode lower case
      {(d / "trailing.").string(), "Unsupported image type: ."},
      {(d / ".png").string(), "Unsupported image type: ."},
      // The type is judged on the resolved file, not on the link's name.
      {(d / "disguised.png").string(), "Unsupported image type: ."},
      {(d / "System/in.png").string(), "Read access denied for this path: " + base + "/System/in.png"},
      {(d / "config.json.png").string(), "Read access denied for this path: " + base + "/config.json.png"},
      {(d / "over.png").string(), "Image file is too large (max 25 MB)"},
  };
  for (const auto& c : cases) {
    auto r = validate_user_picked_image_path(c.path);
    EXPECT_EQ(r.ok() ? r->string() : r.error(), c.result) << c.path;
  }

  auto read = commands::read_user_picked_image_as_base64((d / "photo.JPG").string());
  ASSERT_TRUE(read.ok()) << read.error();
  // img is three bytes, one full group, so there are four characters and no padding.
  EXPECT_EQ(*read, "aW1n");
}

// A file that passes the checks but cannot be opened (no read permission;
// refused through the test seam, as permissions do not stop root).
TEST(PathSecurity, UnreadableFilesReportTheCause) {
  ReadFixture f;
  write_file(f.tmp / "data/locked.png", "x");
  // A failed ASSERT in here returns from the lambda alone, so the second way of refusing is still
  // tried. The file is a .png so that both commands accept its name and get as far as opening it.
  auto check = [&] {
    auto generic = commands::read_file_as_base64((f.data / "locked.png").string());
    ASSERT_FALSE(generic.ok());
    EXPECT_EQ(generic.error(), "Failed to read file: Permission denied (os error 13)");
    auto image = commands::read_user_picked_image_as_base64((f.data / "locked.png").string());
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "Failed to read image: Permission denied (os error 13)");
  };
  {
    // Registered under the canonical path, the form the checks return. The enclosing braces end
    // the simulated refusal before the real permissions are tested.
    platform::fs::testing::ScopedPathFailure refused(fs::canonical(f.tmp / "data/locked.png"), EACCES);
    check();
  }
  if (geteuid() != 0) {  // the real refusal, where permissions apply
    // The mode need not be put back: deleting a file takes write permission on its folder, not on
    // the file.
    fs::permissions(f.tmp / "data/locked.png", fs::perms::none);
    check();
  }
}

}  // namespace
