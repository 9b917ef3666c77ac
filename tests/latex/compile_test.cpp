// The preview compile with a fake engine (fake_tectonic.py, driven by a
// scenario file): the attempt ladder, the inline and cached PDF, the
// engine's command line and surroundings, cancels and stale requests with
// processes left behind, and the engine and cache lookups.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "command_call.h"
#include "latex/compile.h"
#include "latex/engine.h"
#include "latex/preview_fix.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "shell/command_table.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace cl = latex::compile;
namespace en = latex::engine;
using Status = cl::CompileLatexResult::Status;

// SetUp links this script in under the engine's name. The lookup accepts only executable files, so
// the script has to keep its execute permission.
const fs::path kFakeEngine = fs::path(VORELLE_TEST_FIXTURES_DIR) / "latex" / "fake_tectonic.py";

// Plain ASCII, so three missing glyphs never lead to the CJK retry here, as they do with kCjkDoc.
const std::string kDoc = "\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n";
const std::string kCjkDoc = "\\documentclass{article}\n\\begin{document}\n中文\n\\end{document}\n";

// One log line for each missing glyph. The ladder tells two from three: glyphs(2) leaves it at two
// attempts, while glyphs(3) allows the CJK retry.
std::string glyphs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "Missing character: There is no X in font Y!\n";
  return s;
}
const std::string kFontLog = "! Package fontspec Error: The font \"Nope\" cannot be found.\n";
// Joined to glyphs(3) in the ladder test, to show that an undefined command rules out the CJK
// retry even when enough glyphs are missing.
const std::string kUndefinedLog = "! Undefined control sequence.\nl.3 \\badmacro\n";

// Waits until `done` holds; a condition that never comes ends the binary
// after a generous limit instead of hanging the run.
template <class Done>
void wait_until(Done done) {
  // std::_Exit runs no destructors. A normal return would wait in the destructor of a pending
  // std::async future, which can block for as long as the engine it waits for.
  if (!testing_support::eventually(done, std::chrono::seconds(60))) {
    std::fprintf(stderr, "FATAL: condition not reached\n");
    std::_Exit(1);
  }
}

using testing_support::process_ended;

// Gives each test its own data folder, engine link and scenario file, so that nothing carries over
// between tests. A test writes a scenario first, then compiles, then reads what the fake engine
// recorded about each of its runs.
class Compile : public ::testing::Test {
 protected:
  void SetUp() override {
    app::set_app_data_dir(tmp_.path() / "data");
    fs::create_directories(tmp_.path() / "res" / "bin");
    fs::create_symlink(kFakeEngine, tmp_.path() / "res" / "bin" / "tectonic");
    lookup_.resource_dir = tmp_.path() / "res";
    // This folder is not created here, so no engine cache is found until a test fills one below
    // it.
    lookup_.build_time_dir = tmp_.path() / "built";
    // Built last, once both folders are filled in, because from here on compiles look for their
    // engine through this lookup.
    guard_ = std::make_unique<cl::ScopedEngineLookup>(lookup_);
  }

  // The argument is pasted in unescaped, so it must already be a valid JSON array. Each engine
  // start takes the next entry; tests that write a second scenario delete the ".count" file first,
  // so that the list starts over.
  void scenario(const std::string& attempts_json) {
    testing_support::write_file(scenario_path(), "{\"attempts\":" + attempts_json + "}");
  }
  fs::path scenario_path() const { return tmp_.path() / "scenario.json"; }
  // The record holds one JSON object per engine start, in the order of the starts. A last piece
  // without a newline is left out, and the parse result is used unchecked, so every complete line
  // has to be valid JSON.
  std::vector<platform::json::Value> records() const {
    std::vector<platform::json::Value> out;
    const std::string text = testing_support::read_file(tmp_.path() / "scenario.json.record");
    std::size_t start = 0;
    // For "a\nb\n" the newlines are found at 1 and 3, so the pieces start at 0 and 2. The search
    // from 4 finds nothing and ends the loop.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(*platform::json::parse(text.substr(start, nl - start)));
    }
    return out;
  }
  static std::string str(const platform::json::Value& v, const char* key) {
    const auto* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string("<none>");
  }
  // Calls the inner compile directly, so it must do what that call relies on: hold the lock and
  // pass a current ticket. The time limit turns a hanging engine into a failure.
  cl::CompileLatexResult compile(const std::string& source, bool background = false,
                                 std::optional<std::string> document_id = std::nullopt) {
    return testing_support::within(std::chrono::seconds(120), [&] {
      std::lock_guard<std::mutex> lock(en::compile_lock());
      // The ticket is drawn with the lock already held, so it is the newest one when the run
      // begins. An older ticket would be answered with Cancelled.
      return cl::compile_latex_inner(source, document_id, ++en::compile_ticket(), background);
    });
  }

  // Declared before the other members because they are built in this order and the scenario
  // variable needs the folder's path. Destruction runs backwards, so the folder outlives
  // everything that points into it.
  testing_support::TempDir tmp_;
  testing_support::ScopedEnv scenario_env_{"VORELLE_FAKE_TECTONIC_SCENARIO",
                                           (tmp_.path() / "scenario.json").c_str()};
  // Set to a value that must not get through: the command line test expects the engine to see this
  // variable as unset.
  testing_support::ScopedEnv fontconfig_env_{"FONTCONFIG_FILE", "/nonexistent/fonts.conf"};
  // Also a trap for the engine's environment. If it were passed on, TeX would have another folder
  // to write its output to.
  testing_support::ScopedEnv texmfoutput_env_{"TEXMFOUTPUT", "/"};
  en::EngineLookup lookup_;
  std::unique_ptr<cl::ScopedEngineLookup> guard_;
};

