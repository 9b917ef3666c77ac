// Paper downloads into a library's web_downloads folder against a loopback
// server (127.0.0.1 admitted as a paper host): what counts as a PDF, the
// redirect and address checks on every hop, cancellation, file names that
// never collide, and deletion that never reaches outside the folder.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "library/lifecycle.h"
#include "library/web_downloads.h"
#include "scholarly/openalex/download.h"
#include "scholarly/openalex/pdf_url.h"
#include "library_support.h"
#include "platform/json.h"
#include "scholarly/scholarly_support.h"

namespace {

namespace fs = std::filesystem;
namespace dl = scholarly::openalex::download;
namespace web = library::web_downloads;
namespace pdf_url = scholarly::openalex::pdf_url;
using scholarly_test::LoopbackEndpoints;
using scholarly_test::pdf_body;
using testing_support::Gate;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Step;

// 80 * 1024 * 1024 = 83,886,080 bytes, the same 80 MiB that the size error names.
constexpr std::size_t kCap = 83'886'080;

// A directory iterator returns entries in no fixed order, so the names are sorted before tests
// compare them with a literal list. The listing does not descend into subfolders, and the iterator
// throws when the folder does not exist.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A loopback server answering by path, the endpoints aimed at it, and a
// library over a temporary data directory.
class WebDownloadTest : public libtest::LibraryTest {
 protected:
  WebDownloadTest()
      : server_([this](const RecordedRequest& r) {
          std::function<Reply(const RecordedRequest&)> handler;
          {
            // The handler is copied out under the lock and called after it is released, so a slow
            // handler holds up neither on() nor the lookups of other connections.
            std::lock_guard<std::mutex> lock(m_);
            auto it = handlers_.find(r.target);
            if (it != handlers_.end()) handler = it->second;
          }
          return handler ? handler(r) : Reply::text(404, "missing");
        }),
        endpoints_(server_, {{"evil.example", {"127.0.0.1"}}, {"other.example", {"127.0.0.1"}}}) {}

  // The base fixture is prepared before init() runs. Tests that add a database or change a
  // library's root afterwards call init() again.
  void SetUp() override {
    LibraryTest::SetUp();
    init();
  }

  // Registering a target a second time replaces its handler, which lets a test reuse one path for
  // many replies. The key is compared as it stands, so /missing.pdf and /MISSING.pdf are different
  // targets.
  void on(const std::string& target, Reply r) {
    std::lock_guard<std::mutex> lock(m_);
    handlers_[target] = [r](const RecordedRequest&) { return r; };
  }
  void on(const std::string& target, std::function<Reply(const RecordedRequest&)> f) {
    std::lock_guard<std::mutex> lock(m_);
    handlers_[target] = std::move(f);
  }
  // The path is appended untouched, so a test can pass backslashes, escapes or a fragment and see
  // what the downloader makes of them.
  std::string url(const std::string& path) const { return server_.base_url() + path; }

  // The result is checked with EXPECT because the ASSERT macros work only in functions that return
  // void.
  platform::http::Client client(std::size_t redirect_limit = 10) {
    auto c = platform::http::Client::create(pdf_url::pdf_client_options(std::chrono::seconds(60), redirect_limit));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  // One download into a scratch folder: "ok" or the error text.
  std::string download(const std::vector<std::string>& urls, std::size_t redirect_limit = 10) {
    // The previous result goes first. Otherwise a failed download could be mistaken for a success,
    // and the check for an empty folder below would trip over the old file.
    fs::path target = scratch_.path() / "t.pdf";
    fs::remove(target);
    auto r = dl::download_one_pdf(client(redirect_limit), urls, target, nullptr);
    if (!r.ok()) {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_TRUE(names_in(scratch_.path()).empty()) << "a temporary file was left behind";
      return r.error();
    }
    // Listing the whole folder, not just looking for the target, also catches a temporary file
    // left beside a good download.
    EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"t.pdf"});
    return "ok";
  }

