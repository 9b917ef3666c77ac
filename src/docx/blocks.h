#pragma once
// The neutral block model in which the editor and the back end exchange
// Word documents: the export takes a list of blocks, the import answers one.
//
// In JSON a block is one object whose "type" names its kind ("paragraph",
// "heading", "bulletList", "orderedList", "image", "table",
// "bibliography"); the kind's fields are further keys of the same object.
// Reading accepts "type" anywhere in the object and ignores keys it does not
// know; writing puts "type" first and writes every field, absent optional
// texts as null.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace docx {

// An optional text that never changes once made, shared by every copy: a
// link that covers a thousand runs is held once, and an absent one costs a
// null pointer. Reads like a std::optional<std::string>.
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string text);
  OptionalText(const char* text) : OptionalText(std::string(text)) {}
  OptionalText(std::string_view text) : OptionalText(std::string(text)) {}
  OptionalText(const std::optional<std::string>& text);
  OptionalText(std::optional<std::string>&& text);
  OptionalText(const OptionalText& other) noexcept;
  OptionalText(OptionalText&& other) noexcept : shared_(other.shared_) { other.shared_ = nullptr; }
  OptionalText& operator=(const OptionalText& other) noexcept;
  OptionalText& operator=(OptionalText&& other) noexcept;
  ~OptionalText() { reset(); }

  bool has_value() const { return shared_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return shared_->text; }
  const std::string* operator->() const { return &shared_->text; }
  const std::string& value() const { return shared_->text; }
  std::string value_or(std::string_view fallback) const { return has_value() ? value() : std::string(fallback); }
  std::optional<std::string> to_optional() const {
    return has_value() ? std::optional<std::string>(value()) : std::nullopt;
  }
  void reset() noexcept;

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    if (a.shared_ == b.shared_) return true;
    return a.has_value() && b.has_value() && *a == *b;
  }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!b || *a == *b);
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }

 private:
  struct Shared {
    std::atomic<std::size_t> holders;
    std::string text;
  };
  Shared* shared_ = nullptr;
};

}  // namespace docx

// An OptionalText reads and writes as a string or null.
template <>
struct platform::json::Codec<docx::OptionalText> {
  static Result<docx::OptionalText> decode(const Value& v) {
    auto text = Codec<std::optional<std::string>>::decode(v);
    if (!text) return text.take_error();
    return docx::OptionalText(std::move(text).value());
  }
  static void encode(std::string& out, const docx::OptionalText& v) {
    if (v)
      write_string(out, *v);
    else
      out += "null";
  }
};

namespace docx {

// One span of text with uniform formatting, or one formula. Every field may
// be left out when read.
struct DocxExportRun {
  static constexpr std::string_view kRecordName = "DocxExportRun";
  std::string text;  // may hold "\n", "\r\n", "\r" and tabs; never null
  bool bold = false;
  bool italic = false;
  bool superscript = false;  // with subscript: neither
  bool subscript = false;
  OptionalText hyperlink;   // an external link around the run
  OptionalText anchor;      // a bookmark linked to; wins over hyperlink
  OptionalText math_latex;  // not blank: the run is this formula
  bool math_display = false;

  bool operator==(const DocxExportRun&) const = default;
};

struct DocxListItemDto {
  static constexpr std::string_view kRecordName = "DocxListItemDto";
  std::vector<DocxExportRun> runs;
  bool operator==(const DocxListItemDto&) const = default;
};

// One table row; each cell is a run list, and rows may differ in length.
struct DocxTableRowDto {
  static constexpr std::string_view kRecordName = "DocxTableRowDto";
  std::vector<std::vector<DocxExportRun>> cells;
  bool operator==(const DocxTableRowDto&) const = default;
};

struct DocxBibliographyEntryDto {
  static constexpr std::string_view kRecordName = "DocxBibliographyEntryDto";
  std::string key;       // the citation key; carried, not used by the export
  std::string label;     // shown in front of the entry; may be blank
  std::string bookmark;  // what citation anchors point to
  std::vector<DocxExportRun> runs;
  bool operator==(const DocxBibliographyEntryDto&) const = default;
};

struct DocxExportBlock {
  static constexpr std::string_view kRecordName = "DocxExportBlock";

  struct Paragraph {
    std::vector<DocxExportRun> runs;
    std::optional<std::string> word_style;  // a paragraph style id
    std::optional<std::string> align;       // an alignment word, any ASCII case
    bool operator==(const Paragraph&) const = default;
  };
  struct Heading {
    std::uint8_t level = 1;  // 0 and 1 are top level; 3 and above the third
    std::vector<DocxExportRun> runs;
    bool operator==(const Heading&) const = default;
  };
  struct BulletList {
    std::vector<DocxListItemDto> items;
    bool operator==(const BulletList&) const = default;
  };
  struct OrderedList {
    std::vector<DocxListItemDto> items;
    bool operator==(const OrderedList&) const = default;
  };
  struct Image {
    std::string relative_path;  // "assets/" + file name, of the document's images
    std::optional<std::string> caption;
    bool operator==(const Image&) const = default;
  };
  struct Table {
    std::vector<DocxTableRowDto> rows;
    std::uint64_t header_rows = 0;  // leading rows repeated on every page
    bool operator==(const Table&) const = default;
  };
  struct Bibliography {
    std::optional<std::string> title;
    std::vector<DocxBibliographyEntryDto> entries;
    bool operator==(const Bibliography&) const = default;
  };

  using Value = std::variant<Paragraph, Heading, BulletList, OrderedList, Image, Table, Bibliography>;
  Value value;

  bool operator==(const DocxExportBlock&) const = default;
};

// The "type" words in the order of the variants.
inline constexpr std::string_view kBlockTypeNames[] = {"paragraph", "heading",  "bulletList",  "orderedList",
                                                       "image",     "table",    "bibliography"};

// Whether the run shows anything: text that is not blank after trimming, or
// a formula that is not blank.
bool run_has_visible_content(const DocxExportRun& run);
bool runs_have_visible_content(const std::vector<DocxExportRun>& runs);

// JSON forms. Reading errors are the reader's: "missing field `runs`",
// "duplicate field `level`", "unknown variant `x`, expected one of
// `paragraph`, ...", "invalid type: ...", "invalid value: ...".
platform::Result<DocxExportRun> decode_json(const platform::json::Value& v, DocxExportRun*);
platform::Result<DocxListItemDto> decode_json(const platform::json::Value& v, DocxListItemDto*);
platform::Result<DocxTableRowDto> decode_json(const platform::json::Value& v, DocxTableRowDto*);
platform::Result<DocxBibliographyEntryDto> decode_json(const platform::json::Value& v, DocxBibliographyEntryDto*);
platform::Result<DocxExportBlock> decode_json(const platform::json::Value& v, DocxExportBlock*);

void write_json(std::string& out, const DocxExportRun& v);
void write_json(std::string& out, const DocxListItemDto& v);
void write_json(std::string& out, const DocxTableRowDto& v);
void write_json(std::string& out, const DocxBibliographyEntryDto& v);
void write_json(std::string& out, const DocxExportBlock& v);

}  // namespace docx
