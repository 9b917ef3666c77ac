#pragma once
// Inference sessions over ONNX Runtime's C API, opened at run time with
// dlopen. The library (libonnxruntime.so) is looked for in the stored
// resource directory, the development tree's `resources` folder and the
// executable's folder, in that order; never in the working directory, so
// native code planted where the user works is not loaded. The process has
// one runtime environment, made on first use and kept until the process
// ends, with the runtime's telemetry switched off (it would otherwise keep a
// device id under the user's home folder). Sessions use the runtime's
// default options, except that idle threads of a session's pool sleep
// instead of spinning, and a process may fix the thread counts of the
// sessions it loads.
//
// Nothing of ONNX Runtime leaks through this header: sessions, inputs and
// outputs are our own types. Inputs are tensors of 32-bit floats or 64-bit
// integers; outputs are read as 32-bit floats, and their element type and
// shape can be asked for.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::onnx {

inline constexpr const char* kLibraryFile = "libonnxruntime.so";

// The shipped resource directory, recorded at start-up (none before).
void set_resource_dir(std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> resource_dir();

// The library file that would be opened: the first candidate folder that
// holds a regular file libonnxruntime.so.
std::optional<std::filesystem::path> resolve_library();

// The thread counts of the sessions loaded from now on in this process; 0
// leaves a count to the runtime (the default). A process that runs several
// copies of itself side by side (the PDF workers) sets 1 and 1, so that each
// copy keeps to one core instead of starting a pool per session.
struct SessionThreads {
  int intra_op = 0;
  int inter_op = 0;
};
void set_session_threads(SessionThreads threads);
SessionThreads session_threads();

// Opens the library and makes the process's environment once. Fails with
// "initialize ONNX Runtime: {cause}" (a missing library, a library that
// cannot be opened or bound, an environment that cannot be made); a failure
// is not remembered, so a library that appears later is found.
Result<void> ensure_runtime();

// The outputs of one run. Holds the runtime's values until it goes away.
class Outputs {
 public:
  ~Outputs();
  Outputs(Outputs&& other) noexcept;
  Outputs& operator=(Outputs&&) = delete;
  Outputs(const Outputs&) = delete;

  std::size_t size() const { return values_.size(); }
  // The float data and shape of output `index` (in the order asked for),
  // without a copy: valid while this object lives. Fails with the runtime's
  // cause when the value is not a tensor of 32-bit floats.
  struct FloatView {
    std::vector<std::int64_t> shape;
    std::span<const float> data;
  };
  Result<FloatView> floats(std::size_t index) const;

  // The element type and shape of output `index`. Fails when the value is
  // not a tensor.
  enum class ElementType { Float, Int64, Other };
  struct TensorInfo {
    ElementType type = ElementType::Other;
    std::vector<std::int64_t> shape;
  };
  Result<TensorInfo> info(std::size_t index) const;

 private:
  friend class Session;
  Outputs() = default;
  std::vector<void*> values_;
};

// One named float input: its shape and data (borrowed for the run).
struct FloatInput {
  std::string name;
  std::vector<std::int64_t> shape;
  std::span<const float> data;
};

// One named input of 64-bit integers (token ids, masks), borrowed likewise.
struct Int64Input {
  std::string name;
  std::vector<std::int64_t> shape;
  std::span<const std::int64_t> data;
};

class Session {
 public:
  // Loads a model file (default options, the process's thread counts; no
  // spinning). The runtime must be up
  // (ensure_runtime); errors carry the runtime's cause only, for the caller
  // to put in context. A model without an input or an output is refused.
  static Result<std::unique_ptr<Session>> load(const std::filesystem::path& model);
  // The same with the session's own pool of intra-operation threads set to
  // `threads` (at least 1) instead of the runtime's default.
  static Result<std::unique_ptr<Session>> load_with_intra_op_threads(const std::filesystem::path& model, int threads);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& first_input_name() const { return input_name_; }
  const std::string& first_output_name() const { return output_name_; }
  // The declared dimensions of the first output when it is a tensor (-1 or
  // 0 for a dimension that is not fixed); none when it is not a tensor.
  const std::optional<std::vector<std::int64_t>>& first_output_dims() const { return output_dims_; }
  // Every declared input and output name, in the model's order.
  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }

  // Checks an input against its data: the product of the dimensions must
  // equal the data length and no dimension may be negative. The error is the
  // cause only.
  static Result<void> check_input(const FloatInput& input);

  // Runs the network on the inputs and fetches the named outputs. The error
  // is the runtime's cause.
  Result<Outputs> run(const std::vector<FloatInput>& inputs, const std::vector<std::string>& output_names);

  // Runs the network on integer and float inputs and fetches every declared
  // output, in the model's order. The error is the runtime's cause.
  Result<Outputs> run_all(const std::vector<Int64Input>& int_inputs, const std::vector<FloatInput>& float_inputs);

 private:
  Session() = default;
  static Result<std::unique_ptr<Session>> load_with_options(const std::filesystem::path& model, int intra_op_threads);
  Result<Outputs> run_with(const std::vector<Int64Input>& int_inputs, const std::vector<FloatInput>& float_inputs,
                           const std::vector<std::string>& output_names);
  Result<void> read_all_names();
  void* session_ = nullptr;
  std::string input_name_;
  std::string output_name_;
  std::optional<std::vector<std::int64_t>> output_dims_;
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
};

}  // namespace platform::onnx