  // The handlers come first: members go in reverse order, and the server's
  // connection threads may still look a handler up until the server is gone.
 private:
  std::mutex m_;
  std::map<std::string, std::function<Reply(const RecordedRequest&)>> handlers_;

 protected:
  // The endpoints are built from the server, so the server has to be declared before them.
  LoopbackServer server_;
  LoopbackEndpoints endpoints_;
  testing_support::TempDir scratch_;
};

// The wording for a single candidate, with "URL" in the singular. Tests with several candidates,
// or none, spell out the plural text themselves.
std::string failed(const std::string& last) { return "All 1 OA URL failed; last error: " + last; }

TEST_F(WebDownloadTest, WhatCountsAsAPdf) {
  // The marker %PDF- is five bytes long. After 1019 filler bytes it fills offsets 1019 to 1023 and
  // still fits in the first 1024 bytes; after 1020 it ends at offset 1024, one byte too late.
  std::string at_1019 = std::string(1019, 'a') + "%PDF-1.4" + std::string(200, 'b') + "%%EOF";
  std::string at_1020 = std::string(1020, 'a') + "%PDF-1.4" + std::string(200, 'b') + "%%EOF";
  // With 32768 - 5 bytes after it, the five-byte %%EOF starts exactly where the last 32 KiB start.
  // With one more filler byte the window opens on the second percent sign, so the marker is cut
  // and does not count.
  std::string eof_last_window = "%PDF-1.4" + std::string(100, 'a') + "%%EOF" + std::string(32768 - 5, 'z');
  std::string eof_before_window = "%PDF-1.4" + std::string(100, 'a') + "%%EOF" + std::string(32768 - 4, 'z');
  // The tag starts at offset 300 here, inside the 400 bytes searched for HTML, and at offset 400
  // in the next body, just past them. The upper-case tag shows that the search ignores case.
  std::string html_inside = std::string(300, ' ') + "<HTML>" + pdf_body(200);
  std::string html_later = std::string(400, ' ') + "<HTML>" + pdf_body(200);
  Reply too_long = Reply::text(200, "x");
  // The body is a single byte, which alone would be reported as too small. Getting the cap error
  // instead shows that the announced length is judged before the body.
  too_long.content_length = kCap + 1;
  // Several replies differ from a good one in a single respect, so the expected error can be
  // pinned to it: the 404 carries a proper PDF body, and so does the one served as HTML. The sizes
  // 99 and 100 sit on either side of the smallest accepted body.
  struct Case {
    const char* what;
    Reply reply;
    std::string want;
  } cases[] = {
      {"100 bytes", Reply::text(200, pdf_body(100)), "ok"},
      {"99 bytes", Reply::text(200, pdf_body(99)), failed("Response too small to be a PDF")},
      {"%PDF- ends at byte 1023", Reply::text(200, at_1019), "ok"},
      {"%PDF- one byte later", Reply::text(200, at_1020), failed("Response failed PDF structure validation")},
      {"%%EOF first in the last 32 KiB", Reply::text(200, eof_last_window), "ok"},
      {"%%EOF one byte before them", Reply::text(200, eof_before_window),
       failed("Response failed PDF structure validation")},
      {"served as HTML", Reply::text(200, pdf_body(500), {{"Content-Type", "Text/HTML; charset=utf-8"}}),
       failed("URL returned HTML, not a PDF")},
      {"HTML in the first 400 bytes", Reply::text(200, html_inside, {{"Content-Type", "application/pdf"}}),
       failed("URL returned HTML, not a PDF")},
      {"HTML after them", Reply::text(200, html_later, {{"Content-Type", "application/pdf"}}), "ok"},
      {"a doctype", Reply::text(200, "<!DocType html>" + pdf_body(200)), failed("URL returned HTML, not a PDF")},
      {"a missing page", Reply::text(404, pdf_body(200)), failed("HTTP 404 Not Found")},
      {"a length above the cap, announced", too_long, failed("PDF exceeds 80 MiB limit")},
  };
  // The same target is registered anew for each case, and `what` names the case when a comparison
  // fails.
  for (auto& c : cases) {
    on("/a.pdf", c.reply);
    EXPECT_EQ(download({url("/a.pdf")}), c.want) << c.what;
  }
  // The saved file must equal the body byte for byte, and the request that fetched it shows the
  // headers sent to paper hosts.
  const std::string pdf = pdf_body(150);
  on("/good.pdf", Reply::text(200, pdf));
  ASSERT_EQ(download({url("/good.pdf")}), "ok");
  EXPECT_EQ(testing_support::read_file(scratch_.path() / "t.pdf"), pdf);
  auto seen = server_.requests().back();
  EXPECT_EQ(seen.header("accept"), "application/pdf,application/octet-stream;q=0.9,*/*;q=0.8");
  EXPECT_EQ(seen.header("accept-language"), "en-US,en;q=0.9");
  // rfind with position 0 can match only at the start, so this is a prefix test. A missing header
  // becomes an empty string, gives npos and fails the test.
  EXPECT_EQ(seen.header("user-agent").value_or("").rfind("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", 0), 0u);
}

