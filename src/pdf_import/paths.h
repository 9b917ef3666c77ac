#pragma once
// Where the PDF pipeline finds the files it loads at run time: the PDFium
// shared library, the folder of the two text-recognition networks and the
// folder of the page-layout network. Every call builds its ordered list of
// candidate folders again and probes the file system, so files that appear
// while the program runs are found by the next call. Nothing fails: absence
// is an empty answer (and, for PDFium, the status line).
//
// The PDFium list never looks in the working directory: native code planted
// where the user happens to work must not be loaded. The model folders,
// which hold data only, keep their working-directory candidates.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pdf_import::paths {

inline constexpr const char* kPdfiumLibraryFile = "libpdfium.so";
inline constexpr const char* kOcrFolder = "ocr";
inline constexpr const char* kDoclayoutFolder = "doclayout";
inline constexpr const char* kDoclayoutModelFile = "doclayout_yolo.onnx";
// The four files of a text-recognition folder, in the order they are tested.
inline constexpr const char* kOcrModelFiles[4] = {"ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt",
                                                  "en_PP-OCRv4_rec_infer.onnx", "en_dict.txt"};

// The shipped resource directory recorded at start-up (none before).
void set_pdfium_resource_dir(std::optional<std::filesystem::path> dir);
std::optional<std::filesystem::path> pdfium_resource_dir();

// What a lookup reads from the process. `from_process` gathers it for one
// call; tests build their own.
struct LookupContext {
  std::optional<std::string> pdfium_lib_dir;      // PDFIUM_LIB_DIR, trimmed
  std::optional<std::string> ocr_model_dir;       // VORELLE_OCR_MODEL_DIR, trimmed
  std::optional<std::string> doclayout_model_dir; // DOCLAYOUT_MODEL_DIR, trimmed
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> dev_tree;  // the checkout this program was built from
  std::optional<std::filesystem::path> app_data_dir;

  static LookupContext from_process();
};

// Appends `path` unless an equal path (component by component) is listed.
void push_unique(std::vector<std::filesystem::path>& list, std::filesystem::path path);

// PDFium's candidate folders in probing order (without the fallback walk).
std::vector<std::filesystem::path> pdfium_candidate_dirs(const LookupContext& ctx);
// The folders of `dirs` that hold a regular file libpdfium.so, in list order.
std::vector<std::filesystem::path> probe_pdfium_dirs(const std::vector<std::filesystem::path>& dirs);
// libpdfium.so in `folder` or in a folder at most `depth` levels below it
// (links to folders are followed; the listing order is the file system's).
std::optional<std::filesystem::path> find_pdfium_file_under(const std::filesystem::path& folder, std::uint8_t depth);

std::optional<std::filesystem::path> walk_fallback_pdfium_lib(const LookupContext& ctx);
std::optional<std::filesystem::path> resolve_pdfium_dir(const LookupContext& ctx);
std::optional<std::filesystem::path> resolve_pdfium_lib(const LookupContext& ctx);
std::string pdfium_resolve_status(const LookupContext& ctx);
std::optional<std::filesystem::path> resolve_ocr_dir(const LookupContext& ctx);
std::optional<std::filesystem::path> resolve_doclayout_dir(const LookupContext& ctx);

// The same, reading the running process.
std::optional<std::filesystem::path> walk_fallback_pdfium_lib();
std::optional<std::filesystem::path> resolve_pdfium_dir();
std::optional<std::filesystem::path> resolve_pdfium_lib();
// "pdfium: found PATH", or "pdfium: not found (exe=PATH resource_dir=PATH)"
// with "<unknown>" and "<unset>" for what is not known.
std::string pdfium_resolve_status();
std::optional<std::filesystem::path> resolve_ocr_dir();
std::optional<std::filesystem::path> resolve_doclayout_dir();

// True when the four text-recognition files are regular files in `folder`.
bool has_ocr_models(const std::filesystem::path& folder);

}  // namespace pdf_import::paths
