// The preview PDF cache and the LaTeX and PDF file writes, through the
// command table.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "command_call.h"
#include "latex/preview_files.h"
#include "platform/json.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
namespace pv = commands::latex::preview_files;
using testing_support::call_fails;
using testing_support::call_ok;

std::string q(const fs::path& p) { return platform::json::to_compact(platform::json::Value(p.string())); }

class PreviewFiles : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path() / "data"); }
  fs::path cache() const { return tmp_.path() / "data" / "preview-pdf-cache"; }
  testing_support::TempDir tmp_;
};

TEST_F(PreviewFiles, CacheFileNames) {
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("doc/1 x")), "doc_1_x.pdf");
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("doc 1/x")), "doc_1_x.pdf");
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("é-Z9_")), "_-Z9_.pdf") << "one _ per character";
  EXPECT_EQ(pv::preview_pdf_file_name(std::string("")), "anon-" + std::to_string(::getpid()) + ".pdf");
  EXPECT_EQ(pv::preview_pdf_file_name(std::nullopt), "anon-" + std::to_string(::getpid()) + ".pdf");
}

TEST_F(PreviewFiles, PersistReplacesTheDocumentsFile) {
  auto first = pv::persist_preview_pdf(std::string("d1"), "one");
  auto second = pv::persist_preview_pdf(std::string("d1"), "two!");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, cache() / "d1.pdf");
  EXPECT_EQ(testing_support::read_file(*second), "two!");
  EXPECT_EQ(std::distance(fs::directory_iterator(cache()), fs::directory_iterator()), 1);
}

TEST_F(PreviewFiles, ReadAndCopyAcceptOnlyCachedPdfs) {
  const fs::path pdf = *pv::persist_preview_pdf(std::string("d"), std::string("%P\0\xff", 4));
  EXPECT_EQ(call_ok("read_preview_pdf_bytes", "{\"path\":" + q(pdf) + "}"), "[37,80,0,255]");
  // Through ".." inside the cache, still the same file.
  EXPECT_EQ(call_ok("read_preview_pdf_bytes", "{\"path\":" + q(cache() / ".." / "preview-pdf-cache" / "d.pdf") + "}"),
            "[37,80,0,255]");

  testing_support::write_file(tmp_.path() / "outside.pdf", "x");
  testing_support::write_file(cache() / "upper.PDF", "x");
  fs::create_symlink(tmp_.path() / "outside.pdf", cache() / "link.pdf");
  struct Case {
    fs::path path;
    const char* error;
  } cases[] = {
      {tmp_.path() / "outside.pdf", "Preview PDF path outside cache dir"},
      {cache() / ".." / ".." / "outside.pdf", "Preview PDF path outside cache dir"},
      {cache() / "link.pdf", "Preview PDF path outside cache dir"},
      {cache() / "upper.PDF", "Preview PDF path must end with .pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_fails("read_preview_pdf_bytes", "{\"path\":" + q(c.path) + "}"), c.error) << c.path;
  }
  EXPECT_TRUE(call_fails("read_preview_pdf_bytes", "{\"path\":" + q(cache() / "none.pdf") + "}")
                  .starts_with("Invalid preview PDF path: "));

  const fs::path dest = tmp_.path() / "out" / "copy.pdf";
  fs::create_directories(dest.parent_path());
  EXPECT_EQ(call_ok("copy_preview_pdf_to_path", "{\"srcPath\":" + q(pdf) + ",\"destPath\":" + q(dest) + "}"), "null");
  EXPECT_EQ(testing_support::read_file(dest), std::string("%P\0\xff", 4));
  EXPECT_EQ(call_fails("copy_preview_pdf_to_path", "{\"srcPath\":" + q(pdf) + ",\"destPath\":\"rel.pdf\"}"),
            "Export path must be absolute");
}

TEST_F(PreviewFiles, WriteLatex) {
  const fs::path target = tmp_.path() / "a.TEX";
  EXPECT_EQ(call_ok("write_latex_to_path", "{\"path\":" + q(target) + ",\"source\":\"\\\\x\"}"), "null");
  EXPECT_EQ(testing_support::read_file(target), "\\x");
  EXPECT_EQ(call_fails("write_latex_to_path", "{\"path\":\"a.txt\",\"source\":\"x\"}"),
            "Export path must be absolute");
  EXPECT_EQ(call_fails("write_latex_to_path", "{\"path\":" + q(tmp_.path() / "a.txt") + ",\"source\":\"x\"}"),
            "LaTeX export path must end with .tex");
  EXPECT_EQ(call_fails("write_latex_to_path", "{\"path\":" + q(tmp_.path() / "b.tex") + ",\"source\":\" \\n \"}"),
            "No content to export");
  EXPECT_FALSE(fs::exists(tmp_.path() / "b.tex"));
}

TEST_F(PreviewFiles, WritePdf) {
  const fs::path target = tmp_.path() / "out.bin";
  EXPECT_EQ(call_ok("write_pdf_to_path", "{\"path\":" + q(target) + ",\"pdfBase64\":\"JVBERg==\"}"), "null");
  EXPECT_EQ(testing_support::read_file(target), "%PDF");
  EXPECT_TRUE(call_fails("write_pdf_to_path", "{\"path\":" + q(target) + ",\"pdfBase64\":\"JVBERg\"}")
                  .starts_with("Invalid PDF base64: "));
  EXPECT_TRUE(call_fails("write_pdf_to_path", "{\"path\":" + q(tmp_.path() / "no" / "x.pdf") + ",\"pdfBase64\":\"\"}")
                  .starts_with("Failed to resolve path"));
}

}  // namespace
