// The command-line hosts, run as the real executable.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "shell/host.h"
#include "platform/alloc_fault.h"
#include "platform/runtime.h"
#include "shell/command_table.h"
#include "shell/hosts.h"
#include "test_support.h"

using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

namespace {

// Started in the temporary home, where no templates folder is found, so the
// data folder stays empty of first-run content.
std::string vorelle(const TempDir& home, const std::string& args) {
  return "cd " + sh_quote(home.path().string()) + " && env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " + VORELLE_TEST_BIN + " " + args;
}

TEST(InvokeHost, AnswersOnStdoutWithExitStatus) {
  TempDir home;
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"invoke write_app_log '{\"message\":\"hello\"}'", 0, "null\n"},
      {"invoke write_app_log '{}'", 1,
       "\"invalid args `message` for command `write_app_log`: command write_app_log missing required key "
       "message\"\n"},
      {"invoke Write_app_log '{}'", 1, "\"Command Write_app_log not found\"\n"},
      {"invoke write_app_log", 1,
       "\"invalid args `message` for command `write_app_log`: command write_app_log missing required key "
       "message\"\n"},
  };
  for (const auto& c : cases) {
    auto r = run_command(vorelle(home, c.args));
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  std::string log = testing_support::read_file(home / "Vorelle/logs/app.log");
  EXPECT_NE(log.find("] hello\n"), std::string::npos);
}

