/*
 * Turns bytes into Base64 text and back through one alphabet: encode indexes it directly, and
 * decode uses a reverse table built from it at compile time, so the two directions cannot drift
 * apart. Decoding checks symbols, length and padding before it unpacks a byte, and the leftover
 * bits afterwards.
 */
#include "platform/base64.h"

#include <array>
#include <cstdint>

namespace platform::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a byte outside the alphabet, '=' included, which is why the entries are signed.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr std::array<std::int8_t, 256> kTable = make_table();

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  char* o = out.data();
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One or two bytes are left over and are filled up with zero bits: the byte 'M' (77) gives
  // symbols 19 and 16, so "TQ==".
  if (std::size_t rest = n - i; rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::string> decode(std::string_view text) {
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  std::size_t padding = text.size() - body;
  for (std::size_t i = 0; i < body; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Has to come before the unpacking loop, which would otherwise shift a -1 into the
    // accumulator.
    if (kTable[c] < 0) {
      return err("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  // A lone last symbol holds 6 bits, too few for a byte.
  if (body % 4 == 1) return err("Invalid input length: " + std::to_string(text.size()));
  if (padding != (4 - body % 4) % 4) return err("Invalid padding");

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    // At most 12 bits are pending, so older ones may fall off the top. "TQ" gives 19 * 64 + 16 =
    // 1232, and shifted right by 4 that is 77.
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits of the last symbol that carry no byte must be zero: every byte
  // string then has exactly one accepted encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    auto c = static_cast<unsigned char>(text[body - 1]);
    return err("Invalid last symbol " + std::to_string(c) + ", offset " + std::to_string(body - 1) +
               ".");
  }
  return out;
}

}  // namespace platform::base64
