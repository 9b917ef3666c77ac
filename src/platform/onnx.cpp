/*
 * Finds the ONNX Runtime shared library, loads it while the program runs, and wraps model sessions
 * and their output tensors. The first successful runtime() call stores the function table and
 * environment in one process-wide slot, and later calls reach the library through api(), so that
 * binding must come first. Loading a Session binds the runtime, creates the native session and
 * reads its names; running one lends the callers' buffers to the runtime and returns an Outputs
 * that owns the results. Failed calls come back as Result errors. The library folder and thread
 * counts are process-wide settings, each under its own mutex. A build without the runtime's
 * headers uses the stubs at the end.
 */
#include "platform/onnx.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/runtime.h"

#ifdef VORELLE_HAVE_ORT_HEADERS
#include "onnxruntime_c_api.h"
#endif

namespace fs = std::filesystem;

namespace platform::onnx {

namespace {

// Guards stored_dir(). A function-local static is built on first use, so a call made while other
// globals are still being set up finds it ready.
std::mutex& dir_mutex() {
  static std::mutex m;
  return m;
}
// Hands out a reference to the shared setting, so callers hold dir_mutex() for as long as they use
// it.
std::optional<fs::path>& stored_dir() {
  static std::optional<fs::path> dir;
  return dir;
}

// Reads the link Linux keeps to the running binary. On failure it gives nothing, and
// resolve_library() then just has one folder fewer to search.
std::optional<fs::path> executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::mutex& threads_mutex() {
  static std::mutex m;
  return m;
}
// Hold threads_mutex() while using the reference. A count of zero or less means that
// load_with_options() leaves the runtime's own default in place.
SessionThreads& stored_threads() {
  static SessionThreads t;
  return t;
}

}  // namespace

// Counts are read when a session is loaded, so a change here reaches only sessions loaded
// afterwards.
void set_session_threads(SessionThreads threads) {
  std::lock_guard<std::mutex> lock(threads_mutex());
  stored_threads() = threads;
}

SessionThreads session_threads() {
  std::lock_guard<std::mutex> lock(threads_mutex());
  return stored_threads();
}

// Matters until runtime() has bound a library; after that the bound one stays in use. After a
// failed attempt, the next one searches the new folder.
void set_resource_dir(std::optional<fs::path> dir) {
  std::lock_guard<std::mutex> lock(dir_mutex());
  stored_dir() = std::move(dir);
}

std::optional<fs::path> resource_dir() {
  std::lock_guard<std::mutex> lock(dir_mutex());
  return stored_dir();
}

// The first folder that holds the file wins: the configured folder, then the source tree's
// resources, then the executable's own folder. The configured folder is a preference, not a
// restriction: if the file is not there, the search goes on.
std::optional<fs::path> resolve_library() {
  std::vector<fs::path> dirs;
  {
    // The lock covers only copying the setting; the file system is checked after it is released.
    std::lock_guard<std::mutex> lock(dir_mutex());
    if (stored_dir()) dirs.push_back(*stored_dir());
  }
  dirs.push_back(fs::path(VORELLE_SOURCE_DIR) / "resources");
  if (auto exe = executable_folder()) dirs.push_back(*exe);
  for (const fs::path& d : dirs) {
    // With an error code, a missing or unreadable folder counts as "not here" instead of throwing.
    std::error_code ec;
    if (fs::is_regular_file(d / kLibraryFile, ec)) return d / kLibraryFile;
  }
  return std::nullopt;
}

#ifdef VORELLE_HAVE_ORT_HEADERS

namespace {

// The bound runtime: its function table and the process's one environment.
// Made once and never released: detached workers may still run sessions
// while the process ends.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
};

// Held for the whole of runtime(), so two threads that arrive first together cannot both load the
// library.
std::mutex& runtime_mutex() {
  static std::mutex m;
  return m;
}
// Null until runtime() succeeds, and not reset afterwards.
Runtime*& runtime_slot() {
  static Runtime* rt = nullptr;
  return rt;
}

// Requires an earlier successful runtime() call, since the slot is dereferenced without a check.
const OrtApi& api() { return *runtime_slot()->api; }

// The cause of a failed call, releasing its status; empty on success. An
// exception the runtime caught inside itself may have left its state (and
// memory it held) behind: the process is marked unsound.
std::optional<std::string> failure(OrtStatus* status) {
  // The C API reports success as a null status.
  if (status == nullptr) return std::nullopt;
  if (api().GetErrorCode(status) == ORT_RUNTIME_EXCEPTION)
    platform::runtime::mark_process_unsound("ONNX Runtime raised an exception");
  // The message belongs to the status, so it is copied before the status is released.
  std::string text = api().GetErrorMessage(status);
  api().ReleaseStatus(status);
  if (text.empty()) text = "unknown error";
  return text;
}

// Binds the library on the first successful call and returns the same pointer from then on. A
// failure stores nothing, so the next call searches and loads again from the start.
Result<Runtime*> runtime() {
  std::lock_guard<std::mutex> lock(runtime_mutex());
  if (runtime_slot() != nullptr) return runtime_slot();
  std::optional<fs::path> file = resolve_library();
  if (!file) return err(std::string("initialize ONNX Runtime: ") + kLibraryFile + " not found");
  // The runtime reads this once, when it starts: without it, it keeps a
  // device id and a report cache under the user's home folder.
  ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
  // RTLD_NOW resolves the library's symbols here, so a missing one is an error now and not a crash
  // in a later call. RTLD_LOCAL keeps its symbols out of the lookups of other libraries.
  void* handle = ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() may return null, which must not reach std::string.
    const char* e = ::dlerror();
    return err("initialize ONNX Runtime: " + std::string(e ? e : "dlopen failed"));
  }
  using GetApiBase = decltype(&OrtGetApiBase);
  // The one symbol looked up by name; other functions come from the table it leads to.
  auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  // Null when the library is too old for the API version of the headers compiled in.
  const OrtApi* table = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (table == nullptr) {
    ::dlclose(handle);
    return err("initialize ONNX Runtime: " + file->string() + " does not offer API version " +
               std::to_string(ORT_API_VERSION));
  }
  // The slot is still empty, so api() and failure() cannot be used yet; errors below are read
  // through the table directly.
  auto* rt = new Runtime{table, nullptr};
  OrtStatus* st = table->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "vorelle", &rt->env);
  if (st != nullptr) {
    std::string text = table->GetErrorMessage(st);
    table->ReleaseStatus(st);
    delete rt;
    ::dlclose(handle);
    return err("initialize ONNX Runtime: " + text);
  }
  // No usage reports either, whatever the runtime's build decided.
  st = table->DisableTelemetryEvents(rt->env);
  // A refusal here does not stop the binding; only its status is freed.
  if (st != nullptr) table->ReleaseStatus(st);
  // Stored last, so a filled slot has both its table and its environment.
  runtime_slot() = rt;  // the library stays loaded with it
  return rt;
}

