#pragma once
// The messages between the program and its PDF workers (`vorelle
// pdf-worker`), one version of them, over the worker's standard input and
// output. A message is one frame: a 12-byte header, then its payload.
//
//   header   4 bytes "VPDW", version (u16), kind (u16), payload length (u32)
//
// Numbers are little-endian. Inside a payload a text is its byte length (u32)
// and its bytes, a list its length (u32) and its items, an optional value a
// flag byte (0 absent, 1 present) and the value, a float its IEEE bits.
//
// Requests (program to worker) are one job each; the kind is the job. Every
// request carries the job's time limit and what the job's lookups read in
// the program (working folder, resource and data folders, the settings of
// kForwardedVariables), so that a worker started earlier sees what the
// program sees now. Replies (worker to program) answer the one request
// before them: the value, the job's error, what it threw, or that the job
// stopped at its deadline; each begins with the worker's state after the job
// (one byte: 0 sound, 1 to be retired before it takes another job).
//
// The readers refuse what they cannot read with an error and never read
// past a payload; a request payload is at most kMaxRequestBytes, a reply
// payload at most kMaxReplyBytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_import/figures.h"
#include "pdf_import/hybrid.h"
#include "pdf_import/types.h"
#include "pdf_import/render/page_renderer.h"
#include "platform/process.h"
#include "platform/result.h"
#include "utils/pdf.h"
#include "utils/pdf_figure_placements.h"
#include "utils/pdf_figures.h"

namespace pdf_import::worker::protocol {

inline constexpr std::uint16_t kVersion = 5;
inline constexpr char kMagic[4] = {'V', 'P', 'D', 'W'};
inline constexpr std::size_t kHeaderBytes = 12;
inline constexpr std::uint32_t kMaxRequestBytes = 1u << 20;
inline constexpr std::uint32_t kMaxReplyBytes = 1u << 30;

// The settings a job reads from the environment, forwarded with every
// request in this order.
inline constexpr const char* kForwardedVariables[] = {
    "PDFIUM_LIB_DIR",          "VORELLE_OCR_MODEL_DIR", "DOCLAYOUT_MODEL_DIR",
    "VORELLE_PDF_TEXT_ENGINE", "VORELLE_PDF_OCR",       "VORELLE_TEST_PDF_WORKER_FAULT",
};
inline constexpr std::size_t kForwardedCount = sizeof(kForwardedVariables) / sizeof(kForwardedVariables[0]);

enum class JobKind : std::uint16_t {
  LibraryPageTexts = 1,  // hybrid::LibraryPageTexts
  HybridExtraction = 2,  // hybrid::HybridTextExtraction (layout and OCR)
  PlainPageTexts = 3,    // the plain extractor's page texts
  DocumentInfo = 4,      // utils::pdf::PdfDocumentInfo
  CoverOcrText = 5,      // the OCR text of page 1's title band
  PdfiumPageCount = 6,   // PDFium's page count
  RenderPage = 7,        // render::PageBitmap
  EmbeddedFigures = 8,   // the number of figures saved (u32)
  FigureRenderOpen = 9,  // PDFium bound; the pages whose layout memo holds a visual region (list of u32)
  FigurePage = 10,       // figures::LayoutFiguresResult of one page
  VectorPlacements = 11, // the vector figure regions (list of PdfVectorFigureRect)
};
inline constexpr std::uint16_t kJobKinds = 11;

enum class Outcome : std::uint16_t {
  Value = 100,     // payload: the state, the job kind (u16), then its value
  Failed = 101,    // payload: the state, then the job's error text
  Panicked = 102,  // payload: the state, then the text of what the job threw
  TimedOut = 103,  // payload: the state: the job stopped at its deadline
};

// What the job's lookups read in the program.
struct Surroundings {
  std::optional<std::string> working_dir;
  std::optional<std::string> pdfium_resource_dir;
  std::optional<std::string> onnx_resource_dir;
  std::optional<std::string> app_data_dir;
  std::vector<std::optional<std::string>> variables;  // kForwardedVariables' values, in order
};

struct Request {
  JobKind kind = JobKind::PlainPageTexts;
  std::uint64_t limit_ms = 0;  // the job's time, counted from when the worker reads it
  std::string path;
  std::uint32_t page = 0;      // RenderPage, FigurePage; FigureRenderOpen: the page count
  std::uint32_t width_px = 0;  // RenderPage, FigurePage
  std::string output_dir;      // EmbeddedFigures only: the figure folder
  std::string document_id;     // EmbeddedFigures only
  types::PdfFigureExtractionMode figure_mode = types::PdfFigureExtractionMode::Auto;  // FigurePage only
  std::vector<layout::FigureBBox> seeds;                                              // FigurePage only
  std::vector<utils::pdf_figures::FigureRecord> figure_records;                       // VectorPlacements only
  Surroundings surroundings;
};

struct Reply {
  Outcome outcome = Outcome::Failed;
  JobKind kind = JobKind::PlainPageTexts;  // Value only
  std::string text;                        // Failed and Panicked
  std::string value;                       // Value only: the encoded value
  // The worker may have been left unsound by the job (an allocation failed,
  // a library threw): it takes no further job.
  bool retire = false;
};

struct Header {
  std::uint16_t version = 0;
  std::uint16_t kind = 0;
  std::uint32_t length = 0;
};

// The header at the start of `bytes` (at least kHeaderBytes of them). Errors
// for another magic, another version and a payload over `max_payload`.
platform::Result<Header> read_header(std::string_view bytes, std::uint32_t max_payload);

std::string encode_request(const Request& r);
std::string encode_reply(const Reply& r);

// A request from its header and payload; errors for an unknown kind, a
// payload that ends early or goes on after the request, and values out of
// range.
platform::Result<Request> decode_request(const Header& h, std::string_view payload);
platform::Result<Reply> decode_reply(const Header& h, std::string_view payload);

// One whole request frame (header and payload, nothing after it).
platform::Result<Request> read_request_frame(std::string_view frame);

// Reads frames off a pipe, one at a time, across as many reads as they take.
class FrameReader {
 public:
  FrameReader(platform::process::PipeEnd& in, std::uint32_t max_payload) : in_(in), max_payload_(max_payload) {}

