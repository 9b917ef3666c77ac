// The HTTP client against the loopback server: answers and pulled bodies,
// cut transfers, failures and whether the request had left, cancellation in
// each phase, and connection reuse.

#include "platform/http.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "loopback_server.h"

namespace {

namespace http = platform::http;
using testing_support::Gate;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Step;
using namespace std::chrono_literals;

http::Client client(http::ClientOptions options = {}) {
  auto c = http::Client::create(std::move(options));
  EXPECT_TRUE(c.ok()) << c.error();
  return std::move(c).value();
}

http::Request post(const std::string& url, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(Http, PostSendsTheBodyAndAnswersStatusHeadersAndBody) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::text(201, "made", {{"X-Thing", "  v 1 "}, {"Server", "loop"}});
  });
  auto r = client().fetch(post(server.base_url() + "/v1/things?k=1", "{\"a\":1}"));
  ASSERT_TRUE(r.ok()) << r.failure().text();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "made");
  EXPECT_EQ(r->header("x-thing"), "v 1");
  EXPECT_EQ(r->header("server"), "loop");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/things?k=1");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // A larger body is not held back waiting for "100 Continue".
  EXPECT_EQ(seen[0].header("expect"), std::nullopt);
}

TEST(Http, TheBodyIsPulledPieceByPiece) {
  auto gate = std::make_shared<Gate>();
  LoopbackServer server([&](const RecordedRequest&) {
    return Reply::chunked(200, {Step::write("first"), Step::wait(gate), Step::write("second")});
  });
  auto exchange = client().open(post(server.base_url() + "/s", "{}"));
  ASSERT_TRUE(exchange.ok()) << exchange.failure().text();
  EXPECT_EQ(exchange->status(), 200);
  EXPECT_EQ(exchange->header("transfer-encoding"), "chunked");
  // The first piece arrives while the server still holds the second back.
  auto a = exchange->next_piece();
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, std::optional<std::string>("first"));
  gate->open();
  auto b = exchange->next_piece();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, std::optional<std::string>("second"));
  auto end = exchange->next_piece();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, std::nullopt);
}

TEST(Http, ABodyCutBeforeItsEndIsAReadFailure) {
  struct Case {
    const char* name;
    Reply reply;
    bool fails;
  };
  Reply short_length = Reply::text(200, "abc");
  short_length.content_length = 10;
  Reply cut_chunks = Reply::chunked(200, {Step::write("abc"), Step::close()});
  Reply reset_chunks = Reply::chunked(200, {Step::write("abc"), Step::reset()});
  Reply until_close;
  until_close.framing = Reply::Framing::UntilClose;
  until_close.body = "abc";
  Case cases[] = {
      {"shorter than its length", short_length, true},
      {"chunks without the last chunk", cut_chunks, true},
      {"reset mid-body", reset_chunks, true},
      {"ended by closing, no length", until_close, false},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    auto exchange = client().open(post(server.base_url() + "/x", "{}"));
    ASSERT_TRUE(exchange.ok()) << c.name << ": " << exchange.failure().text();
    auto body = exchange->read_to_end();
    EXPECT_EQ(!body.ok(), c.fails) << c.name;
    if (!body.ok()) {
      EXPECT_EQ(body.failure().chain[0], "error reading the response body from url (" + server.base_url() + "/x)")
          << c.name;
      EXPECT_FALSE(body.failure().cancelled);
    } else {
      EXPECT_EQ(*body, "abc") << c.name;
    }
  }
}

// A body longer than the request's limit ends in a failure as soon as the
// limit is passed, also when the server would go on for ever; a body of
// exactly the limit is whole. Whatever the status, the limit holds.
TEST(Http, ABodyPastItsLimitEndsInAFailure) {
  struct Case {
    const char* name;
    Reply reply;
    std::uint64_t limit;
    bool fails;
  };
  const std::string kilobyte(1000, 'k');
  Case cases[] = {
      {"exactly the limit", Reply::text(200, kilobyte), 1000, false},
      {"one byte more", Reply::text(200, kilobyte + "!"), 1000, true},
      {"an error answer one byte more", Reply::text(500, kilobyte + "!"), 1000, true},
      {"no limit", Reply::text(200, kilobyte + "!"), 0, false},
      // never ends: only the limit can stop it
      {"endless chunks", Reply::chunked(200, {Step::write(kilobyte), Step::write(kilobyte), Step::hold()}), 1500,
       true},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return c.reply; });
    http::Request request = post(server.base_url() + "/big?key=secret", "{}");
    request.max_body_bytes = c.limit;
    auto r = client().fetch(request);
    EXPECT_EQ(!r.ok(), c.fails) << c.name;
    if (!r.ok()) {
      EXPECT_TRUE(r.failure().body_too_large) << c.name;
      EXPECT_EQ(r.failure().text(), "error reading the response body from url (" + server.base_url() +
                                        "/big): the body exceeds the limit of " + std::to_string(c.limit) +
                                        " bytes")
          << c.name;
    } else {
      EXPECT_EQ(r->body.size(), c.reply.body.size()) << c.name;
    }
  }
}

