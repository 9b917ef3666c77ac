// Embedded figure extraction: stream bytes, samples to PNG, the gates, the
// walk over the page resources and the manifest.

#include "utils/pdf_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "figure_pdf.h"
#include "platform/image_codec.h"
#include "platform/pdf_objects.h"
#include "test_support.h"

namespace {

namespace pf = utils::pdf_figures;
namespace fs = std::filesystem;
using platform::pdf_objects::Document;
using platform::pdf_objects::Object;
using testing_support::figure_pdf;
using testing_support::flate;
using testing_support::image_object;
using testing_support::PageSpec;
using testing_support::TempDir;

// The first page's XObject `name` of a document made of the objects.
struct Loaded {
  Document doc;
  // Follows the page's own resource dictionary by name. The tests hold the Loaded in a local while
  // they use the object taken from it, so the document outlives it.
  Object xobject(const std::string& name) const {
    return doc.pages().at(0).get("Resources").get("XObject").get(name);
  }
};

// Extra objects are numbered after the catalog (1), the page tree (2) and the pages, so with n
// pages the first one is 3 + n. With the single page used here the image is object 4.
Loaded load_one_image(const std::string& image_obj) {
  auto doc = Document::load_bytes(figure_pdf({PageSpec{{{"Im0", 4}}}}, {image_obj}));
  // ASSERT_TRUE returns without a value and so cannot stand in a function that returns one;
  // EXPECT_TRUE records the loader's message instead.
  EXPECT_TRUE(doc.ok()) << doc.error();
  return Loaded{std::move(doc).value()};
}

// ------------------------------------------------------------ predictors

TEST(PdfFigurePredictor, UndoesTiffAndPngRows) {
  // PredictorParams are given as predictor, components, bits per component, columns. A TIFF row is
  // components times columns bytes, here 3 * 2 = 6; a PNG row has a filter byte in front, here 1 +
  // 2 = 3.
  struct Case {
    const char* what;
    pf::PredictorParams p;
    // Samples holding a zero byte are built with an explicit length, because a std::string made
    // from a bare literal ends at the first NUL.
    std::string in, out;
  };
  // The average row follows ff ff and holds zeros: (0 + 255) / 2 = 127 is 7f, then (127 + 255) / 2
  // = 191 is bf, where a sum kept in 8 bits would give 3f. In the Paeth row the byte above wins
  // both times: 10 + 1 = 0b and 20 + 1 = 15 hex.
  const Case cases[] = {
      {"tiff, 3 colours: each byte plus the one three back", {2, 3, 8, 2}, std::string("\x01\x02\x03\x01\x01\x01", 6),
       std::string("\x01\x02\x03\x02\x03\x04", 6)},
      {"png none and sub", {12, 1, 8, 2}, std::string("\x00\x05\x06\x01\x05\x06", 6), std::string("\x05\x06\x05\x0b", 4)},
      {"png up", {12, 1, 8, 2}, std::string("\x00\x05\x06\x02\x01\x01", 6), std::string("\x05\x06\x06\x07", 4)},
      {"png average without 8-bit overflow", {12, 1, 8, 2}, std::string("\x00\xff\xff\x03\x00\x00", 6),
       std::string("\xff\xff\x7f\xbf", 4)},
      {"png paeth", {12, 1, 8, 2}, std::string("\x00\x0a\x14\x04\x01\x01", 6),
       std::string("\x0a\x14\x0b\x15", 4)},
  };
  for (const Case& c : cases) {
    auto r = pf::undo_predictor(c.in, c.p);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(r.value(), c.out) << c.what;
  }
}

// The messages are compared whole, so a change of wording or of the order of the checks shows up
// here.
TEST(PdfFigurePredictor, RefusalsNameTheirNumbers) {
  struct Case {
    pf::PredictorParams p;
    std::string in;
    const char* error;
  };
  // Each input breaks one rule. Four bytes are not a multiple of the 3-byte PNG row or the 6-byte
  // TIFF row; zero components make a zero row length, which has to be refused before the payload
  // is divided by it; 65536 * 65536 is 2^32, one more than 32 bits hold.
  const Case cases[] = {
      {{12, 1, 8, 2}, std::string("\x05\x01\x01", 3), "unsupported PNG predictor filter 5"},
      {{12, 1, 1, 2}, "abc", "unsupported PNG predictor bits_per_component 1"},
      {{2, 1, 16, 2}, "abcd", "unsupported TIFF predictor bits_per_component 16"},
      {{12, 1, 8, 2}, "abcd", "invalid PNG predictor payload len=4 encoded_row_len=3"},
      {{2, 3, 8, 2}, "abcd", "invalid TIFF predictor payload len=4 row_len=6"},
      {{2, 0, 8, 2}, "abcd", "invalid TIFF predictor payload len=4 row_len=0"},
      {{12, 65536, 8, 65536}, "abcd", "row byte calculation overflow"},
      {{0, 1, 8, 2}, "abcd", "unsupported predictor 0"},
      {{5, 1, 8, 2}, "abcd", "unsupported predictor 5"},
  };
  for (const Case& c : cases) {
    auto r = pf::undo_predictor(c.in, c.p);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// ------------------------------------------------------------ stream bytes

TEST(PdfFigureStreams, FilterChainsDecideTheBytes) {
  const std::string pixels = "0123456789";
  struct Case {
    std::string dict;
    std::string data;
    std::string expect;  // the bytes, or the error
    bool ok;
  };
  // The short names Fl and DCT are accepted while CCF is not. JPEG and fax data come back still
  // encoded, as their decoders need them; a chain of two filters is refused even when each alone
  // would do. The predictor rows are those of the "png none and sub" case above.
  const Case cases[] = {
      {"", pixels, pixels, true},
      {"/Filter /Fl", flate(pixels), pixels, true},
      {"/Filter [/FlateDecode]", flate(pixels), pixels, true},
      {"/Filter /DCT", "\xff\xd8jpeg", "\xff\xd8jpeg", true},
      {"/Filter /CCITTFaxDecode", "fax", "fax", true},
      {"/Filter /CCF", "fax", "unsupported filter chain", false},
      {"/Filter [/FlateDecode /DCTDecode]", "x", "unsupported filter chain", false},
      {"/Filter /ASCIIHexDecode", "41>", "unsupported filter chain", false},
      {"/Filter /LZWDecode", "x", "unsupported filter chain", false},
      // A parameter entry without a dictionary leaves the bytes as inflated.
      {"/Filter /FlateDecode /DecodeParms (text)", flate(pixels), pixels, true},
      // DecodeParms' array: its first dictionary; DP when DecodeParms is absent.
      {"/Filter /FlateDecode /DecodeParms [null << /Predictor 12 /Columns 2 >>]",
       flate(std::string("\x00\x05\x06\x01\x05\x06", 6)), std::string("\x05\x06\x05\x0b", 4), true},
      {"/Filter /FlateDecode /DP << /Predictor 12 /Columns 2 >>", flate(std::string("\x00\x05\x06\x01\x05\x06", 6)),
       std::string("\x05\x06\x05\x0b", 4), true},
      {"/Filter /FlateDecode", "not zlib", "zlib: ", false},
  };
  for (const Case& c : cases) {
    Loaded l = load_one_image(image_object(2, 2, "/ColorSpace /DeviceGray " + c.dict, c.data));
    auto r = pf::extract_stream_bytes(l.xobject("Im0"), 1, 8, 2);
    // Whether it succeeded is settled first, since the next step reads either the value or the
    // error.
    ASSERT_EQ(r.ok(), c.ok) << c.dict << ": " << (r.ok() ? "ok" : r.error());
    // Bytes must match in full, an error only in its beginning: the zlib case expects just "zlib:
    // ", so the library's own wording after it may vary.
    if (c.ok)
      EXPECT_EQ(r.value(), c.expect) << c.dict;
    else
      EXPECT_EQ(r.error().substr(0, c.expect.size()), c.expect) << c.dict;
  }
}

// The LZW filter is there to tell the checks apart. At exactly the limit the size passes and the
// filter is refused; one byte more and the size is refused before the filter is looked at.
// Swapping the two checks would change the second message.
TEST(PdfFigureStreams, EncodedSizeLimitComesFirst) {
  for (std::size_t extra : {0, 1}) {
    const std::string data(pf::kMaxEncodedStreamBytes + extra, 'x');
    Loaded l = load_one_image(image_object(2, 2, "/Filter /LZWDecode", data));
    auto r = pf::extract_stream_bytes(l.xobject("Im0"), 1, 8, 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), extra ? "stream too large" : "unsupported filter chain");
  }
  // Without a filter nothing else can refuse the stream, so this shows that the limit itself is
  // still allowed and that the bytes come back uncut.
  Loaded l = load_one_image(image_object(2, 2, "", std::string(pf::kMaxEncodedStreamBytes, 'x')));
  auto r = pf::extract_stream_bytes(l.xobject("Im0"), 1, 8, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().size(), pf::kMaxEncodedStreamBytes);
}

// The limit is tested before the content is read: on the length the
// dictionary declares, and on the actual length when the declared one lies
// (the content is then read no further than the limit).
TEST(PdfFigureStreams, DeclaredAndActualLengthsAreTestedFirst) {
  // Both objects are spelled out by hand because their Length has to disagree with their data.
  // This one holds two bytes and declares 30000000, so the case works only while
  // kMaxEncodedStreamBytes stays below that number. Its LZW filter would give a different message
  // if the filter were tested first.
  const std::string over_declared = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                    "/Filter /LZWDecode /Length 30000000 >>\nstream\nxx\nendstream";
  const std::string under_declared = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                     "/Length 10 >>\nstream\n" +
                                     std::string(pf::kMaxEncodedStreamBytes + 1, 'x') + "\nendstream";
  for (const std::string& obj : {over_declared, under_declared}) {
    Loaded l = load_one_image(obj);
    auto r = pf::extract_stream_bytes(l.xobject("Im0"), 1, 8, 2);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "stream too large");
  }
}

TEST(PdfFigureStreams, InflationStopsAtTheCap) {
  // A few hundred kilobytes that would inflate past the cap.
  const std::string bomb = testing_support::flate_padded("", '\0', pf::kMaxInflatedBytes + 1);
  // The compressed stream has to stay under the encoded limit, or the error would be "stream too
  // large" and the inflation cap would not be reached. The content is one byte over that cap.
  Loaded l = load_one_image(image_object(2, 2, "/Filter /FlateDecode", bomb));
  auto r = pf::extract_stream_bytes(l.xobject("Im0"), 1, 8, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "zlib: inflated data too large");
}

// ------------------------------------------------------------ samples

TEST(PdfFigureSamples, DecodeRangesAndMapping) {
  // decode_ranges reads the dictionary and apply_decode_to_samples maps the bytes; the cases run
  // the two in sequence, as a range list of the wrong length must end in untouched samples.
  struct Case {
    std::string dict;
    std::uint8_t components;
    std::string in, out;
  };
  // With [1 0] a sample v becomes 255 - v, so 80 hex (128) becomes 7f (127). A single range given
  // for three components is applied to all three. The identity array passes whether it yields
  // ranges that change nothing or no ranges at all.
  const Case cases[] = {
      {"/Decode [1 0]", 1, std::string("\x00\xff\x80", 3), std::string("\xff\x00\x7f", 3)},
      {"/Decode [0 1 0 1 0 1]", 3, "abc", "abc"},
      {"/Decode [1 0 1 0]", 3, "abc", "abc"},  // two ranges for three components: none
      {"/Decode [1 0]", 3, std::string("\x00\xff\x00", 3), std::string("\xff\x00\xff", 3)},
      {"/Decode [0.5 0.5]", 1, std::string("\x00\xff", 2), std::string("\x80\x80", 2)},  // 127.5 rounds up
  };
  for (const Case& c : cases) {
    Loaded l = load_one_image(image_object(1, 1, c.dict, "x"));
    auto ranges = pf::decode_ranges(l.xobject("Im0"), c.components);
    // The mapping works in place, so it gets a copy and the case keeps its input.
    std::string s = c.in;
    if (ranges) pf::apply_decode_to_samples(s, c.components, *ranges);
    EXPECT_EQ(s, c.out) << c.dict;
  }
}

// An Indexed space counts the components of its base, 3 for DeviceRGB, not the single index stored
// per pel. A missing colour space and an empty array both fall back to 3.
TEST(PdfFigureSamples, ColourSpaceComponents) {
  const std::pair<const char*, int> cases[] = {
      {"/ColorSpace /DeviceGray", 1}, {"/ColorSpace /DeviceCMYK", 4},    {"/ColorSpace [/Indexed /DeviceRGB 1 <00>]", 3},
      {"", 3},                        {"/ColorSpace [/DeviceGray]", 1},  {"/ColorSpace []", 3},
  };
  for (const auto& [dict, n] : cases) {
    Loaded l = load_one_image(image_object(1, 1, dict, "x"));
    EXPECT_EQ(pf::colorspace_components(l.xobject("Im0")), n) << dict;
  }
}

// The PNG at `p` decoded to RGBA.
platform::image::RgbaImage png_at(const fs::path& p) {
  // On a failed decode the failure is recorded and an empty image returned. The pixels hold four
  // bytes each, so the tests find pel x of the first row at index x * 4.
  auto img = platform::image::decode(testing_support::read_file(p));
  EXPECT_TRUE(img.ok()) << (img.ok() ? "" : img.error());
  return img.ok() ? std::move(img).value() : platform::image::RgbaImage{};
}

// Raw CMYK samples count ink, 0 being none, while samples decoded from a CMYK JPEG run the other
// way, 255 being none. Sharing one conversion between the two paths would save one of them as a
// negative.
TEST(PdfFigureSamples, RawAndJpegCmykFollowTheirOwnRules) {
  TempDir dir;
  // Raw CMYK: no ink is white, full black is black.
  ASSERT_TRUE(pf::try_save_png_rgb(dir / "raw.png", std::string("\0\0\0\0\0\0\0\xff", 8), 2, 1, 4).ok());
  auto raw = png_at(dir / "raw.png");
  EXPECT_EQ(std::vector<int>(raw.pixels.begin(), raw.pixels.end()),
            (std::vector<int>{255, 255, 255, 255, 0, 0, 0, 255}));
  // JPEG CMYK as decoded, not inverted: (255,255,255,255) is white, k = 0 black.
  for (auto [k, rgb] : {std::pair<int, int>{255, 255}, {0, 0}}) {
    std::vector<std::uint8_t> px = {255, 255, 255, static_cast<std::uint8_t>(k)};
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 64; ++i) samples.insert(samples.end(), px.begin(), px.end());
    // The dictionary width of 30 contradicts the 8 x 8 JPEG on purpose. The returned size takes
    // the 30 and fills the missing height from the JPEG, yet the PNG written is 8 wide: the
    // dictionary decides what is reported, not what is drawn.
    auto size = pf::save_decoded_jpeg_as_png(dir / "j.png", testing_support::make_jpeg(8, 8, 4, samples), 30,
                                             std::nullopt, std::nullopt);
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_EQ(size.value(), std::make_pair(30u, 8u));  // the dictionary's width, the JPEG's height
    auto img = png_at(dir / "j.png");
    ASSERT_EQ(img.width, 8u);
    // JPEG is lossy, so the grey level may be off by a step or two.
    EXPECT_NEAR(img.pixels[0], rgb, 2);
  }
}

