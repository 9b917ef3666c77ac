/*
 * Turns a Document into the parts of a Word file and packs those parts into a zip archive.
 * build_package writes the body first, because links and pictures found there add relationships
 * and media parts that the relationship and content-type parts depend on. The XML is appended to
 * strings as it goes, with child elements placed in the order the schema wants. Writing the body
 * moves the picture bytes out of the document, so a Document serves for one build. write_package
 * then takes the finished package and makes the archive bytes.
 */
#include "docx/builder.h"

#include "docx/xml_text.h"
#include "platform/zip.h"

namespace docx::builder {

namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Ends in a slash, so that a short word such as "image" or "styles" can be appended to give the
// full relationship type.
constexpr std::string_view kRelTypeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::uint64_t kEmuPerPixel = 9525;

// Relationships of one part, with ids rId1, rId2, ... in the order added.
class Relationships {
 public:
  // The id comes from the row count, so rows must never be removed or ids would repeat. Equal
  // targets are not merged: two links to one URL get two ids.
  std::string add(std::string_view type, std::string_view target, bool external = false) {
    std::string id = "rId" + std::to_string(rows_.size() + 1);
    rows_.push_back({id, std::string(type), std::string(target), external});
    return id;
  }
  // Gives the rows present at the time of the call, so it has to run after the last add. The
  // target can be a caller's URL, and an "&" written raw would break the XML, hence
  // append_attribute.
  std::string xml() const {
    std::string out(kXmlDeclaration);
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const Row& r : rows_) {
      out += "<Relationship Id=\"" + r.id + "\" Type=\"";
      xml_text::append_attribute(out, r.type);
      out += "\" Target=\"";
      xml_text::append_attribute(out, r.target);
      out += r.external ? "\" TargetMode=\"External\"/>" : "\"/>";
    }
    out += "</Relationships>";
    return out;
  }

 private:
  struct Row {
    std::string id, type, target;
    bool external;
  };
  std::vector<Row> rows_;
};

// WordprocessingML calls justified text "both". The return after the switch serves only a value
// outside the enumeration.
const char* alignment_word(Alignment a) {
  switch (a) {
    case Alignment::Left: return "left";
    case Alignment::Right: return "right";
    case Alignment::Center: return "center";
    case Alignment::Justified: return "both";
  }
  return "left";
}

// <w:NAME w:val="VALUE"/>
void val_element(std::string& out, std::string_view name, std::string_view value) {
  out.append("<w:").append(name).append(" w:val=\"");
  xml_text::append_attribute(out, value);
  out += "\"/>";
}

// Digits need no escaping, so the number is appended directly.
void val_element(std::string& out, std::string_view name, std::uint64_t value) {
  out.append("<w:").append(name).append(" w:val=\"").append(std::to_string(value)).append("\"/>");
}

// Word picks one of the four fonts by the character's script, so a single run can mix Latin and
// East Asian text without extra markup.
void fonts_element(std::string& out, const Fonts& f) {
  out += "<w:rFonts w:ascii=\"";
  xml_text::append_attribute(out, f.ascii);
  out += "\" w:hAnsi=\"";
  xml_text::append_attribute(out, f.high_ansi);
  out += "\" w:eastAsia=\"";
  xml_text::append_attribute(out, f.east_asia);
  out += "\" w:cs=\"";
  xml_text::append_attribute(out, f.complex_script);
  out += "\"/>";
}

// A part whose root element is in the main namespace: the declaration and
// the root's start tag.
std::string word_part_start(std::string_view root) {
  std::string out(kXmlDeclaration);
  out.append("<w:").append(root).append(" xmlns:w=\"").append(kWordNs).append("\">");
  return out;
}

// A run size and its complex-script twin, in half-points.
void size_elements(std::string& out, std::uint32_t size) {
  // A size of 24 is 12 points. Both elements get the same value, so text in complex scripts keeps
  // the size of the text around it.
  val_element(out, "sz", size);
  val_element(out, "szCs", size);
}

void spacing_element(std::string& out, std::optional<std::uint32_t> before, std::optional<std::uint32_t> after,
                     std::optional<std::uint32_t> line, const std::optional<std::string>& rule) {
  // With nothing given no element is written, and with some values given only those appear; what
  // is left out is inherited. Before and after count twentieths of a point, so 240 is 12 points.
  if (!before && !after && !line && !rule) return;
  out += "<w:spacing";
  if (before) out += " w:before=\"" + std::to_string(*before) + "\"";
  if (after) out += " w:after=\"" + std::to_string(*after) + "\"";
  if (line) out += " w:line=\"" + std::to_string(*line) + "\"";
  if (rule) {
    out += " w:lineRule=\"";
    xml_text::append_attribute(out, *rule);
    out += "\"";
  }
  out += "/>";
}

