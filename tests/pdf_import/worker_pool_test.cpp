// The PDF worker pool with real worker processes (the `vorelle` built beside
// this test program) over the test PDFium library: jobs answer as they do
// inside the program, a crash or a time-out ends only its own job and its
// worker, a job's limit starts when a worker takes it, cancelled jobs go,
// and a worker sees the program's settings of the moment.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pdf_import/fake_pdfium_fixture.h"
#include "pdf_import/jobs.h"
#include "pdf_import/worker/pool.h"
#include "pdf_import/worker/server.h"
#include "platform/runtime.h"
#include "pdf_writer.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
namespace jobs = pdf_import::jobs;
namespace pool = pdf_import::worker::pool;
using testing_support::ScopedEnv;
using testing_support::write_file;
using utils::pdf::TimedPdfWorkError;
using namespace std::chrono_literals;

// A PDF whose one page reads `words` in the plain extractor.
std::string text_pdf(const std::string& words) {
  return testing_support::one_page_pdf("BT /F1 12 Tf 72 720 Td (" + words + ") Tj ET",
                                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
}

// A description of the test PDFium library with `pages` pages.
std::string pages(int n) {
  std::string d;
  for (int i = 0; i < n; ++i) d += "page 612 792\n";
  return d;
}

bool process_exists(int pid) { return ::kill(pid, 0) == 0; }

// What a finished job answered, in one line: its value or its error.
template <class T, class Show>
std::string outcome(const utils::pdf::TimedResult<T>& r, Show show) {
  if (r.ok()) return "ok " + show(r.value());
  const char* kinds[] = {"TimedOut", "Panicked", "Failed", "SpawnFailed"};
  return std::string(kinds[static_cast<int>(r.error().kind())]) + " " + r.error().to_import_reason();
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "[" + s + "]";
  return out;
}

class PdfWorkers : public fake_pdfium_test::FakePdfium {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    const fs::path p = tmp_ / name;
    write_file(p, content);
    return p.string();
  }

  // The only worker alive now, once there is one.
  int the_worker() {
    int pid = -1;
    EXPECT_TRUE(fake_pdfium_test::eventually([&] {
      auto s = pool::testing::snapshot();
      if (s.worker_pids.size() != 1) return false;
      pid = s.worker_pids[0];
      return true;
    }));
    return pid;
  }
};

TEST_F(PdfWorkers, JobsAnswerAsTheyDoInsideTheProgram) {
  const std::string pdf = file("words.pdf", text_pdf("Read in a worker"));
  const std::string missing = (tmp_ / "missing.pdf").string();
  const std::string three = doc(pages(3));
  const std::string unreadable = doc("fail-load\n" + pages(1));
  auto count = [](std::uint32_t n) { return std::to_string(n); };

  std::vector<std::string> answers[2];
  const char* modes[] = {"0", "2"};
  for (int m = 0; m < 2; ++m) {
    ScopedEnv workers("VORELLE_PDF_WORKERS", modes[m]);
    std::vector<std::string>& a = answers[m];
    a.push_back(outcome(jobs::extract_text_by_pages_with_timeout(pdf, 60s), joined));
    a.push_back(outcome(jobs::extract_text_by_pages_with_timeout(missing, 60s), joined));
    a.push_back(outcome(jobs::extract_library_page_texts_with_timeout(pdf, 60s), joined));
    a.push_back(outcome(jobs::start_library_page_texts(pdf, 60s).wait(), [](const auto& v) {
      return joined(v.pages) + " plain " + (v.plain_pages.ok() ? joined(v.plain_pages.value()) : v.plain_pages.error());
    }));
    a.push_back(outcome(jobs::read_pdf_document_info_with_timeout(pdf, 60s), [](const auto& v) {
      return std::to_string(v.page_count.value_or(0)) + " " + v.info.title.value_or("(no title)");
    }));
    a.push_back(outcome(jobs::get_pdf_embedded_title_with_timeout(missing, 60s),
                        [](const auto& v) { return v.value_or("(no title)"); }));
    a.push_back(outcome(jobs::pdfium_page_count_with_timeout(three, 60s), count));
    a.push_back(outcome(jobs::pdfium_page_count_with_timeout(unreadable, 60s), count));
    a.push_back(outcome(jobs::start_render_page(three, 2, 500, 60s).wait(), [](const auto& b) {
      return std::to_string(b.page) + ": " + std::to_string(b.width) + "x" + std::to_string(b.height) + ", " +
             std::to_string(b.rgba.size()) + " bytes";
    }));
  }
  const std::vector<std::string> expected = {
      "ok [Read in a worker]",
      "Failed Failed to read PDF: No such file or directory (os error 2)",
      "ok [Read in a worker]",
      "ok [Read in a worker] plain [Read in a worker]",
      "ok 1 (no title)",
      "ok (no title)",
      "ok 3",
      "Failed pdfium load: file not in PDF format or corrupted",
      "ok 2: 500x647, 1294000 bytes",
  };
  EXPECT_EQ(answers[0], expected);
  EXPECT_EQ(answers[1], expected);
}

