// What `vorelle invoke` shows on a terminal: the status line's rules, and
// the real executable run with its standard error on a pseudo-terminal.

#include "shell/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace term = shell::terminal;
using std::chrono::seconds;
using testing_support::TempDir;

TEST(TerminalText, LinesFitTheirColumns) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::string fitted;
  } cases[] = {
      {"parsing  2 of 4", 80, "parsing  2 of 4"},
      {"parsing  2 of 4", 7, "parsing"},
      {"a\tb\nc\rd\x1b[K", 80, "a b c d [K"},
      // Outside ASCII a character takes two columns and is never cut apart.
      {"Gr\xC3\xBCn\xE2\x80\xA6", 5, "Gr\xC3\xBCn"},
      {"Gr\xC3\xBCn\xE2\x80\xA6", 4, "Gr\xC3\xBC"},
      {"Gr\xC3\xBCn\xE2\x80\xA6", 3, "Gr"},
      {"\xE6\xB7\xB1\xE5\xBA\xA6x", 5, "\xE6\xB7\xB1\xE5\xBA\xA6x"},
      {"bad \xFF byte", 80, "bad ? byte"},
      {"cut \xE2\x80", 80, "cut ??"},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(term::fit_to_columns(c.text, c.columns), c.fitted) << c.text;
}