void indent_element(std::string& out, std::optional<std::uint32_t> left, std::optional<std::uint32_t> hanging) {
  // The hanging value pulls the first line back from the left indent: left 720 with hanging 360
  // starts the first line at 360 and the following lines at 720, which leaves room for a list
  // mark.
  if (!left && !hanging) return;
  out += "<w:ind";
  if (left) out += " w:left=\"" + std::to_string(*left) + "\"";
  if (hanging) out += " w:hanging=\"" + std::to_string(*hanging) + "\"";
  out += "/>";
}

// The document part, written element by element; links and pictures add
// relationships of the document part and media parts as they come.
class BodyWriter {
 public:
  // Only references are kept, so the relationships and the media list must outlive the writer;
  // both grow while the body is written.
  BodyWriter(Relationships& rels, std::vector<Part>& media) : rels_(rels), media_(media) {}

  // The paragraph is not const because a picture inside it gives up its bytes when written.
  void paragraph(std::string& out, Paragraph& p) {
    // Decides whether a property element is opened at all. A new property must join this test as
    // well as the block below, or it would be lost in a paragraph that has no other.
    const bool has_props = p.style_id || p.keep_next || p.keep_lines || p.widow_control || p.numbering ||
                           p.alignment || p.mark_bold;
    if (!has_props && p.children.empty()) {
      out += "<w:p/>";
      return;
    }
    out += "<w:p>";
    if (has_props) {
      // Children in the order the schema fixes.
      out += "<w:pPr>";
      if (p.style_id) val_element(out, "pStyle", *p.style_id);
      if (p.keep_next) out += "<w:keepNext/>";
      if (p.keep_lines) out += "<w:keepLines/>";
      if (p.widow_control) out += "<w:widowControl/>";
      if (p.numbering) {
        // The id names a numbering instance in the numbering part and the level picks one of its
        // levels; the list mark itself is not written into the paragraph.
        out += "<w:numPr>";
        val_element(out, "ilvl", p.numbering->level);
        val_element(out, "numId", p.numbering->id);
        out += "</w:numPr>";
      }
      if (p.alignment) val_element(out, "jc", alignment_word(*p.alignment));
      // Formats the paragraph mark only, not the runs, and in a numbered paragraph the number
      // takes its look from that mark.
      if (p.mark_bold) out += "<w:rPr><w:b/></w:rPr>";
      out += "</w:pPr>";
    }
    for (ParagraphChild& c : p.children) child(out, c);
    out += "</w:p>";
  }

  void table(std::string& out, Table& t) {
    out += "<w:tbl><w:tblPr>";
    // Type "dxa" means twentieths of a point, 1440 to the inch, so a width of 9360 is 6.5 inches.
    if (t.width) out += "<w:tblW w:w=\"" + std::to_string(*t.width) + "\" w:type=\"dxa\"/>";
    if (t.alignment) val_element(out, "jc", alignment_word(*t.alignment));
    const TableBorders& b = t.borders;
    // The wrapper is written only when some side is set; border() then skips each side that isn't.
    if (b.top || b.left || b.bottom || b.right || b.inside_horizontal || b.inside_vertical) {
      out += "<w:tblBorders>";
      border(out, "top", b.top);
      border(out, "left", b.left);
      border(out, "bottom", b.bottom);
      border(out, "right", b.right);
      border(out, "insideH", b.inside_horizontal);
      border(out, "insideV", b.inside_vertical);
      out += "</w:tblBorders>";
    }
    if (t.autofit) out += "<w:tblLayout w:type=\"autofit\"/>";
    if (t.cell_margins) {
      const CellMargins& m = *t.cell_margins;
      out += "<w:tblCellMar><w:top w:w=\"" + std::to_string(m.top) + "\" w:type=\"dxa\"/><w:left w:w=\"" +
             std::to_string(m.left) + "\" w:type=\"dxa\"/><w:bottom w:w=\"" + std::to_string(m.bottom) +
             "\" w:type=\"dxa\"/><w:right w:w=\"" + std::to_string(m.right) + "\" w:type=\"dxa\"/></w:tblCellMar>";
    }
    // The schema requires the grid element between the properties and the rows, so it is written
    // even when it has no columns.
    out += "</w:tblPr><w:tblGrid>";
    for (std::uint32_t w : t.grid) out += "<w:gridCol w:w=\"" + std::to_string(w) + "\"/>";
    out += "</w:tblGrid>";
    for (TableRow& row : t.rows) {
      out += "<w:tr>";
      if (row.cant_split) out += "<w:trPr><w:cantSplit/></w:trPr>";
      for (TableCell& cell : row.cells) {
        out += "<w:tc>";
        if (cell.shading_fill) {
          // The "clear" pattern draws nothing over the cell, so the fill colour shows as a plain
          // background.
          out += "<w:tcPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"";
          xml_text::append_attribute(out, *cell.shading_fill);
          out += "\"/></w:tcPr>";
        }
        // A cell must end in a paragraph.
        if (cell.paragraphs.empty()) out += "<w:p/>";
        for (Paragraph& p : cell.paragraphs) paragraph(out, p);
        out += "</w:tc>";
      }
      out += "</w:tr>";
    }
    out += "</w:tbl>";
  }

