// The desktop, call-log, PubMed-status and cache commands through the real
// executable, each run with its own XDG_CONFIG_HOME; the desktop's programs
// are stand-ins on PATH that record what they get.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::write_file;

// Runs commands that touch the desktop, the logs and the cache folders, then checks the answer as
// well as the files left behind. Each test makes its own Home, whose data folder the executable
// finds through XDG_CONFIG_HOME. Tests of the opener and the clipboard also make a Stubs and pass
// its env() to invoke, so the program starts the recording scripts. What a script recorded is read
// with args(), which waits for it, and only then with input().
struct Home {
  TempDir tmp;
  fs::path data() const { return tmp / "Vorelle"; }
  // `env` holds further NAME=VALUE words; `cwd` the folder the call runs in.
  testing_support::RunResult invoke(const std::string& name, const std::string& args, const std::string& env = "",
                                    const fs::path& cwd = fs::current_path()) const {
    // The time limit only turns a hang into a failure; no test waits for it.
    return run_command("cd " + sh_quote(cwd.string()) + " && timeout 300 env " + env + " XDG_CONFIG_HOME=" +
                       sh_quote(tmp.path().string()) + " " + VORELLE_TEST_BIN + " invoke " + name + " " +
                       sh_quote(args));
  }
};

// Stand-ins for xdg-open and xclip in a folder that alone makes up PATH.
// Each records its arguments (one a line) and its standard input; the
// records appear whole (written aside, then renamed), so a test can wait for
// a detached program's record to appear.
class Stubs {
 public:
  // The scripts inherit a PATH that holds nothing but themselves, so they set a usual one to find
  // cat and mv. The order inside matters: arguments go to the .part file, input to .in, and the
  // rename comes last, so both are complete once the record exists.
  Stubs() {
    for (const char* name : {"xdg-open", "xclip"}) {
      const fs::path p = bin() / name;
      const std::string log = sh_quote(record(name).string());
      write_file(p, "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log +
                        ".part\ncat > " + log + ".in\nmv " + log + ".part " + log + "\n");
      ::chmod(p.c_str(), 0755);
    }
  }
  fs::path bin() const { return dir_ / "bin"; }
  fs::path record(const std::string& name) const { return dir_ / (name + ".args"); }
  // An X display together with an empty Wayland one is the setting in which the clipboard command
  // picks xclip.
  std::string env() const { return "PATH=" + sh_quote(bin().string()) + " DISPLAY=:9 WAYLAND_DISPLAY="; }
  // The arguments a program got, once its record appeared (at most a minute).
  std::string args(const std::string& name) const {
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record(name)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(record(name));
  }
  // Call args() for the same program first, since the input is complete only when the record has
  // appeared.
  std::string input(const std::string& name) const { return read_file(record(name).string() + ".in"); }

 private:
  // Holds the scripts and their records, so the object must outlive every program started with its
  // env().
  TempDir dir_;
};

