// Blocks to the document part, before its formulas and header rows are
// patched: runs, paragraphs, headings, lists, pictures, tables and
// bibliographies as the XML the builder writes.

#include <gtest/gtest.h>

#include <string>

#include "docx_fixture.h"

namespace {

using docx_fixture::body;
using docx_fixture::convert;
using docx_fixture::r;

// Feeds JSON blocks to the converter and compares the XML it writes, mostly character by
// character. body() gives the XML of a whole input at once; tests that also need the counts,
// formula lists or numbering call convert() and read those first, because rendering moves the
// document out of the result. para() and r() build the expected paragraphs and plain runs, so that
// each case spells out only what is special about it. Formulas appear as placeholder runs, since
// their final form is put in at a later stage.
std::string para(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }
// For paragraphs that have properties; one without any has no w:pPr element at all, which the
// other overload covers.
std::string para(const std::string& props, const std::string& inner) {
  return "<w:p><w:pPr>" + props + "</w:pPr>" + inner + "</w:p>";
}

TEST(DocxConvert, RunTextKeepsItsSpacesWithABreakPerLineAndATabPerTab) {
  // A CR LF pair counts as one break, and a lone CR or LF as one each: "\r\r\n\n" is CR, CR LF, LF
  // and gives three. Tabs and breaks split the text into several w:t elements inside the same run.
  const struct {
    const char* text;  // as JSON
    std::string xml;
  } cases[] = {
      {R"("a\r\nb\tc\n")", "<w:r><w:t xml:space=\"preserve\">a</w:t><w:br/><w:t xml:space=\"preserve\">b</w:t>"
                           "<w:tab/><w:t xml:space=\"preserve\">c</w:t><w:br/></w:r>"},
      {R"("\r\r\n\n")", "<w:r><w:br/><w:br/><w:br/></w:r>"},
      {R"("\t\t  x  ")", "<w:r><w:tab/><w:tab/><w:t xml:space=\"preserve\">  x  </w:t></w:r>"},
      // An empty text adds no run; a blank one is a run all the same.
      {R"("")", ""},
      {R"("  ")", r("  ")},
      {R"("a<b & \"c\" 'd'")", r("a&lt;b &amp; \"c\" 'd'")},
  };
  for (const auto& c : cases) {
    // The run "x" in front keeps the paragraph alive, as one with only blank runs would be dropped
    // and the empty and blank texts could not be told apart.
    EXPECT_EQ(body(std::string(R"([{"type":"paragraph","runs":[{"text":"x"},{"text":)") + c.text + "}]}]"),
              para(r("x") + c.xml))
        << c.text;
  }
}

TEST(DocxConvert, RunFormattingAndLinks) {
  // Each case lists just the start of the run, up to its properties. Anchors and addresses are
  // trimmed, and one that is blank after that counts as absent. An anchor becomes a link inside
  // the document by name, while an address gets a relationship id; each kind has its own colour.
  const struct {
    const char* run;
    std::string xml;
  } cases[] = {
      {R"({"text":"t","bold":true,"italic":true})", "<w:r><w:rPr><w:b/><w:i/></w:rPr>"},
      {R"({"text":"t","superscript":true})", "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>"},
      {R"({"text":"t","subscript":true})", "<w:r><w:rPr><w:vertAlign w:val=\"subscript\"/></w:rPr>"},
      // Both at once mean neither.
      {R"({"text":"t","superscript":true,"subscript":true})", "<w:r>"},
      // The anchor wins over the link, unless it is blank.
      {R"({"text":"t","anchor":" ref-1 ","hyperlink":"https://a.org"})",
       "<w:hyperlink w:anchor=\"ref-1\"><w:r><w:rPr><w:color w:val=\"1F4E79\"/><w:u w:val=\"single\"/></w:rPr>"},
      {R"({"text":"t","anchor":"  ","hyperlink":" https://a.org/?q=1&r=2 "})",
       "<w:hyperlink r:id=\"rId4\"><w:r><w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr>"},
      {R"({"text":"t","hyperlink":"  ","bold":true})", "<w:r><w:rPr><w:b/></w:rPr>"},
  };
  for (const auto& c : cases) {
    const std::string xml = body(std::string(R"([{"type":"paragraph","runs":[)") + c.run + "]}]");
    // A linked run sits inside a w:hyperlink element, so the expected end needs one more closing
    // tag.
    const bool linked = c.xml.starts_with("<w:hyperlink");
    EXPECT_EQ(xml, para(c.xml + "<w:t xml:space=\"preserve\">t</w:t></w:r>" + (linked ? "</w:hyperlink>" : "")))
        << c.run;
  }
}

