/*
 * Recognises a picture by its leading bytes and turns it into RGBA pixels, eight bits a channel;
 * it also writes PNG and decodes JPEG and fax data to raw samples. decode asks detect_format which
 * decoder to run, and that decoder learns the size from the file's header and has blank check it
 * and allocate the bitmap before any pixels are stored. Failures travel back as Result errors,
 * mostly with the format's name in front. The library decoders share no state between calls: each
 * call keeps its source, error text and output in local or heap objects that the callbacks reach
 * through a user pointer.
 */
#include "platform/image_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "platform/png_fast.h"

namespace platform::image {

namespace {

// Used twice: by detect_format for whole files and by decode_ico for PNG pictures stored inside an
// icon.
const unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The length is passed separately because several signatures contain zero bytes, which would end a
// C string early. The size test comes first so that memcmp never reads past a short input.
bool starts_with(std::string_view bytes, const void* sig, std::size_t n) {
  return bytes.size() >= n && std::memcmp(bytes.data(), sig, n) == 0;
}

// Takes 64-bit sizes so that a refused width or height is printed as the header gave it, not cut
// to 32 bits.
std::string too_large(std::uint64_t width, std::uint64_t height) {
  return "image is too large: " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
}

// The empty bitmap of that size, or the refusal of a size beyond the limit
// (or one that memory cannot hold).
Result<RgbaImage> blank(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  // Header sizes arrive unchecked from the decoders, so zero is refused here, before any buffer or
  // row arithmetic depends on it.
  if (width == 0 || height == 0) return err("image has no pixels");
  // The two 32-bit tests must come first: with both sides below 2^32 the product fits in 64 bits
  // and the comparison with the limit cannot be fooled by wrapping. A caller's max_pixels can
  // lower kMaxDecodedPixels but not raise it.
  if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || width * height > std::min(max_pixels, kMaxDecodedPixels)) {
    return err(too_large(width, height));
  }
  RgbaImage img;
  img.width = static_cast<std::uint32_t>(width);
  img.height = static_cast<std::uint32_t>(height);
  try {
    // The zero fill matters beyond tidiness: it makes untouched pixels transparent, which the GIF
    // decoder relies on outside the frame and the BMP run-length decoder for skipped pixels.
    img.pixels.assign(static_cast<std::size_t>(width * height * 4), 0);
  } catch (const std::bad_alloc&) {
    return err(too_large(width, height));
  }
  return img;
}

// The "NAME: cause" shape is relied on: decode_ico cuts the "BMP: " prefix off by its length
// before adding its own, so a change to the separator must be made there too.
Error format_error(Format f, std::string_view cause) {
  return err(std::string(format_name(f)) + ": " + std::string(cause));
}

// ------------------------------------------------------------------ PNG

Result<RgbaImage> decode_png(std::string_view bytes, std::uint64_t max_pixels) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // Reads the header only, which is enough to know the size; the pixels wait for
  // png_image_finish_read, after blank has accepted that size.
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    return format_error(Format::Png, png.message);
  }
  // 16-bit files without colour-space chunks are as sRGB-encoded as 8-bit ones.
  png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  // Asking for RGBA makes libpng expand grey, palette and 16-bit files, so one output layout
  // covers them all.
  png.format = PNG_FORMAT_RGBA;
  auto img = blank(png.width, png.height, max_pixels);
  if (!img) {
    // A successful begin leaves libpng's read state allocated, so giving up before the finish call
    // has to release it.
    png_image_free(&png);
    return img;
  }
  // A row stride of 0 means rows without padding, which is the layout of RgbaImage; no background
  // is given because the alpha channel is kept.
  if (!png_image_finish_read(&png, nullptr, img->pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return format_error(Format::Png, message);
  }
  return img;
}

// ------------------------------------------------------------------ JPEG

struct JpegErrors {
  // Has to stay the first member: libjpeg knows only the address of mgr, and jpeg_fail casts that
  // address back to the whole JpegErrors.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit, which libjpeg expects never to return. The text is formatted before the
// jump because the code after setjmp destroys the decoder and then reads only the message.
void jpeg_fail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings (a truncated file, extraneous bytes) are not failures; the picture
// is decoded as far as the data goes, like every viewer does.
void jpeg_quiet(j_common_ptr, int) {}

// Everything the decoding touches lives here, outside the frame that calls
// setjmp, so a jump back leaves no C++ object half-changed.
struct JpegJob {
  // Borrowed from the caller; libjpeg reads straight from it, so it has to outlive the decoding.
  std::string_view bytes;
  std::uint64_t max_pixels = kMaxDecodedPixels;
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  RgbaImage out;
  std::string failure;
  // One row of four-channel samples, sized by jpeg_prepare only when the output is CMYK; RGBA rows
  // are decoded straight into `out`.
  std::vector<JSAMPLE> cmyk_row;
};

// Sizes the outputs once the header is known; false with `failure` set when
// the picture is refused.
bool jpeg_prepare(JpegJob& job) {
  // output_width and output_height are set by jpeg_start_decompress, so this must run after it.
  auto img = blank(job.cinfo.output_width, job.cinfo.output_height, job.max_pixels);
  if (!img) {
    job.failure = img.error();
    return false;
  }
  job.out = std::move(img).value();
  if (job.cinfo.out_color_space == JCS_CMYK) {
    // Exceptions are caught here and turned into `failure`, so that jpeg_run still gets to destroy
    // the decoder on its way out.
    try {
      job.cmyk_row.resize(static_cast<std::size_t>(job.cinfo.output_width) * 4);
    } catch (const std::bad_alloc&) {
      job.failure = too_large(job.cinfo.output_width, job.cinfo.output_height);
      return false;
    }
  }
  return true;
}

// Adobe writes CMYK inverted (0 is full ink), which its marker announces.
void cmyk_to_rgba(const JSAMPLE* in, std::uint8_t* out, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // Light left by the ink times light left by black, rounded to nearest. With plain values of 0
    // for cyan and 128 for black, c becomes 255 and k 127, and (255 * 127 + 127) / 255 gives a red
    // of 127.
    out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    out[3] = 255;
  }
}

// Errors of the decoder jump back to the caller's setjmp on `errors.jump`.
void jpeg_catch_errors(jpeg_decompress_struct& cinfo, JpegErrors& errors) {
  // jpeg_std_error fills the whole manager, so the two replacements have to follow it. The err
  // pointer must be in place before jpeg_create_decompress, which may already report errors
  // through it.
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_quiet;
}

// Starts reading the bytes and reads the header; called under the setjmp.
void jpeg_open(jpeg_decompress_struct& cinfo, std::string_view bytes) {
  jpeg_create_decompress(&cinfo);
  // Sets a pointer to the bytes without copying them. An empty input is reported as an error by
  // libjpeg and so arrives at the setjmp.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
}

