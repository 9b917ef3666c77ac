/*
 * Exercises the plain route for reading a PDF: finding where the file really ends, loading it,
 * counting pages, taking text page by page, reading the Info dictionary and guessing whether it is
 * encrypted. A load-refusal hook shared by the whole process stands in for a strict reader, so
 * tests that set it must clear it before they end. The later tests run jobs on a named worker
 * thread with a time limit and check how each way of failing is reported. The last one goes
 * through the import wrappers, which combine both halves.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "pdf_fixtures.h"
#include "pdf_import/jobs.h"
#include "utils/pdf.h"

namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace up = utils::pdf;

// Refuses any bytes that do not end right after "%%EOF" and its line end,
// the way a strict reader refuses data after the end of the file.
class RefuseTrailingData {
 public:
  // The hook refuses bytes only while something follows the effective end. For "x%%EOF\r\n" plus
  // two NUL bytes that end is 8, so the whole buffer is refused; the first 8 bytes alone give
  // nullopt and are accepted. A load under this hook can therefore succeed only after the tail is
  // cut off.
  RefuseTrailingData() {
    up::testing::set_load_refusal([](std::string_view b) -> std::optional<std::string> {
      if (up::trailing_garbage_end(b)) return std::string("trailing data after end of file");
      return std::nullopt;
    });
  }
  // The hook is not tied to this object's lifetime. Left in place it would go on refusing files in
  // the tests that follow.
  ~RefuseTrailingData() { up::testing::set_load_refusal(nullptr); }
};

// Refuses every buffer with the same text, so cutting off trailing data does not help and a second
// attempt fails as well.
class RefuseAll {
 public:
  explicit RefuseAll(std::string why) {
    // The text is captured by value because the hook is called after the constructor's parameter
    // is gone.
    up::testing::set_load_refusal([why](std::string_view) -> std::optional<std::string> { return why; });
  }
  ~RefuseAll() { up::testing::set_load_refusal(nullptr); }
};

// The effective end is an offset one past the marker and at most one line end after it. Without a
// complete marker there is no end, which is nullopt and not 0.
TEST(EffectiveEnd, Rules) {
  EXPECT_EQ(up::effective_end("%%EO"), std::nullopt);
  EXPECT_EQ(up::effective_end("abc no end"), std::nullopt);
  // One byte before the marker plus its five bytes gives 6; no line end is needed.
  EXPECT_EQ(up::effective_end("x%%EOF"), 6u);
  // CR LF counts as a single line end, so both bytes are included: 6 + 2 = 8.
  EXPECT_EQ(up::effective_end("x%%EOF\r\nzz"), 8u);
  EXPECT_EQ(up::effective_end("x%%EOF\n\nzz"), 7u);    // one LF only
  EXPECT_EQ(up::effective_end("x%%EOF\r\rzz"), 7u);    // one CR only
  // The second marker starts at offset 8; 8 + 5 + 1 for the LF is 14, the full length.
  EXPECT_EQ(up::effective_end("%%EOF a %%EOF\n"), 14u);  // the last marker counts
  // The effective end, 8, equals the length, so there is no garbage to report.
  EXPECT_EQ(up::trailing_garbage_end("x%%EOF\r\n"), std::nullopt);
  // The explicit length of 10 keeps the two NUL bytes; built from the literal alone, the string
  // would stop before them and have no trailing data.
  EXPECT_EQ(up::trailing_garbage_end(std::string("x%%EOF\r\n\0\0", 10)), 8u);
}

TEST(PlainPdfPath, LoadsCountsAndExtractsAFile) {
  REQUIRE_PDF_FIXTURES(dir);
  std::string path = (dir / "standard_fonts.pdf").string();
  auto count = up::get_pdf_page_count(path);
  // ASSERT leaves the test on failure, so value() below is not reached on a failed result. The
  // same guard precedes the other uses of value() on page texts.
  ASSERT_TRUE(count.ok()) << count.error();
  EXPECT_EQ(count.value(), 2u);
  auto pages = up::extract_text_by_pages(path);
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages.value().size(), 2u);
  // Normalised: the heading stays apart, the short lines are not joined.
  EXPECT_EQ(pages.value()[0],
            "Standard Fonts Page\n\n\nThe quick brown fox jumps over the lazy dog.\nCourier text: x = 42; caf\u00e9 "
            "na\u00efve\nSecond line in Helvetica with \u201cquotes\u201d and \u2014 dash");
  EXPECT_EQ(pages.value()[1], "Page two text");
}

TEST(PlainPdfPath, TrailingBytesAreRetriedUpToTheEffectiveEnd) {
  REQUIRE_PDF_FIXTURES(dir);
  std::string path = (dir / "trailing_garbage.pdf").string();
  std::string bytes = read_file(path);
  // Checks the fixture itself: without trailing bytes the strict hook would refuse nothing, and
  // the test would pass without a retry.
  ASSERT_TRUE(up::trailing_garbage_end(bytes));
  // Stays in force to the end of the test, so loading, counting, text extraction and the Info
  // dictionary each have to get past the refusal.
  RefuseTrailingData strict;
  auto doc = up::load_pdf_document(path);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc.value().page_count(), 2u);
  auto count = up::get_pdf_page_count(path);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 2u);
  auto pages = up::extract_text_by_pages(path);
  ASSERT_TRUE(pages.ok()) << pages.error();
  EXPECT_EQ(pages.value().size(), 2u);
  EXPECT_EQ(pages.value()[1], "Page two text");
  EXPECT_EQ(up::get_pdf_embedded_info(path).title, "Graphene quantum dots for imaging");
}

TEST(PlainPdfPath, AFailedRetryReportsTheFirstError) {
  REQUIRE_PDF_FIXTURES(dir);
  std::string path = (dir / "trailing_garbage.pdf").string();
  RefuseAll refuse("reader says no");
  auto doc = up::load_pdf_document(path);
  ASSERT_FALSE(doc.ok());
  // The refusal text is kept word for word behind a prefix naming the operation; the text
  // extraction below puts its own prefix before the same cause.
  EXPECT_EQ(doc.error(), "Failed to load PDF: reader says no");
  auto pages = up::extract_text_by_pages(path);
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error(), "Failed to extract text by pages: reader says no");
}

TEST(PlainPdfPath, NoRetryWithoutTrailingData) {
  REQUIRE_PDF_FIXTURES(dir);
  std::string path = (dir / "standard_fonts.pdf").string();
  std::atomic<int> calls{0};
  up::testing::set_load_refusal([&calls](std::string_view) -> std::optional<std::string> {
    ++calls;
    return std::string("refused");
  });
  auto pages = up::extract_text_by_pages(path);
  // Cleared before the first ASSERT, which may return early. The hook holds a reference to the
  // local counter and must not outlive it.
  up::testing::set_load_refusal(nullptr);
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error(), "Failed to extract text by pages: refused");
  // One call means the refused bytes were not offered again: this file has nothing after its
  // effective end, so a shorter buffer would be the same buffer.
  EXPECT_EQ(calls.load(), 1);
}

TEST(PlainPdfPath, DamagedFilesAndMissingPaths) {
  TempDir tmp;
  std::string damaged = (tmp / "damaged.pdf").string();
  // The header looks right, but no objects, cross-reference table or "%%EOF" follow, so the read
  // succeeds and the parse fails.
  write_file(damaged, "%PDF-1.4\nthis is not a pdf at all\n");
  auto doc = up::load_pdf_document(damaged);
  ASSERT_FALSE(doc.ok());
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  // The rest of the message is left open.
  EXPECT_EQ(doc.error().rfind("Failed to load PDF: ", 0), 0u) << doc.error();
  auto pages = up::extract_text_by_pages(damaged);
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error().rfind("Failed to extract text by pages: ", 0), 0u) << pages.error();

  std::string missing = (tmp / "missing.pdf").string();
  auto read = up::extract_text_by_pages(missing);
  ASSERT_FALSE(read.ok());
  // Text extraction separates a failed read from a failed parse by its prefix, while the page
  // count below reports a missing file under the load prefix.
  EXPECT_EQ(read.error(), "Failed to read PDF: No such file or directory (os error 2)");
  auto count = up::get_pdf_page_count(missing);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().rfind("Failed to load PDF: ", 0), 0u);
  // This call returns no error: a file that cannot be read gives the same empty fields as one
  // without an Info dictionary.
  up::PdfEmbeddedInfo info = up::get_pdf_embedded_info(missing);
  EXPECT_FALSE(info.title || info.author || info.subject);
  EXPECT_FALSE(up::pdf_file_looks_encrypted(missing));

  // A directory cannot be read: a read failure, not an empty file.
  auto folder = up::extract_text_by_pages(tmp.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Failed to read PDF: Is a directory (os error 21)");
  auto folder_count = up::get_pdf_page_count(tmp.path().string());
  ASSERT_FALSE(folder_count.ok());
  EXPECT_EQ(folder_count.error().rfind("Failed to load PDF: ", 0), 0u);
}

// A FIFO or a device named like a PDF is refused by the whole-file reads,
// not waited on or read without end.
TEST(PlainPdfPath, SpecialFilesAreNotRead) {
  for (const auto& c : testing_support::kSpecialFiles) {
    // A fresh folder for each kind, so the path is free when the special file is made there.
    TempDir tmp;
    const std::string path = (tmp / "paper.pdf").string();
    c.make(path);
    // Opening a FIFO for reading normally blocks until a writer appears, so the call runs under a
    // limit and a regression shows up as a failure, not a hung test run.
    auto pages = testing_support::within(std::chrono::seconds(60), [&] { return up::extract_text_by_pages(path); });
    ASSERT_FALSE(pages.ok()) << c.name;
    EXPECT_EQ(pages.error(), "Failed to read PDF: not a regular file") << c.name;
    EXPECT_FALSE(testing_support::within(std::chrono::seconds(60), [&] { return up::pdf_file_looks_encrypted(path); }))
        << c.name;
  }
}

// The repair needs no option and leaves no error behind: the caller gets the page text through the
// ordinary call.
TEST(PlainPdfPath, DamagedCrossReferenceTableIsRepaired) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = up::extract_text_by_pages((dir / "damaged_xref.pdf").string());
  ASSERT_TRUE(pages.ok()) << pages.error();
  ASSERT_EQ(pages.value().size(), 1u);
  EXPECT_EQ(pages.value()[0], "Damaged table still readable");
}

// Takes the length from the array, so NUL bytes inside the literal count and only the terminator
// is dropped. The argument must be a literal: for a pointer, sizeof would give the pointer's size.
#define BYTES(s) std::string(s, sizeof(s) - 1)

TEST(DecodePdfInfoBytes, Table) {
  struct Row {
    std::string bytes;
    // nullopt stands for "no usable text". Input that is empty, only white space or only a byte
    // order mark ends up here and not as an empty string.
    std::optional<std::string> text;
  };
  // A leading mark selects UTF-16 and its byte order, valid UTF-8 is kept, and the rest is read as
  // PDFDocEncoding. The surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  // The literal before "b" is split because a hex escape takes in every hex digit that follows,
  // and b is one.
  const Row rows[] = {
      {BYTES("\xFE\xFF\x00\x41\x00\x42"), "AB"},
      {BYTES("\xFF\xFE\x41\x00\x42\x00"), "AB"},
      {BYTES("\xFE\xFF\x00\x41\x00"), "A"},                       // odd last byte ignored
      {BYTES("\xFE\xFF\xD8\x00\x00\x41"), "\uFFFD" "A"},                          // unpaired surrogate
      {BYTES("\xFE\xFF\xD8\x3D\xDE\x00"), "\U0001F600"},                          // surrogate pair
      {"  Two\n\t   words  ", "Two words"},
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
      {BYTES("\xEF\xBB\xBFT\xC3\xADtulo"), "\xEF\xBB\xBFT\xC3\xADtulo"},          // valid UTF-8 kept, BOM included
      {"Ren\xE9 Dupont", "Ren\u00e9 Dupont"},                              // PDFDocEncoding
      {BYTES("\x93nal \x84 \xA0"), "\ufb01nal \u2014 \u20ac"},
      {BYTES("a\x7f\x9f\xAD" "b"), "ab"},                         // bytes without a character dropped
      {BYTES("\xFE\xFF"), std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(up::decode_pdf_info_bytes(r.bytes), r.text) << r.bytes;
  }
}

// Runs the decoding above on values taken from real files. Fields are judged one by one: in the
// second file the title survives although author and subject are both absent.
TEST(GetPdfEmbeddedInfo, ReadsAndCleansTheInfoDictionary) {
  REQUIRE_PDF_FIXTURES(dir);
  up::PdfEmbeddedInfo a = up::get_pdf_embedded_info((dir / "info_utf16be.pdf").string());
  EXPECT_EQ(a.title, "AB");
  EXPECT_EQ(a.author, "AB");
  EXPECT_EQ(a.subject, "A");
  up::PdfEmbeddedInfo b = up::get_pdf_embedded_info((dir / "info_whitespace.pdf").string());
  EXPECT_EQ(b.title, "Two words");
  EXPECT_EQ(b.author, std::nullopt);   // only white space
  EXPECT_EQ(b.subject, std::nullopt);  // a name, not a string
  up::PdfEmbeddedInfo c = up::get_pdf_embedded_info((dir / "info_pdfdoc.pdf").string());
  EXPECT_EQ(c.title, "\ufb01nal caf\u00e9");
  EXPECT_EQ(c.author, "Ren\u00e9 Dupont");
  up::PdfEmbeddedInfo d = up::get_pdf_embedded_info((dir / "differences.pdf").string());
  EXPECT_FALSE(d.title || d.author || d.subject);  // no Info dictionary
}

TEST(PdfBytesLookEncrypted, Heuristic) {
  // The entry lies between "trailer" and the end marker, inside the searched window; in the next
  // case it stands before "trailer" and does not count.
  EXPECT_TRUE(up::pdf_bytes_look_encrypted("1 0 obj\ntrailer\n<< /Root 1 0 R /Encrypt 5 0 R >>\n%%EOF\n"));
  EXPECT_FALSE(up::pdf_bytes_look_encrypted("/Encrypt early\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n"));
  // With trailing data the window ends at the effective end; the data is ignored.
  EXPECT_FALSE(up::pdf_bytes_look_encrypted(std::string("trailer\n<< /Root 1 0 R >>\n%%EOF\r\n/Encrypt")));
  // No "trailer": a cross-reference stream; the last 16384 bytes are searched.
  std::string near = "%PDF-1.5\n" + std::string(100, ' ') + "<< /Type /XRef /Encrypt 9 0 R >>\n%%EOF\n";
  // The whole text is far shorter than 16384 bytes, so the window reaches back over the entry.
  EXPECT_TRUE(up::pdf_bytes_look_encrypted(near));
  // The 20000 spaces push the entry out of the last 16384 bytes. The heuristic misses it, and the
  // test fixes that as the accepted limit of the search.
  std::string far = "%PDF-1.5\n<< /Encrypt 9 0 R >>\n" + std::string(20000, ' ') + "%%EOF\n";
  EXPECT_FALSE(up::pdf_bytes_look_encrypted(far));
  // Input shorter than the name being searched for gives false.
  EXPECT_FALSE(up::pdf_bytes_look_encrypted("/Encry"));
  // No "%%EOF": the window runs from "trailer" to the end.
  EXPECT_TRUE(up::pdf_bytes_look_encrypted("1 0 obj trailer << /Encrypt 1 0 R >>"));
}

TEST(PdfFileLooksEncrypted, GeneratedFiles) {
  REQUIRE_PDF_FIXTURES(dir);
  EXPECT_TRUE(up::pdf_file_looks_encrypted((dir / "encrypted.pdf").string()));
  EXPECT_FALSE(up::pdf_file_looks_encrypted((dir / "standard_fonts.pdf").string()));
  // An encrypted file with an empty user password still reads.
  auto pages = up::extract_text_by_pages((dir / "encrypted.pdf").string());
  ASSERT_TRUE(pages.ok()) << pages.error();
  EXPECT_EQ(pages.value()[0], "Secret readable text");
  EXPECT_EQ(up::get_pdf_embedded_info((dir / "encrypted.pdf").string()).title, "Encrypted Title");
  // One that needs a user password cannot be read, and says why through the heuristic.
  std::string locked = (dir / "locked.pdf").string();
  // The heuristic looks at raw bytes and needs no password, so it still answers for a file that
  // the reader cannot open.
  EXPECT_TRUE(up::pdf_file_looks_encrypted(locked));
  auto none = up::extract_text_by_pages(locked);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("Failed to extract text by pages: ", 0), 0u) << none.error();
  auto count = up::get_pdf_page_count(locked);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().rfind("Failed to load PDF: ", 0), 0u) << count.error();
}

// ------------------------------------------------------------ timed work

std::string current_thread_name() {
  // Zero filling leaves an empty string if the name cannot be read. 32 bytes is more than the 16
  // that Linux needs for a name and its terminator.
  char buf[32] = {0};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(RunPdfWorkWithTimeout, ValueArrivesOnANamedThread) {
  // The job returns the name of the thread it runs on, which proves that it ran on the worker and
  // not on the caller.
  auto r = up::run_pdf_work_with_timeout("pdf-info-title", 5s, []() -> platform::Result<std::string> {
    return current_thread_name();
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "pdf-info-title");
  // Names longer than the system's 15 bytes are cut, and the job still runs.
  auto text = up::run_pdf_work_with_timeout("pdf-text-extract", 5s, []() -> platform::Result<std::string> {
    return current_thread_name();
  });
  ASSERT_TRUE(text.ok());
  // The name has 16 characters and loses its last one. Linux refuses an overlong name outright and
  // does not shorten it, so the cut has to come before the name is set.
  EXPECT_EQ(text.value(), "pdf-text-extrac");
  auto cut = up::run_pdf_work_with_timeout("pdf-hybrid-text-extract", 5s, []() -> platform::Result<std::string> {
    return current_thread_name();
  });
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut.value(), "pdf-hybrid-text");
}

TEST(RunPdfWorkWithTimeout, FourKindsOfError) {
  // TimedOut: the late result is never seen; the limit reports at least 1 s.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  // The job outlives the call that gave up on it, so it holds the gate through a shared pointer; a
  // reference to a local could dangle while the loop still polls.
  auto slow = up::run_pdf_work_with_timeout("pdf-info-title", 50ms, [gate]() -> platform::Result<int> {
    while (!gate->load()) std::this_thread::sleep_for(5ms);
    return 7;
  });
  // Opened before the first ASSERT, so the worker can finish even when a check below fails and
  // leaves the test.
  gate->store(true);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind(), up::TimedPdfWorkError::Kind::TimedOut);
  // 50 ms is 0 whole seconds, raised to the minimum of 1 so that the message never says "0s".
  EXPECT_EQ(slow.error().seconds(), 1u);
  EXPECT_EQ(slow.error().to_import_reason(), "extract timeout (1s)");

  // Panicked: an exception with a message, and one without.
  auto boom = up::run_pdf_work_with_timeout("pdf-cover-ocr", 5s, []() -> platform::Result<int> {
    // An exception that left the thread function would end the process, so it has to be caught on
    // the worker and carried back as an error.
    throw std::runtime_error("index out of bounds");
  });
  ASSERT_FALSE(boom.ok());
  EXPECT_EQ(boom.error().kind(), up::TimedPdfWorkError::Kind::Panicked);
  EXPECT_EQ(boom.error().to_import_reason(), "index out of bounds");
  // A thrown int carries no text, so a fixed reason takes its place; the thrown std::string below
  // supplies its own.
  auto odd = up::run_pdf_work_with_timeout("pdf-cover-ocr", 5s, []() -> platform::Result<int> { throw 42; });
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().to_import_reason(), "Unknown panic");
  auto text = up::run_pdf_work_with_timeout("pdf-cover-ocr", 5s, []() -> platform::Result<int> {
    throw std::string("owned text");
  });
  EXPECT_EQ(text.error().to_import_reason(), "owned text");

  // Failed: the job's own text, unchanged.
  auto failed = up::run_pdf_work_with_timeout("pdf-text-extract", 5s, []() -> platform::Result<int> {
    // A returned error is an ordinary outcome of the job and keeps its text, without a prefix for
    // the worker.
    return platform::err("Failed to read PDF: gone");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), up::TimedPdfWorkError::Kind::Failed);
  EXPECT_EQ(failed.error().to_import_reason(), "Failed to read PDF: gone");

  // SpawnFailed: a worker whose sending end goes away without a message.
  platform::runtime::OneShot<up::detail::WorkMessage<int>> ch;
  { up::detail::WorkSender<int> sender(ch); }
  // The sender was destroyed at the end of its block, so nothing can arrive any more. The wait
  // must report the lost worker and not a timeout.
  auto lost = up::detail::await_work<int>(ch, 5s);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().kind(), up::TimedPdfWorkError::Kind::SpawnFailed);
  EXPECT_EQ(lost.error().to_import_reason(), "extract spawn failed: worker thread disconnected without result");
}

TEST(RunPdfWorkWithTimeout, JobsOwnTheirInputs) {
  // A unique_ptr makes the closure move-only, so this compiles only while jobs are moved along to
  // the worker and never copied.
  auto owned = std::make_unique<std::string>("moved in");
  auto r = up::run_pdf_work_with_timeout("pdf-info-title", 5s,
                                         [p = std::move(owned)]() -> platform::Result<std::string> { return *p; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "moved in");
}

TEST(RunPdfWorkWithTimeout, TimeoutSeconds) {
  EXPECT_EQ(up::timeout_seconds(0s), 1u);
  // Part seconds are dropped, not rounded: 1500 ms gives 1. Only values below one second are
  // raised.
  EXPECT_EQ(up::timeout_seconds(1500ms), 1u);
  EXPECT_EQ(up::timeout_seconds(20s), 20u);
  EXPECT_EQ(up::TimedPdfWorkError::timed_out(up::timeout_seconds(20s)).to_import_reason(), "extract timeout (20s)");
}

TEST(TimedWrappers, PlainPageTextsAndTitle) {
  REQUIRE_PDF_FIXTURES(dir);
  auto pages = pdf_import::jobs::extract_text_by_pages_with_timeout((dir / "standard_fonts.pdf").string(), 20s);
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(pages.value().size(), 2u);
  auto missing = pdf_import::jobs::extract_text_by_pages_with_timeout((dir / "none.pdf").string(), 20s);
  ASSERT_FALSE(missing.ok());
  // A read error inside the job arrives as Failed with the same text the direct call gives; the
  // wrapper adds nothing to it.
  EXPECT_EQ(missing.error().kind(), up::TimedPdfWorkError::Kind::Failed);
  EXPECT_EQ(missing.error().to_import_reason(), "Failed to read PDF: No such file or directory (os error 2)");
  auto title = pdf_import::jobs::get_pdf_embedded_title_with_timeout((dir / "standard_fonts.pdf").string(), 10s);
  ASSERT_TRUE(title.ok());
  EXPECT_EQ(title.value(), "Graphene quantum dots for imaging");
  auto none = pdf_import::jobs::get_pdf_embedded_title_with_timeout((dir / "none.pdf").string(), 10s);
  ASSERT_TRUE(none.ok());  // a file that cannot be loaded has no title; not an error
  EXPECT_EQ(none.value(), std::nullopt);
}

}  // namespace