TEST(TerminalText, Durations) {
  struct Case {
    term::Clock::duration d;
    const char* text;
  } cases[] = {
      {seconds(0), "0:00"},
      {std::chrono::milliseconds(59999), "0:59"},
      {seconds(65), "1:05"},
      {seconds(3599), "59:59"},
      {seconds(3661), "1:01:01"},
      {seconds(-3), "0:00"},
      {seconds(100 * 3600), "100:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(term::format_duration(c.d), c.text);
}

// Events as an import sends them, at given moments: the status line after
// each one, and the summary at the end.
TEST(ProgressTracker, FollowsAnImport) {
  const auto t0 = term::Clock::time_point{} + std::chrono::hours(1);
  term::ProgressTracker tracker(t0);
  struct Step {
    int at;  // seconds after the start
    const char* payload;
    const char* status;
  } steps[] = {
      {0, R"j({"stage":"scanning","message":"Found 4 PDF file(s)","progress":0.05,"current":4,"total":4})j",
       "scanning  4 of 4  Found 4 PDF file(s)"},
      {0, R"j({"stage":"parsing","message":"Parsing PDF 1/4: a.pdf...","progress":0.1,"current":1,"total":4})j",
       "parsing  1 of 4  Parsing PDF 1/4: a.pdf..."},
      {2,
       R"j({"stage":"parsing","message":"Text extracted from PDF 1/4: a.pdf (10 pages)","progress":0.12,"current":1,"total":4})j",
       "parsing  1 of 4  5.0 pages/s  Text extracted from PDF 1/4: a.pdf (10 pages)"},
      // The embedding's own counter (texts) is shown, but takes no part in
      // the time left, though its total happens to be the same.
      {3,
       R"j({"stage":"embedding","message":"Generating embeddings: 4/4 texts","progress":1.0,"current":4,"total":4})j",
       "embedding  4 of 4  3.3 pages/s  Generating embeddings: 4/4 texts"},
      {4, R"j({"stage":"parsing","message":"Parsing PDF 2/4: b.pdf...","progress":0.175,"current":2,"total":4})j",
       "parsing  2 of 4  2.5 pages/s  0:12 left  Parsing PDF 2/4: b.pdf..."},
      {5,
       R"j({"stage":"embedding","message":"Initializing embedding model...","progress":0.0,"current":null,"total":null})j",
       "embedding  2.0 pages/s  0:15 left  Initializing embedding model..."},
      {10,
       R"j({"stage":"complete","message":"Import complete: 4 of 4 documents processed","progress":1.0,"current":4,"total":4})j",
       "complete  4 of 4  1.0 pages/s  Import complete: 4 of 4 documents processed"},
  };
  for (const auto& s : steps) {
    const auto now = t0 + seconds(s.at);
    ASSERT_TRUE(tracker.take(s.payload, now)) << s.payload;
    EXPECT_EQ(tracker.status(now, 200), s.status) << s.payload;
  }
  const auto end = t0 + seconds(10);
  EXPECT_EQ(tracker.status(end, 20), "complete  4 of 4  1.");
  EXPECT_EQ(tracker.summary("import_pdf_directory_complete", true, end),
            "import_pdf_directory_complete: done in 0:10; complete 4 of 4; 10 pages, 1.0 pages/s");
  EXPECT_EQ(tracker.summary("import_pdf_directory_complete", false, end),
            "import_pdf_directory_complete: failed after 0:10; complete 4 of 4; 10 pages, 1.0 pages/s");
}

// The figure pass counts pages itself: its counter gives the rate.
TEST(ProgressTracker, PageCountersGiveTheRate) {
  const auto t0 = term::Clock::time_point{} + std::chrono::hours(1);
  term::ProgressTracker tracker(t0);
  ASSERT_TRUE(
      tracker.take(R"j({"phase":"render","page":1,"pageTotal":4,"message":"Rendering page 3 for figures…"})j", t0));
  EXPECT_EQ(tracker.status(t0, 200), "render  1 of 4  Rendering page 3 for figures…");
  ASSERT_TRUE(tracker.take(R"j({"phase":"render","page":2,"pageTotal":4,"message":"Rendering page 7 for figures…"})j",
                           t0 + seconds(4)));
  EXPECT_EQ(tracker.status(t0 + seconds(4), 200),
            "render  2 of 4  0.5 pages/s  0:12 left  Rendering page 7 for figures…");
  EXPECT_EQ(tracker.summary("read_pdf_text_for_document_import", true, t0 + seconds(4)),
            "read_pdf_text_for_document_import: done in 0:04; render 2 of 4; 2 pages, 0.5 pages/s");
}

TEST(ProgressTracker, OtherEventsAreNotProgress) {
  const auto t0 = term::Clock::time_point{} + std::chrono::hours(1);
  term::ProgressTracker tracker(t0);
  for (const char* payload :
       {R"j([{"name":"templates","folder":"/x"}])j", R"j({"requestId":"r1","progressSeq":1,"spans":[]})j", "null", "",
        "not json", R"j({"stage":7})j"}) {
    EXPECT_FALSE(tracker.take(payload, t0)) << payload;
  }
  EXPECT_FALSE(tracker.any());
  ASSERT_TRUE(
      tracker.take(R"j({"stage":"embedding","message":"Initializing embedding model...","progress":0.0})j", t0));
  EXPECT_TRUE(tracker.any());
  EXPECT_EQ(tracker.summary("generate_embeddings", false, t0 + seconds(65)),
            "generate_embeddings: failed after 1:05; embedding");
}

// ------------------------------------------------------------ the executable on a terminal

struct TerminalRun {
  int status = -1;
  std::string out;  // standard output (a pipe)
  std::string tty;  // what the terminal behind standard error received
};

// Runs `args` (through env) with standard error on a pseudo-terminal of
// `columns` columns and standard output on a pipe, until the program ends.
TerminalRun run_on_terminal(const std::vector<std::string>& args, unsigned short columns = 120) {
  TerminalRun r;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return r;
  }
  const std::string slave_name = ::ptsname(master);
  winsize ws{};
  ws.ws_col = columns;
  ws.ws_row = 24;
  ::ioctl(master, TIOCSWINSZ, &ws);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return r;
  }
  std::vector<std::string> argv_text = {"/usr/bin/env"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    int null = ::open("/dev/null", O_RDONLY);
    if (slave < 0 || null < 0) ::_exit(126);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  int out_fd = out[0];
  int tty_fd = master;
  // Both ends are read until they close; the limit only turns a hang into
  // a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (out_fd >= 0 || tty_fd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (tty_fd >= 0) fds[n++] = {tty_fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the program did not end";
      ::kill(pid, SIGKILL);
      break;
    }
    int got = ::poll(fds, n, static_cast<int>(left.count()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = fds[i].fd == out_fd;
      char buf[4096];
      ssize_t k = ::read(fds[i].fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {  // the end of the pipe; EIO once the terminal's last user is gone
        ::close(fds[i].fd);
        (is_out ? out_fd : tty_fd) = -1;
      } else {
        (is_out ? r.out : r.tty).append(buf, static_cast<std::size_t>(k));
      }
    }
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct Home {
  TempDir tmp;
  std::vector<std::string> env() const {
    // An empty key counts as none; .env files never override it. The program
    // starts in the temporary home, where no templates folder is found.
    return {"-C", tmp.path().string(), "XDG_CONFIG_HOME=" + tmp.path().string(), "OPENALEX_API_KEY=",
            "SKIP_JOURNAL_RANKING_LLM=1"};
  }
};

const std::string kSamples = std::string(VORELLE_SOURCE_DIR) + "/samples/papers";

std::vector<std::string> import_samples(const Home& h, std::vector<std::string> options = {}) {
  std::vector<std::string> args = h.env();
  args.push_back(VORELLE_TEST_BIN);
  args.push_back("invoke");
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("import_pdf_directory_complete");
  args.push_back(R"({"directoryPath":")" + kSamples + R"j(","documentIdPrefix":"sample","libraryName":"samples"})j");
  return args;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lines a terminal shows at the end: each line as its last update left it.
std::vector<std::string> shown_lines(const std::string& tty) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < tty.size(); ++i) {
    if (tty.compare(i, 4, "\r\x1b[K") == 0) {
      current.clear();
      i += 3;
    } else if (tty.compare(i, 2, "\r\n") == 0) {  // the terminal's own line end
      lines.push_back(current);
      current.clear();
      ++i;
    } else if (tty[i] == '\r') {
      current.clear();
    } else if (tty[i] == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += tty[i];
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

TEST(InvokeOnATerminal, ProgressIsOneUpdatingLineEndedByASummary) {
  Home plain;
  auto piped = testing_support::run_command([&] {
    std::string cmd = "env";
    for (const auto& a : import_samples(plain)) cmd += " " + testing_support::sh_quote(a);
    return cmd;
  }());
  ASSERT_EQ(piped.status, 0) << piped.err;

  Home h;
  TerminalRun r = run_on_terminal(import_samples(h));
  ASSERT_EQ(r.status, 0) << r.tty;
  // Standard output holds the same answer as without a terminal.
  EXPECT_EQ(r.out, piped.out);

  // No protocol line reaches the person; the status line updates in place.
  EXPECT_EQ(r.tty.find("{\"event\":"), std::string::npos) << r.tty;
  EXPECT_NE(r.tty.find("\r\x1b[Kcomplete  4 of 4  "), std::string::npos) << r.tty;
  // Every log line starts on a line of its own, never after a status text.
  for (std::size_t at = r.tty.find("[IMPORT "); at != std::string::npos; at = r.tty.find("[IMPORT ", at + 1)) {
    ASSERT_GE(at, 1u);
    EXPECT_TRUE(r.tty[at - 1] == '\n' || r.tty.compare(at - 3, 3, "\x1b[K") == 0) << r.tty.substr(at - 40, 80);
  }
  const std::vector<std::string> lines = shown_lines(r.tty);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex("import_pdf_directory_complete: done in [0-9]+:[0-9]{2}; "
                                                        "complete 4 of 4; 8 pages, [0-9.]+ pages/s")))
      << lines.back();

  // The missing key holds for every PDF alike: said once for the run, on
  // a terminal or not.
  const std::string missing_key = "[OpenAlex] OPENALEX_API_KEY not set, skipping";
  EXPECT_EQ(count_of(r.tty, missing_key), 1u) << r.tty;
  EXPECT_EQ(count_of(piped.err, missing_key), 1u) << piped.err;
  EXPECT_NE(piped.err.find("{\"event\":\"import-progress\",\"payload\":{\"stage\":\"complete\",\"message\":\"Import "
                           "complete: 4 of 4 documents processed\",\"progress\":1.0,\"current\":4,\"total\":4}}\n"),
            std::string::npos);
}

TEST(InvokeOnATerminal, EventsJsonKeepsTheProtocolLines) {
  Home h;
  TerminalRun r = run_on_terminal(import_samples(h, {"--events=json"}));
  ASSERT_EQ(r.status, 0) << r.tty;
  EXPECT_EQ(r.tty.find('\x1b'), std::string::npos) << r.tty;
  EXPECT_NE(r.tty.find("{\"event\":\"import-progress\",\"payload\":{\"stage\":\"complete\",\"message\":\"Import "
                       "complete: 4 of 4 documents processed\",\"progress\":1.0,\"current\":4,\"total\":4}}\r\n"),
            std::string::npos)
      << r.tty;
  EXPECT_EQ(r.tty.find("import_pdf_directory_complete: done in"), std::string::npos);
}

// A call without progress shows no status and no summary; its answer and
// its errors are as without a terminal.
TEST(InvokeOnATerminal, QuietCallsStayQuiet) {
  Home h;
  struct Case {
    std::string name, args;
    int status;
    std::string out, tty_line;
  } cases[] = {
      {"write_app_log", R"j({"message":"hello"})j", 0, "null\n", "hello"},
      {"hybrid_serch", "{}", 1, "\"Command hybrid_serch not found\"\n",
       "vorelle: no command named \"hybrid_serch\"; did you mean hybrid_search?"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = h.env();
    args.insert(args.end(), {VORELLE_TEST_BIN, "invoke", c.name, c.args});
    TerminalRun r = run_on_terminal(args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    const std::vector<std::string> lines = shown_lines(r.tty);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(c.tty_line); }))
        << r.tty;
    for (const std::string& l : lines) EXPECT_FALSE(l.starts_with(c.name + ": ")) << l;  // no summary
  }
}

}  // namespace