TEST(InvokeHost, ArgumentsFromAFile) {
  TempDir home;
  testing_support::write_file(home / "args.json", "{\"message\":\"from file\"}");
  auto r = run_command(vorelle(home, "invoke write_app_log @" + (home / "args.json").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "null\n");
  EXPECT_NE(r.err.find("from file\n"), std::string::npos);
}

TEST(StdioHost, AnswersEachRequestInOrderWithItsId) {
  TempDir home;
  testing_support::write_file(
      home / "in.txt",
      "{\"id\":1,\"cmd\":\"write_app_log\",\"args\":{\"message\":\"one\"}}\n"
      "{\"id\":\"two\",\"cmd\":\"write_app_log\",\"args\":{}}\n"
      "\n"
      "{\"id\":3,\"cmd\":\"missing_command\",\"args\":{}}\n"
      "{\"id\":4,\"cmd\":\"write_app_log\",\"bytes\":\"AAEC\"}\n"
      "not json\n");
  auto r = run_command(vorelle(home, "serve --stdio < " + (home / "in.txt").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"id\":1,\"ok\":null}\n"
            "{\"id\":\"two\",\"error\":\"invalid args `message` for command `write_app_log`: command "
            "write_app_log missing required key message\"}\n"
            "{\"id\":3,\"error\":\"Command missing_command not found\"}\n"
            "{\"id\":4,\"error\":\"invalid args `message` for command `write_app_log`: command write_app_log "
            "expected a value for key message but the IPC call used a bytes payload\"}\n"
            "{\"id\":null,\"error\":\"Invalid request JSON: syntax error while parsing value - invalid literal; "
            "last read: 'no'\"}\n");
  // Log lines never reach the protocol stream.
  EXPECT_NE(r.err.find("one\n"), std::string::npos);
}

// An answer far larger than a pipe holds leaves in parts (its line's head,
// the answer, its tail): the reader still gets it whole, on one line, before
// the next answer.
TEST(StdioHost, AnAnswerLargerThanThePipeArrivesWholeOnItsLine) {
  TempDir home;
  std::string payload(1 << 20, 'x');
  for (std::size_t i = 0; i < payload.size(); i += 997) payload[i] = static_cast<char>('a' + i % 26);
  testing_support::write_file(
      home / "in.txt",
      "{\"id\":1,\"cmd\":\"write_writing_assist_trace\",\"args\":{\"documentId\":\"d1\",\"payload\":\"" + payload +
          "\"}}\n"
          "{\"id\":2,\"cmd\":\"read_writing_assist_trace\",\"args\":{\"documentId\":\"d1\"}}\n"
          "{\"id\":3,\"cmd\":\"write_app_log\",\"args\":{\"message\":\"after\"}}\n");
  auto r = run_command(vorelle(home, "serve --stdio < " + (home / "in.txt").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"id\":1,\"ok\":null}\n{\"id\":2,\"ok\":\"" + payload + "\"}\n{\"id\":3,\"ok\":null}\n");
}

class SilentHost : public shell::Host {
 public:
  void emit(std::string_view, const std::string&) override {}
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
};

// A request refused as a whole is answered under its id whenever the id can
// be read on its own: a caller waits for the answer of its id, not for null.
TEST(StdioHost, ARefusedRequestIsAnsweredUnderItsId) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string bad = "syntax error while parsing value - invalid string: ";
  const std::string high =
      bad + R"(surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '"\ud800"')";
  const std::string low = bad + R"(surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF; last read: '"\udfff')";
  struct Case {
    std::string line;
    std::string id;
    std::string error;
  } cases[] = {
      {R"({"id":7,"cmd":"c","args":{"m":"\ud800"}})", "7", high},
      {"{\"id\":\"a\",\"cmd\":\"c\",\"args\":{\"m\":\"\xff\"}}", "\"a\"",
       bad + "ill-formed UTF-8 byte; last read: '\"\uFFFD'"},
      // the id after a container nested too deep
      {R"({"cmd":"c","args":)" + deep + R"(,"id":{"n":[9]}})", R"({"n":[9]})", "recursion limit exceeded"},
      // duplicate ids: the last counts, as in a request that reads
      {R"({"id":1,"id":2,"cmd":"c","args":"\udfff"})", "2", low},
      // a key written with escapes is still "id"
      {R"({"\u0069d":5,"cmd":"c","args":"\udfff"})", "5", low},
      // a line cut short after its id
      {R"({"id":4,"cmd":"c","args":{"m":[1,)", "4",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      // no readable id: the id itself is at fault, it sits inside another
      // member or inside a string, or the line is no object
      {R"({"id":"\ud800","cmd":"c"})", "null", high},
      {R"({"id":)" + deep + "}", "null", "recursion limit exceeded"},
      {R"({"cmd":"c","args":{"id":3,"m":"\ud800"}})", "null", high},
      {R"({"cmd":"c \"id\":3","args":"\ud800"})", "null", high},
      {R"([{"id":3},"\ud800"])", "null", high},
  };
  SilentHost host;
  std::vector<std::string> written;
  shell::hosts::LineServer server(
      host,
      [&](std::span<const std::string_view> parts) {
        std::string line;
        for (std::string_view p : parts) line += p;
        written.push_back(std::move(line));
        return 0;
      },
      [](shell::Invocation) { return false; });
  for (const auto& c : cases) {
    written.clear();
    server.handle(c.line);
    std::string want = "{\"id\":" + c.id + ",\"error\":";
    platform::json::write_string(want, "Invalid request JSON: " + c.error);
    EXPECT_EQ(written, std::vector<std::string>{want + "}"}) << c.line;
  }
}

// The id of a request line, read without allocating for the answer to a
// line that could not be read: top-level members only, plain values only.
TEST(StdioHost, TheRawIdOfARequestLine) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":7,"cmd":"c"})", "7"},
      {R"(  {"id" : "req 7","cmd":"c"})", R"("req 7")"},
      {R"({"cmd":"id","args":{"id":3},"id":-2.5e3})", "-2.5e3"},
      {R"({"args":["id",{"id":1}],"id":true})", "true"},
      {R"({"id":12,"args":{"message":"cut here)", "12"},
      {R"({"id":12)", "12"},
      {R"({"id":1x,"cmd":"c"})", "null"},
      {R"({"id":01})", "null"},
      {R"({"id":1.,"cmd":"c"})", "null"},
      {R"({"id":truex})", "null"},
      {"{\"id\":\"caf\xc3\xa9\"}", "null"},
      {R"({"id":"a\"b"})", "null"},
      {R"({"id":{"n":1}})", "null"},
      {R"({"id":[1]})", "null"},
      {R"([{"id":1}])", "null"},
      {R"({"cmd":"c"})", "null"},
      {R"({"id":"unclosed)", "null"},
      {"", "null"},
  };
  for (const auto& [line, id] : cases) EXPECT_EQ(shell::hosts::raw_request_id(line), id) << line;
}