// Decodes the whole picture into job.out, or returns false with job.failure set. Each way out
// destroys the decoder once, and the results are kept in the job, not in locals, because a jump
// back from deep inside libjpeg skips everything in between.
bool jpeg_run(JpegJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  jpeg_catch_errors(cinfo, job.errors);
  // setjmp returns 0 when first called and 1 when jpeg_fail jumps here. It must come before the
  // first libjpeg call that can fail, or the jump would have no valid target.
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    job.failure = job.errors.message;
    return false;
  }
  jpeg_open(cinfo, job.bytes);
  // libjpeg turns YCCK into CMYK but not into RGB, so both four-ink spaces are decoded to CMYK and
  // converted by cmyk_to_rgba.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // The output space must be chosen between reading the header, which sets a default, and starting
  // the decompression, which fixes it. JCS_EXT_RGBA is a libjpeg-turbo extension that also fills
  // the alpha byte with 255.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  if (!jpeg_prepare(job)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(job.out.width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    // Computed before the read, because jpeg_read_scanlines advances output_scanline; afterwards
    // it would point at the next row.
    std::uint8_t* row = job.out.pixels.data() + stride * cinfo.output_scanline;
    JSAMPROW target = cmyk ? job.cmyk_row.data() : row;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
    if (cmyk) cmyk_to_rgba(job.cmyk_row.data(), row, job.out.width, cinfo.saw_Adobe_marker);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The job sits on the heap and is owned by this frame, so its members are destroyed normally even
// when jpeg_run came back by a jump. The format name is added here, since `failure` holds the bare
// cause.
Result<RgbaImage> decode_jpeg(std::string_view bytes, std::uint64_t max_pixels) {
  auto job = std::make_unique<JpegJob>();
  job->bytes = bytes;
  job->max_pixels = max_pixels;
  if (!jpeg_run(*job)) return format_error(Format::Jpeg, job->failure);
  return std::move(job->out);
}

// ------------------------------------------------------------------ GIF

struct GifSource {
  std::string_view bytes;
  std::size_t pos = 0;
};

// giflib's input callback. It copies what is left when less than `len` remains and returns that
// smaller number, from which giflib notices the end of the data; pos never passes the size, so the
// subtraction cannot wrap.
int gif_read(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(len), src->bytes.size() - src->pos);
  std::memcpy(buf, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// Lets unique_ptr close the file on each of decode_gif's many returns. The close error is dropped
// because the result has been settled by then.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

// GifErrorString returns null for codes it does not know, so those are shown by number.
Error gif_error(int code) {
  const char* text = GifErrorString(code);
  return format_error(Format::Gif, text ? text : ("error " + std::to_string(code)));
}

// Reads the first frame's rows into `canvas` at its place, clipped to the
// canvas; the transparent index leaves the canvas as it is.
Result<void> gif_read_frame(GifFileType* gif, RgbaImage& canvas, int transparent) {
  const GifImageDesc& d = gif->Image;
  // A frame's own colour table takes the place of the global one; a file may lack both, which
  // leaves the indices without meaning.
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (map == nullptr) return format_error(Format::Gif, "the image has no colour table");
  if (d.Width <= 0 || d.Height <= 0) return format_error(Format::Gif, "the image has no pixels");
  // Holds a full frame row, even where the frame is wider than the canvas, because giflib decodes
  // d.Width pixels at a time.
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  auto put_row = [&](int y) {
    // The frame may lie partly or wholly outside the canvas. Rows outside are still read by the
    // loops below, since the compressed stream is sequential, and are dropped only here.
    const long cy = static_cast<long>(d.Top) + y;
    if (cy < 0 || cy >= static_cast<long>(canvas.height)) return;
    for (int x = 0; x < d.Width; ++x) {
      const long cx = static_cast<long>(d.Left) + x;
      if (cx < 0 || cx >= static_cast<long>(canvas.width)) continue;
      const int index = line[static_cast<std::size_t>(x)];
      // Indices are unsigned bytes, so the value -1 for "no transparent colour" matches none of
      // them.
      if (index == transparent) continue;
      std::uint8_t* p = canvas.pixels.data() + (static_cast<std::size_t>(cy) * canvas.width + cx) * 4;
      // A pixel can name an index beyond a short colour table; it becomes opaque black instead of
      // reading past the table.
      if (index < map->ColorCount) {
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      p[3] = 255;
    }
  };
  // Interlaced rows arrive in four passes. For a height of 10 they are 0 and 8, then 4, then 2 and
  // 6, then 1, 3, 5, 7 and 9, so each row is filled exactly once.
  if (d.Interlace) {
    static const int kStart[] = {0, 4, 2, 1};
    static const int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
        if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return gif_error(gif->Error);
        put_row(y);
      }
    }
  } else {
    for (int y = 0; y < d.Height; ++y) {
      if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) return gif_error(gif->Error);
      put_row(y);
    }
  }
  return {};
}

// Walks the records up to the first image and returns that frame drawn on the logical screen;
// later frames are not read. On the way it remembers the transparent index, which the file stores
// in an extension before the image.
Result<RgbaImage> decode_gif(std::string_view bytes, std::uint64_t max_pixels) {
  GifSource src{bytes, 0};
  int code = 0;
  // `src` is declared before this pointer so that it is still alive when the file is closed.
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, gif_read, &code));
  if (!gif) return gif_error(code);
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return gif_error(gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return format_error(Format::Gif, "the file holds no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int ext_code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &ext_code, &ext) != GIF_OK) return gif_error(gif->Error);
      // ext[0] is the length of the block and the data follows it, hence ext + 1 below. The length
      // test keeps the parser from reading fields that are not there.
      if (ext_code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // An extension is a chain of blocks that ends with a null pointer. The chain has to be read
      // to its end, or the next record type would be taken from the middle of it.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return gif_error(gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    // Fills gif->Image with the frame's place and size and loads its own colour table if it has
    // one, so the reads of gif->Image must follow it.
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return gif_error(gif->Error);
    const GifImageDesc& d = gif->Image;
    // A logical screen of zero size is taken from the frame itself.
    std::uint64_t width = gif->SWidth > 0 ? gif->SWidth : static_cast<std::uint64_t>(std::max(0, d.Left + d.Width));
    std::uint64_t height = gif->SHeight > 0 ? gif->SHeight : static_cast<std::uint64_t>(std::max(0, d.Top + d.Height));
    auto canvas = blank(width, height, max_pixels);
    if (!canvas) return canvas;
    // The canvas starts out transparent, so a frame smaller than the screen leaves a transparent
    // border.
    if (auto r = gif_read_frame(gif.get(), *canvas, transparent); !r) return r.take_error();
    return canvas;
  }
}

// ------------------------------------------------------------------ TIFF

struct TiffSource {
  // A view, not a copy: the buffer behind it must live until the TIFF handle is closed, as libtiff
  // may read through the callbacks at any time until then.
  std::string_view bytes;
  toff_t pos = 0;
  std::string first_error;
};

// Copies up to the end of the data and returns the number of bytes copied. A position at or past
// the end gives 0, which keeps the subtraction below from wrapping.
tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(h);
  if (size <= 0 || src->pos >= src->bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), src->bytes.size() - src->pos);
  std::memcpy(buf, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<tmsize_t>(n);
}
// Present because the open call takes a full set of callbacks; the files are opened for reading.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  // The position is not limited to the size here; tiff_read answers 0 for one beyond the end.
  // toff_t is unsigned, so a negative offset works by wrapping around in the addition.
  toff_t base = whence == SEEK_CUR ? src->pos : whence == SEEK_END ? src->bytes.size() : 0;
  src->pos = base + off;
  return src->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes.size(); }