// A good body is written beside the target and moved into place; when that
// fails, the temporary file goes too.
TEST_F(WebDownloadTest, AFailedCommitLeavesNothingBehind) {
  on("/a.pdf", Reply::text(200, pdf_body(300)));
  const fs::path target = scratch_.path() / "taken.pdf";
  // The target is a directory with something in it, so a file cannot be moved over it. The body
  // itself is good, which puts the failure in the last step, after the temporary file has been
  // written.
  fs::create_directories(target / "inside");
  auto r = dl::download_one_pdf(client(), {url("/a.pdf")}, target, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), failed("Commit PDF: Is a directory (os error 21)"));
  // The listing shows top-level names only, so the directory that was in the way is the one entry
  // left and a stray temporary file would appear beside it.
  EXPECT_EQ(names_in(scratch_.path()), std::vector<std::string>{"taken.pdf"});
}

// The cap is inclusive and holds whether or not the length was announced.
TEST_F(WebDownloadTest, TheSizeCapIsInclusive) {
  // A body of exactly the cap passes, and the size check below proves that it was saved whole.
  on("/exact.pdf", Reply::text(200, pdf_body(kCap)));
  EXPECT_EQ(download({url("/exact.pdf")}), "ok");
  EXPECT_EQ(fs::file_size(scratch_.path() / "t.pdf"), kCap);
  std::string over = pdf_body(kCap + 1);
  // A chunked reply announces no length, so the limit can only be noticed by counting bytes as
  // they arrive. The first piece is half the cap, and the second carries the total one byte past
  // it.
  on("/over.pdf", Reply::chunked(200, {Step::write(over.substr(0, kCap / 2)), Step::write(over.substr(kCap / 2))}));
  EXPECT_EQ(download({url("/over.pdf")}), failed("PDF exceeds 80 MiB limit"));
}

