// The folder commands through the real executable: the one-shot directory
// import with its progress events, and the background import followed,
// paused, resumed, cancelled and cleared over the stdio bridge.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "library/import/import.h"
#include "library/library_support.h"
#include "platform/json.h"
#include "test_support.h"
#include "library/text_pdf.h"
#include "vector_db/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sh_quote;
using testing_support::TempDir;

// The executable reads the tokenizer from the development tree.
#define REQUIRE_TOKENIZER()                                                       \
  if (!fs::exists(fs::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json")) \
  GTEST_SKIP() << "resources/tokenizer.json is missing (scripts/setup makes it)"

// Gives `s` as a quoted and escaped JSON string, so a path can be put straight into call arguments
// or expected output.
std::string json_text(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

// Papers take these in turn by index modulo 5. The "Part" number added by write_papers keeps two
// papers with the same base title apart.
const char* kTitles[] = {
    "Graphene Quantum Dots for Deep Tissue Bioimaging", "Protein Folding Pathways Observed by Force Spectroscopy",
    "Carbon Capture in Porous Metal Organic Frameworks", "Soil Microbial Communities under Long Term Drought Stress",
    "Attention Mechanisms for Low Resource Machine Translation"};

// Papers written an hour ago (so no readiness wait), named 00.pdf, 01.pdf, ...
void write_papers(const fs::path& dir, int count, int first_seed = 1, int body_pages = 1) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Two digits keep the name order equal to the number order, so 00.pdf comes first in its
    // folder.
    std::snprintf(name, sizeof name, "%02d.pdf", i);
    fs::path p = dir / name;
    // The seed goes into both the title and the content. Calls that share a library use separate
    // ranges, so their papers differ: a count of 4 from seed 2 gives Part 2 to Part 5.
    testing_support::write_file(
        p, textpdf::paper(std::string(kTitles[i % 5]) + " Part " + std::to_string(first_seed + i), first_seed + i,
                          body_pages));
    libtest::set_mtime_from_now(p, std::chrono::hours(-1));
  }
}

TEST(ImportCommands, ScanListsEveryPdfWithItsStemAndPageCount) {
  TempDir dir;
  // textpdf::paper adds one page to the body pages asked for: 2 here is reported as 3 below, and 0
  // for a.PDF as 1.
  testing_support::write_file(dir / "b.pdf", textpdf::paper(kTitles[0], 1, 2));
  testing_support::write_file(dir / "a.PDF", textpdf::paper(kTitles[1], 2, 0));
  testing_support::write_file(dir / "sub/c.pdf", textpdf::paper(kTitles[2], 3, 1));
  testing_support::write_file(dir / "a.b.pdf", textpdf::paper(kTitles[3], 4, 1));
  testing_support::write_file(dir / "damaged.pdf", "%PDF-1.4 nothing here");
  testing_support::write_file(dir / "notes.txt", "not a pdf");
  // This test calls the library directly, so it needs neither the executable nor the tokenizer.
  auto r = library::import::scan_pdf_directory(dir.path().string());
  ASSERT_TRUE(r.ok()) << r.error();
  std::string json;
  platform::json::encode(json, *r);
  const std::string d = dir.path().string();
  // The order is by bytes of the path, which puts a.PDF before a.b.pdf because capitals sort
  // before small letters. The extension matches in either case, and only the last one is cut from
  // the title, so a.b.pdf gives "a.b". A damaged PDF stays in the list with a null page count,
  // while notes.txt is left out.
  EXPECT_EQ(json, "[" + std::string(R"({"path":)") + json_text(d + "/a.PDF") + R"(,"title":"a","page_count":1},)" +
                      R"({"path":)" + json_text(d + "/a.b.pdf") + R"(,"title":"a.b","page_count":2},)" + R"({"path":)" +
                      json_text(d + "/b.pdf") + R"(,"title":"b","page_count":3},)" + R"({"path":)" +
                      json_text(d + "/damaged.pdf") + R"(,"title":"damaged","page_count":null},)" + R"({"path":)" +
                      json_text(d + "/sub/c.pdf") + R"(,"title":"c","page_count":2}])");

  // An existing file and a missing path get the same message.
  for (const fs::path& bad : {dir / "b.pdf", dir / "missing"}) {
    auto scan = library::import::scan_pdf_directory(bad.string());
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error(), "Path is not a directory");
  }
}

