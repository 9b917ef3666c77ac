/*
 * Feeds image bytes to the codec and compares the decoded pixels, or the error text, with what is
 * expected. The bytes come from fixture files, from BMP and ICO builders that assemble the format
 * field by field, or from the codec's own PNG encoders. The builders write what they are told
 * without checking it, so the same helpers yield both valid pictures and the broken ones the
 * refusal tests need. Tests assert success and size before they index pixels, because the pixel
 * helper does no bounds check.
 */
#include "platform/image_codec.h"
#include "platform/png_fast.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "test_support.h"

namespace {

namespace img = platform::image;
using Px = std::array<int, 4>;

// The picture every lossless fixture of gen_image_fixtures.py shows.
const Px kPattern[3][4] = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}},
    {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}},
    {{255, 0, 255, 255}, {10, 20, 30, 255}, {200, 100, 50, 255}, {60, 120, 180, 255}},
};

// Reads the tightly packed, row-major RGBA buffer without a bounds check, so x and y must lie
// inside the picture. In a picture 4 wide, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. The
// cast widens y before the multiplication, which keeps the offset from wrapping in 32 bits.
Px pixel(const img::RgbaImage& im, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = im.pixels.data() + (static_cast<std::size_t>(y) * im.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Exact comparisons go through this text, so a failure prints both colours in full.
std::string show(const Px& p) {
  return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]) + ")";
}

// The tolerance is inclusive and applies to alpha as well as to colour: with 2, a channel of 126
// matches 128 and 125 does not.
bool near(const Px& a, const Px& b, int tolerance) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

// A failed decode is recorded without ending the test, and a default-constructed image is
// returned. Callers therefore assert the size first, which ends the test before pixels are
// indexed.
img::RgbaImage decode_file(const std::filesystem::path& path) {
  auto r = img::decode(testing_support::read_file(path));
  if (!r) ADD_FAILURE() << path << ": " << r.error();
  return r ? std::move(r).value() : img::RgbaImage{};
}

// ------------------------------------------------------------------ files written by PIL

enum class Alpha {
  Opaque,       // the pattern as it is
  Translucent,  // row 1 at alpha 128, its first pixel at 0
  Hole,         // the first pixel of row 1 fully transparent, the rest opaque
};

struct LosslessCase {
  const char* file;
  Alpha alpha;
  int tolerance;  // per channel
};

TEST(ImageDecode, LosslessFilesGiveThePattern) {
  // The macro brings dir, the fixture folder, into scope for the rest of the test.
  REQUIRE_IMAGE_FIXTURES(dir);
  const LosslessCase cases[] = {
      {"rgb.png", Alpha::Opaque, 0},     {"rgba.png", Alpha::Translucent, 0}, {"palette.png", Alpha::Hole, 0},
      {"palette.gif", Alpha::Hole, 0},   {"rgb.tif", Alpha::Opaque, 0},       {"rgb_lzw.tif", Alpha::Opaque, 0},
      // libtiff premultiplies; the decoder divides it out again.
      {"rgba.tif", Alpha::Translucent, 2}, {"rgb.bmp", Alpha::Opaque, 0},
      {"rgb.webp", Alpha::Opaque, 0},    {"rgba.webp", Alpha::Translucent, 0},
      // An animation gives its first frame.
      {"animated.webp", Alpha::Translucent, 0},
      // An icon gives its largest picture.
      {"rgba.ico", Alpha::Translucent, 0},       {"rgba_bmp.ico", Alpha::Translucent, 0},
      {"two_sizes.ico", Alpha::Translucent, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const img::RgbaImage im = decode_file(dir / c.file);
    // A fatal assertion leaves the whole test, so the files after a wrongly sized one are not
    // tried. The loops below rely on these sizes.
    ASSERT_EQ(im.width, 4u);
    ASSERT_EQ(im.height, 3u);
    ASSERT_EQ(im.pixels.size(), 4u * 3 * 4);
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        Px want = kPattern[y][x];
        // Both alpha variants put their hole at (0, 1). Translucent also sets the other three
        // pixels of that row to 128, while Hole leaves them at 255; the other rows stay opaque in
        // both.
        const bool hole = y == 1 && x == 0;
        if (c.alpha == Alpha::Translucent && y == 1) want[3] = hole ? 0 : 128;
        if (c.alpha == Alpha::Hole && hole) want[3] = 0;
        const Px got = pixel(im, x, y);
        if (want[3] == 0) {
          EXPECT_EQ(got[3], 0) << "at " << x << "," << y;  // the colour of a hole is anyone's
        } else {
          EXPECT_TRUE(near(got, want, c.tolerance)) << "at " << x << "," << y << ": " << show(got) << " want "
                                                    << show(want);
        }
      }
    }
  }
}

