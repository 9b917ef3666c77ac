#pragma once
// The records the steps of the DOCX import hand one another, and the rules
// by which the import matches WordprocessingML elements and attributes.
//
// `w:` elements are those of the WordprocessingML main namespace in either
// of its forms (transitional and strict); elements of the drawing, picture,
// VML and markup-compatibility vocabularies are matched by local name alone.
// Attributes are always found by local name, whatever their prefix.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "docx/blocks.h"
#include "platform/xml.h"

namespace docx::read {

using Warnings = std::vector<std::string>;

// One style of word/styles.xml.
struct StyleInfo {
  std::string name;  // empty when the style has none
  std::optional<std::uint32_t> outline_level;
};
using StyleTable = std::map<std::string, StyleInfo>;

// The digest of word/numbering.xml.
struct NumberingState {
  std::map<std::uint32_t, std::uint32_t> num_to_abstract;
  // abstract numbering id -> level -> whether that level is numbered
  std::map<std::uint32_t, std::map<std::uint32_t, bool>> abstract_levels;
};

// An image saved as an asset of the target document.
struct ImportedImage {
  std::string relative_path;  // "assets/" + stored file name
};
using ImageMap = std::map<std::string, ImportedImage>;  // relationship id -> image
using LinkMap = std::map<std::string, std::string>;     // relationship id -> URL

// One item of a paragraph's content. A paragraph of thousands of tiny runs
// has as many pieces: the link around them is shared, not copied per piece.
struct TextPiece {
  std::string text;
  docx::OptionalText hyperlink;
  docx::OptionalText anchor;
  bool bold = false, italic = false, superscript = false, subscript = false;
};
struct BreakPiece {};
struct InlineMathPiece {
  std::string latex;
};
struct DisplayMathPiece {
  std::string latex;
};
struct ImagePiece {
  std::string relative_path;
  docx::OptionalText caption;
};
using Piece = std::variant<TextPiece, BreakPiece, InlineMathPiece, DisplayMathPiece, ImagePiece>;
using Pieces = std::vector<Piece>;

// An element of the WordprocessingML main namespace with this local name.
bool is_w(const platform::xml::Element& e, std::string_view name);
// An element of the Office Math namespace with this local name.
bool is_m(const platform::xml::Element& e, std::string_view name);
bool in_dublin_core(const platform::xml::Element& e);
bool in_dcmi_terms(const platform::xml::Element& e);

// The first attribute of that local name; absent and empty differ.
std::optional<std::string> attr_val(const platform::xml::Element& e, std::string_view name);
// attr_val read as "+"? digits, at most 4294967295; anything else is absent.
std::optional<std::uint32_t> attr_u32(const platform::xml::Element& e, std::string_view name);
std::optional<std::uint32_t> parse_u32(std::string_view s);

// Some ancestor (not the element itself) is a `w:del`.
bool is_under_word_revision_del(const platform::xml::Element& e);

// The first child element that is `w:` + name.
const platform::xml::Element* first_w_child(const platform::xml::Element& e, std::string_view name);

// The element's text: its first child when that is text, else empty.
std::string_view element_text(const platform::xml::Element& e);

// Appends the text unless an equal entry is there already.
void push_warning_once(Warnings& warnings, std::string_view text);

// The text trimmed of Unicode white space, as a string.
std::string trimmed(std::string_view s);

// When an import gives up. The walks ask between blocks and between notes,
// each of which costs time in proportion to its own size; once passed it
// stays passed. The default never passes.
class Deadline {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Deadline() = default;
  // `now` stands in for the steady clock (tests).
  explicit Deadline(std::chrono::steady_clock::time_point at, Clock now = {}) : at_(at), now_(std::move(now)) {}
  bool passed() const {
    if (!passed_ && at_ && (now_ ? now_() : std::chrono::steady_clock::now()) >= *at_) passed_ = true;
    return passed_;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> at_;
  Clock now_;
  mutable bool passed_ = false;
};

}  // namespace docx::read
