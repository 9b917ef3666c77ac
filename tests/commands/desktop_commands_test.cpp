// The clipboard, address and folder commands in this process, with the
// desktop's fakes in place of the real tools.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_call.h"
#include "platform/desktop.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace fake = platform::desktop::testing;
using testing_support::call_fails;
using testing_support::call_ok;
using testing_support::read_file;
using testing_support::TempDir;

// Drives the clipboard, address and folder commands through call_ok and call_fails, so arguments
// and answers pass through the command table's JSON. Fakes record what would have reached the
// desktop or make that step fail; the opener's fake belongs to the fixture, the clipboard's to the
// tests that use it. Checks compare the answer, what the fake received and, for addresses, the log
// written under the fixture's temporary folder. Argument values that may hold quotes or control
// characters are escaped here first.
std::string json_string(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

class DesktopCommands : public ::testing::Test {
 protected:
  // The log is read back from this same folder, so it has to be set before a command runs.
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  std::string app_log() const { return read_file(tmp_ / "logs" / "app.log"); }
  TempDir tmp_;
  // Held for the whole of each test, so that successful opens are recorded here.
  fake::ScopedFakeOpener opener_;
};

TEST_F(DesktopCommands, TextGoesToTheClipboardUnchanged) {
  fake::ScopedFakeClipboard clipboard;
  // The raw string passes \n as a JSON escape, which decodes to a real newline; the leading space
  // and that newline must both survive. A command without a result answers null.
  EXPECT_EQ(call_ok("copy_text_to_clipboard", R"({"text":" a\n"})"), "null");
  EXPECT_EQ(call_ok("copy_text_to_clipboard", R"({"text":""})"), "null");
  EXPECT_EQ(clipboard.texts(), (std::vector<std::string>{" a\n", ""}));
}

TEST_F(DesktopCommands, ClipboardFailuresNameTheirStep) {
  fake::ScopedFakeClipboard clipboard;
  clipboard.fail_write("Error: Can't open display: :9");
  EXPECT_EQ(call_fails("copy_text_to_clipboard", R"({"text":"x"})"),
            "Failed to write clipboard text: Error: Can't open display: :9");
  // Opening comes before writing, so its error is the one reported from here on.
  clipboard.fail_open("no clipboard tool (wl-copy for Wayland or xclip for X11)");
  EXPECT_EQ(call_fails("copy_text_to_clipboard", R"({"text":"x"})"),
            "Failed to open clipboard: no clipboard tool (wl-copy for Wayland or xclip for X11)");
  EXPECT_TRUE(clipboard.texts().empty());
}

TEST_F(DesktopCommands, AddressesAreNormalisedAndLoggedWithoutQueryOrFragment) {
  // The first address is trimmed, its scheme and host are lowercased, and its empty path becomes
  // "/". The second has its host put into ASCII form and "/a/../b c" reduced to "/b%20c"; port
  // 8080 is handed over but not logged. The third loses port 443, the default for https. The
  // literal is split after \xBC because the following "c" would be read as another hex digit.
  const struct {
    const char* url;
    const char* handed_over;
    const char* logged;  // scheme, host and path of the request line
  } cases[] = {
      {" HTTPS://Example.COM?q=1#f ", "https://example.com/?q=1#f", "scheme=https host=example.com path=/"},
      {"http://B\xC3\xBC" "cher.example:8080/a/../b c?token=s3cret", "http://xn--bcher-kva.example:8080/b%20c?token=s3cret",
       "scheme=http host=xn--bcher-kva.example path=/b%20c"},
      {"https://[::1]:443/x", "https://[::1]/x", "scheme=https host=[::1] path=/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(call_ok("open_external_url_in_shell", "{\"url\":" + json_string(c.url) + "}"),
              R"({"method":"system_default_browser"})");
    // The list grows with each case, so the last entry belongs to this one.
    const auto opened = opener_.opened();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().kind, fake::OpenedKind::Url);
    EXPECT_EQ(opened.back().target, c.handed_over);
    const std::string log = app_log();
    // The closing newline matters: a query or fragment logged after the path would break the
    // match.
    EXPECT_NE(log.find(std::string("] [external-url] open requested ") + c.logged + "\n"), std::string::npos) << log;
  }
  const std::string log = app_log();
  EXPECT_NE(log.find("] [external-url] OS handoff started method=system_default_browser host=example.com\n"),
            std::string::npos)
      << log;
  // Searches the whole log, including the hand-off lines, for the queries of the first two cases.
  EXPECT_EQ(log.find("q=1"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(DesktopCommands, RefusedAddresses) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"ftp://files.example.com/a", "Only HTTP(S) external URLs are allowed"},
      {"file:///etc/passwd", "Only HTTP(S) external URLs are allowed"},
      {"mailto:someone@example.com", "Only HTTP(S) external URLs are allowed"},
      {"javascript:alert(1)", "Only HTTP(S) external URLs are allowed"},
      {"http://user@example.com/", "External URL must contain a host and no credentials"},
      {"https://user:pw@example.com/", "External URL must contain a host and no credentials"},
      {"http://:pw@example.com/", "External URL must contain a host and no credentials"},
      {"a b", "Invalid external URL"},
      {"/relative/path", "Invalid external URL"},
      {"http://", "Invalid external URL"},
      {"", "Invalid external URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(call_fails("open_external_url_in_shell", "{\"url\":" + json_string(c.url) + "}"), c.error);
  }
  EXPECT_TRUE(opener_.opened().empty());
}