 private:
  void border(std::string& out, std::string_view side, const std::optional<Border>& b) {
    if (!b) return;
    // Border sizes count eighths of a point: 4 gives a line half a point wide.
    out.append("<w:").append(side).append(" w:val=\"single\" w:sz=\"").append(std::to_string(b->size));
    out += "\" w:space=\"0\" w:color=\"";
    xml_text::append_attribute(out, b->color);
    out += "\"/>";
  }

  void child(std::string& out, ParagraphChild& c) {
    if (auto* r = std::get_if<Run>(&c)) {
      run(out, *r);
    } else if (auto* h = std::get_if<Hyperlink>(&c)) {
      if (h->kind == Hyperlink::Kind::External) {
        // An outside address can't stand in the body itself; the link carries the id of a
        // relationship marked external. The id is taken at the moment of writing, so ids follow
        // the order of links and pictures in the text.
        const std::string id = rels_.add(std::string(kRelTypeBase) + "hyperlink", h->target, true);
        out += "<w:hyperlink r:id=\"" + id + "\">";
      } else {
        // An internal link needs no relationship: it names a bookmark directly, so its target must
        // equal the name of a BookmarkStart in the document.
        out += "<w:hyperlink w:anchor=\"";
        xml_text::append_attribute(out, h->target);
        out += "\">";
      }
      for (Run& r2 : h->runs) run(out, r2);
      out += "</w:hyperlink>";
    } else if (auto* s = std::get_if<BookmarkStart>(&c)) {
      // The start and end of a bookmark are separate children that belong together by id alone.
      // Both ids come from the caller, who has to pair them and keep them unique.
      out += "<w:bookmarkStart w:id=\"" + std::to_string(s->id) + "\" w:name=\"";
      xml_text::append_attribute(out, s->name);
      out += "\"/>";
    } else if (auto* e = std::get_if<BookmarkEnd>(&c)) {
      out += "<w:bookmarkEnd w:id=\"" + std::to_string(e->id) + "\"/>";
    }
  }

  void run(std::string& out, Run& r) {
    out += "<w:r>";
    // As with paragraphs, each formatting choice must be counted here and written below, with the
    // elements kept in schema order.
    const bool has_props = r.bold || r.italic || r.color || r.underline_single ||
                           r.vertical_align != VerticalAlign::None;
    if (has_props) {
      out += "<w:rPr>";
      if (r.bold) out += "<w:b/>";
      if (r.italic) out += "<w:i/>";
      if (r.color) val_element(out, "color", *r.color);
      if (r.underline_single) out += "<w:u w:val=\"single\"/>";
      if (r.vertical_align == VerticalAlign::Superscript) out += "<w:vertAlign w:val=\"superscript\"/>";
      if (r.vertical_align == VerticalAlign::Subscript) out += "<w:vertAlign w:val=\"subscript\"/>";
      out += "</w:rPr>";
    }
    // Items are written in the order they were added, so text, tabs, breaks and pictures can
    // alternate within one run and share its formatting.
    for (Run::Item& item : r.items) {
      if (auto* t = std::get_if<Run::Text>(&item)) {
        // Without the preserve mark Word would drop spaces at the start or end of the text, and
        // words split over two runs would join.
        out += "<w:t xml:space=\"preserve\">";
        xml_text::append_text(out, t->text);
        out += "</w:t>";
      } else if (std::holds_alternative<Run::Tab>(item)) {
        out += "<w:tab/>";
      } else if (std::holds_alternative<Run::Break>(item)) {
        out += "<w:br/>";
      } else {
        picture(out, std::get<Picture>(item));
      }
    }
    out += "</w:r>";
  }

