// Opening a PDF at a page in a browser: the URL, the order of attempts, the
// outcome record and the find-in-page drivers.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pdf_viewer/browser.h"
#include "pdf_viewer/macos.h"
#include "pdf_viewer/viewer.h"
#include "pdf_viewer/xdotool.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace browser = pdf_viewer::browser;
namespace viewer = pdf_viewer::viewer;
using pdf_viewer::automation::Automation;
using pdf_viewer::automation::SearchRequest;
using pdf_viewer::automation::ToolOutcome;

// Encoding works byte by byte on the UTF-8 path, so Ü becomes %C3%9C. Slashes stay as they are,
// even doubled, and so do the unreserved marks ~ - . and _. Characters that would end the path in
// a URL must be escaped: a # left bare in a file name would start the fragment early and hide the
// real #page=12.
TEST(PdfUrl, PathSegmentsArePercentEncodedAndThePageIsAFragment) {
  struct Case {
    std::string path;
    // Page 0 and a missing page give the same URL, with no fragment at all, so numbering starts at
    // 1.
    std::optional<std::uint32_t> page;
    std::string url;
  } cases[] = {
      {"/Users/me/My Papers/Ünïcode#1.pdf", 12, "file:///Users/me/My%20Papers/%C3%9Cn%C3%AFcode%231.pdf#page=12"},
      {"/a/b.pdf", 0, "file:///a/b.pdf"},
      {"/a/b.pdf", std::nullopt, "file:///a/b.pdf"},
      {"/a//b c/x?y=1&z%.pdf", 1, "file:///a//b%20c/x%3Fy%3D1%26z%25.pdf#page=1"},
      {"rel/~keep-._.pdf", 3, "file://rel/~keep-._.pdf#page=3"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) EXPECT_EQ(browser::build_pdf_url(c.path, c.page), c.url) << c.path;
  // One capture covers the whole table, so the line looked for below comes from the first case,
  // the one that asks for page 12.
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("[PDF Viewer] Using page fragment: page=12\n"));
}

TEST(PdfViewer, CapabilitiesAreConstant) {
  EXPECT_EQ(platform::json::to_json(viewer::capabilities()),
            "{\"viewerBackend\":\"chrome-external\",\"supportsPageJump\":true,\"supportsSearchInViewer\":true}");
}

// A viewer world with installed browsers, some failing to start, and a
// search that records what it was asked.
struct FakeWorld {
  // A name listed here resolves to "/opt/bin/" plus the name; any other name counts as not
  // installed.
  std::vector<std::string> installed;      // candidate names present
  // A name must also be in `installed` to matter here, because only a browser that was found gets
  // as far as being started.
  std::vector<std::string> failing;        // of those, the ones that cannot start
  bool handler_fails = false;
  bool search_result = true;
  // `started` holds "executable url" for each successful start, while `handled` holds the URLs
  // given to the system default. Failed attempts appear in neither.
  std::vector<std::string> started, handled;
  std::vector<SearchRequest> searches;

  // The callbacks capture `this`, so the FakeWorld has to outlive the environment it returns. With
  // `with_search` false the `search` member is left unset, which stands for a desktop that has no
  // find-in-page driver.
  viewer::ViewerEnv env(bool with_search = true) {
    viewer::ViewerEnv e;
    e.find_browser = [this](const std::string& name) -> std::optional<std::string> {
      if (std::find(installed.begin(), installed.end(), name) == installed.end()) return std::nullopt;
      return "/opt/bin/" + name;
    };
    e.open_in_browser = [this](const std::string& exe, const std::string& url) -> platform::Result<void> {
      // The comparison uses the full path because that is what find_browser handed out; the error
      // returns before anything is recorded as started.
      for (const auto& f : failing)
        if (exe == "/opt/bin/" + f) return platform::err("Failed to execute browser command: Exec format error (os error 8)");
      started.push_back(exe + " " + url);
      return {};
    };
    e.open_with_system_default = [this](const std::string& url) -> platform::Result<void> {
      if (handler_fails) return platform::err("Failed to open URL: No such file or directory (os error 2)");
      handled.push_back(url);
      return {};
    };
    if (with_search) {
      e.search = [this](const SearchRequest& r) {
        // The request is recorded before the result is given, so a search that reports failure
        // still counts as one that was asked for.
        searches.push_back(r);
        return search_result;
      };
    }
    return e;
  }
};

