// The library figure commands over a document's figure folder, and the
// import's figure step end to end through the executable.

#include "library/figures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "command_call.h"
#include "library_support.h"
#include "text_pdf.h"
#include "figure_pdf.h"
#include "platform/base64.h"
#include "platform/json.h"
#include "test_support.h"
#include "utils/pdf_figures.h"
#include "vector_db/support.h"
#include "app/data_dir.h"

namespace {

namespace fs = std::filesystem;
namespace pf = utils::pdf_figures;
using testing_support::call_fails;
using testing_support::call_ok;
using testing_support::sh_quote;
using testing_support::TempDir;

// Returns the string as a complete JSON literal, quotes and escapes included, so the tests can
// splice it into arguments and expected answers alike. A path or an id such as a\b then needs no
// escaping by hand.
std::string json_text(const std::string& s) {
  std::string out;
  platform::json::write_string(out, s);
  return out;
}

class LibraryFigures : public ::testing::Test {
 protected:
  // Points the app data directory at a fresh temporary folder, then lays out one document whose
  // four manifest entries differ in one respect each: a normal figure, one without a size, one
  // with no file on disk and one whose path leaves the folder. The tests below depend on exactly
  // this mix.
  void SetUp() override {
    app::set_app_data_dir(tmp_.path());
    folder_ = tmp_.path() / "libraries" / "figs" / "figures" / "doc-1";
    fs::create_directories(folder_);
    pf::Manifest m;
    m.document_id = "doc-1";
    m.figures.push_back({"p1-0", 1, "p1-0.png", 4, 3, "image/png"});
    m.figures.push_back({"p2-1", 2, "p2-1.png", std::nullopt, std::nullopt, "image/png"});
    m.figures.push_back({"p2-2", 2, "p2-2.png", 5, 5, "image/png"});        // its file is missing
    m.figures.push_back({"out", 3, "../outside.png", 1, 1, "image/png"});  // a file beside the folder
    testing_support::write_file(folder_ / "manifest.json", pf::manifest_json(m));
    // The bytes need not form a real image, since the read command is expected to return them
    // unchanged in base64.
    testing_support::write_file(folder_ / "p1-0.png", "\x89PNG one");
    testing_support::write_file(folder_ / "p2-1.png", "\x89PNG two");
    // This file has to exist. Otherwise the read of "out" could fail because nothing is there, and
    // would not show that the path itself is refused.
    testing_support::write_file(folder_.parent_path() / "outside.png", "outside");
  }
  // An empty fig leaves out the figureId key altogether, which suits the list command; an empty
  // figure id therefore cannot be sent through this helper.
  static std::string args(const std::string& lib, const std::string& doc, const std::string& fig = "") {
    std::string a = "{\"libraryName\":" + json_text(lib) + ",\"documentId\":" + json_text(doc);
    if (!fig.empty()) a += ",\"figureId\":" + json_text(fig);
    return a + "}";
  }
  TempDir tmp_;
  fs::path folder_;
};

// Compares the whole answer as text, so key order counts too. Of the four entries p2-2 is dropped
// because its file is absent, p2-1 carries no width or height keys because its manifest entry has
// none, and "out" is listed with its path joined but not normalised.
TEST_F(LibraryFigures, ListsRegularFilesInManifestOrder) {
  const std::string f = folder_.string();
  EXPECT_EQ(call_ok("list_library_document_figures", args("figs", "doc-1")),
            R"([{"id":"p1-0","page":1,"file":"p1-0.png","mime":"image/png","width":4,"height":3,"file_path":)" +
                json_text(f + "/p1-0.png") +
                R"(},{"id":"p2-1","page":2,"file":"p2-1.png","mime":"image/png","file_path":)" +
                json_text(f + "/p2-1.png") +
                R"(},{"id":"out","page":3,"file":"../outside.png","mime":"image/png","width":1,"height":1,"file_path":)" +
                json_text(f + "/../outside.png") + "}]");
}

TEST_F(LibraryFigures, ListAnswersEmptyOrTheReaderError) {
  // Blank names, separators, ".." and an unknown document all answer an empty list, not an error.
  for (const auto& [lib, doc] : std::vector<std::pair<std::string, std::string>>{
           {"  ", "doc-1"}, {"figs", " "}, {"figs", "a/b"}, {"figs", "a\\b"}, {"figs", ".."}, {"figs", "doc-2"}})
    EXPECT_EQ(call_ok("list_library_document_figures", args(lib, doc)), "[]") << lib << "|" << doc;
  // Only a manifest that exists but cannot be read makes the list fail. The entry has an id and
  // nothing else, so the reader stops at page; rfind from position 0 tests for a prefix and leaves
  // the rest of the message open.
  testing_support::write_file(folder_ / "manifest.json", R"({"version":1,"document_id":"d","figures":[{"id":"x"}]})");
  const std::string e = call_fails("list_library_document_figures", args("figs", "doc-1"));
  EXPECT_EQ(e.rfind("missing field `page`", 0), 0u) << e;
}

TEST_F(LibraryFigures, ReadChecksInOrder) {
  struct Case {
    std::string lib, doc, fig;
    std::string error;
  };
  // Each row gets past the checks of the rows before it that concern other faults. "..p1-0" is
  // refused for its dots even without a separator, " p1-0" and "P1-0" show that ids are matched
  // without trimming or case folding, and "out" is found in the manifest, so only its path can
  // stop it.
  const Case cases[] = {
      {"figs", " ", "p1-0", "Invalid parameters"},
      {" ", "doc-1", "p1-0", "Invalid parameters"},
      {"figs", "a/b", "p1-0", "Invalid parameters"},
      {"figs", "doc-1", "a/b", "Invalid figure id"},
      {"figs", "doc-1", "a\\b", "Invalid figure id"},
      {"figs", "doc-1", "..p1-0", "Invalid figure id"},
      {"figs", "doc-2", "p1-0", "No figures for this document"},
      {"figs", "doc-1", " p1-0", "Figure not found"},
      {"figs", "doc-1", "P1-0", "Figure not found"},
      {"figs", "doc-1", "out", "Invalid figure path"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call_fails("read_library_figure_base64", args(c.lib, c.doc, c.fig)), c.error)
        << c.lib << "|" << c.doc << "|" << c.fig;
  EXPECT_EQ(call_ok("read_library_figure_base64", args("figs", "doc-1", "p1-0")),
            json_text(platform::base64::encode("\x89PNG one")));
  // A listed file that is gone: the file system's text.
  const std::string gone = call_fails("read_library_figure_base64", args("figs", "doc-1", "p2-2"));
  EXPECT_NE(gone.find("No such file or directory"), std::string::npos) << gone;
}

// ------------------------------------------------------------ the import's figure step

#define REQUIRE_TOKENIZER()                                                       \
  if (!fs::exists(fs::path(VORELLE_SOURCE_DIR) / "resources" / "tokenizer.json")) \
  GTEST_SKIP() << "resources/tokenizer.json is missing (scripts/setup makes it)"

// A text paper of three pages given, by an incremental update, a 60 x 60
// logo on every page and one figure per page: a JPEG, a Flate RGB image and
// a Group 4 fax.
std::string paper_with_figures() {
  std::string pdf = textpdf::paper("Embedded Raster Figures in Scholarly Papers", 7, 2);
  // The last startxref holds the offset of the existing cross-reference table. Adding 10 skips the
  // nine letters and the line end, and stoul stops after the digits.
  const std::size_t prev = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
  // Objects 1 to 10 are taken, so the new images become 11 to 14.
  const int first_new = 4 + 2 * 3 + 1;  // after the catalog, tree, fonts and three pages with contents
  std::vector<std::uint8_t> black(320 * 240, 0);
  // Draws a one-pixel diagonal, which stays inside the 320-pixel rows because y ends at 239.
  for (int y = 0; y < 240; ++y) black[y * 320 + y] = 1;
  // Order matters: the first image is the logo shared by all pages, and the next three belong to
  // pages one to three.
  const std::vector<std::string> images = {
      testing_support::image_object(60, 60, "/ColorSpace /DeviceGray", std::string(3600, '\x40')),
      testing_support::image_object(400, 300, "/ColorSpace /DeviceRGB /Filter /DCTDecode",
                                    testing_support::solid_jpeg(400, 300, 3, 90)),
      testing_support::flate_rgb_image(300, 200),
      testing_support::image_object(320, 240, "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 >>",
                                    testing_support::make_fax(320, 240, black, true)),
  };
  std::vector<std::pair<int, std::string>> updated;
  for (int i = 0; i < 4; ++i) updated.emplace_back(first_new + i, images[i]);
  // Reusing a page's object number replaces that page while its old content stream stays in use.
  // For page = 1 this writes object 7 with /Fig 13 and /Contents 8.
  for (int page = 0; page < 3; ++page)
    updated.emplace_back(5 + 2 * page,
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 "
                         "0 R >> /XObject << /Logo " +
                             std::to_string(first_new) + " 0 R /Fig " + std::to_string(first_new + 1 + page) +
                             " 0 R >> >> /Contents " + std::to_string(6 + 2 * page) + " 0 R >>");
  std::string xref = "xref\n";
  std::vector<std::size_t> offsets;
  for (const auto& [num, body] : updated) {
    // Taken before the append, so the offset points at the object's own "N 0 obj" line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t at = pdf.size();
  // The numbers 11 to 14, 5, 7 and 9 are not one run, so each object gets a subsection of its own.
  // The entry after the "11 1" line must be exactly 20 bytes, which is why a space precedes its
  // newline.
  for (std::size_t i = 0; i < updated.size(); ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", updated[i].first, offsets[i]);
    xref += line;
  }
  // /Size is the highest object number plus one, here 15, and /Prev leads readers to the old table
  // for the objects left untouched.
  pdf += xref + "trailer\n<< /Size " + std::to_string(first_new + 4) + " /Root 1 0 R /Prev " + std::to_string(prev) +
         " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  return pdf;
}

TEST(LibraryFigureImport, ImportWritesFiguresThatTheCommandsServe) {
  // GTEST_SKIP returns from the enclosing function, so this has to stand in the test body itself.
  REQUIRE_TOKENIZER();
  TempDir home, folder;
  testing_support::write_file(folder / "paper.pdf", paper_with_figures());
  libtest::set_mtime_from_now(folder / "paper.pdf", std::chrono::hours(-1));
  // The commands run in a child process, which finds its data directory through this variable; a
  // directory set inside the test process would not reach it.
  const std::string env = "env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " OPENALEX_API_KEY= ";
  auto invoke = [&](const std::string& name, const std::string& args) {
    return testing_support::run_command("timeout 300 " + env + VORELLE_TEST_BIN + " invoke " + name + " " +
                                        sh_quote(args));
  };
  auto r = invoke("import_pdf_directory_complete", R"({"directoryPath":)" + json_text(folder.path().string()) +
                                                       R"(,"documentIdPrefix":"doc","libraryName":"figs"})");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto answer = platform::json::parse(r.out);
  // Guards the indexing of the first element below.
  ASSERT_TRUE(answer.ok() && answer->as_array().size() == 1) << r.out;
  const std::string id = answer->as_array()[0].find("document_id")->as_string();

  const fs::path figures = home / "Vorelle" / "libraries" / "figs" / "figures" / id;
  auto m = pf::load_manifest(figures / "manifest.json");
  ASSERT_TRUE(m.ok()) << m.error() << "\n" << r.err;
  std::vector<std::string> ids;
  for (const auto& f : m.value().figures) ids.push_back(f.id);
  // Ids join the page, counted from 1, with an index that runs on through the document from 0. The
  // logo, though on every page, yields no figure and uses up no index.
  EXPECT_EQ(ids, (std::vector<std::string>{"p1-0", "p2-1", "p3-2"}));
  EXPECT_NE(testing_support::read_file(home / "Vorelle" / "logs" / "app.log")
                .find("[figures] " + id + " extracted 3 image(s)"),
            std::string::npos);

  // Left without its closing brace so that each call can add further fields or just close it.
  const std::string doc_args = R"({"libraryName":"figs","documentId":)" + json_text(id);
  auto listed = invoke("list_library_document_figures", doc_args + "}");
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find(json_text((figures / "p3-2.png").string())), std::string::npos) << listed.out;
  auto read = invoke("read_library_figure_base64", doc_args + R"(,"figureId":"p1-0"})");
  ASSERT_EQ(read.status, 0) << read.out;
  // The answer is a JSON string that opens with the PNG signature in base64. Page one's figure
  // went in as a JPEG, so this also shows that it was stored as PNG.
  EXPECT_EQ(read.out.rfind("\"iVBORw0KGgo", 0), 0u) << read.out.substr(0, 40);
  auto bad = invoke("read_library_figure_base64", doc_args + R"(,"figureId":"a/b"})");
  // A failing command exits with 1 and prints its message as a JSON string on standard output.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "\"Invalid figure id\"\n");

  // Comes last because it deletes the folder that the list and read calls above need.
  auto removed = invoke("remove_library_document", doc_args + "}");
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_FALSE(fs::exists(figures));
}

}  // namespace