  // One number, taken from the media count, serves the file name, the drawing id and the picture's
  // name. The first picture becomes "image1.png", id 1, "Picture 1". The number is taken before
  // the part is added, and the relationship is made before the drawing that quotes its id.
  void picture(std::string& out, Picture& pic) {
    const std::size_t n = media_.size() + 1;
    const std::string file = "image" + std::to_string(n) + ".png";
    // The target is relative to the folder of the document part, so it reads "media/image1.png"
    // while the part's own name is "word/media/image1.png".
    const std::string id = rels_.add(std::string(kRelTypeBase) + "image", "media/" + file);
    // The bytes are moved, not copied, which leaves the document's picture empty. The flag makes
    // write_package store them without deflating.
    media_.push_back({"word/media/" + file, std::move(pic.png), true});
    // Widened to 64 bits before multiplying, so a large pixel size can't overflow: 200 pixels give
    // 200 * 9525 = 1905000. The same pair is used for the frame and for the picture inside it,
    // which must agree to avoid distortion.
    const std::string cx = std::to_string(std::uint64_t{pic.width_px} * kEmuPerPixel);
    const std::string cy = std::to_string(std::uint64_t{pic.height_px} * kEmuPerPixel);
    // The default name carries no caption of its own.
    const std::string name = "Picture " + std::to_string(n);
    out += "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx +
           "\" cy=\"" + cy + "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"" +
           std::to_string(n) + "\" name=\"" + name +
           "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
           "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
           "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"" +
           name + "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + id +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"" + cx + "\" cy=\"" + cy +
           "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
           "</a:graphic></wp:inline></w:drawing>";
  }

  Relationships& rels_;
  std::vector<Part>& media_;
};

std::string document_xml(Document& doc, Relationships& rels, std::vector<Part>& media) {
  std::string out(kXmlDeclaration);
  // Room for 64 KiB up front saves the early regrowing; a longer body still grows as needed.
  out.reserve(1 << 16);
  out += "<w:document xmlns:w=\"";
  out += kWordNs;
  out += "\" xmlns:r=\"";
  out += kRelNs;
  out +=
      "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
      // Formulas declare the math namespace themselves; some readers look
      // prefixes up on the root element only.
      "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><w:body>";
  BodyWriter writer(rels, media);
  for (BodyElement& e : doc.body) {
    if (auto* p = std::get_if<Paragraph>(&e)) {
      writer.paragraph(out, *p);
    } else {
      // A body element that isn't a paragraph must be a table; std::get would throw for another
      // alternative.
      writer.table(out, std::get<Table>(e));
    }
  }
  const PageSetup& pg = doc.page;
  // The section properties must be the last child of the body, so they follow all content. Page
  // sizes and margins count twentieths of a point: a width of 12240 is 8.5 inches.
  out += "<w:sectPr><w:pgSz w:w=\"" + std::to_string(pg.width) + "\" w:h=\"" + std::to_string(pg.height) +
         "\"/><w:pgMar w:top=\"" + std::to_string(pg.margin_top) + "\" w:right=\"" +
         std::to_string(pg.margin_right) + "\" w:bottom=\"" + std::to_string(pg.margin_bottom) + "\" w:left=\"" +
         std::to_string(pg.margin_left) + "\" w:header=\"" + std::to_string(pg.header) + "\" w:footer=\"" +
         std::to_string(pg.footer) + "\" w:gutter=\"" + std::to_string(pg.gutter) + "\"/></w:sectPr>";
  out += "</w:body></w:document>";
  return out;
}

