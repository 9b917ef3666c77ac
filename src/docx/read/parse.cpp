/*
 * Turns the children of a Word document body into export blocks, in reading order. BodyBlocks is
 * fed one child at a time and hands each paragraph or table to a BodyWriter, which collects the
 * blocks, gathers neighbouring list items into one list and adds to the caller's warnings. A
 * paragraph can also arrive in parts: add_paragraph_part reads its children first, and add with
 * the paragraph itself then completes it. Once the deadline or the block cap stops the walk,
 * further children are refused, but finish must still be called to close the open list and hand
 * over the blocks. parse_body does this for a whole tree.
 */
#include "docx/read/parse.h"

#include "docx/read/math.h"
#include "docx/read/props.h"
#include "docx/read/runs.h"
#include "platform/text.h"

namespace docx::read {

namespace xml = platform::xml;
namespace text = platform::text;
using docx::DocxExportBlock;
using docx::DocxExportRun;
using Runs = std::vector<DocxExportRun>;

namespace {

// The element itself when it is a block, or the blocks inside a content
// control.
void collect_block_nodes(const xml::Element& c, std::vector<const xml::Element*>& out) {
  // Content controls can nest, so this and collect_body_block_nodes call each other until a
  // paragraph or table is reached. Other elements are dropped, and document order is kept.
  if (is_w(c, "p") || is_w(c, "tbl")) out.push_back(&c);
  else if (is_w(c, "sdt") || is_w(c, "sdtContent")) collect_body_block_nodes(c, out);
}

}  // namespace

void collect_body_block_nodes(const xml::Element& e, std::vector<const xml::Element*>& out) {
  e.for_each_child([&](const xml::Element& c) { collect_block_nodes(c, out); });
}

namespace {

// The limit is written out in this text and not taken from kMaxBodyBlocks, so the two have to be
// changed together.
constexpr std::string_view kTruncated = "Document truncated after 10000 blocks (limit 10000).";

// What a paragraph's text blocks become.
struct ParagraphKind {
  std::optional<std::string> word_style;
  std::optional<std::uint8_t> heading_level;
  std::optional<std::string> align;
};

// The list being gathered. It becomes a block when something other than an item of the same kind
// follows.
struct ListBuf {
  bool open = false;
  bool ordered = false;
  std::vector<docx::DocxListItemDto> items;
};

class BodyWriter {
 public:
  BodyWriter(Warnings& warnings, const ImageMap& images, const LinkMap& links)
      : warnings_(warnings), images_(images), links_(links) {}

  std::vector<DocxExportBlock> blocks;
  // Goes up with each push, so it equals the number of blocks until finish moves them out; the cap
  // is tested against it.
  std::size_t count = 0;

  void push(DocxExportBlock::Value v) {
    blocks.push_back(DocxExportBlock{std::move(v)});
    ++count;
  }

  // Must run before any block that follows the list is pushed, or the list would end up behind it.
  // The buffer is reset even when there was nothing to push.
  void flush_list() {
    if (list_.open && !list_.items.empty()) {
      if (list_.ordered) push(DocxExportBlock::OrderedList{std::move(list_.items)});
      else push(DocxExportBlock::BulletList{std::move(list_.items)});
    }
    list_ = ListBuf{};
  }

  void push_image_block(const std::string& path, const docx::OptionalText& caption) {
    if (text::trim(path).empty()) return;
    push(DocxExportBlock::Image{path, caption.to_optional()});
  }

  void push_runs(Runs runs, const ParagraphKind& kind) {
    if (kind.heading_level) push(DocxExportBlock::Heading{*kind.heading_level, std::move(runs)});
    else push(DocxExportBlock::Paragraph{std::move(runs), kind.word_style, kind.align});
  }

  void flush_piece_run_buffer(Pieces& buffer, const ParagraphKind& kind) {
    if (buffer.empty()) return;
    Runs runs = pieces_to_runs(std::move(buffer));
    // Cleared explicitly because a moved-from vector has no guaranteed content, and the caller
    // goes on filling this one.
    buffer.clear();
    if (docx::runs_have_visible_content(runs)) push_runs(std::move(runs), kind);
  }

