// The OpenAlex search through the hosted proxy and the work lookup with its
// fallback, against a loopback server: what is sent, what comes back, and
// the failures.

#include <gtest/gtest.h>

#include <mutex>

#include "scholarly/openalex/search.h"
#include "platform/json.h"
#include "scholarly_support.h"

namespace {

namespace search = scholarly::openalex::search;
using scholarly_test::LoopbackEndpoints;
using scholarly_test::ScopedEnv;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Step;

// Already percent-encoded, because it is compared with the raw request target. One "%2C" is split
// between the two literals, which the compiler joins again; an edit at the break must keep both
// halves.
const char* kSelect =
    "select=id%2Cdoi%2Ctitle%2Cdisplay_name%2Cpublication_year%2Cprimary_location%2Cbest_oa_location%2Cauthorships%"
    "2Cbiblio%2Cids";

// A loopback server whose answers the test sets by path, with the scholarly
// endpoints aimed at it.
class OpenAlexTest : public ::testing::Test {
 protected:
  // The handler looks the answer up for each request, so a test can change replies between calls.
  // The query string is cut off first; without a '?' `find` gives npos and `substr` keeps the
  // whole target. A path with no reply gets a 404 naming it, which makes a wrong address easy to
  // spot.
  OpenAlexTest()
      : server_([this](const RecordedRequest& r) {
          std::lock_guard<std::mutex> lock(m_);
          std::string path = r.target.substr(0, r.target.find('?'));
          auto it = replies_.find(path);
          return it != replies_.end() ? it->second : Reply::text(404, "no reply for " + path);
        }),
        endpoints_(server_) {}

  // Replaces an earlier reply for the same path. It then answers any number of requests until it
  // is replaced again, which the case tables rely on.
  void reply(const std::string& path, Reply r) {
    std::lock_guard<std::mutex> lock(m_);
    replies_[path] = std::move(r);
  }
  // Copies in the order the server recorded them, so `back()` is the latest. The list is not
  // cleared between cases, so tests take the last entry or compare counts.
  std::vector<RecordedRequest> requests(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests())
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }

 private:
  // Before the server: members go in reverse order, and the server's
  // connection threads read the replies until the server is gone.
  std::mutex m_;
  std::map<std::string, Reply> replies_;

 protected:
  LoopbackServer server_;
  // Built from `server_`, so it must stay declared after it: members are initialized in the order
  // of declaration.
  LoopbackEndpoints endpoints_;
  // Unset for the test, as a value from the developer's own environment would win over the
  // loopback address.
  ScopedEnv no_proxy_override_{"VORELLE_OPENALEX_SEARCH_URL", std::nullopt};
  // An inherited key would add `&api_key=` to the direct requests and break the exact targets
  // compared below.
  ScopedEnv no_key_{"OPENALEX_API_KEY", std::nullopt};
};

const char* kProxy = "/api/openalex/search";

// The works are inserted as raw JSON and must be valid themselves. An empty list gives
// `{"results":[]}`, 14 bytes, a length the limit test builds on.
std::string works_json(std::initializer_list<std::string> works) {
  std::string out = "{\"results\":[";
  bool first = true;
  for (const auto& w : works) {
    out += (first ? "" : ",") + w;
    first = false;
  }
  return out + "]}";
}