std::string styles_xml(const Document& doc) {
  std::string out = word_part_start("styles");
  out += "<w:docDefaults><w:rPrDefault><w:rPr>";
  // Document defaults apply wherever neither a style nor a run says otherwise. Both wrappers are
  // written even when empty.
  if (doc.default_fonts) fonts_element(out, *doc.default_fonts);
  if (doc.default_size) size_elements(out, *doc.default_size);
  out += "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>";
  // The document has no default for space before a paragraph, hence the nullopt.
  spacing_element(out, std::nullopt, doc.default_spacing_after, doc.default_spacing_line, doc.default_line_rule);
  out += "</w:pPr></w:pPrDefault></w:docDefaults>";
  // The default paragraph style is always present, so other styles can be based on "Normal" and
  // paragraphs without a style id have one to fall back on.
  out += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>";
  for (const Style& s : doc.styles) {
    out += "<w:style w:type=\"paragraph\" w:styleId=\"";
    xml_text::append_attribute(out, s.id);
    out += "\">";
    val_element(out, "name", s.name);
    if (s.based_on) val_element(out, "basedOn", *s.based_on);
    out += "<w:qFormat/><w:pPr>";
    spacing_element(out, s.spacing_before, s.spacing_after, s.spacing_line, s.line_rule);
    indent_element(out, s.indent_left, s.indent_hanging);
    if (s.alignment) val_element(out, "jc", alignment_word(*s.alignment));
    // Outline levels count from 0, the top level; Word builds its navigation pane from them.
    if (s.outline_level) val_element(out, "outlineLvl", *s.outline_level);
    out += "</w:pPr><w:rPr>";
    if (s.fonts) fonts_element(out, *s.fonts);
    // The second element of each pair covers complex scripts, which ignore the plain bold and
    // italic marks.
    if (s.bold) out += "<w:b/><w:bCs/>";
    if (s.italic) out += "<w:i/><w:iCs/>";
    if (s.color) val_element(out, "color", *s.color);
    if (s.size) size_elements(out, *s.size);
    out += "</w:rPr></w:style>";
  }
  out += "</w:styles>";
  return out;
}

std::string numbering_xml(const Document& doc) {
  std::string out = word_part_start("numbering");
  // The schema wants every abstract numbering before the first instance.
  for (const AbstractNumbering& a : doc.abstract_numberings) {
    out += "<w:abstractNum w:abstractNumId=\"" + std::to_string(a.id) + "\">";
    for (const NumberingLevel& l : a.levels) {
      out += "<w:lvl w:ilvl=\"" + std::to_string(l.level) + "\">";
      val_element(out, "start", l.start);
      val_element(out, "numFmt", l.format);
      // The text is a pattern: in "%1." Word puts the current number of the first level in place
      // of "%1".
      val_element(out, "lvlText", l.text);
      val_element(out, "lvlJc", l.alignment);
      if (l.indent_left || l.indent_hanging) {
        out += "<w:pPr>";
        indent_element(out, l.indent_left, l.indent_hanging);
        out += "</w:pPr>";
      }
      out += "</w:lvl>";
    }
    out += "</w:abstractNum>";
  }
  for (const NumberingInstance& n : doc.numbering_instances) {
    // A paragraph refers to this instance id, not to the abstract numbering. Several instances can
    // share one abstract numbering and so have the same look.
    out += "<w:num w:numId=\"" + std::to_string(n.id) + "\">";
    val_element(out, "abstractNumId", n.abstract_id);
    // Makes a list restart: with an override of 1, a second list over the same abstract numbering
    // begins at 1 again instead of counting on. Only level 0 is overridden; deeper levels keep the
    // start values of the abstract numbering.
    if (n.start_override) {
      out += "<w:lvlOverride w:ilvl=\"0\">";
      val_element(out, "startOverride", *n.start_override);
      out += "</w:lvlOverride>";
    }
    out += "</w:num>";
  }
  out += "</w:numbering>";
  return out;
}

std::string settings_xml() {
  std::string out = word_part_start("settings");
  // Without the compatibility setting Word treats the file as coming from an older version and
  // opens it in compatibility mode.
  out +=
      "<w:defaultTabStop w:val=\"720\"/><w:compat><w:compatSetting w:name=\"compatibilityMode\" "
      "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat></w:settings>";
  return out;
}

std::string core_xml(const Document& doc, std::string_view created) {
  std::string out(kXmlDeclaration);
  out +=
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  // Absent title and creator leave their elements out altogether, rather than writing empty ones.
  if (doc.title) {
    out += "<dc:title>";
    xml_text::append_text(out, *doc.title);
    out += "</dc:title>";
  }
  if (doc.creator) {
    out += "<dc:creator>";
    xml_text::append_text(out, *doc.creator);
    out += "</dc:creator>";
  }
  // A freshly built file has one time for both elements. The text is written as the caller gave it
  // and declared as W3CDTF, so it should look like 2024-01-31T12:00:00Z.
  for (const char* element : {"created", "modified"}) {
    out.append("<dcterms:").append(element).append(" xsi:type=\"dcterms:W3CDTF\">");
    xml_text::append_text(out, created);
    out.append("</dcterms:").append(element).append(">");
  }
  out += "</cp:coreProperties>";
  return out;
}