TEST_F(WebDownloadTest, RedirectsAreCountedAndEveryHopIsChecked) {
  const std::string pdf = pdf_body(300);
  on("/end.pdf", Reply::text(200, pdf));
  // Builds a chain in which /r/1 leads to /r/2 and so on, until /r/10 leads to /end.pdf. The
  // starting point therefore sets the number of redirects.
  for (int i = 1; i <= 10; ++i)
    on("/r/" + std::to_string(i), Reply::text(302, "", {{"Location", i == 10 ? "/end.pdf" : "/r/" + std::to_string(i + 1)}}));
  // From /r/2 the chain has nine redirects; from /r/1 it has ten.
  EXPECT_EQ(download({url("/r/2")}), "ok");
  // A limit of n lets n - 1 redirects through: nine pass under the default of 10 and fail under 9.
  // The error names /r/10, the page whose redirect went over the limit, not the address first
  // asked for.
  EXPECT_EQ(download({url("/r/2")}, 9), failed("Download failed: error following redirect for url (" + url("/r/10") +
                                               "): too many PDF redirects"));
  EXPECT_EQ(download({url("/r/1")}),
            failed("Download failed: error following redirect for url (" + url("/r/10") + "): too many PDF redirects"));

  // The mapped names must carry the server's own port. Otherwise a hop that was wrongly let
  // through would miss the server, and the request counts below would prove nothing.
  const std::string port = std::to_string(server_.port());
  on("/to-private", Reply::text(302, "", {{"Location", "http://10.0.0.1/a.pdf"}}));
  on("/to-mapped", Reply::text(307, "", {{"Location", "http://evil.example:" + port + "/end.pdf"}}));
  // A literal private address is refused while the redirect is being followed, so the error names
  // the redirecting page. A name is refused only once it has been resolved for sending, so the
  // evil.example case below names the target instead.
  EXPECT_EQ(download({url("/to-private")}),
            failed("Download failed: error following redirect for url (" + url("/to-private") +
                   "): Local or private PDF addresses are not allowed"));
  // Taken just before the mapped redirect: the request for /to-mapped itself accounts for the one
  // that is added.
  const std::size_t before = server_.request_count();
  EXPECT_EQ(download({url("/to-mapped")}),
            failed("Download failed: error sending request for url (http://evil.example:" + port +
                   "/end.pdf): Local or private PDF addresses are not allowed"));
  EXPECT_EQ(server_.request_count(), before + 1) << "the refused hop is never requested";
  // A first address whose name resolves to a refused address reads like a
  // refused address.
  EXPECT_EQ(download({"http://other.example:" + port + "/end.pdf"}), failed("Local or private PDF addresses are not allowed"));
  // The count has not moved since the last check, so a refused first address causes no request at
  // all.
  EXPECT_EQ(server_.request_count(), before + 1);
}

// Addresses and redirect targets are read as browsers read them, and the
// client fetches exactly what was checked.
TEST_F(WebDownloadTest, AddressesAreFetchedAsTheyWereChecked) {
  const std::string pdf = pdf_body(300);
  on("/end.pdf", Reply::text(200, pdf));
  // A backslash reads as a slash: this leaves the server for a private host.
  on("/to-backslash", Reply::text(302, "", {{"Location", "/\\10.0.0.1/end.pdf"}}));
  // The same scheme without slashes stays on the server.
  on("/dir/to-same-scheme", Reply::text(302, "", {{"Location", "http:../end.pdf"}}));
  // The bracket of the IPv6 address is never closed, so the target cannot be parsed. The redirect
  // fails with the parser's reason, not with the private address message.
  on("/to-broken", Reply::text(302, "", {{"Location", "http://[::1/end.pdf"}}));
  EXPECT_EQ(download({url("/to-backslash")}),
            failed("Download failed: error following redirect for url (" + url("/to-backslash") +
                   "): Local or private PDF addresses are not allowed"));
  // The target http:../end.pdf is resolved against /dir/to-same-scheme, so the dots climb out of
  // /dir and give /end.pdf.
  EXPECT_EQ(download({url("/dir/to-same-scheme")}), "ok");
  EXPECT_EQ(server_.requests().back().target, "/end.pdf");
  EXPECT_EQ(download({url("/to-broken")}), failed("Download failed: error following redirect for url (" +
                                                  url("/to-broken") + "): Invalid PDF URL: invalid IPv6 address"));
  // The first address goes out normalised, without its fragment.
  EXPECT_EQ(download({url("/dir\\..\\x/%2e%2e/end.pdf#page=2")}), "ok");
  // Backslashes became slashes and %2e%2e was read as two dots: /dir/../x/../end.pdf collapses to
  // /end.pdf. The server sees that form, without #page=2.
  EXPECT_EQ(server_.requests().back().target, "/end.pdf");
}

