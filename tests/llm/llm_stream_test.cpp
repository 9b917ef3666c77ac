// The streamed chat: event-stream pieces to channel messages, the request it
// sends, error answers, a failing channel and aborts by id, by none, of an
// unknown id, of an id given twice and during the send.

#include <future>

#include "llm/openai_compat/llm_stream.h"
#include "llm_support.h"
#include "shell/command_table.h"

namespace {

using namespace llm_test;
using namespace std::chrono_literals;
namespace json = platform::json;
namespace stream = llm::openai_compat::llm_stream;

// Held as a std::string so that the expected messages below can be built with +.
const std::string kMark(stream::kReasoningMarker);

class LlmStream : public LlmTest {
 protected:
  // Blocks until the call has ended, so tests that abort run it on a second thread. The parse
  // result is dereferenced unchecked: body must be valid JSON.
  platform::Result<void> run(const LoopbackServer& server, RecordingChannel& channel,
                             const std::string& body = R"({"model":"m","messages":[]})",
                             std::optional<std::string> request_id = std::nullopt) {
    return stream::llm_openai_chat_stream(server.base_url() + "/v1", *json::parse(body), channel.channel(),
                                          std::move(request_id), std::nullopt, std::nullopt);
  }
};

TEST_F(LlmStream, EventsBecomeChannelMessages) {
  // The second case cuts this line at bytes 9 and 29, giving 'data: {"c', then
  // 'hoices":[{"delta":{"', then the rest. No piece parses alone, so the client has to collect
  // bytes until the line feed.
  std::string hello = event(R"("content":"Hello")");
  std::string cjk = event(R"("content":"中文")");
  // The character takes three bytes in UTF-8 and the cut falls after its first. Decoding piece by
  // piece would turn both halves into replacement characters, so bytes must be joined into a line
  // before they are decoded.
  std::size_t in_char = cjk.find("中") + 1;
  // In the last case the literals are split after \xFF because b is a hex digit and would
  // otherwise be read as part of the escape.
  struct Case {
    const char* name;
    // The server writes these one step at a time, so the borders between them need not match the
    // borders of lines or characters.
    std::vector<std::string> pieces;
    // Reasoning and content of one event become two messages, reasoning first and with the marker
    // in front. An empty string or a number as content gives no message.
    std::vector<std::string> messages;
  } cases[] = {
      {"two events in one piece", {event(R"("content":"A")") + event(R"("content":"B")")}, {"A", "B"}},
      {"one event in three pieces", {hello.substr(0, 9), hello.substr(9, 20), hello.substr(29)}, {"Hello"}},
      {"a character split between pieces", {cjk.substr(0, in_char), cjk.substr(in_char)}, {"中文"}},
      {"carriage return before the line feed",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\r\n\r\n"}, {"Hi"}},
      {"data: without the blank", {"data:{\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n"}, {}},
      {"reasoning before content", {event(R"("content":"C","reasoning_content":"R")")}, {kMark + "R", "C"}},
      {"reasoning under its short name", {event(R"("reasoning":"R")")}, {kMark + "R"}},
      {"reasoning_content wins over reasoning", {event(R"("reasoning":"no","reasoning_content":"yes")")},
       {kMark + "yes"}},
      {"[DONE] ends the call in mid-piece",
       {event(R"("content":"A")") + "data: [DONE]\n\n" + event(R"("content":"B")")}, {"A"}},
      {"no [DONE]; a last line without line feed is dropped",
       {event(R"("content":"A")") + "data: {\"choices\":[{\"delta\":{\"content\":\"B\"}}]}"}, {"A"}},
      {"comments, other fields, bad JSON and empty pieces are skipped",
       {": ping\nevent: message\nid: 7\ndata: not json\ndata: {\"choices\":[]}\ndata: {\"x\":1}\n" +
            event(R"("content":"")") + event(R"("role":"assistant")") + event(R"("content":5)") +
            event(R"("content":"Z")")},
       {"Z"}},
      {"a malformed byte becomes U+FFFD", {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF" "b\"}}]}\n\n"},
       {"a\xEF\xBF\xBD" "b"}},
  };
  // A new server and channel per case keep the messages of one case out of the next.
  for (const auto& c : cases) {
    LoopbackServer server([&](const RecordedRequest&) { return stream_of(c.pieces); });
    RecordingChannel channel;
    auto r = run(server, channel);
    EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    // Comparing the whole vector also catches a surplus message and a wrong order.
    EXPECT_EQ(channel.messages(), c.messages) << c.name;
  }
  // Streamed calls are not counted.
  EXPECT_FALSE(std::filesystem::exists(stats_file()));
}

// Here the connection closes before the chunked body has its end mark. That sets it apart from the
// case above without [DONE], where the body ends properly and the call succeeds.
TEST_F(LlmStream, ACutStreamIsAReadError) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::event_stream({Step::write(event(R"("content":"A")")), Step::close()});
  });
  RecordingChannel channel;
  auto r = run(server, channel);
  ASSERT_FALSE(r.ok());
  // A find from the back that may start no later than 0 can match at the front alone, so this is a
  // prefix test. The cause after the colon is left open.
  EXPECT_EQ(r.error().rfind("Stream read error: error reading the response body from url (" + server.base_url() +
                                "/v1/chat/completions): ",
                            0),
            0u)
      << r.error();
  // What was sent stays sent.
  EXPECT_EQ(channel.messages(), std::vector<std::string>{"A"});
}