// Returning 0 says that the data cannot be mapped, so libtiff uses tiff_read instead.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// libtiff reports through handlers; the first error is kept for our message
// and nothing is printed.
int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* src = static_cast<TiffSource*>(user);
  // Later errors tend to follow from the first, so they are dropped. Messages are cut to the
  // 512-byte buffer, including its ending zero.
  if (src->first_error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    src->first_error = buf;
  }
  // A non-zero return tells libtiff that the message has been dealt with, so its global handler,
  // which may print, is not called.
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// libtiff hands RGBA out premultiplied by alpha, whatever the file stored.
void unpremultiply(RgbaImage& img) {
  for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4) {
    const unsigned a = img.pixels[i + 3];
    // Zero alpha holds no colour to recover and would divide by zero; at 255 the division would
    // change nothing.
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Divides by alpha with rounding: a stored 64 at alpha 128 gives (64 * 255 + 64) / 128 =
      // 128. A colour larger than its alpha, such as 120 at alpha 100, gives 306 and needs the
      // clamp below.
      const unsigned v = (img.pixels[i + c] * 255u + a / 2) / a;
      img.pixels[i + c] = static_cast<std::uint8_t>(std::min(v, 255u));
    }
  }
}

Result<RgbaImage> decode_tiff(std::string_view bytes, std::uint64_t max_pixels) {
  TiffSource src{bytes, 0, {}};
  // Prefers libtiff's own message and uses the fallback when no error was reported.
  auto fail = [&](const char* fallback) {
    return format_error(Format::Tiff, src.first_error.empty() ? fallback : src.first_error);
  };
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return format_error(Format::Tiff, "out of memory");
  // `src` serves both as the file behind the read callbacks and as the place where the handlers
  // leave the first error.
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiff_on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiff_on_warning, &src);
  // In the mode, "r" opens for reading and "m" turns memory mapping off.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &src, tiff_read, tiff_write, tiff_seek,
                                                          tiff_close, tiff_size, tiff_map, tiff_unmap, opts.get()));
  if (!tif) return fail("cannot read the header");
  char emsg[1024] = {0};
  // Asks whether libtiff can convert this kind of file to RGBA at all, and gets the reason in emsg
  // if not.
  if (!TIFFRGBAImageOK(tif.get(), emsg)) return format_error(Format::Tiff, emsg);
  TIFFRGBAImage rgba;
  // The 0 asks libtiff not to stop at the first strip or tile it cannot decode. From here on each
  // way out has to call TIFFRGBAImageEnd.
  if (!TIFFRGBAImageBegin(&rgba, tif.get(), 0, emsg)) return format_error(Format::Tiff, emsg);
  auto img = blank(rgba.width, rgba.height, max_pixels);
  if (!img) {
    TIFFRGBAImageEnd(&rgba);
    return img;
  }
  // libtiff's default puts the bottom row first; RgbaImage starts at the top left. It has to be
  // set before the pixels are fetched.
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<std::uint32_t> raster;
  try {
    // libtiff delivers one packed 32-bit word per pixel, so the picture is held twice until the
    // copy below is done.
    raster.resize(static_cast<std::size_t>(img->width) * img->height);
  } catch (const std::bad_alloc&) {
    TIFFRGBAImageEnd(&rgba);
    return err(too_large(img->width, img->height));
  }
  const int ok = TIFFRGBAImageGet(&rgba, raster.data(), img->width, img->height);
  // Zero when the file has no alpha samples; the pixels then come out opaque and the division by
  // alpha can be skipped.
  const bool has_alpha = rgba.alpha != 0;
  TIFFRGBAImageEnd(&rgba);
  if (!ok) return fail("cannot read the pixels");
  std::uint8_t* p = img->pixels.data();
  // The TIFFGet macros pick the channels out of the packed value, so the byte order in memory does
  // not depend on the machine's.
  for (std::uint32_t v : raster) {
    *p++ = static_cast<std::uint8_t>(TIFFGetR(v));
    *p++ = static_cast<std::uint8_t>(TIFFGetG(v));
    *p++ = static_cast<std::uint8_t>(TIFFGetB(v));
    *p++ = static_cast<std::uint8_t>(TIFFGetA(v));
  }
  if (has_alpha) unpremultiply(*img);
  return img;
}

// ------------------------------------------------------------------ BMP