TEST(ImageDecode, GreyAndSixteenBitPngs) {
  REQUIRE_IMAGE_FIXTURES(dir);
  // The pixels looked at here are those where the pattern has equal red, green and blue, so the
  // expected grey does not depend on how colours are weighted into luma.
  const img::RgbaImage gray = decode_file(dir / "gray.png");
  ASSERT_EQ(gray.width, 4u);
  EXPECT_EQ(show(pixel(gray, 3, 0)), show({255, 255, 255, 255}));
  EXPECT_EQ(show(pixel(gray, 0, 1)), show({0, 0, 0, 255}));
  EXPECT_EQ(show(pixel(gray, 1, 1)), show({128, 128, 128, 255}));

  // 16-bit samples without colour-space chunks are scaled, not re-encoded
  // as if they were linear light.
  const img::RgbaImage deep = decode_file(dir / "gray16.png");
  ASSERT_EQ(deep.width, 2u);
  ASSERT_EQ(deep.height, 1u);
  // Treating the sample as linear light and encoding it to sRGB would give about 188 instead of
  // 128.
  EXPECT_EQ(show(pixel(deep, 0, 0)), show({128, 128, 128, 255}));
  EXPECT_EQ(show(pixel(deep, 1, 0)), show({255, 255, 255, 255}));
}

TEST(ImageDecode, JpegBlocksKeepTheirColours) {
  REQUIRE_IMAGE_FIXTURES(dir);
  // The colours of the four 8 x 8 blocks of a 16 x 16 picture, in the order top left, top right,
  // bottom left, bottom right.
  const Px quads[4] = {{220, 30, 30, 255}, {30, 200, 40, 255}, {40, 50, 210, 255}, {240, 240, 240, 255}};
  const char* files[] = {"rgb.jpg", "cmyk.jpg", "gray.jpg", "rgb_lossy.webp"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const img::RgbaImage im = decode_file(dir / file);
    ASSERT_EQ(im.width, 16u);
    ASSERT_EQ(im.height, 16u);
    for (int q = 0; q < 4; ++q) {
      // Samples near the middle of each block, away from the borders where lossy coding blends
      // neighbours. Block 3 is read at (12, 12).
      const Px got = pixel(im, (q % 2) * 8 + 4, (q / 2) * 8 + 4);
      Px want = quads[q];
      if (std::string(file) == "gray.jpg") {
        // PIL's luma of the block colour.
        const int l = (want[0] * 299 + want[1] * 587 + want[2] * 114 + 500) / 1000;
        // For the first block the weighted sum is 86810; adding 500 before the integer division
        // rounds to nearest and gives 87, so the expected pixel is (87, 87, 87, 255).
        want = {l, l, l, 255};
      }
      // Lossy coding does not restore exact values, so each channel may be off by up to 6.
      EXPECT_TRUE(near(got, want, 6)) << "block " << q << ": " << show(got) << " want " << show(want);
    }
  }
}

TEST(ImageDecode, InterlacedGifRowsLandInPlace) {
  REQUIRE_IMAGE_FIXTURES(dir);
  const img::RgbaImage im = decode_file(dir / "interlaced.gif");
  ASSERT_EQ(im.width, 16u);
  ASSERT_EQ(im.height, 20u);
  // Each row has its own grey, 12 times its index, and the largest, 228, still fits a byte.
  // Interlaced GIFs store rows 0, 8, 16 first, so a decoder that kept the stored order would show
  // 96 in row 1 instead of 12. Checking both end columns also catches a row that is shifted or cut
  // short.
  for (std::uint32_t y = 0; y < 20; ++y) {
    const int v = static_cast<int>(y) * 12;
    EXPECT_EQ(show(pixel(im, 0, y)), show({v, v, v, 255})) << "row " << y;
    EXPECT_EQ(show(pixel(im, 15, y)), show({v, v, v, 255})) << "row " << y;
  }
}