struct Home {
  TempDir tmp;
  fs::path data() const { return tmp / "Vorelle"; }
  // An empty OpenAlex key keeps the imports off the network, whatever a
  // `.env` on the way up says.
  std::string env() const { return "env XDG_CONFIG_HOME=" + sh_quote(tmp.path().string()) + " OPENALEX_API_KEY= "; }
};

TEST(ImportCommands, TheDirectoryImportAnswersOneResultPerPdfAndThenNone) {
  // The macro has to stand in the test body itself, because GTEST_SKIP returns from the function
  // it is used in.
  REQUIRE_TOKENIZER();
  Home home;
  TempDir folder;
  write_papers(folder.path(), 3);
  const std::string args =
      R"({"directoryPath":)" + json_text(folder.path().string()) + R"(,"documentIdPrefix":"p","libraryName":"papers"})";
  auto r = testing_support::run_command("timeout 300 " + home.env() + VORELLE_TEST_BIN +
                                        " invoke import_pdf_directory_complete " + sh_quote(args));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto answer = platform::json::parse(r.out);
  ASSERT_TRUE(answer.ok()) << r.out;
  ASSERT_EQ(answer->as_array().size(), 3u);
  const auto& first = answer->as_array()[0];
  // The id is the prefix, a dash and the paper's index counted from 0.
  EXPECT_EQ(first.find("document_id")->as_string(), "p-0");
  EXPECT_EQ(first.find("title")->as_string(), std::string(kTitles[0]) + " Part 1");
  EXPECT_EQ(first.find("file_path")->as_string(), (folder / "00.pdf").string());
  EXPECT_TRUE(first.find("abstract")->is_null());

  // The progress events of the run, in order, on standard error.
  std::vector<std::string> stages;
  // The pattern relies on stage and message being the first two fields of the payload, in that
  // order. The message part ends at the first quote, so a message with an escaped quote would be
  // cut short there.
  std::regex event(R"re(\{"event":"import-progress","payload":\{"stage":"([a-z]+)","message":"([^"]*)")re");
  std::vector<std::string> messages;
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), event), end; it != end; ++it) {
    messages.push_back((*it)[2]);
    // Each message is kept, but a run of events with the same stage adds that stage once.
    if (stages.empty() || stages.back() != (*it)[1]) stages.push_back((*it)[1]);
  }
  // Checked first because the next lines index the first three messages.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Scanning directory for PDF files...");
  EXPECT_EQ(messages[1], "Found 3 PDF file(s)");
  EXPECT_EQ(messages[2], "Processing 3 PDF file(s)...");
  EXPECT_EQ(messages.back(), "Import complete: 3 of 3 documents processed");
  // Searched for and not indexed, since the number of events before it is not fixed by this test.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Stored PDF 3/3: 02.pdf"), messages.end());
  EXPECT_EQ(stages.front(), "scanning");
  EXPECT_EQ(stages.back(), "complete");

  const fs::path db = home.data() / "vector_db_papers.sqlite";
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata"), 3);
  EXPECT_TRUE(
      platform::json::parse(testing_support::read_file(home.data() / "libraries" / "papers" / "info.json")).ok());
  // The log carries the same message behind a prefix that ends in a bracket.
  EXPECT_NE(testing_support::read_file(home.data() / "logs" / "app.log").find("] Found 3 PDF file(s)"),
            std::string::npos);

  // The same call again finds the three papers already in the library, so it succeeds with an
  // empty list.
  auto again = testing_support::run_command("timeout 300 " + home.env() + VORELLE_TEST_BIN +
                                            " invoke import_pdf_directory_complete " + sh_quote(args));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "[]\n");
}

// The stdio bridge with calls made one at a time.
class Bridge {
 public:
  explicit Bridge(const Home& home) : child_(home.env() + VORELLE_TEST_BIN + " serve --stdio") {}