// Little-endian reads at offsets the caller has checked.
std::uint32_t le16(std::string_view b, std::size_t off) {
  // The casts to unsigned char come first because a plain char may be signed, and a byte of 0x80
  // or more would then spread ones over the upper bits. The bytes 34 12 (hex) read as 0x1234.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[off])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[off + 1])) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t off) { return le16(b, off) | le16(b, off + 2) << 16; }

// One colour channel of a 16- or 32-bit pixel, given by its bit mask; a
// channel without mask reads as `absent`.
struct MaskChannel {
  // A mask of 0 marks a missing channel, for which shift and max have no use.
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;

  static MaskChannel of(std::uint32_t mask) {
    MaskChannel c;
    // The count of trailing zeros is undefined for 0, so an absent channel leaves before it.
    if (mask == 0) return c;
    c.mask = mask;
    c.shift = __builtin_ctz(mask);
    // The largest value the channel can hold: the mask 0x03E0 gives a shift of 5 and a maximum of
    // 31.
    c.max = mask >> c.shift;
    return c;
  }
  std::uint8_t get(std::uint32_t px, std::uint8_t absent) const {
    if (mask == 0) return absent;
    const std::uint64_t v = (px & mask) >> shift;
    // Scales 0..max to 0..255 with rounding: 16 of 31 gives (16 * 255 + 15) / 31 = 132. The 64-bit
    // type is needed because a mask may span up to 32 bits, and times 255 would overflow.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// The values are those stored in the file, so the raw header field can be compared with them
// directly. Values not listed are refused by read_bmp_header.
enum BmpCompression : std::uint32_t { kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6 };

// What read_bmp_header found, with offsets counted from the start of the file. After a successful
// read, width and height are positive and the row order lives in top_down alone.
struct BmpHeader {
  // Sizes are 64-bit so that the most negative 32-bit height can be negated without overflow.
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows; negative in the file for a top-down picture
  bool top_down = false;
  std::uint32_t bpp = 0;
  std::uint32_t compression = kBiRgb;
  // Zero means the full palette for the bit depth.
  std::uint32_t colors_used = 0;
  std::size_t palette_offset = 0;
  std::size_t palette_entry = 4;  // 3 for the old 12-byte header
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool masks_given = false;
  std::size_t data_offset = 0;
};

// Reads and checks the header for decode_bmp and decode_ico. A header that passes has a supported
// pairing of compression and depth and a pixel offset within the file; whether the pixels are
// complete is left to the row readers.
Result<BmpHeader> read_bmp_header(std::string_view b) {
  auto fail = [](const std::string& why) { return format_error(Format::Bmp, why); };
  // 26 bytes are the 14-byte file header and the smallest, 12-byte picture header, so the reads in
  // the first branch need no further test.
  if (b.size() < 26) return fail("the file is truncated");
  BmpHeader h;
  h.data_offset = le32(b, 10);
  const std::uint32_t header_size = le32(b, 14);
  // The 12-byte header has unsigned 16-bit sizes and no compression field, so such a picture is
  // always bottom-up and uncompressed.
  if (header_size == 12) {
    h.width = le16(b, 18);
    h.height = le16(b, 20);
    h.bpp = le16(b, 24);
    h.palette_entry = 3;
    h.palette_offset = 14 + 12;
  } else if (header_size >= 40) {
    if (b.size() < 14 + 40) return fail("the file is truncated");
    // Goes through a signed 32-bit type so that a negative value in the file stays negative when
    // widened.
    h.width = static_cast<std::int32_t>(le32(b, 18));
    h.height = static_cast<std::int32_t>(le32(b, 22));
    h.bpp = le16(b, 28);
    h.compression = le32(b, 30);
    h.colors_used = le32(b, 46);
    h.palette_offset = 14 + static_cast<std::size_t>(header_size);
    // Masks: inside the larger headers, or after the 40-byte one when the
    // compression says bit fields (64 bytes is the OS/2 header, which has none).
    std::size_t masks_at = 0, mask_count = 0;
    // The masks follow the first 40 header bytes, at 14 + 40 = 54; the fourth one, alpha, exists
    // from a header size of 56.
    if (header_size >= 52 && header_size != 64) {
      masks_at = 54;
      mask_count = header_size >= 56 ? 4 : 3;
    } else if (header_size == 40 && h.compression == kBiBitfields) {
      // Here the masks lie between the header and the palette, so the palette moves back by three
      // masks of four bytes, from 54 to 66.
      masks_at = 54, mask_count = 3, h.palette_offset += 12;
    } else if (header_size == 40 && h.compression == kBiAlphaBitfields) {
      masks_at = 54, mask_count = 4, h.palette_offset += 16;
    }
    if (mask_count > 0) {
      if (b.size() < masks_at + 4 * mask_count) return fail("the file is truncated");
      for (std::size_t i = 0; i < mask_count; ++i) h.masks[i] = le32(b, masks_at + 4 * i);
      h.masks_given = true;
    }
  } else {
    return fail("unsupported header of " + std::to_string(header_size) + " bytes");
  }
  if (h.width <= 0) return fail("invalid width " + std::to_string(h.width));
  if (h.height == 0) return fail("invalid height 0");
  // A negative height marks rows stored from the top down. The sign moves into top_down, so later
  // code can treat the height as a plain count.
  if (h.height < 0) {
    h.top_down = true;
    h.height = -h.height;
  }
  const std::uint32_t c = h.compression;
  const std::uint32_t bpp = h.bpp;
  // Only these pairs have a reader below. Run-length data is taken bottom-up only, because
  // read_bmp_rle always fills rows from the last one up.
  const bool supported = (c == kBiRgb && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
                         (c == kBiRle8 && bpp == 8 && !h.top_down) || (c == kBiRle4 && bpp == 4 && !h.top_down) ||
                         ((c == kBiBitfields || c == kBiAlphaBitfields) && (bpp == 16 || bpp == 32));
  if (!supported) {
    return fail("unsupported compression " + std::to_string(c) + " at " + std::to_string(bpp) + " bits per pixel");
  }
  if (h.data_offset > b.size()) return fail("the pixel data lies beyond the end of the file");
  return h;
}

// The palette of an indexed picture, as opaque RGBA; it may be shorter than
// the bit depth allows (indices beyond it read as black).
std::vector<std::uint32_t> read_bmp_palette(std::string_view b, const BmpHeader& h) {
  std::vector<std::uint32_t> palette;
  // Pixels deeper than 8 bits hold their colour themselves, so an empty palette is right for them.
  if (h.bpp > 8) return palette;
  std::size_t count = std::size_t{1} << h.bpp;
  // colors_used may shorten the palette but not lengthen it beyond what an index can reach.
  if (h.colors_used != 0 && h.colors_used < count) count = h.colors_used;
  // Entries stop where the pixel data begins, so a short palette does not take pixels for colours.
  // With 3-byte entries from 26 and pixels at 74, 16 entries are read, whatever the header
  // promises.
  const std::size_t end = std::min(b.size(), std::max(h.data_offset, h.palette_offset));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = h.palette_offset + i * h.palette_entry;
    // Tests for three bytes, not the entry size, because the fourth byte of a 4-byte entry is
    // never read.
    if (at + 3 > end) break;
    const auto blue = static_cast<unsigned char>(b[at]);
    const auto green = static_cast<unsigned char>(b[at + 1]);
    const auto red = static_cast<unsigned char>(b[at + 2]);
    // The file stores blue first. Red is packed into the lowest byte, the order in which put_rgba
    // takes the value apart.
    palette.push_back(red | green << 8 | blue << 16 | 0xFFu << 24);
  }
  return palette;
}

void put_rgba(std::uint8_t* p, std::uint32_t packed) {
  p[0] = static_cast<std::uint8_t>(packed);
  p[1] = static_cast<std::uint8_t>(packed >> 8);
  p[2] = static_cast<std::uint8_t>(packed >> 16);
  p[3] = static_cast<std::uint8_t>(packed >> 24);
}

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

// Indices come straight from the pixel data and may exceed a short palette; they become opaque
// black, so callers need no check of their own.
std::uint32_t palette_colour(const std::vector<std::uint32_t>& palette, std::uint32_t index) {
  return index < palette.size() ? palette[index] : kOpaqueBlack;
}

Result<void> read_bmp_rows(std::string_view b, const BmpHeader& h, const std::vector<std::uint32_t>& palette,
                           RgbaImage& img) {
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which takes 4 words
  // or 16 bytes.
  const std::uint64_t stride = (static_cast<std::uint64_t>(img.width) * h.bpp + 31) / 32 * 4;
  // One check for the whole block, which lets the pixel loop read without further tests.
  // decode_ico also counts on it when it reads the alpha bytes again.
  if (h.data_offset + stride * img.height > b.size()) return format_error(Format::Bmp, "the pixel data is truncated");
  std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  if (h.compression == kBiRgb) {
    // Uncompressed 16 and 32 bits have fixed layouts without alpha.
    if (h.bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
    // The fourth byte is ignored here, so these pixels come out opaque; decode_ico looks at that
    // byte itself.
    if (h.bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
  }
  const MaskChannel ch[4] = {MaskChannel::of(masks[0]), MaskChannel::of(masks[1]), MaskChannel::of(masks[2]),
                             MaskChannel::of(masks[3])};
  for (std::uint32_t r = 0; r < img.height; ++r) {
    const std::size_t row_at = h.data_offset + static_cast<std::size_t>(stride * r);
    // Stored rows run from the bottom up unless top_down is set, so stored row 0 of a 10-row
    // picture lands in row 9.
    const std::uint32_t y = h.top_down ? r : img.height - 1 - r;
    std::uint8_t* out = img.pixels.data() + static_cast<std::size_t>(y) * img.width * 4;
    for (std::uint32_t x = 0; x < img.width; ++x, out += 4) {
      switch (h.bpp) {
        case 1:
        case 4:
        case 8: {
          const std::size_t bit = static_cast<std::size_t>(x) * h.bpp;
          const auto byte = static_cast<unsigned char>(b[row_at + bit / 8]);
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and is
          // shifted by 4, the upper half of byte 1; x = 3 starts at bit 12 and is shifted by 0,
          // the lower half.
          const unsigned index = (byte >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1);
          put_rgba(out, palette_colour(palette, index));
          break;
        }
        case 24:
          out[2] = static_cast<std::uint8_t>(b[row_at + x * 3]);
          out[1] = static_cast<std::uint8_t>(b[row_at + x * 3 + 1]);
          out[0] = static_cast<std::uint8_t>(b[row_at + x * 3 + 2]);
          out[3] = 255;
          break;
        default: {
          const std::uint32_t px = h.bpp == 16 ? le16(b, row_at + x * 2) : le32(b, row_at + x * 4);
          out[0] = ch[0].get(px, 0);
          out[1] = ch[1].get(px, 0);
          out[2] = ch[2].get(px, 0);
          // A picture without an alpha mask is opaque, while a missing colour channel reads as 0.
          out[3] = ch[3].get(px, 255);
        }
      }
    }
  }
  return {};
}

// Run-length coded rows (8 or 4 bits per index), bottom-up. Pixels the runs
// skip stay transparent; data that ends early keeps what was decoded.
void read_bmp_rle(std::string_view b, const BmpHeader& h, const std::vector<std::uint32_t>& palette,
                  RgbaImage& img) {
  const bool four = h.compression == kBiRle4;
  // The position in the picture, with y counted from the bottom row. The coded data can move it
  // beyond the edges, so `put` tests both before it writes and advances x either way; an overlong
  // row is cut instead of spilling into the next.
  std::uint64_t x = 0, y = 0;
  auto put = [&](std::uint32_t index) {
    if (x < img.width && y < img.height) {
      const std::size_t row = img.height - 1 - static_cast<std::size_t>(y);
      put_rgba(img.pixels.data() + (row * img.width + x) * 4, palette_colour(palette, index));
    }
    ++x;
  };
  auto byte_at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
  std::size_t pos = h.data_offset;
  // Codes come in pairs of bytes, so a single byte left at the end is ignored.
  while (pos + 1 < b.size() && y < img.height) {
    const std::uint32_t n = byte_at(pos), v = byte_at(pos + 1);
    pos += 2;
    if (n > 0) {
      // A run of n pixels. With 4 bits the two halves of v alternate, upper half first: a count of
      // 5 with the value A3 (hex) gives A 3 A 3 A.
      for (std::uint32_t i = 0; i < n; ++i) put(four ? (i % 2 == 0 ? v >> 4 : v & 15) : v);
      continue;
    }
    // A count of 0 is an escape: 0 ends the row, 1 ends the picture, 2 moves the position right
    // and up by the next two bytes, and 3 or more introduces that many literal indices.
    if (v == 0) {
      x = 0, ++y;
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      if (pos + 1 >= b.size()) break;
      x += byte_at(pos), y += byte_at(pos + 1);
      pos += 2;
    } else {
      // Two 4-bit indices share a byte, rounded up: 5 indices take 3 bytes and, with the padding
      // below, move pos by 4.
      const std::size_t bytes = four ? (v + 1) / 2 : v;
      if (pos + bytes > b.size()) break;
      for (std::uint32_t i = 0; i < v; ++i) {
        put(four ? (i % 2 == 0 ? byte_at(pos + i / 2) >> 4 : byte_at(pos + i / 2) & 15) : byte_at(pos + i));
      }
      pos += bytes + (bytes % 2);  // runs are padded to 16 bits
    }
  }
}

Result<RgbaImage> decode_bmp(std::string_view bytes, std::uint64_t max_pixels) {
  auto header = read_bmp_header(bytes);
  if (!header) return header.take_error();
  const BmpHeader& h = *header;
  auto img = blank(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height), max_pixels);
  if (!img) return img;
  const auto palette = read_bmp_palette(bytes, h);
  // The run-length reader returns nothing because data that ends early is accepted, while plain
  // rows that are cut short are an error.
  if (h.compression == kBiRle8 || h.compression == kBiRle4) {
    read_bmp_rle(bytes, h, palette, *img);
  } else if (auto r = read_bmp_rows(bytes, h, palette, *img); !r) {
    return r.take_error();
  }
  return img;
}

// ------------------------------------------------------------------ ICO

// An icon file: a directory of pictures, each a PNG file or a BMP without its
// file header and twice as tall as the picture (its colour rows, then a
// 1-bit mask whose set bits are transparent). The largest picture is taken,
// of two equally large the deeper one.
Result<RgbaImage> decode_ico(std::string_view bytes, std::uint64_t max_pixels) {
  auto fail = [](const std::string& why) { return format_error(Format::Ico, why); };
  // Reading the count without a size test relies on detect_format, which reports an icon only for
  // at least 6 bytes and a count other than 0. That also means the loop below picks at least one
  // entry.
  const std::size_t count = le16(bytes, 4);
  if (bytes.size() < 6 + 16 * count) return fail("the file is truncated");
  std::size_t best = 0;
  std::uint64_t best_area = 0, best_depth = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    // The directory has one byte per side, so 256 is stored as 0.
    const std::uint64_t w = static_cast<unsigned char>(bytes[at]) == 0 ? 256 : static_cast<unsigned char>(bytes[at]);
    const std::uint64_t h =
        static_cast<unsigned char>(bytes[at + 1]) == 0 ? 256 : static_cast<unsigned char>(bytes[at + 1]);
    const std::uint64_t depth = le16(bytes, at + 6);
    if (i == 0 || w * h > best_area || (w * h == best_area && depth > best_depth)) {
      best = at, best_area = w * h, best_depth = depth;
    }
  }
  // Held in 64 bits so that the sum of two 32-bit values from the file cannot wrap in the test
  // that follows.
  const std::uint64_t size = le32(bytes, best + 8), offset = le32(bytes, best + 12);
  if (offset + size > bytes.size()) return fail("a picture lies beyond the end of the file");
  const std::string_view data = bytes.substr(offset, size);
  // A PNG picture is complete in itself, with its own alpha, so no mask applies and its errors
  // carry the PNG name.
  if (starts_with(data, kPngSignature, sizeof kPngSignature)) return decode_png(data, max_pixels);
  if (data.size() < 40) return fail("the picture is truncated");
  // The picture read as a BMP file: its file header put before it, the height
  // halved to the colour rows.
  const std::uint32_t header_size = le32(data, 0);
  if (header_size < 40 || header_size > data.size()) return fail("unsupported picture header");
  const std::uint32_t bpp = le16(data, 14), compression = le32(data, 16), colors_used = le32(data, 32);
  // The bytes between header and pixels, at four per colour; a colour count of 0 stands for the
  // full palette of the depth.
  std::uint64_t palette = bpp <= 8 ? (colors_used != 0 ? colors_used : std::uint64_t{1} << bpp) * 4 : 0;
  if (header_size == 40 && compression == kBiBitfields) palette += 12;
  if (header_size == 40 && compression == kBiAlphaBitfields) palette += 16;
  std::string file = "BM";
  file.resize(14, '\0');
  // For an 8-bit picture with a 40-byte header and 256 colours this is 14 + 40 + 1024 = 1078. It
  // goes in at offset 10, where read_bmp_header looks for the start of the pixels.
  const std::uint64_t pixels_at = 14 + header_size + palette;
  for (int k = 0; k < 4; ++k) file[10 + k] = static_cast<char>((pixels_at >> (8 * k)) & 0xFF);
  file.append(data);
  const auto tall = static_cast<std::int32_t>(le32(data, 8));
  // Halving keeps the sign, so a top-down picture stays one. The height is at offset 8 of the
  // picture and so at 22 once the file header stands before it.
  const std::int32_t rows = tall / 2;
  for (int k = 0; k < 4; ++k) file[22 + k] = static_cast<char>((static_cast<std::uint32_t>(rows) >> (8 * k)) & 0xFF);
  auto header = read_bmp_header(file);
  // The message already starts with "BMP: " from format_error; that is removed so that the caller
  // sees one prefix, "ICO: ".
  if (!header) return fail(std::string(header.error()).substr(std::string_view("BMP: ").size()));
  const BmpHeader& h = *header;
  // Run-length data has no fixed length per row, and the place of the mask is worked out below
  // from exactly that.
  if (h.compression != kBiRgb && h.compression != kBiBitfields && h.compression != kBiAlphaBitfields) {
    return fail("unsupported compression " + std::to_string(h.compression));
  }
  auto img = blank(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(h.height), max_pixels);
  if (!img) return img;
  if (auto r = read_bmp_rows(file, h, read_bmp_palette(file, h), *img); !r) {
    return fail(std::string(r.error()).substr(std::string_view("BMP: ").size()));
  }
  const std::uint64_t stride = (static_cast<std::uint64_t>(img->width) * h.bpp + 31) / 32 * 4;
  const std::uint64_t mask_at = h.data_offset + stride * img->height;
  // One bit per pixel, padded to 32 bits like the colour rows: a width of 48 takes 8 bytes.
  const std::uint64_t mask_stride = (static_cast<std::uint64_t>(img->width) + 31) / 32 * 4;
  // Gives the stored row for a picture row; colour rows and mask rows share the same order.
  auto row_of = [&](std::uint32_t y) { return h.top_down ? y : img->height - 1 - y; };
  // A 32-bit picture carries its alpha in the fourth byte; one whose alpha
  // is all zero predates that and relies on the mask, as the others do.
  bool alpha_given = false;
  if (h.bpp == 32 && h.compression == kBiRgb) {
    for (std::uint32_t y = 0; y < img->height; ++y) {
      const std::size_t row = static_cast<std::size_t>(h.data_offset + stride * row_of(y));
      std::uint8_t* out = img->pixels.data() + static_cast<std::size_t>(y) * img->width * 4;
      for (std::uint32_t x = 0; x < img->width; ++x) {
        // Replaces the 255 that read_bmp_rows put there. If each of these bytes is 0, the loop at
        // the end sets alpha anew, so the picture does not turn out invisible.
        out[x * 4 + 3] = static_cast<std::uint8_t>(file[row + x * 4 + 3]);
        alpha_given = alpha_given || out[x * 4 + 3] != 0;
      }
    }
  }
  if (alpha_given || h.masks[3] != 0) return img;
  // A file that ends before the whole mask is still accepted, and its picture is then opaque
  // throughout.
  const bool has_mask = mask_at + mask_stride * img->height <= file.size();
  for (std::uint32_t y = 0; y < img->height; ++y) {
    std::uint8_t* out = img->pixels.data() + static_cast<std::size_t>(y) * img->width * 4;
    const std::size_t row = static_cast<std::size_t>(mask_at + mask_stride * row_of(y));
    for (std::uint32_t x = 0; x < img->width; ++x) {
      // The leftmost pixel is the highest bit of each byte: x = 10 reads byte 1 shifted by 5.
      const bool clear = has_mask && ((static_cast<unsigned char>(file[row + x / 8]) >> (7 - x % 8)) & 1) != 0;
      out[x * 4 + 3] = clear ? 0 : 255;
    }
  }
  return img;
}

// ------------------------------------------------------------------ WebP

const char* webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
  }
  // Reached for a status outside the listed ones, so the caller always has a text.
  return "unknown error";
}

struct WebpAnimCloser {
  void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};

// The first frame of an animation, composed on the canvas (`img`, already
// sized to it) as the animation's own decoder draws it.
Result<void> decode_webp_first_frame(std::string_view bytes, RgbaImage& img) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return format_error(Format::Webp, "the decoder cannot start");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, WebpAnimCloser> dec(WebPAnimDecoderNew(&data, &options));
  if (!dec) return format_error(Format::Webp, "cannot read the animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return format_error(Format::Webp, "cannot read the animation");
  // The memcpy below takes img.pixels.size() bytes from the decoder's frame, so the two canvases
  // must be the same size.
  if (info.canvas_width != img.width || info.canvas_height != img.height) {
    return format_error(Format::Webp, "the animation's canvas does not match its header");
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderHasMoreFrames(dec.get()) || !WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
    return format_error(Format::Webp, "cannot decode the first frame");
  }
  // The frame buffer belongs to the decoder and goes away with it when this function returns,
  // hence the copy.
  std::memcpy(img.pixels.data(), frame, img.pixels.size());
  return {};
}

Result<RgbaImage> decode_webp(std::string_view bytes, std::uint64_t max_pixels) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The header gives the size (the canvas of an animation), so a picture
  // beyond the limit is refused before anything is allocated for it.
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
  if (status != VP8_STATUS_OK) return format_error(Format::Webp, webp_status_text(status));
  // The sizes are signed in libwebp; a negative one becomes 0, which blank refuses, and not a huge
  // unsigned number.
  auto img = blank(static_cast<std::uint64_t>(std::max(0, features.width)),
                   static_cast<std::uint64_t>(std::max(0, features.height)), max_pixels);
  if (!img) return img;
  if (features.has_animation) {
    if (auto r = decode_webp_first_frame(bytes, *img); !r) return r.take_error();
    return img;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return format_error(Format::Webp, "the decoder cannot start");
  config.output.colorspace = MODE_RGBA;
  // Makes libwebp write straight into the bitmap, with the stride and size given below as its
  // bounds, so no second buffer or copy is needed. WebPFreeDecBuffer leaves such external memory
  // alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img->pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(img->width) * 4;
  config.output.u.RGBA.size = img->pixels.size();
  const VP8StatusCode decoded = WebPDecode(data, bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) return format_error(Format::Webp, webp_status_text(decoded));
  return img;
}

}  // namespace