TEST(DocxConvert, ExternalLinksGoThroughTheDocumentsRelationships) {
  auto converted = convert(
      R"([{"type":"paragraph","runs":[{"text":"a","hyperlink":" https://a.org/?q=1&r=2 "},{"text":"b","hyperlink":"mailto:x@y.z"}]}])");
  // The document is moved into the package, and the creation time is a fixed text.
  auto pkg = docx::builder::build_package(std::move(converted.document), "2024-01-02T03:04:05Z");
  const std::string rels = pkg.find("word/_rels/document.xml.rels")->bytes;
  const std::string base = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Links are numbered in the order they appear, from rId4 on. The address is trimmed, and its
  // ampersand is escaped because it stands in an XML attribute.
  EXPECT_NE(rels.find("<Relationship Id=\"rId4\" Type=\"" + base +
                      "hyperlink\" Target=\"https://a.org/?q=1&amp;r=2\" TargetMode=\"External\"/>"
                      "<Relationship Id=\"rId5\" Type=\"" + base +
                      "hyperlink\" Target=\"mailto:x@y.z\" TargetMode=\"External\"/>"),
            std::string::npos)
      << rels;
}

TEST(DocxConvert, FormulasStandAsNumberedPlaceholderRuns) {
  // A run with a formula gives only the placeholder: its text, bold flag and link are left out. A
  // blank formula does not count, so that run falls back to its text.
  auto converted = convert(R"([
    {"type":"paragraph","runs":[{"mathLatex":"  E=mc^2  ","mathDisplay":true,"text":"ignored","bold":true}]},
    {"type":"paragraph","runs":[{"text":"where "},{"mathLatex":"x"},{"text":" and "},{"mathLatex":"y","hyperlink":"https://a.org"}]},
    {"type":"heading","level":1,"runs":[{"mathLatex":"\\alpha","mathDisplay":true}]},
    {"type":"paragraph","runs":[{"text":"blank formula","mathLatex":"  ","mathDisplay":true}]}
  ])");
  // Display and inline formulas are counted apart, each from 0 in document order. The number in a
  // placeholder is the index into its list, so [[VORELLE_EQ:1]] stands for \alpha. Both lists have
  // to be read before `converted` is moved below.
  EXPECT_EQ(converted.placeholders.display_latex, (std::vector<std::string>{"E=mc^2", "\\alpha"}));
  EXPECT_EQ(converted.placeholders.inline_latex, (std::vector<std::string>{"x", "y"}));
  const std::string centred = "<w:jc w:val=\"center\"/>";
  EXPECT_EQ(docx_fixture::body_of(docx_fixture::document_part(std::move(converted))),
            para(centred, r("[[VORELLE_EQ:0]]")) +
                para(r("where ") + r("[[VORELLE_MTH:0]]") + r(" and ") + r("[[VORELLE_MTH:1]]")) +
                para("<w:pStyle w:val=\"Heading1\"/><w:keepNext/><w:keepLines/><w:widowControl/>" + centred,
                     r("[[VORELLE_EQ:1]]")) +
                // A blank formula is text, yet its display flag still centres.
                para(centred, r("blank formula")));
}