// ------------------------------------------------------------------ BMP, written here byte by byte

std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Low half first: 2835 is 0x0B13 and becomes the bytes 13 0B 00 00. The 16-bit helper drops higher
// bits, so larger values must come through here.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// The defaults describe a 1 x 1, 24-bit, uncompressed picture with the 40-byte header, so a case
// names just the fields that matter to it. Nothing ties the fields together: a size may be
// announced with no pixels behind it.
struct BmpSpec {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  // A negative height means that the rows are stored from the top down; a positive one means
  // bottom-up.
  std::int32_t height = 1;
  std::uint32_t bpp = 24;
  std::uint32_t compression = 0;
  // Written as given, independent of the length of the palette string. The run-length cases leave
  // it at 0 and still write three entries.
  std::uint32_t colors_used = 0;
  std::vector<std::uint32_t> masks;  // inside a larger header, else after the 40-byte one
  std::string palette;               // BGRX entries
  std::string pixels;
};

// Lays out the 14-byte file header, the picture header with any masks, the palette and the pixels.
// The sizes and the pixel offset are computed from the parts, while width, height and depth are
// copied from the spec even when the pixels do not match them.
std::string bmp(const BmpSpec& s) {
  std::string header;
  // This header stores width and height in 16 bits and has no fields for compression, image size
  // or colour count, so those parts of the spec, and the masks, are ignored here.
  if (s.header_size == 12) {
    header = le32(12) + le16(static_cast<std::uint32_t>(s.width)) + le16(static_cast<std::uint32_t>(s.height)) +
             le16(1) + le16(s.bpp);
  } else {
    // The casts keep the two's complement bits, so a height of -1 is written as FF FF FF FF.
    header = le32(s.header_size) + le32(static_cast<std::uint32_t>(s.width)) +
             le32(static_cast<std::uint32_t>(s.height)) + le16(1) + le16(s.bpp) + le32(s.compression) +
             le32(static_cast<std::uint32_t>(s.pixels.size())) + le32(2835) + le32(2835) + le32(s.colors_used) +
             le32(0);
    for (std::uint32_t m : s.masks) header += le32(m);
    // This lengthens but never cuts. With the 124-byte header, 40 bytes of fields and 16 of masks
    // are filled up with zeros; with the 40-byte header, three masks make the block 52 bytes and
    // it stays that long.
    if (header.size() < s.header_size) header.resize(s.header_size, '\0');
  }
  // Masks count as part of the header here. The 5-6-5 case has 14 + 40 + 12 bytes before its
  // pixels, so its offset is 66.
  const std::uint32_t offset = static_cast<std::uint32_t>(14 + header.size() + s.palette.size());
  return "BM" + le32(static_cast<std::uint32_t>(offset + s.pixels.size())) + le32(0) + le32(offset) + header +
         s.palette + s.pixels;
}

// Takes red, green, blue but stores blue first. The braces build the string from a list of
// characters, so the zero byte at the end is kept.
std::string bgrx(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), 0};
}

// Taking ints lets the tables write values above 127 without a cast, and appending one character
// at a time keeps zero bytes.
std::string bytes(std::initializer_list<int> v) {
  std::string out;
  for (int b : v) out += static_cast<char>(b);
  return out;
}

// kClear is what the run-length case expects for pixels that the data skips.
const Px kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255}, kClear{0, 0, 0, 0};

struct BmpCase {
  const char* name;
  BmpSpec spec;
  std::uint32_t width, height;
  std::vector<Px> want;  // rows from the top
};

