// The grammar engine: loading, both decoding paths, the sentence cache and
// the ticket.

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gec_support.h"
#include "writing_assistant/infer.h"

namespace {

namespace fs = std::filesystem;
namespace infer = writing_assistant::infer;
using infer::GecEngine;
using infer::KvTensor;
using platform::onnx::Outputs;
using testing_support::ScopedEnv;

std::uint64_t current_ticket() { return infer::check_ticket().load(); }

std::string correct(const GecEngine& engine, const std::string& sentence) {
  auto r = engine.correct_text_timed(sentence, current_ticket());
  return r ? *r : "error: " + r.error();
}

TEST(GecEngine, BothDecodingPathsGiveTheCorrection) {
  struct Case {
    const char* variant;
    bool kv;
    std::size_t layers;
  } cases[] = {
      // A decoder without present.* outputs never uses the decoder with past,
      // even when the file is there.
      {"model", false, 0},
      {"kv", true, 2},
      {"kv_no_hidden", true, 2},
      {"kv_without_past_file", false, 0},
  };
  for (const auto& c : cases) {
    REQUIRE_GEC_MODEL(dir, c.variant);
    auto engine = GecEngine::load(dir);
    ASSERT_TRUE(engine.ok()) << c.variant << ": " << engine.error();
    EXPECT_EQ(engine->uses_kv_cache(), c.kv) << c.variant;
    EXPECT_EQ(engine->kv_layers(), c.layers) << c.variant;
    EXPECT_EQ(correct(*engine, "He go home."), "He goes home.") << c.variant;
  }
}

TEST(GecEngine, EndRules) {
  // A network that never ends stops after 128 runs: 128 tokens after the
  // start token, on both paths.
  std::string endless;
  for (int i = 0; i < 128; ++i) endless += std::string(i ? " " : "") + (i % 3 == 0 ? "He" : i % 3 == 1 ? "goes" : "home.");
  for (const char* variant : {"endless", "endless_kv"}) {
    REQUIRE_GEC_MODEL(dir, variant);
    auto engine = GecEngine::load(dir);
    ASSERT_TRUE(engine.ok()) << engine.error();
    EXPECT_EQ(correct(*engine, "He go home."), endless) << variant;
  }
  // One that ends at once leaves the start token alone, a special token.
  REQUIRE_GEC_MODEL(first, "eos_first");
  auto engine = GecEngine::load(first);
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(correct(*engine, "He go home."), "");
}

TEST(GecEngine, Failures) {
  REQUIRE_GEC_MODEL(mismatch, "kv_mismatch");
  auto engine = GecEngine::load(mismatch);
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(correct(*engine, "He go home."),
            "error: KV cache length mismatch: model expects 4 past inputs, got 8 (dec=4, enc=4)");

  // An encoding longer than 512 tokens is not given to the network.
  REQUIRE_GEC_MODEL(dir, "model");
  auto plain = GecEngine::load(dir);
  ASSERT_TRUE(plain.ok()) << plain.error();
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? " go" : "go";
    return s;
  };
  EXPECT_EQ(correct(*plain, words(511)), "He goes home.");  // 511 words and "</s>"
  EXPECT_EQ(correct(*plain, words(512)), "error: encode: the sentence makes 513 tokens, more than the 512 the network reads");

  // A stale ticket stops before any work.
  auto stale = plain->correct_text_timed("He go home.", current_ticket() + 1);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "GEC check cancelled");

  // Load errors name the file that failed.
  testing_support::TempDir t;
  for (const char* f : {"encoder_model_int8.onnx", "decoder_model_int8.onnx", "tokenizer.json"})
    fs::copy_file(dir / f, t / f);
  testing_support::write_file(t / "tokenizer.json", "{}");
  auto bad_tokenizer = GecEngine::load(t.path());
  ASSERT_FALSE(bad_tokenizer.ok());
  EXPECT_EQ(bad_tokenizer.error(), "tokenizer: missing field `model`");
  testing_support::write_file(t / "decoder_model_int8.onnx", "not a model");
  auto bad_decoder = GecEngine::load(t.path());
  ASSERT_FALSE(bad_decoder.ok());
  EXPECT_EQ(bad_decoder.error().rfind("load decoder_init: ", 0), 0u) << bad_decoder.error();
  testing_support::write_file(t / "encoder_model_int8.onnx", "not a model");
  auto bad_encoder = GecEngine::load(t.path());
  ASSERT_FALSE(bad_encoder.ok());
  EXPECT_EQ(bad_encoder.error().rfind("load encoder: ", 0), 0u) << bad_encoder.error();
}

Outputs::FloatView view(const std::vector<float>& data, std::vector<std::int64_t> shape) {
  return {std::move(shape), std::span<const float>(data)};
}

