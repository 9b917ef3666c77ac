/*
 * Turns PDF jobs and their results into byte frames for a pipe, and back. A frame is a fixed
 * header (magic, version, a kind number, the payload's length) followed by the payload; in a
 * request the kind number is the job kind, in a reply it is the outcome. Writer and Reader handle
 * the raw bytes, overloads of put and get build types out of them, and the encode and decode
 * functions assemble whole messages. Fields carry no names or tags, so a put and its get must
 * handle the same fields in the same order. A job's value is encoded on its own and crosses inside
 * a reply as opaque bytes. FrameReader gathers one frame from the pipe, over several calls if need
 * be.
 */
#include "pdf_import/worker/protocol.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "pdf_import/paths.h"
#include "platform/onnx.h"
#include "app/data_dir.h"

namespace pdf_import::worker::protocol {

namespace {

using platform::err;
using platform::Result;
using text::PdfPageTextDetail;
using text::PdfTextBlock;
using text::PdfTextLine;
using text::PdfTextSpan;
using text::TextBBox;
using text::TextRunFields;
using text::TextSourceType;

// ------------------------------------------------------------ writing

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { le(v); }
  void u32(std::uint32_t v) { le(v); }
  void u64(std::uint64_t v) { le(v); }
  // Sends the bit pattern rather than a text form, so the value comes back exactly, including
  // negative zero and NaN.
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    le(bits);
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    le(bits);
  }
  // The length in front counts bytes, so text holding NUL bytes passes through whole.
  void bytes(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  // Moves the buffer out, which ends the writer's use: take the bytes once, after the last write.
  std::string take() { return std::move(out_); }

 private:
  // Lowest byte first whatever the machine's own order: the u16 0x0102 goes out as 02 01. Shifting
  // the value, rather than copying its memory, is what makes that hold.
  template <class T>
  void le(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// ------------------------------------------------------------ reading

// Reads values off a payload; the first failure is kept and every read after
// it fails too, so a decoder checks once at the end.
class Reader {
 public:
  // Holds a view and no copy, so the payload must outlive the reader.
  explicit Reader(std::string_view data) : data_(data) {}

  bool u8(std::uint8_t& v) {
    if (!need(1)) return false;
    v = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool u16(std::uint16_t& v) { return le(v); }
  bool u32(std::uint32_t& v) { return le(v); }
  bool u64(std::uint64_t& v) { return le(v); }
  bool f32(float& v) {
    std::uint32_t bits;
    if (!le(bits)) return false;
    std::memcpy(&v, &bits, sizeof v);
    return true;
  }
  bool f64(double& v) {
    std::uint64_t bits;
    if (!le(bits)) return false;
    std::memcpy(&v, &bits, sizeof v);
    return true;
  }
  // The announced length is checked against what is left before anything is copied, so a bogus
  // length costs no allocation.
  bool bytes(std::string& v) {
    std::uint32_t n;
    if (!u32(n) || !need(n)) return false;
    v.assign(data_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  // A list length: each item takes at least `min_item` bytes, so a length
  // the rest of the payload cannot hold is refused before anything is
  // reserved for it.
  bool count(std::uint32_t& n, std::size_t min_item) {
    if (!u32(n)) return false;
    // The product is taken in 64 bits so that a large count cannot wrap around to a small one and
    // pass.
    if (static_cast<std::uint64_t>(n) * min_item > data_.size() - pos_) return fail("a list longer than its payload");
    return true;
  }
  bool flag(bool& v) {
    std::uint8_t b;
    if (!u8(b)) return false;
    // Refusing 2 to 255 catches a reader that has fallen out of step with the writer, which would
    // otherwise go on with a wrong branch.
    if (b > 1) return fail("a flag byte of " + std::to_string(b));
    v = b == 1;
    return true;
  }

  // Returns false so that a get can end with "return r.fail(...)". Later reasons are dropped
  // because they would only be consequences of the first.
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool ok() const { return error_.empty(); }
  bool at_end() const { return pos_ == data_.size(); }
  // The decoder's result: an error for a failed read or bytes left over.
  Result<void> finish() {
    // Left-over bytes mean the two sides disagree on the layout: a 10-byte payload of which 8 were
    // read fails with "2 bytes after the message".
    if (ok() && !at_end()) fail(std::to_string(data_.size() - pos_) + " bytes after the message");
    if (!ok()) return err(error_);
    return {};
  }

 private:
  // The check that makes a failure stick, since the reads go through here. pos_ never passes the
  // end, so the subtraction cannot wrap, as adding a huge n to pos_ could.
  bool need(std::size_t n) {
    if (!ok()) return false;
    if (n > data_.size() - pos_) return fail("the message ends early");
    return true;
  }
  template <class T>
  bool le(T& v) {
    // On failure v keeps its earlier value; it is cleared only once its bytes are known to be
    // there. The cast to unsigned char below keeps a byte such as 0x80 from being sign-extended
    // into the higher bytes.
    if (!need(sizeof(T))) return false;
    v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<T>(v | (static_cast<T>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i)));
    pos_ += sizeof(T);
    return true;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::string error_;
};

// ------------------------------------------------------------ values, one overload per type

void put(Writer& w, const std::string& v) { w.bytes(v); }
// There is no overload for 64-bit integers, and passing one would be ambiguous between these
// three; such fields call u64 directly.
void put(Writer& w, std::uint32_t v) { w.u32(v); }
void put(Writer& w, float v) { w.f32(v); }
void put(Writer& w, double v) { w.f64(v); }
bool get(Reader& r, std::string& v) { return r.bytes(v); }
bool get(Reader& r, std::uint32_t& v) { return r.u32(v); }
bool get(Reader& r, float& v) { return r.f32(v); }
bool get(Reader& r, double& v) { return r.f64(v); }

// One presence byte, then the value if there is one. The inner put is also looked up through
// Writer's namespace when the template is instantiated, so it finds overloads declared further
// down.
template <class T>
void put(Writer& w, const std::optional<T>& v) {
  w.u8(v ? 1 : 0);
  if (v) put(w, *v);
}
template <class T>
bool get(Reader& r, std::optional<T>& v) {
  bool present;
  if (!r.flag(present)) return false;
  if (!present) {
    v.reset();
    return true;
  }
  // Filled in place. If the read fails, the optional is left holding a partial value, which the
  // caller must discard.
  v.emplace();
  return get(r, *v);
}

// A count and then the items back to back. The strings "a" and "" take 13 bytes: 4 for the count,
// 4 + 1 for the first, 4 for the second.
template <class T>
void put(Writer& w, const std::vector<T>& v) {
  w.u32(static_cast<std::uint32_t>(v.size()));
  for (const T& item : v) put(w, item);
}
template <class T>
bool get(Reader& r, std::vector<T>& v) {
  std::uint32_t n;
  // One byte is the least an item may take, as an empty optional does. This bounds the reserve
  // below by the bytes that really arrived; an item type that encodes to nothing would break the
  // rule.
  if (!r.count(n, 1)) return false;
  v.clear();
  v.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    v.emplace_back();
    if (!get(r, v.back())) return false;
  }
  return true;
}

void put(Writer& w, TextSourceType v) { w.u8(static_cast<std::uint8_t>(v)); }
bool get(Reader& r, TextSourceType& v) {
  std::uint8_t b;
  if (!r.u8(b)) return false;
  // Checked before the cast, so no number above Ocr becomes an enum value. An enumerator added
  // after Ocr would be refused here until this bound is moved.
  if (b > static_cast<std::uint8_t>(TextSourceType::Ocr)) return r.fail("a text source of " + std::to_string(b));
  v = static_cast<TextSourceType>(b);
  return true;
}

void put(Writer& w, const TextBBox& v) {
  put(w, v.x);
  put(w, v.y);
  put(w, v.width);
  put(w, v.height);
}
bool get(Reader& r, TextBBox& v) { return get(r, v.x) && get(r, v.y) && get(r, v.width) && get(r, v.height); }

// The fields that spans and lines have in common. Changing them changes the encoding of both, so
// get_run has to change with it.
void put_run(Writer& w, const TextRunFields& v) {
  put(w, v.raw_text);
  put(w, v.normalized_text);
  put(w, v.search_text);
  put(w, v.bbox);
  put(w, v.font_name);
  put(w, v.font_size);
  put(w, v.source_type);
}
bool get_run(Reader& r, TextRunFields& v) {
  // The && chain runs left to right, which gives the wire order, and stops at the first failed
  // read.
  return get(r, v.raw_text) && get(r, v.normalized_text) && get(r, v.search_text) && get(r, v.bbox) &&
         get(r, v.font_name) && get(r, v.font_size) && get(r, v.source_type);
}

void put(Writer& w, const PdfTextSpan& v) { put_run(w, v); }
bool get(Reader& r, PdfTextSpan& v) { return get_run(r, v); }

// The line's own run comes first, then its spans, each written as a run in turn.
void put(Writer& w, const PdfTextLine& v) {
  put_run(w, v);
  put(w, v.spans);
}
bool get(Reader& r, PdfTextLine& v) { return get_run(r, v) && get(r, v.spans); }

void put(Writer& w, const PdfTextBlock& v) {
  put(w, v.raw_text);
  put(w, v.normalized_text);
  put(w, v.search_text);
  put(w, v.bbox);
  put(w, v.source_type);
  put(w, v.role);
  put(w, v.quality_score);
  put(w, v.quality_issues);
  put(w, v.lines);
}
// Fields of the same type stand side by side here, so swapping two of the texts would still decode
// without an error and simply mix them up.
bool get(Reader& r, PdfTextBlock& v) {
  return get(r, v.raw_text) && get(r, v.normalized_text) && get(r, v.search_text) && get(r, v.bbox) &&
         get(r, v.source_type) && get(r, v.role) && get(r, v.quality_score) && get(r, v.quality_issues) &&
         get(r, v.lines);
}

void put(Writer& w, const PdfPageTextDetail& v) {
  put(w, v.page);
  put(w, v.width);
  put(w, v.height);
  put(w, v.text);
  put(w, v.raw_text);
  put(w, v.normalized_text);
  put(w, v.search_text);
  put(w, v.source_type);
  put(w, v.quality_score);
  put(w, v.quality_issues);
  put(w, v.blocks);
}
bool get(Reader& r, PdfPageTextDetail& v) {
  return get(r, v.page) && get(r, v.width) && get(r, v.height) && get(r, v.text) && get(r, v.raw_text) &&
         get(r, v.normalized_text) && get(r, v.search_text) && get(r, v.source_type) && get(r, v.quality_score) &&
         get(r, v.quality_issues) && get(r, v.blocks);
}

void put(Writer& w, const layout::FigureBBox& v) {
  put(w, v.label);
  put(w, v.x);
  put(w, v.y);
  put(w, v.w);
  put(w, v.h);
}
bool get(Reader& r, layout::FigureBBox& v) {
  return get(r, v.label) && get(r, v.x) && get(r, v.y) && get(r, v.w) && get(r, v.h);
}

void put(Writer& w, const types::ExtractedFigure& v) {
  put(w, v.page);
  put(w, v.bbox);
  put(w, v.png);
}
bool get(Reader& r, types::ExtractedFigure& v) { return get(r, v.page) && get(r, v.bbox) && get(r, v.png); }

// A box together with whatever belongs to it; the second half may be of any type that has its own
// put.
template <class T>
void put(Writer& w, const std::pair<layout::FigureBBox, T>& v) {
  put(w, v.first);
  put(w, v.second);
}
template <class T>
bool get(Reader& r, std::pair<layout::FigureBBox, T>& v) {
  return get(r, v.first) && get(r, v.second);
}

void put(Writer& w, const utils::pdf_figures::FigureRecord& v) {
  put(w, v.id);
  put(w, v.page);
  put(w, v.file);
  put(w, v.width);
  put(w, v.height);
  put(w, v.mime);
}
bool get(Reader& r, utils::pdf_figures::FigureRecord& v) {
  return get(r, v.id) && get(r, v.page) && get(r, v.file) && get(r, v.width) && get(r, v.height) && get(r, v.mime);
}

void put(Writer& w, const utils::pdf_figure_placements::PdfVectorFigureRect& v) {
  put(w, v.x);
  put(w, v.y);
  put(w, v.w);
  put(w, v.h);
  put(w, v.page);
}
bool get(Reader& r, utils::pdf_figure_placements::PdfVectorFigureRect& v) {
  return get(r, v.x) && get(r, v.y) && get(r, v.w) && get(r, v.h) && get(r, v.page);
}

void put(Writer& w, types::PdfFigureExtractionMode v) { w.u8(static_cast<std::uint8_t>(v)); }
bool get(Reader& r, types::PdfFigureExtractionMode& v) {
  std::uint8_t b;
  if (!r.u8(b)) return false;
  // Auto is the highest mode accepted, so a mode added after it needs this bound moved as well.
  if (b > static_cast<std::uint8_t>(types::PdfFigureExtractionMode::Auto))
    return r.fail("a figure extraction mode of " + std::to_string(b));
  v = static_cast<types::PdfFigureExtractionMode>(b);
  return true;
}

// Runs a getter over the whole of bytes. The getter's own result is not looked at: the reader
// remembers a failure, and finish reports it or any bytes left over. A half-filled v is then
// thrown away, so callers get a complete value or an error.
template <class T, class Get>
Result<T> decode_with(std::string_view bytes, Get get_value) {
  Reader r(bytes);
  T v{};
  get_value(r, v);
  if (auto done = r.finish(); !done) return done.take_error();
  return v;
}

// ------------------------------------------------------------ requests

void put_surroundings(Writer& w, const Surroundings& s) {
  put(w, s.working_dir);
  put(w, s.pdfium_resource_dir);
  put(w, s.onnx_resource_dir);
  put(w, s.app_data_dir);
  put(w, s.variables);
}
bool get_surroundings(Reader& r, Surroundings& s) {
  if (!(get(r, s.working_dir) && get(r, s.pdfium_resource_dir) && get(r, s.onnx_resource_dir) &&
        get(r, s.app_data_dir) && get(r, s.variables)))
    return false;
  // The settings are matched to their names by position alone, so a list of another length could
  // put a value under the wrong name.
  if (s.variables.size() != kForwardedCount)
    return r.fail(std::to_string(s.variables.size()) + " settings where " + std::to_string(kForwardedCount) +
                  " are forwarded");
  return true;
}

// The length in the header counts the payload alone. read_header takes these fields apart in this
// same order.
std::string frame(std::uint16_t kind, const std::string& payload) {
  Writer w;
  for (char c : kMagic) w.u8(static_cast<std::uint8_t>(c));
  w.u16(kVersion);
  w.u16(kind);
  w.u32(static_cast<std::uint32_t>(payload.size()));
  std::string out = w.take();
  out += payload;
  return out;
}

// Keeps an unset variable apart from one set to empty text, and copies the value because a later
// change to the environment may overwrite what getenv points to.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

}  // namespace

// Looks at the first kHeaderBytes only, so bytes may already hold part of the payload. The kind is
// left unchecked, since its meaning differs between requests and replies. The version is judged
// before the length, because another version might lay out the rest differently. A length equal to
// max_payload still passes.
Result<Header> read_header(std::string_view bytes, std::uint32_t max_payload) {
  if (bytes.size() < kHeaderBytes) return err("a frame header of " + std::to_string(bytes.size()) + " bytes");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return err("not a PDF worker frame");
  Reader r(bytes.substr(sizeof kMagic, kHeaderBytes - sizeof kMagic));
  Header h;
  r.u16(h.version);
  r.u16(h.kind);
  r.u32(h.length);
  if (h.version != kVersion)
    return err("protocol version " + std::to_string(h.version) + " where " + std::to_string(kVersion) + " is spoken");
  if (h.length > max_payload)
    return err("a frame of " + std::to_string(h.length) + " bytes, over the limit of " + std::to_string(max_payload));
  return h;
}

// Which fields are written depends on the kind, which itself goes into the header. Each condition
// here has its twin in decode_request; a field added under one and not the other shifts everything
// after it.
std::string encode_request(const Request& q) {
  Writer w;
  w.u64(q.limit_ms);
  w.bytes(q.path);
  if (q.kind == JobKind::RenderPage || q.kind == JobKind::FigurePage) {
    w.u32(q.page);
    w.u32(q.width_px);
  }
  // For this kind page carries the document's page count, and no width goes with it.
  if (q.kind == JobKind::FigureRenderOpen) w.u32(q.page);
  if (q.kind == JobKind::FigurePage) {
    put(w, q.figure_mode);
    put(w, q.seeds);
  }
  if (q.kind == JobKind::VectorPlacements) put(w, q.figure_records);
  if (q.kind == JobKind::EmbeddedFigures) {
    w.bytes(q.output_dir);
    w.bytes(q.document_id);
  }
  put_surroundings(w, q.surroundings);
  return frame(static_cast<std::uint16_t>(q.kind), w.take());
}

Result<Request> decode_request(const Header& h, std::string_view payload) {
  // Job kinds start at 1, so a zeroed kind is refused. This has to come before the cast below, and
  // before the kind decides which fields to read.
  if (h.kind < 1 || h.kind > kJobKinds) return err("unknown job kind " + std::to_string(h.kind));
  if (payload.size() > kMaxRequestBytes) return err("a request over " + std::to_string(kMaxRequestBytes) + " bytes");
  Request q;
  q.kind = static_cast<JobKind>(h.kind);
  // The results of the reads below are ignored on purpose: after a failure the later ones fail
  // too, and finish reports the first reason.
  Reader r(payload);
  r.u64(q.limit_ms);
  r.bytes(q.path);
  if (q.kind == JobKind::RenderPage || q.kind == JobKind::FigurePage) {
    r.u32(q.page);
    r.u32(q.width_px);
  }
  if (q.kind == JobKind::FigureRenderOpen) r.u32(q.page);
  if (q.kind == JobKind::FigurePage) {
    get(r, q.figure_mode);
    get(r, q.seeds);
  }
  if (q.kind == JobKind::VectorPlacements) get(r, q.figure_records);
  if (q.kind == JobKind::EmbeddedFigures) {
    r.bytes(q.output_dir);
    r.bytes(q.document_id);
  }
  get_surroundings(r, q.surroundings);
  if (auto done = r.finish(); !done) return err("malformed request: " + done.error());
  // A length-prefixed string can hold a NUL, but a C file call would stop at it and open a
  // different, shorter path.
  if (q.path.find('\0') != std::string::npos || q.output_dir.find('\0') != std::string::npos)
    return err("malformed request: a path holding a NUL byte");
  return q;
}

// For a frame already held in one piece. The sizes must agree exactly: 12 payload bytes under a
// header that announces 10 are an error. read_header has made sure of kHeaderBytes, so the
// subtraction cannot wrap.
Result<Request> read_request_frame(std::string_view frame) {
  auto h = read_header(frame, kMaxRequestBytes);
  if (!h) return h.take_error();
  if (frame.size() - kHeaderBytes != h.value().length)
    return err("a frame of " + std::to_string(frame.size() - kHeaderBytes) + " payload bytes that announces " +
               std::to_string(h.value().length));
  return decode_request(h.value(), frame.substr(kHeaderBytes));
}

// The payload opens with the worker state byte, 1 meaning the worker should be retired. A value
// follows its two-byte job kind, and a failure's text follows directly; neither has a length in
// front, as the frame's length already bounds it.
std::string encode_reply(const Reply& a) {
  Writer w;
  w.u8(a.retire ? 1 : 0);
  switch (a.outcome) {
    case Outcome::Value:
      w.u16(static_cast<std::uint16_t>(a.kind));
      return frame(static_cast<std::uint16_t>(a.outcome), w.take() + a.value);
    case Outcome::Failed:
    case Outcome::Panicked:
      return frame(static_cast<std::uint16_t>(a.outcome), w.take() + a.text);
    // Leaves the switch for the return below, which sends the state byte alone.
    case Outcome::TimedOut:
      break;
  }
  return frame(static_cast<std::uint16_t>(Outcome::TimedOut), w.take());
}

Result<Reply> decode_reply(const Header& h, std::string_view payload) {
  if (h.kind < static_cast<std::uint16_t>(Outcome::Value) || h.kind > static_cast<std::uint16_t>(Outcome::TimedOut))
    return err("malformed reply: unknown outcome " + std::to_string(h.kind));
  Reply a;
  Reader r(payload);
  std::uint8_t state = 0;
  if (!r.u8(state)) return err("malformed reply: no worker state");
  if (state > 1) return err("malformed reply: a worker state of " + std::to_string(state));
  a.retire = state == 1;
  // Cannot go out of range: reading the state byte has shown that the payload holds at least one
  // byte.
  const std::string_view rest = payload.substr(1);
  switch (h.kind) {
    case static_cast<std::uint16_t>(Outcome::Value): {
      std::uint16_t kind = 0;
      if (!r.u16(kind) || kind < 1 || kind > kJobKinds) return err("malformed reply: no job kind");
      a.outcome = Outcome::Value;
      a.kind = static_cast<JobKind>(kind);
      // Skips the two bytes of the job kind, so a payload of 103 bytes yields a value of 100. The
      // value stays encoded here; a.kind tells which decode function fits it.
      a.value.assign(rest.substr(2));
      return a;
    }
    case static_cast<std::uint16_t>(Outcome::Failed):
    case static_cast<std::uint16_t>(Outcome::Panicked):
      a.outcome = static_cast<Outcome>(h.kind);
      a.text.assign(rest);
      return a;
    case static_cast<std::uint16_t>(Outcome::TimedOut):
      if (!rest.empty()) return err("malformed reply: a time-out with a payload");
      a.outcome = Outcome::TimedOut;
      return a;
  }
  return err("malformed reply: unknown outcome " + std::to_string(h.kind));
}

// Collects one frame into buffer_. Waiting keeps the bytes received so far, and the next call goes
// on from there. After Frame, the header and payload stay in place until the next call, which
// clears them first, so a caller must be done with them by then.
FrameReader::Status FrameReader::read(std::optional<std::chrono::milliseconds> wait) {
  using clock = std::chrono::steady_clock;
  if (frame_ready_) {
    buffer_.clear();
    pending_.reset();
    frame_ready_ = false;
  }
  // Fixed once for the whole call, so a sender trickling in single bytes cannot extend the wait
  // with each one. Without a wait the deadline is not consulted.
  const auto deadline = wait ? clock::now() + *wait : clock::time_point::max();
  for (;;) {
    // pending_ marks a header that is already parsed, so it is parsed once per frame even when the
    // payload takes many reads.
    if (!pending_ && buffer_.size() >= kHeaderBytes) {
      auto h = read_header(buffer_, max_payload_);
      if (!h) {
        error_ = h.error();
        return Status::Failed;
      }
      pending_ = h.value();
      // Comes after read_header has held the length against max_payload_, so a header cannot ask
      // for more memory than that.
      buffer_.reserve(kHeaderBytes + pending_->length);
    }
    // Until the header is known, only its own bytes are asked for, and afterwards only the rest of
    // this frame, so nothing of the next frame is read early. With an empty payload the header
    // alone completes the frame.
    const std::size_t want = pending_ ? kHeaderBytes + pending_->length : kHeaderBytes;
    if (buffer_.size() >= want) {
      header_ = *pending_;
      frame_ready_ = true;
      return Status::Frame;
    }
    std::optional<std::chrono::milliseconds> left;
    if (wait) {
      left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      // The deadline may pass between two reads; the remaining time is then zero rather than
      // negative.
      if (left->count() < 0) left = std::chrono::milliseconds(0);
    }
    // At most 1 MiB a read, so the resize below zero-fills a piece at a time: a payload of 2.5 MiB
    // takes at least three reads.
    const std::size_t room = std::min<std::size_t>(want - buffer_.size(), 1 << 20);
    const std::size_t had = buffer_.size();
    buffer_.resize(had + room);
    auto got = in_.read_some(buffer_.data() + had, room, left);
    // Cuts off the part of the room that was not filled. It must happen before any return below,
    // because the size of buffer_ is the record of how much has arrived.
    buffer_.resize(had + (got.status == platform::process::PipeEnd::ReadStatus::Data ? got.bytes : 0));
    switch (got.status) {
      case platform::process::PipeEnd::ReadStatus::Data:
        break;
      case platform::process::PipeEnd::ReadStatus::TimedOut:
        return Status::Waiting;
      case platform::process::PipeEnd::ReadStatus::EndOfFile:
        // An end between frames is a normal close; once part of a header or payload has arrived,
        // it is an error.
        if (buffer_.empty()) return Status::End;
        error_ = "the input ended inside a frame";
        return Status::Failed;
      case platform::process::PipeEnd::ReadStatus::Failed:
        error_ = std::strerror(got.error);
        return Status::Failed;
    }
  }
}

platform::Result<void> write_frame(platform::process::PipeEnd& out, const std::string& frame) {
  return out.write_all(frame);
}

// A snapshot of this process's settings for a request to carry.
Surroundings current_surroundings() {
  Surroundings s;
  std::error_code ec;
  // The error_code form does not throw when the current directory cannot be determined;
  // working_dir then keeps its default.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) s.working_dir = cwd.string();
  s.pdfium_resource_dir = path_text(paths::pdfium_resource_dir());
  s.onnx_resource_dir = path_text(platform::onnx::resource_dir());
  s.app_data_dir = path_text(app::get_app_data_dir());
  // Adds an entry for an unset variable too, which keeps the positions in step with the names and
  // the count at what get_surroundings expects.
  for (const char* name : kForwardedVariables) s.variables.push_back(env_text(name));
  return s;
}

// ------------------------------------------------------------ values

std::string encode_value(const hybrid::LibraryPageTexts& v) {
  Writer w;
  put(w, v.pages);
  // plain_pages can hold an error of its own while the rest is good, so the flag says whether a
  // list of texts or an error text comes next.
  w.u8(v.plain_pages.ok() ? 1 : 0);
  if (v.plain_pages.ok()) {
    put(w, v.plain_pages.value());
  } else {
    w.bytes(v.plain_pages.error());
  }
  put(w, v.first_page_title);
  return w.take();
}

Result<hybrid::LibraryPageTexts> decode_library_page_texts(std::string_view bytes) {
  return decode_with<hybrid::LibraryPageTexts>(bytes, [](Reader& r, hybrid::LibraryPageTexts& v) {
    // Read only after flag has succeeded. The early returns need no message, since the reader
    // already holds the reason.
    bool plain_ok;
    if (!get(r, v.pages) || !r.flag(plain_ok)) return;
    if (plain_ok) {
      std::vector<std::string> plain;
      if (!get(r, plain)) return;
      v.plain_pages = std::move(plain);
    } else {
      std::string why;
      if (!r.bytes(why)) return;
      v.plain_pages = platform::err(std::move(why));
    }
    get(r, v.first_page_title);
  });
}

std::string encode_value(const hybrid::HybridTextExtraction& v) {
  Writer w;
  put(w, v.pages);
  put(w, v.warnings);
  // Written as 64 bits so that the width on the wire does not depend on the type of the counter.
  w.u64(v.ocr_regions_checked);
  w.u64(v.ocr_regions_used);
  return w.take();
}

Result<hybrid::HybridTextExtraction> decode_hybrid_extraction(std::string_view bytes) {
  return decode_with<hybrid::HybridTextExtraction>(bytes, [](Reader& r, hybrid::HybridTextExtraction& v) {
    (void)(get(r, v.pages) && get(r, v.warnings) && r.u64(v.ocr_regions_checked) && r.u64(v.ocr_regions_used));
  });
}

std::string encode_value(const std::vector<std::string>& v) {
  Writer w;
  put(w, v);
  return w.take();
}

Result<std::vector<std::string>> decode_page_texts(std::string_view bytes) {
  return decode_with<std::vector<std::string>>(bytes, [](Reader& r, std::vector<std::string>& v) { get(r, v); });
}

std::string encode_value(const utils::pdf::PdfDocumentInfo& v) {
  Writer w;
  put(w, v.info.title);
  put(w, v.info.author);
  put(w, v.info.subject);
  put(w, v.page_count);
  return w.take();
}

Result<utils::pdf::PdfDocumentInfo> decode_document_info(std::string_view bytes) {
  return decode_with<utils::pdf::PdfDocumentInfo>(bytes, [](Reader& r, utils::pdf::PdfDocumentInfo& v) {
    (void)(get(r, v.info.title) && get(r, v.info.author) && get(r, v.info.subject) && get(r, v.page_count));
  });
}

// Keeps a length in front although the text is the whole value, so that a cut-off value is noticed
// when decoded.
std::string encode_value(const std::string& v) {
  Writer w;
  w.bytes(v);
  return w.take();
}

Result<std::string> decode_text(std::string_view bytes) {
  return decode_with<std::string>(bytes, [](Reader& r, std::string& v) { r.bytes(v); });
}

std::string encode_value(std::uint32_t v) {
  Writer w;
  w.u32(v);
  return w.take();
}

Result<std::uint32_t> decode_count(std::string_view bytes) {
  return decode_with<std::uint32_t>(bytes, [](Reader& r, std::uint32_t& v) { r.u32(v); });
}

// The sizes go ahead of the pixels, which are sent as one block of raw bytes instead of item by
// item.
std::string encode_value(const render::PageBitmap& v) {
  Writer w;
  w.u32(v.page);
  w.u32(v.width);
  w.u32(v.height);
  w.bytes(std::string_view(reinterpret_cast<const char*>(v.rgba.data()), v.rgba.size()));
  return w.take();
}

Result<render::PageBitmap> decode_bitmap(std::string_view bytes) {
  return decode_with<render::PageBitmap>(bytes, [](Reader& r, render::PageBitmap& v) {
    std::string pixels;
    if (!(r.u32(v.page) && r.u32(v.width) && r.u32(v.height) && r.bytes(pixels))) return;
    // Four bytes a pixel, so 2 by 3 needs 24. The cast makes the product 64 bits wide: 65536 by
    // 65536 counts as 17179869184 bytes, where 32 bits would wrap to 0 and match an empty block.
    if (static_cast<std::uint64_t>(v.width) * v.height * 4 != pixels.size()) {
      r.fail("a bitmap whose size does not match its pixels");
      return;
    }
    v.rgba.assign(pixels.begin(), pixels.end());
  });
}

std::string encode_value(const std::vector<std::uint32_t>& v) {
  Writer w;
  put(w, v);
  return w.take();
}

Result<std::vector<std::uint32_t>> decode_page_numbers(std::string_view bytes) {
  return decode_with<std::vector<std::uint32_t>>(bytes, [](Reader& r, std::vector<std::uint32_t>& v) { get(r, v); });
}

// The three lists of boxes and then the notes; decode_page_figures reads them back in this order.
std::string encode_value(const figures::LayoutFiguresResult& v) {
  Writer w;
  put(w, v.figures);
  put(w, v.tables);
  put(w, v.formulas);
  put(w, v.notes);
  return w.take();
}

Result<figures::LayoutFiguresResult> decode_page_figures(std::string_view bytes) {
  return decode_with<figures::LayoutFiguresResult>(bytes, [](Reader& r, figures::LayoutFiguresResult& v) {
    (void)(get(r, v.figures) && get(r, v.tables) && get(r, v.formulas) && get(r, v.notes));
  });
}

std::string encode_value(const std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>& v) {
  Writer w;
  put(w, v);
  return w.take();
}

Result<std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>> decode_vector_rects(std::string_view bytes) {
  using Rects = std::vector<utils::pdf_figure_placements::PdfVectorFigureRect>;
  return decode_with<Rects>(bytes, [](Reader& r, Rects& v) { get(r, v); });
}

}  // namespace pdf_import::worker::protocol