  // Sends a call and waits for its answer line.
  std::string call(const std::string& cmd, const std::string& args) {
    // Ids count up from 1, so the first call of a bridge is answered with "id":1, which the
    // background test compares literally.
    const int id = ++next_;
    child_.write(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}\n");
    // The trailing comma keeps id 1 from matching the answer to id 10.
    const std::string key = "{\"id\":" + std::to_string(id) + ",";
    EXPECT_TRUE(child_.wait_for_out(key)) << cmd;
    const std::string& out = child_.out();
    std::size_t at = out.find(key);
    // The check above does not stop the test, so a call that got no answer returns an empty string
    // and the caller's own comparison fails too.
    if (at == std::string::npos) return {};
    std::size_t end = out.find('\n', at);
    // The start of the answer can arrive before the rest of its line, so this waits for more
    // output until the newline is there. The newline itself is not returned.
    while (end == std::string::npos) {
      child_.wait_for_out_lines(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) + 1);
      end = child_.out().find('\n', at);
    }
    return child_.out().substr(at, end - at);
  }
  // The status of a task, as #27 answers it ("" for null).
  std::string status(const std::string& task) {
    std::string line = call("get_import_task_status", R"({"taskId":")" + task + R"("})");
    std::smatch m;
    // A null answer has no status field, so the search fails and the empty string below is
    // returned.
    if (std::regex_search(line, m, std::regex(R"re("status":"([A-Za-z]+)")re"))) return m[1];
    return "";
  }
  // Asks #27 until the task reports `wanted`, for at most a minute.
  bool wait_status(const std::string& task, const std::string& wanted) {
    // The limit is 120 seconds. There is no sleep between questions, as each one already waits for
    // the bridge's answer. A task that ends in another state than `wanted` is still asked about
    // until the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (status(task) == wanted) return true;
    }
    return false;
  }
  bool wait_event(const std::string& text) { return child_.wait_for_out(text, std::chrono::seconds(120)); }
  // Take this before a call and pass it to event_after, so that output from earlier tasks is not
  // mistaken for the new one's.
  std::size_t out_size() const { return child_.out().size(); }
  bool event_after(std::size_t from, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (child_.out().find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Waits for one line more than there is now, in steps of at most 5 seconds, so the deadline
      // is looked at even when nothing new is printed.
      child_.wait_for_out_lines(
          static_cast<std::size_t>(std::count(child_.out().begin(), child_.out().end(), '\n')) + 1,
          std::chrono::seconds(5));
    }
    return true;
  }

 private:
  testing_support::Child child_;
  int next_ = 0;
};