  // Splits the paragraph at its pictures: text, picture, text becomes three blocks, and both text
  // blocks get the same style and alignment. Text without visible content between two pictures
  // gives no block.
  void push_paragraph_pieces_as_blocks(Pieces pieces, const ParagraphKind& kind) {
    Pieces buffer;
    for (Piece& p : pieces) {
      if (auto* image = std::get_if<ImagePiece>(&p)) {
        flush_piece_run_buffer(buffer, kind);
        push_image_block(image->relative_path, image->caption);
      } else {
        buffer.push_back(std::move(p));
      }
    }
    flush_piece_run_buffer(buffer, kind);
  }

  // False when the cap stops the walk.
  bool paragraph(const xml::Element& p, const StyleTable& styles, const NumberingState& numbering) {
    return paragraph(p, walk_p_in_order(p, warnings_, images_, links_), styles, numbering);
  }

  // The pieces of one child of a paragraph, read ahead of the paragraph.
  void walk_paragraph_child(const xml::Element& child, Pieces& pieces) {
    walk_p_child(child, warnings_, images_, links_, pieces);
  }

  // A paragraph whose children were read into `walked`.
  bool paragraph(const xml::Element& p, Pieces walked, const StyleTable& styles, const NumberingState& numbering) {
    const ParagraphProps props = parse_p_pr(p);
    Pieces pieces = promote_paragraph_display_math(p, std::move(walked), props.align);
    bool has_image = false;
    for (const Piece& piece : pieces) has_image = has_image || std::holds_alternative<ImagePiece>(piece);
    // Without pictures the paragraph's runs are its one text block's runs:
    // made once, and the pieces given up for them.
    Runs runs = has_image ? pieces_to_runs(pieces) : pieces_to_runs(std::move(pieces));
    const bool visible = docx::runs_have_visible_content(runs);

    // In WordprocessingML a numId of 0 switches numbering off, so such a paragraph is ordinary
    // text. So is a numbered paragraph that shows nothing but a picture.
    if (props.num_id && *props.num_id != 0 && visible) {
      if (props.ilvl != 0)
        push_warning_once(warnings_, "Nested Word list levels are imported in reading order but indentation "
                                     "hierarchy is simplified.");
      const bool ordered = list_ordered_for(numbering, props.num_id, props.ilvl, warnings_);
      // A change of kind closes the list: two bullets followed by a numbered item give a bullet
      // list of two and a new ordered list.
      if (!(list_.open && list_.ordered == ordered)) {
        flush_list();
        list_.open = true;
        list_.ordered = ordered;
      }
      list_.items.push_back(docx::DocxListItemDto{std::move(runs)});
      // The list is closed first so that the pictures land right behind their item; the next item
      // then starts a new list. The pieces are still whole here, because the runs were made from a
      // copy when there are pictures.
      if (has_image) {
        flush_list();
        for (const Piece& piece : pieces)
          if (auto* image = std::get_if<ImagePiece>(&piece)) push_image_block(image->relative_path, image->caption);
      }
      return true;
    }

    // Comes before the cap test because closing the list can itself add a block.
    flush_list();
    if (count >= kMaxBodyBlocks) {
      warnings_.emplace_back(kTruncated);
      return false;
    }
    // An empty paragraph adds no block, but by now it has ended the list before it.
    if (!visible && !has_image) return true;
    ParagraphKind kind;
    kind.align = props.align;
    if (props.style_id) {
      auto it = styles.find(*props.style_id);
      // Null when the style table does not know the id; the two lookups below then have just the
      // id to go by.
      const StyleInfo* style = it == styles.end() ? nullptr : &it->second;
      // Title and subtitle are tried first, so a style recognised as one of them never becomes a
      // heading.
      if (auto word_style = word_title_subtitle(*props.style_id, style)) kind.word_style = std::move(word_style);
      else kind.heading_level = heading_level_from_style(*props.style_id, style);
    }
    if (has_image) push_paragraph_pieces_as_blocks(std::move(pieces), kind);
    else if (visible) push_runs(std::move(runs), kind);
    return true;
  }