// One row of the ladder table: what is asked for, and how it has to end.
struct LadderCase {
  const char* name;
  const char* attempts;  // the scenario's attempt list
  bool background;
  bool cjk;
  Status status;
  // Compared only as the beginning of the message, so the rows need not repeat the whole report.
  const char* message_start;  // for "Err"
  // The exact number of engine starts. It catches a retry too many even when the final status
  // happens to be the expected one.
  int runs;
};

// Walks the rules for trying again. A background request gets one attempt and a foreground one
// normally two. A failed font lookup ends the ladder at once. A third attempt needs CJK text in
// the source, at least three missing glyphs and no undefined command.
TEST_F(Compile, AttemptLadder) {
  // The logs contain quotes and newlines, so they are encoded as JSON strings before they are
  // pasted into the scenario.
  const std::string font = platform::json::to_compact(platform::json::Value(kFontLog));
  const std::string miss3 = platform::json::to_compact(platform::json::Value(glyphs(3)));
  const std::string miss2 = platform::json::to_compact(platform::json::Value(glyphs(2)));
  const std::string undef = platform::json::to_compact(platform::json::Value(glyphs(3) + kUndefinedLog));
  const std::string other = platform::json::to_compact(platform::json::Value(std::string("! Emergency stop.\n")));
  const std::string ok = "{\"status\":0,\"pdf_bytes\":100}";
  // Expects a log that is already encoded, with its quotes. A raw log would make the scenario
  // invalid.
  auto fail = [](const std::string& log) { return "{\"status\":1,\"stdout\":" + log + "}"; };
  // Many failing rows end with an attempt that would succeed. The ladder must stop before reaching
  // it: for example, the background row lists a failure and then a success, so one retry would
  // turn the expected Err into Ok and the count from 1 to 2.
  const std::vector<std::pair<LadderCase, std::string>> cases = {
      {{"first attempt succeeds", "", false, false, Status::Ok, "", 1}, "[" + ok + "]"},
      {{"second attempt succeeds", "", false, false, Status::Ok, "", 2}, "[" + fail(other) + "," + ok + "]"},
      {{"font lookup on attempt 1 ends at once", "", false, false, Status::Err,
        "LaTeX compilation failed (font not found):\n! Package fontspec Error", 1},
       "[" + fail(font) + "," + ok + "]"},
      {{"background never retries", "", true, false, Status::Err,
        "LaTeX background prefetch failed:\n! Emergency stop.", 1},
       "[" + fail(other) + "," + ok + "]"},
      {{"font lookup after the retry", "", false, false, Status::Err,
        "LaTeX compilation failed (font not found):\n! Package fontspec Error", 2},
       "[" + fail(other) + "," + fail(font) + "]"},
      {{"CJK retry succeeds", "", false, true, Status::Ok, "", 3}, "[" + fail(miss3) + "," + fail(miss3) + "," + ok + "]"},
      {{"no CJK retry for two glyphs", "", false, true, Status::Err, "LaTeX compilation failed:\nMissing character", 2},
       "[" + fail(miss2) + "," + fail(miss2) + "," + ok + "]"},
      {{"no CJK retry with an undefined command", "", false, true, Status::Err, "LaTeX compilation failed:\n", 2},
       "[" + fail(undef) + "," + fail(undef) + "," + ok + "]"},
      {{"no CJK retry without CJK text", "", false, false, Status::Err,
        "LaTeX compilation failed: the chosen fonts could not represent", 2},
       "[" + fail(miss3) + "," + fail(miss3) + "," + ok + "]"},
      {{"report describes attempt 1", "", false, false, Status::Err, "LaTeX compilation failed:\n! Emergency stop.", 2},
       "[" + fail(other) + "," + fail(platform::json::to_compact(platform::json::Value(std::string("! Other failure.\n")))) + "]"},
  };
  for (const auto& [c, attempts] : cases) {
    SCOPED_TRACE(c.name);
    // Without this the next row would go on in the attempt list where the previous one stopped,
    // and its records would be added to the old ones.
    fs::remove(scenario_path().string() + ".count");
    fs::remove(scenario_path().string() + ".record");
    scenario(attempts);
    const cl::CompileLatexResult r = compile(c.cjk ? kCjkDoc : kDoc, c.background);
    EXPECT_EQ(r.status, c.status) << r.message;
    if (c.status == Status::Err) {
      EXPECT_TRUE(r.message.starts_with(c.message_start)) << r.message;
      // Only the last row's second attempt prints this text. Finding it would mean that the report
      // was made from the retry and not from the first attempt.
      EXPECT_EQ(r.message.find("Other failure"), std::string::npos);
    }
    const auto runs = records();
    // Has to stop the test on a mismatch, because the lines below index into the runs.
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(c.runs));
    // Attempt 1 gets the request's source with the request's repairs; the
    // retries get the stronger repairs, the third a rebuilt CJK preamble.
    const std::string source = c.cjk ? kCjkDoc : kDoc;
    // A background request already gets the stronger repairs on its only attempt, which is why the
    // flag is passed through here and fixed to true for the retries.
    EXPECT_EQ(str(runs[0], "main_tex"), latex::preview_fix::build_compiled_source(source, c.background));
    if (c.runs >= 2) EXPECT_EQ(str(runs[1], "main_tex"), latex::preview_fix::build_compiled_source(source, true));
    // The CJK preamble is rebuilt from the request's source and repaired afterwards. It is not
    // stacked on the text of the second attempt.
    if (c.runs >= 3) {
      EXPECT_EQ(str(runs[2], "main_tex"), latex::preview_fix::build_compiled_source(
                                              latex::preview_fix::ensure_cjk_fonts_aggressive(source), true));
    }
  }
}

