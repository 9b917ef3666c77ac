/*
 * Turns a DOCX archive into export blocks, warnings and core properties. read_docx_from_path moves
 * the work to a blocking task, which checks the document id, opens the file and hands the archive
 * to read_docx_archive. That function measures the archive, parses the body, loads styles,
 * numbering, images and links, builds the body's blocks and appends the notes. One inflate budget
 * runs through the text parts, images and links, and images already saved are deleted again if a
 * later step fails.
 */
#include "commands/docx_read/read.h"

#include <limits>

#include "commands/document_assets.h"
#include "commands/docx_read/math.h"
#include "commands/docx_read/parse.h"
#include "commands/docx_read/props.h"
#include "commands/docx_read/runs.h"
#include "commands/docx_read/zip_io.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/runtime.h"

namespace commands::docx_read {

namespace xml = platform::xml;
using docx::DocxExportBlock;
using docx::DocxExportRun;
using platform::err;
using platform::Result;

void write_json(std::string& out, const DocxReadResult& v) {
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
  // For example "-1", "0", "+0" and "00" count as separators, while "1" and "abc" do not, so a
  // note whose id is not a number is kept.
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

// Gives each note paragraph with visible content its own block. Text that does not parse gives no
// blocks, so a damaged notes part does not fail the import.
std::vector<DocxExportBlock> parse_note_blocks(std::string_view xml_text, std::string_view note_name,
                                               std::string_view heading, Warnings& warnings) {
  std::vector<DocxExportBlock> blocks;
  auto doc = xml::parse(xml_text);
  if (!doc) return blocks;
  // Relationship ids belong to a single part, so ids found in a note must not be looked up among
  // the body's images and links.
  const ImageMap no_images;
  const LinkMap no_links;
  doc->root.for_each_descendant([&](const xml::Element& note) {
    if (!is_w(note, note_name)) return;
    auto id = attr_val(note, "id");
    if (!id || is_separator_id(*id)) return;
    bool first = true;
    note.for_each_descendant([&](const xml::Element& p) {
      if (&p == &note || !is_w(p, "p")) return;
      Pieces pieces;
      p.for_each_child([&](const xml::Element& c) { walk_p_child(c, warnings, no_images, no_links, pieces); });
      std::vector<DocxExportRun> runs = pieces_to_runs(std::move(pieces));
      // Visibility is tested before the label goes in, or the label itself could make an empty
      // paragraph count as visible. `first` stays set across skipped paragraphs, so for id 2 the
      // label [2] lands on the first paragraph that has content.
      if (!docx::runs_have_visible_content(runs)) return;
      if (first) runs.insert(runs.begin(), plain_run("[" + *id + "] "));
      first = false;
      blocks.push_back(DocxExportBlock{DocxExportBlock::Paragraph{std::move(runs), std::nullopt, std::nullopt}});
    });
  });
  // Added last, so a part holding only separators or empty notes leaves no lone heading behind.
  if (!blocks.empty())
    blocks.insert(blocks.begin(), DocxExportBlock{DocxExportBlock::Heading{1, {plain_run(std::string(heading))}}});
  return blocks;
}

namespace {

// Removes the assets an import saved unless it is dismissed, so a failed
// import leaves nothing behind.
class SavedAssets {
 public:
  // Only a reference to the id is kept, so the caller's optional must outlive this object.
  explicit SavedAssets(const std::optional<std::string>& document_id) : document_id_(document_id) {}
  SavedAssets(const SavedAssets&) = delete;
  SavedAssets& operator=(const SavedAssets&) = delete;
  ~SavedAssets() {
    if (kept_ || !document_id_) return;
    for (const std::string& path : paths) (void)document_assets::delete_document_asset(*document_id_, path);
  }
  void keep() { kept_ = true; }
  // Handed to the image import to fill. Without a document id the destructor leaves the list
  // alone.
  std::vector<std::string> paths;

 private:
  const std::optional<std::string>& document_id_;
  bool kept_ = false;
};

// A part that cannot be read within its limit becomes empty text. An exhausted budget looks the
// same from here, so callers must test budget.exceeded afterwards.
std::string optional_part(const platform::zip::Reader& archive, std::string_view name, std::uint64_t limit,
                          InflateBudget& budget) {
  auto text = read_zip_entry_limited(archive, name, limit, &budget);
  return text ? std::move(text).value() : std::string();
}

}  // namespace

Result<DocxReadResult> read_docx_archive(const platform::zip::Reader& archive,
                                         const std::optional<std::string>& document_id) {
  // Every entry must open, and the declared sizes must fit, before anything
  // is inflated.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    auto stream = archive.open(i);
    if (!stream) return err("zip entry: " + stream.error());
    const std::uint64_t size = archive.entries()[i].size;
    // The sum stops at the largest 64-bit value instead of wrapping: with 10 counted and a size of
    // 2^64 - 5, plain addition would give 5 and pass the limit test.
    total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + size;
    if (total > kMaxArchiveBytes) return err("DOCX archive is too large");
  }

  // Each part is read, parsed and let go before the next one, and the body's
  // tree is dropped once its blocks are built, so a large document is held
  // in memory once: as text while it is parsed, then as its tree.
  // What the entries really hold is counted as they are read, against the
  // same limit: a header may understate it.
  InflateBudget budget{kMaxArchiveBytes, false};
  const auto too_large = [] { return err("DOCX archive is too large"); };

  std::optional<xml::Document> document;
  {
    auto document_text = read_zip_entry_limited(archive, "word/document.xml", kMaxDocumentBytes, &budget);
    if (!document_text) return document_text.take_error();
    auto parsed = xml::parse(*document_text);
    if (!parsed) return err("Invalid document.xml: " + parsed.error());
    document = std::move(parsed).value();
  }
  const xml::Element* body = nullptr;
  document->root.for_each_descendant([&](const xml::Element& e) {
    if (body == nullptr && is_w(e, "body")) body = &e;
  });
  if (body == nullptr) return err("document.xml has no w:body");

  const StyleTable styles = parse_styles(optional_part(archive, "word/styles.xml", kMaxStylesBytes, budget));
  const NumberingState numbering =
      parse_numbering(optional_part(archive, "word/numbering.xml", kMaxStylesBytes, budget));
  if (budget.exceeded) return too_large();

  // Created before the images are imported, so every return from there on removes them until
  // keep() has been called.
  SavedAssets saved(document_id);
  DocxReadResult result;
  collect_document_feature_warnings(archive, *body, result.warnings);
  const std::set<std::string> referenced = collect_embedded_image_rel_ids(*body);
  const ImageMap images =
      import_document_images(archive, document_id, result.warnings, referenced, saved.paths, &budget);
  const LinkMap links = import_document_hyperlinks(archive, &budget);
  if (budget.exceeded) return too_large();
  result.blocks = parse_body(*body, styles, numbering, result.warnings, images, links);
  // `body` points into the tree, so it is cleared before the tree is dropped; nothing after this
  // may use it.
  body = nullptr;
  document.reset();
  for (auto [part, name, heading] : {std::tuple{"word/footnotes.xml", "footnote", "Footnotes"},
                                     std::tuple{"word/endnotes.xml", "endnote", "Endnotes"}}) {
    for (DocxExportBlock& b :
         parse_note_blocks(optional_part(archive, part, kMaxNotesBytes, budget), name, heading, result.warnings))
      result.blocks.push_back(std::move(b));
  }
  if (budget.exceeded) return too_large();
  // Tested after the notes are added, so a document whose only text is in its notes is still
  // accepted.
  if (result.blocks.empty()) return err("No readable content found in the Word document.");

  CoreProperties core = parse_core_xml(optional_part(archive, "docProps/core.xml", kMaxCoreBytes, budget));
  if (budget.exceeded) return too_large();
  result.core_title = std::move(core.title);
  result.core_creator = std::move(core.creator);
  result.core_date = std::move(core.date);
  // Must follow the last check that can fail; any earlier, a refused import would leave its images
  // behind.
  saved.keep();
  return result;
}

Result<DocxReadResult> read_docx_from_path_blocking(const std::string& path,
                                                    const std::optional<std::string>& document_id) {
  // The id names the folder the images go to; an empty one keeps its own
  // handling (each image's save is refused with a warning).
  if (document_id && !document_id->empty()) VORELLE_TRY(document_assets::validate_document_id(*document_id));
  // Declared before the archive, so it is destroyed after the reader that works on its descriptor.
  auto file = platform::fs::open_regular_file(path);
  if (!file) return err("Failed to open file: " + file.error());
  auto archive = platform::zip::Reader::open_fd(file->fd());
  if (!archive) return err("Not a valid DOCX zip: " + archive.error());
  return read_docx_archive(*archive, document_id);
}

Result<DocxReadResult> read_docx_from_path(std::string path, std::optional<std::string> document_id) {
  // Both arguments are moved into the task, which then owns them. The result is nested: the outer
  // one tells whether the task ran, the inner one carries the import's own answer or error.
  auto joined = platform::runtime::run_blocking([path = std::move(path), id = std::move(document_id)] {
    return read_docx_from_path_blocking(path, id);
  });
  if (!joined) return err("DOCX import task failed to run: " + joined.error());
  return std::move(joined).value();
}

}  // namespace commands::docx_read
