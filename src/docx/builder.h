#pragma once
// A small WordprocessingML writer: an in-memory document (page setup,
// defaults, paragraph styles, list numberings, a body of paragraphs and
// tables, with runs, links, bookmarks and inline PNG pictures) and the parts
// of its package, written as a ZIP archive.
//
// The document part keeps fixed forms that later text surgery relies on:
// every table is exactly "<w:tbl>" ... "</w:tbl>", no table is nested in
// another, and tables come in the order they were added; every row is
// "<w:tr>" ... "</w:tr>" with its properties ("<w:trPr>" ...) first, when it
// has any; a run without formatting is written "<w:r><w:t
// xml:space=\"preserve\">" ... with no "<w:rPr>", and every text element
// keeps its spaces. Text and attribute values go through xml_text, so a
// character XML forbids never reaches a part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace docx::builder {

// Written as "left", "right", "center" and "both".
enum class Alignment { Left, Right, Center, Justified };
enum class VerticalAlign { None, Superscript, Subscript };

struct Fonts {
  std::string ascii;
  std::string high_ansi;
  std::string east_asia;
  std::string complex_script;
};

// A picture shown inline at its pixel size (9525 EMU a pixel).
struct Picture {
  std::string png;
  std::uint32_t width_px = 1;
  std::uint32_t height_px = 1;
};

struct Run {
  struct Text {
    std::string text;
  };
  struct Tab {};
  struct Break {};  // a line break (text wrapping)
  using Item = std::variant<Text, Tab, Break, Picture>;

  std::vector<Item> items;
  bool bold = false;
  bool italic = false;
  VerticalAlign vertical_align = VerticalAlign::None;
  std::optional<std::string> color;  // RRGGBB
  bool underline_single = false;

  Run& add_text(std::string text);
  Run& add_tab();
  Run& add_break();
  Run& add_picture(Picture picture);
};

// A link around runs: to a URL (through a relationship of the document
// part) or to a bookmark of the document.
struct Hyperlink {
  enum class Kind { External, Internal };
  Kind kind = Kind::External;
  std::string target;  // the URL, or the bookmark name
  std::vector<Run> runs;

  static Hyperlink external(std::string url);
  static Hyperlink internal(std::string anchor);
};

struct BookmarkStart {
  std::uint32_t id = 0;
  std::string name;
};
struct BookmarkEnd {
  std::uint32_t id = 0;
};

using ParagraphChild = std::variant<Run, Hyperlink, BookmarkStart, BookmarkEnd>;

struct Paragraph {
  struct Numbering {
    std::uint32_t id = 0;  // the numbering instance
    std::uint32_t level = 0;
  };
  std::optional<std::string> style_id;
  std::optional<Alignment> alignment;
  bool keep_next = false;
  bool keep_lines = false;
  bool widow_control = false;
  std::optional<Numbering> numbering;
  bool mark_bold = false;  // bold in the paragraph mark's run properties
  std::vector<ParagraphChild> children;
};

// A border line: single, `size` in eighths of a point, no spacing.
struct Border {
  std::uint32_t size = 4;
  std::string color;  // RRGGBB
};

struct TableBorders {
  std::optional<Border> top, left, bottom, right, inside_horizontal, inside_vertical;
};

struct TableCell {
  std::vector<Paragraph> paragraphs;  // an empty cell still gets one empty paragraph
  std::optional<std::string> shading_fill;  // pattern clear, colour auto
};

struct TableRow {
  std::vector<TableCell> cells;
  bool cant_split = false;
};

struct CellMargins {
  std::uint32_t top = 0, left = 0, bottom = 0, right = 0;  // twips
};

struct Table {
  std::vector<TableRow> rows;
  std::vector<std::uint32_t> grid;  // column widths in twips
  std::optional<Alignment> alignment;
  std::optional<std::uint32_t> width;  // twips
  bool autofit = false;
  std::optional<CellMargins> cell_margins;
  TableBorders borders;
};

using BodyElement = std::variant<Paragraph, Table>;

// A paragraph style; lengths in twips, sizes in half-points, bold and italic
// set for the complex script too.
struct Style {
  std::string id;
  std::string name;
  std::optional<std::string> based_on;
  std::optional<Alignment> alignment;
  std::optional<std::uint32_t> outline_level;
  std::optional<std::string> color;
  std::optional<Fonts> fonts;
  bool bold = false;
  bool italic = false;
  std::optional<std::uint32_t> size;
  std::optional<std::uint32_t> spacing_before, spacing_after, spacing_line;
  std::optional<std::string> line_rule;  // "auto", "exact", "atLeast"
  std::optional<std::uint32_t> indent_left, indent_hanging;
};

struct NumberingLevel {
  std::uint32_t level = 0;
  std::uint32_t start = 1;
  std::string format;  // "bullet", "decimal", ...
  std::string text;    // "%1.", "•", ...
  std::string alignment = "left";
  std::optional<std::uint32_t> indent_left, indent_hanging;
};

struct AbstractNumbering {
  std::uint32_t id = 0;
  std::vector<NumberingLevel> levels;
};

struct NumberingInstance {
  std::uint32_t id = 0;
  std::uint32_t abstract_id = 0;
  // Level 0 starts again at this number, whatever came before.
  std::optional<std::uint32_t> start_override;
};

struct PageSetup {
  std::uint32_t width = 12240, height = 15840;  // twips
  std::uint32_t margin_top = 1440, margin_right = 1440, margin_bottom = 1440, margin_left = 1440;
  std::uint32_t header = 720, footer = 720, gutter = 0;
};

struct Document {
  PageSetup page;
  std::optional<Fonts> default_fonts;
  std::optional<std::uint32_t> default_size;  // half-points
  std::optional<std::uint32_t> default_spacing_after, default_spacing_line;
  std::optional<std::string> default_line_rule;
  std::vector<Style> styles;
  std::vector<AbstractNumbering> abstract_numberings;
  std::vector<NumberingInstance> numbering_instances;
  std::vector<BodyElement> body;
  // Document properties: left out when absent.
  std::optional<std::string> title;
  std::optional<std::string> creator;
};

// One part of the package: its name in the archive and its bytes.
struct Part {
  std::string name;
  std::string bytes;
  bool compressed_already = false;  // stored rather than deflated
};

struct Package {
  std::vector<Part> parts;  // in archive order
  // The part of that name, or nullptr.
  Part* find(std::string_view name);
};

inline constexpr std::string_view kDocumentPartName = "word/document.xml";

// The parts of the document's package: content types, relationships, the
// document, styles, numbering and settings parts, the document properties
// and the pictures as word/media/imageN.png. Pictures are moved out of the
// document. The time stamp of the properties is `created` (W3CDTF).
Package build_package(Document document, std::string_view created);

// The package as a ZIP archive. Error: the archive writer's text.
platform::Result<std::string> write_package(const Package& package);

}  // namespace docx::builder