// Lines written into a fixed table: a writer that allocates nothing, as one
// must be while memory is short.
struct FixedLines {
  char text[8][256] = {};
  std::size_t length[8] = {};
  std::atomic<int> count{0};
  int write(std::span<const std::string_view> parts) {
    const int i = count.load();
    if (i >= 8) return 0;
    std::size_t n = 0;
    for (std::string_view p : parts) {
      if (p.size() > sizeof text[0] - n) return 0;
      std::memcpy(text[i] + n, p.data(), p.size());
      n += p.size();
    }
    length[i] = n;
    count.store(i + 1);
    return 0;
  }
  std::vector<std::string> all() const {
    std::vector<std::string> out;
    for (int i = 0; i < count.load(); ++i) out.emplace_back(text[i], length[i]);
    return out;
  }
};

// Lines read from a pipe in pieces: every non-blank line is answered once,
// the one served without memory under its own id, a last line without a
// line break too.
TEST(StdioHost, TheReaderAnswersEveryLineAlsoWithoutMemory) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string input =
      "{\"id\":1,\"cmd\":\"a\"}\n\n{\"id\":\"two\",\"cmd\":\"a\"}\n{\"id\":3,\"cmd\":\"a\"}";
  std::thread feed([&] {
    for (char c : input) (void)!::write(fds[1], &c, 1);  // one byte a read at most
    ::close(fds[1]);
  });
  SilentHost host;
  FixedLines lines;
  shell::hosts::LineServer server(
      host, [&](std::span<const std::string_view> parts) { return lines.write(parts); },
      [](shell::Invocation inv) {
        inv.respond(shell::Answer{true, "null"});
        return true;
      });
  {
    // The third line the reader finishes (a blank one counts) is served
    // without memory.
    platform::alloc_fault::testing::ScopedPoint starve("request-reader", 3);
    shell::hosts::serve_lines(fds[0], server);
  }
  feed.join();
  ::close(fds[0]);
  server.wait_idle();
  EXPECT_EQ(lines.all(), (std::vector<std::string>{
                             R"({"id":1,"ok":null})",
                             R"({"id":"two","error":"request could not be read: std::bad_alloc"})",
                             R"({"id":3,"ok":null})",
                         }));
}

// A request nested too deeply is answered with an error and the bridge goes
// on serving the next one.
TEST(StdioHost, SurvivesADeeplyNestedRequest) {
  TempDir home;
  std::string deep = "{\"id\":1,\"cmd\":\"write_app_log\",\"args\":{\"message\":" + std::string(200000, '[') +
                     std::string(200000, ']') + "}}\n";
  testing_support::write_file(home / "in.txt",
                              deep + "{\"id\":2,\"cmd\":\"write_app_log\",\"args\":{\"message\":\"x\"}}\n");
  auto r = run_command(vorelle(home, "serve --stdio < " + (home / "in.txt").string()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"id\":1,\"error\":\"Invalid request JSON: recursion limit exceeded\"}\n"
            "{\"id\":2,\"ok\":null}\n");
}

// One "NAME MODE" line per built command, each followed by its arguments
// as indented "KEY: TYPE" lines (the application handle is no argument a
// caller passes).
TEST(CommandsListing, NamesModesAndArguments) {
  TempDir home;
  auto r = run_command(vorelle(home, "commands"));
  EXPECT_EQ(r.status, 0);
  for (const char* block : {
           "\nwrite_app_log main\n    message: text\n",
           "\nhybrid_search task\n    query: text\n    topK: optional u64\n    libraryNames: optional list of "
           "text\n    strictCommonWordMatch: optional boolean\n",
           "\nfind_reference_manager_pdf_folder task\n    manager: text\nparse_pdf task\n",
           "\nlist_paper_libraries task\nlist_registered_paper_libraries task\n",
       }) {
    EXPECT_NE(r.out.find(block), std::string::npos) << block;
  }
  // Read as a program would: unindented lines are "NAME MODE", one per
  // built command in catalogue order.
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("    ")) {
      EXPECT_NE(line.find(": "), std::string::npos) << line;
      continue;
    }
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string mode = line.substr(space + 1);
    EXPECT_TRUE(mode == "main" || mode == "task") << line;
    names.push_back(line.substr(0, space));
  }
  std::vector<std::string> built;
  for (const auto& row : shell::catalogue())
    if (row.invoke != nullptr) built.emplace_back(row.name);
  EXPECT_EQ(names, built);
}