TEST(Http, FailuresNameTheirCauseAndWhetherTheRequestHadLeft) {
  // Refused: nothing was sent.
  int port = LoopbackServer::closed_port();
  auto refused = client().fetch(post("http://user:secret@127.0.0.1:" + std::to_string(port) + "/v1?key=k", "{}"));
  ASSERT_FALSE(refused.ok());
  const http::Failure& f = refused.failure();
  EXPECT_FALSE(f.request_sent);
  ASSERT_GE(f.chain.size(), 3u);
  EXPECT_EQ(f.chain[0], "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/v1)");
  EXPECT_EQ(f.chain.back(), "Connection refused (os error 111)");
  EXPECT_FALSE(contains(f.text(), "secret"));

  // Sent whole, then no answer within the total limit.
  LoopbackServer silent([](const RecordedRequest&) { return Reply::silent(); });
  http::ClientOptions short_total;
  short_total.limits.total = 300ms;
  auto held = client(short_total).fetch(post(silent.base_url() + "/held", "{\"x\":1}"));
  ASSERT_FALSE(held.ok());
  EXPECT_TRUE(held.failure().request_sent);
  EXPECT_TRUE(contains(held.failure().text(), "timed out")) << held.failure().text();
  EXPECT_EQ(held.failure().chain[0], "error waiting for the response from url (" + silent.base_url() + "/held)");

  // A server that never reads: the body cannot leave whole.
  LoopbackServer stalled([](const RecordedRequest&) { return Reply::text(200, ""); }, {false, 4096});
  auto stuck = client(short_total).fetch(post(stalled.base_url() + "/stall", std::string(16 << 20, 'x')));
  ASSERT_FALSE(stuck.ok());
  EXPECT_FALSE(stuck.failure().request_sent);
  EXPECT_TRUE(contains(stuck.failure().text(), "timed out")) << stuck.failure().text();

  // Reset after the request was read.
  LoopbackServer resetting([](const RecordedRequest&) { return Reply::reset(); });
  auto reset = client().fetch(post(resetting.base_url() + "/r", "{}"));
  ASSERT_FALSE(reset.ok());
  EXPECT_TRUE(reset.failure().request_sent);
  EXPECT_TRUE(contains(reset.failure().text(), "Connection reset")) << reset.failure().text();
}

