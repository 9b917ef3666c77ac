/*
 * Builds ZIP archives in memory and reads them from memory or a descriptor, with libzip doing the
 * format work. Writing collects borrowed entry data in an open archive, closes it so that libzip
 * fills a buffer source, then reads that source back. Reading lists the central directory once
 * while a Reader is being opened; find and open then work from that list, whose positions are also
 * libzip's entry indexes. A libzip call takes over what it is handed only when it succeeds, so the
 * failure paths release what is still held.
 */
#include "platform/zip.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include <zip.h>

namespace platform::zip {

namespace {

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

// The text can belong to the zip_error_t, so it is copied before zip_error_fini releases it.
std::string error_text_of_code(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// A source whose reference this owner holds until it goes.
struct SourceRef {
  zip_source_t* source = nullptr;
  ~SourceRef() {
    if (source != nullptr) zip_source_free(source);
  }
};

// All bytes of a source that libzip has finished writing.
Result<std::string> source_bytes(zip_source_t* source) {
  if (zip_source_open(source) < 0) return err(error_text(zip_source_error(source)));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_source_read(source, buf, sizeof buf);
    if (n < 0) {
      std::string text = error_text(zip_source_error(source));
      zip_source_close(source);
      return err(text);
    }
    // Only zero marks the end of the data; a short read just means another round.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  zip_source_close(source);
  return out;
}

}  // namespace

// ------------------------------------------------------------ writing

Result<std::string> write_archive(const std::vector<NewEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  SourceRef target;
  target.source = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (target.source == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return err(text);
  }
  // ZIP_TRUNCATE starts a new archive instead of parsing the still empty buffer as one. If the
  // open fails, the single reference stays with target, which frees it.
  zip_t* archive = zip_open_from_source(target.source, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return err(text);
  }
  zip_error_fini(&error);
  // The archive takes over one reference at its close; ours keeps the bytes.
  zip_source_keep(target.source);

  for (const NewEntry& e : entries) {
    // The text arrives as a copy made before zip_discard destroys the archive that owns the error.
    auto fail = [&](std::string text) {
      zip_discard(archive);
      return err(std::string(e.name) + ": " + text);
    };
    // zip_file_add takes a C string, so a name with a NUL inside would be cut short there.
    if (e.name.empty() || e.name.find('\0') != std::string_view::npos) {
      return fail(error_text_of_code(ZIP_ER_INVAL));
    }
    // The last 0 leaves the bytes with the caller. libzip reads them when the archive is closed,
    // so the bytes of every entry must stay valid until zip_close below.
    zip_source_t* data = zip_source_buffer(archive, e.bytes.data(), e.bytes.size(), 0);
    if (data == nullptr) return fail(error_text(zip_get_error(archive)));
    const std::string name(e.name);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    // The archive owns data only after a successful add, so here it must still be freed.
    if (index < 0) {
      zip_source_free(data);
      return fail(error_text(zip_get_error(archive)));
    }
    const zip_int32_t method = e.compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) < 0) {
      return fail(error_text(zip_get_error(archive)));
    }
  }
  // Compression and writing happen in this call, so their errors carry no entry name. A failed
  // zip_close leaves the archive open, hence the discard.
  if (zip_close(archive) < 0) {
    std::string text = error_text(zip_get_error(archive));
    zip_discard(archive);
    return err(text);
  }
  return source_bytes(target.source);
}

// ------------------------------------------------------------ reading

struct EntryStream::Impl {
  zip_file_t* file = nullptr;
  ~Impl() {
    if (file != nullptr) zip_fclose(file);
  }
};

// The special members are defined below Impl because unique_ptr needs the complete type to delete
// it.
EntryStream::EntryStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EntryStream::EntryStream(EntryStream&& other) noexcept = default;
EntryStream::~EntryStream() = default;

Result<std::string> EntryStream::read_up_to(std::uint64_t limit) {
  std::string out;
  char buf[1 << 16];
  // With a limit of 100,000, a full first read of 65,536 bytes leaves 34,464 to ask for. Reaching
  // the limit counts as success, so a result of exactly that length may be only part of the entry.
  while (out.size() < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, limit - out.size());
    const zip_int64_t n = zip_fread(impl_->file, buf, want);
    if (n < 0) return err(error_text(zip_file_get_error(impl_->file)));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

struct Reader::Impl {
  // libzip reads this buffer in place, so it must stay put while the archive is open. The
  // destructor discards the archive before the members go, and moving a Reader moves only the
  // pointer to this Impl.
  std::string bytes;  // the archive, when it is held in memory
  zip_t* archive = nullptr;
  std::vector<EntryInfo> entries;
  std::unordered_map<std::string, std::size_t> first_by_name;

  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }

  Result<void> list() {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return err(error_text(zip_get_error(archive)));
    entries.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      // ZIP_FL_ENC_RAW returns the name without character set conversion, so lookups compare the
      // stored bytes.
      if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) < 0) {
        return err(error_text(zip_get_error(archive)));
      }
      EntryInfo e;
      if ((st.valid & ZIP_STAT_NAME) && st.name != nullptr) e.name = st.name;
      if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
      if (st.valid & ZIP_STAT_COMP_SIZE) e.compressed_size = st.comp_size;
      e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
      // emplace leaves an existing key alone, so the lowest index wins for a repeated name. It
      // must run before the move below takes e.name away.
      first_by_name.emplace(e.name, entries.size());
      entries.push_back(std::move(e));
    }
    return {};
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&& other) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open_bytes(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return err(text);
  }
  impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (impl->archive == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    // The failed open did not take over the source, so it is freed here.
    zip_source_free(source);
    return err(text);
  }
  zip_error_fini(&error);
  VORELLE_TRY(impl->list());
  return Reader(std::move(impl));
}

Result<Reader> Reader::open_fd(int fd) {
  // zip_fdopen takes over its descriptor on success, so it gets a duplicate; on failure the
  // duplicate is closed here. Both share one file offset, so reading can move the caller's
  // position.
  const int own = ::dup(fd);
  if (own < 0) return err(error_text_of_code(ZIP_ER_OPEN));
  int code = 0;
  auto impl = std::make_unique<Impl>();
  impl->archive = zip_fdopen(own, ZIP_RDONLY, &code);
  if (impl->archive == nullptr) {
    ::close(own);
    return err(error_text_of_code(code));
  }
  VORELLE_TRY(impl->list());
  return Reader(std::move(impl));
}

const std::vector<EntryInfo>& Reader::entries() const { return impl_->entries; }

std::optional<std::size_t> Reader::find(std::string_view name) const {
  auto it = impl_->first_by_name.find(std::string(name));
  if (it == impl_->first_by_name.end()) return std::nullopt;
  return it->second;
}

Result<EntryStream> Reader::open(std::size_t index) const {
  if (index >= impl_->entries.size()) return err(error_text_of_code(ZIP_ER_INVAL));
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (file == nullptr) return err(error_text(zip_get_error(impl_->archive)));
  auto stream = std::make_unique<EntryStream::Impl>();
  stream->file = file;
  return EntryStream(std::move(stream));
}

Result<std::string> Reader::read(std::size_t index, std::uint64_t limit) const {
  // Each call opens the entry afresh and so starts at its first byte.
  auto stream = open(index);
  if (!stream) return stream.take_error();
  return stream->read_up_to(limit);
}

}  // namespace platform::zip
