#pragma once
// Where the grammar model lives: the files that make a folder usable, the
// resource folder start-up hands over, and the fixed list of candidate
// folders, walked afresh on every lookup so that files placed while the
// program runs are found.

#include <filesystem>
#include <optional>
#include <string>

namespace writing_assistant::paths {

inline constexpr const char* kEncoderFile = "encoder_model_int8.onnx";
inline constexpr const char* kDecoderFile = "decoder_model_int8.onnx";
inline constexpr const char* kDecoderWithPastFile = "decoder_with_past_model_int8.onnx";
inline constexpr const char* kTokenizerFile = "tokenizer.json";

// The three required files are regular files in `dir` (nothing else is
// checked).
bool has_gec_files(const std::filesystem::path& dir);
// `dir` holds the decoder that takes cached keys and values.
bool has_kv_cache_decoder(const std::filesystem::path& dir);

// Records the model folder inside the shipped resources (start-up); nothing
// forgets it.
void set_gec_resource_dir(std::optional<std::filesystem::path> dir);

// What the lookup reads from the process; tests build their own.
struct LookupContext {
  std::optional<std::string> model_dir_env;  // GEC_MODEL_DIR, trimmed
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> resource_dir;  // as set_gec_resource_dir stored it
  std::optional<std::filesystem::path> app_data_dir;

  static LookupContext from_process();
};

// The first candidate holding the three required files: GEC_MODEL_DIR (an
// empty value names the working directory), the development tree's
// shell-project resources below the working directory, the working
// directory's resources/gec, the executable's resources/gec and gec, the
// stored resource folder, the application data directory's gec.
std::optional<std::filesystem::path> resolve_gec_dir_in(const LookupContext& ctx);
std::optional<std::filesystem::path> resolve_gec_dir();

// "startup: ONNX assets found at PATH", or the "startup: ONNX assets
// missing (…)" text with what the executable's resources/gec holds.
std::string startup_status_in(const LookupContext& ctx);

// Writes "[startup] " and the status as one line on standard error.
void log_startup_status();

}  // namespace writing_assistant::paths