  enum class Status {
    Frame,    // a whole frame is in: header() and payload()
    End,      // the input ended between frames
    Waiting,  // nothing complete within the wait
    Failed,   // a bad header, an end inside a frame, or a read error: error()
  };
  // Reads what arrives within `wait` (absent: until a frame is in or the
  // input ends). After Frame the next call starts on the next frame.
  Status read(std::optional<std::chrono::milliseconds> wait);

  const Header& header() const { return header_; }
  std::string_view payload() const { return std::string_view(buffer_).substr(kHeaderBytes); }
  const std::string& error() const { return error_; }

 private:
  platform::process::PipeEnd& in_;
  std::uint32_t max_payload_;
  std::string buffer_;
  bool frame_ready_ = false;
  std::optional<Header> pending_;
  Header header_;
  std::string error_;
};

// Writes a frame whole.
platform::Result<void> write_frame(platform::process::PipeEnd& out, const std::string& frame);

// The surroundings of a job started now by this process.
Surroundings current_surroundings();

// The values of the jobs. An encoded value decodes to an equal one; a value
// that does not decode is an error.
std::string encode_value(const hybrid::LibraryPageTexts& v);
std::string encode_value(const hybrid::HybridTextExtraction& v);
std::string encode_value(const std::vector<std::string>& v);
std::string encode_value(const utils::pdf::PdfDocumentInfo& v);
std::string encode_value(const std::string& v);
std::string encode_value(std::uint32_t v);
std::string encode_value(const render::PageBitmap& v);
std::string encode_value(const std::vector<std::uint32_t>& v);
std::string encode_value(const figures::LayoutFiguresResult& v);
std::string encode_value(const std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>& v);

// Glyphs stay in the worker: no caller reads them once the page records are
// built, and they are most of a record's size.
platform::Result<hybrid::LibraryPageTexts> decode_library_page_texts(std::string_view bytes);
platform::Result<hybrid::HybridTextExtraction> decode_hybrid_extraction(std::string_view bytes);
platform::Result<std::vector<std::string>> decode_page_texts(std::string_view bytes);
platform::Result<utils::pdf::PdfDocumentInfo> decode_document_info(std::string_view bytes);
platform::Result<std::string> decode_text(std::string_view bytes);
platform::Result<std::uint32_t> decode_count(std::string_view bytes);
platform::Result<render::PageBitmap> decode_bitmap(std::string_view bytes);
platform::Result<std::vector<std::uint32_t>> decode_page_numbers(std::string_view bytes);
platform::Result<figures::LayoutFiguresResult> decode_page_figures(std::string_view bytes);
platform::Result<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>> decode_vector_rects(
    std::string_view bytes);

}  // namespace pdf_import::worker::protocol
