#pragma once
// ZIP archives: written whole in memory, read entry by entry.
//
// The reader trusts nothing in an archive. It lists the entries with the
// sizes their central directory declares, so a caller can refuse an archive
// before anything is inflated; it finds an entry only by its exact stored
// name (byte for byte, case-sensitive); and every read stops after the
// number of bytes the caller allows, also when a header understates what the
// entry really holds. Names are only ever looked up, never turned into
// paths here.
//
// Error texts are libzip's own descriptions ("Not a zip archive", "No
// password provided", "Compression method not supported", "CRC error"), for
// the caller to put its context before.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::zip {

// ------------------------------------------------------------ writing

enum class Compression { Deflate, Store };

// One entry of an archive to write; the bytes are borrowed for the call.
struct NewEntry {
  std::string_view name;
  std::string_view bytes;
  // Store suits data that is compressed already (PNG, JPEG).
  Compression compression = Compression::Deflate;
};

// The bytes of a whole archive holding the entries, in the order given.
// Errors: "{entry name}: {libzip's text}" for an entry that cannot be added
// (a name given twice: "File already exists"), libzip's text otherwise.
Result<std::string> write_archive(const std::vector<NewEntry>& entries);

// ------------------------------------------------------------ reading

// One entry as the central directory describes it.
struct EntryInfo {
  std::string name;                  // as stored, byte for byte
  std::uint64_t size = 0;            // declared uncompressed size
  std::uint64_t compressed_size = 0;
  bool encrypted = false;
};

class Reader;

// An entry opened for reading.
class EntryStream {
 public:
  EntryStream(EntryStream&& other) noexcept;
  EntryStream& operator=(EntryStream&&) = delete;
  EntryStream(const EntryStream&) = delete;
  ~EntryStream();

  // The content from here on, at most `limit` bytes of it: reading stops
  // there whatever the entry holds or declares. A damaged stream or a
  // checksum that does not match (seen only when the end is reached) fails
  // with libzip's text.
  Result<std::string> read_up_to(std::uint64_t limit);

 private:
  friend class Reader;
  struct Impl;
  explicit EntryStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Reader {
 public:
  // An archive held in memory; the reader keeps the bytes.
  static Result<Reader> open_bytes(std::string bytes);
  // An archive in an open file, read through a duplicate of `fd` (the
  // caller's descriptor stays the caller's).
  static Result<Reader> open_fd(int fd);

  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader();

  // Every entry, in central-directory order.
  const std::vector<EntryInfo>& entries() const;
  // The index of the first entry stored under exactly this name.
  std::optional<std::size_t> find(std::string_view name) const;
  // Opens the entry without a password: fails for an encrypted entry, an
  // unknown compression method or a damaged local header.
  Result<EntryStream> open(std::size_t index) const;
  // open, then read_up_to(limit).
  Result<std::string> read(std::size_t index, std::uint64_t limit) const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::zip