// The inverting Decode array of an Adobe CMYK JPEG turns the decoded values
// into ink amounts: stored (255, 255, 255, 255) is no ink, white, as it is
// without the array; an identity array changes nothing.
TEST(PdfFigureSamples, CmykJpegThroughItsDecodeArray) {
  TempDir dir;
  struct Case {
    std::optional<pf::DecodeRanges> ranges;
    int k, rgb;
  };
  // The parentheses matter: they build four equal ranges, one for each ink.
  const pf::DecodeRanges invert(4, {1.0f, 0.0f}), identity(4, {0.0f, 1.0f});
  // The expected level equals k in every row, whatever the array. Applying [1 0] as for raw
  // samples and then reading 255 as white would turn the first two rows round: 255 would become 0
  // and come out black.
  const Case cases[] = {{invert, 255, 255}, {invert, 0, 0}, {identity, 255, 255}, {identity, 0, 0},
                        {std::nullopt, 255, 255}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> samples;
    // The cast is needed because an int variable inside braces would be a narrowing conversion;
    // the constant 255 is not.
    for (int i = 0; i < 64; ++i) samples.insert(samples.end(), {255, 255, 255, static_cast<std::uint8_t>(c.k)});
    auto size = pf::save_decoded_jpeg_as_png(dir / "j.png", testing_support::make_jpeg(8, 8, 4, samples), std::nullopt,
                                             std::nullopt, c.ranges);
    ASSERT_TRUE(size.ok()) << size.error();
    auto img = png_at(dir / "j.png");
    EXPECT_NEAR(img.pixels[0], c.rgb, 2) << "k " << c.k << (c.ranges ? " with ranges" : "");
  }
}

