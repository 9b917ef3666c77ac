// Whole DOCX files: the package the export builds, the command's answers
// and what it leaves on disk.

#include "docx/export.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <string>

#include "command_call.h"
#include "docx_fixture.h"
#include "platform/fs.h"
#include "image_fixtures.h"
#include "platform/xml.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using testing_support::call_command;
using testing_support::read_file;
using testing_support::write_file;

using docx_fixture::kDocument;

// The key must equal the relativePath of the image block in kDocument, or the picture would not be
// found. The fake reader ignores the document id, so the path alone decides the lookup.
docx_fixture::FakeAssets picture_assets() {
  docx_fixture::FakeAssets assets;
  assets.files["assets/pic.png"] = docx_fixture::png(40, 30);
  return assets;
}

// Parses the blocks, builds the archive in memory and returns its bytes. A failed build throws
// with its message, so a test fails there and never reads an empty result. The reader holds a
// pointer to `assets`, which is sound here because even the default argument lives until the call
// has ended.
std::string built(const std::string& json, const docx_fixture::FakeAssets& assets = picture_assets()) {
  auto bytes = docx::build_docx("doc1", docx_fixture::blocks(json), assets.reader());
  if (!bytes) throw std::runtime_error("build_docx: " + bytes.error());
  return std::move(bytes).value();
}

TEST(DocxExport, ThePackageHoldsEveryPartAndEachReads) {
  const std::string archive = built(kDocument);
  const auto parts = docx_fixture::entries(archive);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : parts) {
    names.push_back(name);
    // The picture part is binary, so only the XML and relationship parts go through the parser.
    if (name.ends_with(".xml") || name.ends_with(".rels")) {
      auto doc = platform::xml::parse(bytes);
      EXPECT_TRUE(doc.ok()) << name << ": " << doc.error();
    }
  }
  // Comparing vectors checks the order of the entries as well as their names, and an extra or a
  // doubled part fails too. There is one media part because kDocument has one image block.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                             "docProps/app.xml", "word/document.xml", "word/styles.xml",
                                             "word/numbering.xml", "word/settings.xml",
                                             "word/_rels/document.xml.rels", "word/media/image1.png"}));
  // The picture is stored as the PNG of its pixels.
  auto picture = platform::image::decode(docx_fixture::entry(archive, "word/media/image1.png"));
  // Must stop the test on failure, since the next lines dereference the decoded picture.
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture->width, 40u);
  EXPECT_EQ(picture->height, 30u);

  const std::string doc = docx_fixture::entry(archive, "word/document.xml");
  // Pieces that come from different blocks of kDocument: the display and inline formulas, the
  // header row, the bookmark of the bibliography entry, the justified paragraph (written as
  // "both") and the link of "[1]". The link's anchor has to equal the bookmark's name, or a click
  // would lead nowhere.
  for (const char* piece :
       {"<m:oMathPara", "<m:oMath xmlns:m=", "<w:tr><w:trPr><w:tblHeader /><w:cantSplit/></w:trPr>",
        "<w:bookmarkStart w:id=\"10000\" w:name=\"ref-smith\"/>", "<w:jc w:val=\"both\"/>",
        "<w:hyperlink w:anchor=\"ref-smith\">"}) {
    EXPECT_NE(doc.find(piece), std::string::npos) << piece;
  }
  // No placeholder is left, and only the first row repeats.
  EXPECT_EQ(doc.find("VORELLE_"), std::string::npos);
  // The inner search finds the first mark and the outer one starts a character later, so npos
  // means there is no second. With no mark at all, npos + 1 wraps to 0 and this would pass as
  // well; the loop above has already shown that one exists.
  EXPECT_EQ(doc.find("<w:tblHeader />", doc.find("<w:tblHeader />") + 1), std::string::npos);

  const std::string core = docx_fixture::entry(archive, "docProps/core.xml");
  // The title is the text of the paragraph styled Title in kDocument. The piece ends before the
  // creation time, whose value is not compared.
  EXPECT_NE(core.find("<dc:title>A Study</dc:title><dc:creator>Vorelle</dc:creator><dcterms:created "
                      "xsi:type=\"dcterms:W3CDTF\">"),
            std::string::npos)
      << core;
}