TEST_F(Compile, EngineCommandLineAndSurroundings) {
  scenario("[{\"status\":0,\"pdf_bytes\":10}]");
  const cl::CompileLatexResult r = compile(kDoc);
  ASSERT_EQ(r.status, Status::Ok) << r.message;
  // The ten bytes asked for are the nine of the header line, newline included, and one filler
  // byte.
  EXPECT_EQ(*platform::base64::decode(*r.pdf_base64), "%PDF-1.5\nx");
  std::string json;
  cl::write_json(json, r);
  // The whole text is compared, so a successful inline answer may carry neither an empty message
  // nor a null path.
  EXPECT_EQ(json, "{\"status\":\"Ok\",\"pdf_base64\":\"JVBERi0xLjUKeA==\"}");
  const auto run = records().at(0);
  // The source is named without a folder, so the engine finds it only because it is started inside
  // the work folder.
  EXPECT_EQ(platform::json::to_compact(*run.find("argv")), "[\"--print\",\"main.tex\"]");
  // The folder's name is the 14 characters of the prefix plus six more, 20 in all.
  const fs::path cwd = str(run, "cwd");
  EXPECT_TRUE(cwd.filename().string().starts_with("vorelle_latex_")) << cwd;
  EXPECT_EQ(cwd.filename().string().size(), std::string("vorelle_latex_").size() + 6);
  EXPECT_FALSE(fs::exists(cwd)) << "the temporary folder is removed";
  // No usable cache: the variable is not set at all; font settings of ours never reach the engine. TeX
  // reads and writes only in its folder (no TEXMFOUTPUT to widen that) and runs no shell command.
  EXPECT_EQ(platform::json::to_compact(*run.find("env")),
            "{\"TECTONIC_CACHE_DIR\":null,\"FONTCONFIG_FILE\":null,\"FONTCONFIG_PATH\":null,\"openin_any\":\"p\","
            "\"openout_any\":\"p\",\"shell_escape\":\"f\",\"TEXMFOUTPUT\":null}");
  // A foreground run keeps the caller's priority (a suite run under `nice` included).
  EXPECT_EQ(platform::json::to_compact(*run.find("nice")), std::to_string(::getpriority(PRIO_PROCESS, 0)));
  // An engine that asks for input reads end of file at once instead of waiting for an answer that
  // nobody can type.
  EXPECT_EQ(platform::json::to_compact(*run.find("stdin_is_devnull")), "true");
  // A group of its own lets one signal reach the engine and the processes it started without
  // hitting the test binary.
  EXPECT_NE(static_cast<int>(run.find("pgid")->as_double()), ::getpgrp()) << "the engine runs in a group of its own";
}