// Two by two pels of three components need 12 bytes. Eleven are refused with both numbers, 13 are
// accepted with the surplus byte ignored. The last call passes exactly 2 * 2 * 2 = 8 bytes, so the
// component count is the one thing wrong with it.
TEST(PdfFigureSamples, RawSizeAndComponentErrors) {
  TempDir dir;
  auto short_rgb = pf::try_save_png_rgb(dir / "a.png", std::string(11, 'x'), 2, 2, 3);
  ASSERT_FALSE(short_rgb.ok());
  EXPECT_EQ(short_rgb.error(), "raw size 11 < expected 12");
  EXPECT_TRUE(pf::try_save_png_rgb(dir / "b.png", std::string(13, 'x'), 2, 2, 3).ok());
  auto two = pf::try_save_png_rgb(dir / "c.png", std::string(8, 'x'), 2, 2, 2);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error(), "unsupported components 2");
}

TEST(PdfFigureSamples, JpegRefusalsComeBeforeDecoding) {
  TempDir dir;
  // A 12-bit grey frame header and a 60000 x 60000 frame header: refused on
  // the header alone.
  auto frame = [](int precision, int w, int h, int comps) {
    // Start of image, then the marker of an extended sequential frame, the kind that may carry
    // 12-bit samples; a baseline frame is limited to 8.
    std::string f = "\xff\xd8\xff\xc1";
    std::string body;
    body += static_cast<char>(precision);
    // The header holds height before width, each as two bytes with the high one first. 60000 still
    // fits in the 16 bits.
    body += static_cast<char>(h >> 8);
    body += static_cast<char>(h & 0xff);
    body += static_cast<char>(w >> 8);
    body += static_cast<char>(w & 0xff);
    body += static_cast<char>(comps);
    // Three bytes for each component: its id, sampling factors of 1 x 1 and quantisation table 0.
    for (int i = 0; i < comps; ++i) body += std::string("\x01\x11\x00", 3);
    // The length field counts its own two bytes: one component gives 6 + 3 + 2 = 11, three give
    // 17.
    const std::size_t len = body.size() + 2;
    f += static_cast<char>(len >> 8);
    f += static_cast<char>(len & 0xff);
    // The end marker follows at once, with no tables or scan, so a decoder that went on past the
    // header would fail with some other message.
    return f + body + "\xff\xd9";
  };
  auto l16 = pf::save_decoded_jpeg_as_png(dir / "a.png", frame(12, 8, 8, 1), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(l16.ok());
  // Twelve-bit grey is reported under the name of the 16-bit grey format.
  EXPECT_EQ(l16.error(), "unsupported jpeg pixel format L16");
  auto huge = pf::save_decoded_jpeg_as_png(dir / "b.png", frame(8, 60000, 60000, 3), std::nullopt, std::nullopt,
                                           std::nullopt);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "decode jpeg: image is too large: 60000x60000 pixels");
  // The refusal comes before the output file is created, so nothing is left behind.
  EXPECT_FALSE(fs::exists(dir / "a.png"));
}

