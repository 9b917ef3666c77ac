/*
 * Turns a list of export blocks into the bytes of a DOCX and writes them to the user's path.
 * write_docx_to_path checks the path and the id, then build_docx has convert_blocks fill a builder
 * document, build_package turn it into parts, patch_document_xml put formulas and header rows into
 * the document part's text, and write_package zip the result. Formulas and header-row counts
 * travel beside the document in ConvertedDocument until that patch. Image files are read and
 * re-encoded before any block is converted, and Converter later takes the outcomes in the same
 * block order.
 */
#include "docx/export.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "stories_db/document_assets.h"
#include "platform/image_codec.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "utils/atomic_write.h"
#include "utils/path_security.h"

namespace docx {

namespace {

using builder::Alignment;
using platform::err;
using platform::Result;
namespace text = platform::text;

// These ids serve both as list instances and, with the same numbers, as the list definitions made
// in empty_document; ordered_instance relies on that when it passes kOrderedInstance as an
// abstract id.
constexpr std::uint32_t kBulletInstance = 41;
constexpr std::uint32_t kOrderedInstance = 42;
constexpr std::uint32_t kFirstBookmarkId = 10000;
// Follows from the default PageSetup: 12240 wide less two margins of 1440 leaves 9360. A change to
// the page or its margins has to be carried over here.
constexpr std::uint32_t kTableWidth = 9360;          // twips: the text width of the page
constexpr std::uint32_t kMaxPictureWidth = 560;      // pixels: 5.83 inches at 96 per inch
constexpr std::uint32_t kMaxPictureHeight = 720;     // pixels: 7.5 inches
constexpr std::string_view kHeaderFill = "D9EAF7";
constexpr std::string_view kBorderColour = "D9D9D9";
constexpr std::string_view kAnchorColour = "1F4E79";
constexpr std::string_view kLinkColour = "0563C1";
// Counts the calling thread too, so at most three helpers are started.
constexpr std::size_t kPictureThreads = 4;

builder::Fonts font_set() { return {"Times New Roman", "Times New Roman", "Noto Serif CJK SC", "Times New Roman"}; }

builder::Style style(std::string id, std::string name) {
  builder::Style s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.based_on = "Normal";
  s.color = "000000";
  s.fonts = font_set();
  return s;
}

// The ids are the link to the conversion: Converter writes "Heading1" to "Heading3", "Caption" and
// "Bibliography" into paragraphs as plain strings, so an id renamed here must be renamed there
// too.
std::vector<builder::Style> style_sheet() {
  std::vector<builder::Style> styles;
  // Sizes are half-points and spacings twips, so the title's 48 and 160 mean 24 pt type with 8 pt
  // after it. Outline levels count from 0, one less than the heading's number.
  auto add = [&](std::string id, std::string name, std::optional<Alignment> align, std::optional<std::uint32_t> outline,
                 bool bold, bool italic, std::uint32_t size, std::optional<std::uint32_t> before, std::uint32_t after) {
    builder::Style s = style(std::move(id), std::move(name));
    s.alignment = align;
    s.outline_level = outline;
    s.bold = bold;
    s.italic = italic;
    s.size = size;
    s.spacing_before = before;
    s.spacing_after = after;
    styles.push_back(std::move(s));
  };
  add("Title", "Title", Alignment::Center, std::nullopt, true, false, 48, std::nullopt, 160);
  add("Subtitle", "Subtitle", Alignment::Center, std::nullopt, false, false, 28, std::nullopt, 100);
  add("Heading1", "Heading 1", std::nullopt, 0, true, false, 32, 240, 100);
  add("Heading2", "Heading 2", std::nullopt, 1, true, false, 28, 200, 80);
  add("Heading3", "Heading 3", std::nullopt, 2, true, false, 24, 160, 60);
  add("Caption", "Caption", Alignment::Center, std::nullopt, false, true, 20, 60, 140);
  add("Bibliography", "Bibliography", std::nullopt, std::nullopt, false, false, 21, std::nullopt, 80);
  // The reference points into the vector, so no style may be added while it is in use.
  builder::Style& bib = styles.back();
  // The hanging indent equals the left indent, so an entry's first line, with its label, starts at
  // the margin and the following lines sit a third of an inch in (480 of 1440 twips).
  bib.indent_left = 480;
  bib.indent_hanging = 480;
  // With the "auto" rule the value counts 240ths of a line, so 264 is 1.1 lines.
  bib.spacing_line = 264;
  bib.line_rule = "auto";
  return styles;
}

builder::AbstractNumbering single_level_list(std::uint32_t id, std::string format, std::string level_text) {
  builder::NumberingLevel level;
  level.level = 0;
  level.start = 1;
  level.format = std::move(format);
  level.text = std::move(level_text);
  level.alignment = "left";
  // The marker hangs 360 twips to the left of the text: it starts at 720 - 360 = 360 and the text
  // at 720, half an inch in.
  level.indent_left = 720;
  level.indent_hanging = 360;
  return {id, {std::move(level)}};
}

builder::Document empty_document() {
  builder::Document doc;
  doc.default_fonts = font_set();
  // Half-points, so 11 pt; the spacing below is 6 pt after a paragraph and 276/240 = 1.15 lines.
  doc.default_size = 22;
  doc.default_spacing_after = 120;
  doc.default_spacing_line = 276;
  doc.default_line_rule = "auto";
  doc.styles = style_sheet();
  doc.abstract_numberings.push_back(single_level_list(41, "bullet", "\u2022"));
  doc.numbering_instances.push_back({kBulletInstance, 41, std::nullopt});
  doc.abstract_numberings.push_back(single_level_list(42, "decimal", "%1."));
  doc.numbering_instances.push_back({kOrderedInstance, 42, std::nullopt});
  doc.creator = "Vorelle";
  return doc;
}

// Gives nothing for an unknown word, so the caller can tell it from "left" and keep the alignment
// it already has.
std::optional<Alignment> alignment_of(std::string_view word) {
  const std::string w = text::ascii_lower(word);
  if (w == "left" || w == "start") return Alignment::Left;
  if (w == "right" || w == "end") return Alignment::Right;
  if (w == "center") return Alignment::Center;
  if (w == "justify" || w == "both") return Alignment::Justified;
  return std::nullopt;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Absent, empty and whitespace-only text count as the same thing, so an optional field holding
// only spaces acts as if it were not given.
bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }
bool blank(const OptionalText& s) { return !s || text::trim(*s).empty(); }

// The run's text: line breaks ("\r\n", "\r", "\n") as breaks, tabs as tabs,
// the rest as text with its spaces.
void add_run_text(builder::Run& run, std::string_view s) {
  std::string piece;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\n' && c != '\r' && c != '\t') {
      piece += c;
      continue;
    }
    // Text gathered so far must go in before the tab or break to keep the order: "a\r\nb\tc" gives
    // text a, a break, text b, a tab, text c. The clear that follows is needed because a
    // moved-from string has no guaranteed content.
    if (!piece.empty()) run.add_text(std::move(piece));
    piece.clear();
    if (c == '\t') {
      run.add_tab();
    } else {
      // Steps over the "\n" of a "\r\n" pair, which would otherwise give a second break.
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      run.add_break();
    }
  }
  if (!piece.empty()) run.add_text(std::move(piece));
}

