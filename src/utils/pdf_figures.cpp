/*
 * Extracts the embedded raster images of a PDF into a folder as PNG files and lists them in a JSON
 * manifest. A run empties the folder, looks up the XObject dictionary of each page, and makes two
 * passes that share one RunState of seen images, refusals and time limit. The first pass saves
 * images that meet strict size gates; the second gives a page left without a figure its largest
 * mid-sized image from inside a Form. Each image goes from size gate to fingerprint, decoding,
 * colour conversion and PNG. The manifest is written last, after the records are sorted, so a run
 * that fails earlier leaves none.
 */
#include "utils/pdf_figures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "platform/fs.h"
#include "platform/image_codec.h"
#include "platform/json.h"
#include "platform/zlib.h"
#include "utils/atomic_write.h"
#include "utils/pdf.h"

namespace utils::pdf_figures {

using platform::err;
using platform::Result;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using platform::json::Value;
using platform::pdf_objects::Kind;

// ------------------------------------------------------------ manifest

void write_json(std::string& out, const FigureRecord& r) {
  // Width and height are left out of the object when absent, while the other keys are always
  // written. decode_json mirrors this: it reads those two as optional and the rest as required.
  ObjectWriter(out)
      .field("id", r.id)
      .field("page", r.page)
      .field("file", r.file)
      .omittable("width", r.width)
      .omittable("height", r.height)
      .field("mime", r.mime)
      .end();
}

void write_json(std::string& out, const Manifest& m) {
  ObjectWriter(out).field("version", m.version).field("document_id", m.document_id).field("figures", m.figures).end();
}

// The unnamed pointer only selects the overload, since C++ cannot overload on the return type
// alone. The numbers passed to required and optional are positions in the name list given to the
// reader, so a key added in the middle of that list shifts the ones after it.
Result<FigureRecord> decode_json(const Value& v, FigureRecord*) {
  RecordReader r("struct FigureRecord", {"id", "page", "file", "width", "height", "mime"});
  VORELLE_TRY(r.read(v));
  FigureRecord f;
  VORELLE_TRY(r.required(0, f.id));
  VORELLE_TRY(r.required(1, f.page));
  VORELLE_TRY(r.required(2, f.file));
  VORELLE_TRY(r.optional(3, f.width));
  VORELLE_TRY(r.optional(4, f.height));
  VORELLE_TRY(r.required(5, f.mime));
  return f;
}

Result<Manifest> decode_json(const Value& v, Manifest*) {
  RecordReader r("struct Manifest", {"version", "document_id", "figures"});
  VORELLE_TRY(r.read(v));
  Manifest m;
  VORELLE_TRY(r.required(0, m.version));
  VORELLE_TRY(r.required(1, m.document_id));
  VORELLE_TRY(r.required(2, m.figures));
  return m;
}

// Pretty text is made by writing the compact form, parsing it back and printing the parsed value.
// If the parse fails, the compact text is returned, so the caller gets a manifest either way.
std::string manifest_json(const Manifest& m) {
  std::string compact;
  write_json(compact, m);
  auto v = platform::json::parse(compact);
  return v ? platform::json::to_pretty(v.value()) : compact;
}

Result<Manifest> parse_manifest(std::string_view text) { return platform::json::decode_text<Manifest>(text); }

// A file that cannot be read returns the file system's error; a file that reads but does not
// decode returns the decoder's. No size limit is applied to the manifest.
Result<Manifest> load_manifest(const std::filesystem::path& path) {
  auto text = platform::fs::read_text_file(path, platform::fs::kNoSizeLimit);
  if (!text) return text.take_error();
  return parse_manifest(text.value());
}

// ------------------------------------------------------------ image streams

namespace {

bool direct_int(const Object& o) { return !o.is_reference() && o.kind() == Kind::Integer; }
std::uint32_t low32(const Object& o) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(o.as_int())); }

// A number stored by reference counts as absent, so callers fall back to their defaults. The value
// keeps its low 32 bits: -1 becomes 4294967295 rather than an error.
std::optional<std::uint32_t> direct_u32(const Object& o) {
  if (!direct_int(o)) return std::nullopt;
  return low32(o);
}

bool any_of_names(const std::vector<std::string>& filters, std::initializer_list<const char*> names) {
  for (const std::string& f : filters)
    for (const char* n : names)
      if (f == n) return true;
  return false;
}

// The parameter dictionary of a single-filter stream.
std::optional<Object> decode_params(const Object& stream) {
  // DecodeParms wins over the short key DP when both are present. In an array the first dictionary
  // is taken whatever its position, which fits because decode_content accepts a single filter
  // only.
  Object p = stream.has_key("DecodeParms") ? stream.get("DecodeParms") : stream.get("DP");
  if (p.is_dictionary()) return p;
  if (p.is_array()) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      Object e = p.at(i);
      if (e.is_dictionary()) return e;
    }
  }
  return std::nullopt;
}

Result<std::size_t> row_bytes(const PredictorParams& p) {
  // Bits are rounded up to whole bytes: 3 colours of 8 bits over 100 columns are 2400 bits, or 300
  // bytes. Both callers have already checked that a component has 8 bits.
  const std::uint64_t bits = std::uint64_t{p.colors} * p.bits_per_component * p.columns;
  if (bits > std::numeric_limits<std::uint32_t>::max()) return err("row byte calculation overflow");
  return static_cast<std::size_t>((bits + 7) / 8);
}

// Picks whichever of left (a), up (b) and upper left (c) lies nearest to a + b - c. With a=10,
// b=20, c=15 the estimate is 15, the distances are 5, 5 and 0, and c is chosen. Ties must go to a,
// then b, then c, because the encoder broke them in that order; another order would corrupt the
// rest of the image.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

}  // namespace