TEST(PdfFigureSamples, FaxGroup4ThenGroup3AndBlackIs1) {
  const std::uint32_t w = 64, h = 16;
  // One byte per pel, 1 for black. Row y has a run of 8 starting at x = y; the last run ends at
  // pel 22, well inside the 64.
  std::vector<std::uint8_t> black(w * h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = y; x < y + 8; ++x) black[y * w + x] = 1;
  // The parameters do not say how the data is really coded: K -1 also stands on Group 3 data, and
  // the last entry has no K at all, even with Group 4 data. The decoder has to try Group 4 and
  // then Group 3, not rely on K.
  for (bool group4 : {true, false}) {
    // The parameters alone or, as many writers put them, in an array.
    for (const char* params : {"/DecodeParms << /K -1 >>", "/DecodeParms << /BlackIs1 true /K -1 >>",
                               "/DecodeParms [<< /BlackIs1 true /K -1 >>]", "/DP [null << /BlackIs1 true >>]"}) {
      // The expectation is taken from the parameter text, so an entry added to the list needs no
      // second column; it holds as long as "true" appears only as the value of BlackIs1.
      const bool black_is_1 = std::string_view(params).find("true") != std::string_view::npos;
      const std::string data = testing_support::make_fax(w, h, black, group4);
      Loaded l = load_one_image(image_object(w, h, params, data));
      auto pels = pf::decode_ccitt_fax_to_luma(l.xobject("Im0"), data, w, h);
      ASSERT_TRUE(pels.has_value()) << "group4 " << group4;
      for (std::size_t i = 0; i < black.size(); ++i) {
        // A black pel is 0 unless BlackIs1 turns the meaning round: black with the flag gives 255,
        // white with the flag gives 0.
        const int want = (black[i] != 0) == black_is_1 ? 255 : 0;
        // An ASSERT, so that a wrong polarity reports one pel and not all 1024.
        ASSERT_EQ((*pels)[i], want) << params << " group4 " << group4 << " pel " << i;
      }
    }
  }
  // 65536 is the first width that does not fit in 16 bits. The refusal is an empty optional, with
  // no error text to compare.
  Loaded l = load_one_image(image_object(w, h, "", "x"));
  EXPECT_FALSE(pf::decode_ccitt_fax_to_luma(l.xobject("Im0"), "x", 65536, 1).has_value());
  // A declared size beyond the decoder's pixel bound reserves nothing.
  EXPECT_FALSE(pf::decode_ccitt_fax_to_luma(l.xobject("Im0"), "x", 65535, 65535).has_value());
}

// ------------------------------------------------------------ gates