// The first body says stream false and must go out with true. The second is a JSON string, which
// has no members to set, and goes out unchanged.
TEST_F(LlmStream, TheRequestAsksForAStreamAndTheLogFollowsIt) {
  LoopbackServer server([](const RecordedRequest&) {
    // Reasoning comes in an event before the content, so the log lines for the first event and for
    // the first content describe different events.
    return Reply::event_stream({Step::write(event(R"("reasoning_content":"r")")), Step::write(event(R"("content":"ab")"))});
  });
  RecordingChannel channel;
  ASSERT_TRUE(run(server, channel, R"({"model":"m","stream":false,"messages":[]})").ok());
  ASSERT_TRUE(run(server, channel, R"("hi")").ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // These are 41 bytes, the body_bytes value in the log below. The size is therefore that of the
  // body as sent, with stream set, not of the 42 bytes passed in.
  EXPECT_EQ(seen[0].body, R"({"messages":[],"model":"m","stream":true})");
  EXPECT_EQ(seen[1].body, R"("hi")");
  EXPECT_EQ(seen[0].header("accept"), "text/event-stream");
  EXPECT_EQ(seen[0].header("accept-encoding"), "identity");

  std::string url = server.base_url() + "/v1/chat/completions";
  // The time stamp is already stripped by log_lines_with, so the whole line can be compared.
  auto start = log_lines_with("SSE start");
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0], "[llm-http] SSE start url=" + url +
                          " model=m thinking=(none) pooled=false body_bytes=41 locale=None feature=None");
  auto headers = log_lines_with("SSE headers");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_TRUE(headers[0].ends_with(
      " status=200 transfer_encoding=chunked content_encoding=- content_length=- cache_control=- server=-"))
      << headers[0];
  auto first_event = log_lines_with("SSE first_event");
  ASSERT_EQ(first_event.size(), 2u);
  // The first event held reasoning alone, hence false and true here.
  EXPECT_TRUE(first_event[0].ends_with(" has_content=false has_reasoning=true model=m")) << first_event[0];
  auto first_content = log_lines_with("SSE first_content");
  ASSERT_EQ(first_content.size(), 2u);
  // The two chars are the content "ab"; the reasoning before it does not count.
  EXPECT_TRUE(first_content[0].ends_with(" chars=2 model=m")) << first_content[0];
}

TEST_F(LlmStream, AnErrorAnswerSendsNothingAndFailsWithItsText) {
  // Longer than the 800 characters that the error keeps, so that the cut shows.
  std::string text(900, 'e');
  LoopbackServer server([&](const RecordedRequest&) {
    return Reply::text(401, text, {{"Content-Type", "text/plain"}});
  });
  RecordingChannel channel;
  auto r = run(server, channel);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "HTTP 401: " + text.substr(0, 800));
  EXPECT_TRUE(channel.messages().empty());
  auto logged = log_lines_with("SSE http_error");
  ASSERT_EQ(logged.size(), 1u);
  // The log keeps all 900 characters, while the returned error is shortened.
  EXPECT_TRUE(logged[0].ends_with(" body=" + text)) << logged[0];
}

