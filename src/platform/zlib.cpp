/*
 * Inflates one zlib stream into a string piece by piece, checking the size limit before each piece
 * is appended.
 */
#include "platform/zlib.h"

#include <zlib.h>

#include <climits>

namespace platform::zlib {

Result<std::string> inflate(std::string_view data, std::size_t max_bytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return err(z.msg != nullptr ? z.msg : "cannot start inflating");
  std::string out;
  unsigned char buf[32 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t left = data.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // avail_in can be narrower than size_t, so long input is fed in parts; inflate itself advances
    // next_in.
    if (z.avail_in == 0 && left > 0) {
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
      left -= z.avail_in;
    }
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = ::inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - z.avail_out;
    // out never exceeds max_bytes, so the subtraction cannot wrap: with a limit of 40,000, 7,232
    // remain after 32,768.
    if (got > max_bytes - out.size()) {
      inflateEnd(&z);
      return err("inflated data too large");
    }
    out.append(reinterpret_cast<const char*>(buf), got);
    if (rc == Z_STREAM_END) break;
    // No progress with no input left means the stream was cut off.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left == 0) {
      inflateEnd(&z);
      return err("unexpected end of file");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string msg = z.msg != nullptr ? z.msg : ("error " + std::to_string(rc));
      inflateEnd(&z);
      return err(msg);
    }
  }
  inflateEnd(&z);
  return out;
}

}  // namespace platform::zlib