TEST(PdfFigureGates, SizeAndAspect) {
  using G = pf::ImageSizeGate;
  // A missing width or height is an absent optional, which is not the same as zero.
  struct Case {
    std::optional<std::uint32_t> w, h;
    G gate;
    bool pass;
  };
  // Larger is not always better: 150 x 100 passes Direct while 150 x 150 and 192 x 160 do not, as
  // small images close to square are turned away. With a side unknown Direct lets the image
  // through and Nested does not. 1500 x 900 fails Nested but passes Relaxed, and a height of zero
  // is refused without dividing by it.
  const Case cases[] = {
      {600, 100, G::Direct, false},      {2000, 600, G::Direct, true},   {150, 150, G::Direct, false},
      {150, 100, G::Direct, true},       {192, 160, G::Direct, false},   {200, 190, G::Direct, true},
      {63, 400, G::Direct, false},       {std::nullopt, 5, G::Direct, true},
      {1500, 900, G::Nested, false},     {1000, 1000, G::Nested, true},  {3000, 1000, G::Nested, true},
      {std::nullopt, 5000, G::Nested, false},
      {1500, 900, G::Relaxed, true},     {1000, 559, G::Relaxed, false}, {1000, 600, G::Relaxed, false},
      {3000, 519, G::Direct, false},     {1800, 530, G::Direct, true},   {5, 0, G::Direct, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pf::passes_size_gate(c.w, c.h, c.gate), c.pass)
        << c.w.value_or(0) << "x" << c.h.value_or(0) << " gate " << static_cast<int>(c.gate);
}

// ------------------------------------------------------------ extraction

struct Extracted {
  // How many figures the run saved, or why it stopped.
  platform::Result<std::uint64_t> count;
  // Stays empty when the run failed, so tests check the count before they read it.
  pf::Manifest manifest;
};

// Runs the whole extraction inside the test's own folder: the PDF goes to in.pdf, the figures and
// manifest to out. The manifest is read back from disk, so each test using this also covers
// writing and parsing it.
Extracted extract(const TempDir& dir, const std::string& pdf) {
  testing_support::write_file(dir / "in.pdf", pdf);
  auto n = pf::extract_pdf_figures_to_dir((dir / "in.pdf").string(), dir / "out", "doc-1");
  pf::Manifest m;
  // A failed run has no manifest to load, and trying would add a second failure to tests that
  // expect the first.
  if (n.ok()) {
    auto loaded = pf::load_manifest(dir / "out" / "manifest.json");
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    if (loaded.ok()) m = loaded.value();
  }
  return {std::move(n), std::move(m)};
}

// Keeps the manifest's order, which is part of what the tests compare.
std::vector<std::string> ids(const pf::Manifest& m) {
  std::vector<std::string> out;
  for (const auto& f : m.figures) out.push_back(f.id);
  return out;
}

// A grey Flate image whose content depends on `seed`.
std::string grey(std::uint32_t w, std::uint32_t h, int seed, const std::string& more = "") {
  // Widened before multiplying so the product is taken in size_t. The seed is the one byte that
  // fills the image; two images of equal size and seed have the same content and count as copies,
  // so a test wanting distinct figures varies the seed, within 0 to 255.
  std::string px(std::size_t{w} * h, static_cast<char>(seed));
  return image_object(w, h, "/ColorSpace /DeviceGray /Filter /FlateDecode " + more, flate(px));
}

TEST(PdfFigureExtraction, JpegFlateAndFaxWithALogoOnEveryPage) {
  TempDir dir;
  const std::uint32_t fw = 640, fh = 480;
  std::vector<std::uint8_t> black(fw * fh, 0);
  // A black diagonal one pel wide, so the first row has its single black pel at x = 0.
  for (std::uint32_t i = 0; i < fh; ++i) black[i * fw + i] = 1;
  // Pages 3, 4, 5; images 6 (logo), 7 (JPEG), 8 (Flate RGB), 9 (G4).
  const std::string pdf = figure_pdf(
      {PageSpec{{{"Logo", 6}, {"Jpg", 7}}}, PageSpec{{{"Logo", 6}, {"Rgb", 8}}}, PageSpec{{{"Logo", 6}, {"Fax", 9}}}},
      {grey(60, 60, 9), image_object(400, 300, "/ColorSpace /DeviceRGB /Filter /DCTDecode",
                                      testing_support::solid_jpeg(400, 300, 3, 200)),
       testing_support::flate_rgb_image(300, 200),
       image_object(fw, fh, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 640 >>",
                    testing_support::make_fax(fw, fh, black, true))});
  Extracted r = extract(dir, pdf);
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  // The 60 x 60 logo is too small for the gate on all three pages, which leaves one figure per
  // page.
  EXPECT_EQ(r.count.value(), 3u);
  // An id is the page number, counted from 1, and a counter from 0 that runs on through the
  // document. The logos took no number, or the ids would have gaps.
  EXPECT_EQ(ids(r.manifest), (std::vector<std::string>{"p1-0", "p2-1", "p3-2"}));
  EXPECT_EQ(r.manifest.document_id, "doc-1");
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{400, 300}, {300, 200}, {640, 480}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = r.manifest.figures[i];
    EXPECT_EQ(f.file, f.id + ".png");
    EXPECT_EQ(f.mime, "image/png");
    EXPECT_EQ(std::make_pair(*f.width, *f.height), sizes[i]);
    auto img = png_at(dir / "out" / f.file);
    EXPECT_EQ(std::make_pair(img.width, img.height), sizes[i]);
  }
  auto fax = png_at(dir / "out" / "p3-2.png");
  // Index 0 is the red byte of the first pel, index 4 that of the second.
  EXPECT_EQ(fax.pixels[0], 0);      // the diagonal's first pel is black
  EXPECT_EQ(fax.pixels[4], 255);    // its neighbour white
  // Exactly the three PNGs and the manifest.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "p1-0.png", "p2-1.png", "p3-2.png"}));
}

// Papers made by another PDF writer (reportlab), with a figure about every
// second page: a picture, a logo-sized one and a thin banner in turn, the
// same file drawn on several pages. Per page, what we save must be what
// poppler's pdfimages lists there, counting each image object once (where it
// first appears) and only those of a figure's size.
TEST(PdfFigureExtraction, PerPageCountsMatchPdfimages) {
  TempDir dir;
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{800, 500}, {50, 50}, {900, 200}};
  std::string jpegs;
  for (const auto& [w, h] : sizes) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7 + i / 3001) & 0xFF);
    const fs::path jpeg = dir / ("f" + std::to_string(w) + ".jpg");
    testing_support::write_file(jpeg, testing_support::make_jpeg(w, h, 3, px));
    jpegs += " '" + jpeg.string() + "'";
  }
  // The script writes the papers from the JPEG files named on its command line, whose paths are
  // quoted for the shell. The test needs Python and poppler's tools on the machine and fails, not
  // skips, without them.
  const auto gen = testing_support::run_command(std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR +
                                                "/scripts/gen_pdf_fixtures.py figure_corpus '" +
                                                (dir / "papers").string() + "' 30" + jpegs);
  ASSERT_EQ(gen.status, 0) << gen.err;
  int papers = 0, compared_pages = 0;
  for (const auto& e : fs::directory_iterator(dir / "papers")) {
    ++papers;
    const std::string pdf = e.path().string();
    const auto listed = testing_support::run_command("pdfimages -list '" + pdf + "'");
    ASSERT_EQ(listed.status, 0) << "pdfimages (poppler-utils) is needed: " << listed.err;
    std::map<std::uint32_t, int> expected;
    // Objects already counted. An image drawn on pages 2 and 4 is expected on page 2 alone, as the
    // extraction saves it once.
    std::set<long> seen_objects;
    std::istringstream rows(listed.out);
    std::string line;
    std::getline(rows, line);  // the header and its rule
    std::getline(rows, line);
    while (std::getline(rows, line)) {
      std::istringstream cols(line);
      std::uint32_t page = 0, w = 0, h = 0;
      long num = 0;
      std::string type, color, comp, bpc, enc, interp, object;
      // The order follows the columns of pdfimages -list up to the object number; the rest of the
      // row is left unread.
      cols >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object;
      // The type is tested first, so masks do not enter their object numbers into the set.
      if (type != "image" || !seen_objects.insert(std::stol(object)).second) continue;
      // The expectation uses the same gate as the code, so this test checks the walk and the page
      // numbers; the limits themselves are pinned in SizeAndAspect. A page without figures gets no
      // entry, and the map comparison below therefore also catches a figure on a page that should
      // have none.
      if (pf::passes_size_gate(w, h, pf::ImageSizeGate::Direct)) ++expected[page];
    }
    // Each paper needs a folder of its own, since a run clears out what it finds in its output
    // folder.
    const fs::path out = dir / "out" / e.path().stem();
    auto n = pf::extract_pdf_figures_to_dir(pdf, out, "doc");
    ASSERT_TRUE(n.ok()) << n.error();
    auto m = pf::load_manifest(out / "manifest.json");
    ASSERT_TRUE(m.ok()) << m.error();
    std::map<std::uint32_t, int> got;
    for (const auto& f : m.value().figures) ++got[f.page];
    EXPECT_EQ(got, expected) << pdf;
    // Counts the pages that have at least one expected figure.
    compared_pages += static_cast<int>(expected.size());
  }
  EXPECT_GE(papers, 3);
  EXPECT_GE(compared_pages, 3);  // the comparison saw figures, not only empty pages
}