TEST(DocxConvert, ParagraphStylesAndAlignment) {
  // Style names are trimmed but keep their case; alignment words are matched in any case. "start"
  // means left, "end" means right, and "justify" or "both" gives both. A word outside the known
  // set adds no alignment of its own.
  const struct {
    const char* block;
    std::string props;
  } cases[] = {
      {R"({"type":"paragraph","runs":[{"text":"t"}],"wordStyle":" Title ","align":"JUSTIFY"})",
       "<w:pStyle w:val=\"Title\"/><w:jc w:val=\"both\"/>"},
      {R"({"type":"paragraph","runs":[{"text":"t"}],"wordStyle":"  ","align":"Both"})", "<w:jc w:val=\"both\"/>"},
      {R"({"type":"paragraph","runs":[{"text":"t"}],"align":"start"})", "<w:jc w:val=\"left\"/>"},
      {R"({"type":"paragraph","runs":[{"text":"t"}],"align":"End"})", "<w:jc w:val=\"right\"/>"},
      {R"({"type":"paragraph","runs":[{"text":"t"}],"align":"center"})", "<w:jc w:val=\"center\"/>"},
      {R"({"type":"paragraph","runs":[{"text":"t"}],"align":"middle","wordStyle":"MyStyle"})",
       "<w:pStyle w:val=\"MyStyle\"/>"},
      // An unknown word keeps the centring of a display formula; a known one wins.
      {R"({"type":"paragraph","runs":[{"text":"t"},{"mathLatex":"x","mathDisplay":true}],"align":"middle"})",
       "<w:jc w:val=\"center\"/>"},
      {R"({"type":"paragraph","runs":[{"text":"t"},{"mathLatex":"x","mathDisplay":true}],"align":"left"})",
       "<w:jc w:val=\"left\"/>"},
  };
  for (const auto& c : cases) {
    const std::string xml = body(std::string("[") + c.block + "]");
    // Only the opening is compared, because the runs that follow differ between the cases.
    EXPECT_TRUE(xml.starts_with("<w:p><w:pPr>" + c.props + "</w:pPr>")) << c.block << "\n" << xml;
  }
}

TEST(DocxConvert, HeadingLevels) {
  const struct {
    int level;
    // Levels are held to the range 1 to 3: 0 becomes Heading1, while 7 and 255 become Heading3.
    const char* style;
  } cases[] = {{0, "Heading1"}, {1, "Heading1"}, {2, "Heading2"}, {3, "Heading3"}, {7, "Heading3"}, {255, "Heading3"}};
  for (const auto& c : cases) {
    EXPECT_EQ(body(R"([{"type":"heading","level":)" + std::to_string(c.level) + R"(,"runs":[{"text":"H"}]}])"),
              para(std::string("<w:pStyle w:val=\"") + c.style + "\"/><w:keepNext/><w:keepLines/><w:widowControl/>",
                   r("H")))
        << c.level;
  }
}

TEST(DocxConvert, BlocksWithoutContentGiveNothing) {
  // One empty case of every block type. A caption does not save a picture with a blank path,
  // header rows do not save a table without rows, and a label does not save an entry whose runs
  // are blank.
  auto converted = convert(R"([
    {"type":"paragraph","runs":[{"text":"  "},{"text":"\n\t"},{"mathLatex":" "}]},
    {"type":"heading","level":1,"runs":[]},
    {"type":"bulletList","items":[{"runs":[{"text":" "}]}]},
    {"type":"orderedList","items":[]},
    {"type":"image","relativePath":"   ","caption":"c"},
    {"type":"table","rows":[],"headerRows":3},
    {"type":"bibliography","title":"  ","entries":[{"key":"k","label":"1","bookmark":"b","runs":[{"text":" "}]}]}
  ])");
  EXPECT_EQ(converted.output_count, 0u);
  EXPECT_TRUE(converted.document.body.empty());
  EXPECT_TRUE(converted.header_row_counts.empty());
  // An empty list of blocks and a list that yields nothing end in the same error.
  for (const char* json : {"[]", R"([{"type":"paragraph","runs":[{"text":" "}]}])"}) {
    auto built = docx::build_docx(std::nullopt, docx_fixture::blocks(json), {});
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "No content to export");
  }
}

