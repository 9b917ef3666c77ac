// The DOCX block model in JSON: what the front end may send, what is
// refused with which message, and the exact form the import answers in.

#include "docx/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_call.h"

namespace {

using docx::DocxExportBlock;
using docx::DocxExportRun;

// Checks the JSON form of the export blocks in both directions, and the test for visible content.
// Most tests go through decode(), which parses a text and hands the value to the typed decoder,
// whose Result holds either the blocks or the message to compare. The writing test closes the
// circle by decoding its own output and comparing it with the block it started from. The last test
// sends a bad block through a whole command, to show that the same message reaches the caller.
platform::Result<std::vector<DocxExportBlock>> decode(const std::string& json) {
  auto v = platform::json::parse(json);
  // A slip in a test's own JSON throws, so it cannot pass for a refusal by the decoder under test.
  if (!v) throw std::runtime_error("bad test JSON: " + json);
  return platform::json::decode<std::vector<DocxExportBlock>>(*v);
}

TEST(DocxBlocks, RefusedBlocksNameTheirFault) {
  // Messages are compared whole. The cases cover missing, doubled and mistyped fields, numbers out
  // of range (a level of 256 or -1 does not fit u8), and a wrong shape for the list or for a
  // block. Type names are matched by case, so "Paragraph" is unknown. A null is refused for text
  // and bold, though optional fields take it.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([{"type":"paragraph"}])", "missing field `runs`"},
      {R"([{"runs":[]}])", "missing field `type`"},
      {R"([{"type":"quote","runs":[]}])",
       "unknown variant `quote`, expected one of `paragraph`, `heading`, `bulletList`, `orderedList`, `image`, "
       "`table`, `bibliography`"},
      {R"([{"type":"Paragraph","runs":[]}])",
       "unknown variant `Paragraph`, expected one of `paragraph`, `heading`, `bulletList`, `orderedList`, `image`, "
       "`table`, `bibliography`"},
      {R"([{"type":1,"runs":[]}])", "invalid type: integer `1`, expected variant identifier"},
      {R"([{"type":"paragraph","type":"heading","runs":[]}])", "duplicate field `type`"},
      {R"([{"type":"heading","level":256,"runs":[]}])", "invalid value: integer `256`, expected u8"},
      {R"([{"type":"heading","level":-1,"runs":[]}])", "invalid value: integer `-1`, expected u8"},
      {R"([{"type":"heading","level":"1","runs":[]}])", "invalid type: string \"1\", expected u8"},
      {R"([{"type":"heading","level":1,"level":2,"runs":[]}])", "duplicate field `level`"},
      {R"([{"type":"heading","runs":[]}])", "missing field `level`"},
      {R"([{"type":"paragraph","runs":[{"text":null}]}])", "invalid type: null, expected a string"},
      {R"([{"type":"paragraph","runs":[{"bold":null}]}])", "invalid type: null, expected a boolean"},
      {R"([{"type":"paragraph","runs":[{"bold":"yes"}]}])", "invalid type: string \"yes\", expected a boolean"},
      {R"([{"type":"table","rows":[],"headerRows":-2}])", "invalid value: integer `-2`, expected u64"},
      {R"([{"type":"table","rows":[{"cells":[[{"text":1}]]}]}])", "invalid type: integer `1`, expected a string"},
      {R"([{"type":"image"}])", "missing field `relativePath`"},
      {R"([{"type":"bibliography","title":"R"}])", "missing field `entries`"},
      {R"([{"type":"bibliography","entries":[{"key":"k","label":"1","runs":[]}]}])", "missing field `bookmark`"},
      {R"([{"type":"bulletList","items":[{}]}])", "missing field `runs`"},
      {R"([["paragraph"]])", "invalid type: a sequence, expected internally tagged enum DocxExportBlock"},
      {R"({"type":"paragraph","runs":[]})", "invalid type: a map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.json);
    // Fatal on purpose, as error() below has a meaning only for a failed result.
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(DocxBlocks, AcceptedBlocksTakeTheirDefaults) {
  // The type need not come first, unknown fields such as "id" and "style" are ignored, and null
  // for an optional field is the same as leaving it out. An empty run object is a run with all
  // defaults.
  auto r = decode(R"([
    {"runs":[],"id":"p1","type":"paragraph"},
    {"type":"paragraph","runs":[{}],"wordStyle":null,"align":"center"},
    {"type":"heading","level":0,"runs":[{"text":"H","bold":true,"style":"x"}]},
    {"type":"table","rows":[]},
    {"type":"image","relativePath":"assets/a.png","caption":null},
    {"type":"orderedList","items":[{"runs":[{"mathLatex":"x^2","mathDisplay":true,"hyperlink":null}]}]},
    {"type":"bibliography","entries":[{"key":"k","label":"","bookmark":"ref-k","runs":[{"anchor":"a"}]}]}
  ])");
  ASSERT_TRUE(r.ok()) << r.error();
  std::vector<DocxExportBlock> want(7);
  want[0].value = DocxExportBlock::Paragraph{};
  want[1].value = DocxExportBlock::Paragraph{{DocxExportRun{}}, std::nullopt, "center"};
  DocxExportRun bold;
  bold.text = "H";
  bold.bold = true;
  // Decoding keeps level 0 as it was sent; bringing levels into range is left to the conversion.
  want[2].value = DocxExportBlock::Heading{0, {bold}};
  // Without headerRows the table has 0 of them.
  want[3].value = DocxExportBlock::Table{{}, 0};
  want[4].value = DocxExportBlock::Image{"assets/a.png", std::nullopt};
  DocxExportRun formula;
  formula.math_latex = "x^2";
  formula.math_display = true;
  // From the outside in, the braces are the list, its items, one item and that item's runs.
  want[5].value = DocxExportBlock::OrderedList{{{{formula}}}};
  DocxExportRun cited;
  cited.anchor = "a";
  want[6].value = DocxExportBlock::Bibliography{std::nullopt, {{"k", "", "ref-k", {cited}}}};
  // Checked before the loop, which indexes the decoded blocks by the size of `want`.
  ASSERT_EQ(r->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*r)[i], want[i]) << i << ": " << platform::json::to_json((*r)[i]);
  }
}

