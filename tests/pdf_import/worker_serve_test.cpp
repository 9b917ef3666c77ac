// PDF workers behind `vorelle serve --stdio`, as a front end meets them: two
// hostile files beside two dozen good calls, broken workers, and the end of
// the program itself.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf_fixtures.h"
#include "pdf_import/paths.h"
#include "pdf_writer.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using testing_support::Child;
using testing_support::eventually;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::write_file;
using namespace std::chrono_literals;

// A two-page PDF of plain text.
std::string two_page_pdf() {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  return testing_support::write_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> "
      "/Contents 6 0 R >>",
      testing_support::pdf_stream("BT /F1 12 Tf 72 720 Td (Workers read this first page.) Tj ET"),
      testing_support::pdf_stream("BT /F1 12 Tf 72 720 Td (And this second page too.) Tj ET"),
      font,
  });
}

// A page that draws a form XObject whose content draws the same form three
// times: a loop a PDF library must cut, or it drowns in copies.
std::string form_loop_pdf() {
  return testing_support::write_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 4 0 R >> >> "
      "/Contents 5 0 R >>",
      testing_support::pdf_stream("/X Do /X Do /X Do", 0,
                                  " /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << "
                                  "/X 4 0 R >> >>"),
      testing_support::pdf_stream("/X Do"),
  });
}

std::string parse_pdf(int id, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"parse_pdf\",\"args\":{\"filePath\":" +
         json::to_compact(json::Value(path)) + "}}\n";
}

std::string document_import(int id, const std::string& path) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"read_pdf_text_for_document_import\",\"args\":{\"path\":" +
         json::to_compact(json::Value(path)) + "}}\n";
}

// The answers among the lines written so far: id to `ok JSON` or `error TEXT`.
std::map<int, std::string> answers(const std::string& out) {
  std::map<int, std::string> got;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) continue;
    const json::Value* id = v->find("id");
    if (id == nullptr) continue;
    const int n = std::stoi(json::to_compact(*id));
    if (const json::Value* ok = v->find("ok")) got[n] = "ok " + json::to_compact(*ok);
    if (const json::Value* e = v->find("error")) got[n] = "error " + (e->is_string() ? e->as_string() : "?");
  }
  return got;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The processes whose parent is `pid`, that have not ended.