TEST_F(OpenAlexTest, SearchSendsTheTrimmedQueryAndABoundedPageSize) {
  reply(kProxy, Reply::json(200, works_json({
                                     R"({"id":"W1","title":"Has a PDF","best_oa_location":{"pdf_url":"https://x.example/1.pdf"}})",
                                     R"({"id":"W2","title":"Landing only","primary_location":{"landing_page_url":"https://x.example/2"}})",
                                 })));
  // No page size means 25; a given one is held between 1 and 50, so 0 is sent as 1 and 500 as 50.
  struct Case {
    std::optional<std::uint32_t> per_page;
    std::uint32_t sent;
  } cases[] = {{std::nullopt, 25}, {0, 1}, {500, 50}, {7, 7}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto r = search::search_openalex_oa_works(" \n cells \t", c.per_page);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    // The proxy returned two works, but the second has just a landing page, so it is dropped. The
    // log line below counts both: two raw results, one with a PDF address.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().title, "Has a PDF");
    auto sent = requests(kProxy).back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.body, "{\"query\":\"cells\",\"perPage\":" + std::to_string(c.sent) + "}");
    // The whole of stderr is compared, so an extra or reworded log line fails this test.
    EXPECT_EQ(err,
              "[OpenAlexSearch] proxy query=\"cells\" per_page=" + std::to_string(c.sent) +
                  "\n[OpenAlexSearch] raw_results=2 with_pdf_url=1 first_title=Some(\"Has a PDF\")\n");
  }
  // A blank query asks nothing and says nothing.
  const std::size_t before = server_.request_count();
  ::testing::internal::CaptureStderr();
  // The blank holds an ideographic space (U+3000), so trimming has to know Unicode white space and
  // not just the ASCII kind.
  auto blank = search::search_openalex_oa_works(" \u3000 ", 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(OpenAlexTest, ProxyAnswersAndFailures) {
  const std::string long_text(2000, 'e');
  // Null or missing results are an empty success. For an HTTP error, a string in the `error`
  // member becomes the message; otherwise the body itself does, as with `{"error":7}`, and the
  // 2,000-byte body is cut to 500.
  struct Case {
    Reply reply;
    std::string want;  // JSON of the works, or "error: ..."
  } cases[] = {
      {Reply::json(200, "{\"results\":null}"), "[]"},
      {Reply::json(200, "{}"), "[]"},
      {Reply::json(200, "not json"), "error: OpenAlex proxy parse: "},
      {Reply::json(503, "{\"error\":\"upstream timeout\"}"), "error: OpenAlex proxy HTTP 503: upstream timeout"},
      {Reply::text(502, long_text), "error: OpenAlex proxy HTTP 502: " + long_text.substr(0, 500)},
      {Reply::json(500, "{\"error\":7}"), "error: OpenAlex proxy HTTP 500: {\"error\":7}"},
      {Reply::text(500, ""), "error: OpenAlex proxy HTTP 500: "},
  };
  for (auto& c : cases) {
    reply(kProxy, c.reply);
    ::testing::internal::CaptureStderr();
    auto r = search::search_openalex_oa_works("q", std::nullopt);
    ::testing::internal::GetCapturedStderr();
    std::string got = r.ok() ? platform::json::to_json(*r) : "error: " + r.error();
    // What follows "parse: " is the JSON parser's own wording, so just the start is compared
    // there. The other cases must match in full.
    if (c.want.ends_with("parse: "))
      EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    else
      EXPECT_EQ(got, c.want);
  }
}

// An answer is read up to the services' limit: exactly that much is read
// whole, more fails the call, also when the server would never end it.
TEST_F(OpenAlexTest, AnswersPastTheLimitFail) {
  // Starts from the endpoints in force, so the loopback addresses stay and just the limit changes.
  auto e = scholarly::settings::endpoints();
  e.max_answer_bytes = 100;
  scholarly::settings::testing::set_endpoints(e);
  const std::string works = works_json({});
  // The 14 bytes of JSON are padded with 86 spaces to exactly 100. White space after the value is
  // allowed, so the answer still parses.
  reply(kProxy, Reply::json(200, works + std::string(100 - works.size(), ' ')));
  ::testing::internal::CaptureStderr();
  auto whole = search::search_openalex_oa_works("q", std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(whole.ok()) << whole.error();

  // A chunked answer announces no length, so the excess can't be seen in advance. After 100 bytes
  // comes one more, and then the connection is held open: the call returns in good time only if
  // reading stops at byte 101 without waiting for the end.
  const Reply endless = Reply::chunked(200, {Step::write(std::string(100, ' ')), Step::write(" "), Step::hold()});
  reply(kProxy, endless);
  // The lookup asks the API by id and then the proxy, so both paths get the endless answer.
  reply("/works/W1234567", endless);
  const std::string past = "the body exceeds the limit of 100 bytes";
  ::testing::internal::CaptureStderr();
  auto searched = search::search_openalex_oa_works("q", std::nullopt);
  auto looked_up = search::lookup_openalex_work_metadata("W1234567", std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(searched.ok());
  EXPECT_EQ(searched.error(), "OpenAlex proxy read body: error reading the response body from url (" +
                                  server_.base_url() + kProxy + "): " + past);
  ASSERT_FALSE(looked_up.ok());
  // The lookup returns the error of its fallback, which is the same proxy request as the plain
  // search. The API's own failure appears just in the log, checked next.
  EXPECT_EQ(looked_up.error(), searched.error());
  EXPECT_NE(err.find("[OpenAlexLookup] API failed: OpenAlex API read body: error reading the response body from url (" +
                     server_.base_url() + "/works/W1234567): " + past + "; trying proxy\n"),
            std::string::npos)
      << err;
}

TEST_F(OpenAlexTest, TheProxyAddressComesFromTheEnvironmentOnEveryCall) {
  EXPECT_EQ(search::openalex_search_url(), server_.base_url() + "/api/openalex/search");
  {
    // A variable holding just spaces counts as unset.
    ScopedEnv blank("VORELLE_OPENALEX_SEARCH_URL", "   ");
    EXPECT_EQ(search::openalex_search_url(), server_.base_url() + "/api/openalex/search");
  }
  // Drops the loopback address to show the built-in one. From here the environment variable alone
  // brings the request back to the test server, so no call may be made before it is set.
  scholarly::settings::testing::reset_endpoints();
  EXPECT_EQ(search::openalex_search_url(), "https://api.vorelle.app/api/openalex/search");
  ScopedEnv set("VORELLE_OPENALEX_SEARCH_URL", " " + server_.base_url() + "/elsewhere \n");
  reply("/elsewhere", Reply::json(200, "{}"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(search::search_openalex_oa_works("q", std::nullopt).ok());
  ::testing::internal::GetCapturedStderr();
  // The variable holds the complete address: it is trimmed and used as it stands, with no search
  // path added.
  EXPECT_EQ(requests("/elsewhere").size(), 1u);
}

// Which request the lookup sends for each kind of query.
TEST_F(OpenAlexTest, LookupQueryStrings) {
  // Both replies carry a title, so the direct request succeeds and the proxy stays unasked, as
  // checked after the loop.
  reply("/works", Reply::json(200, works_json({R"({"title":"Found"})"})));
  reply("/works/W1234567", Reply::json(200, R"({"title":"By id"})"));
  const std::string sel = kSelect;
  // The work id is tested before the DOI: `10.1000/W1234567` looks like a DOI, but its last
  // segment is an id and decides. A lowercase "doi:" is removed even when doubled, while "DOI:"
  // isn't recognized and is searched as text. Text goes out as a quoted phrase, with its own
  // quotes encoded as %22 and spaces as +. Five digits are too few for an id.
  struct Case {
    std::string query;
    std::string target;
  } cases[] = {
      {"10.1234/abcd", "/works?" + sel + "&per_page=5&filter=doi%3A10.1234%2Fabcd"},
      {" https://doi.org/10.1234/abcd ", "/works?" + sel + "&per_page=5&filter=doi%3A10.1234%2Fabcd"},
      {"doi:doi:10.1234/abcd", "/works?" + sel + "&per_page=5&filter=doi%3A10.1234%2Fabcd"},
      {"DOI:10.1234/abcd", "/works?" + sel + "&per_page=5&search=%22DOI%3A10.1234%2Fabcd%22"},
      {"W1234567", "/works/W1234567?" + sel},
      {"w1234567", "/works/W1234567?" + sel},
      {"https://openalex.org/W1234567/", "/works/W1234567?" + sel},
      {"10.1000/W1234567", "/works/W1234567?" + sel},
      {"W12345", "/works?" + sel + "&per_page=5&search=%22W12345%22"},
      {"W123x456", "/works?" + sel + "&per_page=5&search=%22W123x456%22"},
      {"Stem \"cell\" niches", "/works?" + sel + "&per_page=5&search=%22Stem+%22cell%22+niches%22"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto r = search::lookup_openalex_work_metadata(c.query, std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << c.query << ": " << r.error();
    EXPECT_EQ(server_.requests().back().target, c.target) << c.query;
    EXPECT_EQ(server_.requests().back().header("user-agent"), "Vorelle/0.1 (https://vorelle.app)");
  }
  EXPECT_TRUE(requests(kProxy).empty());

  // The lookup has narrower bounds than the search: 1 to 10, with 5 as the default seen in the
  // targets above.
  struct Pages {
    std::optional<std::uint32_t> given;
    const char* sent;
  } pages[] = {{0, "per_page=1"}, {100, "per_page=10"}, {3, "per_page=3"}};
  for (const auto& p : pages) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(search::lookup_openalex_work_metadata("a title", p.given).ok());
    ::testing::internal::GetCapturedStderr();
    // The ampersands on both sides matter: without the closing one, `per_page=1` would also be
    // found in `per_page=10`.
    EXPECT_NE(server_.requests().back().target.find(std::string("&") + p.sent + "&"), std::string::npos);
  }

  // The key goes last, trimmed; a blank key is no key.
  {
    ScopedEnv key("OPENALEX_API_KEY", "  k-1 ");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(search::lookup_openalex_work_metadata("W1234567", std::nullopt).ok());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server_.requests().back().target, "/works/W1234567?" + sel + "&api_key=k-1");
  }
  ScopedEnv blank_key("OPENALEX_API_KEY", " ");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(search::lookup_openalex_work_metadata("W1234567", std::nullopt).ok());
  ::testing::internal::GetCapturedStderr();
  // The whole target is compared, so even an empty `api_key=` at the end would fail.
  EXPECT_EQ(server_.requests().back().target, "/works/W1234567?" + sel);
}

TEST_F(OpenAlexTest, LookupFallsBackToTheProxy) {
  // The second work has a blank name and must add nothing to the titles joined below.
  const std::string titled = works_json({R"({"title":"From API"})", R"({"display_name":" "})"});
  const std::string untitled = works_json({R"({"title":" "})"});
  const std::string proxied = works_json({R"({"title":"From proxy"})"});
  // The proxy is asked when the API fails or returns no works. One work with a blank title is
  // still an answer, so it isn't asked then, although the lookup ends empty. If the proxy fails
  // too, the API's outcome decides: after an empty but valid answer the result is an empty
  // success, after a failure it is the proxy's error.
  struct Case {
    const char* what;
    Reply api;
    Reply proxy;
    std::string want;
    std::size_t proxy_calls;
  } cases[] = {
      {"works found: the proxy is not asked", Reply::json(200, titled), Reply::json(200, proxied), "From API", 0},
      {"works without titles: still not asked", Reply::json(200, untitled), Reply::json(200, proxied), "", 0},
      {"nothing found: the proxy's works", Reply::json(200, "{}"), Reply::json(200, proxied), "From proxy", 1},
      {"nothing found, proxy fails: no works", Reply::json(200, "{\"results\":[]}"), Reply::json(500, "{\"error\":\"x\"}"),
       "", 1},
      {"API fails: the proxy's works", Reply::text(404, "gone"), Reply::json(200, proxied), "From proxy", 1},
      {"API unreadable: the proxy's works", Reply::json(200, "[1"), Reply::json(200, proxied), "From proxy", 1},
      {"both fail: the proxy's error", Reply::text(500, "down"), Reply::json(503, "{\"error\":\"busy\"}"),
       "error: OpenAlex proxy HTTP 503: busy", 1},
  };
  for (auto& c : cases) {
    reply("/works", c.api);
    reply(kProxy, c.proxy);
    // Requests pile up across the cases, so the calls of one case are the difference from this
    // count.
    const std::size_t before = requests(kProxy).size();
    ::testing::internal::CaptureStderr();
    auto r = search::lookup_openalex_work_metadata("  a title query  ", 7);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string got;
    if (!r.ok()) {
      got = "error: " + r.error();
    } else {
      // Joins the titles, so an empty list and the expected "" compare equal, and an unexpected
      // extra work would show.
      for (const auto& m : *r) got += m.title;
    }
    EXPECT_EQ(got, c.want) << c.what;
    auto asked = requests(kProxy);
    ASSERT_EQ(asked.size() - before, c.proxy_calls) << c.what;
    // The fallback passes on the trimmed query and the same page size.
    if (c.proxy_calls) EXPECT_EQ(asked.back().body, "{\"query\":\"a title query\",\"perPage\":7}") << c.what;
    // Just the first line is compared, as the later ones depend on the case.
    EXPECT_EQ(err.rfind("[OpenAlexLookup] query=\"a title query\" per_page=7\n", 0), 0u) << err;
  }
}

// The API key rides in the query string of the direct request; no line and
// no error text shows it, whatever fails.
TEST_F(OpenAlexTest, TheApiKeyNeverReachesALineOrAnError) {
  ScopedEnv key("OPENALEX_API_KEY", "secret-key-1");
  scholarly::settings::Endpoints e;
  // A closed port makes the connection itself fail, the kind of error whose text tends to quote
  // the full address with its query string.
  e.openalex_api = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port());
  // The proxy address carries the same key, so the fallback's error is put to the test as well as
  // the direct one.
  e.openalex_search_proxy = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/p?api_key=secret-key-1";
  scholarly::settings::testing::set_endpoints(e);
  ::testing::internal::CaptureStderr();
  auto r = search::lookup_openalex_work_metadata("W1234567", std::nullopt);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("OpenAlex proxy request failed: ", 0), 0u) << r.error();
  // Confirms that the direct request really failed and was logged; without it, the search for the
  // key below could pass on a log that never mentions the request.
  EXPECT_NE(err.find("[OpenAlexLookup] API failed: OpenAlex API request failed: "), std::string::npos) << err;
  EXPECT_EQ(err.find("secret-key-1"), std::string::npos) << err;
  EXPECT_EQ(r.error().find("secret-key-1"), std::string::npos) << r.error();
}

TEST(OpenAlexQueries, Classification) {
  // A DOI needs its "10." at the start and a slash after it, so `110.1/x` and `10.1000` fail. A
  // work id is the last path segment, in either case and with trailing slashes ignored, and comes
  // back with a capital W. Five digits, a trailing letter or another leading letter rule it out.
  struct Case {
    const char* query;
    bool doi;
    std::optional<std::string> work_id;
  } cases[] = {
      {"10.1000/xyz", true, std::nullopt},
      {"doi:10.1000/xyz", true, std::nullopt},
      {"http://doi.org/10.1000/xyz", true, std::nullopt},
      {"https://dx.doi.org/10.1000/xyz", true, std::nullopt},
      {"DOI:10.1000/xyz", false, std::nullopt},
      {"10.1000", false, std::nullopt},
      {"110.1/x", false, std::nullopt},
      {"W2741809807", false, "W2741809807"},
      {"https://openalex.org/works/w2741809807//", false, "W2741809807"},
      {"W12345", false, std::nullopt},
      {"W1234567a", false, std::nullopt},
      {"A1234567", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search::looks_like_doi_query(c.query), c.doi) << c.query;
    EXPECT_EQ(search::normalize_openalex_work_id(c.query), c.work_id) << c.query;
  }
}

}  // namespace
