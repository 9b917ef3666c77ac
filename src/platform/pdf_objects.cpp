#include "platform/pdf_objects.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "platform/pdf_plain_text/lexer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

namespace platform::pdf_objects {

// A file's bytes mapped for reading.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};


struct Document::Impl {
  std::string bytes;  // the buffer a memory document reads from; outlives `qpdf`
  QPDF qpdf;
  std::shared_ptr<MappedFile> file;  // a file document's bytes, for re-reading objects
  // Re-read object bytes: the cross-reference table and decoded object streams.
  std::mutex raw_mutex;
  std::optional<std::map<QPDFObjGen, QPDFXRefEntry>> xref;
  std::map<int, std::string> object_streams;
};

// One step from an indirect object down to a value written inside it.
struct PathStep {
  bool is_index = false;
  std::string key;
  std::size_t index = 0;
};

struct Object::Impl {
  std::shared_ptr<Document::Impl> doc;  // keeps the document alive under its objects
  QPDFObjectHandle h;
  bool reference = false;        // stored as "N G R" where it was read
  QPDFObjGen origin;             // the indirect object this value is written in
  std::vector<PathStep> path;    // and where inside it
};

namespace {

std::string exception_text(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Runs `f`, giving `fallback` when qpdf throws.
template <class F, class T>
T guarded(F&& f, T fallback) {
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

struct ObjectAccess {
  static Object make(const std::shared_ptr<Document::Impl>& doc, QPDFObjectHandle h) {
    auto impl = std::make_shared<Object::Impl>();
    impl->doc = doc;
    if (h.isIndirect()) {
      impl->reference = true;
      impl->origin = h.getObjGen();
    }
    impl->h = std::move(h);
    return Object(std::move(impl));
  }
  // A value read out of `parent` by `step`: its own object when it is a
  // reference, else a place inside the parent's object.
  static Object child(const Object::Impl& parent, QPDFObjectHandle h, PathStep step) {
    auto impl = std::make_shared<Object::Impl>();
    impl->doc = parent.doc;
    if (h.isIndirect()) {
      impl->reference = true;
      impl->origin = h.getObjGen();
    } else {
      impl->origin = parent.origin;
      impl->path = parent.path;
      impl->path.push_back(std::move(step));
    }
    impl->h = std::move(h);
    return Object(std::move(impl));
  }
};

Object::Object() = default;
Object::~Object() = default;
Object::Object(const Object&) = default;
Object& Object::operator=(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::Object(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Kind Object::kind() const {
  if (!impl_) return Kind::Null;
  return guarded(
      [&] {
        QPDFObjectHandle& h = impl_->h;
        if (!h.isInitialized() || h.isNull()) return Kind::Null;
        if (h.isBool()) return Kind::Bool;
        if (h.isInteger()) return Kind::Integer;
        if (h.isReal()) return Kind::Real;
        if (h.isString()) return Kind::String;
        if (h.isName()) return Kind::Name;
        if (h.isArray()) return Kind::Array;
        if (h.isStream()) return Kind::Stream;
        if (h.isDictionary()) return Kind::Dictionary;
        return Kind::Other;
      },
      Kind::Null);
}

bool Object::as_bool(bool fallback) const {
  if (kind() != Kind::Bool) return fallback;
  return guarded([&] { return impl_->h.getBoolValue(); }, fallback);
}

int64_t Object::as_int(int64_t fallback) const {
  Kind k = kind();
  if (k == Kind::Integer) return guarded([&] { return static_cast<int64_t>(impl_->h.getIntValue()); }, fallback);
  if (k == Kind::Real) {
    // A real from the file may lie beyond any integer: it saturates.
    double v = std::trunc(as_number(std::numeric_limits<double>::quiet_NaN()));
    if (std::isnan(v)) return fallback;
    if (v <= -0x1p63) return std::numeric_limits<int64_t>::min();
    if (v >= 0x1p63) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
  }
  return fallback;
}

double Object::as_number(double fallback) const {
  Kind k = kind();
  if (k != Kind::Integer && k != Kind::Real) return fallback;
  return guarded([&] { return impl_->h.getNumericValue(); }, fallback);
}

std::string Object::string_bytes() const {
  if (kind() != Kind::String) return {};
  return guarded([&] { return impl_->h.getStringValue(); }, std::string());
}

std::string Object::name() const {
  if (kind() != Kind::Name) return {};
  return guarded(
      [&] {
        std::string n = impl_->h.getName();
        return n.empty() ? n : n.substr(1);
      },
      std::string());
}

std::size_t Object::size() const {
  if (kind() != Kind::Array) return 0;
  return guarded([&] { return static_cast<std::size_t>(impl_->h.getArrayNItems()); }, std::size_t{0});
}

Object Object::at(std::size_t i) const {
  if (kind() != Kind::Array) return Object();
  return guarded(
      [&] {
        return ObjectAccess::child(*impl_, impl_->h.getArrayItem(static_cast<int>(i)), PathStep{true, {}, i});
      },
      Object());
}

namespace {
QPDFObjectHandle dict_of(const QPDFObjectHandle& h) {
  QPDFObjectHandle c = h;
  if (c.isStream()) return c.getDict();
  return c;
}
}  // namespace

bool Object::has_key(const std::string& key) const {
  Kind k = kind();
  if (k != Kind::Dictionary && k != Kind::Stream) return false;
  return guarded([&] { return dict_of(impl_->h).hasKey("/" + key); }, false);
}

Object Object::get(const std::string& key) const {
  Kind k = kind();
  if (k != Kind::Dictionary && k != Kind::Stream) return Object();
  return guarded([&] { return ObjectAccess::child(*impl_, dict_of(impl_->h).getKey("/" + key), PathStep{false, key, 0}); },
                 Object());
}

std::vector<std::string> Object::keys() const {
  Kind k = kind();
  if (k != Kind::Dictionary && k != Kind::Stream) return {};
  return guarded(
      [&] {
        std::vector<std::string> out;
        for (const std::string& key : dict_of(impl_->h).getKeys()) out.push_back(key.substr(1));
        return out;
      },
      std::vector<std::string>());
}

namespace {

// Collects decoded stream data up to a limit and stops the decoding there:
// qpdf would otherwise inflate a stream whole, however large it grows.
class CappedSink : public Pipeline {
 public:
  explicit CappedSink(std::size_t max_bytes) : Pipeline("capped stream data", nullptr), max_(max_bytes) {}

  void write(unsigned char const* data, size_t len) override {
    if (over_) return;  // what the filters flush after the stop
    if (len > max_ - data_.size()) {
      over_ = true;
      throw std::runtime_error("stream data over the limit");
    }
    data_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

  bool over() const { return over_; }
  std::string take() { return std::move(data_); }

 private:
  std::size_t max_;
  bool over_ = false;
  std::string data_;
};

}  // namespace

Result<std::string> Object::stream_data(std::size_t max_bytes) const {
  if (kind() != Kind::Stream) return err("not a stream");
  CappedSink sink(max_bytes);
  bool filtered = false;
  try {
    // Data that fails to decode part way gives what was decoded, as qpdf's
    // own getStreamData does; warnings are not kept, since a page may read
    // the same broken stream many times.
    impl_->h.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true, false);
  } catch (...) {
    if (!sink.over()) return err(exception_text(std::current_exception()));
  }
  if (sink.over()) return err("stream data longer than " + std::to_string(max_bytes) + " bytes");
  if (!filtered) return err("stream uses a filter that cannot be decoded");
  return sink.take();
}

std::pair<int, int> Object::id() const {
  if (!impl_) return {0, 0};
  return guarded(
      [&] {
        QPDFObjGen og = impl_->h.getObjGen();
        return std::pair<int, int>(og.getObj(), og.getGen());
      },
      std::pair<int, int>(0, 0));
}

namespace {
void configure(QPDF& q) {
  q.setSuppressWarnings(true);
  q.setAttemptRecovery(true);
}

std::string object_label(const QPDFObjectHandle& h) {
  QPDFObjGen og = h.getObjGen();
  return std::to_string(og.getObj()) + " " + std::to_string(og.getGen());
}

// qpdf lists the pages by recursion over the page tree, so a crafted tree
// thousands of levels deep overflows the stack and ends the process. This
// walks the tree first, without recursion, along the path qpdf takes (from
// the catalog's /Pages, climbed through /Parent when that points below the
// root; a node with /Kids is an inner node), and names what qpdf must not
// meet: a tree deeper than kMaxPageTreeDepth, or an inner node reached twice
// (a loop, or a node shared by two parents). Nothing when the tree is fine.
std::optional<std::string> page_tree_fault(QPDF& q) {
  QPDFObjectHandle node = q.getRoot().getKey("/Pages");
  std::set<QPDFObjGen> climbed;
  while (node.isDictionary() && node.hasKey("/Parent") && climbed.insert(node.getObjGen()).second)
    node = node.getKey("/Parent");
  if (!node.isDictionary() || !node.hasKey("/Kids")) return std::nullopt;  // qpdf answers that itself

  struct Level {
    QPDFObjectHandle kids;
    int next;
    int count;
  };
  std::vector<Level> path;
  std::set<QPDFObjGen> inner;
  auto enter = [&](QPDFObjectHandle n) -> std::optional<std::string> {
    if (n.isIndirect() && !inner.insert(n.getObjGen()).second)
      return "page tree reaches object " + object_label(n) + " twice";
    if (path.size() >= Document::kMaxPageTreeDepth)
      return "page tree nested more than " + std::to_string(Document::kMaxPageTreeDepth) + " levels deep";
    QPDFObjectHandle kids = n.getKey("/Kids");
    path.push_back(Level{kids, 0, kids.isArray() ? kids.getArrayNItems() : 0});
    return std::nullopt;
  };
  if (auto fault = enter(node)) return fault;
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next >= level.count) {
      path.pop_back();
      continue;
    }
    QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
    if (kid.isDictionary() && kid.hasKey("/Kids")) {
      if (auto fault = enter(kid)) return fault;
    }
  }
  return std::nullopt;
}

// ------------------------------------------------- structure streams
//
// qpdf decodes a file's cross-reference streams and object streams whole
// while it loads the file, however far they inflate: five kilobytes of Flate
// over Flate became 3 GiB and 17 seconds. So before qpdf sees the bytes,
// every such stream whose data could decode past kMaxStructureStreamBytes is
// decoded here, through the capped sink, and a file with one that passes the
// cap is refused. The streams are found as qpdf's own recovery finds objects
// ("N G obj" followed by a dictionary and "stream"); the dictionary is read
// by qpdf's parser, so escaped names and indirect lengths read as qpdf reads
// them.

bool pdf_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool pdf_digit(char c) { return c >= '0' && c <= '9'; }

// A structure stream's dictionary is short; one not closed within this is
// not read (and a file full of unclosed "<<" is not scanned to its end each time).
constexpr std::size_t kMaxScannedDictionary = 64 * 1024;

// Just past the ">>" that closes the dictionary opening at `i`, or npos.
std::size_t dictionary_end(std::string_view s, std::size_t i) {
  const std::size_t stop = std::min(s.size(), i + kMaxScannedDictionary);
  int depth = 0;
  while (i < stop) {
    char c = s[i];
    if (c == '%') {  // a comment, to the end of its line
      while (i < stop && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '(') {  // a literal string: nested parentheses, escapes
      int parens = 0;
      for (; i < stop; ++i) {
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == '(') {
          ++parens;
        } else if (s[i] == ')' && --parens == 0) {
          ++i;
          break;
        }
      }
    } else if (c == '<' && i + 1 < stop && s[i + 1] == '<') {
      ++depth;
      i += 2;
    } else if (c == '<') {  // a hexadecimal string
      while (i < stop && s[i] != '>') ++i;
      ++i;
    } else if (c == '>' && i + 1 < stop && s[i + 1] == '>') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The largest factor by which one filter can grow its data: Flate's is a
// little over 1032; LZW's codes stand for at most 4096 bytes.
std::size_t growth_bound(QPDFObjectHandle filter) {
  if (filter.isName() && (filter.getName() == "/FlateDecode" || filter.getName() == "/Fl")) return 1040;
  return 4096;
}

// Whether a stream with this dictionary and `raw` bytes of data could decode
// to more than `cap` bytes.
bool may_decode_beyond(QPDFObjectHandle dict, std::size_t raw, std::size_t cap) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isArray()) {
    if (filter.getArrayNItems() == 0) return raw > cap;
    if (filter.getArrayNItems() > 1) return true;
    filter = filter.getArrayItem(0);
  } else if (!filter.isName()) {
    return raw > cap;
  }
  return raw > cap / growth_bound(filter);
}

// The stream data that follows "stream" at `i`: its declared /Length when
// that is a number that fits before an "endstream", else up to the next
// "endstream" (or the end of the file).
std::string_view raw_stream_data(std::string_view s, std::size_t i, QPDFObjectHandle dict) {
  if (s.compare(i, 2, "\r\n") == 0)
    i += 2;
  else if (i < s.size() && (s[i] == '\n' || s[i] == '\r'))
    ++i;
  QPDFObjectHandle length = dict.getKey("/Length");
  if (length.isInteger() && length.getIntValue() >= 0 &&
      static_cast<unsigned long long>(length.getIntValue()) <= s.size() - i)
    return s.substr(i, static_cast<std::size_t>(length.getIntValue()));
  std::size_t end = s.find("endstream", i);
  return s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
}

// The digits that end, after white space, just before `end`; empty when
// there are none or no white space separates them.
std::string_view number_before(std::string_view s, std::size_t end) {
  std::size_t i = end;
  while (i > 0 && pdf_space(s[i - 1])) --i;
  if (i == end) return {};
  const std::size_t digits_end = i;
  while (i > 0 && pdf_digit(s[i - 1])) --i;
  return s.substr(i, digits_end - i);
}

// What the scan of a file's raw bytes found.
struct StructureScan {
  std::optional<std::string> fault;  // names the first stream that decodes beyond the cap
  bool candidates = false;           // a dictionary that may be one of those streams, or one too long to read
};

// Looks for the cross-reference and object streams of `bytes` that decode to
// more than `cap` bytes.
StructureScan scan_structure_streams(std::string_view bytes, std::size_t cap) {
  StructureScan scan;
  std::unique_ptr<QPDF> scratch;  // owns the streams decoded here; never reads a file
  for (std::size_t at = bytes.find("obj"); at != std::string_view::npos; at = bytes.find("obj", at + 3)) {
    // "N G obj" then "<<"
    std::string_view gen = number_before(bytes, at);
    if (gen.empty()) continue;
    std::string_view num = number_before(bytes, static_cast<std::size_t>(gen.data() - bytes.data()));
    if (num.empty()) continue;

    std::size_t d = at + 3;
    while (d < bytes.size() && pdf_space(bytes[d])) ++d;
    if (bytes.compare(d, 2, "<<") != 0) continue;
    std::size_t dict_end = dictionary_end(bytes, d);
    if (dict_end == std::string_view::npos) {
      scan.candidates = true;
      continue;
    }
    std::size_t k = dict_end;
    while (k < bytes.size() && pdf_space(bytes[k])) ++k;
    if (bytes.compare(k, 6, "stream") != 0) continue;

    // Most streams are content, fonts and images: only a dictionary that can
    // name either type (directly or with escaped letters) is parsed.
    std::string_view dict_text = bytes.substr(d, dict_end - d);
    if (dict_text.find("ObjStm") == std::string_view::npos && dict_text.find("XRef") == std::string_view::npos &&
        dict_text.find('#') == std::string_view::npos)
      continue;
    scan.candidates = true;
    const std::string label = std::string(num) + " " + std::string(gen);
    try {
      if (!scratch) {
        scratch = std::make_unique<QPDF>();
        scratch->emptyPDF();
        configure(*scratch);
      }
      QPDFObjectHandle dict = QPDFObjectHandle::parse(scratch.get(), std::string(dict_text), label);
      if (!dict.isDictionary()) continue;
      QPDFObjectHandle type = dict.getKey("/Type");
      const bool xref = type.isNameAndEquals("/XRef");
      if (!xref && !type.isNameAndEquals("/ObjStm")) continue;
      std::string_view raw = raw_stream_data(bytes, k + 6, dict);
      if (!may_decode_beyond(dict, raw.size(), cap)) continue;

      QPDFObjectHandle stream = QPDFObjectHandle::newStream(scratch.get(), std::string(raw));
      dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(raw.size())));
      stream.replaceDict(dict);
      CappedSink sink(cap);
      try {
        stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true, false);
      } catch (...) {
        // Data that does not decode is qpdf's to judge; only the cap matters here.
      }
      if (sink.over()) {
        scan.fault = std::string(xref ? "cross-reference" : "object") + " stream " + label +
                     " decodes to more than " + std::to_string(cap >> 20) + " MiB";
        return scan;
      }
    } catch (...) {
      // A dictionary qpdf cannot parse here is one it cannot use either.
    }
  }
  return scan;
}

// The same check on the object streams of a loaded file, before any of its
// objects is read from them, with the dictionaries qpdf resolved (a filter
// given by reference, an encrypted stream): the scan of the raw bytes cannot
// judge those.
std::optional<std::string> oversized_object_stream(QPDF& q, std::size_t cap) {
  std::set<int> numbers;
  for (const auto& [og, entry] : q.getXRefTable())
    if (entry.getType() == 2) numbers.insert(entry.getObjStreamNumber());
  for (int n : numbers) {
    QPDFObjectHandle stream = q.getObjectByID(n, 0);
    if (!stream.isStream()) continue;
    QPDFObjectHandle length = stream.getDict().getKey("/Length");
    std::size_t raw = length.isInteger() && length.getIntValue() >= 0 ? static_cast<std::size_t>(length.getIntValue())
                                                                     : std::numeric_limits<std::size_t>::max();
    if (!may_decode_beyond(stream.getDict(), raw, cap)) continue;
    CappedSink sink(cap);
    try {
      stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true, false);
    } catch (...) {
    }
    if (sink.over())
      return "object stream " + std::to_string(n) + " 0 decodes to more than " + std::to_string(cap >> 20) + " MiB";
  }
  return std::nullopt;
}

// The file's bytes, mapped for reading while the object lives; empty when
// the file cannot be mapped (qpdf then reports what is wrong with it).

// Fails on a structure stream of the raw bytes beyond the cap; answers
// whether the loaded file's object streams must be checked as well (a file
// without any candidate dictionary has none).
bool refuse_oversized_structure_streams(std::string_view bytes) {
  if (bytes.empty()) return true;  // not read here: qpdf reads it, so check after
  StructureScan scan = scan_structure_streams(bytes, Document::kMaxStructureStreamBytes);
  if (scan.fault) throw std::runtime_error(*scan.fault);
  return scan.candidates;
}

// Checks the object streams when asked, then reads the page tree, so that a
// broken one fails the load.
void read_page_tree(QPDF& q, bool check_object_streams) {
  if (check_object_streams) {
    if (auto fault = oversized_object_stream(q, Document::kMaxStructureStreamBytes)) throw std::runtime_error(*fault);
  }
  if (std::optional<std::string> fault = page_tree_fault(q)) throw std::runtime_error(*fault);
  q.getAllPages();
}
}  // namespace

