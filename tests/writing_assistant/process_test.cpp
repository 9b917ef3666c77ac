// The grammar commands through the real executable.

#include <gtest/gtest.h>

#include <string>

#include "gec_support.h"

namespace {

using testing_support::sh_quote;
using testing_support::TempDir;

// The span both checks below expect for "He go home.": units 3 to 5, end excluded, hold "go". It
// is compared as text, so the order of the keys counts too.
const std::string kGoesSpan =
    R"({"start":3,"end":5,"severity":"error","message":"Spelling","ruleId":"gec.t5","replacement":"goes"})";

// Builds one shell line, runs it in the home folder and returns what it wrote to standard output;
// status and standard error stay in *run, which must not be null. An inherited GEC_MODEL_DIR is
// removed before env can set another, so the machine's own setting cannot leak in. Only args is
// quoted here: env goes in as it stands, and its values must be quoted by the caller.
std::string invoke(const TempDir& home, const std::string& env, const std::string& cmd, const std::string& args,
                   testing_support::RunResult* run) {
  *run = testing_support::run_command("cd " + sh_quote(home.path().string()) + " && env -u GEC_MODEL_DIR " + env +
                                      " XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " + VORELLE_TEST_BIN +
                                      " invoke " + cmd + " " + sh_quote(args));
  return run->out;
}

TEST(GecProcess, InvokeWithAndWithoutAModel) {
  REQUIRE_GEC_MODEL(dir, "model");
  TempDir home;
  testing_support::RunResult run;
  // Without a model the command still succeeds with no spans and exit status 0; the missing files
  // are told on standard error alone.
  EXPECT_EQ(invoke(home, "", "gec_check_paragraph", R"({"text":"He go home.","mode":"x"})", &run),
            "{\"spans\":[],\"debug\":{\"shortCircuit\":null,\"spanCount\":0}}\n");
  EXPECT_EQ(run.status, 0);
  // The text stops at "Probe " because what follows names the folder of the executable.
  EXPECT_NE(run.err.find("\n[startup] startup: ONNX assets missing (run scripts/download_gec_model / set "
                         "GEC_MODEL_DIR, or place encoder+decoder+tokenizer under app data gec/). Probe "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("gec-check-progress"), std::string::npos);

  // Quoted here because invoke puts env into the shell line unchanged.
  const std::string model = "GEC_MODEL_DIR=" + sh_quote(dir.string());
  EXPECT_EQ(invoke(home, model, "gec_check_paragraph", R"({"text":"He go home.","mode":"x","requestId":"r1"})", &run),
            "{\"spans\":[" + kGoesSpan + "],\"debug\":{\"shortCircuit\":null,\"spanCount\":1}}\n");
  EXPECT_EQ(run.status, 0);
  // In this mode progress goes to standard error, so standard output holds the reply and nothing
  // else.
  const std::string event = "{\"event\":\"gec-check-progress\",\"payload\":{\"requestId\":\"r1\",\"progressSeq\":1,"
                            "\"spans\":[" + kGoesSpan + "]}}\n";
  const std::size_t at = run.err.find(event);
  EXPECT_NE(at, std::string::npos) << run.err;
  // The search goes on just behind the first event, so a second one anywhere later would be found.
  EXPECT_EQ(run.err.find("gec-check-progress", at + event.size()), std::string::npos) << "one event only";
  EXPECT_NE(run.err.find("[startup] startup: ONNX assets found at " + dir.string() + "\n"), std::string::npos);

  EXPECT_EQ(invoke(home, model, "cancel_gec_check", "{}", &run), "null\n");
}

// A paragraph of many distinct sentences (just under the length limit) for
// a network that never ends: checking it all takes far longer than any
// delay in delivering the next request, and the check stops on that request.
std::string long_paragraph() {
  std::string text;
  // The number keeps the sentences distinct. With 26 fixed characters and one to five digits each,
  // the text comes to 453,890 characters.
  for (int i = 0; i < 15000; ++i) text += "Sentence number " + std::to_string(i) + " is here. ";
  return text;
}

TEST(GecProcess, ANewerCheckOrACancelStopsTheRunningOne) {
  REQUIRE_GEC_MODEL(dir, "endless");
  TempDir home;
  testing_support::Child serve("cd " + sh_quote(home.path().string()) + " && env GEC_MODEL_DIR=" +
                               sh_quote(dir.string()) + " XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " +
                               VORELLE_TEST_BIN + " serve --stdio");
  // Sends one request as one line; args must already be JSON.
  auto request = [&](int id, const std::string& cmd, const std::string& args) {
    serve.write("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n");
  };
  // The paragraph has no quotes or backslashes, so it can go into the JSON unescaped.
  const std::string check = R"({"mode":"x","requestId":"first","text":")" + long_paragraph() + R"("})";
  request(1, "gec_check_paragraph", check);
  // The first progress event proves that check 1 is running. Without this wait, request 2 could
  // arrive before there was anything to stop.
  ASSERT_TRUE(serve.wait_for_out(R"("requestId":"first","progressSeq":1,)")) << serve.err();
  request(2, "gec_check_paragraph", R"({"text":"He go home.","mode":"x"})");
  // A stopped check is still answered, with an error under its own id.
  ASSERT_TRUE(serve.wait_for_out(R"({"id":1,"error":"GEC check cancelled"})" "\n")) << serve.out();
  ASSERT_TRUE(serve.wait_for_out(R"({"id":2,"ok":{"spans":[],"debug":{"shortCircuit":null,"spanCount":0}}})" "\n"))
      << serve.out();

  // A requestId of its own tells this check's progress from that of the first one.
  request(3, "gec_check_paragraph", R"({"mode":"x","requestId":"third","text":")" + long_paragraph() + "x" + R"("})");
  ASSERT_TRUE(serve.wait_for_out(R"("requestId":"third","progressSeq":1,)")) << serve.err();
  request(4, "cancel_gec_check", "{}");
  ASSERT_TRUE(serve.wait_for_out(R"({"id":4,"ok":null})" "\n")) << serve.out();
  ASSERT_TRUE(serve.wait_for_out(R"({"id":3,"error":"GEC check cancelled"})" "\n")) << serve.out();
  EXPECT_EQ(serve.finish().status, 0);
}

}  // namespace
