/*
 * Copies UTF-8 text into an output string, escaping or dropping what XML cannot carry. The public
 * functions share one loop and differ in the Place they pass: it selects the replacements for
 * ASCII bytes, while bytes from 0x80 up are decoded and checked alike for every Place.
 */
#include "docx/xml_text.h"

#include "platform/text.h"

namespace docx::xml_text {

namespace {

enum class Place { Content, Attribute, Raw };

// What stands for one ASCII byte in that place: nullptr when the byte is
// copied as it is, "" when it is dropped.
const char* ascii_replacement(unsigned char c, Place place) {
  if (c >= 0x20) {
    if (place == Place::Raw) return nullptr;
    switch (c) {
      case '&': return "&amp;";
      case '<': return "&lt;";
      case '>': return "&gt;";
      case '"': return place == Place::Attribute ? "&quot;" : nullptr;
      default: return nullptr;
    }
  }
  switch (c) {
    case '\t': return place == Place::Attribute ? "&#9;" : nullptr;
    case '\n': return place == Place::Attribute ? "&#10;" : nullptr;
    case '\r': return place == Place::Raw ? nullptr : "&#13;";
    default: return "";
  }
}

void append(std::string& out, std::string_view s, Place place) {
  // Unchanged bytes are copied as whole runs. For "a&b" in content, the '&' at index 1 flushes
  // "a", adds "&amp;" and moves plain to 2; the append after the loop copies "b".
  std::size_t plain = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char* r = ascii_replacement(c, place);
      if (r == nullptr) {
        ++i;
        continue;
      }
      out.append(s.data() + plain, i - plain);
      out += r;
      plain = ++i;
      continue;
    }
    const platform::text::Utf8Char ch = platform::text::decode_char(s, i);
    // U+FFFE and U+FFFF decode as valid, so they need their own test.
    if (ch.valid && ch.cp != 0xFFFE && ch.cp != 0xFFFF) {
      i += ch.len;
      continue;
    }
    out.append(s.data() + plain, i - plain);
    if (!ch.valid) out += "\xEF\xBF\xBD";
    i += ch.len;
    plain = i;
  }
  out.append(s.data() + plain, s.size() - plain);
}

}  // namespace

void append_text(std::string& out, std::string_view s) { append(out, s, Place::Content); }

void append_attribute(std::string& out, std::string_view s) { append(out, s, Place::Attribute); }

std::string without_forbidden(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append(out, s, Place::Raw);
  return out;
}

}  // namespace docx::xml_text