  // False when the cap stops the walk.
  bool table(const xml::Element& tbl) {
    flush_list();
    if (count >= kMaxBodyBlocks) {
      warnings_.emplace_back(kTruncated);
      return false;
    }
    std::vector<docx::DocxTableRowDto> rows;
    std::uint64_t header_rows = 0;
    std::vector<ImagePiece> table_images;
    tbl.for_each_child([&](const xml::Element& tr) {
      if (!is_w(tr, "tr")) return;
      bool header = false;
      if (const xml::Element* trpr = first_w_child(tr, "trPr")) header = first_w_child(*trpr, "tblHeader") != nullptr;
      docx::DocxTableRowDto row;
      tr.for_each_child([&](const xml::Element& tc) {
        if (is_w(tc, "tc")) row.cells.push_back(cell(tc, table_images));
      });
      // Leaves before the header count, so a row without cells neither counts as a header row nor
      // breaks the run of them.
      if (row.cells.empty()) return;
      // Counts a header row only while every row kept so far was one too. With rows header,
      // header, body, header the result is 2.
      if (header && header_rows == rows.size()) ++header_rows;
      rows.push_back(std::move(row));
    });
    if (rows.empty()) return true;
    push(DocxExportBlock::Table{std::move(rows), header_rows});
    // The pictures follow the table in the order of its cells. If they reach the cap the rest are
    // left out, and the next paragraph outside a list or the next table reports the truncation.
    if (!table_images.empty()) {
      push_warning_once(warnings_, "Moved one or more images out of Word table cells so the table text stays editable.");
      for (const ImagePiece& image : table_images) {
        if (count >= kMaxBodyBlocks) break;
        push_image_block(image.relative_path, image.caption);
      }
    }
    return true;
  }

 private:
  Runs cell(const xml::Element& tc, std::vector<ImagePiece>& table_images) {
    if (const xml::Element* tcpr = first_w_child(tc, "tcPr")) {
      bool merged = first_w_child(*tcpr, "vMerge") != nullptr;
      if (const xml::Element* span = first_w_child(*tcpr, "gridSpan")) {
        auto n = attr_u32(*span, "val");
        // A gridSpan of 1 is an ordinary cell, while vMerge counts by its mere presence. Merged
        // cells are still read like the others.
        merged = merged || (n && *n > 1);
      }
      if (merged && !merged_warned_) {
        warnings_.emplace_back("Table has merged cells or spans; layout may be simplified.");
        merged_warned_ = true;
      }
    }
    std::vector<Runs> paragraphs;
    tc.for_each_child([&](const xml::Element& c) {
      if (is_w(c, "p")) {
        Pieces pieces = walk_p_in_order(c, warnings_, images_, links_);
        // The pictures are copied out before the pieces are given up for the runs.
        for (const Piece& piece : pieces)
          if (auto* image = std::get_if<ImagePiece>(&piece)) table_images.push_back(*image);
        Runs runs = pieces_to_runs(std::move(pieces));
        // Paragraphs that show nothing are left out, so they cause no blank lines in the cell.
        if (docx::runs_have_visible_content(runs)) paragraphs.push_back(std::move(runs));
      } else if (is_w(c, "tbl") && !nested_warned_) {
        warnings_.emplace_back("Nested tables are flattened to text placeholders.");
        nested_warned_ = true;
      }
    });
    Runs out;
    GatheredText gathered;  // what the join test needs of the display texts so far
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      std::string next;
      // The display text is taken before the runs are moved to the output below.
      for (const DocxExportRun& r : paragraphs[i]) next += run_display_text(r);
      // The join test has to see the text before this paragraph, so `gathered` is extended only
      // afterwards.
      if (i > 0 && !joins_without_break(gathered, next)) {
        DocxExportRun line_feed;
        line_feed.text = "\n";
        out.push_back(std::move(line_feed));
      }
      gathered.append(next);
      for (DocxExportRun& r : paragraphs[i]) out.push_back(std::move(r));
    }
    return out;
  }

  // The display texts of a cell's runs so far, reduced to what the join test
  // reads of them, so that each paragraph costs its own length and not that
  // of the cell before it. A line feed between paragraphs is white space and
  // changes nothing here.
  struct GatheredText {
    bool any = false;                      // something other than white space
    char last = 0;                         // the last byte before trailing white space
    bool backslash_or_underscore = false;  // anywhere

    void append(std::string_view piece) {
      const std::string_view t = text::trim_end(piece);
      // A piece of nothing but white space leaves `last` alone: after "3.5" and then " " it is
      // still '5'.
      if (!t.empty()) {
        any = true;
        last = t.back();
      }
      backslash_or_underscore = backslash_or_underscore || piece.find_first_of("\\_") != std::string_view::npos;
    }
  };