std::vector<int> live_children(int pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(e.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

bool running(int pid) {
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The names of a process's threads, each with how many carry it.
std::map<std::string, int> thread_names(int pid) {
  std::map<std::string, int> names;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(tasks, ec)) {
    std::string comm = read_text(t.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    ++names[comm];
  }
  return names;
}

// The threads that are not the pools' own (which grow with demand and end
// when idle for a while, like any program's thread pools).
std::map<std::string, int> own_threads(int pid) {
  std::map<std::string, int> names = thread_names(pid);
  names.erase("task-worker");
  names.erase("blocking-worker");
  return names;
}

bool any_pdf_thread(const std::map<std::string, int>& names) {
  for (const auto& [name, count] : names)
    if (name.rfind("pdf-", 0) == 0) return true;
  return false;
}

class ServeWithWorkers : public ::testing::Test {
 protected:
  // `vorelle serve --stdio` with its own data and home folders and `env`.
  std::unique_ptr<Child> serve(const std::string& env) {
    // From the temporary home: from the build folder the first-run seeding
    // would find the repository's templates and send its event first.
    return std::make_unique<Child>("exec env -C " + sh_quote(home_.path().string()) +
                                   " HOME=" + sh_quote(home_.path().string()) +
                                   " XDG_CONFIG_HOME=" + sh_quote(data_.path().string()) + " " + env + " " +
                                   VORELLE_TEST_BIN + " serve --stdio");
  }

  TempDir home_, data_, files_;
};

TEST_F(ServeWithWorkers, HostileFilesDelayNoGoodCallAndLeaveNothingBehind) {
  if (!pdf_import::paths::resolve_pdfium_lib() || !pdf_import::paths::resolve_ocr_dir())
    GTEST_SKIP() << "PDFium and the OCR models are needed (scripts/setup places them)";
  testing_support::FixtureFailure failure;
  const fs::path crafted = testing_support::crafted_pdf_dir(&failure);
  VORELLE_END_WITHOUT_FIXTURES(crafted.empty(), failure);
  const std::string good = (files_ / "good.pdf").string();
  write_file(good, two_page_pdf());

  auto child = serve("VORELLE_TEST_PDF_JOB_LIMIT_MS=6000 VORELLE_TEST_PDF_WORKER_IDLE_MS=300");
  child->write(parse_pdf(0, good));
  ASSERT_TRUE(child->wait_for_out_lines(1)) << child->err();
  const std::string alone = answers(child->out())[0];
  ASSERT_EQ(alone.rfind("ok [[{\"page_number\":1,\"text\":\"Workers read this first page.\"", 0), 0u) << alone;
  ASSERT_TRUE(eventually([&] {
    return live_children(child->pid()).empty() && !any_pdf_thread(thread_names(child->pid()));
  })) << "the warm-up's worker stays";
  const std::map<std::string, int> before = own_threads(child->pid());

  std::string storm = document_import(100, (crafted / "empty_pages_20000.pdf").string()) +
                      document_import(101, (crafted / "slow_ocr_damaged.pdf").string());
  for (int id = 1; id <= 24; ++id) storm += parse_pdf(id, good);
  child->write(storm);
  ASSERT_TRUE(child->wait_for_out_lines(27, 300s)) << child->err();

  const std::map<int, std::string> got = answers(child->out());
  for (int id = 1; id <= 24; ++id) EXPECT_EQ(got.at(id), alone) << id;
  const std::string timed_out =
      "error No readable editable text could be extracted from this PDF; import stopped instead of inserting "
      "full-page screenshots: extract timeout (6s)";
  EXPECT_EQ(got.at(100), timed_out);
  EXPECT_EQ(got.at(101), timed_out);

  // The program still answers, and once its workers have been idle nothing
  // of the storm is left: no process, no thread.
  child->write(parse_pdf(200, good));
  ASSERT_TRUE(child->wait_for_out_lines(28)) << child->err();
  EXPECT_EQ(answers(child->out()).at(200), alone);
  EXPECT_TRUE(eventually([&] { return live_children(child->pid()).empty(); }))
      << live_children(child->pid()).size() << " processes left";
  EXPECT_TRUE(eventually([&] { return own_threads(child->pid()) == before; }))
      << own_threads(child->pid()).size() << " kinds of thread";
  // OCR ran in the workers and wrote nothing under the home folder.
  EXPECT_FALSE(fs::exists(home_ / ".cache"));

  auto end = child->finish();
  EXPECT_EQ(end.status, 0) << end.err;
}

TEST_F(ServeWithWorkers, ABrokenWorkerFailsOnlyItsOwnCall) {
  const std::string good = (files_ / "good.pdf").string();
  write_file(good, two_page_pdf());
  std::map<int, std::pair<std::string, std::string>> broken = {
      {1, {"crash-a.pdf", "PDF worker ended: SIGABRT"}},
      {2, {"crash-s.pdf", "PDF worker ended: SIGSEGV"}},
      {3, {"crash-m.pdf", "std::bad_alloc"}},
  };
  auto child = serve("VORELLE_TEST_PDF_WORKER_FAULT=abort:crash-a,segfault:crash-s,memory:crash-m");
  std::string calls;
  for (const auto& [id, file] : broken) {
    const std::string path = (files_ / file.first).string();
    write_file(path, two_page_pdf());
    calls += parse_pdf(id, path) + parse_pdf(10 + id, good);
  }
  child->write(calls);
  ASSERT_TRUE(child->wait_for_out_lines(6)) << child->err();
  const std::map<int, std::string> got = answers(child->out());
  for (const auto& [id, file] : broken) {
    EXPECT_EQ(got.at(id), "error Failed to extract text from PDF: " + file.second);
    EXPECT_EQ(got.at(10 + id).rfind("ok [[{\"page_number\":1,\"text\":\"Workers read this first page.\"", 0), 0u)
        << got.at(10 + id);
  }
  child->write(parse_pdf(20, good));
  ASSERT_TRUE(child->wait_for_out_lines(7)) << child->err();
  EXPECT_EQ(answers(child->out()).at(20), got.at(11));
  auto end = child->finish();
  EXPECT_EQ(end.status, 0) << end.err;
}

// One server, one call at a time, through every way a call was lost: memory
// that runs out at the request reader, in a task, in the PDF pool's runner
// and in a worker; a PDF that drives PDFium out of memory; a worker left
// broken without a sign. Every call is answered, a good file answers its
// text, a worker that failed is gone before the next job, and the program
// ends when its input closes.
TEST_F(ServeWithWorkers, EveryCallIsAnsweredThroughPoisonedWorkersAndFailedAllocations) {
  const bool pdfium = pdf_import::paths::resolve_pdfium_lib().has_value();
  std::map<std::string, std::string> files = {{"good.pdf", two_page_pdf()},
                                              {"tainted.pdf", two_page_pdf()},
                                              {"starved.pdf", two_page_pdf()},
                                              {"form-loop.pdf", form_loop_pdf()}};
  for (const auto& [name, content] : files) write_file(files_ / name, content);
  const std::string text = "ok [[{\"page_number\":1,\"text\":\"Workers read this first page.\"";
  const std::string no_memory = "error Failed to extract text from PDF: std::bad_alloc";
  struct Step {
    const char* file;
    std::string answer;  // its start
    bool worker_gone;    // the worker that served the call before is gone after it
  };
  std::vector<Step> steps = {
      // the first request line, read without memory
      {"good.pdf", "error request could not be read: std::bad_alloc", false},
      // the first call's task, run without memory
      {"good.pdf", "error Command parse_pdf failed unexpectedly: std::bad_alloc", false},
      // the first PDF job, taken by the pool's runner without memory
      {"good.pdf", no_memory, false},
      {"good.pdf", text, false},
  };
  if (pdfium) {
    steps.push_back({"form-loop.pdf", "error Failed to extract text from PDF: ", true});
    steps.push_back({"good.pdf", text, false});
  }
  // A worker that a job left broken fails the next job, which then runs
  // again in a new worker.
  steps.push_back({"tainted.pdf", text, false});
  steps.push_back({"good.pdf", text, false});
  // A worker's job without memory, up to and with its answer.
  steps.push_back({"starved.pdf", no_memory, true});
  steps.push_back({"good.pdf", text, false});

  // Workers of 1 GiB meet the form loop's end sooner than the default 4 GiB.
  auto child = serve(
      "VORELLE_PDF_WORKERS=1 VORELLE_PDF_WORKER_MEMORY_MB=1024 "
      "VORELLE_TEST_PDF_WORKER_FAULT=alloc:starved,taint:tainted "
      "VORELLE_TEST_ALLOC_FAULT=request-reader:1,task-worker:3,pdf-pool:1");
  // The start-up's two tasks (the tokenizer's) have run: the calls' tasks
  // come next.
  ASSERT_TRUE(child->wait_for_err("[startup] embedding ")) << child->err();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const int id = static_cast<int>(i) + 1;
    const std::vector<int> before = live_children(child->pid());
    child->write(parse_pdf(id, (files_ / step.file).string()));
    ASSERT_TRUE(child->wait_for_out_lines(i + 1, 300s)) << step.file << "\n" << child->err();
    const std::string got = answers(child->out())[id];
    EXPECT_EQ(got.substr(0, step.answer.size()), step.answer) << id << " " << step.file << ": " << got;
    if (step.worker_gone) {
      for (int pid : before) EXPECT_FALSE(running(pid)) << id << " " << step.file;
      EXPECT_TRUE(live_children(child->pid()).empty()) << id << " " << step.file;
    }
  }
  auto end = child->finish();
  EXPECT_EQ(end.status, 0) << end.err;
  if (!pdfium) GTEST_SKIP() << "the form-loop PDF was not sent: PDFium is needed (scripts/setup places it)";
}

TEST_F(ServeWithWorkers, AKilledProgramLeavesNoWorkerBehind) {
  // A job that never ends keeps a worker busy (the test PDFium library caught
  // in a loop).
  const std::string stuck = (files_ / "stuck.pdf").string();
  write_file(stuck, "hang\n");
  auto child = serve("PDFIUM_LIB_DIR=" + sh_quote(VORELLE_FAKE_PDFIUM_DIR));
  child->write(document_import(1, stuck));
  std::vector<int> workers;
  ASSERT_TRUE(eventually([&] {
    workers = live_children(child->pid());
    return !workers.empty();
  })) << child->err();

  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  child->finish();
  for (int pid : workers) EXPECT_TRUE(eventually([&] { return !running(pid); })) << "worker " << pid << " runs on";
}

}  // namespace
