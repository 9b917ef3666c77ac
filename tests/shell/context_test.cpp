/*
 * Checks what the shell derives from its surroundings: the fixed identity, the data and user
 * folders, the limits on URLs and paths, and the embedded asset table. The folder and path tests
 * steer the code through HOME and XDG_CONFIG_HOME, which belong to the whole process and are not
 * restored, so a test must set the variables it depends on. The asset tests work on small tables
 * in memory or a temporary dist folder instead.
 */
#include "shell/context.h"

#include <gtest/gtest.h>

#include "platform/brotli.h"
#include "shell/assets.h"
#include "test_support.h"

using testing_support::TempDir;

namespace {

TEST(Context, Identity) {
  const auto& ctx = shell::context::app_context();
  EXPECT_EQ(ctx.product_name, "Vorelle");
  EXPECT_EQ(ctx.version, "0.2.13");
  EXPECT_EQ(ctx.window.width, 1500);
  EXPECT_EQ(ctx.window.min_height, 600);
}

TEST(Context, DataDirectoryFollowsXdg) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/some-config", 1);
  // An absolute XDG_CONFIG_HOME is used as the base; the relative one set next is ignored, and the
  // base falls back to .config under HOME.
  EXPECT_EQ(shell::context::resolve_app_data_dir().value(), "/tmp/some-config/Vorelle");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/user", 1);
  EXPECT_EQ(shell::context::resolve_app_data_dir().value(), "/home/user/.config/Vorelle");
}