TEST(DocxConvert, ListItemsNumberAndOrderedListsStartAgain) {
  // Three things are mixed in on purpose: a blank item inside a list, an ordered list with no
  // content at all, and bullets between the ordered lists.
  auto converted = convert(R"([
    {"type":"orderedList","items":[{"runs":[{"text":"one"}]},{"runs":[{"text":" "}]},{"runs":[{"text":"two"}]}]},
    {"type":"bulletList","items":[{"runs":[{"text":"dot"}]}]},
    {"type":"orderedList","items":[{"runs":[]}]},
    {"type":"orderedList","items":[{"runs":[{"text":"again"}]}]},
    {"type":"bulletList","items":[{"runs":[{"text":"dot"}]}]},
    {"type":"orderedList","items":[{"runs":[{"text":"third"}]}]}
  ])");
  // List items are counted one by one, not by block: two, one, none, one, one and one make 6.
  EXPECT_EQ(converted.output_count, 6u);
  // A list paragraph differs only in its number id, which ties it to one of the numbering
  // instances.
  auto item = [](int num, const std::string& text) {
    return para("<w:widowControl/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(num) +
                    "\"/></w:numPr>",
                r(text));
  };
  // A reference into `converted`, so it must not be used after the move in the last check.
  const std::vector<docx::builder::NumberingInstance>& nums = converted.document.numbering_instances;
  // The bullet list and the first ordered list have one instance each, and two more come from the
  // ordered lists that start again. The ordered list without content takes none, so the ids go on
  // from 43 to 44 without a gap.
  ASSERT_EQ(nums.size(), 4u);
  EXPECT_EQ(nums[2].id, 43u);
  // A restart shares the definition of the first ordered list; its own instance with a start
  // override of 1 is what makes the count begin again.
  EXPECT_EQ(nums[2].abstract_id, 42u);
  EXPECT_EQ(nums[2].start_override, std::optional<std::uint32_t>(1));
  EXPECT_EQ(nums[3].id, 44u);
  EXPECT_EQ(docx_fixture::body_of(docx_fixture::document_part(std::move(converted))),
            item(42, "one") + item(42, "two") + item(41, "dot") + item(43, "again") + item(41, "dot") +
                item(44, "third"));
}

TEST(DocxConvert, TheNumberingPartDefinesBothListsAndTheRestarts) {
  // Two ordered lists are the smallest input that needs a restart. There is no bullet list in it,
  // yet the bullet definition and its instance 41 are written all the same.
  auto converted = convert(R"([
    {"type":"orderedList","items":[{"runs":[{"text":"one"}]}]},
    {"type":"orderedList","items":[{"runs":[{"text":"again"}]}]}
  ])");
  auto pkg = docx::builder::build_package(std::move(converted.document), "2024-01-02T03:04:05Z");
  // Both definitions end alike, with the same alignment and indent; they differ in number format
  // and level text.
  const std::string level_tail =
      "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>";
  // body_of cuts out what stands between the body's start and the section properties, so the
  // numbering part is wrapped in those two marks to be compared whole.
  EXPECT_EQ(docx_fixture::body_of("<w:body>" + pkg.find("word/numbering.xml")->bytes + "<w:sectPr>"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:numbering "
            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:abstractNum w:abstractNumId=\"41\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
            "w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/>" +
                level_tail +
                "<w:abstractNum w:abstractNumId=\"42\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
                "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/>" +
                level_tail +
                "<w:num w:numId=\"41\"><w:abstractNumId w:val=\"41\"/></w:num>"
                "<w:num w:numId=\"42\"><w:abstractNumId w:val=\"42\"/></w:num>"
                "<w:num w:numId=\"43\"><w:abstractNumId w:val=\"42\"/><w:lvlOverride w:ilvl=\"0\">"
                "<w:startOverride w:val=\"1\"/></w:lvlOverride></w:num></w:numbering>");
}

// One pixel is 9525 of the extent's units, so a width of 560 pixels gives cx="5334000".
std::string extent(std::uint64_t w, std::uint64_t h) {
  return "<wp:extent cx=\"" + std::to_string(w * 9525) + "\" cy=\"" + std::to_string(h * 9525) + "\"/>";
}

TEST(DocxConvert, PicturesAreShrunkToFitAndNeverEnlarged) {
  // The frame is 560 by 720 pixels. One factor, the smallest of 1, 560 / w and 720 / h, applies to
  // both sides, and the results are rounded to the nearest pixel but never below 1. So 1120 by 720
  // is halved to 560 by 360, and the height of 10000 by 1 would be 0.056 and is raised to 1. The
  // 100 by 100 picture has factor 1 and stays as it is.
  const struct {
    std::uint32_t w, h, shown_w, shown_h;
  } cases[] = {
      {1120, 720, 560, 360}, {100, 100, 100, 100}, {10000, 1, 560, 1}, {1, 3000, 1, 720},
      {561, 1, 560, 1},      {1000, 721, 560, 404},  // 721 × 0.56 = 403.76
      {3, 2000, 1, 720},                            // 3 × 0.36 = 1.08
  };
  for (const auto& c : cases) {
    docx_fixture::FakeAssets assets;
    assets.files["assets/p.png"] = docx_fixture::png(c.w, c.h);
    // The blanks around the path are part of the test: the asset is stored under the trimmed name.
    auto converted = convert(R"([{"type":"image","relativePath":" assets/p.png "}])", assets);
    ASSERT_EQ(converted.output_count, 1u);
    const std::string xml = docx_fixture::body_of(docx_fixture::document_part(std::move(converted)));
    // Searches for width and height as one element, so a case fails if either is off.
    EXPECT_NE(xml.find(extent(c.shown_w, c.shown_h)), std::string::npos) << c.w << "x" << c.h << "\n" << xml;
  }
}

