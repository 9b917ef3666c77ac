#pragma once
// PDFs carrying image XObjects, written object by object, with the JPEG and
// CCITT fax bytes made here by libjpeg and libtiff.

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_writer.h"

namespace testing_support {

// A baseline JPEG of `components` (1, 3 or 4) interleaved 8-bit samples.
inline std::string make_jpeg(std::uint32_t width, std::uint32_t height, int components,
                             const std::vector<std::uint8_t>& samples) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < height) {
    JSAMPROW row = const_cast<std::uint8_t*>(samples.data()) + std::size_t{c.next_scanline} * width * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// A solid JPEG.
inline std::string solid_jpeg(std::uint32_t width, std::uint32_t height, int components, std::uint8_t value) {
  return make_jpeg(width, height, components, std::vector<std::uint8_t>(std::size_t{width} * height * components, value));
}

// CCITT fax data of a one-bit picture (1 = black), Group 4 or Group 3 (1-D),
// as libtiff writes its strip.
inline std::string make_fax(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& black,
                            bool group4) {
  char name[] = "/tmp/vorelle-fax-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  TIFF* t = TIFFOpen(name, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, group4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  if (!group4) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
  const std::size_t row_bytes = (width + 7) / 8;
  std::vector<std::uint8_t> bits(row_bytes * height, 0);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      if (black[std::size_t{y} * width + x]) bits[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  TIFFWriteEncodedStrip(t, 0, bits.data(), static_cast<tmsize_t>(bits.size()));
  TIFFClose(t);
  t = TIFFOpen(name, "r");
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  TIFFClose(t);
  std::filesystem::remove(name);
  return std::string(raw.begin(), raw.end());
}

// A stream object with `dict` (without /Length) around `data`.
inline std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// An image XObject.
inline std::string image_object(std::uint32_t width, std::uint32_t height, const std::string& more,
                                const std::string& data) {
  const std::string bits = more.find("/BitsPerComponent") == std::string::npos ? " /BitsPerComponent 8 " : " ";
  return stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                           std::to_string(height) + bits + more,
                       data);
}

// A Flate RGB image of one colour per pixel row pattern.
inline std::string flate_rgb_image(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0) {
  std::string px(std::size_t{width} * height * 3, '\0');
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return image_object(width, height, "/ColorSpace /DeviceRGB /Filter /FlateDecode", flate(px));
}

// A document of pages, each listing its XObjects (name, object number) in
// the order given and drawing them all; objects from 3 + pages on are
// `extra`, the pages' content streams follow them.
struct PageSpec {
  std::vector<std::pair<std::string, int>> xobjects;
};
inline std::string figure_pdf(const std::vector<PageSpec>& pages, const std::vector<std::string>& extra) {
  std::vector<std::string> objs;
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  const std::size_t first_content = 3 + pages.size() + extra.size();
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string xo, draw;
    for (const auto& [name, num] : pages[i].xobjects) {
      xo += "/" + name + " " + std::to_string(num) + " 0 R ";
      draw += "q 100 0 0 100 10 10 cm /" + name + " Do Q\n";
    }
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " + xo +
                   ">> >> /Contents " + std::to_string(first_content + i) + " 0 R >>");
    contents.push_back(stream_object("", draw));
  }
  objs.insert(objs.end(), extra.begin(), extra.end());
  objs.insert(objs.end(), contents.begin(), contents.end());
  return write_pdf(objs);
}

}  // namespace testing_support