// A Filter held by reference gives an empty chain, the same as no filter at all. Content with an
// empty chain is then taken as raw samples, or as a JPEG when it begins with FF D8. Array entries
// that are references or not names are skipped.
std::vector<std::string> filter_chain(const Object& stream) {
  Object f = stream.get("Filter");
  std::vector<std::string> out;
  if (f.is_reference()) return out;
  if (f.is_name()) {
    out.push_back(f.name());
  } else if (f.is_array()) {
    for (std::size_t i = 0; i < f.size(); ++i) {
      Object e = f.at(i);
      if (!e.is_reference() && e.is_name()) out.push_back(e.name());
    }
  }
  return out;
}

bool is_dct(const std::vector<std::string>& f) { return any_of_names(f, {"DCTDecode", "DCT"}); }
bool is_flate(const std::vector<std::string>& f) { return any_of_names(f, {"FlateDecode", "Fl"}); }
bool is_ccitt_fax(const std::vector<std::string>& f) { return any_of_names(f, {"CCITTFaxDecode"}); }

Result<std::string> undo_predictor(std::string data, const PredictorParams& p) {
  if (p.predictor == 1) return data;
  // Distance in bytes between a sample and the same component of the pixel to its left: 3 for
  // 8-bit RGB, 4 for CMYK. It is at least 1, so a byte never predicts from itself.
  const std::size_t bpp =
      std::max<std::size_t>(1, (static_cast<std::size_t>(p.colors) * p.bits_per_component + 7) / 8);
  if (p.predictor == 2) {
    if (p.bits_per_component != 8)
      return err("unsupported TIFF predictor bits_per_component " + std::to_string(p.bits_per_component));
    auto rl = row_bytes(p);
    if (!rl) return rl.take_error();
    const std::size_t row = rl.value();
    // A row length of 0, as from zero colours or columns, is refused before the remainder is
    // taken, which would otherwise divide by zero. A payload that is not a whole number of rows is
    // refused too.
    if (row == 0 || data.size() % row != 0)
      return err("invalid TIFF predictor payload len=" + std::to_string(data.size()) + " row_len=" + std::to_string(row));
    auto* b = reinterpret_cast<unsigned char*>(data.data());
    // Works in place from left to right, so each byte adds a neighbour that is already restored.
    // For RGB the row 10 20 30 1 1 1 becomes 10 20 30 11 21 31. The first pixel of a row stays as
    // it is, and nothing carries over from the row above.
    for (std::size_t start = 0; start < data.size(); start += row)
      for (std::size_t i = bpp; i < row; ++i) b[start + i] = static_cast<unsigned char>(b[start + i] + b[start + i - bpp]);
    return data;
  }
  // Values 10 to 15 are handled alike because each row names its own filter in a leading byte.
  // Encoded rows are therefore one byte longer than decoded ones: 301 against 300 for 100 RGB
  // pixels.
  if (p.predictor >= 10 && p.predictor <= 15) {
    if (p.bits_per_component != 8)
      return err("unsupported PNG predictor bits_per_component " + std::to_string(p.bits_per_component));
    auto rl = row_bytes(p);
    if (!rl) return rl.take_error();
    const std::size_t row = rl.value(), encoded = row + 1;
    if (row == 0 || data.size() % encoded != 0)
      return err("invalid PNG predictor payload len=" + std::to_string(data.size()) +
                 " encoded_row_len=" + std::to_string(encoded));
    const std::size_t rows = data.size() / encoded;
    std::string out(rows * row, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t r = 0; r < rows; ++r) {
      const unsigned type = in[r * encoded];
      const unsigned char* src = in + r * encoded + 1;
      unsigned char* cur = o + r * row;
      const unsigned char* up = r == 0 ? nullptr : o + (r - 1) * row;
      for (std::size_t i = 0; i < row; ++i) {
        // The neighbours come from the output already restored, not from the encoded input. Those
        // outside the image, left of the first pixel or above the first row, count as 0.
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = up ? up[i] : 0;
        const int c = (up && i >= bpp) ? up[i - bpp] : 0;
        int v = src[i];
        switch (type) {
          case 0: break;
          case 1: v += a; break;
          case 2: v += b; break;
          case 3: v += (a + b) / 2; break;
          case 4: v += paeth(a, b, c); break;
          default: return err("unsupported PNG predictor filter " + std::to_string(type));
        }
        // The sum wraps modulo 256, as the filters require: 250 + 10 is stored as 4.
        cur[i] = static_cast<unsigned char>(v);
      }
    }
    return out;
  }
  return err("unsupported predictor " + std::to_string(p.predictor));
}

namespace {

// An image's encoded content, read only when neither its declared length
// nor its actual length passes the limit, and never further than the limit.
Result<std::string> encoded_content(const Object& stream) {
  Object declared = stream.get("Length");
  if (declared.kind() == Kind::Integer && declared.as_int() > static_cast<std::int64_t>(kMaxEncodedStreamBytes))
    return err("stream too large");
  auto raw = stream.raw_stream_bytes(kMaxEncodedStreamBytes);
  // The reader's error for passing the limit is recognised by the start of its text and turned
  // into the same message as an oversized declared length. The two texts have to stay in step.
  if (!raw) return raw.error().rfind("stream data longer than ", 0) == 0 ? err("stream too large") : raw.take_error();
  return raw;
}

// The bytes for the PNG writers from content that encoded_content read.
Result<std::string> decode_content(const Object& stream, std::string content, std::uint8_t components,
                                   std::uint8_t bits_per_component, std::optional<std::uint32_t> width) {
  const std::vector<std::string> filters = filter_chain(stream);
  // Unfiltered, JPEG and fax content is returned as it stands; JPEG and fax are decoded later by
  // the code that writes the PNG. Only Flate is undone here, and a chain of two or more filters is
  // an error.
  if (filters.empty()) return content;
  if (filters.size() != 1 || !(is_dct(filters) || is_ccitt_fax(filters) || is_flate(filters)))
    return err("unsupported filter chain");
  if (!is_flate(filters)) return content;
  auto inflated = platform::zlib::inflate(content, kMaxInflatedBytes);
  if (!inflated) return err("zlib: " + inflated.error());
  std::optional<Object> params = decode_params(stream);
  if (!params) return inflated;
  PredictorParams p;
  // Parameters that are missing or held by reference fall back to the image's own component count,
  // bit depth and width. Predictor falls back to 1, which leaves the inflated bytes unchanged.
  p.predictor = direct_u32(params->get("Predictor")).value_or(1);
  p.colors = direct_u32(params->get("Colors")).value_or(components);
  p.bits_per_component = direct_u32(params->get("BitsPerComponent")).value_or(std::max<std::uint32_t>(bits_per_component, 1));
  p.columns = direct_u32(params->get("Columns")).value_or(width.value_or(1));
  return undo_predictor(std::move(inflated).value(), p);
}

}  // namespace

