#pragma once
// The bridge's own socket between the program and the page's web process.
//
// The web engine's script messages cross two of its threads each way; a
// call over this socket goes from the page's main loop straight to the
// program's and back, several times quicker. The program listens on a
// socket in a private folder, one per web process it starts, and hands the
// process's extension (libvorelle_bridge.so) the socket's path and a secret;
// the extension connects, says the secret, and offers the application's
// page a function that sends the bridge's call messages over the socket.
// Events and channel messages keep the engine's path.
//
// This header holds what is said on the socket; bridge_socket.h one end of
// it on a GLib main loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell::window::bridge_socket {

// The folder beside the program that holds the extension, and its file
// (the module target `vorelle_bridge` in CMakeLists.txt).
inline constexpr std::string_view kExtensionFolder = "web-extensions";
inline constexpr std::string_view kExtensionModule = "libvorelle_bridge.so";

// Frame kinds. To the program: the secret, then call messages. To the page's
// process: a call's answer (the text the page's bridge reads) or a refusal
// (the reason, which rejects the call).
enum Kind : std::uint8_t { kHello = 1, kCall = 2, kAnswer = 3, kRefusal = 4 };

// A frame: sequence number (4 bytes), kind (1), size (4), then the bytes;
// numbers little-endian.
struct Frame {
  std::uint32_t seq = 0;
  std::uint8_t kind = 0;
  std::string bytes;
};
inline constexpr std::size_t kHeader = 9;
// A larger frame ends the connection: nothing the page sends comes near it.
inline constexpr std::uint32_t kMostBytes = std::uint32_t{1} << 30;

inline void append_frame(std::string& out, std::uint32_t seq, std::uint8_t kind, std::string_view bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  char h[kHeader];
  for (int i = 0; i < 4; ++i) {
    h[i] = static_cast<char>(seq >> (8 * i));
    h[5 + i] = static_cast<char>(size >> (8 * i));
  }
  h[4] = static_cast<char>(kind);
  out.append(h, kHeader);
  out.append(bytes);
}

// The next whole frame of `in` from `at` (moved past it); nothing while the
// frame is incomplete. `bad` is set for a frame above the limit.
inline std::optional<Frame> take_frame(const std::string& in, std::size_t& at, bool& bad) {
  if (in.size() - at < kHeader) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data() + at);
  std::uint32_t seq = 0, size = 0;
  for (int i = 0; i < 4; ++i) {
    seq |= std::uint32_t{p[i]} << (8 * i);
    size |= std::uint32_t{p[5 + i]} << (8 * i);
  }
  if (size > kMostBytes) {
    bad = true;
    return std::nullopt;
  }
  if (in.size() - at - kHeader < size) return std::nullopt;
  Frame f{seq, p[4], in.substr(at + kHeader, size)};
  at += kHeader + size;
  return f;
}

// Whether `uri` is of the application's origin (the origin alone, or a path under it).
inline bool is_of_origin(std::string_view origin, std::string_view uri) {
  if (!uri.starts_with(origin)) return false;
  uri.remove_prefix(origin.size());
  return uri.empty() || uri.front() == '/';
}

// Secrets compared in a time that does not tell how much of them matched.
inline bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

}  // namespace shell::window::bridge_socket
