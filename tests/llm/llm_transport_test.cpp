// The language-model transport: proxy headers, cause chains, the one retry
// and when it must not happen, the cancel registry, the cancellable body
// reader and the shared completion client.

#include <future>

#include "llm/openai_compat/llm_embeddings.h"
#include "llm/openai_compat/llm_stream.h"
#include "llm_support.h"

namespace {

using namespace llm_test;
using namespace std::chrono_literals;
namespace http = platform::http;

// Builds a request without locale and feature. The url is where it is posted, while base_url is
// what the proxy headers are decided by. The client check is an EXPECT because GoogleTest's ASSERT
// macros cannot be used in a function that returns a value.
shared::PostRequest post_to(const std::string& base_url, const std::string& url, std::string body = "{}") {
  auto client = shared::http_client();
  EXPECT_TRUE(client.ok());
  return shared::PostRequest{std::nullopt, std::nullopt, url, base_url, std::move(body), std::move(client).value(),
                             false};
}

// For the kimi path the value is "en" whatever locale is given, with or without a slash at the
// end. For the other path the locale is trimmed, so " fr " becomes "fr", and a blank or absent one
// adds no headers.
TEST(LlmTransport, ProxyLocaleHeaders) {
  struct Case {
    std::optional<std::string> locale;
    const char* base;
    std::optional<std::string> value;
  } cases[] = {
      {"de", "https://p.example/api/llm/kimi/", "en"},
      {std::nullopt, "https://p.example/api/llm/kimi", "en"},
      {" fr ", "https://p.example/api/llm/deepseek", "fr"},
      {"  ", "https://p.example/api/llm/deepseek", std::nullopt},
      {std::nullopt, "https://p.example/api/llm/deepseek", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<http::Header> headers;
    shared::append_vorelle_locale_headers(headers, c.locale, c.base);
    if (!c.value) {
      EXPECT_TRUE(headers.empty()) << c.base;
      continue;
    }
    // The same value goes out under three names, and the comparison fixes their order too.
    std::vector<http::Header> want = {
        {"X-Vorelle-Locale", *c.value}, {"X-App-Locale", *c.value}, {"X-Client-Locale", *c.value}};
    EXPECT_EQ(headers, want) << c.base;
  }
}

// The feature is trimmed first and then matched with its exact case: " polishing " passes,
// "Polishing" does not. An unknown name is no error; the header is just left out.
TEST(LlmTransport, ProxyFeatureHeader) {
  struct Case {
    std::optional<std::string> feature;
    std::optional<std::string> value;
  } cases[] = {
      {" polishing ", "polishing"},       {"Polishing", std::nullopt},
      {"autocomplete ", "autocomplete"},  {"evidence-verification", "evidence-verification"},
      {"keywordsSearching", "keywordsSearching"}, {"unknown", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<http::Header> headers;
    shared::append_vorelle_feature_header(headers, c.feature);
    if (c.value)
      EXPECT_EQ(headers, (std::vector<http::Header>{{"X-Vorelle-Feature", *c.value}})) << *c.feature;
    else
      EXPECT_TRUE(headers.empty());
  }
}

TEST(LlmTransport, CauseChainsAreCutAfterElevenCauses) {
  http::Failure f;
  // Entry 0 is the error itself and the rest are its causes. Of c0 to c12 the text keeps c0 and
  // eleven causes, up to c11, and then adds the marker.
  for (int i = 0; i < 13; ++i) f.chain.push_back("c" + std::to_string(i));
  EXPECT_EQ(shared::error_chain_text(f), "c0 | c1 | c2 | c3 | c4 | c5 | c6 | c7 | c8 | c9 | c10 | c11 | ...(truncated)");
  // The marker follows the eleventh cause even when it is the last one.
  f.chain.resize(12);
  EXPECT_EQ(shared::error_chain_text(f), "c0 | c1 | c2 | c3 | c4 | c5 | c6 | c7 | c8 | c9 | c10 | c11 | ...(truncated)");
  // Eleven entries are the error and ten causes, one short of the cut, so no marker appears.
  f.chain.resize(11);
  EXPECT_EQ(shared::error_chain_text(f), "c0 | c1 | c2 | c3 | c4 | c5 | c6 | c7 | c8 | c9 | c10");
  f.chain = {"top", "a", "b", "c"};
  EXPECT_EQ(shared::error_chain_text(f), "top | a | b | c");
}

// Case does not matter, as "Broken pipe" and "broken pipe" both count. A match is needed for a
// retry but is not enough: the first phrase stands in front of the send errors tested below,
// including those that must not be retried. Name lookup and certificate failures would hardly
// change on a second try.
TEST(LlmTransport, RetryablePhrases) {
  struct Case {
    const char* text;
    bool retryable;
  } cases[] = {
      {"Network error: error sending request for url (x)", true},
      {"Connection reset by peer (os error 104)", true},
      {"Broken pipe", true},
      {"Connection refused (os error 111)", true},
      {"Operation timed out after 300 milliseconds", true},
      {"Unexpected EOF", true},
      {"connection closed before message completed", true},
      {"stream closed because of a broken pipe", true},
      {"TLS handshake EOF", true},
      {"Could not resolve host: nowhere", false},
      {"SSL certificate problem", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shared::network_send_retryable(c.text), c.retryable) << c.text;
}

// Gives these tests the data directory, log and settings of LlmTest. It needs its own name because
// GoogleTest does not let TEST and TEST_F share a suite.
class LlmTransportCalls : public LlmTest {};

// Nobody listens on the port, so no request can have reached a server and sending it again cannot
// run it twice. The first failure goes to the log, the second is returned.
TEST_F(LlmTransportCalls, ARefusedConnectionIsRetriedOnceThenReported) {
  std::string base = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/v1";
  // The null flag means that this call cannot be cancelled.
  auto r = shared::send_vorelle_post(post_to(base, base + "/chat/completions"), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Network error: error sending request for url (" + base + "/chat/completions) | ", 0), 0u)
      << r.error();
  EXPECT_NE(r.error().find("Connection refused"), std::string::npos);
  auto retried = log_lines_with("send_attempt_");
  // One line for two attempts: the second failure is not logged as one to be retried.
  ASSERT_EQ(retried.size(), 1u);
  // The first attempt's own error text (its timings may differ from the second's).
  EXPECT_EQ(retried[0].rfind("[llm-http] send_attempt_1 POST failed (will retry once): Network error: error sending "
                             "request for url (" + base + "/chat/completions) | ",
                             0),
            0u)
      << retried[0];
  // The system's own message is the last cause in the chain.
  EXPECT_TRUE(retried[0].ends_with(" | Connection refused (os error 111)")) << retried[0];
}

// Once a server may have acted on the request, a second send could run and bill it twice, so
// neither a timeout nor a reset leads to a retry. An error status is an answer and comes back as a
// successful exchange.
TEST_F(LlmTransportCalls, NoRetryOnceTheRequestReachedTheServerOrAnAnswerCame) {
  auto s = shared::default_transport_settings();
  // Lets the silent server run into the time limit quickly. TearDown puts the defaults back.
  s.per_call.limits.total = 300ms;
  shared::testing::set_transport_settings(s);
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"sent, then held without answer", Reply::silent()},
      {"sent, then reset", Reply::reset()},
      {"503", Reply::text(503, "busy")},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto r = shared::send_vorelle_post(post_to(server.base_url(), server.base_url() + "/x"), nullptr);
    // The 503 takes this branch; the silent and the reset connection take the other.
    if (r.ok()) {
      EXPECT_EQ(r->status(), 503) << c.name;
    } else {
      EXPECT_EQ(r.error().rfind("Network error: ", 0), 0u) << c.name;
    }
    // A retry would raise this count or the next, whether or not it got as far as sending a
    // request.
    EXPECT_EQ(server.request_count(), 1u) << c.name;
    EXPECT_EQ(server.connection_count(), 1u) << c.name;
  }
  // Checked after the loop, as the log gathers the lines of all three cases.
  EXPECT_TRUE(log_lines_with("send_attempt_").empty());
}

TEST_F(LlmTransportCalls, AnAbortEndsTheSendAndThePauseBeforeTheRetry) {
  auto s = shared::default_transport_settings();
  // Longer than the 30 s wait below, so an abort that did not cut the pause short would fail the
  // test.
  s.retry_pause = 60s;
  shared::testing::set_transport_settings(s);
  std::string base = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port());
  auto cancel = std::make_shared<http::CancelFlag>();
  auto done = std::async(std::launch::async, [&] { return shared::send_vorelle_post(post_to(base, base), cancel); });
  // Set without waiting for the other thread, so the flag may be met before the connect, during it
  // or in the pause. The result must be the same.
  cancel->set();
  // Far sooner than the pause: whichever phase the flag met, it ended there.
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  auto r = done.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "LLM_REQUEST_ABORTED");

  // Stalled in the send of a large body.
  LoopbackServer stalled([](const RecordedRequest&) { return Reply::text(200, ""); }, {false, 4096});
  // The first flag is already set and would end this call at once, so a new one is needed.
  auto flag = std::make_shared<http::CancelFlag>();
  auto sending = std::async(std::launch::async, [&] {
    // The 16 MiB body is there to keep the client in the send phase until the flag is set.
    return shared::send_vorelle_post(post_to(stalled.base_url(), stalled.base_url() + "/x", std::string(16 << 20, 'x')),
                                     flag);
  });
  ASSERT_TRUE(stalled.wait_for_connections(1));
  flag->set();
  ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(sending.get().error(), "LLM_REQUEST_ABORTED");
  // An abort must not be taken for a send failure that deserves a second connection.
  EXPECT_EQ(stalled.connection_count(), 1u);
}

TEST_F(LlmTransportCalls, ProxyHeadersGoOnlyToTheProxy) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, "{}"); });
  // The proxy path goes first, so seen[0] is the request with the extra headers and seen[1] the
  // one without.
  for (std::string base : {server.base_url() + "/api/llm/kimi/", server.base_url() + "/v1/"}) {
    auto client = shared::http_client();
    // Locale and feature are given for both bases, so their absence from the second request is due
    // to the base alone. The kimi path turns "de" into "en", and the feature arrives trimmed.
    shared::PostRequest post{"de", " polishing ", base + "x", base, "{}", *client, true};
    ASSERT_TRUE(shared::send_vorelle_post(post, nullptr).ok());
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("x-vorelle-locale"), "en");
  EXPECT_EQ(seen[0].header("x-app-locale"), "en");
  EXPECT_EQ(seen[0].header("x-client-locale"), "en");
  EXPECT_EQ(seen[0].header("x-vorelle-feature"), "polishing");
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("accept"), "text/event-stream");
    EXPECT_EQ(r.header("accept-encoding"), "identity");
  }
  for (const char* name : {"x-vorelle-locale", "x-app-locale", "x-client-locale", "x-vorelle-feature"})
    EXPECT_EQ(seen[1].header(name), std::nullopt) << name;
}

