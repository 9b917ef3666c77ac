/*
 * Checks that a text gets the same 384-number vector whichever entry point, batch size or cache
 * state produces it, and that long runs report progress, pause and cancel between batches. The
 * fixture clears the process-wide model state around each of its tests. A test then either
 * installs a tokenizer directly, so that a run begins with its batches, or provides one as a file,
 * so that the run loads it and reports that first. Cancel and pause flags live in a registry under
 * a task id, where the running batch loop looks them up.
 */
#include "embedding/embedding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/embedding.h"
#include "library/import/import_task.h"
#include "embedding/testing.h"
#include "platform/tokenizer.h"
#include "shell/host.h"
#include "util.h"

namespace {

using platform::tokenizer::Tokenizer;

// A parse failure is recorded with EXPECT because gtest's fatal ASSERT macros work only in
// functions that return void.
Tokenizer make_tokenizer(const std::string& json) {
  auto t = Tokenizer::from_json(json);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return std::move(t.value());
}

class Embedding : public ::testing::Test {
 protected:
  // Resetting here as well as in TearDown covers state left behind by code outside this fixture.
  void SetUp() override {
    embedding::testing::reset_model_state();
    embedding::set_resource_dir(std::nullopt);
  }
  // The resource directory is forgotten while dir_ still exists, since members are destroyed after
  // TearDown.
  void TearDown() override {
    embedding::testing::reset_model_state();
    embedding::set_resource_dir(std::nullopt);
  }
  // Makes the model ready without reading a file, so runs after it send no initialisation events.
  void install(const std::string& json) { embedding::testing::install_tokenizer(make_tokenizer(json)); }
  // Makes init_model find `json` as the bundled tokenizer file.
  void bundle(const std::string& json) {
    testutil::write_file(dir_.path() / "tokenizer.json", json);
    embedding::set_resource_dir(dir_.path());
  }
  testutil::TempDir dir_;
};

// Text i has i % 5 + 1 words, taken in turn from the list beginning at i % 6, since adding 7 moves
// one place on modulo 6. Text 3 is "beta gamma unknownword hello ", with a trailing space. The
// texts repeat after 30, so longer lists hold duplicates.
std::vector<std::string> numbered_texts(std::size_t n) {
  const char* words[] = {"hello", "world", "alpha", "beta", "gamma", "unknownword"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string t;
    for (std::size_t k = 0; k <= i % 5; ++k) t += std::string(words[(i + k * 7) % 6]) + " ";
    out.push_back(t);
  }
  return out;
}

TEST_F(Embedding, SentenceVectorOfClsAndSep) {
  install(testutil::small_tokenizer_json());
  auto v = embedding::generate_embedding("");  // encodes to 101, 102
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->size(), 384u);
  // The values are compared exactly, so a change in the generator or in the order of the float
  // arithmetic shows up here.
  EXPECT_EQ((*v)[0], 0.0082249912f);
  EXPECT_EQ((*v)[1], 0.095753886f);
  EXPECT_EQ((*v)[2], 0.017888838f);
  EXPECT_EQ((*v)[3], 0.071201265f);
  // Summing in double keeps the check's own rounding out of the length, which must be 1.
  double sum = 0;
  for (float x : *v) sum += double(x) * x;
  EXPECT_NEAR(sum, 1.0, 1e-5);
  // The cache holds one vector for each distinct token id, here 101 and 102.
  EXPECT_EQ(embedding::testing::cached_token_vectors(), 2u);
}

TEST_F(Embedding, TextWithoutTokensIsZeros) {
  // Without the template no special tokens are added, so blank text gives no ids at all. The
  // result has to be plain zeros, since dividing by a zero count or a zero length would give NaN.
  install(testutil::small_tokenizer_json("null", "[UNK]", /*with_template=*/false));
  auto v = embedding::generate_embedding("   ");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, std::vector<float>(384, 0.0f));
}

TEST_F(Embedding, PaddingIdsEnterTheMean) {
  // A fixed length of 8 turns the three ids of "hello" into eight by adding five pads with id 0.
  const std::string pad = R"({"strategy":{"Fixed":8},"direction":"Right","pad_id":0,"pad_type_id":0,"pad_token":"[PAD]"})";
  install(testutil::small_tokenizer_json(pad));
  auto padded = embedding::generate_embedding("hello");
  ASSERT_TRUE(padded.ok());
  // The mean of 101, 7592, 102 and five pad vectors, summed in that order.
  std::vector<float> want(384, 0.0f);
  for (std::uint32_t id : {101u, 7592u, 102u, 0u, 0u, 0u, 0u, 0u}) {
    auto tv = embedding::create_word_embedding(id, 384);
    // Float addition depends on its order, so the sum has to run through the ids in sequence for
    // the exact comparison below to hold.
    for (int i = 0; i < 384; ++i) want[i] = want[i] + tv[i];
  }
  float sum = 0;
  // The divisor counts the pads too: 8, not 3. Scaling to length 1 follows as a separate step, and
  // merging the two could change the last bits.
  for (float& x : want) x = x / 8.0f;
  for (float x : want) sum = sum + x * x;
  for (float& x : want) x = x / std::sqrt(sum);
  EXPECT_EQ(*padded, want);
}