// Waits for a started job and answers its error, if any.
using ErrorLater = std::function<std::optional<TimedPdfWorkError>()>;
template <class T>
ErrorLater error_later(jobs::Pending<T> p) {
  return [p]() -> std::optional<TimedPdfWorkError> {
    auto r = p.wait();
    if (r.ok()) return std::nullopt;
    return r.error();
  };
}

TEST_F(PdfWorkers, AWorkerThatEndsFailsOnlyItsOwnJob) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "2");
  ScopedEnv faults("VORELLE_TEST_PDF_WORKER_FAULT", "abort:stop-a,segfault:stop-s,memory:stop-m");
  const std::string good = file("good.pdf", text_pdf("Still here"));
  struct Case {
    std::function<ErrorLater()> start;
    std::string reason;
  };
  const Case cases[] = {
      {[&] { return error_later(jobs::start_pdfium_page_count(doc("crash\n" + pages(1)), 60s)); },
       "PDF worker ended: SIGSEGV"},
      {[&] { return error_later(jobs::start_plain_page_texts(file("stop-a.pdf", text_pdf("x")), 60s)); },
       "PDF worker ended: SIGABRT"},
      {[&] { return error_later(jobs::start_plain_page_texts(file("stop-s.pdf", text_pdf("x")), 60s)); },
       "PDF worker ended: SIGSEGV"},
      {[&] { return error_later(jobs::start_plain_page_texts(file("stop-m.pdf", text_pdf("x")), 60s)); },
       "std::bad_alloc"},
  };
  for (const Case& c : cases) {
    // The broken job between good ones, all started before any is waited for.
    auto before = jobs::start_plain_page_texts(good, 60s);
    ErrorLater broken = c.start();
    auto after = jobs::start_plain_page_texts(good, 60s);
    std::optional<TimedPdfWorkError> e = broken();
    ASSERT_TRUE(e) << c.reason;
    EXPECT_EQ(e->kind(), TimedPdfWorkError::Kind::Panicked) << c.reason;
    EXPECT_EQ(e->to_import_reason(), c.reason);
    for (const auto* other : {&before, &after}) {
      auto ok = other->wait();
      ASSERT_TRUE(ok.ok()) << c.reason << ": " << ok.error().to_import_reason();
      EXPECT_EQ(ok.value(), std::vector<std::string>{"Still here"});
    }
  }
  EXPECT_LE(pool::testing::snapshot().worker_pids.size(), 2u);
}

// A worker whose job ran out of memory (even for its answer) is replaced
// before it takes another job; one that a job left broken without a sign
// fails the next job, which then runs again in a new worker and answers.
TEST_F(PdfWorkers, AnUnsoundWorkerIsReplacedAndAnInnocentJobIsNotBlamed) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "1");
  ScopedEnv faults("VORELLE_TEST_PDF_WORKER_FAULT", "memory:stop-m,alloc:stop-x,taint:leaves-broken");
  const std::string good = file("good.pdf", text_pdf("Still here"));
  struct Case {
    std::string file;
    std::string answer;  // of the job that fails or poisons its worker
  };
  const Case cases[] = {
      {"stop-m.pdf", "Panicked std::bad_alloc"},
      {"stop-x.pdf", "Panicked std::bad_alloc"},
      {"leaves-broken.pdf", "ok [x]"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(jobs::extract_text_by_pages_with_timeout(good, 60s).ok()) << c.file;
    const int worker = the_worker();
    EXPECT_EQ(outcome(jobs::extract_text_by_pages_with_timeout(file(c.file, text_pdf("x")), 60s), joined), c.answer);
    auto next = jobs::extract_text_by_pages_with_timeout(good, 60s);
    ASSERT_TRUE(next.ok()) << c.file << ": " << next.error().to_import_reason();
    EXPECT_EQ(next.value(), std::vector<std::string>{"Still here"});
    EXPECT_FALSE(process_exists(worker)) << c.file;
    EXPECT_NE(the_worker(), worker) << c.file;
  }
}

// What a worker says of itself after a job: to be retired when the job
// threw, or when something marked the process unsound while it ran.
TEST_F(PdfWorkers, AWorkerAsksToBeRetiredAfterAnUnsoundJob) {
  pdf_import::worker::protocol::Request q;
  q.kind = pdf_import::worker::protocol::JobKind::PlainPageTexts;
  q.limit_ms = 60000;
  q.path = file("fine.pdf", text_pdf("Fine"));
  q.surroundings = pdf_import::worker::protocol::current_surroundings();
  auto sound = pdf_import::worker::server::answer(q);
  EXPECT_EQ(sound.outcome, pdf_import::worker::protocol::Outcome::Value);
  EXPECT_FALSE(sound.retire);
  platform::runtime::mark_process_unsound("a test");
  auto unsound = pdf_import::worker::server::answer(q);
  platform::runtime::clear_process_unsound();
  EXPECT_EQ(unsound.outcome, pdf_import::worker::protocol::Outcome::Value);
  EXPECT_EQ(unsound.value, sound.value);
  EXPECT_TRUE(unsound.retire);
  q.path = (tmp_ / "missing.pdf").string();
  auto failed = pdf_import::worker::server::answer(q);
  EXPECT_EQ(failed.outcome, pdf_import::worker::protocol::Outcome::Failed);
  EXPECT_FALSE(failed.retire);
}