  // Numbers and formulas that Word broke over two paragraphs of a cell
  // ("3.5" then "×10") stay in one piece.
  static bool joins_without_break(const GatheredText& l, std::string_view after) {
    const std::string_view r = text::trim_start(after);
    // Also guards the front() calls below, which need a non-empty text.
    if (!l.any || r.empty()) return false;
    if (r.front() == '/' && l.backslash_or_underscore) return true;
    const char last = l.last;
    const bool l_number = (last >= '0' && last <= '9') || last == '.';
    const bool r_continues = r.starts_with("\u00D7") || r.front() == 'x' || r.front() == '\\' ||
                             (r.front() >= '0' && r.front() <= '9');
    return l_number && r_continues;
  }

  Warnings& warnings_;
  const ImageMap& images_;
  const LinkMap& links_;
  ListBuf list_;
  // These two flags belong to the writer and not to a table, so each warning appears once per
  // body.
  bool merged_warned_ = false;
  bool nested_warned_ = false;
};

}  // namespace

struct BodyBlocks::Walk {
  // The tables and the deadline are held by reference and must outlive the walk, as must the
  // warnings, images and links inside the writer.
  const StyleTable& styles;
  const NumberingState& numbering;
  const Deadline& deadline;
  BodyWriter writer;
  // Never reset: after the cap or the deadline, add keeps returning false.
  bool stopped = false;
  const xml::Element* open_paragraph = nullptr;  // the paragraph whose children were read ahead
  Pieces pieces;                                  // their pieces
};

BodyBlocks::BodyBlocks(const StyleTable& styles, const NumberingState& numbering, Warnings& warnings,
                       const ImageMap& images, const LinkMap& links, const Deadline& deadline)
    : walk_(new Walk{styles, numbering, deadline, BodyWriter(warnings, images, links), false, nullptr, {}}) {}

BodyBlocks::~BodyBlocks() = default;

bool BodyBlocks::add(const xml::Element& body_child) {
  if (walk_->stopped) return false;
  BodyWriter& w = walk_->writer;
  // The paragraph is recognised by its address. Its children were read by add_paragraph_part, so
  // their pieces are used and the children are not walked again.
  if (walk_->open_paragraph == &body_child) {
    // Forgotten at once, so that a later element at the same address is not mistaken for this
    // paragraph.
    walk_->open_paragraph = nullptr;
    if (walk_->deadline.passed()) walk_->stopped = true;
    else walk_->stopped = !w.paragraph(body_child, std::move(walk_->pieces), walk_->styles, walk_->numbering);
    walk_->pieces.clear();
    return !walk_->stopped;
  }
  std::vector<const xml::Element*> nodes;
  collect_block_nodes(body_child, nodes);
  // One content control can hold many blocks, so the deadline is tested before each of them and
  // not just once per child.
  for (const xml::Element* node : nodes) {
    if (walk_->deadline.passed()) walk_->stopped = true;
    if (walk_->stopped) break;
    walk_->stopped = !(is_w(*node, "tbl") ? w.table(*node) : w.paragraph(*node, walk_->styles, walk_->numbering));
  }
  return !walk_->stopped;
}

// The result tells whether the part is still needed. It is true for w:pPr, which the closing call
// reads for style, numbering and tab stops, and for parts that were not read here; it is false
// once a child's pieces have been taken.
bool BodyBlocks::add_paragraph_part(const xml::Element& part) {
  if (walk_->stopped || part.parent == nullptr || !is_w(*part.parent, "p")) return true;
  // The first part of another paragraph discards pieces left from one that was never closed with
  // add.
  if (walk_->open_paragraph != part.parent) {
    walk_->open_paragraph = part.parent;
    walk_->pieces.clear();
  }
  walk_->writer.walk_paragraph_child(part, walk_->pieces);
  // The paragraph's properties are read again when it ends.
  return is_w(part, "pPr");
}

// The open list is closed even after a stop, so items already read are not lost. The blocks are
// moved out, so call this once, at the end.
std::vector<DocxExportBlock> BodyBlocks::finish() {
  walk_->writer.flush_list();
  return std::move(walk_->writer.blocks);
}

std::vector<DocxExportBlock> parse_body(const xml::Element& body, const StyleTable& styles,
                                        const NumberingState& numbering, Warnings& warnings, const ImageMap& images,
                                        const LinkMap& links, const Deadline& deadline) {
  BodyBlocks blocks(styles, numbering, warnings, images, links, deadline);
  for (const xml::Node& n : body.children)
    if (n.kind == xml::Node::Kind::Element && !blocks.add(*n.element)) break;
  return blocks.finish();
}

}  // namespace docx::read
