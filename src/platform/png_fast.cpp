#include "platform/png_fast.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/runtime.h"

namespace platform::image {

namespace {

// Rows go into the stream unfiltered and are deflated at zlib's level 3, the
// settings libpng's fast mode uses. The rows are cut into slices of about
// this many bytes, each deflated on its own (a slice starts with an empty
// history, which costs well under one per cent on pictures of this size), so
// that several threads can share a large picture. Where the cuts fall depends
// on the picture alone: the file is the same however many threads ran.
constexpr std::size_t kSliceBytes = std::size_t{512} << 10;
constexpr unsigned kMostThreads = 4;
constexpr int kLevel = 3;
// The zlib header for a 32 KiB window at a fast level: (0x78 * 256 + 0x5E) % 31 == 0.
constexpr unsigned char kZlibHeader[2] = {0x78, 0x5E};
// Chunks stay well below the format's limit of 2^31 - 1 bytes.
constexpr std::size_t kMostChunkBytes = std::size_t{1} << 30;

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// Appends chunks of `type` holding `data`, cut where one would pass the limit.
void append_chunks(std::string& out, const char* type, const unsigned char* data, std::size_t size) {
  do {
    const std::size_t n = std::min(size, kMostChunkBytes);
    put_be32(out, static_cast<std::uint32_t>(n));
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), n);
    uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(out.data() + start), 4);
    crc = crc32_z(crc, data, n);
    put_be32(out, static_cast<std::uint32_t>(crc));
    data += n;
    size -= n;
  } while (size > 0);
}

struct Slice {
  std::uint32_t first_row = 0, rows = 0;
  std::string idat;      // whole IDAT chunks: length, type, data, CRC
  uLong adler = 1;       // of the slice's filtered rows
  std::size_t raw = 0;   // their size
  std::string error;
};

struct Job {
  PngRows src;
  std::vector<Slice> slices;
  std::atomic<std::size_t> next{0};
  std::mutex m;
  std::condition_variable cv;
  std::size_t done = 0;
};

// Deflates one slice into its IDAT chunks; the first carries the zlib header.
void deflate_slice(const PngRows& src, bool first, bool last, Slice& s) {
  const std::size_t row_bytes = static_cast<std::size_t>(src.width) * src.channels;
  s.raw = (row_bytes + 1) * s.rows;
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[s.raw]);
  if (!raw) {
    s.error = "out of memory";
    return;
  }
  for (std::uint32_t i = 0; i < s.rows; ++i) {
    unsigned char* to = raw.get() + i * (row_bytes + 1);
    to[0] = 0;  // filter type None
    std::memcpy(to + 1, src.first_row + (static_cast<std::size_t>(s.first_row) + i) * src.stride, row_bytes);
  }
  s.adler = adler32_z(adler32_z(0L, nullptr, 0), raw.get(), s.raw);

  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    s.error = "out of memory";
    return;
  }
  // A slice that is not the last ends on a byte boundary without the final
  // block's mark (a sync flush), so the next slice's blocks can follow it.
  const std::size_t bound = deflateBound(&z, static_cast<uLong>(s.raw)) + 16 + sizeof kZlibHeader;
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[bound]);
  if (!out) {
    deflateEnd(&z);
    s.error = "out of memory";
    return;
  }
  std::size_t used = 0;
  if (first) {
    std::memcpy(out.get(), kZlibHeader, sizeof kZlibHeader);
    used = sizeof kZlibHeader;
  }
  z.next_in = raw.get();
  z.next_out = out.get() + used;
  // zlib counts in 32-bit units: a slice larger than that goes in parts.
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t left = s.raw;
  bool ok = true;
  while (ok) {
    const uInt in = static_cast<uInt>(std::min<std::size_t>(left, 0x40000000u));
    z.avail_in = in;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(bound - used, 0x40000000u));
    const unsigned char* before = z.next_out;
    const int rc = deflate(&z, left == in ? flush : Z_NO_FLUSH);
    used += static_cast<std::size_t>(z.next_out - before);
    left -= in - z.avail_in;
    if (rc == Z_STREAM_ERROR) ok = false;
    else if (left == 0 && (last ? rc == Z_STREAM_END : z.avail_out > 0)) break;
    else if (used == bound) ok = false;  // cannot happen within deflateBound
  }
  deflateEnd(&z);
  if (!ok) {
    s.error = "deflate failed";
    return;
  }
  s.idat.reserve(used + 12 * (used / kMostChunkBytes + 1));
  append_chunks(s.idat, "IDAT", out.get(), used);
}