TEST_F(LlmStream, AChannelThatCannotDeliverEndsTheCall) {
  LoopbackServer server([](const RecordedRequest&) { return stream_of({event(R"("content":"A")")}); });
  RecordingChannel channel;
  // Called directly because run() passes a channel whose sends succeed. The text given here must
  // come back in the error.
  auto r = stream::llm_openai_chat_stream(server.base_url(), *json::parse("{}"), channel.channel("output closed"),
                                          std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Channel send failed: output closed");
}

TEST_F(LlmStream, AbortByIdOrByNoneEndsTheStreamWithNull) {
  // The call is registered as s-1 both times; the second round aborts without naming an id.
  for (std::optional<std::string> abort_id : {std::optional<std::string>("s-1"), std::optional<std::string>()}) {
    LoopbackServer server([](const RecordedRequest&) {
      return Reply::event_stream({Step::write(event(R"("content":"A")")), Step::hold()});
    });
    RecordingChannel channel;
    // The future is declared after the server and the channel, so it is destroyed before them, and
    // its destructor waits for the thread that uses both.
    auto done = std::async(std::launch::async, [&] { return run(server, channel, "{}", std::string("s-1")); });
    // The first message proves that the call is registered and streaming. An abort sent earlier
    // might find nothing to stop.
    ASSERT_TRUE(channel.wait_for(1));
    ASSERT_TRUE(stream::llm_openai_chat_stream_abort(abort_id).ok());
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    // An aborted stream counts as success. Running into the time limit would be an error instead,
    // so this also shows that the abort ended it.
    EXPECT_TRUE(done.get().ok());
    EXPECT_EQ(channel.messages(), std::vector<std::string>{"A"});
  }
}

TEST_F(LlmStream, AnUnknownIdChangesNothingAndTheSameIdTwiceReachesTheLaterCall) {
  auto gate_first = std::make_shared<Gate>();
  auto gate_second = std::make_shared<Gate>();
  LoopbackServer server([&](const RecordedRequest& r) {
    // Connection numbers tell the two calls apart, which works because the second call starts
    // after the first has delivered its message.
    auto gate = r.connection == 1 ? gate_first : gate_second;
    return Reply::event_stream(
        {Step::write(event(R"("content":"A")")), Step::wait(gate), Step::write(event(R"("content":"B")"))});
  });
  RecordingChannel first, second;
  auto one = std::async(std::launch::async, [&] { return run(server, first, "{}", std::string("dup")); });
  ASSERT_TRUE(first.wait_for(1));
  auto two = std::async(std::launch::async, [&] { return run(server, second, "{}", std::string("dup")); });
  // Both calls must be registered before the aborts, and in this order, for the later one to own
  // the id.
  ASSERT_TRUE(second.wait_for(1));

  ASSERT_TRUE(stream::llm_openai_chat_stream_abort(std::string("nobody")).ok());
  ASSERT_TRUE(stream::llm_openai_chat_stream_abort(std::string("dup")).ok());
  // Its gate is still shut, so the abort is what ended this call.
  ASSERT_EQ(two.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(two.get().ok());
  EXPECT_EQ(second.messages(), std::vector<std::string>{"A"});

  // The first call was not reached: it runs to its end.
  gate_first->open();
  ASSERT_EQ(one.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(one.get().ok());
  EXPECT_EQ(first.messages(), (std::vector<std::string>{"A", "B"}));
  // Releases the server step that still waits on this gate.
  gate_second->open();
}

TEST_F(LlmStream, AnAbortDuringTheSendAnswersNullWithoutRetry) {
  LoopbackServer stalled([](const RecordedRequest&) { return Reply::text(200, ""); }, {false, 4096});
  RecordingChannel channel;
  // 16 MiB of text keeps the client busy sending, so the abort meets it before an answer.
  std::string body = R"({"text":")" + std::string(16 << 20, 'x') + "\"}";
  auto done = std::async(std::launch::async, [&] { return run(stalled, channel, body, std::string("s-2")); });
  // No message will arrive to wait for, so the connection is the sign that the call has begun.
  ASSERT_TRUE(stalled.wait_for_connections(1));
  ASSERT_TRUE(stream::llm_openai_chat_stream_abort(std::string("s-2")).ok());
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(done.get().ok());
  // A retry would have opened a second connection.
  EXPECT_EQ(stalled.connection_count(), 1u);
  EXPECT_TRUE(channel.messages().empty());
}

TEST_F(LlmStream, TheCommandNeedsItsChannelKey) {
  LoopbackServer server([](const RecordedRequest&) { return stream_of({event(R"("content":"A")")}); });
  const shell::CommandSpec* cmd = shell::find_command("llm_openai_chat_stream");
  ASSERT_NE(cmd, nullptr);
  RecordingChannel channel;
  auto with = *json::parse(R"({"baseUrl":")" + server.base_url() + R"(","body":{},"onChunk":0})");
  // The input holds a pointer to the arguments, so they must outlive the call. The callback turns
  // the argument key into a channel.
  shell::CallInput in{&with, {}, [&](std::string_view key) {
                        EXPECT_EQ(key, "onChunk");
                        return channel.channel();
                      }};
  auto a = shell::execute(*cmd, in);
  EXPECT_TRUE(a.ok) << a.body;
  // A call without a result answers with JSON null.
  EXPECT_EQ(a.body, "null");
  EXPECT_EQ(channel.messages(), std::vector<std::string>{"A"});

  auto without = *json::parse(R"({"baseUrl":")" + server.base_url() + R"(","body":{}})");
  // The missing key is reported before a channel is looked up, so the lookup may be null here.
  a = shell::execute(*cmd, shell::CallInput{&without, {}, nullptr});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.body,
            "invalid args `onChunk` for command `llm_openai_chat_stream`: command llm_openai_chat_stream missing "
            "required key onChunk");
}

}  // namespace
