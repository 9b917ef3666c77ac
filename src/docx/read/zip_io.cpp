/*
 * Reads parts of a DOCX archive under size limits and draws from them the links, the images and
 * the warnings about features the import simplifies. Text parts go through read_zip_entry_limited
 * and images straight to read_counted, and both charge the same InflateBudget when one is given.
 * The link and image imports each walk the main part's relationships, and their maps are keyed by
 * relationship id. FeatureScan works in two steps: add gathers what the parts contain, then
 * add_warnings turns that and the archive's entry names into messages, so every part must be added
 * first.
 */
#include "docx/read/zip_io.h"

#include <algorithm>
#include <map>

#include "stories_db/document_assets.h"
#include "platform/image_codec.h"
#include "platform/text.h"

namespace docx::read {

namespace xml = platform::xml;
namespace text = platform::text;
using platform::err;
using platform::Result;

namespace {

// Reads an entry's bytes up to one past `limit` (so that more than the limit
// is seen, whatever the header says) and counts them against the budget.
// Errors: "{name} too large", "read {name}: {cause}", "DOCX archive is too
// large".
Result<std::string> read_counted(platform::zip::EntryStream& stream, std::string_view name, std::uint64_t limit,
                                 InflateBudget* budget) {
  // With a limit of 100 and 30 left in the budget, up to 31 bytes are read, and a 31st byte proves
  // the budget is passed. With 500 left, up to 101 are read, and the 101st proves the entry is
  // over its own limit.
  std::uint64_t want = limit;
  if (budget != nullptr && budget->left < want) want = budget->left;
  auto bytes = stream.read_up_to(want + 1);
  if (!bytes) return err("read " + std::string(name) + ": " + bytes.error());
  if (bytes->size() > limit) return err(std::string(name) + " too large");
  if (budget != nullptr) {
    if (bytes->size() > budget->left) {
      // The flag outlasts the error text, so a caller that drops the error can still see that the
      // whole archive is over budget.
      budget->exceeded = true;
      return err("DOCX archive is too large");
    }
    // Cannot wrap below zero, because a size above left returned just before.
    budget->left -= bytes->size();
  }
  return bytes;
}

}  // namespace

Result<std::string> read_zip_entry_limited(const platform::zip::Reader& archive, std::string_view name,
                                           std::uint64_t limit, InflateBudget* budget) {
  const std::string missing = "missing " + std::string(name);
  auto index = archive.find(name);
  if (!index) return err(missing);
  auto stream = archive.open(*index);
  // An entry that is listed but cannot be opened is reported the same way as one that is absent.
  if (!stream) return err(missing);
  // Refuses by the declared size before anything is inflated; read_counted then checks the bytes
  // that really come out.
  if (archive.entries()[*index].size > limit) return err(std::string(name) + " too large");
  auto bytes = read_counted(*stream, name, limit, budget);
  if (!bytes) return bytes;
  if (auto bad = platform::text::utf8_error(*bytes))
    return err(std::string(name) + " not valid UTF-8: " + *bad);
  return std::move(bytes).value();
}

namespace {

// The Relationship elements of the main part's relationships, or nothing.
template <class F>
void for_each_relationship(const platform::zip::Reader& archive, InflateBudget* budget, F&& f) {
  // A relationships part that is absent, too large or not parseable counts as having no
  // relationships, and no warning is raised. If the budget ran out, budget->exceeded still says
  // so.
  auto rels = read_zip_entry_limited(archive, kRelsPart, kMaxRelsBytes, budget);
  if (!rels) return;
  auto doc = xml::parse(*rels);
  if (!doc) return;
  // The elements live in doc, so f must copy whatever it wants to keep.
  doc->root.for_each_descendant([&](const xml::Element& e) {
    if (e.name == "Relationship") f(e);
  });
}

}  // namespace

LinkMap import_document_hyperlinks(const platform::zip::Reader& archive, InflateBudget* budget) {
  LinkMap links;
  for_each_relationship(archive, budget, [&](const xml::Element& rel) {
    auto type = attr_val(rel, "Type");
    auto id = attr_val(rel, "Id");
    // The suffix test accepts the type whatever namespace form precedes it.
    if (!type || !type->ends_with("/hyperlink") || !id) return;
    const std::string target = trimmed(attr_val(rel, "Target").value_or(""));
    // Other targets, such as relative paths, are left out of the map; walk_p_child then finds no
    // entry and keeps the text without a link. A later relationship of the same id replaces an
    // earlier one.
    if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:"))
      links[*id] = target;
  });
  return links;
}

// Resolves a relationship target to an archive entry name, relative to "word" unless it starts
// with a slash. "media/a.png" gives "word/media/a.png", "../media/a.png" gives "media/a.png", and
// "/word/media/a.png" gives "word/media/a.png".
std::optional<std::string> image_entry_name(std::string_view raw) {
  std::string target = trimmed(text::replace_all(raw, "\\", "/"));
  // A colon marks a target with a scheme, which names something outside the archive.
  if (target.empty() || target.find(':') != std::string::npos) return std::nullopt;
  std::string_view rest = target;
  // The segments are views into target, which must stay unchanged until out is built.
  std::vector<std::string_view> kept;
  if (rest.starts_with("/")) {
    while (rest.starts_with("/")) rest.remove_prefix(1);
  } else {
    kept.push_back("word");
  }
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A ".." with nothing left to remove would climb above the archive root: "../../a.png"
      // removes "word" and then fails here.
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    // The last segment has no slash after it, so it is handled above before the loop ends.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (std::string_view s : kept) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

namespace {

constexpr std::string_view kUnsupported =
    "Skipped one or more Word images in unsupported formats (EMF/WMF/SVG). Imported raster formats are PNG, JPEG, "
    "GIF, WebP, BMP, and TIFF.";
constexpr std::string_view kUnreadable = "Skipped one or more Word images that could not be read from the DOCX archive.";
constexpr std::string_view kTiffFailed = "Skipped one or more TIFF images that could not be converted to PNG.";
constexpr std::string_view kNotSaved = "Skipped one or more Word images that could not be saved to document assets.";

// The text after the last ".", lower-cased in ASCII; empty without one.
std::string extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return text::ascii_lower(name.substr(dot + 1));
}

Result<std::string> tiff_as_png(std::string_view bytes) {
  // The content decides, not the extension: a file merely named .tif is refused and ends in the
  // TIFF warning.
  if (platform::image::detect_format(bytes) != platform::image::Format::Tiff) return err("not a TIFF image");
  auto image = platform::image::decode(bytes);
  if (!image) return image.take_error();
  return platform::image::encode_png(platform::image::view_of(*image));
}

}  // namespace

ImageMap import_document_images(const platform::zip::Reader& archive, const std::optional<std::string>& document_id,
                                Warnings& warnings, const std::set<std::string>& referenced,
                                std::vector<std::string>& saved, InflateBudget* budget) {
  // In document order, so numbered asset names and warnings are stable.
  std::vector<std::pair<std::string, std::string>> table;  // id, entry name
  // The map finds a repeated id, while the vector keeps the document order that a map sorted by id
  // would lose.
  std::map<std::string, std::size_t> row_of;               // id -> its row in the table
  for_each_relationship(archive, budget, [&](const xml::Element& rel) {
    auto id = attr_val(rel, "Id");
    auto target = attr_val(rel, "Target");
    if (!id || !target) return;
    const std::string type = attr_val(rel, "Type").value_or("");
    // Either sign of a picture is enough: the relationship type or a target in a media folder.
    if (type.find("/image") == std::string::npos && target->find("media/") == std::string::npos) return;
    auto entry = image_entry_name(*target);
    if (!entry) return;
    // A later relationship of the same id takes its row.
    auto [at, fresh] = row_of.try_emplace(*id, table.size());
    if (!fresh) {
      // The row keeps its place in the order and only its entry name changes.
      table[at->second].second = std::move(*entry);
      return;
    }
    // try_emplace was given a copy of the id, so it can be moved here. The row lands at the index
    // recorded above, table.size() before this append.
    table.emplace_back(std::move(*id), std::move(*entry));
  });

  ImageMap images;
  // Assets are saved under a document id, so without one nothing is read and no warning is raised.
  if (!document_id) return images;
  std::map<std::string, ImportedImage> stored;  // entry name -> asset
  static constexpr std::string_view kRaster[] = {"png", "jpg", "jpeg", "gif", "bmp", "webp", "tif", "tiff"};
  for (const auto& [id, entry] : table) {
    // Images the document does not refer to cost no reading and raise no warnings.
    if (!referenced.contains(id)) continue;
    const std::string ext = extension_of(entry);
    if (std::find(std::begin(kRaster), std::end(kRaster), std::string_view(ext)) == std::end(kRaster)) {
      push_warning_once(warnings, kUnsupported);
      continue;
    }
    // Several ids may point at one entry; it is read and saved once and they share the asset.
    if (auto it = stored.find(entry); it != stored.end()) {
      images[id] = it->second;
      continue;
    }
    auto index = archive.find(entry);
    auto stream = index ? archive.open(*index) : Result<platform::zip::EntryStream>(err("missing"));
    // open succeeds only when index is set, so the short-circuit keeps *index from being used on a
    // missing entry.
    if (!stream || archive.entries()[*index].size > kMaxImageBytes) {
      push_warning_once(warnings, kUnreadable);
      continue;
    }
    // An image that holds more than its limit is skipped, not saved cut
    // short; one that passes what the archive may still inflate ends the
    // import.
    auto bytes = read_counted(*stream, entry, kMaxImageBytes, budget);
    // Tested before the general failure, so a spent budget stops the loop rather than counting as
    // one unreadable image. The images stored so far are still returned.
    if (budget != nullptr && budget->exceeded) break;
    if (!bytes) {
      push_warning_once(warnings, kUnreadable);
      continue;
    }
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string file_name = entry.substr(entry.rfind('/') + 1);
    if (text::trim(file_name).empty()) file_name = "image.png";
    const std::string file_ext = extension_of(file_name);
    if (file_ext == "tif" || file_ext == "tiff") {
      auto png = tiff_as_png(*bytes);
      if (!png) {
        push_warning_once(warnings, kTiffFailed);
        continue;
      }
      *bytes = std::move(*png);
      // The name must match the converted bytes: "scan.tiff" is saved as "scan.png".
      const std::size_t dot = file_name.rfind('.');
      file_name = dot == std::string::npos ? "image.png" : file_name.substr(0, dot) + ".png";
    }
    auto path = stories_db::document_assets::save_document_asset_bytes(*document_id, file_name, *bytes);
    if (!path) {
      push_warning_once(warnings, kNotSaved);
      continue;
    }
    // Each path is recorded as soon as its file exists, so the caller's list is complete even when
    // the loop stops early. It is copied here because the next line moves it.
    saved.push_back(*path);
    ImportedImage image{std::move(*path)};
    // stored takes its copy before the image is moved into the result.
    stored.emplace(entry, image);
    images[id] = std::move(image);
  }
  return images;
}

void collect_document_feature_warnings(const platform::zip::Reader& archive, const xml::Element& body,
                                       Warnings& warnings) {
  FeatureScan scan;
  scan.add(body);
  scan.add_warnings(archive, warnings);
}

namespace {

// FeatureScan::add records these names and no others, so a name that add_warnings asks for through
// has must be listed here or its test can never hit.
constexpr std::string_view kFeatureNames[] = {
    "footnoteReference", "endnoteReference", "commentRangeStart", "commentRangeEnd", "commentReference",
    "headerReference",   "footerReference",  "object",            "ins",             "del",
    "moveFrom",          "moveTo",           "instrText",         "fldSimple",       "txbxContent",
    "altChunk",          "cols"};

}  // namespace

// Results add up over calls, so body and notes can be scanned one after another. Names are
// compared without their namespace.
void FeatureScan::add(const xml::Element& part) {
  // One walk notes every local name the tests ask about.
  part.for_each_descendant([&](const xml::Element& e) {
    for (std::string_view n : kFeatureNames)
      if (e.name == n) seen_.insert(n);
    if (e.name == "br") {
      auto type = attr_val(e, "type");
      // A plain line break has neither type and does not count as page layout.
      page_break_ = page_break_ || (type && (*type == "page" || *type == "column"));
    }
    // Once a live picture is found the test short-circuits, which saves climbing the ancestors of
    // later ones. Pictures inside a deletion do not count.
    if (!live_picture_ && (e.name == "imagedata" || e.name == "blip")) live_picture_ = !is_under_word_revision_del(e);
  });
}

void FeatureScan::add_warnings(const platform::zip::Reader& archive, Warnings& warnings) const {
  std::vector<std::string> names;
  // Only entries that open are considered. Names are lower-cased, so the literals in the tests
  // below must be lower case too.
  for (std::size_t i = 0; i < archive.entries().size(); ++i)
    if (archive.open(i)) names.push_back(text::ascii_lower(archive.entries()[i].name));
  auto any_name = [&](auto&& test) {
    for (const std::string& n : names)
      if (test(n)) return true;
    return false;
  };

  const bool page_break = page_break_, live_picture = live_picture_;
  auto has = [&](std::initializer_list<std::string_view> list) {
    for (std::string_view n : list)
      if (seen_.contains(n)) return true;
    return false;
  };

  // Every hit is worked out while the table is built, and the row order is the order in which the
  // warnings appear. The comment row needs both the comments part and a mark in the text.
  const struct {
    bool hit;
    std::string_view warning;
  } tests[] = {
      {has({"footnoteReference"}),
       "Footnotes are appended as editable content at the end; original page placement and note formatting are "
       "simplified."},
      {has({"endnoteReference"}),
       "Endnotes are appended as editable content at the end; original note formatting is simplified."},
      {any_name([](const std::string& n) { return n == "word/comments.xml"; }) &&
           has({"commentRangeStart", "commentRangeEnd", "commentReference"}),
       "Word comments are not imported; the manuscript content uses the document's visible text."},
      {has({"headerReference", "footerReference"}),
       "Headers, footers, page numbers, and running heads are not imported into editable content."},
      {any_name([](const std::string& n) { return n.starts_with("word/charts/") || n.starts_with("word/diagrams/"); }),
       "Charts or SmartArt cannot be reconstructed as editable objects and may be omitted unless Word stored a raster "
       "preview."},
      {any_name([](const std::string& n) { return n.starts_with("word/embeddings/"); }) || has({"object"}),
       "Embedded OLE objects (including legacy Equation Editor or ChemDraw content) are not editable after import; a "
       "preview image is used when available."},
      {any_name([](const std::string& n) { return n.ends_with("vbaproject.bin"); }),
       "This macro-enabled Word file was imported read-only; VBA macros were not executed or copied."},
      {has({"ins", "del", "moveFrom", "moveTo"}),
       "Tracked changes were imported as an accepted view: insertions are kept and deletions are omitted."},
      {has({"instrText", "fldSimple"}),
       "Word fields (such as TOC, SEQ, REF, and citation fields) are imported as visible text; automatic field "
       "behavior is not preserved."},
      {has({"txbxContent"}),
       "Text boxes and floating drawing layout may be simplified or omitted; review their placement against the Word "
       "source."},
      {live_picture,
       "Word image pixels and alt text are preserved when possible, but crop, size, anchoring, and text wrapping are "
       "simplified."},
      {has({"altChunk"}), "Externally linked or altChunk document content is not imported."},
      {page_break || has({"cols"}),
       "Page breaks, multi-column sections, margins, and other print-layout settings are not reproduced in editable "
       "content."},
  };
  for (const auto& t : tests)
    if (t.hit) push_warning_once(warnings, t.warning);
}

}  // namespace docx::read