// The "[PDF Viewer]" lines of a standard-error capture (the application
// log's "[pdf_viewer]" copies dropped).
std::string viewer_lines(const std::string& err) {
  std::string out;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    // A last line without a newline runs to the end of the text; `at` then moves past the end and
    // the loop stops.
    if (end == std::string::npos) end = err.size();
    // The prefix with its trailing space is 13 characters long, and it counts only at the start of
    // a line. Each kept line gets a newline back, so callers can match text that spans several
    // lines.
    if (err.compare(at, 13, "[PDF Viewer] ") == 0) out += err.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

// Folds success and failure into one string, so a test can compare either with a single EXPECT_EQ:
// the outcome as JSON, or "error: " and the message. Standard error is captured on each call, and
// the filtered lines are handed out only when `log` is given.
std::string open(FakeWorld& w, viewer::PDFOpenRequest req, bool with_search = true, std::string* log = nullptr) {
  ::testing::internal::CaptureStderr();
  auto r = viewer::open_pdf(req, w.env(with_search));
  std::string err = ::testing::internal::GetCapturedStderr();
  if (log) *log = viewer_lines(err);
  return r ? platform::json::to_json(*r) : "error: " + r.error();
}

// Only two fields vary. searchSupported stays true even in the cases where no driver is present,
// so a missing driver shows up as requested but not performed.
std::string outcome(bool requested, bool performed) {
  return std::string("{\"viewerBackend\":\"chrome-external\",\"searchRequested\":") + (requested ? "true" : "false") +
         ",\"searchSupported\":true,\"searchPerformed\":" + (performed ? "true" : "false") + "}";
}

// Chrome is found but fails to start, so the loop must go on to Chromium and then stop. The search
// has to receive the executable that really started, not the first one found, since the driver
// picks its target window or application from the request.
TEST(PdfViewer, TheFirstBrowserThatStartsOpensThePdfAndRunsTheSearch) {
  FakeWorld w;
  w.installed = {"google-chrome", "chromium", "microsoft-edge"};
  w.failing = {"google-chrome"};
  std::string log;
  // The spaces around the search text are there to show that trimming happens before the request
  // reaches the driver.
  EXPECT_EQ(open(w, {"/p/a.pdf", 3, "  graphene  "}, true, &log), outcome(true, true));
  EXPECT_EQ(w.started, (std::vector<std::string>{"/opt/bin/chromium file:///p/a.pdf#page=3"}));
  ASSERT_EQ(w.searches.size(), 1u);
  EXPECT_EQ(w.searches[0].browser_executable, "/opt/bin/chromium");
  EXPECT_EQ(w.searches[0].search_text, "graphene") << "trimmed";
  EXPECT_EQ(w.searches[0].url, "file:///p/a.pdf#page=3");
  EXPECT_EQ(w.searches[0].file_path, "/p/a.pdf");
  EXPECT_TRUE(w.handled.empty());
  // One substring covers three consecutive lines, which pins their order as well as their wording:
  // the failure, the next attempt, then the success.
  EXPECT_THAT(log, ::testing::HasSubstr(
                       "[PDF Viewer] Failed to open with /opt/bin/google-chrome: Failed to execute browser command: "
                       "Exec format error (os error 8)\n[PDF Viewer] Attempting to open with browser: /opt/bin/chromium\n"
                       "[PDF Viewer] Successfully opened PDF with browser: /opt/bin/chromium\n"));
  EXPECT_THAT(log, ::testing::HasSubstr(
                       "[PDF Viewer] Open outcome: search_requested=true, search_supported=true, search_performed=true\n"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("microsoft-edge"))) << "no further browser is tried";
}

// Separates whether a search was requested from whether it was performed. Requested depends on the
// text alone, after trimming; performed also needs a started browser, a driver and a driver that
// reports success.
TEST(PdfViewer, OutcomesWithoutASearch) {
  struct Case {
    const char* what;
    std::vector<std::string> installed;
    std::optional<std::string> text;
    bool with_search, search_result;
    std::string want;
    // Counts calls to the driver, which tells "never asked" (0) from "asked and failed" (1); both
    // give the same outcome record.
    std::size_t searches;
  } cases[] = {
      {"no browser: the default handler, no search", {}, "x", true, true, outcome(true, false), 0},
      {"a blank search text is no search", {"chromium"}, "   ", true, true, outcome(false, false), 0},
      {"no text", {"chromium"}, std::nullopt, true, true, outcome(false, false), 0},
      {"no driver on this desktop", {"chromium"}, "x", false, true, outcome(true, false), 0},
      {"the driver could not search", {"chromium"}, "x", true, false, outcome(true, false), 1},
  };
  for (const auto& c : cases) {
    FakeWorld w;
    w.installed = c.installed;
    w.search_result = c.search_result;
    EXPECT_EQ(open(w, {"/p/a.pdf", std::nullopt, c.text}, c.with_search), c.want) << c.what;
    EXPECT_EQ(w.searches.size(), c.searches) << c.what;
    // The default handler is a fallback: it is used once when no browser is installed and not at
    // all when one opened the file.
    EXPECT_EQ(w.handled.size(), c.installed.empty() ? 1u : 0u) << c.what;
  }
  // With no browser and a failing handler nothing is left to try, so the handler's own message
  // comes back as the error.
  FakeWorld broken;
  broken.handler_fails = true;
  EXPECT_EQ(open(broken, {"/p/a.pdf", 1, std::nullopt}), "error: Failed to open URL: No such file or directory (os error 2)");
}

// ------------------------------------------------------------ drivers

// Records every helper run and every wait; answers the runs from a script.
struct Recorder {
  std::vector<std::string> calls;  // "run: argv..." or "sleep: ms"
  // By default each helper run succeeds with status 0 and no output; a test replaces this to make
  // chosen commands fail.
  std::function<platform::Result<ToolOutcome>(const std::vector<std::string>&)> answer =
      [](const std::vector<std::string>&) -> platform::Result<ToolOutcome> { return ToolOutcome{0, ""}; };
  Automation automation() {
    // Both callbacks write to the same list, so runs and waits keep their relative order. The
    // recorder must outlive the Automation, which holds its `this`.
    return Automation{[this](const std::vector<std::string>& argv) {
                        std::string line = "run:";
                        // Each argument gets its own brackets, so "[ctrl+f]" as one argument
                        // cannot be mistaken for a string split or joined differently.
                        for (const auto& a : argv) line += " [" + a + "]";
                        // Recording comes before answering, so the command that fails is still the
                        // last entry in `calls`.
                        calls.push_back(line);
                        return answer(argv);
                      },
                      [this](std::chrono::milliseconds d) { calls.push_back("sleep: " + std::to_string(d.count())); }};
  }
};

TEST(MacosScripts, EscapingComparisonAndApplicationNames) {
  EXPECT_EQ(pdf_viewer::macos::escape_applescript_string("He said \"x\" \\ y"), "He said \\\"x\\\" \\\\ y");
  // Each line-break character becomes one space, so "\r\n" leaves two. A script string must stay
  // on one line.
  EXPECT_EQ(pdf_viewer::macos::escape_applescript_string("a\r\nb\nc"), "a  b c");
  EXPECT_EQ(pdf_viewer::macos::normalize_url_for_compare("file:///a/b.pdf#page=3"), "file:///a/b.pdf");
  EXPECT_EQ(pdf_viewer::macos::normalize_url_for_compare("file:///a/b/#x#y"), "file:///a/b");
  EXPECT_EQ(pdf_viewer::macos::normalize_url_for_compare("///"), "");
  struct Case {
    const char* path;
    // The name comes from the .app bundle in the path. A plain executable such as
    // /usr/bin/chromium has no bundle and so gives no name.
    std::optional<std::string> app;
  } cases[] = {
      {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome", "Google Chrome"},
      {"/Applications/Chromium.app/Contents/MacOS/Chromium", "Chromium"},
      {"/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge", "Microsoft Edge"},
      {"/usr/bin/chromium", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_viewer::macos::chrome_path_to_app_name(c.path), c.app) << c.path;
}

TEST(MacosScripts, TheThreeScriptsExactly) {
  EXPECT_EQ(pdf_viewer::macos::activate_script("Odd \"Name\""), "tell application \"Odd \\\"Name\\\"\" to activate");
  // The inner try lets the loop pass over a window whose tab cannot be read. Matching by
  // "contains" accepts a tab whose address still carries a #page fragment, and the return stops at
  // the first match.
  EXPECT_EQ(pdf_viewer::macos::bring_pdf_window_to_front_script("Chromium", "file:///a/\"b\".pdf"),
            "tell application \"Chromium\" to activate\n"
            "delay 0.3\n"
            "tell application \"Chromium\"\n"
            "set ourUrl to \"file:///a/\\\"b\\\".pdf\"\n"
            "repeat with w in (every window)\n"
            "try\n"
            "set tabUrl to URL of active tab of w\n"
            "if tabUrl is ourUrl or (tabUrl contains ourUrl) then\n"
            "set index of w to 1\n"
            "return\n"
            "end if\n"
            "end try\n"
            "end repeat\n"
            "end tell");
  // The text is pasted instead of typed, so the clipboard is saved first and put back last. The
  // pause before the restore matters: putting the old contents back before the browser has read
  // the paste would search for the wrong text.
  EXPECT_EQ(pdf_viewer::macos::trigger_search_script("He said \"x\" \\ y", "Google Chrome"),
            "try\n"
            "set savedClipboard to the clipboard as Unicode text\n"
            "on error\n"
            "set savedClipboard to \"\"\n"
            "end try\n"
            "set the clipboard to \"He said \\\"x\\\" \\\\ y\"\n"
            "tell application \"Google Chrome\" to activate\n"
            "delay 0.7\n"
            "tell application \"Google Chrome\" to activate\n"
            "delay 0.3\n"
            "tell application \"System Events\"\n"
            "tell process \"Google Chrome\"\n"
            "keystroke \"f\" using {command down}\n"
            "delay 0.5\n"
            "keystroke \"a\" using {command down}\n"
            "delay 0.2\n"
            "key code 51\n"
            "delay 0.2\n"
            "keystroke \"v\" using {command down}\n"
            "delay 0.3\n"
            "key code 36\n"
            "delay 0.2\n"
            "end tell\n"
            "end tell\n"
            "delay 0.5\n"
            "try\n"
            "set the clipboard to savedClipboard\n"
            "end try");
}

TEST(MacosScripts, TheSequenceAndItsOutcome) {
  const std::string exe = "/Applications/Chromium.app/Contents/MacOS/Chromium";
  SearchRequest req{"file:///a/b.pdf#page=3", "/a/b.pdf", exe, "term"};
  Recorder ok;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(pdf_viewer::macos::perform_in_viewer_search(req, ok.automation()));
  // Seven entries: three osascript preparations and the search script, with a wait between each
  // pair. The long first wait gives the browser time to open the file before its window is looked
  // for.
  ASSERT_EQ(ok.calls.size(), 7u);
  EXPECT_EQ(ok.calls[0], "run: [osascript] [-e] [tell application \"Chromium\" to activate]");
  EXPECT_EQ(ok.calls[1], "sleep: 1800");
  // The request's #page=3 is gone here, because the URL is normalised before it is compared with
  // the tabs.
  EXPECT_THAT(ok.calls[2], ::testing::HasSubstr("set ourUrl to \"file:///a/b.pdf\""));
  EXPECT_EQ(ok.calls[3], "sleep: 300");
  EXPECT_EQ(ok.calls[4], ok.calls[0]);
  EXPECT_EQ(ok.calls[5], "sleep: 300");
  EXPECT_THAT(ok.calls[6], ::testing::HasSubstr("set the clipboard to \"term\""));

  Recorder failing;
  failing.answer = [](const std::vector<std::string>& argv) -> platform::Result<ToolOutcome> {
    // argv is osascript, -e and the script, so index 2 is the script text. Only the search script
    // mentions System Events, so activation and raising the window still succeed and the failure
    // falls on the last step.
    if (argv[2].find("System Events") != std::string::npos) return ToolOutcome{1, "not allowed to send keystrokes"};
    return ToolOutcome{0, ""};
  };
  EXPECT_FALSE(pdf_viewer::macos::perform_in_viewer_search(req, failing.automation()));
  Recorder unknown;
  // Without an application name there is nothing to address a script to, so the search gives up
  // before its first run or wait.
  req.browser_executable = "/usr/bin/chromium";
  EXPECT_FALSE(pdf_viewer::macos::perform_in_viewer_search(req, unknown.automation()));
  EXPECT_TRUE(unknown.calls.empty());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("[PDF Viewer] Search triggered successfully in Chromium\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("[PDF Viewer] AppleScript error for Chromium: not allowed to send keystrokes\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("[PDF Viewer] Failed to trigger search: Failed to trigger search in any browser\n"));
}

TEST(XdotoolSearch, RaisesThePdfWindowThenTypesTheSearch) {
  // The file name holds regular-expression characters because xdotool matches window names as
  // patterns. The raise command below escapes them and takes the name from the file path, not from
  // the URL, where the space is %20.
  SearchRequest req{"file:///p/My%20(v2).pdf#page=2", "/p/My (v2).pdf", "/usr/bin/chromium", "line one\nline two"};
  Recorder r;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(pdf_viewer::xdotool::perform_in_viewer_search(req, r.automation()));
  ::testing::internal::GetCapturedStderr();
  const std::string raise = "run: [xdotool] [search] [--name] [My \\(v2\\)\\.pdf] [windowactivate] [--sync]";
  // The window is raised twice before any key is sent, since keys go to whichever window has the
  // focus. Old text in the find box is selected and deleted first. The "--" keeps a search text
  // that starts with a dash from being read as an option, and the line break is turned into a
  // space.
  EXPECT_EQ(r.calls, (std::vector<std::string>{
                         "sleep: 1800", raise, "sleep: 300", raise, "sleep: 300",
                         "run: [xdotool] [key] [ctrl+f]", "sleep: 500",
                         "run: [xdotool] [key] [ctrl+a]", "sleep: 200",
                         "run: [xdotool] [key] [BackSpace]", "sleep: 200",
                         "run: [xdotool] [type] [--] [line one line two]", "sleep: 300",
                         "run: [xdotool] [key] [Return]"}));
  for (const auto& c : r.calls) EXPECT_EQ(c.find("clip"), std::string::npos) << "the clipboard is never touched";
}

TEST(XdotoolSearch, NothingIsTypedWithoutThePdfWindowAndAFailedKeyStopsTheRest) {
  SearchRequest req{"file:///p/a.pdf", "/p/a.pdf", "/usr/bin/chromium", "x"};
  Recorder no_window;
  no_window.answer = [](const std::vector<std::string>& argv) -> platform::Result<ToolOutcome> {
    // Only the window search fails; key and type commands would succeed, so any sent by mistake
    // would show up as extra calls.
    return ToolOutcome{argv[1] == "search" ? 1 : 0, ""};
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(pdf_viewer::xdotool::perform_in_viewer_search(req, no_window.automation()));
  EXPECT_EQ(no_window.calls.size(), 2u) << "the wait and the window search only";

  Recorder key_fails;
  key_fails.answer = [](const std::vector<std::string>& argv) -> platform::Result<ToolOutcome> {
    // The size check guards argv[2] for shorter commands. Failing at ctrl+a lets ctrl+f through
    // and shows that BackSpace and the typing do not follow.
    if (argv.size() > 2 && argv[2] == "ctrl+a") return ToolOutcome{1, "XGetInputFocus failed"};
    return ToolOutcome{0, ""};
  };
  EXPECT_FALSE(pdf_viewer::xdotool::perform_in_viewer_search(req, key_fails.automation()));
  EXPECT_EQ(key_fails.calls.back(), "run: [xdotool] [key] [ctrl+a]");

  Recorder missing;
  // A helper that cannot be started gives an error result instead of an exit status; both must end
  // as a failed search.
  missing.answer = [](const std::vector<std::string>&) -> platform::Result<ToolOutcome> {
    return platform::err("No such file or directory (os error 2)");
  };
  EXPECT_FALSE(pdf_viewer::xdotool::perform_in_viewer_search(req, missing.automation()));

  Recorder nameless;
  // The path "/" has no file name to build a title from, so the search is refused before the first
  // wait.
  EXPECT_FALSE(pdf_viewer::xdotool::perform_in_viewer_search({"file:///", "/", "/usr/bin/chromium", "x"},
                                                             nameless.automation()));
  EXPECT_TRUE(nameless.calls.empty()) << "an empty title pattern would match every window";
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("[PDF Viewer] Failed to trigger search: xdotool key ctrl+a exited with "
                                        "status 1: XGetInputFocus failed\n"));
}

// Runs two searches on separate threads and logs which one made each step. Sharing one keyboard
// and focus, interleaved searches would type into each other's windows, so each must hold the
// exclusion from its first wait to its last key.
TEST(XdotoolSearch, TwoSearchesNeverInterleave) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;  // which search made each step, waits included
  bool first_waiting = false;
  // Takes `m` itself, so callers must not hold it. The notification wakes both the main thread and
  // the first search's timed wait.
  auto note = [&](int id) {
    std::lock_guard lock(m);
    order.push_back(id);
    cv.notify_all();
  };
  auto automation_for = [&](int id) {
    // `id` is copied because the callbacks live on after automation_for returns; the shared state
    // is captured by reference and outlives both threads.
    return Automation{[&, id](const std::vector<std::string>&) -> platform::Result<ToolOutcome> {
                        note(id);
                        return ToolOutcome{0, ""};
                      },
                      [&, id](std::chrono::milliseconds) {
                        note(id);
                        if (id != 1) return;
                        // The first search holds still in its first wait, giving the
                        // second every chance to cut in. Only a broken exclusion lets
                        // it; then its step ends this wait at once.
                        std::unique_lock lock(m);
                        // Only the first wait of search 1 is held; its later waits return at once.
                        if (first_waiting) return;
                        first_waiting = true;
                        cv.notify_all();
                        // wait_for releases `m` while it sleeps, so search 2 could note a step if
                        // it were let in. With the exclusion intact nothing arrives and the wait
                        // ends after one second.
                        cv.wait_for(lock, std::chrono::seconds(1), [&] { return order.back() == 2; });
                      }};
  };
  ::testing::internal::CaptureStderr();
  std::thread a([&] { pdf_viewer::xdotool::perform_in_viewer_search({"u", "/p/a.pdf", "b", "x"}, automation_for(1)); });
  {
    std::unique_lock lock(m);
    // Search 2 starts only once search 1 is inside its first wait, so the overlap is certain and
    // does not depend on thread scheduling.
    cv.wait(lock, [&] { return first_waiting; });
  }
  std::thread b([&] { pdf_viewer::xdotool::perform_in_viewer_search({"u", "/p/b.pdf", "b", "y"}, automation_for(2)); });
  a.join();
  b.join();
  ::testing::internal::GetCapturedStderr();
  // Each search makes 14 steps, 7 runs and 7 waits, as the list in
  // RaisesThePdfWindowThenTypesTheSearch shows. The joins above make reading `order` without the
  // lock sound.
  ASSERT_EQ(order.size(), 28u);
  int switches = 0;
  // Counts neighbours with different ids. Fourteen 1s followed by fourteen 2s give 1, while a
  // single step of search 2 inside search 1 would give at least 2.
  for (std::size_t i = 1; i < order.size(); ++i) switches += order[i] != order[i - 1];
  EXPECT_EQ(switches, 1) << "one search ran whole before the other";
}

// ------------------------------------------------------------ through the program

TEST(PdfViewerCommands, AChromiumOnThePathGetsTheUrl) {
  testing_support::TempDir t;
  fs::create_directories(t / "bin");
  const fs::path record = t / "argv.txt";
  testing_support::write_file(t / "bin" / "chromium",
                              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\n/bin/mv '" +
                                  record.string() + ".part' '" + record.string() + "'\n");
  fs::permissions(t / "bin" / "chromium", fs::perms::owner_all);
  // PATH is cut down to the temporary directory so that no browser installed on the machine can be
  // picked up, and DISPLAY is removed so that no search driver is available.
  const std::string env = "env -u DISPLAY PATH=" + testing_support::sh_quote((t / "bin").string()) +
                          " XDG_CONFIG_HOME=" + testing_support::sh_quote(t.path().string()) + " ";
  auto r = testing_support::run_command(
      env + VORELLE_TEST_BIN + " invoke open_pdf_with_page_detailed " +
      testing_support::sh_quote(
          "{\"filePath\":\"/Users/me/My Papers/Ünïcode#1.pdf\",\"pageNumber\":12,\"searchText\":\"graphene\"}"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, outcome(true, false) + "\n") << "no search driver without a display";
  // The browser runs on its own; wait for what it recorded.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10 ms for up to 30 seconds, because the command can return before the browser has
  // written anything.
  while (!fs::exists(record) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing_support::read_file(record),
            "--new-window\nfile:///Users/me/My%20Papers/%C3%9Cn%C3%AFcode%231.pdf#page=12\n");
  EXPECT_THAT(r.err, ::testing::HasSubstr("[PDF Viewer] Attempting to open with browser: " +
                                          (t / "bin" / "chromium").string() + "\n"));

  r = testing_support::run_command(env + VORELLE_TEST_BIN + " invoke get_pdf_viewer_capabilities");
  EXPECT_EQ(r.out, "{\"viewerBackend\":\"chrome-external\",\"supportsPageJump\":true,\"supportsSearchInViewer\":true}\n");

  // Without any browser or xdg-open the default handler's failure is the answer.
  fs::remove(t / "bin" / "chromium");
  r = testing_support::run_command(env + VORELLE_TEST_BIN + " invoke open_pdf_with_page " +
                                   testing_support::sh_quote("{\"filePath\":\"/p/a.pdf\"}"));
  EXPECT_EQ(r.status, 1);
  // The error goes to standard output as a JSON string, quotes included, and the exit status of 1
  // marks it as a failure.
  EXPECT_EQ(r.out, "\"Failed to open URL: No such file or directory (os error 2)\"\n");
}

}  // namespace