TEST(Http, TheCancelFlagStopsEveryPhase) {
  enum class Phase { Sending, Waiting, Reading };
  for (Phase phase : {Phase::Sending, Phase::Waiting, Phase::Reading}) {
    auto cancel = std::make_shared<http::CancelFlag>();
    std::unique_ptr<LoopbackServer> server;
    std::string body = "{}";
    if (phase == Phase::Sending) {
      server = std::make_unique<LoopbackServer>([](const RecordedRequest&) { return Reply::text(200, ""); },
                                                LoopbackServer::Options{false, 4096});
      body.assign(16 << 20, 'x');
    } else if (phase == Phase::Waiting) {
      server = std::make_unique<LoopbackServer>([](const RecordedRequest&) { return Reply::silent(); });
    } else {
      server = std::make_unique<LoopbackServer>(
          [](const RecordedRequest&) { return Reply::chunked(200, {Step::write("one"), Step::hold()}); });
    }
    // No total limit: only the flag can end these exchanges.
    auto c = client();
    auto done = std::async(std::launch::async, [&]() -> http::Failure {
      auto exchange = c.open(post(server->base_url() + "/p", body), cancel);
      if (!exchange) return exchange.failure();
      auto body = exchange->read_to_end();
      if (!body) return body.failure();
      return http::Failure{{"ended without failure"}};
    });
    if (phase == Phase::Sending) ASSERT_TRUE(server->wait_for_connections(1));
    if (phase != Phase::Sending) ASSERT_TRUE(server->wait_for_requests(1));
    cancel->set();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    http::Failure f = done.get();
    EXPECT_TRUE(f.cancelled) << f.text();
    EXPECT_EQ(f.text(), "request cancelled");
    EXPECT_EQ(f.request_sent, phase != Phase::Sending) << static_cast<int>(phase);
  }

  // A flag set before the exchange starts: no connection is made.
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, ""); });
  auto cancel = std::make_shared<http::CancelFlag>();
  cancel->set();
  auto r = client().fetch(post(server.base_url() + "/never", "{}"), cancel);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.failure().cancelled);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(Http, PooledClientsReuseIdleConnections) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  http::ClientOptions pooled;
  pooled.idle_per_host = 2;
  pooled.protocol = http::Protocol::Http2OverTls;
  auto shared = client(pooled);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(shared.fetch(post(server.base_url() + "/a", "{}")).ok());
  EXPECT_EQ(server.connection_count(), 1u);
  // A copy of the client shares its idle connections.
  auto copy = shared;
  ASSERT_TRUE(copy.fetch(post(server.base_url() + "/b", "{}")).ok());
  EXPECT_EQ(server.connection_count(), 1u);

  // Without reuse each exchange has its own connection.
  LoopbackServer other([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  auto single = client();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(single.fetch(post(other.base_url() + "/a", "{}")).ok());
  EXPECT_EQ(other.connection_count(), 2u);
}

TEST(Http, AtMostTheIdleCountIsKeptAndOnlyFinishedExchangesLeaveTheirConnection) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  http::ClientOptions pooled;
  pooled.idle_per_host = 2;
  auto c = client(pooled);
  auto open_three = [&] {
    std::vector<http::Exchange> open;
    for (int i = 0; i < 3; ++i) {
      auto e = c.open(post(server.base_url() + "/x", "{}"));
      EXPECT_TRUE(e.ok());
      open.push_back(std::move(e).value());
    }
    for (auto& e : open) EXPECT_TRUE(e.read_to_end().ok());
  };
  open_three();
  EXPECT_EQ(server.connection_count(), 3u);
  // Two of the three stayed idle: three at once now need one new connection.
  open_three();
  EXPECT_EQ(server.connection_count(), 4u);

  // An exchange dropped before its body ended closes its connection.
  auto gate = std::make_shared<Gate>();
  LoopbackServer streaming([&](const RecordedRequest& r) {
    if (r.target == "/stream") return Reply::chunked(200, {Step::write("a"), Step::wait(gate), Step::write("b")});
    return Reply::text(200, "ok");
  });
  {
    auto e = c.open(post(streaming.base_url() + "/stream", "{}"));
    ASSERT_TRUE(e.ok());
  }
  gate->open();
  ASSERT_TRUE(c.fetch(post(streaming.base_url() + "/after", "{}")).ok());
  EXPECT_EQ(streaming.connection_count(), 2u);

  // Connections idle longer than the lifetime are not reused.
  LoopbackServer third([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  pooled.idle_lifetime = 0ms;
  auto short_lived = client(pooled);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(short_lived.fetch(post(third.base_url() + "/x", "{}")).ok());
  EXPECT_EQ(third.connection_count(), 2u);
}

TEST(Http, RequestHeadersReplaceDefaultHeadersOfTheSameName) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, ""); });
  http::ClientOptions o;
  o.default_headers = {{"User-Agent", "Vorelle/0.1"}, {"X-A", "default"}};
  http::Request r = post(server.base_url() + "/h", "{}");
  r.headers.push_back({"x-a", "mine"});
  ASSERT_TRUE(client(o).fetch(r).ok());
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("user-agent"), "Vorelle/0.1");
  EXPECT_EQ(seen.header("x-a"), "mine");
  EXPECT_EQ(std::count_if(seen.headers.begin(), seen.headers.end(), [](const auto& h) { return h.first == "x-a"; }),
            1);
}

