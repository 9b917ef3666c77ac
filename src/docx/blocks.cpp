/*
 * Turns the block model to and from JSON and holds the reference counting behind OptionalText.
 * Reading a block finds its "type" word, takes that word's position in kBlockTypeNames as the
 * kind, and lets decode_variant read the same object again for the kind's own fields. Writing goes
 * the other way, from the variant's index to the word. The name table, the variant's alternatives
 * and the case numbers must therefore keep one common order. The first decoding error ends the
 * read and is returned to the caller.
 */
#include "docx/blocks.h"

#include "platform/text.h"

namespace docx {

namespace {

using platform::err;
using platform::Result;
using platform::json::Codec;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using platform::json::Value;

// Field i when it was given: decoded (null is a wrong type, not an absence);
// left at its default otherwise.
template <class T>
Result<void> defaulted(const RecordReader& r, std::size_t i, T& out) {
  const Value* given = r.given(i);
  if (given == nullptr) return {};
  auto decoded = Codec<T>::decode(*given);
  if (!decoded) return decoded.take_error();
  out = std::move(decoded).value();
  return {};
}

// The variant's own fields, read from the block object ("type" among the
// keys it ignores).
Result<DocxExportBlock::Value> decode_variant(std::size_t kind, const Value& v) {
  // The case numbers are positions in kBlockTypeNames and also variant indexes: "table" is entry
  // 5, is read by case 5 and is written back from index 5. Moving one without the others would
  // read a block as the wrong kind.
  switch (kind) {
    case 0: {
      RecordReader r("struct variant DocxExportBlock::Paragraph", {"runs", "wordStyle", "align"});
      VORELLE_TRY(r.read(v));
      DocxExportBlock::Paragraph p;
      // The number is the field's position in the reader's name list above, so reordering that
      // list means renumbering these calls.
      VORELLE_TRY(r.required(0, p.runs));
      VORELLE_TRY(r.optional(1, p.word_style));
      VORELLE_TRY(r.optional(2, p.align));
      return DocxExportBlock::Value(std::move(p));
    }
    case 1: {
      RecordReader r("struct variant DocxExportBlock::Heading", {"level", "runs"});
      VORELLE_TRY(r.read(v));
      DocxExportBlock::Heading h;
      VORELLE_TRY(r.required(0, h.level));
      VORELLE_TRY(r.required(1, h.runs));
      return DocxExportBlock::Value(std::move(h));
    }
    case 2:
    case 3: {
      // Both list kinds have the same single field; only the record name given to the reader and
      // the resulting type differ. The two types must stay distinct, because the variant's index
      // is what picks "bulletList" or "orderedList" on writing.
      RecordReader r(kind == 2 ? "struct variant DocxExportBlock::BulletList"
                               : "struct variant DocxExportBlock::OrderedList",
                     {"items"});
      VORELLE_TRY(r.read(v));
      std::vector<DocxListItemDto> items;
      VORELLE_TRY(r.required(0, items));
      if (kind == 2) return DocxExportBlock::Value(DocxExportBlock::BulletList{std::move(items)});
      return DocxExportBlock::Value(DocxExportBlock::OrderedList{std::move(items)});
    }
    case 4: {
      RecordReader r("struct variant DocxExportBlock::Image", {"relativePath", "caption"});
      VORELLE_TRY(r.read(v));
      DocxExportBlock::Image i;
      VORELLE_TRY(r.required(0, i.relative_path));
      VORELLE_TRY(r.optional(1, i.caption));
      return DocxExportBlock::Value(std::move(i));
    }
    case 5: {
      RecordReader r("struct variant DocxExportBlock::Table", {"rows", "headerRows"});
      VORELLE_TRY(r.read(v));
      DocxExportBlock::Table t;
      VORELLE_TRY(r.required(0, t.rows));
      // A table without "headerRows" keeps the member's default of 0, while an explicit null is
      // handed to the number decoder as a value.
      VORELLE_TRY(defaulted(r, 1, t.header_rows));
      return DocxExportBlock::Value(std::move(t));
    }
    // Reached by kind 6, the bibliography. A kind added to the name table needs its own case, or
    // it would be read here as a bibliography.
    default: {
      RecordReader r("struct variant DocxExportBlock::Bibliography", {"title", "entries"});
      VORELLE_TRY(r.read(v));
      DocxExportBlock::Bibliography b;
      VORELLE_TRY(r.optional(0, b.title));
      VORELLE_TRY(r.required(1, b.entries));
      return DocxExportBlock::Value(std::move(b));
    }
  }
}

// For the name "foo" the text starts "unknown variant `foo`, expected one of `paragraph`,
// `heading`" and runs on through the table, so new kinds show up in it by themselves.
std::string unknown_variant(const std::string& name) {
  std::string msg = "unknown variant `" + name + "`, expected one of ";
  bool first = true;
  for (std::string_view n : kBlockTypeNames) {
    if (!first) msg += ", ";
    first = false;
    msg.append("`").append(n).append("`");
  }
  return msg;
}

}  // namespace

// ------------------------------------------------------------ shared texts

OptionalText::OptionalText(std::string text) : shared_(new Shared{{1}, std::move(text)}) {}

// Absent text allocates nothing and leaves the pointer null. Present text, even an empty string,
// gets its own block with a count of 1 for this holder.
OptionalText::OptionalText(const std::optional<std::string>& text) {
  if (text) shared_ = new Shared{{1}, *text};
}

OptionalText::OptionalText(std::optional<std::string>&& text) {
  if (text) shared_ = new Shared{{1}, std::move(*text)};
}

OptionalText::OptionalText(const OptionalText& other) noexcept : shared_(other.shared_) {
  // Relaxed order is enough to add a holder: the source already holds the block, so it can't be
  // freed during the copy, and the text never changes.
  if (shared_) shared_->holders.fetch_add(1, std::memory_order_relaxed);
}

OptionalText& OptionalText::operator=(const OptionalText& other) noexcept {
  if (other.shared_) other.shared_->holders.fetch_add(1, std::memory_order_relaxed);
  reset();
  shared_ = other.shared_;
  return *this;
}

OptionalText& OptionalText::operator=(OptionalText&& other) noexcept {
  // Without this test a self-move would release the text and leave the object empty. Otherwise the
  // source's count passes to this object, so the counter itself is not raised.
  if (this != &other) {
    reset();
    shared_ = other.shared_;
    other.shared_ = nullptr;
  }
  return *this;
}

void OptionalText::reset() noexcept {
  // fetch_sub answers the count before the subtraction, so 1 means this was the last holder and
  // the block is freed. With two holders the first reset sees 2 and only lets go. The
  // acquire-release order makes the other holders' use of the text finish before the delete.
  if (shared_ && shared_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared_;
  shared_ = nullptr;
}

bool run_has_visible_content(const DocxExportRun& run) {
  if (!platform::text::trim(run.text).empty()) return true;
  // A run with blank text still counts when it carries a formula; the pointer test comes first
  // because an absent formula has nothing to dereference.
  return run.math_latex && !platform::text::trim(*run.math_latex).empty();
}

bool runs_have_visible_content(const std::vector<DocxExportRun>& runs) {
  // An empty list answers false, as does a list of blank runs only.
  for (const DocxExportRun& r : runs)
    if (run_has_visible_content(r)) return true;
  return false;
}

// ------------------------------------------------------------ reading

Result<DocxExportRun> decode_json(const Value& v, DocxExportRun*) {
  // Positions in this list are the indexes used below: "text" is 0 and "mathDisplay" is 8. A name
  // inserted in the middle shifts the ones after it.
  RecordReader r("struct DocxExportRun", {"text", "bold", "italic", "superscript", "subscript", "hyperlink",
                                          "anchor", "mathLatex", "mathDisplay"});
  VORELLE_TRY(r.read(v));
  DocxExportRun run;
  VORELLE_TRY(defaulted(r, 0, run.text));
  VORELLE_TRY(defaulted(r, 1, run.bold));
  VORELLE_TRY(defaulted(r, 2, run.italic));
  VORELLE_TRY(defaulted(r, 3, run.superscript));
  VORELLE_TRY(defaulted(r, 4, run.subscript));
  // These three are read through a std::optional and then moved into the shared form, so the
  // string itself is not copied on the way.
  for (auto [index, field] : {std::pair{5, &run.hyperlink}, std::pair{6, &run.anchor}, std::pair{7, &run.math_latex}}) {
    std::optional<std::string> text;
    VORELLE_TRY(r.optional(static_cast<std::size_t>(index), text));
    *field = std::move(text);
  }
  VORELLE_TRY(defaulted(r, 8, run.math_display));
  return run;
}

Result<DocxListItemDto> decode_json(const Value& v, DocxListItemDto*) {
  RecordReader r("struct DocxListItemDto", {"runs"});
  VORELLE_TRY(r.read(v));
  DocxListItemDto item;
  VORELLE_TRY(r.required(0, item.runs));
  return item;
}

Result<DocxTableRowDto> decode_json(const Value& v, DocxTableRowDto*) {
  RecordReader r("struct DocxTableRowDto", {"cells"});
  VORELLE_TRY(r.read(v));
  DocxTableRowDto row;
  VORELLE_TRY(r.required(0, row.cells));
  return row;
}

Result<DocxBibliographyEntryDto> decode_json(const Value& v, DocxBibliographyEntryDto*) {
  RecordReader r("struct DocxBibliographyEntryDto", {"key", "label", "bookmark", "runs"});
  VORELLE_TRY(r.read(v));
  DocxBibliographyEntryDto e;
  VORELLE_TRY(r.required(0, e.key));
  VORELLE_TRY(r.required(1, e.label));
  VORELLE_TRY(r.required(2, e.bookmark));
  VORELLE_TRY(r.required(3, e.runs));
  return e;
}

Result<DocxExportBlock> decode_json(const Value& v, DocxExportBlock*) {
  if (!v.is_object()) return platform::json::invalid_type(v, "internally tagged enum DocxExportBlock");
  const Value* type = nullptr;
  // The loop goes through the whole object instead of stopping at the first "type", since only a
  // full pass can notice a second one.
  for (const auto& [key, value] : v.as_object()) {
    if (key != "type") continue;
    if (type != nullptr) return err("duplicate field `type`");
    type = &value;
  }
  if (type == nullptr) {
    platform::json::detail::note_missing_field(&v);
    return err("missing field `type`");
  }
  if (!type->is_string()) return platform::json::invalid_type(*type, "variant identifier");
  const std::string& name = type->as_string();
  for (std::size_t kind = 0; kind < std::size(kBlockTypeNames); ++kind) {
    if (name != kBlockTypeNames[kind]) continue;
    // The whole object is passed on, not a remainder, because the kind's fields sit beside "type"
    // in it.
    auto value = decode_variant(kind, v);
    if (!value) return value.take_error();
    return DocxExportBlock{std::move(value).value()};
  }
  return err(unknown_variant(name));
}

// ------------------------------------------------------------ writing

void write_json(std::string& out, const DocxExportRun& v) {
  // The keys must match the names in the run's decode_json, or text written here would lose fields
  // when read back.
  ObjectWriter(out)
      .field("text", v.text)
      .field("bold", v.bold)
      .field("italic", v.italic)
      .field("superscript", v.superscript)
      .field("subscript", v.subscript)
      .field("hyperlink", v.hyperlink)
      .field("anchor", v.anchor)
      .field("mathLatex", v.math_latex)
      .field("mathDisplay", v.math_display)
      .end();
}

void write_json(std::string& out, const DocxListItemDto& v) { ObjectWriter(out).field("runs", v.runs).end(); }

void write_json(std::string& out, const DocxTableRowDto& v) { ObjectWriter(out).field("cells", v.cells).end(); }

void write_json(std::string& out, const DocxBibliographyEntryDto& v) {
  ObjectWriter(out).field("key", v.key).field("label", v.label).field("bookmark", v.bookmark).field("runs", v.runs).end();
}

void write_json(std::string& out, const DocxExportBlock& v) {
  ObjectWriter w(out);
  // index() is the alternative's position, so an Image, index 4, is written as "image". It goes
  // out before the visit so that "type" comes first.
  w.field("type", std::string(kBlockTypeNames[v.value.index()]));
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, DocxExportBlock::Paragraph>) {
          w.field("runs", b.runs).nullable("wordStyle", b.word_style).nullable("align", b.align);
        } else if constexpr (std::is_same_v<B, DocxExportBlock::Heading>) {
          w.field("level", b.level).field("runs", b.runs);
        } else if constexpr (std::is_same_v<B, DocxExportBlock::BulletList> ||
                             std::is_same_v<B, DocxExportBlock::OrderedList>) {
          w.field("items", b.items);
        } else if constexpr (std::is_same_v<B, DocxExportBlock::Image>) {
          w.field("relativePath", b.relative_path).nullable("caption", b.caption);
        } else if constexpr (std::is_same_v<B, DocxExportBlock::Table>) {
          w.field("rows", b.rows).field("headerRows", b.header_rows);
        } else {
          // What remains is the bibliography. A new alternative would land here too, and would
          // fail to compile unless it had a title and entries.
          w.nullable("title", b.title).field("entries", b.entries);
        }
      },
      v.value);
  w.end();
}

}  // namespace docx