TEST(DocxExport, TheStyleSheet) {
  const std::string styles = docx_fixture::entry(built(R"([{"type":"paragraph","runs":[{"text":"x"}]}])"),
                                                 "word/styles.xml");
  // The same font element is expected in the document defaults and in each style below, so a
  // change of font has to reach all of them.
  const std::string fonts =
      "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:eastAsia=\"Noto Serif CJK SC\" "
      "w:cs=\"Times New Roman\"/>";
  // Sizes are in half-points, so 22 is 11 pt. Spacing after is in twentieths of a point, so 120 is
  // 6 pt, and an automatic line value counts 240ths of a line, so 276 is 1.15 lines.
  EXPECT_NE(styles.find("<w:docDefaults><w:rPrDefault><w:rPr>" + fonts +
                        "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
                        "<w:spacing w:after=\"120\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
                        "</w:docDefaults>"),
            std::string::npos);
  // Builds the exact text expected for one paragraph style. The comparison is by string, so the
  // order of the elements counts, not only their values.
  auto style = [&](const std::string& id, const std::string& name, const std::string& ppr, const std::string& rpr) {
    return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name +
           "\"/><w:basedOn w:val=\"Normal\"/><w:qFormat/><w:pPr>" + ppr + "</w:pPr><w:rPr>" + fonts + rpr +
           "</w:rPr></w:style>";
  };
  // The size is written twice, for ordinary and for complex scripts, and is in half-points: 48 for
  // the title gives 24 pt.
  auto rpr = [](const std::string& flags, int size) {
    return flags + "<w:color w:val=\"000000\"/><w:sz w:val=\"" + std::to_string(size) + "\"/><w:szCs w:val=\"" +
           std::to_string(size) + "\"/>";
  };
  const std::string bold = "<w:b/><w:bCs/>";
  const std::string italic = "<w:i/><w:iCs/>";
  // The order of the styles matters because they are compared as one string. Outline levels count
  // from 0, so Heading 1 has level 0 and Heading 3 has level 2.
  const std::string want =
      style("Title", "Title", "<w:spacing w:after=\"160\"/><w:jc w:val=\"center\"/>", rpr(bold, 48)) +
      style("Subtitle", "Subtitle", "<w:spacing w:after=\"100\"/><w:jc w:val=\"center\"/>", rpr("", 28)) +
      style("Heading1", "Heading 1", "<w:spacing w:before=\"240\" w:after=\"100\"/><w:outlineLvl w:val=\"0\"/>",
            rpr(bold, 32)) +
      style("Heading2", "Heading 2", "<w:spacing w:before=\"200\" w:after=\"80\"/><w:outlineLvl w:val=\"1\"/>",
            rpr(bold, 28)) +
      style("Heading3", "Heading 3", "<w:spacing w:before=\"160\" w:after=\"60\"/><w:outlineLvl w:val=\"2\"/>",
            rpr(bold, 24)) +
      style("Caption", "Caption", "<w:spacing w:before=\"60\" w:after=\"140\"/><w:jc w:val=\"center\"/>",
            rpr(italic, 20)) +
      style("Bibliography", "Bibliography",
            "<w:spacing w:after=\"80\" w:line=\"264\" w:lineRule=\"auto\"/><w:ind w:left=\"480\" w:hanging=\"480\"/>",
            rpr("", 21)) +
      "</w:styles>";
  // These styles must be the last in the part; whatever stands before them, apart from the
  // defaults checked above, is left open.
  EXPECT_TRUE(styles.ends_with(want)) << styles;

  const std::string doc = docx_fixture::entry(built(R"([{"type":"paragraph","runs":[{"text":"x"}]}])"),
                                              "word/document.xml");
  // Page measures are in twentieths of a point, 1440 to the inch: 12240 by 15840 is 8.5 by 11
  // inches, with margins of one inch.
  EXPECT_TRUE(doc.ends_with("<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" "
                            "w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" "
                            "w:gutter=\"0\"/></w:sectPr></w:body></w:document>"));
}