TEST_F(WebDownloadTest, CandidatesAreTriedInTurnAndTheLastErrorIsReported) {
  // Three candidates that fail in three ways: a 404, an HTML body and a 500. Only the last reason
  // reaches the message, along with the number of candidates.
  on("/1.pdf", Reply::text(404, ""));
  on("/2.pdf", Reply::text(200, "<html>"));
  on("/3.pdf", Reply::text(500, ""));
  EXPECT_EQ(download({url("/1.pdf"), url("/2.pdf"), url("/3.pdf")}),
            "All 3 OA URLs failed; last error: HTTP 500 Internal Server Error");
  on("/4.pdf", Reply::text(200, pdf_body(200)));
  // The first candidate fails, the second succeeds and the third must stay untouched, which the
  // last recorded target confirms.
  EXPECT_EQ(download({url("/1.pdf"), url("/4.pdf"), url("/3.pdf")}), "ok");
  EXPECT_EQ(server_.requests().back().target, "/4.pdf") << "nothing is tried after a success";
  // With no candidates there is no last error to quote, so the general text "Download failed"
  // takes its place.
  EXPECT_EQ(download({}), "All 0 OA URLs failed; last error: Download failed");
}

TEST(WebDownloadNames, SanitizedFileNames) {
  // Replacement goes by character, not by byte: the two Chinese characters take six bytes in UTF-8
  // but give two underscores. Dots survive while slashes do not, so a path climbing upwards
  // becomes one flat name. A PDF extension is kept in the case it came in, and a name of 200
  // letters is cut to 120 before .pdf is added.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "paper.pdf"},
      {"report.PDF", "report.PDF"},
      {"a/b?c", "a_b_c.pdf"},
      {"\u00dcber", "_ber.pdf"},
      {std::string(200, 'q'), std::string(120, 'q') + ".pdf"},
      {"\u4e2d\u6587", "__.pdf"},
      {"my paper?.PDF", "my_paper_.PDF"},
      {"../../etc/passwd", ".._.._etc_passwd.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::sanitize_filename(c.in), c.want) << c.in;
}

TEST(WebDownloadNames, CandidateExpansion) {
  // Blank entries are dropped, the others are trimmed, and addresses that differ only in case
  // count as one, with the first spelling kept.
  EXPECT_EQ(dl::candidate_urls("  ", {}), std::vector<std::string>{});
  EXPECT_EQ(dl::candidate_urls("https://x.example/A.pdf", {" https://x.example/a.pdf ", "https://x.example/A.pdf  ", ""}),
            std::vector<std::string>{"https://x.example/A.pdf"});
  // The address as given stays first, so it is tried before the forms derived from it.
  EXPECT_EQ(dl::expand_candidate_urls({"https://onlinelibrary.wiley.com/doi/epdf/10.1002/abc"}),
            (std::vector<std::string>{"https://onlinelibrary.wiley.com/doi/epdf/10.1002/abc",
                                      "https://onlinelibrary.wiley.com/doi/pdfdirect/epdf/10.1002/abc?download=true",
                                      "https://onlinelibrary.wiley.com/doi/pdf/10.1002/abc"}));
  // The host is matched whatever its case. An address that already has a pdfdirect segment does
  // not get a second one in the download form, which also loses the trailing slash and has its
  // host in lower case.
  EXPECT_EQ(dl::expand_candidate_urls({"https://OnlineLibrary.Wiley.com/doi/pdf/pdfdirect/10.1/x/"}),
            (std::vector<std::string>{"https://OnlineLibrary.Wiley.com/doi/pdf/pdfdirect/10.1/x/",
                                      "https://onlinelibrary.wiley.com/doi/pdfdirect/10.1/x?download=true",
                                      "https://OnlineLibrary.Wiley.com/doi/pdfdirect/pdfdirect/10.1/x/"}));
  // Expansion removes duplicates without regard to case as well, and an address on another host
  // gains no extra forms.
  EXPECT_EQ(dl::expand_candidate_urls({"https://a.example/x.pdf", "https://A.example/X.PDF"}),
            std::vector<std::string>{"https://a.example/x.pdf"});
}

// Library downloads: names from the item, never over another file, and
// per-item failures in the items.
TEST_F(WebDownloadTest, LibraryDownloadsNameTheirFilesAndReportEachItem) {
  on("/p.pdf", Reply::text(200, pdf_body(120)));
  // A usable file name wins, then the last part of the OpenAlex address, then the item's position
  // counted from 1, hence web_paper_3. The fourth item repeats the first one's name and gets _2.
  // In the last item the candidates shrink to two, /missing.pdf and /gone.pdf, because its other
  // two repeat the first address apart from a space or case.
  auto r = web::download_pdfs_to_library(
      " papers ",
      {{url("/p.pdf"), {}, "my paper?.PDF", std::nullopt},
       {url("/p.pdf"), {}, "  ", "https://openalex.org/W123"},
       {url("/p.pdf"), {}, std::nullopt, std::nullopt},
       {url("/p.pdf"), {}, "my paper?.PDF", std::nullopt},
       {"  ", {" ", ""}, std::nullopt, std::nullopt},
       {url("/missing.pdf"), {url("/missing.pdf") + " ", url("/MISSING.pdf"), url("/gone.pdf")}, "gone", std::nullopt}},
      std::nullopt);
  // The call succeeds although two items fail, so callers have to look at the error of each item.
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path dir = data() / "libraries" / "papers" / "web_downloads";
  EXPECT_EQ(r->download_dir, dir.string());
  const std::string d = dir.string() + "/";
  // The whole JSON text is compared, which fixes the key names, the order of the items and the
  // explicit nulls. The blank address comes back as it was given, spaces included.
  EXPECT_EQ(platform::json::to_json(*r),
            "{\"downloadDir\":\"" + dir.string() + "\",\"items\":["
            "{\"url\":\"" + url("/p.pdf") + "\",\"path\":\"" + d + "my_paper_.PDF\",\"error\":null},"
            "{\"url\":\"" + url("/p.pdf") + "\",\"path\":\"" + d + "W123.pdf\",\"error\":null},"
            "{\"url\":\"" + url("/p.pdf") + "\",\"path\":\"" + d + "web_paper_3.pdf\",\"error\":null},"
            "{\"url\":\"" + url("/p.pdf") + "\",\"path\":\"" + d + "my_paper__2.pdf\",\"error\":null},"
            "{\"url\":\"  \",\"path\":null,\"error\":\"Empty URL\"},"
            "{\"url\":\"" + url("/missing.pdf") + "\",\"path\":null,\"error\":\"All 2 OA URLs failed; last error: HTTP 404 Not Found\"}]}");
  // Four files for six items: the two that failed leave nothing in the folder.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"W123.pdf", "my_paper_.PDF", "my_paper__2.pdf", "web_paper_3.pdf"}));
}

// Two downloads of one name at the same time never share a file, and the
// one that fails removes only its own claim.
TEST_F(WebDownloadTest, ConcurrentDownloadsOfOneNameClaimDifferentFiles) {
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::text(200, "");
  // The wait comes before the reply, so the slow download stays in flight until the gate opens.
  held.before = {Step::wait(gate)};
  on("/slow.pdf", held);  // answers 200 with an empty body once the gate opens: a failure
  on("/fast.pdf", Reply::text(200, pdf_body(200)));
  auto slow = std::async(std::launch::async, [&] {
    return web::download_pdfs_to_library("papers", {{url("/slow.pdf"), {}, "same.pdf", std::nullopt}}, std::nullopt);
  });
  // Once the request has arrived, the slow download has already claimed same.pdf. Without this
  // wait the fast one could take that name first and the test would depend on timing.
  ASSERT_TRUE(server_.wait_for_requests(1));
  auto fast = web::download_pdfs_to_library("papers", {{url("/fast.pdf"), {}, "same.pdf", std::nullopt}}, std::nullopt);
  // The gate opens only after the fast download has finished, so both claims exist at the same
  // time. The slow one then fails on its empty body and must remove same.pdf without touching
  // same_2.pdf.
  gate->open();
  auto slow_result = slow.get();
  ASSERT_TRUE(fast.ok() && slow_result.ok());
  const fs::path dir = data() / "libraries" / "papers" / "web_downloads";
  EXPECT_EQ(fast->items.at(0).path, (dir / "same_2.pdf").string());
  EXPECT_EQ(slow_result->items.at(0).error, "All 1 OA URL failed; last error: Response too small to be a PDF");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"same_2.pdf"});
}