// Uncompressed rows are padded to 4 bytes: two 24-bit pixels take 6 bytes plus 2 of padding.
// Single bits are read from the highest down, so 0xA0 then 0xC0 give 1,0,1,0,0,0,0,0 and then 1,1.
// The 5-5-5 word 0x7C1F has its red and blue fields full and green empty, which scales to (255, 0,
// 255).
TEST(ImageDecode, BmpLayouts) {
  // Index 0 is red, 1 green and 2 blue. In the 16-entry palette that follows, entry i has red i *
  // 16, so the nibbles of 0x12 must come out as red 16 and then 32.
  const std::string rgb_palette = bgrx(255, 0, 0) + bgrx(0, 255, 0) + bgrx(0, 0, 255);
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += bgrx(static_cast<std::uint8_t>(i * 16), 0, 0);
  const BmpCase cases[] = {
      {"24-bit bottom-up rows with padding",
       {.width = 2, .height = 2, .bpp = 24,
        .pixels = bytes({255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0})},
       2, 2, {kRed, kGreen, kBlue, kWhite}},
      {"8-bit top-down, an index beyond the palette is black",
       {.width = 4, .height = -1, .bpp = 8, .colors_used = 3, .palette = rgb_palette, .pixels = bytes({2, 1, 0, 7})},
       4, 1, {kBlue, kGreen, kRed, kBlack}},
      {"1-bit across a byte boundary",
       {.width = 10, .height = 1, .bpp = 1, .palette = bgrx(0, 0, 0) + bgrx(255, 255, 255),
        .pixels = bytes({0xA0, 0xC0, 0, 0})},
       10, 1, {kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kWhite}},
      {"4-bit nibbles",
       {.width = 3, .height = 1, .bpp = 4, .palette = sixteen, .pixels = bytes({0x12, 0x30, 0, 0})},
       3, 1, {{16, 0, 0, 255}, {32, 0, 0, 255}, {48, 0, 0, 255}}},
      {"16-bit 5-6-5 bit fields after the small header",
       {.width = 2, .height = 1, .bpp = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = bytes({0x00, 0xF8, 0xE0, 0x07})},
       2, 1, {kRed, kGreen}},
      {"16-bit without fields is 5-5-5",
       {.width = 1, .height = 1, .bpp = 16, .pixels = bytes({0x1F, 0x7C, 0, 0})},
       1, 1, {{255, 0, 255, 255}}},
      {"32-bit bit fields with alpha in the large header",
       {.header_size = 124, .bpp = 32, .compression = 3,
        .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, .pixels = bytes({0x33, 0x22, 0x11, 0x80})},
       1, 1, {{0x11, 0x22, 0x33, 0x80}}},
      {"32-bit without fields has no alpha",
       {.bpp = 32, .pixels = bytes({0x33, 0x22, 0x11, 0x00})},
       1, 1, {{0x11, 0x22, 0x33, 255}}},
      {"run-length 8-bit: runs, an absolute run, skipped pixels",
       {.width = 4, .height = 2, .bpp = 8, .compression = 1, .palette = rgb_palette,
        .pixels = bytes({2, 1, 0, 0, 0, 3, 0, 1, 2, 0, 0, 1})},
       4, 2, {kRed, kGreen, kBlue, kClear, kGreen, kGreen, kClear, kClear}},
      {"run-length 4-bit",
       {.width = 4, .height = 1, .bpp = 4, .compression = 2, .palette = rgb_palette,
        .pixels = bytes({4, 0x12, 0, 1})},
       4, 1, {kGreen, kBlue, kGreen, kBlue}},
      {"the old 12-byte header",
       {.header_size = 12, .bpp = 24, .pixels = bytes({0x10, 0x20, 0x30, 0})},
       1, 1, {{0x30, 0x20, 0x10, 255}}},
  };
  // The 8-bit run-length data fills the bottom row first: 2,1 is two greens, 0,0 ends the line and
  // leaves two pixels clear. Then 0,3 copies indices 0, 1 and 2 as red, green and blue, with a
  // padding byte to make the count even, and 0,1 ends the picture. In the 4-bit form a run
  // alternates two nibbles, so 4,0x12 gives green, blue, green, blue.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = img::decode(bmp(c.spec));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->width, c.width);
    ASSERT_EQ(r->height, c.height);
    // The flat index is split by the asserted width: in a picture 4 wide, index 5 is pixel (1, 1).
    for (std::uint32_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(show(pixel(*r, i % c.width, i / c.width)), show(c.want[i])) << "pixel " << i;
    }
  }
}

// ------------------------------------------------------------------ ICO, written here byte by byte

// An icon of one picture: its directory entry, then the picture.
std::string ico(std::uint8_t width, std::uint8_t height, std::uint32_t bpp, const std::string& picture) {
  // The first six bytes are the icon header with a count of one. The directory entry takes 16
  // more, so the picture starts at offset 22. A width or height byte of 0 stands for 256 in this
  // format.
  return bytes({0, 0, 1, 0, 1, 0, width, height, 0, 0}) + le16(1) + le16(bpp) +
         le32(static_cast<std::uint32_t>(picture.size())) + le32(22) + picture;
}