TEST(Http, GetFollowsRedirectsOnlyWhenAsked) {
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/old") return Reply::text(302, "", {{"Location", "/new"}});
    return Reply::text(200, "here");
  });
  http::Request r;
  r.url = server.base_url() + "/old";
  http::ClientOptions follow;
  follow.max_redirects = 5;
  auto followed = http::get(r, follow);
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");
  EXPECT_EQ(followed->effective_url, server.base_url() + "/new");
  auto not_followed = http::get(r);
  ASSERT_TRUE(not_followed.ok());
  EXPECT_EQ(not_followed->status, 302);
  EXPECT_EQ(not_followed->header("location"), "/new");

  r.url = "http://127.0.0.1:" + std::to_string(LoopbackServer::closed_port()) + "/";
  auto refused = http::get(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("request failed: error sending request for url (", 0), 0u) << refused.error();
}

// A client that follows redirects itself asks its policy before each one,
// with the target made absolute and every address requested so far.
TEST(Http, ARedirectPolicySeesEveryTargetAndTheAddressesVisited) {
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/a") return Reply::text(302, "", {{"Location", "/b?x=1"}});
    if (r.target == "/b?x=1") return Reply::text(301, "", {{"Location", "c"}});
    return Reply::text(200, "end of " + r.target);
  });
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;
  http::ClientOptions o;
  o.redirect_policy = [&](const std::string& target, const std::vector<std::string>& visited) -> platform::Result<void> {
    asked.emplace_back(target, visited);
    return {};
  };
  http::Request r;
  r.url = server.base_url() + "/a";
  auto got = client(o).fetch(r);
  ASSERT_TRUE(got.ok()) << got.failure().text();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "end of /c");
  EXPECT_EQ(got->effective_url, server.base_url() + "/c");
  const std::string base = server.base_url();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, base + "/b?x=1");
  EXPECT_EQ(asked[0].second, (std::vector<std::string>{base + "/a"}));
  EXPECT_EQ(asked[1].first, base + "/c");
  EXPECT_EQ(asked[1].second, (std::vector<std::string>{base + "/a", base + "/b?x=1"}));
}

