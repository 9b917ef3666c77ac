#include "docx/read/read.h"

#include <functional>
#include <limits>

#include "stories_db/document_assets.h"
#include "docx/read/math.h"
#include "docx/read/parse.h"
#include "docx/read/props.h"
#include "docx/read/runs.h"
#include "docx/read/zip_io.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"

namespace docx::read {

namespace xml = platform::xml;
using docx::DocxExportBlock;
using docx::DocxExportRun;
using platform::err;
using platform::Result;

namespace {

// More bytes than the JSON of the blocks can take: a text escapes to at most
// six bytes a byte ("\u001f"), and a record's keys and plain values take
// less than the room given for each.
struct JsonBound {
  std::size_t bytes = 0;
  void text(std::string_view s) { bytes += 2 + 6 * s.size(); }
  void text(const std::string& s) { text(std::string_view(s)); }
  void text(const std::optional<std::string>& s) {
    if (s) text(*s);
  }
  void text(const docx::OptionalText& s) {
    if (s) text(*s);
  }
  void runs(const std::vector<DocxExportRun>& runs) {
    for (const DocxExportRun& r : runs) {
      bytes += 256;
      text(r.text);
      text(r.hyperlink);
      text(r.anchor);
      text(r.math_latex);
    }
  }
  void block(const DocxExportBlock& b) {
    bytes += 256;
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, DocxExportBlock::Paragraph>) {
            runs(v.runs);
            text(v.word_style);
            text(v.align);
          } else if constexpr (std::is_same_v<V, DocxExportBlock::Heading>) {
            runs(v.runs);
          } else if constexpr (std::is_same_v<V, DocxExportBlock::BulletList> ||
                               std::is_same_v<V, DocxExportBlock::OrderedList>) {
            for (const docx::DocxListItemDto& item : v.items) {
              bytes += 64;
              runs(item.runs);
            }
          } else if constexpr (std::is_same_v<V, DocxExportBlock::Image>) {
            text(v.relative_path);
            text(v.caption);
          } else if constexpr (std::is_same_v<V, DocxExportBlock::Table>) {
            for (const docx::DocxTableRowDto& row : v.rows) {
              for (const std::vector<DocxExportRun>& cell : row.cells) {
                bytes += 64;
                runs(cell);
              }
            }
          } else {
            text(v.title);
            for (const docx::DocxBibliographyEntryDto& e : v.entries) {
              bytes += 256;
              text(e.key);
              text(e.label);
              text(e.bookmark);
              runs(e.runs);
            }
          }
        },
        b.value);
  }
};

}  // namespace

void write_json(std::string& out, const DocxReadResult& v) {
  // The answer of a large document runs to many megabytes: it is written
  // into one buffer made large enough at once, rather than one that doubles
  // (and is copied) on the way, holding the old and the new at once. The
  // part of the bound it does not use is never touched, so costs no memory.
  JsonBound bound;
  for (const DocxExportBlock& b : v.blocks) bound.block(b);
  for (const std::string& w : v.warnings) bound.text(w);
  for (const auto* core : {&v.core_title, &v.core_creator, &v.core_date}) bound.text(*core);
  out.reserve(out.size() + bound.bytes + 4096);
  platform::json::ObjectWriter(out)
      .field("blocks", v.blocks)
      .field("warnings", v.warnings)
      .omittable("core_title", v.core_title)
      .omittable("core_creator", v.core_creator)
      .omittable("core_date", v.core_date)
      .end();
}