TEST_F(Embedding, EmptyListNeedsNoModel) {
  auto v = embedding::generate_embeddings({});
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->empty());
  auto b = embedding::generate_embeddings_batch({}, 10);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->empty());
  // No tokenizer is installed or bundled here, so an empty list has to return before the model is
  // initialised.
  EXPECT_FALSE(embedding::testing::has_model_state());
  auto c = commands::generate_embeddings({}, std::nullopt);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->empty());
}

TEST_F(Embedding, SameVectorsAloneInBatchesAndAcrossStates) {
  install(testutil::small_tokenizer_json());
  auto texts = numbered_texts(250);
  // These vectors, made one text at a time, are the reference for all the runs below.
  std::vector<std::vector<float>> alone;
  for (const auto& t : texts) alone.push_back(embedding::generate_embedding(t).value());
  // Size 7 leaves a last batch of 5 texts, 250 takes the whole list at once, and 1000 is larger
  // than the list.
  for (std::size_t size : {1u, 7u, 100u, 250u, 1000u}) {
    auto batched = embedding::generate_embeddings_batch(texts, size);
    ASSERT_TRUE(batched.ok());
    EXPECT_EQ(*batched, alone) << "batch size " << size;
  }
  auto command = commands::generate_embeddings(texts, std::nullopt);
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(*command, alone);
  // A fresh state (an empty cache) gives the same bits.
  embedding::testing::reset_model_state();
  install(testutil::small_tokenizer_json());
  EXPECT_EQ(embedding::generate_embeddings(texts).value(), alone);
}

TEST_F(Embedding, BatchSizeZeroIsRefused) {
  install(testutil::small_tokenizer_json());
  // The size is refused up front, because steps of zero would never get through the list.
  auto b = embedding::generate_embeddings_batch({"hello"}, 0);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(), "Invalid batch size: 0 (the batch size must be at least 1)");
  // An explicit 0 is not treated like an omitted size, and the command hands on the same error
  // text.
  auto c = commands::generate_embeddings({"hello"}, 0);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), b.error());
}