Result<Document> Document::load_file(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  try {
    impl->file = std::make_shared<MappedFile>(path);
    const bool object_streams = refuse_oversized_structure_streams(impl->file->bytes());
    configure(impl->qpdf);
    impl->qpdf.processFile(path.c_str());
    read_page_tree(impl->qpdf, object_streams);
  } catch (...) {
    return err(exception_text(std::current_exception()));
  }
  Document d;
  d.impl_ = std::move(impl);
  return d;
}

Result<Document> Document::load_bytes(std::string bytes, const std::string& description) {
  auto impl = std::make_shared<Impl>();
  impl->bytes = std::move(bytes);
  try {
    const bool object_streams = refuse_oversized_structure_streams(impl->bytes);
    configure(impl->qpdf);
    impl->qpdf.processMemoryFile(description.c_str(), impl->bytes.data(), impl->bytes.size());
    read_page_tree(impl->qpdf, object_streams);
  } catch (...) {
    return err(exception_text(std::current_exception()));
  }
  Document d;
  d.impl_ = std::move(impl);
  return d;
}

Object Document::trailer() const {
  return guarded([&] { return ObjectAccess::make(impl_, impl_->qpdf.getTrailer()); }, Object());
}

std::vector<Object> Document::pages() const {
  return guarded(
      [&] {
        std::vector<Object> out;
        for (const QPDFObjectHandle& p : impl_->qpdf.getAllPages()) out.push_back(ObjectAccess::make(impl_, p));
        return out;
      },
      std::vector<Object>());
}