const char* format_name(Format f) {
  switch (f) {
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Gif: return "GIF";
    case Format::Bmp: return "BMP";
    case Format::Tiff: return "TIFF";
    case Format::Webp: return "WebP";
    case Format::Ico: return "ICO";
  }
  // Reached only for a value outside the enumeration.
  return "image";
}

// Judges by content alone. A match promises no more than the leading bytes, so the decoders still
// check the rest; decode_ico, though, relies on the 6 bytes and the non-zero count tested here.
std::optional<Format> detect_format(std::string_view bytes) {
  if (starts_with(bytes, kPngSignature, sizeof kPngSignature)) return Format::Png;
  if (starts_with(bytes, "\xFF\xD8\xFF", 3)) return Format::Jpeg;
  if (starts_with(bytes, "GIF87a", 6) || starts_with(bytes, "GIF89a", 6)) return Format::Gif;
  if (starts_with(bytes, "BM", 2)) return Format::Bmp;
  // Classic and big TIFF, in both byte orders.
  if (starts_with(bytes, "II*\0", 4) || starts_with(bytes, "MM\0*", 4) || starts_with(bytes, "II+\0", 4) ||
      starts_with(bytes, "MM\0+", 4)) {
    return Format::Tiff;
  }
  // RIFF is a container for other kinds of data too, so the type at offset 8 decides. The size
  // test goes before substr, which throws when the start lies past the end.
  if (starts_with(bytes, "RIFF", 4) && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return Format::Webp;
  // An icon directory: reserved 0, type 1 (an icon, not a cursor), at least one picture.
  if (starts_with(bytes, "\0\0\1\0", 4) && bytes.size() >= 6 && (bytes[4] != 0 || bytes[5] != 0)) return Format::Ico;
  return std::nullopt;
}

Result<RgbaImage> decode(std::string_view bytes, std::uint64_t max_pixels) {
  const auto format = detect_format(bytes);
  if (!format) return err("unsupported image format");
  switch (*format) {
    case Format::Png: return decode_png(bytes, max_pixels);
    case Format::Jpeg: return decode_jpeg(bytes, max_pixels);
    case Format::Gif: return decode_gif(bytes, max_pixels);
    case Format::Bmp: return decode_bmp(bytes, max_pixels);
    case Format::Tiff: return decode_tiff(bytes, max_pixels);
    case Format::Webp: return decode_webp(bytes, max_pixels);
    case Format::Ico: return decode_ico(bytes, max_pixels);
  }
  return err("unsupported image format");
}

Result<std::string> encode_png(RgbaView image, PngEffort effort) {
  // The arguments are the pixels, the bytes per row, the size and the number of channels.
  if (effort == PngEffort::Fast) {
    return encode_png_fast({image.pixels, static_cast<std::size_t>(image.width) * 4, image.width, image.height, 4});
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // Compressing is the cost of a write: into a buffer of the largest size
  // the file can have, it is done once. Above a size where that buffer
  // would weigh more than the picture itself is worth holding twice, the
  // size is asked for first (one compression more).
  constexpr png_alloc_size_t kOnePassLimit = png_alloc_size_t{64} << 20;
  // An upper bound worked out from the size alone. A 4000x4000 picture has 64,000,000 raw bytes
  // and stays under the limit of 67,108,864 with its overhead; a 4096x4096 one reaches the limit
  // with its raw bytes and goes over.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  if (size > kOnePassLimit) {
    size = 0;
    // With no buffer given, libpng compresses the picture just to report the length in `size`.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels, 0, nullptr)) {
      return format_error(Format::Png, png.message);
    }
  }
  std::string out(size, '\0');
  // `size` goes in as the room available and comes back as the bytes written, to which the string
  // is then cut.
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels, 0, nullptr)) {
    return format_error(Format::Png, png.message);
  }
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------- samples