// The picture of an icon as a BMP without its file header, twice as tall.
std::string dib(std::int32_t width, std::int32_t height, std::uint32_t bpp, const std::string& rest) {
  // The height is doubled because the header counts the colour rows and the mask rows together: a
  // 2 x 2 icon announces 4. The rest must hold the colour rows first and then the mask.
  const std::string file = bmp({.width = width, .height = height * 2, .bpp = bpp, .pixels = rest});
  return file.substr(14);
}

TEST(ImageDecode, IconsWithoutAlphaTakeTheirMask) {
  // 2 × 2, 24 bits, bottom-up: colour rows (padded to 4 bytes), then the
  // mask rows (1 bit each, padded to 4 bytes); a set bit is transparent.
  const std::string colours = bytes({0, 0, 255, 0, 255, 0, 0, 0,  // bottom: red, green
                                     255, 0, 0, 255, 255, 255, 0, 0});  // top: blue, white
  // The highest bit is the leftmost pixel: 0x40 marks x = 1 in the bottom row and 0x80 marks x = 0
  // in the top row.
  const std::string mask = bytes({0x40, 0, 0, 0, 0x80, 0, 0, 0});  // bottom right, top left
  auto r = img::decode(ico(2, 2, 24, dib(2, 2, 24, colours + mask)));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->width, 2u);
  ASSERT_EQ(r->height, 2u);
  // Masked pixels are checked for alpha alone, so their colour is left open.
  EXPECT_EQ(pixel(*r, 0, 0)[3], 0);
  EXPECT_EQ(show(pixel(*r, 1, 0)), show(kWhite));
  EXPECT_EQ(show(pixel(*r, 0, 1)), show(kRed));
  EXPECT_EQ(pixel(*r, 1, 1)[3], 0);
  // A 32-bit picture whose alpha is all zero predates alpha: the mask decides.
  const std::string zero_alpha = bytes({0, 0, 255, 0}) + bytes({0, 0, 0, 0});
  // The mask bit is 0, so the pixel must come out as opaque red; taking the stored alpha at its
  // word would make the picture invisible.
  auto old = img::decode(ico(1, 1, 32, dib(1, 1, 32, zero_alpha)));
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(show(pixel(*old, 0, 0)), show(kRed));
}

TEST(ImageDecode, IconRefusals) {
  // Three directory entries need 6 + 48 bytes, but that file has 26. The second icon is 70 bytes
  // long before it is cut to 40, so its 48-byte picture no longer fits. The last icon has zeros
  // for its directory size, yet the error must name 100000 x 100000, which comes from the
  // picture's own header after halving the height.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"a directory longer than the file", bytes({0, 0, 1, 0, 3, 0}) + std::string(20, '\0'),
       "ICO: the file is truncated"},
      {"a picture beyond the end", ico(1, 1, 24, dib(1, 1, 24, std::string(8, '\0'))).substr(0, 40),
       "ICO: a picture lies beyond the end of the file"},
      {"a picture that is no BMP", ico(1, 1, 24, std::string(40, 'x')), "ICO: unsupported picture header"},
      {"colour rows cut short", ico(4, 4, 24, dib(4, 4, 24, "abc")), "ICO: the pixel data is truncated"},
      {"a huge picture", ico(0, 0, 24, dib(100000, 100000, 24, "")), "image is too large: 100000x100000 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = img::decode(c.bytes);
    ASSERT_FALSE(r);
    // Messages are compared in full, so rewording one in the decoder means changing this table
    // too.
    EXPECT_EQ(r.error(), c.error);
  }
}

// A caller's lower limit refuses a picture from its header.
TEST(ImageDecode, CallersPixelLimit) {
  std::vector<std::uint8_t> px(10 * 10 * 4, 7);
  const std::string png = img::encode_png({px.data(), 10, 10}).value();
  // The limit is inclusive: 100 pixels pass a limit of 100 and fail one of 99.
  EXPECT_TRUE(img::decode(png, 100));
  auto r = img::decode(png, 99);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "image is too large: 10x10 pixels");
  // A row of ten 24-bit pixels is 30 bytes, padded to 32, so 320 bytes make the file complete and
  // leave the limit as the reason to refuse it.
  auto bmp_r = img::decode(bmp({.width = 10, .height = 10, .pixels = std::string(320, '\0')}), 99);
  ASSERT_FALSE(bmp_r);
  EXPECT_EQ(bmp_r.error(), "image is too large: 10x10 pixels");
}