uint32_t Document::page_count() const {
  return guarded([&] { return static_cast<uint32_t>(impl_->qpdf.getAllPages().size()); }, uint32_t{0});
}

Object Document::object(int number, int generation) const {
  return guarded(
      [&] {
        QPDFObjectHandle h = impl_->qpdf.getObjectByID(number, generation);
        if (h.isNull()) return Object();
        return ObjectAccess::make(impl_, h);
      },
      Object());
}

bool Object::is_reference() const { return impl_ && impl_->reference; }

Result<std::string> Object::raw_stream_bytes(std::size_t max_bytes) const {
  if (kind() != Kind::Stream) return err("not a stream");
  // Read through a sink that stops at the cap, so a stream of gigabytes
  // costs no more than the cap to refuse.
  CappedSink sink(max_bytes);
  bool read = false;
  try {
    read = impl_->h.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true, false);
  } catch (...) {
    if (!sink.over()) return err(exception_text(std::current_exception()));
  }
  if (sink.over()) return err("stream data longer than " + std::to_string(max_bytes) + " bytes");
  if (!read) return err("stream data could not be read");
  return sink.take();
}

namespace {

using Lexer = pdf_plain_text::detail::Lexer;
using Tok = pdf_plain_text::detail::Tok;

// Consumes the rest of a value whose first token `t` was just read; a number
// followed by "G R" takes them along.
bool skip_value(Lexer& lx, Tok t) {
  if (t == Tok::Number) {
    std::size_t back = lx.pos();
    if (lx.next() == Tok::Number && lx.next() == Tok::Keyword && lx.keyword == "R") return true;
    lx.set_pos(back);
    return true;
  }
  if (t != Tok::ArrayBegin && t != Tok::DictBegin) return t != Tok::End && t != Tok::ArrayEnd && t != Tok::DictEnd;
  int depth = 1;
  while (depth > 0) {
    Tok n = lx.next();
    if (n == Tok::End) return false;
    if (n == Tok::ArrayBegin || n == Tok::DictBegin) ++depth;
    if (n == Tok::ArrayEnd || n == Tok::DictEnd) --depth;
  }
  return true;
}

// Moves from the container whose opening token `t` was just read to the
// value `step` names, and answers that value's first token.
std::optional<Tok> enter(Lexer& lx, Tok t, const PathStep& step) {
  if (step.is_index) {
    if (t != Tok::ArrayBegin) return std::nullopt;
    for (std::size_t i = 0;; ++i) {
      Tok v = lx.next();
      if (v == Tok::ArrayEnd || v == Tok::End) return std::nullopt;
      if (i == step.index) return v;
      if (!skip_value(lx, v)) return std::nullopt;
    }
  }
  if (t != Tok::DictBegin) return std::nullopt;
  for (;;) {
    Tok k = lx.next();
    if (k != Tok::Name) return std::nullopt;
    const bool found = lx.text == step.key;
    Tok v = lx.next();
    if (found) return v;
    if (!skip_value(lx, v)) return std::nullopt;
  }
}

// The bytes an indirect object is written in, from its "N G obj" or its
// object-stream slot on; empty when they cannot be found.
std::string_view object_bytes(Document::Impl& d, QPDFObjGen og, bool& in_object_stream) {
  std::lock_guard<std::mutex> lock(d.raw_mutex);
  if (!d.xref) d.xref = d.qpdf.getXRefTable();
  auto it = d.xref->find(og);
  if (it == d.xref->end()) return {};
  const QPDFXRefEntry& e = it->second;
  if (e.getType() == 1) {
    std::string_view all = d.file ? d.file->bytes() : std::string_view(d.bytes);
    auto offset = static_cast<unsigned long long>(e.getOffset());
    if (offset >= all.size()) return {};
    in_object_stream = false;
    return all.substr(static_cast<std::size_t>(offset));
  }
  if (e.getType() != 2) return {};
  const int number = e.getObjStreamNumber();
  auto cached = d.object_streams.find(number);
  if (cached == d.object_streams.end()) {
    QPDFObjectHandle stream = d.qpdf.getObjectByID(number, 0);
    if (!stream.isStream()) return {};
    CappedSink sink(Document::kMaxStructureStreamBytes);
    try {
      stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true, false);
    } catch (...) {
      return {};
    }
    cached = d.object_streams.emplace(number, sink.take()).first;
  }
  std::string_view data = cached->second;
  QPDFObjectHandle first = d.qpdf.getObjectByID(number, 0).getDict().getKey("/First");
  if (!first.isInteger() || first.getIntValue() < 0) return {};
  Lexer lx(data);
  long long offset = -1;
  for (int i = 0; i <= e.getObjStreamIndex(); ++i) {
    if (lx.next() != Tok::Number || lx.next() != Tok::Number) return {};
    offset = static_cast<long long>(lx.number);
  }
  const unsigned long long at = static_cast<unsigned long long>(first.getIntValue()) + static_cast<unsigned long long>(offset);
  if (offset < 0 || at >= data.size()) return {};
  in_object_stream = true;
  return data.substr(static_cast<std::size_t>(at));
}

}  // namespace