std::string app_xml() {
  std::string out(kXmlDeclaration);
  out +=
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
      "<Application>Vorelle</Application></Properties>";
  return out;
}

std::string content_types_xml(bool has_media) {
  std::string out(kXmlDeclaration);
  out +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  // Covers every picture part by its extension. It is left out when the body had no pictures,
  // which is why the body has to be written before this part.
  if (has_media) out += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
  // Parts with a specific type are listed by full name, starting with a slash. A new XML part
  // needs its own entry, or it would count as plain "application/xml".
  out +=
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "<Override PartName=\"/word/numbering.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
      "<Override PartName=\"/word/settings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" "
      "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
      "</Types>";
  return out;
}

}  // namespace

Run& Run::add_text(std::string text) {
  // The adders return the run itself, so calls can be chained; the order of the calls is the order
  // in the document.
  items.emplace_back(Text{std::move(text)});
  return *this;
}
Run& Run::add_tab() {
  items.emplace_back(Tab{});
  return *this;
}
Run& Run::add_break() {
  items.emplace_back(Break{});
  return *this;
}
Run& Run::add_picture(Picture picture) {
  items.emplace_back(std::move(picture));
  return *this;
}

// The target goes into the relationship part later, and the runs start out empty for the caller to
// fill. A link without runs would have nothing to show or click.
Hyperlink Hyperlink::external(std::string url) { return {Kind::External, std::move(url), {}}; }
Hyperlink Hyperlink::internal(std::string anchor) { return {Kind::Internal, std::move(anchor), {}}; }

// Matches the full part name exactly, case included, and answers null when there is none. The
// pointer goes into the parts vector, so adding or removing parts can invalidate it.
Part* Package::find(std::string_view name) {
  for (Part& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

Package build_package(Document document, std::string_view created) {
  Relationships doc_rels;
  // These fixed parts take rId1 to rId3, so the first outside link or picture in the body gets
  // rId4.
  doc_rels.add(std::string(kRelTypeBase) + "styles", "styles.xml");
  doc_rels.add(std::string(kRelTypeBase) + "numbering", "numbering.xml");
  doc_rels.add(std::string(kRelTypeBase) + "settings", "settings.xml");
  std::vector<Part> media;
  // Must run before the content types and the document's relationships are written: it fills both
  // media and doc_rels. The later parts read only styles, numbering and metadata, which it leaves
  // untouched.
  std::string body = document_xml(document, doc_rels, media);

  Relationships package_rels;
  package_rels.add(std::string(kRelTypeBase) + "officeDocument", "word/document.xml");
  // The core properties type belongs to the package namespace, not to the office one, so it is
  // spelled out instead of built from the base.
  package_rels.add("http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                   "docProps/core.xml");
  package_rels.add(std::string(kRelTypeBase) + "extended-properties", "docProps/app.xml");

  Package pkg;
  // Nine fixed parts are added below, followed by one for each picture.
  pkg.parts.reserve(9 + media.size());
  pkg.parts.push_back({"[Content_Types].xml", content_types_xml(!media.empty())});
  pkg.parts.push_back({"_rels/.rels", package_rels.xml()});
  pkg.parts.push_back({"docProps/core.xml", core_xml(document, created)});
  pkg.parts.push_back({"docProps/app.xml", app_xml()});
  pkg.parts.push_back({std::string(kDocumentPartName), std::move(body)});
  pkg.parts.push_back({"word/styles.xml", styles_xml(document)});
  pkg.parts.push_back({"word/numbering.xml", numbering_xml(document)});
  pkg.parts.push_back({"word/settings.xml", settings_xml()});
  pkg.parts.push_back({"word/_rels/document.xml.rels", doc_rels.xml()});
  for (Part& m : media) pkg.parts.push_back(std::move(m));
  return pkg;
}

platform::Result<std::string> write_package(const Package& package) {
  std::vector<platform::zip::NewEntry> entries;
  entries.reserve(package.parts.size());
  for (const Part& p : package.parts) {
    entries.push_back({p.name, p.bytes,
                       p.compressed_already ? platform::zip::Compression::Store : platform::zip::Compression::Deflate});
  }
  // The archive keeps the order of the parts, which puts the content types first, and a failure in
  // writing it is returned as it is.
  return platform::zip::write_archive(entries);
}

}  // namespace docx::builder