Result<std::string> extract_stream_bytes(const Object& stream, std::uint8_t components,
                                         std::uint8_t bits_per_component, std::optional<std::uint32_t> width) {
  auto content = encoded_content(stream);
  if (!content) return content.take_error();
  return decode_content(stream, std::move(content).value(), components, bits_per_component, width);
}

// ------------------------------------------------------------ samples to PNG

namespace {

std::uint8_t components_of_name(const std::string& n) {
  if (n == "DeviceGray") return 1;
  if (n == "DeviceCMYK") return 4;
  return 3;
}

// The tolerance is far below half a sample step (about 0.002), so a range treated as identity
// could not have changed an 8-bit value.
bool is_identity(const std::pair<float, float>& r) {
  return std::fabs(r.first) < 0.0001f && std::fabs(r.second - 1.0f) < 0.0001f;
}

// Writes the bytes to a new file at `path`; the file system's text on failure.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = platform::fs::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return err(platform::fs::os_error_text(errno));
  // The descriptor is closed even after a failed write, and the first error is the one reported: a
  // close error counts only when the write itself succeeded.
  int e = platform::fs::write_all(fd, bytes);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return err(platform::fs::os_error_text(e));
  return {};
}

Result<void> write_png(const std::filesystem::path& path, const std::uint8_t* samples, std::uint32_t width,
                       std::uint32_t height, std::uint8_t channels) {
  auto png = platform::image::encode_png_samples(samples, width, height, channels);
  if (!png) return png.take_error();
  return write_file(path, png.value());
}

// CMYK samples to RGB by one of the two rules.
template <class Rule>
std::vector<std::uint8_t> cmyk_to_rgb(const std::uint8_t* in, std::size_t pixels, Rule rule) {
  // Reads four bytes and writes three for each pixel, pairing each ink with the black value. The
  // caller must have made sure that the input holds pixels × 4 bytes.
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i, in += 4) {
    const unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    rgb[i * 3] = rule(c, k);
    rgb[i * 3 + 1] = rule(m, k);
    rgb[i * 3 + 2] = rule(y, k);
  }
  return rgb;
}

}  // namespace

// Names other than DeviceGray and DeviceCMYK count as 3 components, and so does a colour space
// that is missing or held by reference. An array goes by its first name, so one that starts with
// ICCBased also counts as 3 whatever its profile holds.
std::uint8_t colorspace_components(const Object& image) {
  Object cs = image.get("ColorSpace");
  if (cs.is_reference()) return 3;
  if (cs.is_name()) return components_of_name(cs.name());
  if (cs.is_array() && cs.size() > 0) {
    Object first = cs.at(0);
    if (!first.is_reference() && first.is_name()) return components_of_name(first.name());
  }
  return 3;
}

// Reads the array as low/high pairs, dropping an odd last entry and pairs that are not numbers. A
// single pair serves all components: [1 0] with 4 components gives four inverted ranges. Any other
// mismatch, such as 3 pairs for 4 components, yields nothing, and the samples are then used as
// stored.
std::optional<DecodeRanges> decode_ranges(const Object& image, std::uint8_t components) {
  Object d = image.get("Decode");
  if (d.is_reference() || !d.is_array() || d.size() < 2) return std::nullopt;
  DecodeRanges pairs;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
    Object lo = d.at(i), hi = d.at(i + 1);
    if (lo.is_number() && hi.is_number())
      pairs.emplace_back(static_cast<float>(lo.as_number()), static_cast<float>(hi.as_number()));
  }
  if (pairs.empty()) return std::nullopt;
  if (pairs.size() == 1 && components > 1) return DecodeRanges(components, pairs[0]);
  if (pairs.size() != components) return std::nullopt;
  return pairs;
}

// Returns true only when the samples were mapped. The CMYK branch of save_decoded_jpeg_as_png
// depends on this to choose its conversion, so an identity Decode has to report false. An empty
// range list also counts as identity.
bool apply_decode_to_samples(std::string& samples, std::uint8_t components, const DecodeRanges& ranges) {
  if (components == 0 || std::all_of(ranges.begin(), ranges.end(), is_identity)) return false;
  // One table per component; a component without a range keeps its samples.
  std::vector<std::array<std::uint8_t, 256>> tables(components);
  for (std::size_t c = 0; c < components; ++c) {
    for (int s = 0; s < 256; ++s) {
      if (c >= ranges.size()) {
        tables[c][s] = static_cast<std::uint8_t>(s);
        continue;
      }
      // Sample 0..255 is spread over lo..hi, clamped to 0..1 and scaled back. With the range 1 0,
      // sample 51 gives 1 - 51/255 = 0.8 and is stored as 204.
      const float lo = ranges[c].first, hi = ranges[c].second;
      float v = lo + (hi - lo) * static_cast<float>(s) / 255.0f;
      v = std::clamp(v, 0.0f, 1.0f);
      tables[c][s] = static_cast<std::uint8_t>(std::min(255.0f, std::round(v * 255.0f)));
    }
  }
  auto* b = reinterpret_cast<std::uint8_t*>(samples.data());
  // Samples are interleaved, so the table index steps with each byte and returns to 0 after the
  // last component.
  for (std::size_t i = 0, c = 0; i < samples.size(); ++i, c = c + 1 == components ? 0 : c + 1) b[i] = tables[c][b[i]];
  return true;
}