TEST(DocxExport, AUsersTextThatLooksLikeAPlaceholderStaysText) {
  // The typed marks share a document with a real inline formula and a real display formula, so
  // replacement does take place while the look-alike text is present.
  const std::string doc = docx_fixture::entry(
      built(R"([{"type":"paragraph","runs":[{"text":"[[VORELLE_MTH:0]] [[VORELLE_EQ:0]]"},{"mathLatex":"x"}]},
                {"type":"paragraph","runs":[{"mathLatex":"y","mathDisplay":true}]}])"),
      "word/document.xml");
  // The typed text must survive as one whole run with the formula directly after it. Had either
  // mark been replaced, this string would not be found.
  EXPECT_NE(doc.find(docx_fixture::r("[[VORELLE_MTH:0]] [[VORELLE_EQ:0]]") + "<m:oMath"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<m:oMathPara"), std::string::npos);
}

TEST(DocxExport, PicturesOfEveryFormatTheCodecReadsAreEmbeddedAsPng) {
  REQUIRE_IMAGE_FIXTURES(dir);
  const char* files[] = {"rgb.jpg", "palette.gif", "rgb.bmp", "rgba.tif", "rgba.webp", "animated.webp",
                         "rgb_lossy.webp"};
  docx_fixture::FakeAssets assets;
  std::string blocks = "[";
  for (const char* f : files) {
    assets.files[std::string("assets/") + f] = read_file(dir / f);
    // The string holds only "[" before the first file, so its size is 1 and no comma is written;
    // each later block gets one in front. The closing bracket is added in the call below.
    blocks += std::string(blocks.size() > 1 ? "," : "") + R"({"type":"image","relativePath":"assets/)" + f + "\"}";
  }
  const std::string archive = built(blocks + "]", assets);
  for (std::size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i]);
    auto source = platform::image::decode(assets.files[std::string("assets/") + files[i]]);
    // Media parts are numbered from 1 in block order, so palette.gif at index 1 is expected as
    // image2.png.
    const std::string media = docx_fixture::entry(archive, "word/media/image" + std::to_string(i + 1) + ".png");
    EXPECT_EQ(platform::image::detect_format(media), std::optional(platform::image::Format::Png));
    auto embedded = platform::image::decode(media);
    ASSERT_TRUE(embedded.ok() && source.ok());
    // Exact equality holds for lossy sources too: both sides start from the same decoded pixels,
    // and PNG loses nothing after that.
    EXPECT_EQ(embedded->pixels, source->pixels);
  }
}

// ------------------------------------------------------------ the command

class DocxWrite : public ::testing::Test {
 protected:
  // The block says assets/pic.png, while the file lies under assets/images/doc1, so the command
  // has to use the document id to find it.
  void SetUp() override {
    app::set_app_data_dir(data_.path());
    write_file(data_ / "assets/images/doc1/pic.png", docx_fixture::png(40, 30));
  }

  // The path is written as a JSON string so that backslashes or quotes in it are escaped. The
  // blocks and the document id are pasted in as raw JSON, which is why the default id carries its
  // own quotes and a caller can pass null.
  shell::Answer write(const fs::path& target, const std::string& blocks,
                      const std::string& document_id = R"("doc1")") {
    std::string path;
    platform::json::write_string(path, target.string());
    return call_command("write_docx_to_path",
                        R"({"path":)" + path + R"(,"documentId":)" + document_id + R"(,"blocks":)" + blocks + "}");
  }

  testing_support::TempDir data_;
  // Kept apart from the data folder, so that counting its entries sees only what an export leaves
  // behind.
  testing_support::TempDir out_;
};

TEST_F(DocxWrite, AFileIsWrittenAndReplaced) {
  const fs::path target = out_ / "out.docx";
  shell::Answer a = write(target, kDocument);
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, "null");
  const std::string first = read_file(target);
  EXPECT_NE(docx_fixture::entry(first, "word/document.xml").find("<pic:pic>"), std::string::npos);
  ASSERT_TRUE(write(target, R"([{"type":"paragraph","runs":[{"text":"short"}]}])").ok);
  EXPECT_NE(read_file(target), first);
  // The temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
}