builder::Run plain_run(std::string s) {
  builder::Run run;
  run.add_text(std::move(s));
  return run;
}

builder::Run italic_run(std::string s) {
  builder::Run run = plain_run(std::move(s));
  run.italic = true;
  return run;
}

builder::Paragraph paragraph_of(builder::Run run) {
  builder::Paragraph p;
  p.children.emplace_back(std::move(run));
  return p;
}

// The picture's size: shrunk to fit 560 × 720 pixels, never enlarged.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t w, std::uint32_t h) {
  // The tightest of the two limits and 1.0 wins, and one factor for both sides keeps the
  // proportions: 1000 × 1440 gives min(0.56, 0.5, 1.0) = 0.5, so 500 × 720. Taking a side as at
  // least 1 avoids a division by zero.
  const double s = std::min({static_cast<double>(kMaxPictureWidth) / std::max<std::uint32_t>(w, 1),
                             static_cast<double>(kMaxPictureHeight) / std::max<std::uint32_t>(h, 1), 1.0});
  auto side = [&](std::uint32_t v) {
    const double r = std::round(s * v);
    // A very thin picture could round to nothing: 5600 × 3 scales by 0.1, and 0.3 rounds to 0,
    // which is raised to 1.
    return static_cast<std::uint32_t>(std::max(1.0, r));
  };
  return {side(w), side(h)};
}

