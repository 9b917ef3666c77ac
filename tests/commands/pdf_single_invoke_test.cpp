// The single-PDF commands through the real executable, on generated PDFs:
// parse, directory read, text search and reading a PDF as a document.

#include <gtest/gtest.h>

#include <filesystem>

#include "pdf_writer.h"
#include "pdf_import/paths.h"
#include "platform/json.h"
#include "test_support.h"
#include "library/text_pdf.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sh_quote;
using testing_support::TempDir;

struct Invoker {
  TempDir home;
  testing_support::RunResult run(const std::string& command, const std::string& args, const std::string& env = "") {
    // The time limit only turns a hang into a failure; no test waits for it.
    return testing_support::run_command("timeout 300 env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " +
                                        env + " " + VORELLE_TEST_BIN + " invoke " + command + " " + sh_quote(args));
  }
  // The answer of a call that succeeds, parsed.
  platform::json::Value answer(const std::string& command, const std::string& args) {
    auto r = run(command, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto v = platform::json::parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    return v.ok() ? std::move(v).value() : platform::json::Value();
  }
  // The standard output of a call that fails: its error text as a JSON string.
  std::string failure(const std::string& command, const std::string& args, const std::string& env = "") {
    auto r = run(command, args, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    return r.out;
  }
};

std::string json_text(const std::string& s) { return platform::json::to_json(s); }

const char* kTitle = "Graphene Quantum Dots for Deep Tissue Bioimaging";


TEST(PdfInvoke, ParsePdfAnswersNumberedPagesWithRunsAndTheMetadata) {
  Invoker inv;
  TempDir dir;
  const fs::path pdf = dir / "paper_001.pdf";
  testing_support::write_file(pdf, textpdf::paper(kTitle, 1, 2, std::string("Embedded Title")));
  auto v = inv.answer("parse_pdf", R"({"filePath":)" + json_text(pdf.string()) + "}");
  ASSERT_EQ(v.as_array().size(), 2u);
  const auto& pages = v.as_array()[0].as_array();
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].find("page_number")->as_double(), static_cast<double>(i + 1));
    EXPECT_FALSE(pages[i].find("formatted_segments")->as_array().empty());
  }
  EXPECT_EQ(platform::json::to_compact(v.as_array()[1]), R"({"title":"Embedded Title","author":null,"total_pages":3})");

  EXPECT_EQ(inv.failure("parse_pdf", R"({"filePath":)" + json_text((dir / "none.pdf").string()) + "}")
                .rfind("\"Failed to extract text from PDF: ", 0),
            0u);
}

TEST(PdfInvoke, ImportPdfDirectoryAnswersEveryPdfInPathOrder) {
  Invoker inv;
  TempDir dir;
  testing_support::write_file(dir / "b.pdf", textpdf::paper("Protein Folding Pathways Observed by Force", 2, 1));
  testing_support::write_file(dir / "a.pdf", textpdf::paper(kTitle, 1, 0));
  auto v = inv.answer("import_pdf_directory",
                      R"({"directoryPath":)" + json_text(dir.path().string()) + R"(,"documentIdPrefix":"doc"})");
  const auto& docs = v.as_array();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].find("document_id")->as_string(), "doc-0");
  EXPECT_EQ(docs[0].find("file_path")->as_string(), (dir / "a.pdf").string());
  EXPECT_EQ(docs[0].find("title")->as_string(), "a");
  EXPECT_TRUE(docs[0].find("abstract")->is_null());
  EXPECT_EQ(docs[1].find("document_id")->as_string(), "doc-1");
  EXPECT_EQ(docs[1].find("total_pages")->as_double(), 2.0);
  const auto& chunks = docs[1].find("chunks")->as_array();
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks[0].find("id")->as_string(), "chunk-doc-1-1-0");

  EXPECT_EQ(inv.failure("import_pdf_directory", R"({"directoryPath":)" + json_text((dir / "a.pdf").string()) +
                                                    R"(,"documentIdPrefix":"doc"})"),
            "\"Path is not a directory\"\n");
}

