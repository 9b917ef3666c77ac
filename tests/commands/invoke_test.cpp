// The configuration and file-read commands through the real executable, each
// run with its own XDG_CONFIG_HOME.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "settings/config.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::write_file;

// One private configuration tree. A test that makes a new Home for each case starts that case
// without a config file or data from the one before.
struct Home {
  TempDir tmp;
  fs::path data() const { return tmp / "Vorelle"; }
  fs::path config() const { return data() / "config.json"; }
  // Runs the executable once and returns its exit status and output. The arguments are
  // shell-quoted, so JSON with quotes, spaces or backslashes arrives as a single argument. In
  // these tests a command's error is also a JSON string on standard output, told apart by status
  // 1.
  testing_support::RunResult invoke(const std::string& name, const std::string& args) const {
    // The time limit only turns a hang into a failure; no test waits for it.
    return run_command("timeout 300 env XDG_CONFIG_HOME=" + sh_quote(tmp.path().string()) + " " +
                       VORELLE_TEST_BIN + " invoke " + name + " " + sh_quote(args));
  }
};

const std::string kDefault(settings::kDefaultFeedbackApiUrl);

// Writes a string as a JSON literal with its quotes. The tests use it to put paths into arguments
// and to build expected messages, so characters that need escaping are right on both sides.
std::string quoted(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

// Reading must have no side effect: the default is answered from the program, and the config file
// still does not exist afterwards.
TEST(ConfigCommands, GetWithoutFileAnswersTheDefaultAndCreatesNothing) {
  Home h;
  auto r = h.invoke("get_app_config", "{}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"feedback_api_url\":\"" + kDefault + "\"}\n");
  EXPECT_FALSE(fs::exists(h.config()));
}

// The request leaves out the URL, yet the stored file holds the default one. The file is indented
// by two spaces and has no final newline, while the answer of get_app_config is compact and ends
// with one.
TEST(ConfigCommands, SetWritesTheFileAndGetReadsItBack) {
  Home h;
  auto r = h.invoke("set_app_config", "{\"config\":{\"pdf_figure_extraction_mode\":\"renderLayoutFigures\"}}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(read_file(h.config()), "{\n  \"feedback_api_url\": \"" + kDefault +
                                       "\",\n  \"pdf_figure_extraction_mode\": \"renderLayoutFigures\"\n}");
  r = h.invoke("get_app_config", "{}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"feedback_api_url\":\"" + kDefault +
                       "\",\"pdf_figure_extraction_mode\":\"renderLayoutFigures\"}\n");
}

// Each bad argument runs once without a config file and once with one. The refusal must neither
// create the file nor change a byte of it.
TEST(ConfigCommands, ArgumentDecodingRefusesBeforeTouchingTheFile) {
  struct Case {
    std::string args;
    std::string out;
  } cases[] = {
      {"{\"config\":{\"pdf_figure_extraction_mode\":\"Auto\"}}",
       "\"invalid args `config` for command `set_app_config`: unknown variant `Auto`, expected one of "
       "`renderFullPage`, `renderLayoutFigures`, `auto`\"\n"},
      {"{\"config\":[]}",
       "\"invalid args `config` for command `set_app_config`: invalid length 0, expected struct AppConfig "
       "with 2 elements\"\n"},
      {"{\"config\":\"auto\"}",
       "\"invalid args `config` for command `set_app_config`: invalid type: string \\\"auto\\\", expected "
       "struct AppConfig\"\n"},
      {"{}",
       "\"invalid args `config` for command `set_app_config`: command set_app_config missing required key "
       "config\"\n"},
  };
  for (const auto& c : cases) {
    for (bool with_file : {false, true}) {
      Home h;
      // The trailing word makes this invalid JSON, so a command that parsed the file first would
      // give another error than the expected one, and one that rewrote it would change the bytes.
      const std::string before = "{\"feedback_api_url\":\"kept\"} broken";
      if (with_file) write_file(h.config(), before);
      auto r = h.invoke("set_app_config", c.args);
      EXPECT_EQ(r.status, 1) << c.args;
      EXPECT_EQ(r.out, c.out) << c.args;
      if (with_file)
        EXPECT_EQ(read_file(h.config()), before) << c.args;
      else
        EXPECT_FALSE(fs::exists(h.config())) << c.args;
    }
  }
}

// The first text holds a byte that is not valid UTF-8, the second has extra text after a complete
// object. Reading fails on both, but setting does not depend on the old content and replaces it
// whole. The extraction mode was not given, so the new file has no member for it.
TEST(ConfigCommands, SetReplacesAnUnreadableFile) {
  for (std::string broken : {std::string("{\"feedback_api_url\":\"\xff\"}"), std::string("{} x")}) {
    Home h;
    write_file(h.config(), broken);
    auto get = h.invoke("get_app_config", "{}");
    EXPECT_EQ(get.status, 1);
    EXPECT_TRUE(get.out.rfind("\"Failed to read config: ", 0) == 0 ||
                get.out.rfind("\"Invalid config JSON: ", 0) == 0)
        << get.out;
    auto set = h.invoke("set_app_config", "{\"config\":{\"feedback_api_url\":\"https://x.test/api/feedback\"}}");
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(read_file(h.config()), "{\n  \"feedback_api_url\": \"https://x.test/api/feedback\"\n}");
  }
}

TEST(FileReadCommands, ReadUnderTheDataDirectoryOnly) {
  Home h;
  TempDir outside;
  write_file(h.data() / "notes/a.txt", "hello");
  write_file(outside / "secret.txt", "secret");
  fs::create_directories(h.data() / "links");
  // The link itself lies inside the data directory and its target outside, so a check of the path
  // as written would let it through. The refusal depends on resolving the link first.
  fs::create_symlink(outside / "secret.txt", h.data() / "links/escape.txt");
  // The refusal names the resolved path. The temporary directory may itself be reached through a
  // link, so the expected text needs the canonical form too.
  const std::string canonical_secret = fs::canonical(outside / "secret.txt").string();

  // Blanks and newlines around a path are trimmed, so the second case reads the same file as the
  // first. A path with ".." is refused even when it leads back inside the data directory.
  // "aGVsbG8=" is the Base64 form of "hello".
  struct Case {
    std::string path;
    int status;
    std::string out;
  } cases[] = {
      {(h.data() / "notes/a.txt").string(), 0, "\"aGVsbG8=\"\n"},
      {"  " + (h.data() / "notes/a.txt").string() + "\n", 0, "\"aGVsbG8=\"\n"},
      {(h.data() / "notes/../notes/a.txt").string(), 1, "\"Path traversal is not allowed\"\n"},
      {(outside / "secret.txt").string(), 1,
       "\"Read access denied for path outside app or library data: " + canonical_secret + "\"\n"},
      {(h.data() / "links/escape.txt").string(), 1,
       "\"Read access denied for path outside app or library data: " + canonical_secret + "\"\n"},
      {"", 1, "\"Path is empty\"\n"},
  };
  for (const auto& c : cases) {
    auto r = h.invoke("read_file_as_base64", "{\"path\":" + quoted(c.path) + "}");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.out, c.out) << c.path;
  }
}

// Only regular files are read: a FIFO in the data directory would hold the
// main thread for ever, and a link to a device is refused by the check.
TEST(FileReadCommands, SpecialFilesAreRefusedNotWaitedOn) {
  Home h;
  testing_support::make_fifo(h.data() / "pipe.txt");
  // The link resolves to /dev/zero, outside the data directory, so this case ends at the location
  // check. The pipe lies inside and gets past it, and is stopped by the file type instead.
  fs::create_symlink("/dev/zero", h.data() / "zero.txt");
  struct Case {
    std::string cmd, name, out;
  } cases[] = {
      {"read_file_as_base64", "pipe.txt", "\"Failed to read file: not a regular file\"\n"},
      {"read_file_as_base64", "zero.txt",
       "\"Read access denied for path outside app or library data: /dev/zero\"\n"},
      {"read_user_picked_image_as_base64", "pipe.png",
       "\"Path is not a file: " + (h.data() / "pipe.png").string() + "\"\n"},
  };
  // The table holds only names and expected messages, so this pipe may be made after it, but it
  // must exist before the loop runs.
  testing_support::make_fifo(h.data() / "pipe.png");
  for (const auto& c : cases) {
    auto r = h.invoke(c.cmd, "{\"path\":" + quoted((h.data() / c.name).string()) + "}");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// An error text that carries a file name whose bytes are not UTF-8 still
// goes out as valid JSON: the bad byte is written as U+FFFD.
TEST(FileReadCommands, ErrorNamingANonUtf8PathIsValidJson) {
  Home h;
  TempDir outside;
  // The byte E9 would open a three-byte UTF-8 sequence, but the dot after it is no continuation
  // byte, so exactly one byte is bad and one U+FFFD (EF BF BD) replaces it. The dot also ends the
  // hex escape in the literal.
  const std::string raw_name = "caf\xE9.txt";  // Latin-1, not UTF-8
  write_file(outside / raw_name, "x");
  fs::create_directories(h.data());
  // The link has a plain ASCII name, so the request is valid JSON. The odd byte enters only when
  // the link is resolved for the error message.
  fs::create_symlink(outside / raw_name, h.data() / "link.txt");
  auto r = h.invoke("read_file_as_base64", "{\"path\":" + quoted((h.data() / "link.txt").string()) + "}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Read access denied for path outside app or library data: " + outside.path().string() +
                       "/caf\xEF\xBF\xBD.txt\"\n");
  // Comparing the bytes fixes the replacement character, and parsing shows that the whole line is
  // one well-formed JSON document.
  auto parsed = platform::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
}

// The arguments file of `invoke NAME @FILE` is read like any other file a
// user names: a FIFO or a device there is refused, not read for ever.
TEST(InvokeArguments, SpecialFileAsTheArgumentsFile) {
  // Each special file is made at the path that would hold the arguments. The command itself needs
  // no arguments, so the failure can only come from reading that file.
  for (const auto& c : testing_support::kSpecialFiles) {
    Home h;
    const fs::path args = h.tmp / "args.json";
    c.make(args);
    auto r = h.invoke("get_app_config", "@" + args.string());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, quoted("Failed to read arguments file: " + args.string() + ": not a regular file") + "\n")
        << c.name;
  }
}

TEST(FileReadCommands, PickedImagesOfKnownTypesUpTo25MiB) {
  Home h;
  TempDir pics;
  write_file(pics / "photo.PNG", "\x89PNG");
  write_file(pics / "photo.tiff", "II*");
  // 26214400 is 25 * 1024 * 1024, and the limit is inclusive: exactly that size is read, one byte
  // more is refused.
  for (auto [name, size] : {std::pair<const char*, std::uintmax_t>{"exact.jpg", 26214400},
                            {"over.jpg", 26214401}}) {
    write_file(pics / name, "");
    fs::resize_file(pics / name, size);  // sparse: cheap on disk
  }
  struct Case {
    std::string name;
    int status;
    std::string out;
  } cases[] = {
      {"photo.PNG", 0, "\"iVBORw==\"\n"},
      {"photo.tiff", 1, "\"Unsupported image type: .tiff\"\n"},
      {"over.jpg", 1, "\"Image file is too large (max 25 MB)\"\n"},
  };
  // The suffix is compared without regard to case, so "photo.PNG" is accepted. Its four bytes 89
  // 50 4E 47 encode to "iVBORw==".
  for (const auto& c : cases) {
    auto r = h.invoke("read_user_picked_image_as_base64", "{\"path\":" + quoted((pics / c.name).string()) + "}");
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
  // Kept out of the table because only the size and the end of the answer are compared. A mismatch
  // on the whole text would print tens of megabytes.
  auto exact = h.invoke("read_user_picked_image_as_base64",
                        "{\"path\":" + quoted((pics / "exact.jpg").string()) + "}");
  EXPECT_EQ(exact.status, 0);
  // 26214400 zero bytes: 8738134 groups of "AAAA" and one "AA==".
  EXPECT_EQ(exact.out.size(), 2 + 34952536u + 1);
  // Six characters: the four of the last Base64 group, the closing quote and the newline.
  EXPECT_EQ(exact.out.substr(exact.out.size() - 6), "AA==\"\n");
}

}  // namespace