// The Location is resolved against the answering address as browsers
// resolve it, and the policy sees (and the next hop would request) that
// normalised address without its fragment.
TEST(Http, RedirectTargetsAreResolvedAsBrowsersResolveThem) {
  struct Case {
    const char* location;
    std::string target;  // "@" stands for the server's base address
  } cases[] = {
      {"/\\other.example/a.pdf", "http://other.example/a.pdf"},  // a backslash reads as a slash
      {"\\\\other.example\\a.pdf", "http://other.example/a.pdf"},
      {"http:x.pdf", "@/dir/x.pdf"},  // the same special scheme without slashes is relative
      {"https:other.example/a.pdf", "https://other.example/a.pdf"},
      {"#part", "@/dir/r?q=1"},
      {"/a/%2e%2E/b", "@/b"},
      {"HTTP://Other.EXAMPLE:80/A", "http://other.example/A"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://other.example\\@evil.example/", "http://other.example/@evil.example/"},
      {"/\xC3\xA9 x^", "@/%C3%A9%20x%5E"},
      {"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/"},
      {"http://[::1/", "http://[::1/"},  // does not resolve: the policy sees it as written
  };
  std::string location;
  LoopbackServer server([&](const RecordedRequest&) { return Reply::text(302, "", {{"Location", location}}); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    location = c.location;
    std::string seen;
    http::ClientOptions o;
    o.redirect_policy = [&](const std::string& target, const std::vector<std::string>&) -> platform::Result<void> {
      seen = target;
      return platform::err("stop");
    };
    http::Request r;
    r.url = server.base_url() + "/dir/r?q=1";
    auto got = client(o).open(r);
    ASSERT_FALSE(got.ok());
    std::string want = c.target;
    if (want.starts_with("@")) want = server.base_url() + want.substr(1);
    EXPECT_EQ(seen, want);
  }
}

// A Location that does not resolve ends the request even when the policy
// lets it pass; an empty one is no redirect at all.
TEST(Http, ALocationThatDoesNotResolveIsNeverFollowed) {
  std::string location;
  LoopbackServer server([&](const RecordedRequest&) { return Reply::text(302, "", {{"Location", location}}); });
  http::ClientOptions o;
  o.redirect_policy = [](const std::string&, const std::vector<std::string>&) -> platform::Result<void> { return {}; };
  http::Request r;
  r.url = server.base_url() + "/from";
  location = "http://a b/";
  auto broken = client(o).open(r);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.failure().refused, http::Failure::Refusal::Redirect);
  EXPECT_EQ(broken.failure().text(), "error following redirect for url (" + server.base_url() +
                                         "/from): invalid redirect location: invalid domain character");
  EXPECT_EQ(server.request_count(), 1u);
  location = "";
  auto empty = client(o).open(r);
  ASSERT_TRUE(empty.ok()) << empty.failure().text();
  EXPECT_EQ(empty->status(), 302);
}

TEST(Http, ARefusedRedirectEndsTheRequestWithThePolicysText) {
  LoopbackServer server([&](const RecordedRequest& r) {
    return Reply::text(302, "", {{"Location", "/next" + r.target}});
  });
  http::ClientOptions o;
  o.redirect_policy = [](const std::string&, const std::vector<std::string>& visited) -> platform::Result<void> {
    if (visited.size() >= 3) return platform::err("too many hops");
    return {};
  };
  http::Request r;
  r.url = server.base_url() + "/start?key=secret";
  auto got = client(o).open(r);
  ASSERT_FALSE(got.ok());
  const http::Failure& f = got.failure();
  EXPECT_EQ(f.refused, http::Failure::Refusal::Redirect);
  EXPECT_EQ(f.redirects_followed, 2);
  EXPECT_EQ(f.chain.back(), "too many hops");
  EXPECT_EQ(f.text(), "error following redirect for url (" + server.base_url() + "/next/next/start): too many hops");
  EXPECT_EQ(server.request_count(), 3u);
}

// 303, and 301 or 302 after a POST, go on as a GET without the body; 307
// keeps the method and body. Credentials stay with their origin.
TEST(Http, RedirectsChangeTheMethodAsBrowsersDoAndKeepCredentialsHome) {
  LoopbackServer other([](const RecordedRequest&) { return Reply::text(200, "elsewhere"); });
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/see-other") return Reply::text(303, "", {{"Location", "/landed"}});
    if (r.target == "/temporary") return Reply::text(307, "", {{"Location", "/landed"}});
    if (r.target == "/away") return Reply::text(302, "", {{"Location", other.base_url() + "/x"}});
    return Reply::text(200, "ok");
  });
  http::ClientOptions o;
  o.redirect_policy = [](const std::string&, const std::vector<std::string>&) -> platform::Result<void> { return {}; };
  auto c = client(o);
  ASSERT_TRUE(c.fetch(post(server.base_url() + "/see-other", "{\"a\":1}")).ok());
  ASSERT_TRUE(c.fetch(post(server.base_url() + "/temporary", "{\"b\":2}")).ok());
  http::Request away;
  away.url = server.base_url() + "/away";
  away.headers = {{"Authorization", "Bearer s"}, {"X-Kept", "1"}};
  ASSERT_TRUE(c.fetch(away).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("content-type"), std::nullopt);
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, "{\"b\":2}");
  EXPECT_EQ(seen[4].header("authorization"), "Bearer s");
  auto there = other.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].header("authorization"), std::nullopt);
  EXPECT_EQ(there[0].header("x-kept"), "1");
}

// Under a policy the total limit spans the whole chain: two hops that each
// fit the limit fail together.
TEST(Http, TheTotalLimitSpansARedirectChain) {
  LoopbackServer server([&](const RecordedRequest& r) {
    Reply reply = r.target == "/first" ? Reply::text(302, "", {{"Location", "/second"}}) : Reply::text(200, "late");
    reply.before = {Step::write("", 700ms)};
    return reply;
  });
  http::ClientOptions o;
  o.limits.total = 1000ms;
  o.redirect_policy = [](const std::string&, const std::vector<std::string>&) -> platform::Result<void> { return {}; };
  http::Request r;
  r.url = server.base_url() + "/first";
  auto got = client(o).fetch(r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(contains(got.failure().text(), "timed out")) << got.failure().text();
  EXPECT_EQ(got.failure().redirects_followed, 1);
}

// The host map answers a name without the name service; the request still
// names the host it was sent to.
TEST(Http, TheHostMapPointsANameAtAnAddress) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, "mapped"); });
  http::ClientOptions o;
  o.host_map = {{"Papers.Example", {"127.0.0.1"}}};
  http::Request r;
  r.url = "http://papers.example:" + std::to_string(server.port()) + "/p";
  auto got = client(o).fetch(r);
  ASSERT_TRUE(got.ok()) << got.failure().text();
  EXPECT_EQ(got->body, "mapped");
  EXPECT_EQ(server.requests().at(0).header("host"), "papers.example:" + std::to_string(server.port()));
}