TEST_F(Embedding, TokenizationErrorEndsTheRun) {
  // The unknown-word token is one the vocabulary lacks, so a word outside the vocabulary becomes
  // an error instead of an id.
  install(testutil::small_tokenizer_json("null", "[NOPE]"));
  std::vector<std::string> texts(30, "hello");
  // Index 25 lies in the third batch, which covers 20 to 29.
  texts[25] = "zebra";
  std::vector<std::string> events;
  auto r = embedding::generate_embeddings_batch_with_progress(
      texts, 10, [&](const std::string& p) { events.push_back(p); }, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Tokenization error: WordPiece error: Missing [NOPE] token from the vocabulary");
  // One event for each batch: the third is sent before its texts are tokenised, so it arrives
  // although that batch fails. No success event may follow.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back().find("successfully"), std::string::npos);
}

// ---------------------------------------------------------------- progress events

std::string payload(const std::string& message, float p, std::optional<int> cur, std::optional<int> tot) {
  // Expected events are built with the production function, so tests that use this check values
  // and order. The JSON form itself is pinned by the literals in ProgressPayloadForm.
  return embedding::progress_payload(message, p, cur, tot);
}

TEST_F(Embedding, ProgressPayloadForm) {
  EXPECT_EQ(payload("Initializing embedding model...", 0.0f, std::nullopt, std::nullopt),
            R"({"stage":"embedding","message":"Initializing embedding model...","progress":0.0,"current":null,"total":null})");
  EXPECT_EQ(payload("Embeddings generated successfully", 1.0f, 30, 30),
            R"({"stage":"embedding","message":"Embeddings generated successfully","progress":1.0,"current":30,"total":30})");
  // 0.05f has to print as 0.05; widened to double it would show as 0.05000000074505806.
  EXPECT_EQ(payload("x", 0.05f, std::nullopt, std::nullopt),
            R"({"stage":"embedding","message":"x","progress":0.05,"current":null,"total":null})");
}

// The first 5 percent belong to initialisation and the batches share the rest: 10 of 1000 gives
// 0.01 * 0.95 + 0.05 = 0.0595. The steps are kept apart in float because the payload is compared
// as text, where a different rounding would show.
float progress_at(std::size_t end, std::size_t total) {
  float p = static_cast<float>(end) / static_cast<float>(total);
  p = p * 0.95f;
  return p + 0.05f;
}

TEST_F(Embedding, ThousandTextsInBatchesOfTen) {
  bundle(testutil::small_tokenizer_json());
  std::vector<std::string> events;
  auto r = embedding::generate_embeddings_batch_with_progress(
      numbered_texts(1000), 10, [&](const std::string& p) { events.push_back(p); }, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 1000u);
  std::vector<std::string> want = {
      payload("Initializing embedding model...", 0.0f, std::nullopt, std::nullopt),
      payload("Model initialized, starting embedding generation...", 0.05f, std::nullopt, std::nullopt)};
  // Of the 100 batches, the first, each eighth after it and the last are reported. Batch k ends at
  // text (k + 1) * 10, so k = 8 gives 90 and k = 96 gives 970.
  for (int k = 0; k < 100; ++k) {
    if (k == 0 || k % 8 == 0 || k == 99) {
      int end = (k + 1) * 10;
      want.push_back(payload("Generating embeddings: " + std::to_string(end) + "/1000 texts",
                             progress_at(end, 1000), end, 1000));
    }
  }
  want.push_back(payload("Embeddings generated successfully", 1.0f, 1000, 1000));
  EXPECT_EQ(events, want);
  // current runs 10, 90, 170, ... 970, then 1000.
  ASSERT_EQ(events.size(), 2u + 1u + 12u + 1u + 1u);
  EXPECT_NE(events[2].find("\"current\":10,"), std::string::npos);
  EXPECT_NE(events[3].find("\"current\":90,"), std::string::npos);
  EXPECT_NE(events[14].find("\"current\":970,"), std::string::npos);
  EXPECT_NE(events[15].find("\"current\":1000,"), std::string::npos);
  EXPECT_EQ(events[2],
            R"({"stage":"embedding","message":"Generating embeddings: 10/1000 texts","progress":0.0595,"current":10,"total":1000})");

  // Once the model is ready, a run starts directly with the batches.
  events.clear();
  ASSERT_TRUE(embedding::generate_embeddings_batch_with_progress(
                  numbered_texts(30), 10, [&](const std::string& p) { events.push_back(p); }, std::nullopt)
                  .ok());
  // With three batches each one is reported, also the second, whose index is no multiple of 8. The
  // thinning out therefore depends on the length of the run.
  EXPECT_EQ(events, (std::vector<std::string>{
                        payload("Generating embeddings: 10/30 texts", progress_at(10, 30), 10, 30),
                        payload("Generating embeddings: 20/30 texts", progress_at(20, 30), 20, 30),
                        payload("Generating embeddings: 30/30 texts", progress_at(30, 30), 30, 30),
                        payload("Embeddings generated successfully", 1.0f, 30, 30)}));
}

// Records every event sent to the front end.
class RecordingHost : public shell::Host {
 public:
  // The event name is copied, since a string_view may not outlive the call.
  void emit(std::string_view event, const std::string& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  // The host offers no directories, so the tokenizer has to come from the one that bundle sets.
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(Embedding, ApplicationHandleReceivesImportProgressEvents) {
  bundle(testutil::small_tokenizer_json());
  RecordingHost host;
  app::AppHandle app(&host);
  auto r = embedding::generate_embeddings_batch_with_progress(numbered_texts(20), 10, &app, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  using Event = std::pair<std::string, std::string>;
  EXPECT_EQ(host.events,
            (std::vector<Event>{
                {"import-progress", payload("Initializing embedding model...", 0.0f, std::nullopt, std::nullopt)},
                {"import-progress",
                 payload("Model initialized, starting embedding generation...", 0.05f, std::nullopt, std::nullopt)},
                {"import-progress", payload("Generating embeddings: 10/20 texts", progress_at(10, 20), 10, 20)},
                {"import-progress", payload("Generating embeddings: 20/20 texts", progress_at(20, 20), 20, 20)},
                {"import-progress", payload("Embeddings generated successfully", 1.0f, 20, 20)}}));
  // Without a handle nothing is sent, and the vectors are the same.
  const app::AppHandle* none = nullptr;
  auto quiet = embedding::generate_embeddings_batch_with_progress(numbered_texts(20), 10, none, std::nullopt);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(*quiet, *r);
  // Still the five events of the first run.
  EXPECT_EQ(host.events.size(), 5u);
}

// ---------------------------------------------------------------- cancel and pause

TEST_F(Embedding, CancelTakesEffectBeforeTheNextBatch) {
  install(testutil::small_tokenizer_json());
  auto registry = library::import::task::import_task_manager();
  // The returned flags are shared with the registry, so setting one here is seen by the run that
  // looks up the same id.
  auto flags = registry->register_flags("cancel-task");
  int generating = 0;
  auto r = embedding::generate_embeddings_batch_with_progress(
      numbered_texts(30), 10,
      [&](const std::string& p) {
        // The flag is set from inside the second batch's event, after the check for that batch has
        // passed, so it is first noticed ahead of the third.
        if (p.find("Generating") != std::string::npos && ++generating == 2) flags.cancel->set(true);
      },
      std::string("cancel-task"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  EXPECT_EQ(generating, 2);  // the second batch ran; the third never started
  registry->finish_task("cancel-task");
}

TEST_F(Embedding, PauseHoldsTheRunBetweenBatches) {
  install(testutil::small_tokenizer_json());
  auto registry = library::import::task::import_task_manager();
  auto flags = registry->register_flags("pause-task");
  // Atomic because the resumer thread reads it while the callback belongs to the run's thread.
  std::atomic<int> generating{0};
  std::atomic<int> seen_while_paused{-1};
  std::thread resumer;
  auto r = embedding::generate_embeddings_batch_with_progress(
      numbered_texts(30), 10,
      [&](const std::string& p) {
        if (p.find("Generating") == std::string::npos) return;
        if (++generating == 1) {
          // The run pauses itself from its first event, and the thread started here is what lets
          // it go on.
          flags.pause->set(true);
          resumer = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            // The count is read before the pause is lifted; in the other order the run could
            // already have moved on. A value of 1 means that nothing started during the 350 ms,
            // while -1 would mean the thread never got here.
            seen_while_paused = generating.load();
            flags.pause->set(false);
          });
        }
      },
      std::string("pause-task"));
  // The join comes before the ASSERT, which returns on failure: destroying a thread that is still
  // joinable ends the program.
  resumer.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seen_while_paused.load(), 1);
  EXPECT_EQ(generating.load(), 3);
  registry->finish_task("pause-task");
}

TEST_F(Embedding, CancelWhilePaused) {
  install(testutil::small_tokenizer_json());
  auto registry = library::import::task::import_task_manager();
  auto flags = registry->register_flags("pause-cancel");
  // Set before the run begins, so it is held ahead of its first batch.
  flags.pause->set(true);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The pause flag stays set, so the wait itself has to look at the cancel flag or it would
    // never end.
    flags.cancel->set(true);
  });
  auto r = embedding::generate_embeddings_batch_with_progress(numbered_texts(5), 10, {}, std::string("pause-cancel"));
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Import cancelled");
  registry->finish_task("pause-cancel");
}

TEST_F(Embedding, UnknownTaskIdNeitherCancelsNorPauses) {
  install(testutil::small_tokenizer_json());
  ::testing::internal::CaptureStderr();
  // The quote in the id checks that the log line escapes it. A run whose id is not registered goes
  // through as if it had none.
  auto r = embedding::generate_embeddings_batch_with_progress(numbered_texts(3), 10, {}, std::string("no\"such"));
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_NE(err.find("[CANCEL] is_cancelled: task_id \"no\\\"such\" NOT FOUND (returning false)\n"),
            std::string::npos)
      << err;
}

TEST(ImportTaskFlags, FinishRemovesTheFlags) {
  library::import::task::ImportTaskManager registry;
  auto flags = registry.register_flags("t1");
  EXPECT_FALSE(registry.is_cancelled("t1"));
  EXPECT_FALSE(registry.is_paused("t1"));
  flags.cancel->set(true);
  flags.pause->set(true);
  EXPECT_TRUE(registry.is_cancelled("t1"));
  EXPECT_TRUE(registry.is_paused("t1"));
  // Registering the id again replaces the flags with fresh ones.
  auto again = registry.register_flags("t1");
  // A cancel left over from an earlier task must not stop a new one that reuses its id.
  EXPECT_FALSE(registry.is_cancelled("t1"));
  // Set so that the check after finish_task proves the flag was removed, not merely unset.
  again.pause->set(true);
  registry.finish_task("t1");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(registry.is_cancelled("t1"));
  EXPECT_FALSE(registry.is_paused("t1"));
  // The whole output is compared: asking about cancel logs an unknown id, while asking about pause
  // says nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[CANCEL] is_cancelled: task_id \"t1\" NOT FOUND (returning false)\n");
}

}  // namespace