// Two shapes that real PDFs carry and that must come out as the page shows
// them, compared pixel by pixel with what poppler's pdfimages writes: a CMYK
// JPEG holding Adobe's inverted inks with the Decode array that says so,
// and a fax image whose BlackIs1 stands in a DecodeParms array.
TEST(PdfFigureExtraction, SavedFiguresShowWhatPdfimagesShows) {
  TempDir dir;
  const std::uint32_t w = 320, h = 240;
  // Left half no ink (stored inverted as 255), right half full black ink
  // (stored k = 0), a band of half black across the middle (poppler mixes
  // coloured inks by a rule of its own; black alone it takes as we do).
  std::vector<std::uint8_t> cmyk;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Rows 80 to 159 of the 240.
      const bool band = y >= h / 3 && y < 2 * h / 3;
      cmyk.insert(cmyk.end(), {255, 255, 255, static_cast<std::uint8_t>(band ? 128 : x < w / 2 ? 255 : 0)});
    }
  std::vector<std::uint8_t> black(w * h, 0);
  // The black run covers the first 80 pels of each row; BlackIs1 makes it white in the saved
  // picture.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w / 4; ++x) black[y * w + x] = 1;
  const std::string pdf = figure_pdf(
      {PageSpec{{{"Cmyk", 5}}}, PageSpec{{{"Fax", 6}}}},
      {image_object(w, h, "/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /Filter /DCTDecode",
                    testing_support::make_jpeg(w, h, 4, cmyk)),
       image_object(w, h,
                    "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter [/CCITTFaxDecode] "
                    "/DecodeParms [<< /K -1 /Columns " + std::to_string(w) + " /BlackIs1 true >>]",
                    testing_support::make_fax(w, h, black, true))});
  Extracted r = extract(dir, pdf);
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  ASSERT_EQ(ids(r.manifest), (std::vector<std::string>{"p1-0", "p2-1"}));
  // pdfimages adds a three-digit number to the given root, counting from 000 through the document,
  // so the CMYK page is 000 and the fax page 001.
  const auto listed = testing_support::run_command("pdfimages -png '" + (dir / "in.pdf").string() + "' '" +
                                                   (dir / "poppler").string() + "'");
  ASSERT_EQ(listed.status, 0) << "pdfimages (poppler-utils) is needed: " << listed.err;
  // Poppler turns inks into colours by a model of its own (full black ink is
  // a very dark grey there): the JPEG agrees within that, the fax exactly.
  // A picture saved inverted would be some 200 off.
  const std::tuple<const char*, const char*, int> pairs[] = {{"p1-0.png", "poppler-000.png", 48},
                                                             {"p2-1.png", "poppler-001.png", 0}};
  for (const auto& [ours_name, theirs_name, tolerance] : pairs) {
    auto ours = png_at(dir / "out" / ours_name);
    auto theirs = png_at(dir / theirs_name);
    // Equal dimensions are required before the loop, which indexes both pixel arrays with one
    // counter.
    ASSERT_EQ(std::make_pair(ours.width, ours.height), std::make_pair(theirs.width, theirs.height)) << ours_name;
    int worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
      const int d = std::abs(int{ours.pixels[i]} - int{theirs.pixels[i]});
      // The comma keeps both assignments under the condition. The position of the largest
      // difference goes into the message, where dividing it by 4 gives the pel.
      if (d > worst) worst = d, at = i;
    }
    EXPECT_LE(worst, tolerance) << ours_name << " at byte " << at << ": " << int{ours.pixels[at]} << " against "
                                << int{theirs.pixels[at]};
  }
  // And as the page means them: no ink is white, black ink black, a black
  // run of a BlackIs1 fax white.
  auto jpeg = png_at(dir / "out" / "p1-0.png");
  EXPECT_NEAR(jpeg.pixels[0], 255, 3);
  // The last pel of the first row, 319 * 4 = 1276: in the right half and above the middle band, so
  // full black ink.
  EXPECT_NEAR(jpeg.pixels[(w - 1) * 4], 0, 3);
  auto fax = png_at(dir / "out" / "p2-1.png");
  EXPECT_EQ(fax.pixels[0], 255);
  EXPECT_EQ(fax.pixels[(w - 1) * 4], 0);
}

TEST(PdfFigureExtraction, StoredOrderGivesTheIds) {
  TempDir dir;
  // Sorted keys would put /Im10 first; the file's order decides.
  const std::string pdf = figure_pdf({PageSpec{{{"Ima", 4}, {"Im9", 5}, {"Im10", 6}}}},
                                     {grey(300, 200, 1), grey(300, 210, 2), grey(300, 220, 3)});
  // The three images differ in height, so a height identifies which object received which id.
  Extracted r = extract(dir, pdf);
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  ASSERT_EQ(r.manifest.figures.size(), 3u);
  EXPECT_EQ(*r.manifest.figures[0].height, 200u);  // p1-0 is /Ima
  EXPECT_EQ(*r.manifest.figures[1].height, 210u);
  EXPECT_EQ(*r.manifest.figures[2].height, 220u);
}