TEST(DocxConvert, APictureWithItsCaption) {
  docx_fixture::FakeAssets assets;
  assets.files["assets/p.png"] = docx_fixture::png(2, 3);
  // The same picture twice, first with a caption that needs trimming, then with a blank one that
  // counts as none.
  const std::string xml = body(R"([{"type":"image","relativePath":"assets/p.png","caption":"  Figure 1. Rates  "},
                                   {"type":"image","relativePath":"assets/p.png","caption":" "}])",
                               assets);
  const std::string drawing_start = "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">";
  const auto first = xml.find(drawing_start);
  // The drawing has to begin exactly where this opening ends. The first paragraph has keepNext, so
  // the picture stays on one page with the caption after it.
  ASSERT_EQ(first, std::string("<w:p><w:pPr><w:keepNext/><w:jc w:val=\"center\"/></w:pPr>").size()) << xml;
  // The picture's names are the default ones, which carry no caption.
  EXPECT_NE(xml.find("<wp:docPr id=\"1\" name=\"Picture 1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<pic:cNvPr id=\"0\" name=\"Picture 1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<a:blip r:embed=\"rId4\"/>"), std::string::npos);
  // The caption is a paragraph of its own, right after the picture, with its text trimmed.
  const std::string caption = para("<w:pStyle w:val=\"Caption\"/><w:jc w:val=\"center\"/>", r("Figure 1. Rates"));
  const auto caption_at = xml.find(caption);
  ASSERT_NE(caption_at, std::string::npos) << xml;
  // The second picture: no keep-with-next, no caption.
  const std::string second = "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + drawing_start;
  // Reading on from the end of the caption shows that the second picture follows at once and has
  // no keepNext.
  EXPECT_EQ(xml.substr(caption_at + caption.size(), second.size()), second);
  EXPECT_TRUE(xml.ends_with("</w:drawing></w:r></w:p>"));
}