// Each kind of call reads at most its own number of answer bytes: an answer
// of exactly that many is read whole, a longer one fails the call once the
// limit is passed, also when the server would never end it.
TEST_F(LlmTransportCalls, AnswersPastTheirLimitFail) {
  // Three different limits, so that a call reading the wrong one would fail its case.
  auto s = shared::default_transport_settings();
  s.max_chat_answer_bytes = 100;
  s.max_stream_bytes = 200;
  s.max_embeddings_answer_bytes = 300;
  shared::testing::set_transport_settings(s);
  // The server's handler reads reply while the test replaces it between calls, so both take this
  // lock.
  std::mutex m;
  Reply reply;
  LoopbackServer server([&](const RecordedRequest&) {
    std::lock_guard<std::mutex> lock(m);
    return reply;
  });
  const std::string base = server.base_url() + "/v1";
  const platform::json::Value body = *platform::json::parse(R"({"model":"m","messages":[]})");
  RecordingChannel channel;
  // The calls return results of different types; as text they fit into one table.
  auto outcome = [](const auto& r) { return r ? std::string("ok") : r.error(); };
  namespace llm = llm::openai_compat;
  const struct {
    const char* what;
    // Repeats the matching setting above, so the two must be changed together.
    std::uint64_t limit;
    std::function<std::string()> call;
    const char* path;
    // The embeddings call passes the read error on without a prefix of its own.
    const char* prefix;
  } cases[] = {
      {"chat", 100,
       [&] { return outcome(llm::llm_stream::llm_openai_chat_request(base, body, {}, {}, {})); },
       "/chat/completions", "Response read error: "},
      {"stream", 200,
       [&] { return outcome(llm::llm_stream::llm_openai_chat_stream(base, body, channel.channel(), {}, {}, {})); },
       "/chat/completions", "Stream read error: "},
      {"embeddings", 300, [&] { return outcome(llm::llm_embeddings::llm_openai_embeddings({base, body, {}})); },
       "/embeddings", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t n = c.limit;
    {
      // A comment line of the event stream, and text to the other calls.
      std::lock_guard<std::mutex> lock(m);
      // Exactly n bytes, for chat 99 colons and a line feed, which must still be accepted.
      reply = Reply::chunked(200, {Step::write(std::string(n - 1, ':') + "\n")});
    }
    EXPECT_EQ(c.call(), "ok");
    {
      std::lock_guard<std::mutex> lock(m);
      // One byte over the limit, and then the body stays open. The call can fail in time only if
      // it counts while reading; waiting for the end would run into the time limit with another
      // error. As no line feed is sent, an unfinished line has to count too.
      reply = Reply::chunked(200, {Step::write(std::string(n, ':')), Step::write(":"), Step::hold()});
    }
    EXPECT_EQ(c.call(), std::string(c.prefix) + "error reading the response body from url (" + base + c.path +
                            "): the body exceeds the limit of " + std::to_string(n) + " bytes");
  }
}

// Both results stay in scope because the registration lives in them. An unknown id sets nothing, a
// known id sets its own flag, and no id sets the flags of the calls registered at that time.
TEST(LlmCancelRegistry, AbortReachesTheRegisteredCallsOnly) {
  auto a = shared::register_llm_cancel_flag(std::string("req-a"));
  auto b = shared::register_llm_cancel_flag(std::string("req-b"));
  shared::abort_llm_calls(std::string("req-unknown"));
  EXPECT_FALSE(a.flag->is_set());
  EXPECT_FALSE(b.flag->is_set());
  shared::abort_llm_calls(std::string("req-a"));
  EXPECT_TRUE(a.flag->is_set());
  EXPECT_FALSE(b.flag->is_set());
  shared::abort_llm_calls(std::nullopt);
  EXPECT_TRUE(b.flag->is_set());

  // Without an id the registry makes one up, which begins with internal- and contains the process
  // id.
  auto internal = shared::register_llm_cancel_flag(std::nullopt);
  EXPECT_EQ(internal.registration.id().rfind("internal-", 0), 0u);
  EXPECT_NE(internal.registration.id().find("-" + std::to_string(::getpid())), std::string::npos);
}

TEST(LlmCancelRegistry, TheSameIdTwiceAbortsOnlyTheLaterCall) {
  // Held by pointer so that the first call can end in mid-test while the second goes on.
  auto first = std::make_unique<shared::LlmCancel>(shared::register_llm_cancel_flag(std::string("same")));
  auto second = shared::register_llm_cancel_flag(std::string("same"));
  // The first call ending leaves the second call's entry in place.
  auto first_flag = first->flag;
  // Ends the first registration. Removing the entry by id alone would drop the second call's flag,
  // and the abort below would miss it. The copy in first_flag keeps the first flag readable.
  first.reset();
  shared::abort_llm_calls(std::string("same"));
  EXPECT_FALSE(first_flag->is_set());
  EXPECT_TRUE(second.flag->is_set());
}

TEST_F(LlmTransportCalls, TheBodyReaderStopsAtAbortAndRefusesBrokenBodies) {
  // Invalid UTF-8 and a cut body.
  Reply cut = Reply::chunked(200, {Step::write("abc"), Step::close()});
  struct Case {
    Reply reply;
    // The bad byte follows "ok", hence index 2 in the first text.
    std::string prefix;
  } cases[] = {
      {Reply::text(200, "ok\xFF"), "Invalid UTF-8 in response: invalid utf-8 sequence of 1 bytes from index 2"},
      {cut, "Response read error: error reading the response body from url ("},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto exchange = shared::send_vorelle_post(post_to(server.base_url(), server.base_url() + "/b"), nullptr);
    // Sending succeeds in both cases, as the fault lies in the body, which is read afterwards.
    ASSERT_TRUE(exchange.ok());
    // The reader needs a flag to watch; this one is not set.
    http::CancelFlag never;
    auto text = shared::response_body_text_cancellable(*exchange, never);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().rfind(c.prefix, 0), 0u) << text.error();
  }

  // An abort while the body is held back.
  auto gate = std::make_shared<Gate>();
  LoopbackServer held([&](const RecordedRequest&) {
    // The rest waits for the gate, so the read cannot finish before the abort.
    return Reply::chunked(200, {Step::write("part"), Step::wait(gate), Step::write("rest")});
  });
  auto flag = std::make_shared<http::CancelFlag>();
  auto exchange = shared::send_vorelle_post(post_to(held.base_url(), held.base_url() + "/b"), flag);
  ASSERT_TRUE(exchange.ok());
  auto reading = std::async(std::launch::async, [&] { return shared::response_body_text_cancellable(*exchange, *flag); });
  // The reader may not have begun yet. It has to notice a flag set beforehand as well as one set
  // while it waits.
  flag->set();
  ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reading.get().error(), "LLM_REQUEST_ABORTED");
  // Lets the server's handler go on from its wait.
  gate->open();
}