Result<void> try_save_png_rgb(const std::filesystem::path& path, std::string_view samples, std::uint32_t width,
                              std::uint32_t height, std::uint8_t components) {
  // The expected size stays at the largest 64-bit value when the product would overflow, so the
  // length check below fails instead of passing on a wrapped number. Zero components skips the
  // division and ends in the unsupported error. Bytes beyond the expected size are ignored.
  std::uint64_t expected = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t px = std::uint64_t{width} * height;
  if (components == 0 || px <= std::numeric_limits<std::uint64_t>::max() / components) expected = px * components;
  if (samples.size() < expected)
    return err("raw size " + std::to_string(samples.size()) + " < expected " + std::to_string(expected));
  const auto* s = reinterpret_cast<const std::uint8_t*>(samples.data());
  if (components == 1 || components == 3) return write_png(path, s, width, height, components);
  if (components == 4) {
    // Here 0 means no ink, so light is what both the ink and black let through. Adding 127 rounds
    // to nearest: ink 0 with black 51 gives (204 × 255 + 127) / 255 = 204.
    auto rgb = cmyk_to_rgb(s, static_cast<std::size_t>(px), [](unsigned v, unsigned k) {
      return static_cast<std::uint8_t>(((255 - k) * (255 - v) + 127) / 255);
    });
    return write_png(path, rgb.data(), width, height, 3);
  }
  return err("unsupported components " + std::to_string(components));
}

Result<std::pair<std::uint32_t, std::uint32_t>> save_decoded_jpeg_as_png(const std::filesystem::path& path,
                                                                         std::string_view jpeg,
                                                                         std::optional<std::uint32_t> width,
                                                                         std::optional<std::uint32_t> height,
                                                                         const std::optional<DecodeRanges>& ranges) {
  auto decoded = platform::image::decode_jpeg_samples(jpeg);
  if (!decoded) {
    // An unsupported pixel format keeps its own message; other decoder errors get the "decode
    // jpeg" prefix. The two checks below use the same wording for formats that decode but cannot
    // be written.
    if (decoded.error().rfind("unsupported jpeg pixel format ", 0) == 0) return decoded.take_error();
    return err("decode jpeg: " + decoded.error());
  }
  platform::image::JpegSamples j = std::move(decoded).value();
  if (j.components == 1 && j.precision > 8) return err("unsupported jpeg pixel format L16");
  if (j.components != 1 && j.components != 3 && j.components != 4)
    return err("unsupported jpeg pixel format components " + std::to_string(j.components));
  std::string samples(reinterpret_cast<const char*>(j.samples.data()), j.samples.size());
  // The decoder's buffer is released once copied, so mapping and PNG encoding do not hold the
  // samples twice.
  j.samples.clear();
  j.samples.shrink_to_fit();
  const bool mapped = ranges && apply_decode_to_samples(samples, j.components, *ranges);
  const auto* s = reinterpret_cast<const std::uint8_t*>(samples.data());
  Result<void> written = [&]() -> Result<void> {
    if (j.components != 4) return write_png(path, s, j.width, j.height, j.components);
    // A CMYK JPEG as Adobe writes it holds its inks inverted. A PDF that
    // says so with a Decode array (1 0 for each ink) has turned them into ink
    // amounts above, which convert as raw CMYK does; without one the decoded
    // values are taken as the inverted inks they usually are.
    if (mapped) return try_save_png_rgb(path, samples, j.width, j.height, 4);
    // In inverted inks 255 means no ink, so the product of ink and black is already the light that
    // remains: 255 with black 204 gives 204, and a black of 0 gives 0.
    auto rgb = cmyk_to_rgb(s, std::size_t{j.width} * j.height,
                           [](unsigned v, unsigned k) { return static_cast<std::uint8_t>((v * k + 127) / 255); });
    return write_png(path, rgb.data(), j.width, j.height, 3);
  }();
  if (!written) return written.take_error();
  // The sizes declared by the PDF are reported when present, the decoded ones otherwise. The PNG
  // itself always has the decoded size.
  return std::make_pair(width.value_or(j.width), height.value_or(j.height));
}

std::optional<std::vector<std::uint8_t>> decode_ccitt_fax_to_luma(const Object& image, std::string_view data,
                                                                  std::uint32_t width, std::uint32_t height) {
  if (width > 65535 || height > 65535) return std::nullopt;
  bool black_is_1 = false;
  // The parameters stand alone or, as many writers put them, in an array
  // beside the filter's name.
  if (std::optional<Object> p = decode_params(image)) {
    Object b = p->get("BlackIs1");
    if (!b.is_reference() && b.kind() == Kind::Bool) black_is_1 = b.as_bool();
  }
  using platform::image::FaxCoding;
  std::optional<std::vector<std::uint8_t>> pels;
  // The codings are tried in turn and the first that decodes wins; the stream's parameters are
  // consulted only for BlackIs1. An image reported as too large ends the attempt at once, since
  // all three are given the same dimensions.
  for (FaxCoding coding : {FaxCoding::Group4, FaxCoding::Group3OneD, FaxCoding::Group3TwoD}) {
    auto r = platform::image::decode_ccitt_fax(data, width, height, coding);
    if (r) {
      pels = std::move(r).value();
      break;
    }
    if (r.error().rfind("image is too large", 0) == 0) return std::nullopt;
  }
  if (pels && black_is_1)
    for (std::uint8_t& v : *pels) v = static_cast<std::uint8_t>(255 - v);
  return pels;
}

// ------------------------------------------------------------ extraction