// The document's title for its properties: the text of the first paragraph
// in the "Title" style.
std::optional<std::string> title_of(const std::vector<DocxExportBlock>& blocks) {
  for (const DocxExportBlock& b : blocks) {
    const auto* p = std::get_if<DocxExportBlock::Paragraph>(&b.value);
    // The style id is compared exactly, case included, after trimming.
    if (p == nullptr || !p->word_style || text::trim(*p->word_style) != "Title") continue;
    std::string t;
    for (const DocxExportRun& r : p->runs) {
      // Formula runs are left out, since a property holds plain text and would show raw LaTeX.
      if (!blank(r.math_latex)) continue;
      for (char c : r.text) t += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    std::string out = trimmed(t);
    // A title paragraph that is blank or holds only formulas does not end the search; the next one
    // in that style is tried.
    if (!out.empty()) return out;
  }
  return std::nullopt;
}

// A W3CDTF time stamp of now, in UTC.
std::string now_w3cdtf() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // The reentrant form fills the caller's tm instead of a static one shared between threads. The
  // formatted stamp is 20 characters plus the terminator, well inside the buffer.
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The picture of an image file: decoded (any format the codec reads) and
// encoded again as PNG, at the size it is shown.
Result<builder::Picture> picture_of(std::string_view bytes) {
  auto decoded = platform::image::decode(bytes);
  if (!decoded) return err("decode image: " + decoded.error());
  auto png = platform::image::encode_png(platform::image::view_of(*decoded));
  if (!png) return err("encode png: " + png.error());
  // Only the shown size is fitted; the PNG is encoded from the decoded picture without resampling.
  // A 1120 × 400 image is shown at 560 × 200 but keeps its detail.
  const auto [w, h] = fitted_size(decoded->width, decoded->height);
  return builder::Picture{std::move(png).value(), w, h};
}

// What one image block with a path and a document id gives: the error of
// reading its file, or its picture (or why it cannot be embedded).
struct ImageOutcome {
  std::optional<std::string> read_error;
  std::string bytes;
  // Holds an error until a worker stores the real result, and keeps it when the file could not be
  // read.
  Result<builder::Picture> picture = err("not prepared");
};

// The image blocks' outcomes, in block order. Re-encoding the pictures is
// most of an export's work and each picture stands alone, so they are
// decoded and encoded on up to four threads at once; the files are read
// first, on the calling thread.
std::vector<ImageOutcome> prepare_images(const std::optional<std::string>& document_id,
                                         const std::vector<DocxExportBlock>& blocks, const AssetReader& read_asset) {
  std::vector<ImageOutcome> out;
  if (!document_id) return out;
  for (const DocxExportBlock& b : blocks) {
    const auto* image = std::get_if<DocxExportBlock::Image>(&b.value);
    // Must skip exactly the blocks that Converter's image conversion skips before it takes an
    // outcome: no document id, or a blank path. If the two tests differ, later images get each
    // other's pictures.
    if (image == nullptr || text::trim(image->relative_path).empty()) continue;
    ImageOutcome o;
    auto bytes = read_asset(*document_id, trimmed(image->relative_path));
    if (bytes) {
      o.bytes = std::move(bytes).value();
    } else {
      // A failed read still takes a place in the list, so the positions go on matching the blocks.
      o.read_error = bytes.error();
    }
    out.push_back(std::move(o));
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    // The atomic counter hands each index to one thread, so the elements of out can be written
    // without a lock. The vector itself must not grow or shrink while the workers run.
    for (std::size_t i = next++; i < out.size(); i = next++) {
      if (out[i].read_error) continue;
      try {
        out[i].picture = picture_of(out[i].bytes);
      } catch (...) {
        // An exception leaving a helper thread would end the process, so the first one is kept and
        // thrown again on the calling thread; the others are dropped.
        std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
      }
      // Frees the original file bytes as soon as the picture is made, so they do not pile up
      // beside the encoded copies.
      out[i].bytes = std::string();
    }
  };
  // hardware_concurrency may return 0 when the count is unknown.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // The calling thread works as well, hence the minus one: 10 images on 8 cores give min(10, 8, 4)
  // - 1 = 3 helpers, and a single image gives none. The test for an empty list keeps the unsigned
  // subtraction from wrapping.
  const std::size_t helpers = out.empty() ? 0 : std::min<std::size_t>({out.size(), cores, kPictureThreads}) - 1;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < helpers; ++t) {
    auto thread = platform::runtime::start_scoped_thread(work);
    if (!thread) break;  // the calling thread does the rest
    threads.push_back(std::move(thread).value());
  }
  work();
  // The workers refer to locals of this function, so all must be joined before it returns or
  // throws, and before failure is read without the lock.
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return out;
}

