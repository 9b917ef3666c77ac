// A first start of the real executable with a fresh data folder: what it
// seeds, what the front end is told, and what a start after the user
// deleted the template libraries does.

#include <gtest/gtest.h>

#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::write_file;

struct Install {
  testing_support::TempDir tmp;
  fs::path data() const { return tmp / "Vorelle"; }
  fs::path templates() const { return tmp / "shipped"; }
  Install() {
    for (const char* lib : {"template-chemistry", "template-materials"}) {
      write_file(templates() / lib / "paper.pdf", "%PDF-1.4\n");
    }
    write_file(templates() / "template-chemistry/demo-paper.pdf", "%PDF-1.4\n");
    write_file(templates() / "documents/Demo.txt", "\\section{Hello}\n\\includegraphics{assets/fig.png}\n");
    write_file(templates() / "documents/assets/fig.png", "PNG");
    write_file(templates() / "library_metadata/template-chemistry/domain_labels.json", R"({"labels":["c"],"ts":9})");
    fs::create_directories(tmp / "cwd");
  }
  testing_support::RunResult invoke(const std::string& name, const std::string& args = "{}") const {
    return run_command("cd " + sh_quote((tmp / "cwd").string()) + " && env XDG_CONFIG_HOME=" +
                       sh_quote(tmp.path().string()) + " VORELLE_TEMPLATES_ROOT=" + sh_quote(templates().string()) +
                       " " + VORELLE_TEST_BIN + " invoke --events=json " + name + " " + sh_quote(args));
  }
};

TEST(FirstStart, SeedsAndTellsTheFrontEndOnce) {
  Install in;
  auto r = in.invoke("get_pending_cold_start_imports");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string list = "[{\"name\":\"template-chemistry\",\"directory_path\":\"" +
                           (in.data() / "templates/template-chemistry").string() +
                           "\"},{\"name\":\"template-materials\",\"directory_path\":\"" +
                           (in.data() / "templates/template-materials").string() + "\"}]";
  EXPECT_EQ(r.out, list + "\n");
  EXPECT_NE(r.err.find("{\"event\":\"cold-start-import\",\"payload\":" + list + "}\n"), std::string::npos) << r.err;

  r = in.invoke("get_pending_cold_start_imports");
  EXPECT_EQ(r.out, "[]\n") << r.err;
  EXPECT_EQ(r.err.find("cold-start-import"), std::string::npos);
  EXPECT_EQ(in.invoke("get_selected_paper_libraries").out, "[\"template-chemistry\",\"template-materials\"]\n");
  EXPECT_EQ(read_file(in.data() / "libraries/template-chemistry/domain_labels.json"), R"({"labels":["c"],"ts":9})");

  auto docs = platform::json::parse(in.invoke("list_documents").out);
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->as_array().size(), 1u);
  const platform::json::Value& demo = docs->as_array()[0];
  EXPECT_EQ(demo.find("title")->as_string(), "Demo");
  EXPECT_EQ(read_file(in.data() / "assets/images" / demo.find("id")->as_string() / "fig.png"), "PNG");
}

TEST(FirstStart, DeletedTemplatesStayAway) {
  Install in;
  ASSERT_EQ(in.invoke("resume_first_run_seeding").status, 0);
  for (const char* lib : {"template-chemistry", "template-materials"}) {
    auto r = in.invoke("delete_paper_library", std::string("{\"libraryName\":\"") + lib + "\"}");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  auto r = in.invoke("resume_first_run_seeding");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_NE(r.err.find("[cold_start] skip template library reseed (user previously removed all libraries)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(in.invoke("list_paper_libraries").out, "[]\n");
}

}  // namespace