TEST(PdfInvoke, DebugSearchListsPositionsInTheDocumentsCase) {
  Invoker inv;
  TempDir dir;
  const fs::path pdf = dir / "paper.pdf";
  testing_support::write_file(pdf, textpdf::paper(kTitle, 1, 1));
  const std::string file = R"({"filePath":)" + json_text(pdf.string());
  auto v = inv.answer("debug_search_pdf_text", file + R"(,"searchTerm":"GRAPHENE"})");
  ASSERT_EQ(v.as_array().size(), 1u);
  EXPECT_EQ(v.as_array()[0].as_string().rfind("Position 0: ...Graphene Quantum Dots for Deep", 0), 0u)
      << v.as_array()[0].as_string();

  EXPECT_EQ(inv.failure("debug_search_pdf_text", file + R"(,"searchTerm":""})"), "\"Search term is empty\"\n");
}

TEST(PdfInvoke, ReadPdfTextForDocumentImport) {
  Invoker inv;
  TempDir dir;
  const fs::path pdf = dir / "paper.PDF";
  testing_support::write_file(pdf, textpdf::paper_with_running_head(kTitle, "Journal of Example Studies 12 (2024) 1-9"));
  auto v = inv.answer("read_pdf_text_for_document_import", R"({"path":)" + json_text(" " + pdf.string() + " ") + "}");
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"pages", "structuredPages", "warnings", "pageCount", "suggestedTitle",
                                            "suggestedAuthor", "suggestedDate", "images", "tables", "formulas"}));
  EXPECT_EQ(v.find("pageCount")->as_double(), 4.0);
  const auto& pages = v.find("pages")->as_array();
  const auto& structured = v.find("structuredPages")->as_array();
  ASSERT_EQ(pages.size(), 4u);
  ASSERT_EQ(structured.size(), 4u);
  // The running head leaves pages 2 to 4; page 1 keeps every line.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pages[i].as_string().find("Journal of Example Studies") != std::string::npos, i == 0) << i;
    EXPECT_NE(structured[i].find("text")->as_string().find("Journal of Example Studies"), std::string::npos);
  }
  EXPECT_EQ(v.find("suggestedTitle")->as_string(), kTitle);
  // An affiliation is no byline: no author rather than a wrong one.
  EXPECT_TRUE(v.find("suggestedAuthor")->is_null());
  EXPECT_NE(pages[0].as_string().find(kTitle), std::string::npos) << pages[0].as_string();
  EXPECT_TRUE(v.find("suggestedDate")->is_null());
  EXPECT_TRUE(v.find("images")->as_array().empty());

  testing_support::write_file(dir / "paper.pdfx", textpdf::paper(kTitle, 1, 0));
  EXPECT_EQ(inv.failure("read_pdf_text_for_document_import", R"({"path":)" + json_text((dir / "paper.pdfx").string()) + "}"),
            "\"Please choose a .pdf file.\"\n");
}

TEST(PdfInvoke, AnImageOnlyPdfWithoutOcrIsRefusedUnlessItsPictureIsKept) {
  Invoker inv;
  TempDir dir;
  const fs::path pdf = dir / "scan.pdf";
  const std::string image = testing_support::pdf_stream(
      std::string(64, '\x80'), 0, " /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8");
  testing_support::write_file(pdf, testing_support::one_page_pdf("q 400 0 0 600 100 100 cm /Im1 Do Q",
                                                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                                                 {image}, "/XObject << /Im1 6 0 R >>"));
  const std::string path = R"({"path":)" + json_text(pdf.string());
  EXPECT_EQ(inv.failure("read_pdf_text_for_document_import", path + "}", "VORELLE_PDF_OCR=off"),
            "\"No readable text or images were found in this PDF.\"\n");
  // With a document to receive it, the picture comes back as a crop of the
  // rendered page (when PDFium is there to render it), and that is enough.
  const std::string with_id = path + R"(,"documentId":"doc-1"})";
  if (!pdf_import::paths::resolve_pdfium_lib()) {
    EXPECT_EQ(inv.failure("read_pdf_text_for_document_import", with_id, "VORELLE_PDF_OCR=off"),
              "\"No readable text or images were found in this PDF.\"\n");
    return;
  }
  auto r = inv.run("read_pdf_text_for_document_import", with_id, "VORELLE_PDF_OCR=off");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto v = platform::json::parse(r.out);
  ASSERT_TRUE(v.ok()) << r.out;
  EXPECT_EQ(v.value().find("warnings")->as_array().front().as_string(), "No readable editable text was found in this PDF.");
  const auto& images = v.value().find("images")->as_array();
  ASSERT_EQ(images.size(), 1u) << r.out;
  EXPECT_EQ(images[0].find("relativePath")->as_string(), "assets/pdf_render_p1_1.png");
}

}  // namespace