// Turns blocks one at a time into body elements of the output document, in block order. It carries
// what must run on from block to block: the next image outcome, the list instances used and the
// bookmark ids. It keeps references to the document id and the output, so both must outlive it,
// and one instance serves one document.
class Converter {
 public:
  Converter(const std::optional<std::string>& document_id, std::vector<ImageOutcome> images, ConvertedDocument& out)
      : document_id_(document_id), images_(std::move(images)), out_(out) {}

  void block(const DocxExportBlock& b) {
    // Overload resolution picks the convert for the block's type; an alternative with no matching
    // overload fails to compile.
    std::visit([&](const auto& v) { convert(v); }, b.value);
  }

 private:
  void push(builder::BodyElement e) {
    // Body elements are added only here, so output_count stays in step with them and build_docx
    // can tell when nothing was produced.
    out_.document.body.push_back(std::move(e));
    ++out_.output_count;
  }

  builder::Paragraph from_runs(const std::vector<DocxExportRun>& runs) {
    return paragraph_from_runs(runs, out_.placeholders);
  }

  void convert(const DocxExportBlock::Paragraph& b) {
    if (!runs_have_visible_content(b.runs)) return;
    builder::Paragraph p = from_runs(b.runs);
    if (b.word_style && !text::trim(*b.word_style).empty()) p.style_id = trimmed(*b.word_style);
    // An unknown word keeps what the runs gave (the centring of a display
    // formula).
    if (b.align) {
      if (auto a = alignment_of(*b.align)) p.alignment = a;
    }
    push(std::move(p));
  }

  void convert(const DocxExportBlock::Heading& b) {
    if (!runs_have_visible_content(b.runs)) return;
    builder::Paragraph p = from_runs(b.runs);
    // Levels of 1 and below share the first style and those of 3 and above the third, so level 6
    // becomes "Heading3".
    p.style_id = b.level <= 1 ? "Heading1" : b.level == 2 ? "Heading2" : "Heading3";
    p.keep_next = p.keep_lines = p.widow_control = true;
    push(std::move(p));
  }

  void convert(const DocxExportBlock::BulletList& b) { list(b.items, false); }
  void convert(const DocxExportBlock::OrderedList& b) { list(b.items, true); }