bool passes_size_gate(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height, ImageSizeGate gate) {
  // The shape rule comes first and holds for each gate: with a short side under 520, the long side
  // may be at most 3.4 times as long. 1800 × 500 (3.6) is refused, while 1800 × 520 goes on to its
  // gate. Testing for zero protects the division.
  if (width && height && *width != 0 && *height != 0) {
    const std::uint32_t small = std::min(*width, *height), large = std::max(*width, *height);
    if (small < 520 && static_cast<double>(large) / static_cast<double>(small) > 3.4) return false;
  }
  // With a dimension unknown, only a direct image may go on. A JPEG can then supply its own size,
  // whereas fax and raw samples are refused later for want of it.
  if (!width || !height) return gate == ImageSizeGate::Direct;
  const std::uint64_t w = *width, h = *height, area = w * h;
  const std::uint64_t small = std::min(w, h), large = std::max(w, h);
  switch (gate) {
    case ImageSizeGate::Direct:
      // Small direct images must also be oblong. With a long side below 193, 150 × 100 passes
      // because 600 > 500, and 120 × 100 fails because 480 is not. From 193 on, a short side of 64
      // is enough.
      if (large >= 193) return area >= 4096 && small >= 64;
      return small >= 64 && 4 * large > 5 * small && area >= 4096;
    case ImageSizeGate::Nested:
      return area >= 3'000'000 || small >= 1000;
    case ImageSizeGate::Relaxed:
      return area >= 650'000 && small >= 560;
  }
  return false;
}

// An FNV-1a style hash of the directly written dimensions and bit depth, parts of the encoded
// content and its length. It finds the same picture stored under several object numbers without
// decoding it. Colour space, filter and Decode are not part of it.
std::uint64_t content_fingerprint(const Object& image, std::string_view encoded) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto feed = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  auto feed_u64 = [&](std::uint64_t v) {
    char le[8];
    // Numbers are fed lowest byte first whatever the machine, so the hash does not depend on its
    // byte order.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    feed(std::string_view(le, 8));
  };
  for (const char* key : {"Width", "Height", "BitsPerComponent"}) {
    Object v = image.get(key);
    if (direct_int(v)) feed_u64(static_cast<std::uint64_t>(v.as_int()));
  }
  const std::size_t n = encoded.size(), head = std::min<std::size_t>(n, 32768);
  feed(encoded.substr(0, head));
  // The tail begins no earlier than the head ends, so no byte is fed twice. At 40000 bytes it
  // covers the remaining 7232; at 100000 it starts at 67232 and the 34464 bytes between are left
  // out. Streams that differ only there, with equal length and dimensions, count as the same
  // picture.
  const std::size_t tail = std::max<std::size_t>(32768, n >= 32768 ? n - 32768 : 0);
  if (tail < n) feed(encoded.substr(tail));
  feed_u64(n);
  return h;
}

namespace {

using ObjId = std::pair<int, int>;
using Clock = std::chrono::steady_clock;

// What both passes share during one run. Figures, seen objects and seen fingerprints only grow,
// and the kept refusals and the memos of the second pass rely on that.
struct RunState {
  const platform::pdf_objects::Document* doc = nullptr;
  std::filesystem::path out_dir;
  std::vector<FigureRecord> figures;
  std::set<ObjId> seen_objects;
  std::set<std::uint64_t> seen_fingerprints;
  // Number of images saved so far. It names the next one (the eighth image, saved for page 3, is
  // p3-7) and tells SecondPass when its kept picks are out of date.
  std::uint64_t counter = 0;
  // Pages for which the first pass saved something; the second pass leaves them alone.
  std::set<std::uint32_t> direct_pages, nested_pages;
  // Images a gate already refused. A refusal stands for the rest of the run
  // (the seen sets only grow), so an image that a thousand pages list is
  // read once, not a thousand times.
  std::set<std::pair<ObjId, ImageSizeGate>> refused;
  std::optional<Clock::time_point> deadline;
  bool deadline_passed = false;