std::vector<std::string> Object::keys_in_stored_order() const {
  std::vector<std::string> sorted = keys();
  if (!impl_ || sorted.empty() || impl_->origin.getObj() == 0) return sorted;
  try {
    bool in_object_stream = false;
    std::string_view text = object_bytes(*impl_->doc, impl_->origin, in_object_stream);
    if (text.empty()) return sorted;
    Lexer lx(text);
    if (!in_object_stream &&
        !(lx.next() == Tok::Number && lx.next() == Tok::Number && lx.next() == Tok::Keyword && lx.keyword == "obj"))
      return sorted;
    Tok t = lx.next();
    for (const PathStep& step : impl_->path) {
      std::optional<Tok> v = enter(lx, t, step);
      if (!v) return sorted;
      t = *v;
    }
    if (t != Tok::DictBegin) return sorted;
    std::set<std::string> wanted(sorted.begin(), sorted.end());
    std::vector<std::string> out;
    for (;;) {
      Tok k = lx.next();
      if (k != Tok::Name) break;
      std::string key = lx.text;
      if (wanted.erase(key) > 0) out.push_back(std::move(key));
      if (!skip_value(lx, lx.next())) break;
    }
    for (const std::string& key : sorted)  // what the bytes did not show, as qpdf has it
      if (wanted.count(key) > 0) out.push_back(key);
    return out;
  } catch (...) {
    return sorted;
  }
}

}  // namespace platform::pdf_objects