TEST_F(DesktopCommands, AFailedHandOffIsLoggedAndReported) {
  opener_.fail("No such file or directory (os error 2)");
  const std::string error = "Could not start the default browser: No such file or directory (os error 2)";
  EXPECT_EQ(call_fails("open_external_url_in_shell", R"({"url":"https://example.com/x?y"})"), error);
  // The failure line carries the host and the error but not the path or query.
  EXPECT_NE(app_log().find("] [external-url] OS handoff failed host=example.com error=" + error + "\n"),
            std::string::npos)
      << app_log();
}

TEST_F(DesktopCommands, Folders) {
  testing_support::write_file(tmp_ / "file.txt", "x");
  fs::create_directories(tmp_ / "dir");
  fs::create_symlink(tmp_ / "dir", tmp_ / "link");
  // Surrounding whitespace is trimmed before the checks, so blank input counts as empty and the
  // error for file.txt quotes the path without its trailing space. A link to a directory passes as
  // a directory.
  const struct {
    std::string path;
    std::string error;  // empty: shown
  } cases[] = {
      {"  " + (tmp_ / "dir").string() + "\n", ""},
      {(tmp_ / "link").string(), ""},
      {" \t", "Path is empty"},
      {(tmp_ / "file.txt").string() + " ", "Not a directory or not accessible: " + (tmp_ / "file.txt").string()},
      {(tmp_ / "missing").string(), "Not a directory or not accessible: " + (tmp_ / "missing").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Escaping is needed here because some paths contain a newline or tab, which JSON does not
    // allow raw in a string.
    const std::string args = "{\"path\":" + json_string(c.path) + "}";
    if (c.error.empty())
      EXPECT_EQ(call_ok("open_folder_in_shell", args), "null");
    else
      EXPECT_EQ(call_fails("open_folder_in_shell", args), c.error);
  }
  const auto opened = opener_.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].kind, fake::OpenedKind::Folder);
  EXPECT_EQ(opened[0].target, (tmp_ / "dir").string());
  // The link is handed over under its own path, not resolved to dir.
  EXPECT_EQ(opened[1].target, (tmp_ / "link").string());

  // The folder exists, so the path check passes and the error can come only from the opener.
  opener_.fail("Permission denied (os error 13)");
  EXPECT_EQ(call_fails("open_folder_in_shell", "{\"path\":" + json_string((tmp_ / "dir").string()) + "}"),
            "Failed to open folder: Permission denied (os error 13)");
}

}  // namespace