namespace {

struct JpegFrame {
  std::uint32_t width = 0, height = 0;
  int components = 0, precision = 0;
};

// The first start-of-frame header, read by hand so that a frame the 8-bit
// decoder cannot take, or one too large, is refused in our words.
std::optional<JpegFrame> read_jpeg_frame(std::string_view b) {
  // Starts after the two-byte start marker and steps from segment to segment. An empty result
  // refuses nothing by itself: decode_jpeg_samples then leaves the verdict to libjpeg.
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return std::nullopt;
    const unsigned char marker = static_cast<unsigned char>(b[i + 1]);
    if (marker == 0xFF) {  // fill bytes
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    const std::size_t len = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
    // The range holds the start-of-frame markers apart from three codes that mean something else,
    // such as C4 for Huffman tables.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // The length counts its own two bytes, so 8 is the least that covers the six bytes read
      // below.
      if (len < 8 || i + 2 + len > b.size()) return std::nullopt;
      const auto* p = reinterpret_cast<const unsigned char*>(b.data() + i + 4);
      JpegFrame f;
      f.precision = p[0];
      f.height = (p[1] << 8) | p[2];
      f.width = (p[3] << 8) | p[4];
      f.components = p[5];
      return f;
    }
    // Scan data or the end of the picture came before a frame header; what follows is no longer a
    // chain of segments.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by the
    // next one at 20.
    i += 2 + len;
  }
  return std::nullopt;
}