// The feature "autocomplete" selects a client shared between calls, so the second request reuses
// the open connection. Two requests on one connection are the proof.
TEST_F(LlmTransportCalls, CompletionCallsShareOneConnection) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::json(200, R"({"choices":[]})"); });
  auto body = *platform::json::parse(R"({"model":"m","messages":[]})");
  for (int i = 0; i < 2; ++i) {
    auto r = llm::openai_compat::llm_stream::llm_openai_chat_request(server.base_url() + "/v1", body,
                                                                              std::nullopt, std::nullopt,
                                                                              std::string("autocomplete"));
    ASSERT_TRUE(r.ok()) << r.error();
  }
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.connection_count(), 1u);
  auto starts = log_lines_with("POST start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[0].find(" pooled=true "), std::string::npos) << starts[0];
  auto first_headers = log_lines_with("autocomplete first_headers");
  ASSERT_EQ(first_headers.size(), 2u);
  // The end of the line is left open because the send time varies.
  EXPECT_EQ(first_headers[0].rfind("[llm-http] autocomplete first_headers attempt=1 status=200 send_ms=", 0), 0u);

  // A feature with a blank after it is not the completion feature.
  auto r = llm::openai_compat::llm_stream::llm_openai_chat_request(
      server.base_url() + "/v1", body, std::nullopt, std::nullopt, std::string("autocomplete "));
  ASSERT_TRUE(r.ok());
  // This call used a client of its own and so opened a new connection.
  EXPECT_EQ(server.connection_count(), 2u);
  // The last start line belongs to the call just made.
  EXPECT_NE(log_lines_with("POST start").back().find(" pooled=false "), std::string::npos);
}

TEST_F(LlmTransportCalls, AFailedBuildOfTheSharedClientIsKept) {
  auto s = shared::default_transport_settings();
  // A negative connect limit is refused when the client is built, which makes the build fail
  // without a network.
  s.completion.limits.connect = -1ms;
  shared::testing::set_transport_settings(s);
  auto first = shared::autocomplete_http_client();
  ASSERT_FALSE(first.ok());
  auto again = shared::autocomplete_http_client();
  ASSERT_FALSE(again.ok());
  // Asking again gives the same error text, not a new kind of failure.
  EXPECT_EQ(again.error(), first.error());
  // The address is not reached: the call stops at the client and returns the build error
  // unchanged, without the prefix of a network error.
  auto r = llm::openai_compat::llm_stream::llm_openai_chat_request(
      "http://127.0.0.1:1/v1", platform::json::Value::object(), std::nullopt, std::nullopt, std::string("autocomplete"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), first.error());
  // Failures before the request starts are not logged.
  EXPECT_TRUE(log_lines_with("[llm-http]").empty());
}

}  // namespace