  // Once passed, the limit stays passed and the clock is not read again. Walks can therefore stop
  // at any point with partial results: extract_pdf_figures_to_dir makes the same check at the end
  // and returns an error instead of using them.
  bool out_of_time() {
    if (!deadline_passed && deadline && Clock::now() >= *deadline) deadline_passed = true;
    return deadline_passed;
  }
};

// Hands the object back as given, so a reference stays a reference. page_xobjects needs that to
// tell an indirect dictionary, which has its own id, from one written inside another object.
std::optional<Object> resolve_dict(const Object& o) {
  if (o.is_dictionary()) return o;
  return std::nullopt;
}

// Where an XObject dictionary is written: the indirect object holding it,
// and which of its three places (the object itself, its /XObject entry, or
// its /Resources/XObject entry). Pages that share their resources share it.
struct DictPlace {
  ObjId object;
  int where = 0;
  auto operator<=>(const DictPlace&) const = default;
};

struct PageXObjects {
  Object dict;
  DictPlace place;
};

// The page's resource dictionary, its own or inherited: at most 64 objects
// up the page tree. `holder` is the object it was found in.
std::optional<Object> resources_for_page(const Object& page, Object& holder) {
  Object node = page;
  // The nearest Resources entry decides even if it is not a dictionary; the search does not climb
  // past it. The count also ends a Parent chain that loops.
  for (int i = 0; i < 64; ++i) {
    if (!node.is_dictionary()) return std::nullopt;
    if (node.has_key("Resources")) {
      holder = node;
      return resolve_dict(node.get("Resources"));
    }
    Object parent = node.get("Parent");
    if (!parent.is_reference()) return std::nullopt;
    node = parent;
  }
  return std::nullopt;
}

// The page's XObject dictionary and where it is written.
std::optional<PageXObjects> page_xobjects(const Object& page) {
  Object holder;
  std::optional<Object> resources = resources_for_page(page, holder);
  if (!resources) return std::nullopt;
  std::optional<Object> xobjects = resolve_dict(resources->get("XObject"));
  if (!xobjects) return std::nullopt;
  // Takes the innermost indirect object around the dictionary. When 500 pages inherit resources
  // written directly in one page tree node, all get that node's id with place 2, so the passes
  // treat them as one dictionary.
  const DictPlace place = xobjects->is_reference()   ? DictPlace{xobjects->id(), 0}
                          : resources->is_reference() ? DictPlace{resources->id(), 1}
                                                      : DictPlace{holder.id(), 2};
  return PageXObjects{std::move(*xobjects), place};
}

// The XObject dictionary of a Form's resources.
std::optional<Object> form_xobjects(const Object& form) {
  // Only the Form's own Resources count. A Form without them has nothing to walk, because the
  // page's dictionary is not used in their place.
  std::optional<Object> resources = resolve_dict(form.get("Resources"));
  if (!resources) return std::nullopt;
  return resolve_dict(resources->get("XObject"));
}

std::optional<FigureRecord> try_extract_image_stream(const Object& image, std::uint32_t page, ImageSizeGate gate,
                                                     RunState& st) {
  const ObjId id = image.id();
  // Refusals are kept per gate, so an image that was too small for the Nested gate can still be
  // tried with the Relaxed one. Seen objects are closed to all gates.
  if (st.seen_objects.count(id) > 0 || st.refused.count({id, gate}) > 0) return std::nullopt;
  // The lambda gathers the many ways to fail into one exit, where the refusal is recorded. On
  // success the caller adds the record to the figures and, in the first pass, marks the page.
  std::optional<FigureRecord> rec = [&]() -> std::optional<FigureRecord> {
    if (!image.is_stream()) return std::nullopt;
    Object subtype = image.get("Subtype");
    if (!subtype.is_name() || subtype.name() != "Image") return std::nullopt;
    Object mask = image.get("ImageMask");
    if (!mask.is_reference() && mask.kind() == Kind::Bool && mask.as_bool()) return std::nullopt;
    const std::optional<std::uint32_t> width = direct_u32(image.get("Width")),
                                       height = direct_u32(image.get("Height"));
    // The gate needs only the dictionary, so it runs before the stream is read; small icons cost
    // no read.
    if (!passes_size_gate(width, height, gate)) return std::nullopt;

    // One read serves the fingerprint and the decoding.
    auto encoded = encoded_content(image);
    if (!encoded) return std::nullopt;
    const std::uint64_t fingerprint = content_fingerprint(image, encoded.value());
    if (st.seen_fingerprints.count(fingerprint) > 0) return std::nullopt;

    const std::vector<std::string> filters = filter_chain(image);
    Object bpc_obj = image.get("BitsPerComponent");
    // A missing or indirect bit depth counts as 8. Other depths matter only for raw samples, which
    // are refused below, and as a default for the predictor.
    const std::uint8_t bpc = direct_int(bpc_obj) ? static_cast<std::uint8_t>(bpc_obj.as_int() & 0xFF) : 8;
    const std::uint8_t components = colorspace_components(image);
    const std::optional<DecodeRanges> ranges = decode_ranges(image, components);
    auto bytes = decode_content(image, std::move(encoded).value(), components, bpc, width);
    if (!bytes) return std::nullopt;

    FigureRecord r;
    r.id = "p" + std::to_string(page) + "-" + std::to_string(st.counter);
    r.page = page;
    r.file = r.id + ".png";
    const std::filesystem::path path = st.out_dir / r.file;

    const std::string& b = bytes.value();
    const bool jpeg_magic = b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
                            static_cast<unsigned char>(b[1]) == 0xD8;
    if (is_dct(filters) || (filters.empty() && jpeg_magic)) {
      auto size = save_decoded_jpeg_as_png(path, b, width, height, ranges);
      if (!size) {
        std::fprintf(stderr, "[pdf_figures] save decoded jpeg: %s\n", size.error().c_str());
        return std::nullopt;
      }
      r.width = size.value().first;
      r.height = size.value().second;
    } else if (filters.size() == 1 && is_ccitt_fax(filters)) {
      // The decoder has to be told the dimensions, since it takes them as arguments rather than
      // reporting them.
      if (!width || !height) return std::nullopt;
      auto pels = decode_ccitt_fax_to_luma(image, b, *width, *height);
      if (!pels) return std::nullopt;
      // A Decode array of [1 0] paints the fax's black as white on the page.
      if (std::optional<DecodeRanges> grey = decode_ranges(image, 1)) {
        std::string samples(pels->begin(), pels->end());
        if (apply_decode_to_samples(samples, 1, *grey)) pels->assign(samples.begin(), samples.end());
      }
      if (!write_png(path, pels->data(), *width, *height, 1)) return std::nullopt;
      r.width = width;
      r.height = height;
    } else if (filters.empty() || is_flate(filters)) {
      // Raw samples are used one byte per component, so other bit depths cannot be written this
      // way.
      if (!width || !height || bpc != 8) return std::nullopt;
      std::string samples = std::move(bytes).value();
      if (ranges) apply_decode_to_samples(samples, components, *ranges);
      if (!try_save_png_rgb(path, samples, *width, *height, components)) return std::nullopt;
      r.width = width;
      r.height = height;
    } else {
      return std::nullopt;
    }
    // Recorded only after the PNG is written, so an image that failed to decode or save does not
    // block another with the same fingerprint.
    st.seen_fingerprints.insert(fingerprint);
    return r;
  }();
  if (!rec) {
    st.refused.insert({id, gate});
    return std::nullopt;
  }
  // The counter and the seen objects change together. SecondPass compares the counter to learn
  // that the seen objects have grown, so an image saved without this step would leave stale picks
  // in use.
  ++st.counter;
  st.seen_objects.insert(id);
  return rec;
}

// An entry of an XObject dictionary that the walks follow: a reference to a
// stream whose Subtype is "Form" or "Image".
enum class EntryKind { Other, Form, Image };

// Entries written in place are passed over, so each Form or Image returned here has an object id,
// which the walks use as their key.
EntryKind entry_kind(const Object& value) {
  if (!value.is_reference() || !value.is_stream()) return EntryKind::Other;
  Object subtype = value.get("Subtype");
  if (!subtype.is_name()) return EntryKind::Other;
  const std::string name = subtype.name();
  if (name == "Form") return EntryKind::Form;
  if (name == "Image") return EntryKind::Image;
  return EntryKind::Other;
}

// The first pass: each image that passes its gate, in the order the file
// lists them, through Forms to a depth of 32.
//
// Walking a Form, or a page's dictionary, a second time in this pass can
// find nothing new: every image in it was tried with the same gate and is
// now seen or refused. So each is walked once for the whole document, again
// only when it is reached at a shallower depth (its deeper images were cut
// off by the depth limit). A chain of Forms that each list the next twice
// costs its length, not two to the power of it; a Form that lists itself is
// never entered again.
class FirstPass {
 public:
  explicit FirstPass(RunState& st) : st_(st) {}

