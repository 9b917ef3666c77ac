// The scholarly commands through the real executable: the proxy address from
// the environment, and paper addresses on this machine refused in a real
// run, where no test seam admits them.

#include <gtest/gtest.h>

#include <filesystem>

#include "loopback_server.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

testing_support::RunResult invoke(const TempDir& home, const std::string& env, const std::string& name,
                                  const std::string& args) {
  // The time limit only turns a hang into a failure; no test waits for it.
  return run_command("timeout 300 env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " + env + " " +
                     VORELLE_TEST_BIN + " invoke " + name + " " + sh_quote(args));
}

TEST(ScholarlyInvoke, SearchGoesToTheProxyNamedByTheEnvironment) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::json(200, R"({"results":[{"id":"W1","title":"Cells","best_oa_location":{"pdf_url":"https://x.example/c.pdf"}}]})");
  });
  TempDir home;
  auto r = invoke(home, "VORELLE_OPENALEX_SEARCH_URL=" + server.base_url() + "/api/openalex/search",
                  "search_openalex_oa_works", R"({"query":" cells ","perPage":500})");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[{\"id\":\"W1\",\"doi\":null,\"title\":\"Cells\",\"abstract\":null,\"citedByCount\":null,\"journal\":null,"
            "\"pdfUrl\":\"https://x.example/c.pdf\",\"pdfUrls\":[\"https://x.example/c.pdf\"],\"publicationYear\":null,"
            "\"authors\":[],\"volume\":null,\"pages\":null}]\n");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/openalex/search");
  EXPECT_EQ(server.requests()[0].body, "{\"query\":\"cells\",\"perPage\":50}");
}

TEST(ScholarlyInvoke, LocalAndPrivatePaperAddressesAreRefused) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, "%PDF-1.4 " + std::string(200, 'x') + " %%EOF"); });
  TempDir home;
  auto dir = invoke(home, "", "ensure_library_web_download_dir", R"({"libraryName":"papers"})");
  EXPECT_EQ(dir.status, 0) << dir.err;
  const fs::path folder = home.path() / "Vorelle" / "libraries" / "papers" / "web_downloads";
  EXPECT_EQ(dir.out, "\"" + folder.string() + "\"\n");
  EXPECT_TRUE(fs::is_directory(folder));

  auto r = invoke(home, "", "download_pdfs_to_library",
                  R"({"libraryName":"papers","items":[{"url":")" + server.base_url() +
                      R"(/a.pdf"},{"url":"http://10.0.0.1/a.pdf"}]})");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string refused = "\"error\":\"All 1 OA URL failed; last error: Local or private PDF addresses are not allowed\"";
  EXPECT_EQ(r.out, "{\"downloadDir\":\"" + folder.string() + "\",\"items\":[{\"url\":\"" + server.base_url() +
                       "/a.pdf\",\"path\":null," + refused + "},{\"url\":\"http://10.0.0.1/a.pdf\",\"path\":null," +
                       refused + "}]}\n");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