TEST(DocxConvert, PicturesThatCannotBeEmbeddedBecomeMessages) {
  docx_fixture::FakeAssets assets;
  assets.files["assets/text.png"] = "not a picture";
  // Forty bytes are enough for the data to be recognised as PNG but not to decode it, so this case
  // gets a different message from the one that is no picture at all.
  assets.files["assets/cut.png"] = docx_fixture::png(4, 4).substr(0, 40);
  const std::string italic = "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">";
  // A failed picture becomes a paragraph with its reason in italics, and the conversion goes on.
  // In the first case the file is missing too, yet the message is about the document id, so the id
  // is checked before the file.
  const struct {
    const char* path;
    std::optional<std::string> document_id;
    std::string message;
  } cases[] = {
      {"assets/p.png", std::nullopt, "[Image export requires document id; re-export from the document list]"},
      {"assets/missing.png", "d1",
       "[Image file not found: Failed to read asset: No such file or directory (os error 2)]"},
      {"assets/text.png", "d1", "[Image could not be embedded: decode image: unsupported image format]"},
      {"assets/cut.png", "d1", "[Image could not be embedded: decode image: PNG: read beyond end of data]"},
  };
  for (const auto& c : cases) {
    // No caption follows the message.
    EXPECT_EQ(body(std::string(R"([{"type":"image","relativePath":")") + c.path + R"(","caption":"Cap"}])", assets,
                   c.document_id),
              para(italic + c.message + "</w:t></w:r>"))
        << c.path;
  }
}

TEST(DocxConvert, Tables) {
  // The rows have three, one and two cells on purpose. The first table asks for five header rows
  // and has only three; the second gives no number.
  auto converted = convert(R"([{"type":"table","headerRows":5,"rows":[
      {"cells":[[{"text":"A","italic":true}],[],[{"text":" "}]]},
      {"cells":[[{"text":"1"}]]},
      {"cells":[[{"text":"x"}],[{"mathLatex":"y"}]]}]},
    {"type":"table","rows":[{"cells":[]}]}])");
  // The header count is held to the number of rows, so 5 becomes 3, and it defaults to 0. Each
  // table adds one entry, in document order.
  EXPECT_EQ(converted.header_row_counts, (std::vector<std::uint64_t>{3, 0}));
  const std::string cell = "<w:tc><w:p>";
  const std::string head = "<w:tc><w:tcPr><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"D9EAF7\"/></w:tcPr>";
  // The bold setting belongs to the paragraph mark; the runs inside a header cell keep only their
  // own formatting.
  const std::string bold_mark = "<w:pPr><w:rPr><w:b/></w:rPr></w:pPr>";
  // This property keeps a row from being split across two pages, and the expected rows all have
  // it, header or not.
  const std::string row = "<w:tr><w:trPr><w:cantSplit/></w:trPr>";
  const std::string border = " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"D9D9D9\"/>";
  const std::string props =
      "<w:tblPr><w:tblW w:w=\"9360\" w:type=\"dxa\"/><w:jc w:val=\"center\"/><w:tblBorders><w:top" + border +
      "<w:left" + border + "<w:bottom" + border + "<w:right" + border + "<w:insideH" + border + "<w:insideV" +
      border +
      "</w:tblBorders><w:tblLayout w:type=\"autofit\"/><w:tblCellMar><w:top w:w=\"90\" w:type=\"dxa\"/><w:left "
      "w:w=\"110\" w:type=\"dxa\"/><w:bottom w:w=\"90\" w:type=\"dxa\"/><w:right w:w=\"110\" "
      "w:type=\"dxa\"/></w:tblCellMar></w:tblPr>";
  // The widest row sets the grid: three columns of 9360 / 3 = 3120. Shorter rows are not filled
  // up, so the second row has one cell and the third has two. A cell that is empty or blank still
  // holds an empty paragraph.
  EXPECT_EQ(docx_fixture::body_of(docx_fixture::document_part(std::move(converted))),
            "<w:tbl>" + props +
                "<w:tblGrid><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/></w:tblGrid>" +
                // Header cells are shaded; only those with content get a bold mark.
                row + head + "<w:p>" + bold_mark +
                "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">A</w:t></w:r></w:p></w:tc>" + head +
                "<w:p/></w:tc>" + head + "<w:p/></w:tc></w:tr>" + row + head + "<w:p>" + bold_mark + r("1") +
                "</w:p></w:tc></w:tr>" + row + head + "<w:p>" + bold_mark + r("x") + "</w:p></w:tc>" + head + "<w:p>" +
                bold_mark + r("[[VORELLE_MTH:0]]") + "</w:p></w:tc></w:tr></w:tbl>" +
                // Rows without cells make a table without columns.
                "<w:tbl>" + props + "<w:tblGrid></w:tblGrid>" + row + "</w:tr></w:tbl>");
}

TEST(DocxConvert, TableGrids) {
  // The total width of 9360 is divided in whole numbers and the remainder is dropped: 9360 / 7
  // gives 1337, and with 9361 columns each width is 0.
  const struct {
    std::size_t columns;
    std::uint32_t width;
  } cases[] = {{1, 9360}, {7, 1337}, {9360, 1}, {9361, 0}};
  for (const auto& c : cases) {
    std::string cells;
    // Builds the row's cells with commas between them, for example "[],[],[]" for three columns.
    for (std::size_t i = 0; i < c.columns; ++i) cells += i ? ",[]" : "[]";
    // The first row has a single cell, so the expected number of columns can come only from the
    // wider second row.
    auto converted = convert(R"([{"type":"table","rows":[{"cells":[[]]},{"cells":[)" + cells + "]}]}]");
    // std::get throws if the first body element is not a table, which fails the test.
    const auto& table = std::get<docx::builder::Table>(converted.document.body.at(0));
    EXPECT_EQ(table.grid, std::vector<std::uint32_t>(c.columns, c.width)) << c.columns;
  }
}