TEST_F(WebDownloadTest, CancellingStopsTheBodyReadAndEveryLaterItem) {
  auto gate = std::make_shared<Gate>();
  // The server sends 1000 bytes of the body and then stalls, so the download is waiting for more
  // data when the cancellation comes.
  on("/big.pdf", Reply::chunked(200, {Step::write(pdf_body(5000).substr(0, 1000)), Step::wait(gate)}));
  // Starts the task from a clear flag, since a flag that is set stays set across calls.
  ASSERT_TRUE(dl::clear_web_paper_download_task("t1").ok());
  auto running = std::async(std::launch::async, [&] {
    return web::download_pdfs_to_library("papers",
                                        {{url("/big.pdf"), {}, "a", std::nullopt}, {url("/big.pdf"), {}, "b", std::nullopt}},
                                        "t1");
  });
  ASSERT_TRUE(server_.wait_for_requests(1));
  auto cancelled = dl::cancel_web_paper_download_task("t1");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(*cancelled);
  // The gate is still closed here. The download must end because of the cancellation and not
  // because the server finished its reply, so the gate may open only after this check.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  gate->open();
  auto r = running.get();
  ASSERT_TRUE(r.ok()) << r.error();
  // The first item was on its only candidate, so the cancellation is reported as that candidate's
  // error, inside the summary. The second item was not started and carries the bare text.
  EXPECT_EQ(r->items.at(0).error, "All 1 OA URL failed; last error: Download cancelled");
  EXPECT_EQ(r->items.at(1).error, "Download cancelled");
  // One request in total shows that the second item was not sent, and the empty folder shows that
  // the first item's claimed name was given up.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(names_in(data() / "libraries" / "papers" / "web_downloads").empty());

  // The flag stays set until the task is cleared: nothing is fetched.
  auto again = web::download_pdfs_to_library("papers", {{url("/big.pdf"), {}, std::nullopt, std::nullopt}}, "t1");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->items.at(0).error, "Download cancelled");
  EXPECT_EQ(server_.request_count(), 1u);
  ASSERT_TRUE(dl::clear_web_paper_download_task("t1").ok());
  // A token asked for after the clear starts unset, so the same task name can be used again.
  EXPECT_FALSE(dl::web_paper_download_token("t1")->is_set());
}