namespace {

DocxExportRun plain_run(std::string text) {
  DocxExportRun r;
  r.text = std::move(text);
  return r;
}

// A note id below 1 (Word's separator notes, -1 and 0) when it reads as a
// signed decimal number.
bool is_separator_id(std::string_view id) {
  std::string_view digits = id;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 19) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  if (negative) return true;  // -0 and below (an id of 19 digits fits in 64 bits)
  return digits.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

std::vector<DocxExportBlock> parse_note_blocks(std::string_view xml_text, std::string_view note_name,
                                               std::string_view heading, Warnings& warnings,
                                               const Deadline& deadline) {
  std::vector<DocxExportBlock> blocks;
  auto doc = xml::parse(xml_text);
  if (!doc) return blocks;
  const ImageMap no_images;
  const LinkMap no_links;
  doc->root.for_each_descendant([&](const xml::Element& note) {
    if (!is_w(note, note_name) || deadline.passed()) return;
    auto id = attr_val(note, "id");
    if (!id || is_separator_id(*id)) return;
    bool first = true;
    note.for_each_descendant([&](const xml::Element& p) {
      if (&p == &note || !is_w(p, "p")) return;
      Pieces pieces;
      p.for_each_child([&](const xml::Element& c) { walk_p_child(c, warnings, no_images, no_links, pieces); });
      std::vector<DocxExportRun> runs = pieces_to_runs(std::move(pieces));
      if (!docx::runs_have_visible_content(runs)) return;
      if (first) runs.insert(runs.begin(), plain_run("[" + *id + "] "));
      first = false;
      DocxExportBlock::Paragraph paragraph;
      paragraph.runs = std::move(runs);
      blocks.emplace_back().value = std::move(paragraph);
    });
  });
  if (!blocks.empty())
    blocks.insert(blocks.begin(), DocxExportBlock{DocxExportBlock::Heading{1, {plain_run(std::string(heading))}}});
  return blocks;
}

namespace {

// Removes the assets an import saved unless it is dismissed, so a failed
// import leaves nothing behind.
class SavedAssets {
 public:
  explicit SavedAssets(const std::optional<std::string>& document_id) : document_id_(document_id) {}
  SavedAssets(const SavedAssets&) = delete;
  SavedAssets& operator=(const SavedAssets&) = delete;
  ~SavedAssets() {
    if (kept_ || !document_id_) return;
    for (const std::string& path : paths) (void)stories_db::document_assets::delete_document_asset(*document_id_, path);
  }
  void keep() { kept_ = true; }
  std::vector<std::string> paths;

 private:
  const std::optional<std::string>& document_id_;
  bool kept_ = false;
};

std::string timed_out_text() {
  return "DOCX import took longer than " + std::to_string(kImportTimeLimit.count()) + " seconds and was stopped";
}

bool has_body_ancestor(const xml::Element& e) {
  for (const xml::Element* a = e.parent; a != nullptr; a = a->parent)
    if (is_w(*a, "body")) return true;
  return false;
}

// What a reading of the body hands over, each as soon as the parser has
// read it whole.
struct BodyVisitor {
  // A child of the body, let go afterwards; false stops the reading.
  std::function<bool(const xml::Element&)> child;
  // A child of a paragraph of the body, before the paragraph; true keeps it
  // in the paragraph.
  std::function<bool(const xml::Element&)> paragraph_part;
};

// Reads word/document.xml and hands the children of its body (the first
// w:body in document order) to `visit`, so that the body is held a part at
// a time. Errors: "Invalid document.xml: " and the parser's fault;
// "document.xml has no w:body".
Result<void> for_each_body_child(std::string_view xml_text, const BodyVisitor& visit) {
  const xml::Element* body = nullptr;  // set at its first part, valid while it is open
  bool body_read = false, stopped = false;
  // Whether `e` is the body whose children are handed over; the first body
  // in document order has no body above it, and every other body without
  // one closes after it.
  auto is_the_body = [&](const xml::Element& e) {
    if (body == nullptr && is_w(e, "body") && !has_body_ancestor(e)) body = &e;
    return &e == body;
  };
  auto parsed = xml::parse(xml_text, {}, [&](const xml::Element& e) {
    if (body_read) return xml::Closed::Drop;
    if (is_w(e, "body")) {
      body_read = is_the_body(e);
      return body_read ? xml::Closed::Drop : xml::Closed::Keep;
    }
    if (e.parent == nullptr) return xml::Closed::Keep;
    const xml::Element& parent = *e.parent;
    if (is_w(parent, "p") && parent.parent != nullptr && is_the_body(*parent.parent))
      return visit.paragraph_part(e) ? xml::Closed::Keep : xml::Closed::Drop;
    if (!is_the_body(parent)) return xml::Closed::Keep;
    if (visit.child(e)) return xml::Closed::Drop;
    stopped = true;
    return xml::Closed::Stop;
  });
  if (!parsed) return err("Invalid document.xml: " + parsed.error());
  if (!body_read && !stopped) return err("document.xml has no w:body");
  return {};
}

std::string optional_part(const platform::zip::Reader& archive, std::string_view name, std::uint64_t limit,
                          InflateBudget& budget) {
  auto text = read_zip_entry_limited(archive, name, limit, &budget);
  return text ? std::move(text).value() : std::string();
}

}  // namespace

Result<DocxReadResult> read_docx_archive(const platform::zip::Reader& archive,
                                         const std::optional<std::string>& document_id, const Deadline& deadline) {
  // Every entry must open, and the declared sizes must fit, before anything
  // is inflated.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    auto stream = archive.open(i);
    if (!stream) return err("zip entry: " + stream.error());
    const std::uint64_t size = archive.entries()[i].size;
    total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + size;
    if (total > kMaxArchiveBytes) return err("DOCX archive is too large");
  }