// ------------------------------------------------------------ page content

namespace platform::pdf_objects {

namespace {

using pdf_plain_text::detail::skip_inline_image;

// Arrays and dictionaries nested deeper than this in one operand are passed
// over: real content nests two or three levels (marked-content properties).
constexpr int kMaxOperandNesting = 32;

class ContentParser {
 public:
  explicit ContentParser(std::string_view content) : lx_(content) {}

  void run(const std::function<void(const Operation&)>& sink) {
    Operation op;
    for (;;) {
      Tok t = lx_.next();
      if (t == Tok::End) return;
      if (t == Tok::ArrayEnd || t == Tok::DictEnd) continue;  // stray closers
      if (t == Tok::Keyword && !is_value_keyword(lx_.keyword)) {
        if (lx_.keyword == "BI") {
          skip_inline_image(lx_);
        } else {
          op.op.assign(lx_.keyword);
          sink(op);
        }
        op.operands.clear();
        continue;
      }
      std::optional<QPDFObjectHandle> v = value(t, 0);
      if (!v) continue;
      if (op.operands.size() >= kMaxOperands) op.operands.erase(op.operands.begin());
      op.operands.push_back(ObjectAccess::make(nullptr, std::move(*v)));
    }
  }

 private:
  static bool is_value_keyword(std::string_view k) { return k == "true" || k == "false" || k == "null"; }