// A name given out by the runtime's allocator, copied and freed.
Result<std::string> take_name(OrtAllocator* alloc, OrtStatus* status, char* name) {
  if (auto e = failure(status)) return err(*e);
  std::string out = name ? name : "";
  // The copy is already made, so a failed free does not fail the call; failure() is used to
  // release its status.
  if (name) (void)failure(api().AllocatorFree(alloc, name));
  return out;
}

// Gives nothing both for a failed query and for an output that is not a tensor; the caller treats
// either as "shape unknown", not as an error.
std::optional<std::vector<std::int64_t>> tensor_dims(const OrtTypeInfo* info) {
  ONNXType type = ONNX_TYPE_UNKNOWN;
  if (failure(api().GetOnnxTypeFromTypeInfo(info, &type)) || type != ONNX_TYPE_TENSOR) return std::nullopt;
  const OrtTensorTypeAndShapeInfo* shape = nullptr;
  if (failure(api().CastTypeInfoToTensorInfo(info, &shape)) || shape == nullptr) return std::nullopt;
  std::size_t n = 0;
  if (failure(api().GetDimensionsCount(shape, &n))) return std::nullopt;
  std::vector<std::int64_t> dims(n);
  // A scalar has no dimensions: the call is skipped and the result is an empty list, which differs
  // from no result.
  if (n && failure(api().GetDimensions(shape, dims.data(), n))) return std::nullopt;
  return dims;
}

}  // namespace

Result<void> ensure_runtime() {
  auto rt = runtime();
  if (!rt) return rt.take_error();
  return {};
}

// Slots can be null, because run_with() fills them with null before the runtime writes its
// results.
Outputs::~Outputs() {
  for (void* v : values_)
    if (v) api().ReleaseValue(static_cast<OrtValue*>(v));
}

// The source is emptied so that its destructor cannot release the same values a second time.
Outputs::Outputs(Outputs&& other) noexcept : values_(std::move(other.values_)) { other.values_.clear(); }