  // What the entries really hold is counted as they are read, against the
  // same limit: a header may understate it.
  InflateBudget budget{kMaxArchiveBytes, false};
  const auto too_large = [] { return err("DOCX archive is too large"); };

  // The body is read twice, one child at a time, each child let go once it
  // is dealt with: first for what the import must know before it converts
  // anything (the Word features it simplifies, the pictures it saves), then
  // for the blocks. So a large document is held once as text, and its tree
  // only a block at a time.
  auto document_text = read_zip_entry_limited(archive, "word/document.xml", kMaxDocumentBytes, &budget);
  if (!document_text) return document_text.take_error();
  FeatureScan features;
  ReferencedImageIds pictures;
  auto scan = [&](const xml::Element& part) {
    features.add(part);
    pictures.add(part);
    return !deadline.passed();
  };
  if (auto read = for_each_body_child(*document_text, {scan, [&](const xml::Element& part) {
                                                          scan(part);
                                                          return false;
                                                        }});
      !read)
    return read.take_error();
  if (deadline.passed()) return err(timed_out_text());

  const StyleTable styles = parse_styles(optional_part(archive, "word/styles.xml", kMaxStylesBytes, budget));
  const NumberingState numbering =
      parse_numbering(optional_part(archive, "word/numbering.xml", kMaxStylesBytes, budget));
  if (budget.exceeded) return too_large();

  SavedAssets saved(document_id);
  DocxReadResult result;
  features.add_warnings(archive, result.warnings);
  const std::set<std::string> referenced = pictures.take();
  const ImageMap images =
      import_document_images(archive, document_id, result.warnings, referenced, saved.paths, &budget);
  const LinkMap links = import_document_hyperlinks(archive, &budget);
  if (budget.exceeded) return too_large();
  if (deadline.passed()) return err(timed_out_text());
  {
    BodyBlocks body(styles, numbering, result.warnings, images, links, deadline);
    if (auto read = for_each_body_child(
            *document_text, {[&](const xml::Element& child) { return body.add(child); },
                             [&](const xml::Element& part) { return body.add_paragraph_part(part); }});
        !read)
      return read.take_error();
    result.blocks = body.finish();
  }
  std::string().swap(*document_text);
  for (auto [part, name, heading] : {std::tuple{"word/footnotes.xml", "footnote", "Footnotes"},
                                     std::tuple{"word/endnotes.xml", "endnote", "Endnotes"}}) {
    if (deadline.passed()) break;
    for (DocxExportBlock& b :
         parse_note_blocks(optional_part(archive, part, kMaxNotesBytes, budget), name, heading, result.warnings,
                           deadline))
      result.blocks.push_back(std::move(b));
  }
  if (budget.exceeded) return too_large();
  // What a walk cut short at the deadline built is not answered.
  if (deadline.passed()) return err(timed_out_text());
  if (result.blocks.empty()) return err("No readable content found in the Word document.");

  CoreProperties core = parse_core_xml(optional_part(archive, "docProps/core.xml", kMaxCoreBytes, budget));
  if (budget.exceeded) return too_large();
  result.core_title = std::move(core.title);
  result.core_creator = std::move(core.creator);
  result.core_date = std::move(core.date);
  saved.keep();
  return result;
}

Result<DocxReadResult> read_docx_from_path_blocking(const std::string& path,
                                                    const std::optional<std::string>& document_id) {
  // The id names the folder the images go to; an empty one keeps its own
  // handling (each image's save is refused with a warning).
  if (document_id && !document_id->empty()) VORELLE_TRY(stories_db::document_assets::validate_document_id(*document_id));
  auto file = platform::fs::open_regular_file(path);
  if (!file) return err("Failed to open file: " + file.error());
  auto archive = platform::zip::Reader::open_fd(file->fd());
  if (!archive) return err("Not a valid DOCX zip: " + archive.error());
  return read_docx_archive(*archive, document_id, Deadline(std::chrono::steady_clock::now() + kImportTimeLimit));
}

Result<DocxReadResult> read_docx_from_path(std::string path, std::optional<std::string> document_id) {
  auto joined = platform::runtime::run_blocking([path = std::move(path), id = std::move(document_id)] {
    return read_docx_from_path_blocking(path, id);
  });
  if (!joined) return err("DOCX import task failed to run: " + joined.error());
  return std::move(joined).value();
}

}  // namespace docx::read