TEST_F(PdfWorkers, AtItsLimitTheWorkerIsKilledAndTheNextJobGetsANewOne) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "1");
  auto stuck = jobs::start_pdfium_page_count(doc("hang\n"), 300ms);
  const int worker = the_worker();
  auto r = stuck.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), TimedPdfWorkError::Kind::TimedOut);
  EXPECT_EQ(r.error().to_import_reason(), "extract timeout (1s)");
  // Nothing of the job runs on: its worker is gone, and collected.
  EXPECT_FALSE(process_exists(worker));
  EXPECT_TRUE(pool::testing::snapshot().worker_pids.empty());

  auto next = jobs::pdfium_page_count_with_timeout(doc(pages(2)), 60s);
  ASSERT_TRUE(next.ok()) << next.error().to_import_reason();
  EXPECT_EQ(next.value(), 2u);
  EXPECT_NE(the_worker(), worker);
}

TEST_F(PdfWorkers, AQueuedJobsLimitStartsWhenAWorkerTakesIt) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "1");
  // The one worker is held for 4 s; the job behind it has 2 s of its own.
  auto stuck = jobs::start_pdfium_page_count(doc("hang\n"), 4s);
  auto queued = jobs::start_pdfium_page_count(doc(pages(5)), 2s);
  auto r = queued.wait();
  ASSERT_TRUE(r.ok()) << r.error().to_import_reason();
  EXPECT_EQ(r.value(), 5u);
  EXPECT_EQ(stuck.wait().error().to_import_reason(), "extract timeout (4s)");
}

TEST_F(PdfWorkers, CancelledJobsGo) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "1");
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto running = jobs::start_pdfium_page_count(doc("hang\n"), 600s, [flag] { return flag->load(); });
  const int worker = the_worker();
  auto queued = jobs::start_plain_page_texts(file("q.pdf", text_pdf("never read")), 600s);
  ASSERT_TRUE(fake_pdfium_test::eventually([] { return pool::testing::snapshot().queued == 1; }));

  // A queued job is dropped at once, while the worker is still busy.
  queued.cancel();
  auto q = queued.wait();
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().kind(), TimedPdfWorkError::Kind::Failed);
  EXPECT_EQ(q.error().to_import_reason(), "PDF job cancelled");
  EXPECT_TRUE(process_exists(worker));

  // A running one whose caller gave up has its worker killed.
  flag->store(true);
  auto r = running.wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_import_reason(), "PDF job cancelled");
  EXPECT_FALSE(process_exists(worker));

  auto next = jobs::pdfium_page_count_with_timeout(doc(pages(1)), 60s);
  ASSERT_TRUE(next.ok()) << next.error().to_import_reason();
  EXPECT_EQ(next.value(), 1u);
}

TEST_F(PdfWorkers, JobsStartedAheadAreWaitedForInAnyOrder) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "2");
  std::vector<jobs::Pending<std::uint32_t>> started;
  for (int n = 1; n <= 6; ++n) started.push_back(jobs::start_pdfium_page_count(doc(pages(n)), 60s));
  for (int n = 6; n >= 1; --n) {
    auto r = started[n - 1].wait();
    ASSERT_TRUE(r.ok()) << r.error().to_import_reason();
    EXPECT_EQ(r.value(), static_cast<std::uint32_t>(n));
    EXPECT_EQ(started[n - 1].wait().value(), static_cast<std::uint32_t>(n));  // asked again: the same
  }
  EXPECT_LE(pool::testing::snapshot().worker_pids.size(), 2u);
}

TEST_F(PdfWorkers, AWorkerSeesTheProgramsSettingsOfTheMoment) {
  ScopedEnv workers("VORELLE_PDF_WORKERS", "1");
  const std::string two = doc(pages(2));
  auto fake = jobs::pdfium_page_count_with_timeout(two, 60s);
  ASSERT_TRUE(fake.ok()) << fake.error().to_import_reason();
  EXPECT_EQ(fake.value(), 2u);
  const int worker = the_worker();

  // A relative path is read from the program's working folder of now.
  const fs::path before = fs::current_path();
  fs::current_path(tmp_.path());
  auto relative = jobs::pdfium_page_count_with_timeout(fs::path(two).filename().string(), 60s);
  fs::current_path(before);
  ASSERT_TRUE(relative.ok()) << relative.error().to_import_reason();
  EXPECT_EQ(relative.value(), 2u);

  // The same worker, pointed away from the test library, no longer uses it.
  testing_support::TempDir empty;
  ::setenv("PDFIUM_LIB_DIR", empty.path().c_str(), 1);
  auto other = jobs::pdfium_page_count_with_timeout(two, 60s);
  EXPECT_FALSE(other.ok());
  EXPECT_EQ(the_worker(), worker);
}

}  // namespace