namespace {

// What a tensor value holds: its element type, shape and element count.
struct Described {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<std::int64_t> shape;
  std::size_t count = 0;
};

// Shared by floats() and info(). Index and null are checked before the runtime is asked anything,
// so a bad index is an ordinary error.
Result<Described> describe(const std::vector<void*>& values, std::size_t index) {
  if (index >= values.size() || values[index] == nullptr) return err("no such output");
  auto* value = static_cast<OrtValue*>(values[index]);
  int is_tensor = 0;
  if (auto e = failure(api().IsTensor(value, &is_tensor))) return err(*e);
  if (!is_tensor) return err("the output is not a tensor");
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = failure(api().GetTensorTypeAndShape(value, &info))) return err(*e);
  // Releases the shape info on every return below, the error returns included.
  struct InfoGuard {
    OrtTensorTypeAndShapeInfo* p;
    ~InfoGuard() { api().ReleaseTensorTypeAndShapeInfo(p); }
  } guard{info};
  Described d;
  if (auto e = failure(api().GetTensorElementType(info, &d.type))) return err(*e);
  std::size_t n = 0;
  if (auto e = failure(api().GetDimensionsCount(info, &n))) return err(*e);
  d.shape.resize(n);
  if (n)
    if (auto e = failure(api().GetDimensions(info, d.shape.data(), n))) return err(*e);
  if (auto e = failure(api().GetTensorShapeElementCount(info, &d.count))) return err(*e);
  return d;
}

}  // namespace

