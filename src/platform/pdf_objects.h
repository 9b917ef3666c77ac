#pragma once
// PDF objects: a loaded document with its trailer and page tree, objects
// (resolved through indirect references on access), dictionaries and streams
// with their filters decoded. Built on qpdf; nothing of it shows here.
// No operation throws: failures are error texts or neutral values.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::pdf_objects {

enum class Kind { Null, Bool, Integer, Real, String, Name, Array, Dictionary, Stream, Other };

class Object {
 public:
  Object();  // the null object
  ~Object();
  Object(const Object&);
  Object& operator=(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(Object&&) noexcept;

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Real; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_name() const { return kind() == Kind::Name; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_dictionary() const { return kind() == Kind::Dictionary; }
  bool is_stream() const { return kind() == Kind::Stream; }

  // Values; a value of another kind gives the fallback.
  bool as_bool(bool fallback = false) const;
  int64_t as_int(int64_t fallback = 0) const;       // an integer, or a real truncated
  double as_number(double fallback = 0.0) const;    // an integer or a real
  std::string string_bytes() const;                 // the raw bytes of a string object
  std::string name() const;                         // a name without its slash

  // Arrays.
  std::size_t size() const;
  Object at(std::size_t i) const;

  // Dictionaries; on a stream these read its dictionary. A missing key gives null.
  bool has_key(const std::string& key) const;
  Object get(const std::string& key) const;
  std::vector<std::string> keys() const;  // without the slash

  // Streams: the data with all its filters decoded, or an error text; also
  // an error when the decoded data would be longer than `max_bytes` (a few
  // kilobytes of nested Flate can decode to terabytes).
  static constexpr std::size_t kDefaultMaxStreamBytes = std::size_t{256} << 20;
  Result<std::string> stream_data(std::size_t max_bytes = kDefaultMaxStreamBytes) const;

  // Object number and generation for an indirect object; (0, 0) for direct ones.
  // Serves as an identity for caches.
  std::pair<int, int> id() const;

  // The raw view. Whether this value was stored as an indirect reference
  // ("12 0 R") where it was read, rather than written out in place.
  bool is_reference() const;
  // A stream's content as stored, with no filter undone; an error for
  // anything else, and for content longer than `max_bytes`, which is then
  // read no further.
  Result<std::string> raw_stream_bytes(std::size_t max_bytes = kDefaultMaxStreamBytes) const;
  // A dictionary's (or a stream dictionary's) keys in the order the file
  // writes them, re-read from the object's own bytes; the sorted keys() when
  // the bytes cannot be read back.
  std::vector<std::string> keys_in_stored_order() const;

  struct Impl;

 private:
  explicit Object(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
  friend class Document;
  friend struct ObjectAccess;
};

class Document {
 public:
  // The deepest page tree a document may have; a deeper one fails the load.
  static constexpr std::size_t kMaxPageTreeDepth = 256;
  // The most a cross-reference stream or an object stream may decode to; a
  // file with one that decodes to more fails the load. They hold offsets and
  // small objects: a real one decodes to a few megabytes at most.
  static constexpr std::size_t kMaxStructureStreamBytes = std::size_t{64} << 20;

  // Loads a document. `description` names it in error texts.
  static Result<Document> load_file(const std::string& path);
  static Result<Document> load_bytes(std::string bytes, const std::string& description = "memory");

  Object trailer() const;
  // The page dictionaries in page-tree order.
  std::vector<Object> pages() const;
  uint32_t page_count() const;
  // The indirect object (number, generation); null when there is none.
  Object object(int number, int generation) const;

  struct Impl;

 private:
  Document() = default;
  std::shared_ptr<Impl> impl_;
};

// ------------------------------------------------------------ page content

// One operation of a content stream: the operator and the operands written
// before it, as they stand (a name stays a name; nothing is looked up).
struct Operation {
  std::string op;
  std::vector<Object> operands;
};

// The most operands one operation keeps (the last ones): a real operator
// takes a few, and a stream of bare numbers must not grow without bound.
inline constexpr std::size_t kMaxOperands = 64;
// The most items one array operand keeps (the first ones), nested ones included.
inline constexpr std::size_t kMaxArrayItems = std::size_t{1} << 16;

// Parses content into operations, handing each to `sink` in content order.
// Inline images ("BI" … "ID" data "EI") are passed over whole; a keyword
// that stands inside an array is dropped; "true", "false" and "null" are
// operands.
void parse_content(std::string_view content, const std::function<void(const Operation&)>& sink);
std::vector<Operation> parse_content(std::string_view content);

// A page's decoded content: its "Contents" stream, or the streams of its
// "Contents" array joined with a line break between them, all read through
// stream_data within one cap on their total. No "Contents" is empty content;
// a stream that cannot be decoded, or an entry that is no stream, fails.
Result<std::string> page_content(const Object& page, std::size_t max_bytes = Object::kDefaultMaxStreamBytes);

// ------------------------------------------------------------ page tree

// The most objects a walk up a page's "Parent" chain visits (the page and
// 63 ancestors).
inline constexpr int kMaxInheritanceWalk = 64;

// The page's box: from the page up its "Parent" references, the first
// object with a "CropBox", else a "MediaBox", written in place as an array
// of at least four elements; a box stored by reference or with fewer
// elements is passed over. The first four elements of the box taken, or
// nothing when one of them is no number, when an object on the way is no
// dictionary, or when no box turns up within kMaxInheritanceWalk objects.
std::optional<std::array<double, 4>> inherited_page_box(const Object& page);

// The value of the first "Resources" key met on the same walk, as stored
// (its kind unchecked); null when none is met.
Object inherited_resources(const Object& page);

}  // namespace platform::pdf_objects
