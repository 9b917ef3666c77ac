// A first start of the real executable with a fresh data folder: what it
// seeds, what the front end is told, and what a start after the user
// deleted the template libraries does.

#include <gtest/gtest.h>

#include "install.h"

namespace {

using ctest_support::Install;
using testing_support::read_file;

TEST(FirstStart, SeedsAndTellsTheFrontEndOnce) {
  Install in;
  auto r = in.invoke("get_pending_cold_start_imports");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string list = in.pending_list();
  EXPECT_EQ(r.out, list + "\n");
  EXPECT_NE(r.err.find("{\"event\":\"cold-start-import\",\"payload\":" + list + "}\n"), std::string::npos) << r.err;

  r = in.invoke("get_pending_cold_start_imports");
  EXPECT_EQ(r.out, "[]\n") << r.err;
  EXPECT_EQ(r.err.find("cold-start-import"), std::string::npos);
  EXPECT_EQ(read_file(in.data() / "libraries/template-chemistry/domain_labels.json"), R"({"labels":["c"],"ts":9})");
  ctest_support::expect_seeded(in);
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