  void list(const std::vector<DocxListItemDto>& items, bool ordered) {
    std::optional<std::uint32_t> instance;
    for (const DocxListItemDto& item : items) {
      if (!runs_have_visible_content(item.runs)) continue;
      // Chosen at the first item with content, so a list of blank items uses up no instance and
      // the next ordered list can still be the first.
      if (!instance) instance = ordered ? ordered_instance() : kBulletInstance;
      builder::Paragraph p = from_runs(item.runs);
      p.numbering = builder::Paragraph::Numbering{*instance, 0};
      p.widow_control = true;
      push(std::move(p));
    }
  }

  // The first ordered list numbers with instance 42; each further one gets
  // an instance of its own over the same list definition that starts again
  // at 1, so no list goes on with the numbers of the one before.
  std::uint32_t ordered_instance() {
    if (!ordered_used_) {
      ordered_used_ = true;
      return kOrderedInstance;
    }
    // Further lists get 43, 44 and so on; the last value in the entry below is the start override.
    const std::uint32_t id = next_instance_++;
    out_.document.numbering_instances.push_back({id, kOrderedInstance, 1});
    return id;
  }

  void convert(const DocxExportBlock::Image& b) {
    const std::string path = trimmed(b.relative_path);
    if (path.empty()) return;
    if (!document_id_) {
      push(paragraph_of(italic_run("[Image export requires document id; re-export from the document list]")));
      return;
    }
    // Advances on a read error too, in step with prepare_images. The two returns above come before
    // it because those blocks have no outcome.
    ImageOutcome& image = images_[next_image_++];
    if (image.read_error) {
      push(paragraph_of(italic_run("[Image file not found: " + *image.read_error + "]")));
      return;
    }
    Result<builder::Picture>& picture = image.picture;
    if (!picture) {
      push(paragraph_of(italic_run("[Image could not be embedded: " + picture.error() + "]")));
      return;
    }
    const bool captioned = !blank(b.caption);
    builder::Run run;
    // Moves the picture out of its outcome, which is used just once, so large PNG data is not
    // copied.
    run.add_picture(std::move(picture).value());
    builder::Paragraph p = paragraph_of(std::move(run));
    p.alignment = Alignment::Center;
    // Holds the picture on the same page as its caption; without a caption there is nothing to
    // hold it to.
    p.keep_next = captioned;
    push(std::move(p));
    if (captioned) {
      builder::Paragraph caption = paragraph_of(plain_run(trimmed(*b.caption)));
      caption.alignment = Alignment::Center;
      caption.style_id = "Caption";
      push(std::move(caption));
    }
  }

