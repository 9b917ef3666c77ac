#include "platform/pdf_objects.h"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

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
  if (k == Kind::Real) return static_cast<int64_t>(as_number(static_cast<double>(fallback)));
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

Result<std::string> Object::stream_data() const {
  if (kind() != Kind::Stream) return err("not a stream");
  try {
    std::shared_ptr<Buffer> buf = impl_->h.getStreamData(qpdf_dl_generalized);
    if (!buf) return std::string();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (...) {
    return err(exception_text(std::current_exception()));
  }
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
}  // namespace

Result<Document> Document::load_file(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  try {
    configure(impl->qpdf);
    impl->qpdf.processFile(path.c_str());
    // The page tree is read here so that a broken one fails the load.
    impl->qpdf.getAllPages();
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
    impl->qpdf.getAllPages();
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