TEST(GecEngine, ArgmaxAndCacheLayout) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> data;
    std::vector<std::int64_t> shape;
    std::string want;
  } cases[] = {
      {{9, 0, 0, 1, 5, 5}, {1, 2, 3}, "1"},  // the last step; the first of equal maxima
      {{-inf, -inf}, {1, 1, 2}, "0"},
      {{0.5f, 2, 7}, {1, 1, 3}, "2"},
      {{}, {1, 0, 3}, "empty logits"},
      {{}, {1, 2, 0}, "empty logits"},
  };
  for (const auto& c : cases) {
    auto r = infer::argmax_last_token(view(c.data, c.shape));
    EXPECT_EQ(r ? std::to_string(*r) : r.error(), c.want);
  }

  // Four tensors a layer: decoder key and value, encoder key and value; a
  // layer without all four is left out.
  std::vector<std::vector<float>> values(7);
  std::vector<KvTensor> present;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = {static_cast<float>(i)};
    present.push_back({nullptr, view(values[i], {1})});
  }
  auto first_value = [](const std::vector<KvTensor>& list) {
    std::vector<float> out;
    for (const KvTensor& t : list) out.push_back(t.view.data[0]);
    return out;
  };
  auto cache = infer::KvCache::from_init_outputs(present, 2);
  EXPECT_EQ(first_value(cache.decoder), (std::vector<float>{0, 1}));
  EXPECT_EQ(first_value(cache.encoder), (std::vector<float>{2, 3}));
}

TEST(SentenceCache, TrimsTheFirst128KeysPast511Entries) {
  infer::SentenceCache cache;
  for (int i = 0; i < 512; ++i) cache.insert("s" + std::to_string(i), "c" + std::to_string(i));
  EXPECT_EQ(cache.size(), 512u);  // the 512th goes in without a trim
  cache.insert("new", "x");       // the 513th first removes 128
  EXPECT_EQ(cache.size(), 385u);
  EXPECT_EQ(cache.lookup("new"), "x");
  int left = 0;
  for (int i = 0; i < 512; ++i) left += cache.lookup("s" + std::to_string(i)).has_value();
  EXPECT_EQ(left, 384);
  cache.insert("new", "y");  // an existing key is overwritten
  EXPECT_EQ(cache.lookup("new"), "y");
  EXPECT_EQ(cache.size(), 385u);
}

TEST(GenerateCorrected, CacheComesBeforeTheModelFolder) {
  REQUIRE_GEC_MODEL(dir, "model");
  testing_support::TempDir empty;
  const std::string sentence = "He go home, cached first.";
  {
    ScopedEnv env("GEC_MODEL_DIR", dir.c_str());
    auto r = infer::generate_corrected_timed(sentence, current_ticket());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "He goes home.");
  }
  ScopedEnv env("GEC_MODEL_DIR", empty.path().c_str());
  auto cached = infer::generate_corrected_timed(sentence, current_ticket());
  ASSERT_TRUE(cached.ok()) << cached.error();
  EXPECT_EQ(*cached, "He goes home.");
  auto other = infer::generate_corrected_timed("He go home, never seen.", current_ticket());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "GEC model dir not found (run scripts/download_gec_model.sh or set GEC_MODEL_DIR)");
  auto stale = infer::generate_corrected_timed(sentence, current_ticket() + 1);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "GEC check cancelled");
}

// A sentence of an older check that waits for the engine lock gives up once
// a newer check has taken a ticket.
TEST(GenerateCorrected, StaleTicketAfterWaitingForTheEngine) {
  REQUIRE_GEC_MODEL(dir, "model");
  ScopedEnv env("GEC_MODEL_DIR", dir.c_str());
  const std::uint64_t ticket = infer::check_ticket().fetch_add(1) + 1;
  std::promise<void> reached, go;
  std::shared_future<void> go_future = go.get_future().share();
  infer::set_before_engine_lock_hook([&reached, go_future] {
    reached.set_value();
    go_future.wait();
  });
  auto running = std::async(std::launch::async,
                            [ticket] { return infer::generate_corrected_timed("He go home, waiting.", ticket); });
  reached.get_future().wait();
  infer::check_ticket().fetch_add(1);  // a newer check
  go.set_value();
  auto r = running.get();
  infer::set_before_engine_lock_hook(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "GEC check cancelled");
}

// Which characters the network's tokenizer reads as its unknown token: a
// SentencePiece vocabulary without the emoji, and one without an unknown
// token at all.
TEST(GecTokenizer, CharactersReadAsTheUnknownToken) {
  const std::string unigram =
      R"({"model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0],["\u2581",-1],["a",-2],["\u2581a",-1.5],)"
      R"(["\u00e9",-3]]},"pre_tokenizer":{"type":"Metaspace","replacement":"\u2581","add_prefix_space":true}})";
  auto tok = platform::tokenizer::Tokenizer::from_json(unigram);
  ASSERT_TRUE(tok.ok()) << tok.error();
  EXPECT_EQ(tok->unknown_id(), 0u);
  EXPECT_FALSE(infer::maps_to_unknown(*tok, U'a'));
  EXPECT_FALSE(infer::maps_to_unknown(*tok, U'\u00e9'));
  EXPECT_TRUE(infer::maps_to_unknown(*tok, U'\U0001F355'));
  EXPECT_TRUE(infer::maps_to_unknown(*tok, U'\u2603'));

  const std::string no_unknown =
      R"({"model":{"type":"Unigram","vocab":[["\u2581",-1],["a",-2]]},)"
      R"("pre_tokenizer":{"type":"Metaspace","replacement":"\u2581","add_prefix_space":true}})";
  auto plain = platform::tokenizer::Tokenizer::from_json(no_unknown);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_FALSE(plain->unknown_id());
  EXPECT_FALSE(infer::maps_to_unknown(*plain, U'\U0001F355'));
}

}  // namespace