  void convert(const DocxExportBlock::Table& b) {
    if (b.rows.empty()) return;
    // Header rows are capped at the rows there are: 3 asked for in a table of 2 gives 2.
    const std::uint64_t headers = std::min<std::uint64_t>(b.header_rows, b.rows.size());
    // One count for each table written, zero included, in table order, because the patch has only
    // the order to match counts to tables. An empty table has returned before this and adds
    // neither.
    out_.header_row_counts.push_back(headers);
    std::size_t columns = 0;
    // The grid follows the longest row; shorter rows are not padded with cells.
    for (const DocxTableRowDto& row : b.rows) columns = std::max(columns, row.cells.size());

    builder::Table t;
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
      builder::TableRow row;
      row.cant_split = true;
      for (const std::vector<DocxExportRun>& runs : b.rows[r].cells) {
        builder::TableCell cell;
        const bool content = runs_have_visible_content(runs);
        builder::Paragraph p = content ? from_runs(runs) : builder::Paragraph{};
        if (r < headers) {
          cell.shading_fill = std::string(kHeaderFill);
          // Applies to the paragraph mark alone; the header's text keeps the formatting of its own
          // runs.
          p.mark_bold = content;
        }
        cell.paragraphs.push_back(std::move(p));
        row.cells.push_back(std::move(cell));
      }
      t.rows.push_back(std::move(row));
    }
    const builder::Border line{4, std::string(kBorderColour)};
    t.borders = {line, line, line, line, line, line};
    if (columns > 0) {
      // Equal shares, rounded down: 3 columns get 3120 twips each, 7 get 1337, which add up to
      // 9359. Past 9360 columns a share would be less than one twip, so it is written as 0.
      t.grid.assign(columns, columns <= kTableWidth ? kTableWidth / static_cast<std::uint32_t>(columns) : 0);
    }
    t.alignment = Alignment::Center;
    t.width = kTableWidth;
    t.autofit = true;
    // In the order top, left, bottom, right: 90 twips above and below, 110 at the sides.
    t.cell_margins = builder::CellMargins{90, 110, 90, 110};
    push(std::move(t));
  }

  void convert(const DocxExportBlock::Bibliography& b) {
    if (!blank(b.title)) {
      builder::Paragraph p = paragraph_of(plain_run(trimmed(*b.title)));
      p.style_id = "Heading1";
      p.keep_next = p.keep_lines = true;
      push(std::move(p));
    }
    // Ids go on counting across bibliographies, so that no two bookmarks of
    // the document share one.
    const std::uint64_t first_id = next_bookmark_id_;
    // Reserves an id for every entry, including those skipped below: three entries take 10000 to
    // 10002 and the next bibliography starts at 10003.
    next_bookmark_id_ += b.entries.size();
    for (std::size_t i = 0; i < b.entries.size(); ++i) {
      const DocxBibliographyEntryDto& e = b.entries[i];
      if (!runs_have_visible_content(e.runs)) continue;
      // The fallback number is the entry's position in the list, not a count of those written, so
      // with a blank second entry the labels read [1] and [3].
      const std::string label = text::trim(e.label).empty() ? "[" + std::to_string(i + 1) + "] "
                                                            : "[" + trimmed(e.label) + "] ";
      const auto id = static_cast<std::uint32_t>(first_id + i);
      builder::Paragraph p;
      p.style_id = "Bibliography";
      p.widow_control = true;
      // The bookmark encloses just the label, so an internal link to it lands at the start of the
      // entry.
      p.children.emplace_back(builder::BookmarkStart{id, e.bookmark});
      p.children.emplace_back(plain_run(label));
      p.children.emplace_back(builder::BookmarkEnd{id});
      builder::Paragraph body = from_runs(e.runs);
      // Only the children are taken over, so the centring that a display formula gives its
      // paragraph does not reach the entry.
      for (builder::ParagraphChild& c : body.children) p.children.push_back(std::move(c));
      push(std::move(p));
    }
  }

  const std::optional<std::string>& document_id_;
  std::vector<ImageOutcome> images_;
  std::size_t next_image_ = 0;
  ConvertedDocument& out_;
  bool ordered_used_ = false;
  std::uint32_t next_instance_ = kOrderedInstance + 1;
  std::uint64_t next_bookmark_id_ = kFirstBookmarkId;
};

}  // namespace

builder::Paragraph paragraph_from_runs(const std::vector<DocxExportRun>& runs, MathPlaceholders& placeholders) {
  builder::Paragraph p;
  for (const DocxExportRun& r : runs) {
    // A single display formula centres the whole paragraph, any text around it included. Callers
    // may override this afterwards, as an explicit alignment does.
    if (r.math_display && r.math_latex) p.alignment = Alignment::Center;
  }
  for (const DocxExportRun& r : runs) {
    // A formula takes precedence over everything else in its run: the text, formatting and links
    // are ignored.
    if (!blank(r.math_latex)) {
      std::vector<std::string>& list = r.math_display ? placeholders.display_latex : placeholders.inline_latex;
      // Display and inline formulas are numbered apart, each from 0, and the index in the
      // placeholder is the place in its list. Inline, display, inline gives inline 0, display 0,
      // inline 1.
      const std::size_t index = list.size();
      list.push_back(trimmed(*r.math_latex));
      // The placeholder stands alone in an unformatted run, which gives it the fixed written form
      // that the later patch depends on.
      p.children.emplace_back(plain_run(r.math_display ? placeholders.display_placeholder(index)
                                                       : placeholders.inline_placeholder(index)));
      continue;
    }
    if (r.text.empty()) continue;
    builder::Run run;
    add_run_text(run, r.text);
    run.bold = r.bold;
    run.italic = r.italic;
    // A run marked both superscript and subscript gets neither.
    if (r.superscript != r.subscript) {
      run.vertical_align = r.superscript ? builder::VerticalAlign::Superscript : builder::VerticalAlign::Subscript;
    }
    // An internal anchor wins when a run has both an anchor and a URL.
    if (!blank(r.anchor)) {
      run.color = std::string(kAnchorColour);
      run.underline_single = true;
      builder::Hyperlink link = builder::Hyperlink::internal(trimmed(*r.anchor));
      link.runs.push_back(std::move(run));
      p.children.emplace_back(std::move(link));
    } else if (!blank(r.hyperlink)) {
      run.color = std::string(kLinkColour);
      run.underline_single = true;
      builder::Hyperlink link = builder::Hyperlink::external(trimmed(*r.hyperlink));
      link.runs.push_back(std::move(run));
      p.children.emplace_back(std::move(link));
    } else {
      p.children.emplace_back(std::move(run));
    }
  }
  return p;
}