// The view points into the tensor's own memory without copying, so it must not outlive the Outputs
// that holds the value. Its shape is a separate copy.
Result<Outputs::FloatView> Outputs::floats(std::size_t index) const {
  auto d = describe(values_, index);
  if (!d) return d.take_error();
  // The type is checked before the cast below. An int64 output, for example, is refused with its
  // type number, 7, in the message.
  if (d->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return err("the output holds elements of type " + std::to_string(static_cast<int>(d->type)) + ", not float");
  void* data = nullptr;
  if (auto e = failure(api().GetTensorMutableData(static_cast<OrtValue*>(values_[index]), &data))) return err(*e);
  // Null is accepted only for an empty tensor: shape {0, 5} has count 0 and gives an empty span.
  if (data == nullptr && d->count > 0) return err("the output has no data");
  FloatView view;
  view.shape = std::move(d->shape);
  view.data = std::span<const float>(static_cast<const float*>(data), d->count);
  return view;
}

// Needs no element data, so it also describes tensors that floats() refuses.
Result<Outputs::TensorInfo> Outputs::info(std::size_t index) const {
  auto d = describe(values_, index);
  if (!d) return d.take_error();
  TensorInfo out;
  out.type = d->type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT   ? ElementType::Float
             : d->type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ? ElementType::Int64
                                                              : ElementType::Other;
  out.shape = std::move(d->shape);
  return out;
}

// Zero stands for "no count for this session", leaving the process-wide setting or the default.
Result<std::unique_ptr<Session>> Session::load(const fs::path& model) { return load_with_options(model, 0); }

Result<std::unique_ptr<Session>> Session::load_with_intra_op_threads(const fs::path& model, int threads) {
  // Zero must be refused here, since load_with_options() would take it as "not given".
  if (threads < 1) return err("intra-op thread count " + std::to_string(threads) + " is below 1");
  return load_with_options(model, threads);
}

Result<std::unique_ptr<Session>> Session::load_with_options(const fs::path& model, int intra_op_threads) {
  auto rt = runtime();
  if (!rt) return rt.take_error();
  OrtSessionOptions* options = nullptr;
  if (auto e = failure(api().CreateSessionOptions(&options))) return err(*e);
  // The runtime's defaults (optimisation, providers; thread counts unless the
  // process fixed them), except that idle pool threads sleep instead of
  // spinning: beside other busy programs spinning threads fight for the
  // cores and a line takes several times as long.
  std::optional<std::string> refused = failure(api().AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
  // `refused` keeps the first failure and skips the remaining steps, so the options are released
  // in one place.
  if (!refused) refused = failure(api().AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0"));
  const SessionThreads threads = session_threads();
  if (!refused && threads.intra_op > 0) refused = failure(api().SetIntraOpNumThreads(options, threads.intra_op));
  if (!refused && threads.inter_op > 0) refused = failure(api().SetInterOpNumThreads(options, threads.inter_op));
  if (refused) {
    api().ReleaseSessionOptions(options);
    return err(*refused);
  }
  // Set after the process-wide count and therefore overrides it: with 2 for the process and 4
  // here, this session gets 4.
  if (intra_op_threads > 0) {
    if (auto e = failure(api().SetIntraOpNumThreads(options, intra_op_threads))) {
      api().ReleaseSessionOptions(options);
      return err(*e);
    }
  }
  OrtSession* raw = nullptr;
  // The status is held back so that the options are released on success and failure alike before
  // it is examined.
  OrtStatus* st = api().CreateSession(rt.value()->env, model.c_str(), options, &raw);
  api().ReleaseSessionOptions(options);
  if (auto e = failure(st)) return err(*e);
  std::unique_ptr<Session> s(new Session());
  // From here the Session owns the native session, so the early returns below release it through
  // the destructor.
  s->session_ = raw;

  std::size_t inputs = 0, outputs = 0;
  if (auto e = failure(api().SessionGetInputCount(raw, &inputs))) return err(*e);
  if (auto e = failure(api().SessionGetOutputCount(raw, &outputs))) return err(*e);
  // The names at index 0 are read below, so at least one input and one output must exist.
  if (inputs == 0) return err("the model declares no input");
  if (outputs == 0) return err("the model declares no output");
  OrtAllocator* alloc = nullptr;
  if (auto e = failure(api().GetAllocatorWithDefaultOptions(&alloc))) return err(*e);
  char* name = nullptr;
  // A separate statement, because the order in which arguments are evaluated is not fixed: inside
  // the take_name() call, `name` could be read before it was written.
  OrtStatus* st_in = api().SessionGetInputName(raw, 0, alloc, &name);
  auto in = take_name(alloc, st_in, name);
  if (!in) return in.take_error();
  name = nullptr;
  OrtStatus* st_out = api().SessionGetOutputName(raw, 0, alloc, &name);
  auto out = take_name(alloc, st_out, name);
  if (!out) return out.take_error();
  s->input_name_ = std::move(in).value();
  s->output_name_ = std::move(out).value();

  OrtTypeInfo* info = nullptr;
  // Not knowing the output's shape does not fail the load; output_dims_ is then left as it was.
  if (!failure(api().SessionGetOutputTypeInfo(raw, 0, &info)) && info != nullptr) {
    s->output_dims_ = tensor_dims(info);
    api().ReleaseTypeInfo(info);
  }
  if (auto names = s->read_all_names(); !names) return names.take_error();
  return s;
}

// Appends to the name lists, so it must run once per session; load_with_options() calls it last.
Result<void> Session::read_all_names() {
  auto* raw = static_cast<OrtSession*>(session_);
  OrtAllocator* alloc = nullptr;
  if (auto e = failure(api().GetAllocatorWithDefaultOptions(&alloc))) return err(*e);
  std::size_t inputs = 0, outputs = 0;
  if (auto e = failure(api().SessionGetInputCount(raw, &inputs))) return err(*e);
  if (auto e = failure(api().SessionGetOutputCount(raw, &outputs))) return err(*e);
  for (std::size_t i = 0; i < inputs; ++i) {
    char* name = nullptr;
    OrtStatus* st = api().SessionGetInputName(raw, i, alloc, &name);
    auto n = take_name(alloc, st, name);
    if (!n) return n.take_error();
    input_names_.push_back(std::move(n).value());
  }
  for (std::size_t i = 0; i < outputs; ++i) {
    char* name = nullptr;
    OrtStatus* st = api().SessionGetOutputName(raw, i, alloc, &name);
    auto n = take_name(alloc, st, name);
    if (!n) return n.take_error();
    output_names_.push_back(std::move(n).value());
  }
  return {};
}

Session::~Session() {
  if (session_ != nullptr) api().ReleaseSession(static_cast<OrtSession*>(session_));
}

namespace {

// Multiplies the dimensions and compares with the number of values: {2, 3} gives 1, 2, 6 and needs
// 6 values. An empty shape is a scalar and needs 1; a zero dimension needs 0.
Result<void> check_shape(const std::vector<std::int64_t>& shape, std::size_t values) {
  std::size_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return err("negative dimension " + std::to_string(d));
    // Dividing the limit tests for overflow before the multiplication happens; zero is let through
    // first to avoid dividing by it.
    if (d != 0 && count > SIZE_MAX / static_cast<std::size_t>(d)) return err("shape too large");
    count *= static_cast<std::size_t>(d);
  }
  if (count != values) return err("shape holds " + std::to_string(count) + " values, data " + std::to_string(values));
  return {};
}

}  // namespace

// Applies the same test as a run does, so a caller can reject bad input beforehand.
Result<void> Session::check_input(const FloatInput& input) { return check_shape(input.shape, input.data.size()); }

Result<Outputs> Session::run(const std::vector<FloatInput>& inputs, const std::vector<std::string>& output_names) {
  return run_with({}, inputs, output_names);
}

// Asks for every output the model declares, so results come back in the model's order.
Result<Outputs> Session::run_all(const std::vector<Int64Input>& int_inputs, const std::vector<FloatInput>& float_inputs) {
  return run_with(int_inputs, float_inputs, output_names_);
}

// The common path of run() and run_all(). Inputs are matched by name, so passing the integer ones
// first does not have to follow the model's order.
Result<Outputs> Session::run_with(const std::vector<Int64Input>& int_inputs, const std::vector<FloatInput>& float_inputs,
                                  const std::vector<std::string>& output_names) {
  OrtMemoryInfo* memory = nullptr;
  if (auto e = failure(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory))) return err(*e);
  std::vector<OrtValue*> values;
  // Refers to `values` instead of copying it, so tensors added later are released too. It is
  // declared after the vector and thus destroyed before it.
  struct Cleanup {
    OrtMemoryInfo* memory;
    std::vector<OrtValue*>& values;
    ~Cleanup() {
      for (OrtValue* v : values) api().ReleaseValue(v);
      api().ReleaseMemoryInfo(memory);
    }
  } cleanup{memory, values};
  std::vector<const char*> in_names;
  // The runtime reads the callers' buffers in place and never writes them.
  auto add = [&](const std::string& name, const std::vector<std::int64_t>& shape, const void* data,
                 std::size_t values_count, std::size_t bytes, ONNXTensorElementDataType type) -> Result<void> {
    // Checked before the tensor is made, so that the runtime is not told of a shape larger than
    // the buffer.
    if (auto ok = check_shape(shape, values_count); !ok) return ok;
    OrtValue* v = nullptr;
    if (auto e = failure(api().CreateTensorWithDataAsOrtValue(memory, const_cast<void*>(data), bytes, shape.data(),
                                                              shape.size(), type, &v)))
      return err(*e);
    // Recorded at once, so the cleanup releases it even if a later input is refused.
    values.push_back(v);
    // Keeps a pointer into the caller's string, which has to stay unchanged until Run returns.
    in_names.push_back(name.c_str());
    return {};
  };
  for (const Int64Input& in : int_inputs)
    if (auto ok = add(in.name, in.shape, in.data.data(), in.data.size(), in.data.size_bytes(),
                      ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        !ok)
      return ok.take_error();
  for (const FloatInput& in : float_inputs)
    if (auto ok = add(in.name, in.shape, in.data.data(), in.data.size(), in.data.size_bytes(),
                      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
        !ok)
      return ok.take_error();
  std::vector<const char*> out_names;
  for (const std::string& n : output_names) out_names.push_back(n.c_str());
  Outputs out;
  // A null slot asks the runtime to allocate that output itself.
  out.values_.assign(output_names.size(), nullptr);
  auto** out_values = reinterpret_cast<OrtValue**>(out.values_.data());
  // Null run options mean the defaults. On failure, `out` releases whatever had been filled in.
  if (auto e = failure(api().Run(static_cast<OrtSession*>(session_), nullptr, in_names.data(), values.data(),
                                 values.size(), out_names.data(), out_names.size(), out_values)))
    return err(*e);
  return out;
}

#else  // built without the runtime's headers: every use reports it

namespace {
const char* kNoHeaders = "initialize ONNX Runtime: built without the ONNX Runtime headers (run scripts/setup)";
}

Result<void> ensure_runtime() { return err(kNoHeaders); }
Outputs::~Outputs() = default;
Outputs::Outputs(Outputs&& other) noexcept : values_(std::move(other.values_)) {}
// No run can succeed in this build, so there is no output to view.
Result<Outputs::FloatView> Outputs::floats(std::size_t) const { return err("no such output"); }
Result<std::unique_ptr<Session>> Session::load(const fs::path&) { return err(kNoHeaders); }
Result<std::unique_ptr<Session>> Session::load_with_intra_op_threads(const fs::path&, int) { return err(kNoHeaders); }
Result<Outputs::TensorInfo> Outputs::info(std::size_t) const { return err("no such output"); }
Result<Outputs> Session::run_all(const std::vector<Int64Input>&, const std::vector<FloatInput>&) { return err(kNoHeaders); }
// Loading fails in this build, so there is no native session to release.
Session::~Session() = default;
// Reports the missing headers even when the shape and data agree.
Result<void> Session::check_input(const FloatInput&) { return err(kNoHeaders); }
Result<Outputs> Session::run(const std::vector<FloatInput>&, const std::vector<std::string>&) { return err(kNoHeaders); }

#endif

}  // namespace platform::onnx