TEST(PdfFigureExtraction, DuplicatesMasksAndSkippedImages) {
  TempDir dir;
  // 4 and 5 are copies (same content); 6 a mask; 7 16-bit; 8 Indexed; 9 a
  // broken zlib stream; 10 passes.
  const std::string pdf = figure_pdf(
      {PageSpec{{{"A", 4}, {"B", 5}, {"M", 6}, {"S", 7}, {"I", 8}, {"Z", 9}, {"Ok", 10}}}},
      {grey(200, 150, 1), grey(200, 150, 1), grey(200, 150, 2, "/ImageMask true"),
       image_object(200, 150, "/ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /FlateDecode",
                    flate(std::string(200 * 150 * 2, 'a'))),
       image_object(200, 150, "/ColorSpace [/Indexed /DeviceRGB 1 <000000ffffff>] /Filter /FlateDecode",
                    flate(std::string(200 * 150, '\1'))),
       image_object(200, 150, "/ColorSpace /DeviceGray /Filter /FlateDecode", "broken"), grey(200, 150, 3)});
  Extracted r = extract(dir, pdf);
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  // Only A and Ok are saved, and Ok gets number 1: neither the copy, the mask and the unsupported
  // formats nor the stream that fails to inflate uses up a number. One bad image does not end the
  // run either.
  EXPECT_EQ(ids(r.manifest), (std::vector<std::string>{"p1-0", "p1-1"}));
}

TEST(PdfFigureExtraction, ManyImagesStopAt120AndSortByteWise) {
  TempDir dir;
  std::vector<std::string> objs;
  std::vector<std::pair<std::string, int>> listed;
  // The page is object 3, so image i is object 4 + i. All 130 differ in their fill byte and pass
  // the gate, which leaves the limit of 120 as the only reason to drop any.
  for (int i = 0; i < 130; ++i) {
    objs.push_back(grey(150, 100, i));
    listed.emplace_back("X" + std::to_string(i), 4 + i);
  }
  Extracted r = extract(dir, figure_pdf({PageSpec{listed}}, objs));
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  EXPECT_EQ(r.count.value(), 120u);
  ASSERT_EQ(r.manifest.figures.size(), 120u);
  EXPECT_EQ(r.manifest.figures[0].id, "p1-0");
  EXPECT_EQ(r.manifest.figures[1].id, "p1-1");
  EXPECT_EQ(r.manifest.figures[2].id, "p1-10");  // byte order: p1-10 before p1-2
}

// A Form XObject listing the XObjects `xo` ("/A 6 0 R ...").
std::string form(const std::string& xo) {
  // The content stream is empty and draws nothing, so images inside a form are found by its
  // resource listing alone.
  return testing_support::stream_object(
      "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << " + xo + " >> >>", "");
}

TEST(PdfFigureExtraction, SecondPassTriesOneNestedCandidatePerPage) {
  TempDir dir;
  // Page 3 holds Form 5 with two nested 1000 x 700 images (6, 7) and the
  // 1500 x 900 image 8; page 4 a direct figure only.
  const std::string pdf = figure_pdf({PageSpec{{{"F", 5}}}, PageSpec{{{"D", 9}}}},
                                     {form("/A 6 0 R /B 7 0 R /C 8 0 R"), grey(1000, 700, 1), grey(1000, 700, 2),
                                      grey(1500, 900, 3), grey(300, 200, 4)});
  // The nested images are too small for the gate of the first pass, which therefore leaves page 1
  // without a figure. Page 2 has one already and gets no second try.
  Extracted r = extract(dir, pdf);
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  // The direct figure of page 2 is saved first; page 1 then gets the largest
  // nested candidate, with the next number of the document's counter.
  EXPECT_EQ(ids(r.manifest), (std::vector<std::string>{"p1-1", "p2-0"}));
  // The choice goes by size, not by order: 1500 x 900 stands last in the form but has 1,350,000
  // pels against 700,000 for the other two.
  EXPECT_EQ(*r.manifest.figures[0].width, 1500u);
}

TEST(PdfFigureExtraction, FailedSecondPassCandidateIsNotReplaced) {
  TempDir dir;
  // The larger candidate (6) is broken; the smaller (5) is not tried.
  const std::string pdf = figure_pdf(
      {PageSpec{{{"F", 4}}}},
      {form("/A 5 0 R /B 6 0 R"), grey(1000, 700, 1),
       image_object(1100, 700, "/ColorSpace /DeviceGray /Filter /FlateDecode", "broken")});
  // The form lists the smaller image first, so taking the broken one shows that size decides. Its
  // failure leaves an empty manifest and a successful run.
  Extracted r = extract(dir, pdf);
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  EXPECT_TRUE(r.manifest.figures.empty());
}

TEST(PdfFigureExtraction, SelfListingFormsEndAndInheritedResourcesCount) {
  TempDir dir;
  // Form 4 lists itself twice and Form 5, which lists 4: without a guard the
  // walk would grow as 3^32. Page 3's resources sit on its parent (object 2).
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /F 4 0 R /D 6 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      form("/S 4 0 R /T 4 0 R /U 5 0 R"),
      form("/V 4 0 R /W 4 0 R"),
      grey(300, 200, 7),
  };
  // write_pdf numbers the objects from 1 in the order given, which the references in them rely on.
  // That the call returns at all is half of this test.
  Extracted r = extract(dir, testing_support::write_pdf(objs));
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  // The one figure is object 6, found through the resources inherited from the page tree.
  EXPECT_EQ(ids(r.manifest), (std::vector<std::string>{"p1-0"}));
}

TEST(PdfFigureExtraction, SharedFormsGiveEachPageItsOwnSecondPassPick) {
  TempDir dir;
  // Three pages list one Form holding two nested candidates: the first page
  // takes the larger, the second the other once the first is saved, the
  // third nothing.
  const std::string pdf = figure_pdf({PageSpec{{{"F", 6}}}, PageSpec{{{"F", 6}}}, PageSpec{{{"F", 6}}}},
                                     {form("/A 7 0 R /B 8 0 R"), grey(950, 700, 1), grey(1000, 700, 2)});
  // What an earlier page has saved is no longer a candidate for later ones, so the pages must be
  // handled in order.
  Extracted r = extract(dir, pdf);
  ASSERT_TRUE(r.count.ok()) << r.count.error();
  EXPECT_EQ(ids(r.manifest), (std::vector<std::string>{"p1-0", "p2-1"}));
  // 1000 x 700 is larger than 950 x 700 although the form lists it second.
  EXPECT_EQ(*r.manifest.figures[0].width, 1000u);
  EXPECT_EQ(*r.manifest.figures[1].width, 950u);
}