TEST_F(DocxWrite, AFailedExportLeavesTheOldFileAsItWas) {
  const fs::path target = out_ / "out.docx";
  ASSERT_TRUE(write(target, kDocument).ok);
  const std::string before = read_file(target);
  // Two formulas that cannot be converted and two documents without content; a paragraph holding
  // only a space counts as empty. The blocks are raw strings, so the doubled backslash is a JSON
  // escape and the formula itself has one.
  const struct {
    std::string blocks;
    const char* error;
  } cases[] = {
      {R"([{"type":"paragraph","runs":[{"text":"a "},{"mathLatex":"\\frac12"}]}])",
       "Cannot safely export inline equation: expected braced argument for \\frac in formula `\\frac12`"},
      {R"([{"type":"paragraph","runs":[{"mathLatex":"\\Gamma","mathDisplay":true}]}])",
       "Cannot safely export display equation: unsupported LaTeX math command: \\Gamma in formula `\\Gamma`"},
      {"[]", "No content to export"},
      {R"([{"type":"paragraph","runs":[{"text":" "}]}])", "No content to export"},
  };
  for (const auto& c : cases) {
    shell::Answer a = write(target, c.blocks);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.error);
    // Checked after each case, because all of them aim at the same target and a later one must not
    // hide an earlier change.
    EXPECT_EQ(read_file(target), before);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
}

TEST_F(DocxWrite, RefusedExportsCreateNothing) {
  // The third path is two spaces and is reported as empty. Joining paths does not resolve "..", so
  // the fourth reaches the command with it still inside, though the folder "a" does not exist.
  const struct {
    std::string path;
    std::string blocks;
    std::string error;
  } cases[] = {
      {(out_ / "empty.docx").string(), "[]", "No content to export"},
      {"relative/out.docx", kDocument, "Export path must be absolute"},
      {"  ", kDocument, "Export path is empty"},
      {(out_ / "a/../out.docx").string(), kDocument, "Path traversal is not allowed"},
  };
  for (const auto& c : cases) {
    std::string path;
    platform::json::write_string(path, c.path);
    shell::Answer a = call_command("write_docx_to_path", R"({"path":)" + path + R"(,"blocks":)" + c.blocks + "}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.body, c.error);
  }
  EXPECT_TRUE(fs::is_empty(out_.path()));
}

TEST_F(DocxWrite, ATargetThatCannotBeCreated) {
  const fs::path folder = out_ / "locked";
  fs::create_directories(folder);
  // The temporary file cannot be made, as in a folder without write permission.
  platform::fs::testing::ScopedPathFailure refused(folder / "out.docx", EACCES,
                                                   platform::fs::testing::ScopedPathFailure::Scope::TemporaryOf);
  shell::Answer a = write(folder / "out.docx", kDocument);
  EXPECT_FALSE(a.ok);
  // The temporary name is a dot, the target's name, a part that varies and ".tmp". The answer is
  // therefore checked from both ends and the middle is left open.
  EXPECT_TRUE(a.body.starts_with("Failed to create file: Create temp file " + (folder / ".out.docx.").string()))
      << a.body;
  EXPECT_TRUE(a.body.ends_with(".tmp: Permission denied (os error 13)")) << a.body;
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DocxWrite, ImagesComeFromTheDocumentsAssets) {
  const fs::path target = out_ / "img.docx";
  const std::string blocks = R"([{"type":"image","relativePath":"assets/pic.png","caption":"C"},
                                 {"type":"image","relativePath":"assets/none.png","caption":"C"}])";
  // The second picture does not exist, yet the export succeeds: a missing image becomes a note in
  // the text and does not fail the command.
  ASSERT_TRUE(write(target, blocks).ok);
  const std::string doc = docx_fixture::entry(read_file(target), "word/document.xml");
  // The picture is 40 by 30 pixels and each pixel is 9525 EMU, that is 914400 to the inch at 96
  // pixels: 40 * 9525 = 381000 and 30 * 9525 = 285750.
  EXPECT_NE(doc.find("<wp:extent cx=\"381000\" cy=\"285750\"/>"), std::string::npos);
  EXPECT_NE(doc.find("[Image file not found: Failed to read asset: "), std::string::npos) << doc;
  // Without a document id the pictures cannot be looked up, so even the existing one gives a note,
  // and the file is still written.
  ASSERT_TRUE(write(target, blocks, "null").ok);
  EXPECT_NE(docx_fixture::entry(read_file(target), "word/document.xml")
                .find("[Image export requires document id; re-export from the document list]"),
            std::string::npos);
}

}  // namespace