// Schemes are compared with case, so https passes and HTTPS does not; file, javascript and an
// empty string are refused.
TEST(Context, UrlScope) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"mailto:a@b.c", true},      {"tel:+123", true},      {"https://example.org/x", true},
               {"http://example.org", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
               {"HTTPS://example.org", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(shell::context::url_in_scope(c.url), c.allowed) << c.url;
}

TEST(Context, PathScope) {
  TempDir t;
  std::filesystem::create_directories(t / "home/Downloads");
  std::filesystem::create_directories(t / "outside");
  // Makes a path that starts inside the home folder by name but ends outside it once the link is
  // followed.
  std::filesystem::create_symlink(t / "outside", t / "home/link-out");
  ::setenv("HOME", (t / "home").c_str(), 1);
  // Targets need not exist, as home/new/deeper/file shows. The check has to take account of .. and
  // links, and to compare whole components: homeless begins with the same letters as home yet lies
  // outside it.
  struct Case {
    std::filesystem::path p;
    bool allowed;
  } cases[] = {
      {t / "home/Downloads/paper.pdf", true},
      {t / "home", true},
      {t / "home/new/deeper/file", true},
      {t / "outside/x", false},
      {t / "home/../outside/x", false},
      {t / "home/link-out/x", false},  // a link that leads out of the home folder
      {t / "homeless", false},
      {"relative/path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::context::path_in_scope(c.p), c.allowed) << c.p;
}

TEST(Assets, GeneratedTableRoundTripsAndLooksUpExactKeys) {
  std::string html = "<!doctype html><title>Vorelle</title>";
  std::string packed = platform::brotli::compress(html);
  // The second entry has a valid key but data that cannot be unpacked; look-up must answer with no
  // value, the same as for an unknown key.
  std::vector<shell::assets::Entry> table = {{"/index.html", packed}, {"/broken.js", "not brotli"}};
  EXPECT_EQ(shell::assets::lookup(table, "/index.html").value(), html);
  EXPECT_FALSE(shell::assets::lookup(table, "/INDEX.html").has_value());
  EXPECT_FALSE(shell::assets::lookup(table, "index.html").has_value());
  EXPECT_FALSE(shell::assets::lookup(table, "/broken.js").has_value());

  std::string big(100000, 'x');
  // Every seventh byte becomes a letter that varies with i (0 gives a, 7 gives h, 28 gives c), so
  // misplaced output is likelier to show than in a run of one letter.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::string big_packed = platform::brotli::compress(big);
  std::vector<shell::assets::Entry> big_table = {{"/big", big_packed}};
  EXPECT_EQ(shell::assets::lookup(big_table, "/big").value(), big);
}

TEST(Assets, SourceGeneratorListsEveryFile) {
  TempDir t;
  testing_support::write_file(t / "dist/index.html", "<html></html>");
  testing_support::write_file(t / "dist/assets/app-1a2b3c4d.js", "console.log(1)");
  std::string src = shell::assets::generate_table_source((t / "dist").string());
  // Keys are paths relative to the given folder with a leading slash, the form look-up expects.
  EXPECT_NE(src.find("{\"/index.html\""), std::string::npos);
  EXPECT_NE(src.find("{\"/assets/app-1a2b3c4d.js\""), std::string::npos);
  std::string none = shell::assets::generate_table_source((t / "missing").string());
  EXPECT_EQ(none.find("kData"), std::string::npos);
}

}  // namespace

namespace {

// The user's folders as the path service gives them, for a home with the
// given user-dirs.dirs (none when empty) and folders.
struct UserDirs {
  TempDir t;
  std::filesystem::path home() const { return t / "home"; }
  // Points the process's HOME and XDG_CONFIG_HOME at this object's folders, so the resolvers
  // follow the UserDirs built last; keep one in use at a time.
  UserDirs(const std::string& user_dirs, std::vector<std::string> folders) {
    std::filesystem::create_directories(home());
    for (const auto& f : folders) std::filesystem::create_directories(home() / f);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    if (!user_dirs.empty()) testing_support::write_file(t / "config" / "user-dirs.dirs", user_dirs);
  }
  static std::string shown(const platform::Result<std::filesystem::path>& r) {
    return r ? r->string() : "error: " + r.error();
  }
};

// A folder named in the file is returned without having to exist (Dokumente is never created),
// whereas a conventional folder must exist to be returned.
TEST(Context, UserFoldersFromUserDirsElseTheHomeFolders) {
  struct Case {
    std::string user_dirs;
    std::vector<std::string> folders;
    std::string documents, desktop;  // "~" stands for the home folder
  } cases[] = {
      // No file: the conventional folders, when they exist.
      {"", {"Documents", "Desktop"}, "~/Documents", "~/Desktop"},
      {"", {}, "error: no Documents folder", "error: no Desktop folder"},
      // Entries win, relative to $HOME or absolute; comments and unknown keys are passed over.
      {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
       "XDG_DESKTOP_DIR=\"/srv/desk top\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
       {"Documents"}, "~/Dokumente", "/srv/desk top"},
      // "$HOME" itself means no such folder; a relative or unclosed value is ignored.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"Desktop\n", {"Desktop"}, "error: no Documents folder",
       "~/Desktop"},
      // Escaped characters are taken literally; the last of two lines wins.
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers \\\\ 2\"\n", {}, "~/Papers \\ 2",
       "error: no Desktop folder"},
  };
  for (const auto& c : cases) {
    UserDirs u(c.user_dirs, c.folders);
    // The temporary home is known only at run time, so a leading ~ is replaced here; errors and
    // absolute paths pass through unchanged.
    auto expand = [&](std::string s) {
      if (s.rfind("~", 0) == 0) s = u.home().string() + s.substr(1);
      return s;
    };
    EXPECT_EQ(UserDirs::shown(shell::context::resolve_documents_dir()), expand(c.documents)) << c.user_dirs;
    EXPECT_EQ(UserDirs::shown(shell::context::resolve_desktop_dir()), expand(c.desktop)) << c.user_dirs;
    EXPECT_EQ(UserDirs::shown(shell::context::resolve_home_dir()), u.home().string());
  }
  ::unsetenv("HOME");
  EXPECT_EQ(UserDirs::shown(shell::context::resolve_home_dir()), "error: HOME is not set");
  // With HOME unset, the missing home is the error reported, not a missing Documents folder.
  EXPECT_EQ(UserDirs::shown(shell::context::resolve_documents_dir()), "error: HOME is not set");
}

// A FIFO or a device in place of user-dirs.dirs is not read (the folder
// look-up would wait or fill memory): the conventional folders answer.
TEST(Context, SpecialFileInPlaceOfUserDirsIsNotRead) {
  for (const auto& c : testing_support::kSpecialFiles) {
    UserDirs u("", {"Documents"});
    c.make(u.t / "config" / "user-dirs.dirs");
    // The look-up is given sixty seconds, since opening a FIFO that has no writer can block for
    // ever.
    auto documents = testing_support::within(std::chrono::seconds(60),
                                             [] { return shell::context::resolve_documents_dir(); });
    EXPECT_EQ(UserDirs::shown(documents), (u.home() / "Documents").string()) << c.name;
  }
  ::unsetenv("HOME");
}

}  // namespace