// The address check sees what the host resolved to before any connection,
// on every hop; a refusal ends the request with its text and nothing is
// sent to the refused host.
TEST(Http, TheAddressCheckJudgesEveryHopBeforeItConnects) {
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/go") return Reply::text(302, "", {{"Location", "http://inner.example:" + std::to_string(server.port()) + "/in"}});
    return Reply::text(200, "reached");
  });
  std::vector<std::pair<std::string, std::vector<std::string>>> judged;
  http::ClientOptions o;
  o.host_map = {{"outer.example", {"127.0.0.1"}}, {"inner.example", {"127.0.0.1"}}};
  o.redirect_policy = [](const std::string&, const std::vector<std::string>&) -> platform::Result<void> { return {}; };
  o.address_check = [&](const std::string& host, const std::vector<std::string>& addresses) -> platform::Result<void> {
    judged.emplace_back(host, addresses);
    if (host == "inner.example") return platform::err("inner hosts are not allowed");
    return {};
  };
  http::Request r;
  r.url = "http://outer.example:" + std::to_string(server.port()) + "/go";
  auto got = client(o).open(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure().refused, http::Failure::Refusal::Address);
  EXPECT_EQ(got.failure().redirects_followed, 1);
  EXPECT_EQ(got.failure().chain.back(), "inner hosts are not allowed");
  ASSERT_EQ(judged.size(), 2u);
  EXPECT_EQ(judged[0], (std::pair<std::string, std::vector<std::string>>{"outer.example", {"127.0.0.1"}}));
  EXPECT_EQ(judged[1].first, "inner.example");
  EXPECT_EQ(server.request_count(), 1u);

  // An address literal is judged as itself.
  judged.clear();
  r.url = server.base_url() + "/plain";
  auto literal = client(o).fetch(r);
  ASSERT_TRUE(literal.ok()) << literal.failure().text();
  EXPECT_EQ(literal->body, "reached");
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0], (std::pair<std::string, std::vector<std::string>>{"127.0.0.1", {"127.0.0.1"}}));
}

// A name outside the host map goes through the name service once, and the
// connection is made to what the check saw.
TEST(Http, TheAddressCheckSeesWhatTheNameServiceAnswers) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, "local"); });
  std::vector<std::string> seen;
  http::ClientOptions o;
  o.address_check = [&](const std::string& host, const std::vector<std::string>& addresses) -> platform::Result<void> {
    EXPECT_EQ(host, "localhost");
    seen = addresses;
    return {};
  };
  http::Request r;
  r.url = "http://localhost:" + std::to_string(server.port()) + "/";
  auto got = client(o).fetch(r);
  ASSERT_TRUE(got.ok()) << got.failure().text();
  EXPECT_EQ(got->body, "local");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "127.0.0.1"), seen.end());
}

// A mapped name without a usable address fails before anything is sent.
TEST(Http, AMappedNameWithoutAddressesCannotBeResolved) {
  http::ClientOptions o;
  o.host_map = {{"empty.example", {"not an address"}}};
  o.address_check = [](const std::string&, const std::vector<std::string>&) -> platform::Result<void> { return {}; };
  http::Request r;
  r.url = "http://empty.example/x?key=secret";
  auto got = client(o).open(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure().refused, http::Failure::Refusal::None);
  EXPECT_EQ(got.failure().text(),
            "error sending request for url (http://empty.example/x): Could not resolve host: empty.example");
}

TEST(Http, ReasonPhrases) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(299), "299");
}

TEST(Http, LoggableUrlDropsUserInformationQueryAndFragment) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://api.example.com/v1/chat?key=sk-1#frag", "https://api.example.com/v1/chat"},
      {"https://user:pw@api.example.com:8443/v1", "https://api.example.com:8443/v1"},
      {"http://user@host", "http://host"},
      {"https://host/a@b/c", "https://host/a@b/c"},
      {"not a url?x=1", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::loggable_url(c.in), c.out) << c.in;
}

TEST(Http, ImpossibleOptionsFailToBuildAClient) {
  http::ClientOptions o;
  o.limits.connect = -1ms;
  auto c = http::Client::create(o);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "a time limit of the HTTP client is negative");
}

}  // namespace