TEST(DocxConvert, BibliographyLabelsAndBookmarks) {
  // The entries cover a blank label, a blank entry, a label that needs trimming and an entry made
  // of a display formula. The second bibliography has neither a title nor labels.
  const std::string xml = body(R"([
    {"type":"bibliography","title":" References ","entries":[
      {"key":"a","label":" ","bookmark":"ref-a","runs":[{"text":"Alpha"}]},
      {"key":"b","label":"","bookmark":"ref-b","runs":[{"text":" "}]},
      {"key":"c","label":" A ","bookmark":"ref-c","runs":[{"text":"Gamma","italic":true},{"text":" see","anchor":"ref-a"}]},
      {"key":"d","label":"","bookmark":"ref-d","runs":[{"mathLatex":"x","mathDisplay":true}]}]},
    {"type":"bibliography","entries":[
      {"key":"e","label":"","bookmark":"ref-e","runs":[{"text":"Epsilon"}]}]}
  ])");
  // The bookmark encloses only the label, and the entry's runs follow after its end. The id
  // appears at both ends and has to match.
  auto entry = [](int id, const std::string& name, const std::string& label, const std::string& runs) {
    return para("<w:pStyle w:val=\"Bibliography\"/><w:widowControl/>",
                "<w:bookmarkStart w:id=\"" + std::to_string(id) + "\" w:name=\"" + name + "\"/>" + r(label) +
                    "<w:bookmarkEnd w:id=\"" + std::to_string(id) + "\"/>" + runs);
  };
  // Bookmark ids start at 10000 and count entries over the whole document, while a missing label
  // is the entry's place in its own bibliography. So the fourth entry has id 10003 and label [4],
  // and the second bibliography begins with id 10004 and label [1]. Each label is put in brackets
  // with a space after it.
  EXPECT_EQ(xml,
            para("<w:pStyle w:val=\"Heading1\"/><w:keepNext/><w:keepLines/>", r("References")) +
                entry(10000, "ref-a", "[1] ", r("Alpha")) +
                // The skipped second entry keeps its place in the count.
                entry(10002, "ref-c", "[A] ",
                      "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">Gamma</w:t></w:r><w:hyperlink "
                      "w:anchor=\"ref-a\"><w:r><w:rPr><w:color w:val=\"1F4E79\"/><w:u w:val=\"single\"/></w:rPr><w:t "
                      "xml:space=\"preserve\"> see</w:t></w:r></w:hyperlink>") +
                // The entry's own paragraph properties (a display formula's centring) are not used.
                entry(10003, "ref-d", "[4] ", r("[[VORELLE_EQ:0]]")) +
                // A second bibliography goes on counting.
                entry(10004, "ref-e", "[1] ", r("Epsilon")));
}

TEST(DocxConvert, CharactersXmlForbidsAreDroppedEverywhere) {
  const std::string xml = body(R"([
    {"type":"paragraph","runs":[{"text":"a\u0001b\u001fc\uffffd","hyperlink":"https://x.org/\u0002"}],"wordStyle":"S\u0003"},
    {"type":"bibliography","entries":[{"key":"k","label":"\u0004L","bookmark":"b\u0005m","runs":[{"text":"e","anchor":"b\u0006m"}]}]}
  ])");
  for (char c = 1; c < 0x20; ++c) {
    // Tab, line feed and carriage return are the only characters below U+0020 that XML 1.0 allows.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    EXPECT_EQ(xml.find(c), std::string::npos) << int(c);
  }
  EXPECT_NE(xml.find("<w:t xml:space=\"preserve\">abcd</w:t>"), std::string::npos) << xml;
  // The address itself is kept in the relationships, so the body shows only that the link was
  // still made.
  EXPECT_NE(xml.find("<w:hyperlink r:id=\"rId4\">"), std::string::npos);
  EXPECT_NE(xml.find("<w:pStyle w:val=\"S\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:bookmarkStart w:id=\"10000\" w:name=\"bm\"/>" + r("[L] ")), std::string::npos);
  EXPECT_NE(xml.find("<w:hyperlink w:anchor=\"bm\">"), std::string::npos);
}

}  // namespace