  void page(const PageXObjects& xobjects, std::uint32_t page) {
    // The images of a shared dictionary are credited to the first page that lists it. Later pages
    // with the same dictionary get nothing in this pass and so stay open to the second.
    if (!pages_walked_.insert(xobjects.place).second) return;
    collect_images_from_xobjects(xobjects.dict, page, false, 0);
  }

 private:
  void collect_images_from_xobjects(const Object& xobjects, std::uint32_t page, bool nested, int depth) {
    if (depth > kMaxFormDepth) return;
    for (const std::string& key : xobjects.keys_in_stored_order()) {
      if (st_.figures.size() >= kMaxFigures || st_.out_of_time()) return;
      Object value = xobjects.get(key);
      switch (entry_kind(value)) {
        case EntryKind::Form: {
          const int inner = depth + 1;
          if (inner > kMaxFormDepth) break;
          // The depth is recorded before descending, so a Form that reaches itself finds an entry
          // at a smaller depth and stops. A Form first walked at depth 5 and met again at depth 2
          // is walked once more, since three further levels are now within the limit.
          auto [at, fresh] = forms_walked_.try_emplace(value.id(), inner);
          if (!fresh) {
            if (at->second <= inner) break;
            at->second = inner;
          }
          if (std::optional<Object> inner_xobjects = form_xobjects(value))
            collect_images_from_xobjects(*inner_xobjects, page, true, inner);
          break;
        }
        case EntryKind::Image: {
          // Images inside Forms face the far stricter Nested gate: an 800 × 600 image passes when
          // the page lists it directly and is refused when it sits in a Form.
          const ImageSizeGate gate = nested ? ImageSizeGate::Nested : ImageSizeGate::Direct;
          if (auto rec = try_extract_image_stream(value, page, gate, st_)) {
            (nested ? st_.nested_pages : st_.direct_pages).insert(page);
            st_.figures.push_back(std::move(*rec));
          }
          break;
        }
        case EntryKind::Other:
          break;
      }
    }
  }

  RunState& st_;
  std::set<DictPlace> pages_walked_;
  std::map<ObjId, int> forms_walked_;  // the shallowest depth each Form was walked at
};

struct Candidate {
  std::uint64_t area = 0;
  Object image;
};

// The later of two candidates in visiting order replaces the earlier only
// with a strictly larger area.
void keep_best(std::optional<Candidate>& best, const std::optional<Candidate>& next) {
  if (next && (!best || next->area > best->area)) best = next;
}

// The second pass's pick for a page: the largest nested image that the
// Nested gate refused and the Relaxed gate may take, the first of equal
// areas in visiting order.
//
// The pick of a dictionary changes only when an image is saved (the seen
// objects grow), so the pick of each Form and of each page's dictionary is
// kept until then and shared by every page that lists it. Like the first
// pass, a Form is entered again only at a shallower depth, and a Form being
// walked counts for nothing where it lists itself.
class SecondPass {
 public:
  explicit SecondPass(RunState& st) : st_(st) {}

  std::optional<Candidate> page(const PageXObjects& xobjects) {
    // A kept pick is valid only while the counter is unchanged. After a save the dictionary is
    // searched again, so an image just saved for one page is not offered to the next.
    Memo& m = pages_[xobjects.place];
    if (!m.valid || m.generation != st_.counter) {
      m = Memo{true, st_.counter, 0, find_best_relaxed_nested_image(xobjects.dict, false, 0)};
    }
    return m.best;
  }

 private:
  struct Memo {
    bool valid = false;
    std::uint64_t generation = 0;  // the figure counter the pick was made at
    int depth = 0;
    std::optional<Candidate> best;
  };

  std::optional<Candidate> find_best_relaxed_nested_image(const Object& xobjects, bool nested, int depth) {
    std::optional<Candidate> best;
    if (depth > kMaxFormDepth) return best;
    for (const std::string& key : xobjects.keys_in_stored_order()) {
      // The best so far may be incomplete here and may even be kept in a memo, which does no harm
      // because a passed deadline fails the whole run.
      if (st_.out_of_time()) return best;
      Object value = xobjects.get(key);
      switch (entry_kind(value)) {
        case EntryKind::Form: {
          const int inner = depth + 1;
          if (inner > kMaxFormDepth) break;
          Memo& m = forms_[value.id()];
          // Besides a new save, a shallower arrival makes the kept pick stale, since the earlier
          // walk may have been cut off by the depth limit.
          if (!m.valid || m.generation != st_.counter || m.depth > inner) {
            // Marked before the walk: a Form that lists itself finds no pick there.
            m = Memo{true, st_.counter, inner, std::nullopt};
            std::optional<Candidate> found;
            if (std::optional<Object> inner_xobjects = form_xobjects(value))
              found = find_best_relaxed_nested_image(*inner_xobjects, true, inner);
            forms_[value.id()].best = std::move(found);
          }
          keep_best(best, forms_[value.id()].best);
          break;
        }
        case EntryKind::Image:
          // Images listed directly by the page are left out, as the first pass already judged them
          // by the Direct gate.
          if (nested) keep_best(best, candidate(value));
          break;
        case EntryKind::Other:
          break;
      }
    }
    return best;
  }