  QPDFObjectHandle number() const {
    const double v = lx_.number;
    if (lx_.number_is_int && std::fabs(v) < 0x1p53) return QPDFObjectHandle::newInteger(static_cast<long long>(v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return QPDFObjectHandle::newReal(std::string(buf));
  }

  // The value whose first token `t` was just read; nothing for a token that
  // starts none (an operator inside an array, a nesting too deep).
  std::optional<QPDFObjectHandle> value(Tok t, int depth) {
    switch (t) {
      case Tok::Number:
        return number();
      case Tok::String:
        return QPDFObjectHandle::newString(lx_.text);
      case Tok::Name:
        return QPDFObjectHandle::newName("/" + lx_.text);
      case Tok::Keyword:
        if (lx_.keyword == "true") return QPDFObjectHandle::newBool(true);
        if (lx_.keyword == "false") return QPDFObjectHandle::newBool(false);
        if (lx_.keyword == "null") return QPDFObjectHandle::newNull();
        return std::nullopt;
      case Tok::ArrayBegin:
        return array(depth + 1);
      case Tok::DictBegin:
        return dictionary(depth + 1);
      default:
        return std::nullopt;
    }
  }

  std::optional<QPDFObjectHandle> array(int depth) {
    if (depth > kMaxOperandNesting) return skip_container();
    QPDFObjectHandle a = QPDFObjectHandle::newArray();
    std::size_t items = 0;
    for (;;) {
      Tok t = lx_.next();
      if (t == Tok::End || t == Tok::ArrayEnd) break;
      std::optional<QPDFObjectHandle> v = value(t, depth);
      if (v && items < kMaxArrayItems) {
        a.appendItem(*v);
        ++items;
      }
    }
    return a;
  }

  std::optional<QPDFObjectHandle> dictionary(int depth) {
    if (depth > kMaxOperandNesting) return skip_container();
    QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
    std::size_t items = 0;
    for (;;) {
      Tok k = lx_.next();
      if (k == Tok::End || k == Tok::DictEnd) break;
      if (k != Tok::Name) {
        value(k, depth);  // a stray value where a key belongs: consumed, dropped
        continue;
      }
      std::string key = "/" + lx_.text;
      Tok t = lx_.next();
      if (t == Tok::End || t == Tok::DictEnd) break;
      std::optional<QPDFObjectHandle> v = value(t, depth);
      if (v && items < kMaxArrayItems) {
        d.replaceKey(key, *v);
        ++items;
      }
    }
    return d;
  }

  // Consumes the rest of a container nested too deep; it yields no value.
  std::optional<QPDFObjectHandle> skip_container() {
    int open = 1;
    while (open > 0) {
      Tok t = lx_.next();
      if (t == Tok::End) break;
      if (t == Tok::ArrayBegin || t == Tok::DictBegin) ++open;
      if (t == Tok::ArrayEnd || t == Tok::DictEnd) --open;
    }
    return std::nullopt;
  }

  Lexer lx_;
};

bool usable_box(const Object& box) { return box.is_array() && !box.is_reference() && box.size() >= 4; }

}  // namespace

void parse_content(std::string_view content, const std::function<void(const Operation&)>& sink) {
  try {
    ContentParser(content).run(sink);
  } catch (...) {
    // qpdf refused to build a value: the operations read so far stand.
  }
}

std::vector<Operation> parse_content(std::string_view content) {
  std::vector<Operation> out;
  parse_content(content, [&](const Operation& op) { out.push_back(op); });
  return out;
}

Result<std::string> page_content(const Object& page, std::size_t max_bytes) {
  Object contents = page.get("Contents");
  if (contents.is_null()) return std::string();
  if (contents.is_stream()) return contents.stream_data(max_bytes);
  if (!contents.is_array()) return err("page content is neither a stream nor an array");
  std::string out;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    Object s = contents.at(i);
    if (!s.is_stream()) return err("page content entry " + std::to_string(i) + " is not a stream");
    if (!out.empty()) {
      if (out.size() >= max_bytes) return err("stream data longer than " + std::to_string(max_bytes) + " bytes");
      out.push_back('\n');
    }
    Result<std::string> data = s.stream_data(max_bytes - out.size());
    if (!data.ok()) {
      if (data.error().rfind("stream data longer than ", 0) == 0)
        return err("stream data longer than " + std::to_string(max_bytes) + " bytes");
      return data;
    }
    out += data.value();
  }
  return out;
}

std::optional<std::array<double, 4>> inherited_page_box(const Object& page) {
  Object node = page;
  for (int visited = 0; visited < kMaxInheritanceWalk; ++visited) {
    if (!node.is_dictionary()) return std::nullopt;
    Object box = node.get("CropBox");
    if (!usable_box(box)) box = node.get("MediaBox");
    if (usable_box(box)) {
      std::array<double, 4> v{};
      for (std::size_t i = 0; i < 4; ++i) {
        Object e = box.at(i);
        if (!e.is_number() || e.is_reference()) return std::nullopt;
        v[i] = e.as_number();
      }
      return v;
    }
    Object parent = node.get("Parent");
    if (!parent.is_reference()) return std::nullopt;
    node = std::move(parent);
  }
  return std::nullopt;
}

Object inherited_resources(const Object& page) {
  Object node = page;
  for (int visited = 0; visited < kMaxInheritanceWalk; ++visited) {
    if (!node.is_dictionary()) return Object();
    if (node.has_key("Resources")) return node.get("Resources");
    Object parent = node.get("Parent");
    if (!parent.is_reference()) return Object();
    node = std::move(parent);
  }
  return Object();
}

}  // namespace platform::pdf_objects