TEST(CommandLine, HelpUsageAndUnknownCommands) {
  TempDir home;
  struct Case {
    std::string args;
    int status;
    bool usage_on_stdout, usage_on_stderr;
    std::string out, err_line;
  } cases[] = {
      {"--help", 0, true, false, "", ""},
      {"--hepl", 2, false, true, "", ""},
      {"invoke", 2, false, true, "", ""},
      {"invoke --events=yaml write_app_log", 2, false, true, "", "vorelle invoke: unknown option --events=yaml\n"},
      {"invoke hybrid_serch", 1, false, false, "\"Command hybrid_serch not found\"\n",
       "vorelle: no command named \"hybrid_serch\"; did you mean hybrid_search?\n"},
      {"invoke et_app_config '{}'", 1, false, false, "\"Command et_app_config not found\"\n",
       "vorelle: no command named \"et_app_config\"; did you mean get_app_config or set_app_config?\n"},
      {"invoke qqqqqqqq", 1, false, false, "\"Command qqqqqqqq not found\"\n",
       "vorelle: no command named \"qqqqqqqq\"; `vorelle commands` lists them\n"},
      {"invoke --events=json write_app_log '{\"message\":\"m\"}'", 0, false, false, "null\n", "\nm\n"},
  };
  for (const auto& c : cases) {
    auto r = run_command(vorelle(home, c.args));
    EXPECT_EQ(r.status, c.status) << c.args;
    if (c.usage_on_stdout) {
      EXPECT_TRUE(r.out.starts_with("usage:\n  vorelle                      open the desktop window\n"
                                    "  vorelle invoke [--events=json] NAME [ARGS]\n"))
          << c.args << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.args;
    }
    EXPECT_EQ(r.err.find("usage:\n") != std::string::npos, c.usage_on_stderr) << c.args << r.err;
    EXPECT_NE(r.err.find(c.err_line), std::string::npos) << c.args << r.err;
  }
}

// Main-thread commands run at once on the caller; task commands run on the
// task pool, and several may be in flight at once: each call below waits
// until all four are running, which a serialising pool would never allow.
struct Meeting {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
};
Meeting* meeting = nullptr;

platform::Result<std::string> meet(std::string s) {
  std::unique_lock<std::mutex> lock(meeting->m);
  ++meeting->arrived;
  meeting->cv.notify_all();
  if (!meeting->cv.wait_for(lock, std::chrono::seconds(20), [] { return meeting->arrived >= 4; }))
    return platform::err("calls were not running at the same time");
  return s;
}

platform::Result<std::string> echo(std::string s) { return s; }