// Cancelled while an earlier candidate downloads, the item reports the
// cancellation alone.
TEST_F(WebDownloadTest, CancellingDuringAnEarlierCandidate) {
  auto gate = std::make_shared<Gate>();
  Reply held = Reply::text(200, "");
  held.before = {Step::wait(gate)};
  on("/first.pdf", held);
  // The second candidate would succeed, so a download that carried on after the cancellation would
  // show up as a saved file instead of an error.
  on("/second.pdf", Reply::text(200, pdf_body(200)));
  auto running = std::async(std::launch::async, [&] {
    return web::download_pdfs_to_library("papers", {{url("/first.pdf"), {url("/second.pdf")}, "a", std::nullopt}}, "t2");
  });
  // Makes sure the cancellation falls while the first candidate is being fetched, not before the
  // download has begun.
  ASSERT_TRUE(server_.wait_for_requests(1));
  ASSERT_TRUE(dl::cancel_web_paper_download_task("t2").ok());
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  gate->open();
  auto r = running.get();
  ASSERT_TRUE(r.ok());
  // A candidate was still to come when the task was cancelled, so the check before it ends the
  // item with the bare text. With a single candidate, as in the test above, the same cancellation
  // is wrapped in the "All 1 OA URL failed" summary.
  EXPECT_EQ(r->items.at(0).error, "Download cancelled");
  ASSERT_TRUE(dl::clear_web_paper_download_task("t2").ok());
}

