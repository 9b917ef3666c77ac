#include "platform/pdf_objects.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

namespace platform::pdf_objects {

struct Document::Impl {
  std::string bytes;  // the buffer a memory document reads from; outlives `qpdf`
  QPDF qpdf;
};

struct Object::Impl {
  std::shared_ptr<Document::Impl> doc;  // keeps the document alive under its objects
  QPDFObjectHandle h;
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
  return guarded([&] { return ObjectAccess::make(impl_->doc, impl_->h.getArrayItem(static_cast<int>(i))); },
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
  return guarded([&] { return ObjectAccess::make(impl_->doc, dict_of(impl_->h).getKey("/" + key)); }, Object());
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

// Reads the page tree, so that a broken one fails the load.
void read_page_tree(QPDF& q) {
  if (std::optional<std::string> fault = page_tree_fault(q)) throw std::runtime_error(*fault);
  q.getAllPages();
}
}  // namespace

Result<Document> Document::load_file(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  try {
    configure(impl->qpdf);
    impl->qpdf.processFile(path.c_str());
    read_page_tree(impl->qpdf);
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
    configure(impl->qpdf);
    impl->qpdf.processMemoryFile(description.c_str(), impl->bytes.data(), impl->bytes.size());
    read_page_tree(impl->qpdf);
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

}  // namespace platform::pdf_objects