ConvertedDocument convert_blocks(const std::optional<std::string>& document_id,
                                 const std::vector<DocxExportBlock>& blocks, const AssetReader& read_asset,
                                 std::string token) {
  ConvertedDocument out;
  out.document = empty_document();
  out.document.title = title_of(blocks);
  // Must be set before the blocks are converted, since placeholder text is made during the
  // conversion.
  out.placeholders.token = std::move(token);
  Converter converter(document_id, prepare_images(document_id, blocks, read_asset), out);
  for (const DocxExportBlock& b : blocks) converter.block(b);
  return out;
}

Result<std::string> build_docx(const std::optional<std::string>& document_id,
                               const std::vector<DocxExportBlock>& blocks, const AssetReader& read_asset) {
  if (blocks.empty()) return err("No content to export");
  // A new random token for each export; without its hyphens it is 32 hex digits.
  std::string token = platform::uuid::new_v4();
  token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
  ConvertedDocument converted = convert_blocks(document_id, blocks, read_asset, std::move(token));
  // The first test catches an empty list; this one catches blocks that all came to nothing, such
  // as blank paragraphs.
  if (converted.output_count == 0) return err("No content to export");
  // Only the document is moved away; the placeholders and header counts stay in converted for the
  // patch.
  builder::Package package = builder::build_package(std::move(converted.document), now_w3cdtf());
  // Points into the package's list of parts, so no part may be added or removed until the patched
  // bytes are stored.
  builder::Part* part = package.find(builder::kDocumentPartName);
  auto patched = patch_document_xml(part->bytes, converted.placeholders, converted.header_row_counts);
  if (!patched) return patched.take_error();
  part->bytes = std::move(patched).value();
  auto zipped = builder::write_package(package);
  if (!zipped) return err("Failed to write DOCX: " + zipped.error());
  return zipped;
}

Result<void> write_docx_to_path(std::string path, std::optional<std::string> document_id,
                                std::vector<DocxExportBlock> blocks) {
  // Checked before any work, and the result, not the raw path, is what gets written to.
  auto target = utils::path_security::validate_user_export_path(path);
  if (!target) return target.take_error();
  // The id names the folder the images are read from; an empty one keeps
  // its own handling (each image is then not found).
  if (document_id && !document_id->empty()) VORELLE_TRY(stories_db::document_assets::validate_document_id(*document_id));
  auto bytes = build_docx(document_id, blocks, stories_db::document_assets::read_document_asset_bytes);
  if (!bytes) return bytes.take_error();
  // Reached only with the complete archive in memory, so a failed conversion leaves a file already
  // at that path untouched.
  if (auto written = utils::atomic_write::replace_user_file(*target, *bytes); !written) {
    return err("Failed to create file: " + written.error());
  }
  return {};
}

}  // namespace docx