// The blanks around the address go, scheme and host become lower case, and an empty path becomes
// "/"; query and fragment stay as they are.
TEST(ShellCommandsInvoke, AnAddressGoesToTheOpenerNormalised) {
  Home h;
  Stubs stubs;
  auto r = h.invoke("open_external_url_in_shell", R"({"url":" HTTPS://Example.COM?q=1#f "})", stubs.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"method\":\"system_default_browser\"}\n");
  EXPECT_EQ(stubs.args("xdg-open"), "https://example.com/?q=1#f\n");
  const std::string log = read_file(h.data() / "logs" / "app.log");
  // The logged line ends right after the path, so the query and the fragment that the opener
  // received are not in it.
  EXPECT_NE(log.find("] [external-url] open requested scheme=https host=example.com path=/\n"), std::string::npos)
      << log;
}

// Unlike an address, the text keeps its leading space and its final newline.
TEST(ShellCommandsInvoke, TextGoesToXclipUnchanged) {
  Home h;
  Stubs stubs;
  auto r = h.invoke("copy_text_to_clipboard", R"({"text":" a\n"})", stubs.env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(stubs.args("xclip"), "-selection\nclipboard\n-i\n");
  EXPECT_EQ(stubs.input("xclip"), " a\n");
}

TEST(ShellCommandsInvoke, AFolderNamedLikeAnOptionReachesTheOpenerAsAnAbsolutePath) {
  Home h;
  Stubs stubs;
  TempDir work;
  fs::create_directories(work / "-x");
  // The command runs inside `work`, where the relative name has to be resolved. Passed on as "-x",
  // it would look like an option to xdg-open.
  auto r = h.invoke("open_folder_in_shell", R"({"path":"-x"})", stubs.env(), work.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(stubs.args("xdg-open"), (work / "-x").string() + "\n");
}

TEST(ShellCommandsInvoke, WithoutToolsOnPath) {
  Home h;
  // The empty PATH is set by env for the program alone; the shell has already found timeout and
  // env by then.
  auto r = h.invoke("copy_text_to_clipboard", R"({"text":"a"})", "PATH= DISPLAY=:9 WAYLAND_DISPLAY=");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Failed to open clipboard: no clipboard tool (wl-copy for Wayland or xclip for X11)\"\n");
  r = h.invoke("open_external_url_in_shell", R"({"url":"https://example.com"})", "PATH=");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Could not start the default browser: No such file or directory (os error 2)\"\n");
}

TEST(ShellCommandsInvoke, CallLogDayFile) {
  Home h;
  // The date is taken on both sides of the call, so whichever day the program used is one of the
  // two.
  const std::string before = platform::clock::local_format("%Y-%m-%d");
  auto r = h.invoke("write_llm_call_log", R"({"callSite":"search/rerank step","payload":"{\"a\":1} \n"})");
  const std::string after = platform::clock::local_format("%Y-%m-%d");
  EXPECT_EQ(r.status, 0) << r.err;
  // The slash and the space of the call site each become an underscore, which gives one folder and
  // not a nested pair.
  const fs::path dir = h.data() / "llm_calls" / "search_rerank_step";
  const std::string day = fs::exists(dir / (before + ".json")) ? before : after;  // a call at midnight
  EXPECT_EQ(r.out, "\"" + (dir / (day + ".json")).string() + "\"\n");
  // The blanks at the payload's end are cut and a single newline closes the file.
  EXPECT_EQ(read_file(dir / (day + ".json")), "{\"a\":1}\n");
  r = h.invoke("write_llm_call_log", R"({"callSite":"","payload":"x"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"call_site must not be empty\"\n");
}

TEST(ShellCommandsInvoke, PubMedKeyStatus) {
  Home h;
  // The env words follow directly after `env`, so a case can use its -u option to remove a
  // variable. A blank value counts as not set, and a configured key is reported as a flag without
  // its value.
  const struct {
    std::string env;
    std::string out;
  } cases[] = {
      {"NCBI_API_KEY=' ' NCBI_EMAIL=",
       R"({"apiKeyConfigured":false,"emailConfigured":false,"note":"NCBI_API_KEY is not set: PubMed stays free at ~3 requests/second. Get a key at https://account.ncbi.nlm.nih.gov/settings/"})"},
      {"-u NCBI_API_KEY -u NCBI_EMAIL",
       R"({"apiKeyConfigured":false,"emailConfigured":false,"note":"NCBI_API_KEY is not set: PubMed stays free at ~3 requests/second. Get a key at https://account.ncbi.nlm.nih.gov/settings/"})"},
      {"NCBI_API_KEY=' k ' NCBI_EMAIL=' me@example.org'",
       R"({"apiKeyConfigured":true,"emailConfigured":true,"note":"NCBI_API_KEY is set: PubMed E-utilities may use ~10 requests/second."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    auto r = h.invoke("get_pubmed_debug_status", "{}", c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out + "\n");
  }
}

TEST(ShellCommandsInvoke, CacheFiles) {
  Home h;
  auto r = h.invoke("write_writing_recommended_search_cache", R"({"libraryKey":"a b","payload":"p"})");
  EXPECT_EQ(r.status, 0) << r.err;
  // The space in the key becomes an underscore and twelve more characters follow. A key that needs
  // no replacement, like "lib" in the trace test, is its own stem.
  EXPECT_EQ(read_file(h.data() / "writing_search_results_cache" / "recommended" / "a_b_c8687a08aa5d.json"), "p");
  // Two dots in a row are enough for a refusal, even without a slash.
  r = h.invoke("read_writing_search_cache_root_json_file", R"({"fileName":"x..json"})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"invalid cache file name\"\n");
  // The second payload is the shorter one, so a write that failed to replace the old content would
  // leave its tail behind.
  for (const char* payload : {"first, longer", "second"}) {
    r = h.invoke("write_web_paper_recommend_cache",
                 std::string(R"({"documentId":"doc 1","payload":")") + payload + "\"}");
    EXPECT_EQ(r.status, 0) << r.err;
  }
  const fs::path web = h.data() / "web_paper_recommend_cache";
  EXPECT_EQ(read_file(web / "doc_1_a41a06f389aa.json"), "second");
  // One entry in the folder shows that both writes used the same file and left no temporary one
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(web), fs::directory_iterator()), 1);
}

// The trace switch is read once per process, so each setting is its own run.
TEST(ShellCommandsInvoke, WritingSearchCacheTraceOnlyWhenSwitchedOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // A new folder for each setting, so the lines counted below come from this run alone.
    Home h;
    auto r = h.invoke("read_writing_recommended_search_cache", R"({"libraryKey":"lib"})",
                      on ? "VORELLE_VERBOSE_WRITING_SEARCH_CACHE=yes" : "VORELLE_VERBOSE_WRITING_SEARCH_CACHE=");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    const std::string log = read_file(h.data() / "logs" / "app.log");
    std::size_t lines = 0;
    // Counts the marker's occurrences by searching again from one character past the last find.
    for (std::size_t at = log.find("[writing_search_cache]"); at != std::string::npos;
         at = log.find("[writing_search_cache]", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, on ? 1u : 0u) << log;
    if (on) EXPECT_NE(log.find("] [writing_search_cache] read recommended stem=lib miss\n"), std::string::npos) << log;
  }
}

}  // namespace