TEST(PdfFigureExtraction, ARunPastItsDeadlineStopsWithoutAManifest) {
  TempDir dir;
  testing_support::write_file(dir / "in.pdf", figure_pdf({PageSpec{{{"A", 4}}}}, {grey(300, 200, 1)}));
  // A deadline already one second gone stops the run without the test having to wait or depend on
  // the machine's speed.
  auto r = pf::extract_pdf_figures_to_dir((dir / "in.pdf").string(), dir / "out", "d",
                                          std::chrono::steady_clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), pf::kFiguresDeadlinePassed);
  // The manifest marks a finished run, so a stopped one must not leave it behind.
  EXPECT_FALSE(fs::exists(dir / "out" / "manifest.json"));
}

TEST(PdfFigureExtraction, UnloadablePdfLeavesAnEmptyFolder) {
  TempDir dir;
  fs::create_directories(dir / "out");
  // A leftover from an earlier run. It must be gone even though loading fails, which means the
  // folder is cleared before the PDF is opened or on the failure path.
  testing_support::write_file(dir / "out" / "old.png", "old");
  Extracted r = extract(dir, "not a pdf");
  ASSERT_FALSE(r.count.ok());
  // rfind with position 0 looks only at the start of the string, which makes it a test for the
  // prefix; what follows is the loader's own text.
  EXPECT_EQ(r.count.error().rfind("Failed to load PDF: ", 0), 0u) << r.count.error();
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A run clears its folder first, so overlapping runs would delete each other's pictures. Forty
// images make a run long enough for four threads to meet.
TEST(PdfFigureExtraction, RunsForOneFolderTakeTurns) {
  TempDir dir;
  std::vector<std::string> objs;
  std::vector<std::pair<std::string, int>> listed;
  for (int i = 0; i < 40; ++i) {
    objs.push_back(grey(300, 200, i));
    listed.emplace_back("X" + std::to_string(i), 4 + i);
  }
  testing_support::write_file(dir / "in.pdf", figure_pdf({PageSpec{listed}}, objs));
  std::vector<std::thread> runs;
  // Sized before the threads start, so each one writes its own element and the vector does not
  // move under them. The error filled in shows up if a thread stores nothing.
  std::vector<platform::Result<std::uint64_t>> results(4, platform::err("not run"));
  // The index is captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < 4; ++t)
    runs.emplace_back([&, t] { results[t] = pf::extract_pdf_figures_to_dir((dir / "in.pdf").string(), dir / "out", "d"); });
  // All threads are joined before the results are read.
  for (auto& t : runs) t.join();
  for (auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), 40u);
  }
  auto m = pf::load_manifest(dir / "out" / "manifest.json");
  ASSERT_TRUE(m.ok());
  // The last run's manifest must match the folder: a name without its file would mean that another
  // run had cleared or rewritten it meanwhile.
  for (const auto& f : m.value().figures) EXPECT_TRUE(fs::is_regular_file(dir / "out" / f.file)) << f.file;
}

// ------------------------------------------------------------ manifest

TEST(PdfFigureManifest, WritesPrettyAndReadsBack) {
  pf::Manifest m;
  // The two bytes are one accented letter in UTF-8; the writer has to pass them through, not turn
  // them into an escape.
  m.document_id = "doc-\xC3\xA9";
  m.figures.push_back({"p1-0", 1, "p1-0.png", 10, 20, "image/png"});
  // Without sizes the record leaves both keys out and does not write null; the reader turns
  // missing keys back into empty optionals.
  m.figures.push_back({"p2-1", 2, "p2-1.png", std::nullopt, std::nullopt, "image/png"});
  const std::string text = pf::manifest_json(m);
  // Compared as one string, so key order, the two-space indent and the absence of a final newline
  // are all fixed.
  EXPECT_EQ(text,
            "{\n  \"version\": 1,\n  \"document_id\": \"doc-\xC3\xA9\",\n  \"figures\": [\n    {\n      \"id\": \"p1-0\",\n"
            "      \"page\": 1,\n      \"file\": \"p1-0.png\",\n      \"width\": 10,\n      \"height\": 20,\n"
            "      \"mime\": \"image/png\"\n    },\n    {\n      \"id\": \"p2-1\",\n      \"page\": 2,\n"
            "      \"file\": \"p2-1.png\",\n      \"mime\": \"image/png\"\n    }\n  ]\n}");
  auto back = pf::parse_manifest(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().figures.size(), 2u);
  EXPECT_EQ(back.value().figures[0].height, std::optional<std::uint32_t>(20));
  EXPECT_EQ(back.value().figures[1].width, std::nullopt);
}

TEST(PdfFigureManifest, ReaderIsStrict) {
  // Left without its closing brace so that a case can append more fields to the record.
  const std::string rec = R"({"id":"p1-0","page":1,"file":"p1-0.png","mime":"image/png")";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Strict about structure, lenient about content: an unexpected version, a null width and an
  // unknown key all read, while a missing field, a repeated field and text after the end are
  // refused.
  const Case cases[] = {
      {R"({"version":7,"document_id":"d","figures":[)" + rec + R"(,"width":null,"extra":1}]})", ""},
      {R"({"version":1,"document_id":"d","figures":[{"id":"p1-0","file":"f","mime":"m"}]})", "missing field `page`"},
      {R"({"version":1,"document_id":"d","document_id":"e","figures":[]})", "duplicate field `document_id`"},
      {R"({"version":1,"document_id":"d","figures":[]} x)", "*"},
      {R"({"version":1,"figures":[]})", "missing field `document_id`"},
  };
  for (const Case& c : cases) {
    auto r = pf::parse_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // An asterisk asks for an error without fixing its wording.
      if (c.error != "*") {
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      }
      // Every refusal, including those for missing fields, has to say where in the text it arose.
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

}  // namespace