  std::optional<Candidate> candidate(const Object& image) const {
    if (st_.seen_objects.count(image.id()) > 0) return std::nullopt;
    auto width = direct_u32(image.get("Width")), height = direct_u32(image.get("Height"));
    if (!width || !height) return std::nullopt;
    const std::uint64_t area = std::uint64_t{*width} * *height, small = std::min(*width, *height);
    // The bounds repeat those of the Nested and Relaxed gates in passes_size_gate and must change
    // with them. 1200 × 800 (960000, short side 800) qualifies; 2000 × 1500 does not, since it
    // reaches the 3000000 that the Nested gate accepts. The shape rule needs no test, because it
    // concerns short sides under 520.
    if (area < 3'000'000 && small < 1000 && area >= 650'000 && small >= 560) return Candidate{area, image};
    return std::nullopt;
  }

  RunState& st_;
  std::map<DictPlace, Memo> pages_;
  std::map<ObjId, Memo> forms_;
};

// The folders being filled now by this process: a second run for one of
// them waits, so two runs never remove each other's files.
class FolderGuard {
 public:
  explicit FolderGuard(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::unique_lock<std::mutex> lock(mutex());
    // The wait and the insert happen under one lock, so two waiting runs cannot both claim the
    // folder. Holders of different folders do not hold each other up.
    cv().wait(lock, [&] { return busy().count(dir_) == 0; });
    busy().insert(dir_);
  }
  ~FolderGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex());
      busy().erase(dir_);
    }
    // Wakes all waiters because they may be waiting for different folders; waking just one could
    // pick a run whose own folder is still busy.
    cv().notify_all();
  }
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;

 private:
  // Function-local statics are built on first use, and C++ makes that construction thread-safe, so
  // no global initialisation order matters.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::filesystem::path>& busy() {
    static std::set<std::filesystem::path> s;
    return s;
  }
  std::filesystem::path dir_;
};

std::filesystem::path folder_key(const std::filesystem::path& dir) {
  std::error_code ec;
  // Two spellings of a folder, such as figs and out/../figs, must give one key or the guard would
  // not see the clash. weakly_canonical also accepts a path whose last parts do not exist yet; if
  // it fails, a purely textual cleanup is used.
  std::filesystem::path abs = std::filesystem::weakly_canonical(dir, ec);
  if (ec) abs = std::filesystem::absolute(dir, ec).lexically_normal();
  return abs;
}

}  // namespace

Result<std::uint64_t> extract_pdf_figures_to_dir(const std::string& pdf_path, const std::filesystem::path& out_dir,
                                                 const std::string& document_id,
                                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Taken before the folder is removed and held until return, so another run in this process
  // cannot delete files while they are being written.
  FolderGuard guard(folder_key(out_dir));
  // The old folder goes before the PDF is loaded, so a document that fails to load leaves an empty
  // folder rather than the previous figures.
  if (int e = platform::fs::remove_tree(out_dir); e != 0) return err(platform::fs::os_error_text(e));
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) return err(platform::fs::os_error_text(ec));

  auto loaded = utils::pdf::load_pdf_document(pdf_path);
  if (!loaded) return loaded.take_error();
  const platform::pdf_objects::Document& doc = loaded.value();

  RunState st;
  st.doc = &doc;
  st.out_dir = out_dir;
  st.deadline = deadline;
  const std::vector<Object> pages = doc.pages();
  // The page's XObject dictionary, looked up once for both passes.
  std::vector<std::optional<PageXObjects>> page_xobjects_of(pages.size());
  for (std::size_t i = 0; i < pages.size() && !st.out_of_time(); ++i) page_xobjects_of[i] = page_xobjects(pages[i]);
  FirstPass first(st);
  for (std::size_t i = 0; i < pages.size() && st.figures.size() < kMaxFigures && !st.out_of_time(); ++i) {
    if (page_xobjects_of[i]) first.page(*page_xobjects_of[i], static_cast<std::uint32_t>(i + 1));
  }
  // Starts after the first pass has covered the pages, so images saved there are already among the
  // seen objects and cannot be picked again.
  SecondPass second(st);
  for (std::size_t i = 0; i < pages.size() && st.figures.size() < kMaxFigures && !st.out_of_time(); ++i) {
    const auto page = static_cast<std::uint32_t>(i + 1);
    // Adds at most one image to a page, and only to pages for which the first pass saved none.
    if (st.direct_pages.count(page) > 0 || st.nested_pages.count(page) > 0 || !page_xobjects_of[i]) continue;
    std::optional<Candidate> best = second.page(*page_xobjects_of[i]);
    if (!best) continue;
    if (auto rec = try_extract_image_stream(best->image, page, ImageSizeGate::Relaxed, st))
      st.figures.push_back(std::move(*rec));
  }
  // Running out of time is an error even when figures were saved: their PNG files stay in the
  // folder, but no manifest is written for them.
  if (st.out_of_time()) return err(kFiguresDeadlinePassed);
  // Needed because the second pass appends its figures after those of later pages. Within a page
  // the ids compare as text, so p3-10 comes before p3-9.
  std::stable_sort(st.figures.begin(), st.figures.end(), [](const FigureRecord& a, const FigureRecord& b) {
    if (a.page != b.page) return a.page < b.page;
    return a.id < b.id;
  });
  Manifest m;
  m.document_id = document_id;
  m.figures = std::move(st.figures);
  // The records were moved into the manifest above, so the count returned below is read from there
  // and not from the run state.
  if (auto written = utils::atomic_write::atomic_write(out_dir / kManifestName, manifest_json(m)); !written)
    return written.take_error();
  return static_cast<std::uint64_t>(m.figures.size());
}

}  // namespace utils::pdf_figures
