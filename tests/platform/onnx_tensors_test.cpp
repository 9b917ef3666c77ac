// Integer inputs, every declared name, output types and shapes, and runs
// that fetch all outputs, on the generated grammar networks.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/onnx.h"
#include "test_support.h"

namespace {

using platform::onnx::FloatInput;
using platform::onnx::Int64Input;
using platform::onnx::Outputs;
using platform::onnx::Session;

// Returns an empty path and fills in failure when the runtime cannot be loaded, so that the caller
// can end the test with the reason. The runtime is checked first because the generated networks
// are of no use without it.
std::filesystem::path gec_models(testing_support::FixtureFailure* failure) {
  // Static, so repeated calls share one fixture state.
  static testing_support::GeneratedFixtures state;
  auto rt = platform::onnx::ensure_runtime();
  if (!rt) {
    *failure = {rt.error() + " (scripts/setup places the library)", true};
    return {};
  }
  return testing_support::generated_fixture_dir(state, "gen_onnx_fixtures.py", "gec", "numpy, onnx", failure);
}

TEST(OnnxTensors, IntegerInputsAndEveryOutput) {
  testing_support::FixtureFailure failure;
  const auto root = gec_models(&failure);
  // This has to come before the first load, since an empty root leads to no model.
  VORELLE_END_WITHOUT_FIXTURES(root.empty(), failure);

  auto encoder = Session::load_with_intra_op_threads(root / "kv/encoder_model_int8.onnx", 1);
  ASSERT_TRUE(encoder.ok()) << encoder.error();
  EXPECT_EQ((*encoder)->input_names(), (std::vector<std::string>{"input_ids", "attention_mask"}));
  EXPECT_EQ((*encoder)->output_names(), std::vector<std::string>{"last_hidden_state"});
  const std::vector<std::int64_t> ids{3, 4, 1}, mask{1, 1, 1};
  auto out = (*encoder)->run_all({{"input_ids", {1, 3}, ids}, {"attention_mask", {1, 3}, mask}}, {});
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 1u);
  auto info = out->info(0);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->type, Outputs::ElementType::Float);
  EXPECT_EQ(info->shape, (std::vector<std::int64_t>{1, 3, 4}));
  auto hidden = out->floats(0);
  ASSERT_TRUE(hidden.ok());
  // The network repeats each id across the four hidden values, so ids 3, 4, 1 show both the order
  // of positions and the layout of the data.
  EXPECT_EQ(std::vector<float>(hidden->data.begin(), hidden->data.end()),
            (std::vector<float>{3, 3, 3, 3, 4, 4, 4, 4, 1, 1, 1, 1}));

  // A decoder with present.* outputs: all of them, in the model's order.
  auto decoder = Session::load_with_intra_op_threads(root / "kv/decoder_model_int8.onnx", 1);
  ASSERT_TRUE(decoder.ok()) << decoder.error();
  const std::vector<std::string> outputs = (*decoder)->output_names();
  // The logits plus a key and a value for decoder and encoder in each of two layers: 1 + 2 * 2 * 2
  // = 9.
  ASSERT_EQ(outputs.size(), 9u);
  EXPECT_EQ(outputs[0], "logits");
  EXPECT_EQ(outputs[1], "present.0.decoder.key");
  EXPECT_EQ(outputs[8], "present.1.encoder.value");
  const std::vector<std::int64_t> start{0};
  // Integer and float inputs go in separate lists. The encoder's result is passed on with its own
  // shape, and the mask covers the same three positions.
  auto run = (*decoder)->run_all({{"input_ids", {1, 1}, start}, {"encoder_attention_mask", {1, 3}, mask}},
                                 {{"encoder_hidden_states", hidden->shape, hidden->data}});
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->size(), 9u);
  // The third dimension is the encoder's length of 3, not the single decoder token, which tells
  // this output from the decoder's own keys.
  EXPECT_EQ(run->info(3)->shape, (std::vector<std::int64_t>{1, 1, 3, 4}));  // present.0.encoder.key

  // A shape of 1 by 4 asks for four values while ids holds three; the mismatch must come back as
  // an error.
  auto wrong = (*encoder)->run_all({{"input_ids", {1, 4}, ids}, {"attention_mask", {1, 3}, mask}}, {});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "shape holds 4 values, data 3");
  auto no_threads = Session::load_with_intra_op_threads(root / "kv/encoder_model_int8.onnx", 0);
  ASSERT_FALSE(no_threads.ok());
  EXPECT_EQ(no_threads.error(), "intra-op thread count 0 is below 1");
}

}  // namespace