TEST(ImportCommands, ABackgroundImportIsFollowedPausedResumedCancelledAndCleared) {
  REQUIRE_TOKENIZER();
  Home home;
  // One folder for the library that is imported and then extended, one for a new library that is
  // cancelled, and one for a cancelled import into the existing library.
  TempDir folder, fresh_folder, more_folder;
  // A long first paper leaves time to pause before it is stored.
  write_papers(folder.path(), 1, 1, 80);
  // "rest" sorts after 00.pdf, so the long paper is parsed first. With these four the import
  // counts 5 PDFs.
  write_papers(folder.path() / "rest", 4, 2);
  Bridge bridge(home);
  const std::string start = R"({"taskId":"t1","directoryPath":)" + json_text(folder.path().string()) +
                            R"(,"documentIdPrefix":"p","libraryName":"papers"})";
  EXPECT_EQ(bridge.call("start_background_import", start), R"({"id":1,"ok":null})");
  // The start call answers before the import is done. Waiting for this event makes sure that the
  // pause meets a task at work on its first paper.
  ASSERT_TRUE(bridge.wait_event("\"message\":\"Parsing PDF 1/5: 00.pdf...\""));
  EXPECT_EQ(bridge.status("t1"), "Running");
  EXPECT_NE(bridge.call("pause_import_task", R"({"taskId":"t1"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(bridge.status("t1"), "Paused");
  EXPECT_NE(bridge.call("resume_import_task", R"({"taskId":"t1"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(bridge.status("t1"), "Running");
  ASSERT_TRUE(bridge.wait_status("t1", "Completed"));
  // A finished task can no longer be cancelled, and the answer says so with false.
  EXPECT_NE(bridge.call("cancel_import_task", R"({"taskId":"t1"})").find("\"ok\":false"), std::string::npos);

  // A PDF added later is the one pending PDF, and the new-PDF task imports it alone.
  write_papers(folder.path() / "later", 1, 40);
  // The new file is in a subfolder of the imported folder, so the count also shows that the search
  // for pending PDFs goes into subfolders.
  EXPECT_NE(bridge.call("get_library_pending_pdf_stats", R"({"libraryName":"papers"})").find("\"pending_count\":1,"),
            std::string::npos);
  std::size_t mark = bridge.out_size();
  EXPECT_NE(bridge
                .call("start_background_import_folder_new_pdfs",
                      R"({"taskId":"t2","libraryName":"papers","documentIdPrefix":"p"})")
                .find("\"ok\":null"),
            std::string::npos);
  ASSERT_TRUE(bridge.wait_status("t2", "Completed"));
  EXPECT_TRUE(bridge.event_after(mark, "\"message\":\"Import complete: 1 of 1 documents processed\""));
  const fs::path db = home.data() / "vector_db_papers.sqlite";
  // Five papers from the first task and one from the second. A repeated import of the old ones
  // would show up here.
  EXPECT_EQ(vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata"), 6);

  // A cancelled import into a new library: clearing it removes the library
  // when nothing was stored.
  write_papers(fresh_folder.path(), 1, 50, 200);
  write_papers(fresh_folder.path() / "rest", 3, 51);
  mark = bridge.out_size();
  bridge.call("start_background_import", R"({"taskId":"t3","directoryPath":)" +
                                             json_text(fresh_folder.path().string()) +
                                             R"(,"documentIdPrefix":"f","libraryName":"fresh"})");
  ASSERT_TRUE(bridge.event_after(mark, "\"message\":\"Parsing PDF 1/4: 00.pdf...\""));
  // Pausing first keeps the import from storing papers before the cancel arrives.
  bridge.call("pause_import_task", R"({"taskId":"t3"})");
  EXPECT_NE(bridge.call("cancel_import_task", R"({"taskId":"t3"})").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(bridge.wait_status("t3", "Cancelled"));
  const fs::path fresh_db = home.data() / "vector_db_fresh.sqlite";
  // The database file is there although no paper was stored, so its absence further down is the
  // work of the clear call.
  ASSERT_TRUE(fs::exists(fresh_db));
  // Read before the clear call, which may remove the file.
  const bool stored_any = vtest::query_int(fresh_db, "SELECT COUNT(*) FROM document_metadata") > 0;
  EXPECT_NE(bridge.call("clear_import_task_data", R"({"taskId":"t3"})").find("\"ok\":null"), std::string::npos);
  // Paused before the first paper was stored, the library is the task's own and empty.
  EXPECT_FALSE(stored_any);
  EXPECT_EQ(fs::exists(fresh_db), stored_any);

  // The same into the existing library: it is never removed.
  write_papers(more_folder.path(), 1, 60, 80);
  write_papers(more_folder.path() / "rest", 2, 61);
  mark = bridge.out_size();
  bridge.call("start_background_import", R"({"taskId":"t4","directoryPath":)" + json_text(more_folder.path().string()) +
                                             R"(,"documentIdPrefix":"p","libraryName":"papers"})");
  ASSERT_TRUE(bridge.event_after(mark, "\"message\":\"Parsing PDF 1/3: 00.pdf...\""));
  // Cancelled without a pause this time, so a paper could be stored before the cancel takes
  // effect.
  bridge.call("cancel_import_task", R"({"taskId":"t4"})");
  ASSERT_TRUE(bridge.wait_status("t4", "Cancelled"));
  bridge.call("clear_import_task_data", R"({"taskId":"t4"})");
  EXPECT_TRUE(fs::exists(db));
  // The six papers of the first two tasks must remain after the clear. The check is a lower bound
  // and asks for no exact count.
  EXPECT_GE(vtest::query_int(db, "SELECT COUNT(*) FROM document_metadata"), 6);
}

}  // namespace