TEST_F(WebDownloadTest, TheDownloadFolder) {
  auto blank = web::ensure_library_web_download_dir(" \t");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Library name cannot be empty");

  // Without a root the data directory becomes the root.
  auto fresh = web::ensure_library_web_download_dir(" fresh ");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  const fs::path data_dir = data() / "libraries" / "fresh";
  EXPECT_EQ(*fresh, (data_dir / "web_downloads").string());
  EXPECT_TRUE(fs::is_directory(*fresh));
  // The root chosen here is also stored with the library, so later lookups report the same folder.
  auto info = library::lifecycle::get_library_info_sync("fresh");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->folder_path, data_dir.string());

  // A root inside its own download folder: the parent becomes the root.
  fs::path db = make_db("nested");
  const fs::path nested_root = folder() / "lib" / "web_downloads";
  fs::create_directories(nested_root);
  set_root(db, nested_root.string());
  init();
  auto nested = web::ensure_library_web_download_dir("nested");
  ASSERT_TRUE(nested.ok()) << nested.error();
  // The existing folder is returned as it is, with no second web_downloads inside it, while the
  // stored root moves up to lib. Both must change together, or the next call would start from the
  // wrong root.
  EXPECT_EQ(*nested, nested_root.string());
  EXPECT_EQ(library::lifecycle::get_library_info_sync("nested")->folder_path, (folder() / "lib").string());

  // An ordinary root gains the folder inside it.
  fs::path plain_db = make_db("plain");
  set_root(plain_db, folder().string());
  init();
  auto plain = web::ensure_library_web_download_dir("plain");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, (folder() / "web_downloads").string());
}

TEST_F(WebDownloadTest, DeletionChecksEveryPathBeforeDeletingAny) {
  auto dir_r = web::ensure_library_web_download_dir("papers");
  ASSERT_TRUE(dir_r.ok());
  const fs::path dir(*dir_r);
  // One file for each way a path can be judged: two that may go, one inside the folder that is not
  // a PDF, and one outside that is reached through a link inside.
  testing_support::write_file(dir / "a.pdf", "a");
  testing_support::write_file(dir / "b.pdf", "b");
  testing_support::write_file(dir / "notes.txt", "n");
  testing_support::write_file(folder() / "outside.pdf", "o");
  fs::create_symlink(folder() / "outside.pdf", dir / "link.pdf");

  // Each list opens with a.pdf, which may be deleted, so code that deleted while it was still
  // checking would lose it before reaching the refused path. Paths are resolved first: the link is
  // reported as the file it points to, and the three parent steps lead from web_downloads through
  // papers and libraries to the data directory, where the database lies.
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  } refused[] = {
      {{(dir / "a.pdf").string(), (dir / "notes.txt").string()},
       "Refusing to delete a file outside web_downloads: " + (dir / "notes.txt").string()},
      {{(dir / "a.pdf").string(), (dir / "link.pdf").string()},
       "Refusing to delete a file outside web_downloads: " + (folder() / "outside.pdf").string()},
      {{(dir / "a.pdf").string(), (dir / ".." / ".." / ".." / "vector_db_papers.sqlite").string()},
       "Refusing to delete a file outside web_downloads: " + (data() / "vector_db_papers.sqlite").string()},
  };
  for (const auto& c : refused) {
    auto r = web::delete_web_paper_download_files("papers", c.paths);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::exists(dir / "a.pdf")) << "nothing is deleted when one path is refused";
  }
  // The link's target must survive as well, since the refused request named it indirectly.
  EXPECT_TRUE(fs::exists(folder() / "outside.pdf"));

  // A file that is already gone is no error, and a path listed twice counts once, so three paths
  // give a count of 1.
  auto deleted = web::delete_web_paper_download_files(
      "papers", {(dir / "a.pdf").string(), (dir / "gone.pdf").string(), (dir / "a.pdf").string()});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 1u);
  EXPECT_FALSE(fs::exists(dir / "a.pdf"));
  EXPECT_TRUE(fs::exists(dir / "b.pdf"));
}

}  // namespace