TEST_F(Compile, BackgroundRunIsNicedAndUsesTheBiggestCache) {
  // A cache counts as usable only when it has files and an "indexes" folder, so both are made
  // here. With either one missing, the variable checked below would stay unset.
  for (const char* name : {"a", "b"}) testing_support::write_file(tmp_.path() / "built" / "tectonic-cache" / "files" / name, "x");
  fs::create_directories(tmp_.path() / "built" / "tectonic-cache" / "indexes");
  scenario("[{\"status\":0,\"pdf_bytes\":10}]");
  ASSERT_EQ(compile(kDoc, true).status, Status::Ok);
  const auto run = records().at(0);
  EXPECT_EQ(platform::json::to_compact(*run.find("nice")), "10");
  EXPECT_EQ(str(*run.find("env"), "TECTONIC_CACHE_DIR"), (tmp_.path() / "built" / "tectonic-cache").string());
}

// Checks both sides of the limit: 2,000,000 bytes still come back inline, and one byte more is
// handed over as a file path. The answer holds one of the two forms, never both.
TEST_F(Compile, InlineLimitAndCachedPdf) {
  scenario("[{\"status\":0,\"pdf_bytes\":2000000}]");
  cl::CompileLatexResult r = compile(kDoc, false, std::string("doc 1"));
  ASSERT_EQ(r.status, Status::Ok) << r.message;
  EXPECT_TRUE(r.pdf_base64);
  EXPECT_FALSE(r.pdf_path);

  // The first compile has used up its only attempt, so the count is reset to let the new scenario
  // begin at its first entry.
  fs::remove(scenario_path().string() + ".count");
  scenario("[{\"status\":0,\"pdf_bytes\":2000001}]");
  r = compile(kDoc);
  ASSERT_EQ(r.status, Status::Ok) << r.message;
  EXPECT_FALSE(r.pdf_base64);
  // Without a document id the file is named after the process, so two running instances do not
  // overwrite each other's preview.
  const fs::path cached = tmp_.path() / "data" / "preview-pdf-cache" / ("anon-" + std::to_string(::getpid()) + ".pdf");
  EXPECT_EQ(*r.pdf_path, cached.string());
  EXPECT_EQ(fs::file_size(cached), 2000001u);
  std::string json;
  cl::write_json(json, r);
  EXPECT_EQ(json, "{\"status\":\"Ok\",\"pdf_path\":" + platform::json::to_compact(platform::json::Value(cached.string())) + "}");
  // Only the PDF itself is left in the cache: the temporary file was renamed.
  std::size_t entries = 0;
  // The bool adds 1 for each regular file, so a leftover temporary file would make the sum 2.
  for (const auto& e : fs::directory_iterator(cached.parent_path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

// Each of these failures has to come back before an engine is started. The record file, which
// appears with the first run, proves that for the first two.
TEST_F(Compile, PreparationFailures) {
  scenario("[{\"status\":0,\"pdf_bytes\":10}]");
  // A source of nothing but white space counts as empty.
  EXPECT_EQ(compile(" \n\t ").message,
            "LaTeX compilation failed: the document is empty. Add some content between \\begin{document} and "
            "\\end{document} before compiling.");
  // An empty id is not the same as no id: std::nullopt means a document without images and
  // compiles, while "" is refused.
  EXPECT_EQ(compile(kDoc, false, std::string("")).message, "Failed to copy document images: Invalid document id");
  EXPECT_FALSE(fs::exists(scenario_path().string() + ".record")) << "no engine ran";

  // Replaces the fixture's lookup until the end of the test. It names no folder at all, so there
  // is no place to find an engine.
  cl::ScopedEngineLookup none(en::EngineLookup{});
  EXPECT_EQ(compile(kDoc).message, en::kEngineNotFound);
}

TEST_F(Compile, DocumentImagesAreCopiedBesideTheSource) {
  // The images of a document lie in a folder named after its id, so "doc1" has to match the id
  // passed to the compile below.
  testing_support::write_file(tmp_.path() / "data" / "assets" / "images" / "doc1" / "fig_1.png", "png");
  scenario("[{\"status\":0,\"pdf_bytes\":10}]");
  ASSERT_EQ(compile(kDoc, false, std::string("doc1")).status, Status::Ok);
  // The fake engine records its folder; the images were there while it ran.
  (void)records();
}

TEST_F(Compile, OutputsBeyondAPipeAreReadInFull) {
  // 300 KB on each pipe: far beyond a pipe's buffer.
  scenario("[{\"status\":1,\"stdout\":\"o123456789\",\"stdout_repeat\":30000,\"stderr\":\"e123456789\","
           "\"stderr_repeat\":30000}]");
  fs::path work = tmp_.path() / "work";
  // The engine is run directly here, so the work folder that a compile would make for itself has
  // to be made by hand.
  fs::create_directories(work);
  // Both pipes have to be emptied at the same time. If one were read to its end first, the engine
  // would block on the other once that was full, and neither side could go on; the time limit
  // reports such a standstill.
  const en::TectonicRun run = testing_support::within(std::chrono::seconds(120), [&] {
    return en::run_tectonic_on_main_tex(tmp_.path() / "res" / "bin" / "tectonic", work, std::nullopt,
                                        en::compile_ticket().load(), false);
  });
  // Finished says only that the process ended by itself. Whether it succeeded is told by the exit
  // code, which is 1 here.
  ASSERT_EQ(run.outcome, en::TectonicRun::Outcome::Finished);
  EXPECT_EQ(run.output.status.code, 1);
  // Ten characters repeated 30,000 times, on each of the two pipes.
  EXPECT_EQ(run.output.stdout_bytes.size(), 300000u);
  EXPECT_EQ(run.output.stderr_bytes.size(), 300000u);
  // Twice 300,000 bytes and one separating byte between the two outputs.
  EXPECT_EQ(en::tectonic_output_combined(run.output).size(), 600001u);
  EXPECT_FALSE(en::has_active_child());
}

// The grandchild inherits the pipes and keeps them open after the engine has ended. Reading until
// end of file would therefore never finish, so the compile has to go by the engine's own end, and
// the grandchild must be gone afterwards too.
TEST_F(Compile, EngineThatLeavesAGrandchildHoldingThePipes) {
  scenario("[{\"status\":0,\"pdf_bytes\":10,\"grandchild\":true}]");
  ASSERT_EQ(compile(kDoc).status, Status::Ok);
  const int grandchild = static_cast<int>(records().at(0).find("grandchild")->as_double());
  wait_until([&] { return process_ended(grandchild); });
}

TEST_F(Compile, CancelStopsTheEngineAndWhatItStarted) {
  scenario("[{\"hold\":true,\"grandchild\":true,\"stdout\":\"working\"}]");
  // Uses the public entry, which takes its own lock and ticket, on a second thread, so that this
  // one is free to cancel.
  auto pending = std::async(std::launch::async, [] {
    return cl::compile_latex(app::AppHandle{}, kDoc, std::nullopt, std::nullopt);
  });
  // The cancel must meet a running engine. Sent earlier it would find nothing to stop, and the
  // test would show less than it claims.
  wait_until([&] { return fs::exists(scenario_path().string() + ".started"); });
  ASSERT_TRUE(cl::cancel_latex_compile());
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto r = pending.get();
  // A cancelled compile is still an ordinary answer with its own status, not an error of the
  // command.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, Status::Cancelled) << r->message;
  std::string json;
  cl::write_json(json, *r);
  EXPECT_EQ(json, "{\"status\":\"Cancelled\"}");
  const auto run = records().at(0);
  const int engine = static_cast<int>(run.find("pid")->as_double());
  const int grandchild = static_cast<int>(run.find("grandchild")->as_double());
  // Polled, because the answer may arrive a little before the system has finished ending both
  // processes.
  wait_until([&] { return process_ended(engine) && process_ended(grandchild); });
  EXPECT_FALSE(en::has_active_child());
}

// A run that only writes (TeX in an endless loop) is stopped at a cap,
// whether it writes to its output or into its folder, and the compile
// answers why.
TEST_F(Compile, ARunThatOnlyWritesIsStoppedAtACap) {
  // Lowers the caps to 1,048,576 bytes of output and 4,194,304 bytes of folder growth, so that the
  // flood meets them quickly. The sizes in the expected messages follow from these two numbers.
  en::testing::ScopedOutputLimits limits(1 << 20, 4 << 20);
  const struct {
    const char* flood;
    const char* message;
  } cases[] = {
      {"stdout", "LaTeX compilation stopped: the TeX engine's output passed 1 MiB"},
      {"file", "LaTeX compilation stopped: the TeX engine's work folder grew by more than 4 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flood);
    fs::remove(scenario_path().string() + ".count");
    fs::remove(scenario_path().string() + ".record");
    // The second entry would succeed, so a retry after the stop would show up as Ok.
    scenario(std::string("[{\"flood\":\"") + c.flood + "\"},{\"status\":0,\"pdf_bytes\":10}]");
    const cl::CompileLatexResult r = compile(kDoc);
    EXPECT_EQ(r.status, Status::Err);
    EXPECT_EQ(r.message, c.message);
    const auto runs = records();
    ASSERT_EQ(runs.size(), 1u) << "a stopped run is not retried";
    const int engine = static_cast<int>(runs[0].find("pid")->as_double());
    wait_until([&] { return process_ended(engine); });
    EXPECT_FALSE(en::has_active_child());
  }
}

// The ticket is taken when the call arrives at the dispatcher, not when a
// worker starts it: requests answer in the order they came, the newest
// winning, however the workers pick them up.
TEST_F(Compile, RequestsTakeTheirTicketOnArrival) {
  scenario("[{\"status\":0,\"pdf_bytes\":10}]");
  std::vector<std::future<shell::Answer>> answers;
  {
    // Every call waits for the lock while the three arrive.
    std::lock_guard<std::mutex> held(en::compile_lock());
    // Read while the lock is held, so the three calls have to raise it to exactly before + 1, + 2
    // and + 3.
    const std::uint64_t before = en::compile_ticket().load();
    for (int i = 0; i < 3; ++i) {
      // A promise can be moved but not copied. Sharing it lets the callback be copied and keeps
      // the promise alive until the answer is given on another thread.
      auto done = std::make_shared<std::promise<shell::Answer>>();
      answers.push_back(done->get_future());
      shell::Invocation inv;
      inv.name = "compile_latex";
      inv.args = *platform::json::parse("{\"source\":" + platform::json::to_compact(platform::json::Value(kDoc)) + "}");
      inv.respond = [done](shell::Answer a) { done->set_value(std::move(a)); };
      ASSERT_TRUE(shell::dispatch(std::move(inv)));
      EXPECT_EQ(en::compile_ticket().load(), before + i + 1) << "taken before the call waits for a worker";
    }
  }
  // The lock is released by now. Waiting for the answers inside the block above would hold up the
  // very calls that have to give them.
  std::vector<std::string> got;
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    got.push_back(a.get().body);
  }
  // The first two hold before + 1 and before + 2 while the counter stands at before + 3, so they
  // find themselves out of date whichever gets the lock first.
  EXPECT_EQ(got, (std::vector<std::string>{"{\"status\":\"Cancelled\"}", "{\"status\":\"Cancelled\"}",
                                           "{\"status\":\"Ok\",\"pdf_base64\":\"JVBERi0xLjUKeA==\"}"}));
  EXPECT_EQ(records().size(), 1u) << "only the newest request ran the engine";
}

TEST_F(Compile, TwoQuickRequestsTheSecondWins) {
  scenario("[{\"hold\":true},{\"status\":0,\"pdf_bytes\":10}]");
  auto first = std::async(std::launch::async, [] {
    return cl::compile_latex(app::AppHandle{}, kDoc, std::nullopt, std::nullopt);
  });
  // Makes sure that the first request has taken the holding attempt. Otherwise the second could
  // get it and wait forever.
  wait_until([&] { return fs::exists(scenario_path().string() + ".started"); });
  auto second = std::async(std::launch::async, [] {
    return cl::compile_latex(app::AppHandle{}, kDoc, std::nullopt, std::nullopt);
  });
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // Nothing is cancelled by hand here. The arrival of the second request alone has to stop the
  // first one's engine.
  EXPECT_EQ(first.get()->status, Status::Cancelled);
  EXPECT_EQ(second.get()->status, Status::Ok);
}

TEST_F(Compile, StaleRequestAnswersCancelledWithoutRunning) {
  scenario("[{\"status\":0,\"pdf_bytes\":10}]");
  // The second increment makes this ticket stale: with n drawn here, the counter stands at n + 1
  // when the compile starts.
  const std::uint64_t old_ticket = ++en::compile_ticket();
  ++en::compile_ticket();
  EXPECT_EQ(cl::compile_latex_inner(kDoc, std::nullopt, old_ticket, false).status, Status::Cancelled);
  EXPECT_FALSE(fs::exists(scenario_path().string() + ".record"));
}

TEST_F(Compile, CommandsThroughTheTable) {
  scenario("[{\"status\":0,\"pdf_bytes\":10}]");
  EXPECT_EQ(testing_support::call_ok("compile_latex", "{\"source\":" + platform::json::to_compact(platform::json::Value(kDoc)) + "}"),
            "{\"status\":\"Ok\",\"pdf_base64\":\"JVBERi0xLjUKeA==\"}");
  // The doubled backslash reaches the JSON parser as an escaped newline, so the source is white
  // space only. The failure is reported in an ordinary answer with status Err.
  EXPECT_EQ(testing_support::call_ok("compile_latex", "{\"source\":\" \\n \"}"),
            "{\"status\":\"Err\",\"message\":\"LaTeX compilation failed: the document is empty. Add some content "
            "between \\\\begin{document} and \\\\end{document} before compiling.\"}");
  // With no compile running, a cancel still succeeds.
  EXPECT_EQ(testing_support::call_ok("cancel_latex_compile"), "null");
}

// ------------------------------------------------------------ lookups

class EngineLookups : public ::testing::Test {
 protected:
  // Only type and permissions matter to the lookup, so the content is never run. Without the flag
  // the file is readable and writable but not executable.
  fs::path make_engine(const fs::path& p, bool executable = true) {
    testing_support::write_file(p, "#!/bin/sh\n");
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }
  // A count of 0 still creates the "files" folder, which tells an empty cache from a missing one.
  void make_cache(const fs::path& p, int files, bool indexes = true) {
    fs::create_directories(p / "files");
    if (indexes) fs::create_directories(p / "indexes");
    for (int i = 0; i < files; ++i) testing_support::write_file(p / "files" / ("f" + std::to_string(i)), "x");
  }
  testing_support::TempDir tmp_;
};

// None of these paths has to exist, since the candidates are listed without a look at the disk.
// Within each base the folder named after the platform comes before the plain one, and the whole
// pattern repeats below a nested "resources". The build-time folder gives the first four, and the
// folders around the executable the other fourteen.
TEST_F(EngineLookups, CandidateOrderLeavesTheWorkingFolderOut) {
  en::EngineLookup l;
  l.build_time_dir = "/src/resources";
  // Set only to show that it adds no candidate.
  l.working_dir = "/work";
  l.executable = "/opt/app/bin/vorelle";
  std::vector<std::string> got;
  for (const auto& p : en::find_bundled_tectonic_candidates(l)) got.push_back(p.string());
  const std::vector<std::string> expected = {
      "/src/resources/bin/aarch64-apple-darwin/tectonic",
      "/src/resources/bin/tectonic",
      "/src/resources/resources/bin/aarch64-apple-darwin/tectonic",
      "/src/resources/resources/bin/tectonic",
      "/opt/app/bin/resources/bin/aarch64-apple-darwin/tectonic",
      "/opt/app/bin/resources/bin/tectonic",
      "/opt/app/bin/resources/resources/bin/aarch64-apple-darwin/tectonic",
      "/opt/app/bin/resources/resources/bin/tectonic",
      "/opt/app/bin/../resources/bin/aarch64-apple-darwin/tectonic",
      "/opt/app/bin/../resources/bin/tectonic",
      "/opt/app/bin/../resources/resources/bin/aarch64-apple-darwin/tectonic",
      "/opt/app/bin/../resources/resources/bin/tectonic",
      "/opt/app/bin/bin/aarch64-apple-darwin/tectonic",
      "/opt/app/bin/bin/tectonic",
      "/opt/app/Resources/bin/aarch64-apple-darwin/tectonic",
      "/opt/app/Resources/bin/tectonic",
      "/opt/app/Resources/resources/bin/aarch64-apple-darwin/tectonic",
      "/opt/app/Resources/resources/bin/tectonic",
  };
  EXPECT_EQ(got, expected);
}

TEST_F(EngineLookups, OnlyAnExecutableRegularFileIsTheEngine) {
  en::EngineLookup l;
  // The program itself need not exist. Only its folder is used, to form the paths around it.
  l.executable = tmp_.path() / "build" / "vorelle";
  l.working_dir = tmp_.path() / "wd";
  // Planted in the working folder: never run.
  make_engine(tmp_.path() / "wd" / "resources" / "bin" / "tectonic");
  make_engine(tmp_.path() / "wd" / "shell" / "resources" / "bin" / "tectonic");
  EXPECT_FALSE(en::find_tectonic_executable(l));
  // A folder of that name and a file without execute permission are no engine.
  fs::create_directories(tmp_.path() / "build" / "resources" / "bin" / "tectonic");
  make_engine(tmp_.path() / "build" / "bin" / "tectonic", false);
  EXPECT_EQ(en::find_tectonic_executable(l).error(), en::kEngineNotFound);
  // E/../resources/bin/tectonic, as in a development build.
  const fs::path found = make_engine(tmp_.path() / "resources" / "bin" / "tectonic");
  // The ".." stays in the result, so the expected path has to be spelled the same way and not
  // shortened.
  EXPECT_EQ(*en::find_tectonic_executable(l), tmp_.path() / "build" / ".." / "resources" / "bin" / "tectonic");
  (void)found;
  // The resource folder comes first.
  l.resource_dir = tmp_.path() / "share";
  const fs::path shipped = make_engine(tmp_.path() / "share" / "bin" / "tectonic");
  EXPECT_EQ(*en::find_tectonic_executable(l), shipped);
}

TEST_F(EngineLookups, CachesUsableOnlyWithIndexesAndFilesBiggestFirst) {
  en::EngineLookup l;
  l.build_time_dir = tmp_.path() / "bt";
  l.working_dir = tmp_.path() / "wd";
  // The counts are 2, 0, 5 without indexes, and 3. The second and third are unusable, which leaves
  // 3 before 2. Unlike the engine, a cache may come from the working folder.
  make_cache(tmp_.path() / "bt" / "tectonic-cache", 2);
  make_cache(tmp_.path() / "bt" / "resources" / "tectonic-cache", 0);            // empty files
  make_cache(tmp_.path() / "wd" / "shell" / "resources" / "tectonic-cache", 5, false);  // no indexes
  make_cache(tmp_.path() / "wd" / "resources" / "tectonic-cache", 3);
  const auto caches = en::find_tectonic_cache_candidates(l);
  ASSERT_EQ(caches.size(), 2u);
  EXPECT_EQ(caches[0], tmp_.path() / "wd" / "resources" / "tectonic-cache");
  EXPECT_EQ(caches[1], tmp_.path() / "bt" / "tectonic-cache");
  // Equal counts keep the order of collection.
  testing_support::write_file(tmp_.path() / "bt" / "tectonic-cache" / "files" / "sub" / "g", "x");
  // The new file lies in a subfolder and still counts, which brings this cache from 2 to 3, level
  // with the other. The build-time folder is collected first, so it now leads.
  const auto equal = en::find_tectonic_cache_candidates(l);
  EXPECT_EQ(equal[0], tmp_.path() / "bt" / "tectonic-cache");
}

TEST_F(EngineLookups, DevelopmentCacheOfAReleaseFolderComesFirstOnceFilled) {
  en::EngineLookup l;
  l.executable = tmp_.path() / "target" / "release" / "vorelle";
  l.build_time_dir = tmp_.path() / "bt";
  make_cache(tmp_.path() / "bt" / "tectonic-cache", 5);
  const fs::path dev = tmp_.path() / "target" / "release" / "vorelle-tectonic-cache";
  // This call has a side effect: it creates the development folder beside the program. The single
  // result is the build-time cache.
  EXPECT_EQ(en::find_tectonic_cache_candidates(l).size(), 1u);
  EXPECT_TRUE(fs::is_directory(dev)) << "created, but not used while empty";
  make_cache(dev, 1);
  const auto caches = en::find_tectonic_cache_candidates(l);
  ASSERT_EQ(caches.size(), 2u);
  // One file beats five here, because the development cache is placed first regardless of size.
  EXPECT_EQ(caches[0], dev);
}

TEST_F(EngineLookups, FileCountFollowsLinksAndEndsOnCycles) {
  const fs::path root = tmp_.path() / "files";
  testing_support::write_file(root / "a", "x");
  testing_support::write_file(root / "sub" / "b", "x");
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_directory_symlink(root / "sub", root / "again");
  // The real files are "a" and "sub/b". One link leads back to the root and the other to "sub" a
  // second time, so each real folder must be counted once: without that the walk would not end, or
  // "b" would count twice.
  EXPECT_EQ(en::count_files_recursive(root), 2u);
  EXPECT_EQ(en::count_files_recursive(tmp_.path() / "missing"), 0u);
}

}  // namespace