TEST(DocxBlocks, EveryFieldIsWrittenWithTypeFirst) {
  // All nine fields of a run are written even at their defaults, with null for the absent optional
  // ones. Comparing whole strings also fixes the order of the fields.
  const char* run = R"({"text":"Intro","bold":false,"italic":false,"superscript":false,"subscript":false,)"
                    R"("hyperlink":null,"anchor":null,"mathLatex":null,"mathDisplay":false})";
  DocxExportRun intro;
  intro.text = "Intro";
  // Positional: text, the four flags bold, italic, superscript and subscript, then hyperlink,
  // anchor, formula and its display flag. Every field differs from its default, so a dropped one
  // would show.
  DocxExportRun full{"a\nb", true, true, true, true, "https://x.org", "ref", "x", true};
  const struct {
    DocxExportBlock::Value block;
    std::string json;
  } cases[] = {
      {DocxExportBlock::Paragraph{{intro}, std::nullopt, std::nullopt},
       std::string(R"({"type":"paragraph","runs":[)") + run + R"(],"wordStyle":null,"align":null})"},
      {DocxExportBlock::Paragraph{{full}, "Title", "both"},
       R"({"type":"paragraph","runs":[{"text":"a\nb","bold":true,"italic":true,"superscript":true,"subscript":true,)"
       R"("hyperlink":"https://x.org","anchor":"ref","mathLatex":"x","mathDisplay":true}],"wordStyle":"Title","align":"both"})"},
      {DocxExportBlock::Heading{2, {}}, R"({"type":"heading","level":2,"runs":[]})"},
      {DocxExportBlock::BulletList{{{{intro}}}},
       std::string(R"({"type":"bulletList","items":[{"runs":[)") + run + "]}]}"},
      {DocxExportBlock::OrderedList{}, R"({"type":"orderedList","items":[]})"},
      {DocxExportBlock::Image{"assets/a.png", std::nullopt},
       R"({"type":"image","relativePath":"assets/a.png","caption":null})"},
      {DocxExportBlock::Table{{{{{}, {intro}}}}, 1},
       std::string(R"({"type":"table","rows":[{"cells":[[],[)") + run + R"(]]}],"headerRows":1})"},
      {DocxExportBlock::Bibliography{"References", {{"k", "1", "b1", {}}}},
       R"({"type":"bibliography","title":"References","entries":[{"key":"k","label":"1","bookmark":"b1","runs":[]}]})"},
  };
  for (const auto& c : cases) {
    const DocxExportBlock block{c.block};
    const std::string json = platform::json::to_json(block);
    EXPECT_EQ(json, c.json);
    // What is written reads back as it was.
    auto back = decode("[" + json + "]");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->at(0), block);
  }
}

TEST(DocxBlocks, VisibleContent) {
  // A run is visible when its text or its formula holds something other than white space, and the
  // ideographic space U+3000 counts as white space. The display flag alone changes nothing: a
  // blank formula stays invisible with it, and "x" is visible without it.
  const struct {
    DocxExportRun run;
    bool visible;
  } cases[] = {
      {DocxExportRun{}, false},
      {DocxExportRun{" \t\n\u3000"}, false},
      {DocxExportRun{" x "}, true},
      {DocxExportRun{"", false, false, false, false, std::nullopt, std::nullopt, " ", true}, false},
      {DocxExportRun{"", false, false, false, false, std::nullopt, std::nullopt, "x", false}, true},
      // A link alone shows nothing.
      {DocxExportRun{"", false, false, false, false, "https://x.org", "a"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(docx::run_has_visible_content(c.run), c.visible) << platform::json::to_json(c.run);
    // The empty run in front shows that one visible run anywhere is enough, not just the first.
    EXPECT_EQ(docx::runs_have_visible_content({DocxExportRun{}, c.run}), c.visible);
  }
}

TEST(DocxBlocks, TheCommandRefusesUndecodableBlocksBeforeItRuns) {
  // The folder does not exist either, yet the answer is about the blocks: arguments are decoded
  // before the path is used.
  const std::string answer = testing_support::call_fails(
      "write_docx_to_path", R"({"path":"/nonexistent-dir/out.docx","blocks":[{"type":"paragraph"}]})");
  EXPECT_EQ(answer, "invalid args `blocks` for command `write_docx_to_path`: missing field `runs`");
}

}  // namespace