void work(Job& job) {
  for (;;) {
    const std::size_t i = job.next.fetch_add(1);
    if (i >= job.slices.size()) return;
    try {
      deflate_slice(job.src, i == 0, i + 1 == job.slices.size(), job.slices[i]);
    } catch (...) {
      job.slices[i].error = "out of memory";
    }
    {
      std::lock_guard<std::mutex> lock(job.m);
      ++job.done;
    }
    job.cv.notify_all();
  }
}

}  // namespace

Result<std::string> encode_png_fast(const PngRows& src) {
  if (src.width == 0 || src.height == 0) return err("PNG: image has no pixels");
  if (src.width > 0x7FFFFFFFu || src.height > 0x7FFFFFFFu) return err("PNG: image is too large");
  unsigned char colour = 0;
  switch (src.channels) {
    case 1: colour = 0; break;
    case 3: colour = 2; break;
    case 4: colour = 6; break;
    default: return err("PNG: unsupported channel count " + std::to_string(src.channels));
  }
  const std::size_t row_bytes = static_cast<std::size_t>(src.width) * src.channels + 1;
  const std::uint32_t rows_per_slice =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(kSliceBytes / row_bytes, 1, src.height));

  auto job = std::make_shared<Job>();
  job->src = src;
  for (std::uint32_t r = 0; r < src.height; r += rows_per_slice) {
    Slice s;
    s.first_row = r;
    s.rows = std::min(rows_per_slice, src.height - r);
    job->slices.push_back(std::move(s));
  }
  const std::size_t n = job->slices.size();
  // Helpers take slices as they come free; one that starts after the last
  // slice was taken finds nothing to do, so the caller never waits for a
  // helper to start, only for slices in hand.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>(n, std::min(cores, kMostThreads)) - 1;
  for (std::size_t h = 0; h < helpers; ++h) {
    if (!runtime::blocking_pool().spawn([job] { work(*job); })) break;
  }
  work(*job);
  {
    std::unique_lock<std::mutex> lock(job->m);
    job->cv.wait(lock, [&] { return job->done == n; });
  }

  std::size_t size = sizeof kSignature + 25 + 13 + 16 + 12;
  uLong adler = adler32_z(0L, nullptr, 0);
  for (const Slice& s : job->slices) {
    if (!s.error.empty()) return err("PNG: " + s.error);
    size += s.idat.size();
    adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.raw));
  }
  std::string out;
  out.reserve(size);
  out.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  unsigned char ihdr[13] = {0};
  const std::uint32_t w = src.width, h = src.height;
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = colour;
  append_chunks(out, "IHDR", ihdr, sizeof ihdr);
  // The samples are sRGB, as libpng marks them too (rendering intent: perceptual).
  const unsigned char intent = 0;
  append_chunks(out, "sRGB", &intent, 1);
  for (const Slice& s : job->slices) out += s.idat;
  // The stream's checksum, of all slices, in a chunk of its own.
  const unsigned char tail[4] = {static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
                                 static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  append_chunks(out, "IDAT", tail, sizeof tail);
  put_be32(out, 0);
  out.append("IEND", 4);
  put_be32(out, static_cast<std::uint32_t>(crc32_z(0L, reinterpret_cast<const Bytef*>("IEND"), 4)));
  return out;
}

}  // namespace platform::image