// Plays the part of JpegJob for raw samples: it lives outside the frame that calls setjmp, so its
// contents stay valid after a jump.
struct JpegSampleJob {
  std::string_view bytes;
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  JpegSamples out;
  std::string failure;
};

// Like jpeg_run, but keeps the picture's own kind of channels: grey stays at one, and CMYK stays
// at four without the inversion or the conversion to RGB. The same rule holds that each way out
// destroys the decoder.
bool jpeg_samples_run(JpegSampleJob& job) {
  jpeg_decompress_struct& cinfo = job.cinfo;
  jpeg_catch_errors(cinfo, job.errors);
  if (setjmp(job.errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    job.failure = job.errors.message;
    return false;
  }
  jpeg_open(cinfo, job.bytes);
  if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
  } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    cinfo.out_color_space = JCS_CMYK;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&cinfo);
  const std::uint64_t w = cinfo.output_width, h = cinfo.output_height;
  // Checked before the samples are allocated, with 64-bit factors so that the product does not
  // wrap.
  if (w == 0 || h == 0 || w * h > kMaxDecodedPixels) {
    job.failure = too_large(w, h);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Follows from the output space chosen above, and so is read only after the decompression has
  // started.
  const int channels = cinfo.output_components;
  job.out.width = static_cast<std::uint32_t>(w);
  job.out.height = static_cast<std::uint32_t>(h);
  job.out.components = static_cast<std::uint8_t>(channels);
  job.out.precision = static_cast<std::uint8_t>(cinfo.data_precision);
  try {
    job.out.samples.assign(static_cast<std::size_t>(w * h * static_cast<std::uint64_t>(channels)), 0);
  } catch (const std::bad_alloc&) {
    job.failure = too_large(w, h);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW target = job.out.samples.data() + stride * cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// A one-strip, one-bit MinIsWhite TIFF around fax data, in memory.
std::string fax_tiff(std::string_view data, std::uint32_t width, std::uint32_t height, FaxCoding coding) {
  std::string t;
  // Writes the low byte first whatever the machine's own order, to agree with the "II" mark at the
  // start of the file.
  auto u16 = [&](std::uint32_t v) {
    t.push_back(static_cast<char>(v & 0xFF));
    t.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::uint32_t compression = coding == FaxCoding::Group4 ? 4 : 3;
  // Has to match the number of entry calls below, since both the directory and data_at depend on
  // it; the tenth is T4Options, which Group 4 does not have.
  const std::uint16_t entries = coding == FaxCoding::Group4 ? 9 : 10;
  // The file header, the entry count, the entries of 12 bytes each and the closing offset: 8 + 2 +
  // 108 + 4 = 122 for Group 4, and 134 for the others.
  const std::uint32_t data_at = 8 + 2 + entries * 12u + 4;
  t.append("II");
  u16(42);
  u32(8);
  u16(entries);
  // Writes one entry with a single value. Type 3 is a 16-bit number, which fills the first half of
  // the four-byte field and is padded; type 4 uses the whole field. TIFF wants the tags in rising
  // order, so new entries must go in at their place.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  entry(256, 4, width);                      // ImageWidth
  entry(257, 4, height);                     // ImageLength
  entry(258, 3, 1);                          // BitsPerSample
  entry(259, 3, compression);                // Compression
  entry(262, 3, 0);                          // Photometric: MinIsWhite
  entry(273, 4, data_at);                    // StripOffsets
  entry(277, 3, 1);                          // SamplesPerPixel
  entry(278, 4, height);                     // RowsPerStrip
  entry(279, 4, static_cast<std::uint32_t>(data.size()));  // StripByteCounts
  if (coding != FaxCoding::Group4) entry(292, 4, coding == FaxCoding::Group3TwoD ? 1 : 0);  // T4Options
  // An offset of 0 says that no further directory follows; the fax data begins right after it, at
  // data_at.
  u32(0);
  t.append(data);
  return t;
}

// Stores the warning as if it were an error, so that decode_ccitt_fax sees a non-empty first_error
// and refuses the data.
int fax_warning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  // A short strip is only a warning to libtiff; here it is a failure.
  return tiff_on_error(nullptr, user, nullptr, fmt, ap);
}

}  // namespace

Result<JpegSamples> decode_jpeg_samples(std::string_view bytes) {
  // Runs before libjpeg so that these two refusals have fixed wording. Only a single-channel frame
  // deeper than 8 bits is refused here; other unusual frames are left to libjpeg.
  if (std::optional<JpegFrame> f = read_jpeg_frame(bytes)) {
    if (f->components == 1 && f->precision > 8) return err("unsupported jpeg pixel format L16");
    if (static_cast<std::uint64_t>(f->width) * f->height > kMaxDecodedPixels) return err(too_large(f->width, f->height));
  }
  auto job = std::make_unique<JpegSampleJob>();
  job->bytes = bytes;
  if (!jpeg_samples_run(*job)) return err(job->failure);
  return std::move(job->out);
}

// Figures are written once per import and read back rarely: speed counts
// more than the last few per cent of size.
Result<std::string> encode_png_samples(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
                                       std::uint8_t channels) {
  // Grey and RGB are accepted. Four-channel samples, as decode_jpeg_samples gives for CMYK, are
  // refused, because PNG would take the fourth channel for alpha.
  if (channels != 1 && channels != 3) return err("PNG: unsupported channel count " + std::to_string(channels));
  return encode_png_fast({samples, static_cast<std::size_t>(width) * channels, width, height, channels});
}

Result<std::vector<std::uint8_t>> decode_ccitt_fax(std::string_view data, std::uint32_t width, std::uint32_t height,
                                                   FaxCoding coding) {
  if (width == 0 || height == 0) return err("image has no pixels");
  if (static_cast<std::uint64_t>(width) * height > kMaxDecodedPixels) return err(too_large(width, height));
  // Wrapping the bare data as a TIFF lets libtiff's fax decoder do the work. The string has to
  // outlive `tif`, since `src` only points into it.
  const std::string file = fax_tiff(data, width, height, coding);
  TiffSource src{file, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!opts) return err("TIFF: out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiff_on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), fax_warning, &src);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("fax", "rm", &src, tiff_read, tiff_write, tiff_seek,
                                                          tiff_close, tiff_size, tiff_map, tiff_unmap, opts.get()));
  if (!tif) return format_error(Format::Tiff, src.first_error.empty() ? "cannot open" : src.first_error);
  const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  std::vector<std::uint8_t> bits(row_bytes * height);
  // The file has a single strip, number 0, that holds the whole picture; the return value is the
  // number of bytes decoded, or -1 on failure.
  const tmsize_t got = TIFFReadEncodedStrip(tif.get(), 0, bits.data(), static_cast<tmsize_t>(bits.size()));
  // Strict on purpose: a picture with missing rows or with a warning is refused, not returned in
  // part.
  if (got != static_cast<tmsize_t>(bits.size()) || !src.first_error.empty())
    return format_error(Format::Tiff, src.first_error.empty() ? "fax data ends early" : src.first_error);
  std::vector<std::uint8_t> pels(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = bits.data() + row_bytes * y;
    std::uint8_t* out = pels.data() + static_cast<std::size_t>(width) * y;
    // A set bit is black, as MinIsWhite says, and becomes 0; a clear bit becomes 255. Rows start
    // on a byte boundary: with a width of 10 each takes 2 bytes, and x = 9 is bit 6 of the second.
    for (std::uint32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
  }
  return pels;
}

}  // namespace platform::image