TEST(CommandModes, TaskCommandsRunConcurrentlyMainCommandsAtOnce) {
  Meeting meet_here;
  meeting = &meet_here;
  const shell::CommandSpec task{"meet_task", {{"s", "text"}}, shell::Mode::Task, VORELLE_BIND(meet)};
  const shell::CommandSpec main{"echo_main", {{"s", "text"}}, shell::Mode::Main, VORELLE_BIND(echo)};

  std::vector<platform::runtime::OneShot<shell::Answer>> answers(4);
  for (int i = 0; i < 4; ++i) {
    shell::Invocation inv;
    inv.args = platform::json::parse("{\"s\":\"t" + std::to_string(i) + "\"}").value();
    auto slot = answers[static_cast<std::size_t>(i)];
    inv.respond = [slot](shell::Answer a) { slot.send(std::move(a)); };
    shell::run_call(task, std::move(inv));
  }
  for (int i = 0; i < 4; ++i) {
    shell::Answer a = answers[static_cast<std::size_t>(i)].wait();
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "\"t" + std::to_string(i) + "\"");
  }

  shell::Invocation inv;
  inv.args = platform::json::parse("{\"s\":\"m\"}").value();
  bool done = false;
  inv.respond = [&](shell::Answer a) { done = a.ok; };
  shell::run_call(main, std::move(inv));
  EXPECT_TRUE(done);  // answered before run_call returned
}

// A command that throws past its own handling is still answered, in either
// mode, and the process goes on.
TEST(CommandModes, AnInvokerThatThrowsIsAnswered) {
  const shell::Invoker throwing = [](const shell::CommandSpec&, const shell::CallInput&) -> shell::Answer {
    throw std::runtime_error("decoder blew up");
  };
  for (shell::Mode mode : {shell::Mode::Main, shell::Mode::Task}) {
    const shell::CommandSpec cmd{"throwing_cmd", {}, mode, throwing, nullptr};
    platform::runtime::OneShot<shell::Answer> answer;
    shell::Invocation inv;
    inv.args = platform::json::Value::object();
    inv.respond = [answer](shell::Answer a) { answer.send(std::move(a)); };
    shell::run_call(cmd, std::move(inv));
    auto a = answer.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(a.has_value());
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->body, "Command throwing_cmd failed unexpectedly: decoder blew up");
  }
}

// A burst of task calls when no task thread can be created (a process at its
// thread limit): every call is answered, by a running worker once it is free
// or at once with the cause.
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};
Hold* hold = nullptr;

platform::Result<std::string> held(std::string s) {
  std::unique_lock<std::mutex> lock(hold->m);
  hold->cv.wait(lock, [] { return hold->open; });
  return s;
}

TEST(CommandModes, EveryCallIsAnsweredWhenNoTaskThreadCanStart) {
  Hold here;
  hold = &here;
  const shell::CommandSpec task{"held_task", {{"s", "text"}}, shell::Mode::Task, VORELLE_BIND(held)};
  constexpr int kCalls = 20;
  std::vector<platform::runtime::OneShot<shell::Answer>> answers(kCalls);
  {
    platform::runtime::testing::ScopedThreadRefusal refusal(EAGAIN);
    ::testing::internal::CaptureStderr();  // the pool's notes on refused threads
    for (int i = 0; i < kCalls; ++i) {
      shell::Invocation inv;
      inv.args = platform::json::parse("{\"s\":\"t" + std::to_string(i) + "\"}").value();
      auto slot = answers[static_cast<std::size_t>(i)];
      inv.respond = [slot](shell::Answer a) { slot.send(std::move(a)); };
      shell::run_call(task, std::move(inv));
    }
    (void)::testing::internal::GetCapturedStderr();
  }
  {
    std::lock_guard<std::mutex> lock(here.m);
    here.open = true;
    here.cv.notify_all();
  }
  for (int i = 0; i < kCalls; ++i) {
    auto a = answers[static_cast<std::size_t>(i)].wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(a.has_value()) << "call " << i << " was never answered";
    if (a->ok) {
      EXPECT_EQ(a->body, "\"t" + std::to_string(i) + "\"");
    } else {
      EXPECT_EQ(a->body,
                "Command held_task failed unexpectedly: Failed to start a task-worker thread: Resource temporarily "
                "unavailable (os error 11)");
    }
  }
}

}  // namespace