// ------------------------------------------------------------------ refusals

TEST(ImageDecode, Refusals) {
  std::string truncated_png;
  {
    const std::uint8_t px[4] = {1, 2, 3, 4};
    auto png = img::encode_png({px, 1, 1});
    ASSERT_TRUE(png) << png.error();
    // The signature and header chunk of a PNG take 33 bytes, so the cut at 40 keeps the size
    // readable and falls inside the start of the next chunk.
    truncated_png = png->substr(0, 40);
  }
  // A GIF whose logical screen announces 65535 x 65535 pixels.
  const std::string huge_gif = "GIF89a" + le16(65535) + le16(65535) + bytes({0x80, 0, 0}) + std::string(6, '\0') +
                               "," + le16(0) + le16(0) + le16(1) + le16(1) + bytes({0, 2, 2, 0x4C, 0x01, 0, ';'});
  // A lossless WebP whose header announces 16384 x 16384 pixels (14 bits
  // each of width and height less one) and nothing more.
  const std::string huge_webp = "RIFF" + le16(18) + le16(0) + "WEBPVP8L" + le16(5) + le16(0) +
                                bytes({0x2f, 0xff, 0xff, 0xff, 0x0f, 0});
  // Literals with zero bytes inside are given an explicit length, because a plain conversion would
  // stop at the first zero. The literal before "ftypheic" is split so that the hex escape does not
  // take the f as another digit.
  const struct {
    const char* name;
    std::string bytes;
    std::string error;  // exact, or a prefix when it ends in "…"
  } cases[] = {
      {"no bytes", "", "unsupported image format"},
      {"text", "hello, world", "unsupported image format"},
      {"a format we do not read", std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), "unsupported image format"},
      {"a WebP signature and nothing else", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WebP: …"},
      {"a BMP announcing a huge picture", bmp({.width = 100000, .height = 100000}),
       "image is too large: 100000x100000 pixels"},
      {"a GIF announcing a huge screen", huge_gif, "image is too large: 65535x65535 pixels"},
      {"a WebP announcing a huge picture", huge_webp, "image is too large: 16384x16384 pixels"},
      {"a BMP with embedded JPEG data", bmp({.compression = 4, .pixels = "xxxx"}),
       "BMP: unsupported compression 4 at 24 bits per pixel"},
      {"a BMP cut in its pixels", bmp({.width = 4, .height = 4, .pixels = "abc"}), "BMP: the pixel data is truncated"},
      {"a BMP cut in its header", "BM" + std::string(10, '\0'), "BMP: the file is truncated"},
      {"a cut PNG", truncated_png, "PNG: …"},
      {"a JPEG signature and nothing else", "\xFF\xD8\xFF\xE0", "JPEG: …"},
      {"a GIF signature and nothing else", "GIF89a", "GIF: …"},
      {"a TIFF signature and nothing else", std::string("II*\0", 4), "TIFF: …"},
  };
  // The files that announce huge pictures hold few or no pixels, so the expected message also
  // fixes an order: the size is refused before missing data is noticed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = img::decode(c.bytes);
    ASSERT_FALSE(r);
    // The mark is several bytes long in UTF-8, so it is measured and cut by its size and not as
    // one character.
    const std::string_view ellipsis = "…";
    if (c.error.size() > ellipsis.size() && c.error.ends_with(ellipsis)) {
      const std::string prefix = c.error.substr(0, c.error.size() - ellipsis.size());
      EXPECT_EQ(r.error().substr(0, prefix.size()), prefix) << r.error();
      // The prefix alone is not enough: some text must follow it, so that the cause of the failure
      // reaches the caller.
      EXPECT_GT(r.error().size(), prefix.size()) << "the decoder's own text is missing";
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// ------------------------------------------------------------------ encoding

TEST(ImageEncode, PngRoundTripKeepsEveryChannel) {
  img::RgbaImage src;
  src.width = 3;
  src.height = 2;
  // The channels follow different formulas, so swapped channels show up. The first pixel is (0,
  // 255, 0, 0): its green must survive under zero alpha, which premultiplying would lose.
  for (int i = 0; i < 6; ++i) {
    src.pixels.insert(src.pixels.end(), {static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(255 - i),
                                         static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 50)});
  }
  auto png = img::encode_png(img::view_of(src));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(img::detect_format(*png), img::Format::Png);
  auto back = img::decode(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->pixels, src.pixels);
}

// The fast writer cuts the rows into slices of about 512 KiB that threads
// deflate apart and joins them into one stream: every shape of cut must
// decode to the very samples, whatever the channels and the row stride.
TEST(ImageEncode, FastPngDecodesToTheSamplesAtEverySliceCut) {
  // At 512 KiB per slice, 200 rows of 12000 bytes span about 4.6 slices and the RGB picture about
  // 7.3. A row of 140000 RGBA pixels is 560000 bytes, more than a slice by itself. The last case
  // has rows of 2800 bytes at a stride of 2864.
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t channels;
    std::size_t pad;  // bytes after each row in the source
  } cases[] = {
      {"one pixel", 1, 1, 4, 0},
      {"one slice, grey", 300, 200, 1, 0},
      {"rows of 12 KB over several slices", 3000, 200, 4, 0},
      {"a tall picture of many slices, RGB", 640, 2000, 3, 0},
      {"rows longer than a slice", 140000, 3, 4, 0},
      {"a part of a wider picture", 700, 900, 4, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t row = static_cast<std::size_t>(c.width) * c.channels, stride = row + c.pad;
    // The padding bytes are allocated and filled as well, so a writer that ignored the stride
    // would take them for pixels and shift the rows after the first.
    std::vector<std::uint8_t> src(stride * c.height);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < src.size(); ++i) {
      // Unsigned arithmetic wraps by definition, and the fixed seed gives the same picture in each
      // run. The top byte is used because the low bits of such a generator repeat quickly. Of each
      // 485 bytes, the first 97 are noise and the other 388 are white.
      seed = seed * 1103515245u + 12345u;
      // Mostly white with runs of noise, as a rendered page is.
      src[i] = (i / 97) % 5 == 0 ? static_cast<std::uint8_t>(seed >> 24) : 255;
    }
    auto png = img::encode_png_fast({src.data(), stride, c.width, c.height, c.channels});
    ASSERT_TRUE(png) << png.error();
    // Marked sRGB right after the header, as libpng marks its own files.
    EXPECT_EQ(png->substr(33, 9), std::string("\0\0\0\x01sRGB\0", 9));
    auto back = img::decode(*png);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, c.width);
    ASSERT_EQ(back->height, c.height);
    // Mismatches are counted and checked once, since an expectation per pixel could print over a
    // million failures for the tall picture.
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        // The source advances by its stride and channel count, the decoded picture by packed rows
        // of 4 bytes per pixel, so the two offsets are computed separately.
        const std::uint8_t* s = src.data() + y * stride + static_cast<std::size_t>(x) * c.channels;
        const std::uint8_t* d = back->pixels.data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
        // Grey is repeated in all three colours, and pictures without an alpha channel must decode
        // as opaque.
        const std::uint8_t want[4] = {s[0], c.channels == 1 ? s[0] : s[1], c.channels == 1 ? s[0] : s[2],
                                      c.channels == 4 ? s[3] : std::uint8_t{255}};
        if (std::memcmp(d, want, 4) != 0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
    // The same picture always gives the same file, however the threads ran.
    auto again = img::encode_png_fast({src.data(), stride, c.width, c.height, c.channels});
    ASSERT_TRUE(again) << again.error();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
    EXPECT_TRUE(*again == *png);
  }
}

TEST(ImageEncode, FastPngRefusals) {
  // Backing memory for the rows below, so the pointer is valid in each case and the refusal must
  // come from the dimensions or the channel count.
  const std::uint8_t px[8] = {};
  const struct {
    img::PngRows rows;
    const char* error;
  } cases[] = {
      {{px, 4, 0, 1, 4}, "PNG: image has no pixels"},
      {{px, 4, 1, 0, 4}, "PNG: image has no pixels"},
      {{px, 2, 1, 1, 2}, "PNG: unsupported channel count 2"},
  };
  for (const auto& c : cases) {
    auto r = img::encode_png_fast(c.rows);
    ASSERT_FALSE(r);
    // The first two cases each have one zero dimension and must give the same message; the third
    // has a real size and a matching stride, which leaves the channel count as its fault.
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
