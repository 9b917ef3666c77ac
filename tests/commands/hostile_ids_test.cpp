// Ids and names from a caller that must never become paths as they are: a
// NUL to every command that takes an id, and other hostile ids to the asset
// store and the imports, all sent to one `serve --stdio`. Each is answered
// with a clear error (no call stalls the ones behind it), the server goes
// on answering, and nothing is made outside the data folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sh_quote;

std::string quoted(const std::string& s) { return platform::json::to_compact(platform::json::Value(s)); }

struct Call {
  std::string cmd;
  std::string args;
  std::string answer;  // the answer's line after {"id":N,
};

TEST(HostileIds, EveryCommandThatTakesAnIdAnswersAndTheServerGoesOn) {
  testing_support::TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path papers = tmp / "papers";
  fs::create_directories(papers);
  const std::string nul = "\"a\\u0000b\"";
  const std::string file = quoted((tmp / "in.file").string());
  const std::string invalid_id = "\"error\":\"Invalid document id\"}";
  const std::string invalid_prefix = "\"error\":\"Invalid document id prefix\"}";

  std::vector<Call> calls = {
      {"list_document_assets", "{\"documentId\":" + nul + "}", invalid_id},
      {"save_document_asset", "{\"documentId\":" + nul + ",\"sourcePath\":" + file + "}", invalid_id},
      {"save_document_asset_base64", "{\"documentId\":" + nul + ",\"requestedName\":\"a.png\",\"base64Data\":\"AA==\"}",
       invalid_id},
      {"delete_document_asset", "{\"documentId\":" + nul + ",\"relativePath\":\"assets/a.png\"}", invalid_id},
      {"read_document_asset_as_base64", "{\"documentId\":" + nul + ",\"relativePath\":\"assets/a.png\"}", invalid_id},
      {"copy_document_asset_image_to_clipboard", "{\"documentId\":" + nul + ",\"relativePath\":\"assets/a.png\"}",
       invalid_id},
      {"read_docx_from_path", "{\"path\":" + file + ",\"documentId\":" + nul + "}", invalid_id},
      {"read_pdf_text_for_document_import", "{\"path\":" + file + ",\"documentId\":" + nul + "}", invalid_id},
      {"write_docx_to_path",
       "{\"path\":" + quoted((tmp / "out.docx").string()) + ",\"documentId\":" + nul +
           ",\"blocks\":[{\"type\":\"paragraph\",\"runs\":[{\"text\":\"x\"}]}]}",
       invalid_id},
      {"compile_latex", "{\"source\":\"x\",\"documentId\":" + nul + "}",
       "\"ok\":{\"status\":\"Err\",\"message\":\"Failed to copy document images: Invalid document id\"}}"},
      {"list_library_document_figures", "{\"libraryName\":\"lib\",\"documentId\":" + nul + "}", "\"ok\":[]}"},
      {"read_library_figure_base64", "{\"libraryName\":\"lib\",\"documentId\":" + nul + ",\"figureId\":\"p1-0\"}",
       "\"error\":\"Invalid parameters\"}"},
      {"import_pdf_directory", "{\"directoryPath\":" + quoted(papers.string()) + ",\"documentIdPrefix\":" + nul + "}",
       invalid_prefix},
      {"import_pdf_directory_complete",
       "{\"directoryPath\":" + quoted(papers.string()) + ",\"documentIdPrefix\":" + nul + ",\"libraryName\":\"lib\"}",
       invalid_prefix},
      {"start_background_import",
       "{\"taskId\":\"t1\",\"directoryPath\":" + quoted(papers.string()) + ",\"documentIdPrefix\":" + nul + "}",
       invalid_prefix},
      {"start_background_import_folder_new_pdfs",
       "{\"taskId\":\"t2\",\"libraryName\":\"lib\",\"documentIdPrefix\":" + nul + "}", invalid_prefix},
      {"create_paper_library", "{\"libraryName\":" + nul + "}",
       "\"error\":\"Invalid library name for path: a\\u0000b\"}"},
  };
  // Other ids that would lead out of a document's own folder, or look like
  // another name; as a prefix "." is harmless (its ids are ".-0", ...).
  const struct {
    std::string json;
    bool prefix_refused;
  } hostile[] = {
      {"\".\"", false},          {"\"..\"", true},  {"\"../x\"", true},
      {"\"/etc/x\"", true},      {"\"a/b\"", true}, {"\"a\\\\b\"", true},
      {"\"a\\u202eb\"", true},   {"\"a\\tb\"", true},
      {quoted(std::string(256, 'x')), true},
  };
  for (const auto& h : hostile) {
    calls.push_back({"save_document_asset_base64",
                     "{\"documentId\":" + h.json + ",\"requestedName\":\"a.png\",\"base64Data\":\"AA==\"}", invalid_id});
    if (h.prefix_refused)
      calls.push_back({"import_pdf_directory_complete",
                       "{\"directoryPath\":" + quoted(papers.string()) + ",\"documentIdPrefix\":" + h.json +
                           ",\"libraryName\":\"lib\"}",
                       invalid_prefix});
  }
  // The server still answers.
  calls.push_back({"list_document_assets", "{\"documentId\":\"fine\"}", "\"ok\":[]}"});

  testing_support::Child server("exec env XDG_CONFIG_HOME=" + sh_quote(home.string()) + " " + VORELLE_TEST_BIN +
                                " serve --stdio");
  std::string requests;
  for (std::size_t i = 0; i < calls.size(); ++i)
    requests += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"" + calls[i].cmd + "\",\"args\":" + calls[i].args + "}\n";
  server.write(requests);
  // Answers (and the events of the first start among them) until every
  // call has its answer.
  std::map<std::string, std::string> by_id;
  std::size_t start = 0, lines = 0;
  while (by_id.size() < calls.size()) {
    ASSERT_TRUE(server.wait_for_out_lines(lines + 1, std::chrono::seconds(120)))
        << "answered " << server.out() << "\nstandard error:\n" << server.err();
    for (std::size_t nl; (nl = server.out().find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
      const std::string line = server.out().substr(start, nl - start);
      const std::size_t comma = line.find(',');
      if (line.rfind("{\"id\":", 0) == 0 && comma != std::string::npos) by_id[line.substr(6, comma - 6)] = line.substr(comma + 1);
    }
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(by_id[std::to_string(i)], calls[i].answer) << calls[i].cmd << " " << calls[i].args;
  }
  server.finish();

  // Nothing was made from any of them: no asset folder (the first start's
  // demo document has one, under its UUID), no library.
  const fs::path data = home / "Vorelle";
  if (fs::exists(data / "assets" / "images")) {
    for (const auto& e : fs::directory_iterator(data / "assets" / "images")) {
      const std::string name = e.path().filename();
      EXPECT_TRUE(name.size() == 36 && std::count(name.begin(), name.end(), '-') == 4) << name;
    }
  }
  EXPECT_FALSE(fs::exists(data / "assets" / "x"));
  EXPECT_FALSE(fs::exists(data / "vector_db_lib.sqlite"));
  EXPECT_TRUE(fs::is_empty(papers));
}

}  // namespace
