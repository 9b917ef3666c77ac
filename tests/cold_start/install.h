#pragma once
// An installation for tests of the real executable: a shipped templates
// folder with two template libraries (several files of different sizes, one
// in a sub-folder), the demo document with its picture and the demo
// library's metadata, and a data folder of its own that starts empty.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/json.h"
#include "test_support.h"

namespace ctest_support {

namespace fs = std::filesystem;

inline constexpr const char* kDemoPicture = "PNG picture of the demo";

struct Install {
  testing_support::TempDir tmp;
  fs::path data() const { return tmp / "Vorelle"; }
  fs::path templates() const { return tmp / "shipped"; }

  Install() {
    using testing_support::write_file;
    for (const char* lib : {"template-chemistry", "template-materials"}) {
      for (int i = 0; i < 7; ++i) {
        write_file(templates() / lib / ("paper-" + std::to_string(i) + ".pdf"),
                   "%PDF-1.4\n" + std::string(static_cast<std::size_t>(1000 * (i + 1) * (i + 1)), 'x'));
      }
      write_file(templates() / lib / "more/appendix.pdf", "%PDF-1.4 appendix of " + std::string(lib) + "\n");
    }
    write_file(templates() / "template-chemistry/demo-paper.pdf", "%PDF-1.4\n");
    write_file(templates() / "documents/Demo.txt", "\\section{Hello}\n\\includegraphics{assets/fig.png}\n");
    write_file(templates() / "documents/assets/fig.png", kDemoPicture);
    write_file(templates() / "library_metadata/template-chemistry/domain_labels.json", R"({"labels":["c"],"ts":9})");
    fs::create_directories(tmp / "cwd");
  }

  // The command line of `vorelle invoke NAME ARGS` in this installation,
  // with `env` ("NAME=value …", may be empty) added to its environment.
  std::string command(const std::string& name, const std::string& args = "{}", const std::string& env = "") const {
    using testing_support::sh_quote;
    return "cd " + sh_quote((tmp / "cwd").string()) + " && exec env XDG_CONFIG_HOME=" + sh_quote(tmp.path().string()) +
           " VORELLE_TEMPLATES_ROOT=" + sh_quote(templates().string()) + " " + env + " " + VORELLE_TEST_BIN +
           " invoke --events=json " + name + " " + sh_quote(args);
  }
  testing_support::RunResult invoke(const std::string& name, const std::string& args = "{}") const {
    return testing_support::run_command(command(name, args));
  }

  // The pending list of a first start, as the front end receives it.
  std::string pending_list() const {
    return "[{\"name\":\"template-chemistry\",\"directory_path\":\"" + (data() / "templates/template-chemistry").string() +
           "\"},{\"name\":\"template-materials\",\"directory_path\":\"" +
           (data() / "templates/template-materials").string() + "\"}]";
  }
};

// Every file below `dir` by its relative path, with its size.
inline std::map<std::string, std::uintmax_t> file_sizes(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), dir).string()] = it->file_size();
  }
  return out;
}

// What a first start leaves, however many starts it took: both template
// libraries, made and selected, with whole copies of their folders and no
// marker or staging copy left over, and one demo document with its picture.
inline void expect_seeded(const Install& in) {
  EXPECT_EQ(in.invoke("list_paper_libraries").out, "[\"template-chemistry\",\"template-materials\"]\n");
  EXPECT_EQ(in.invoke("get_selected_paper_libraries").out, "[\"template-chemistry\",\"template-materials\"]\n");
  for (const char* lib : {"template-chemistry", "template-materials"}) {
    const auto shipped = file_sizes(in.templates() / lib);
    EXPECT_EQ(shipped.size(), lib == std::string("template-chemistry") ? 9u : 8u);
    EXPECT_EQ(file_sizes(in.data() / "templates" / lib), shipped) << lib;
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(in.data() / "templates", ec)) {
    EXPECT_NE(e.path().filename().string().front(), '.') << "a staging copy stays: " << e.path();
  }
  EXPECT_FALSE(fs::exists(in.data() / "cold_start_in_progress.json"));

  auto docs = platform::json::parse(in.invoke("list_documents").out);
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->as_array().size(), 1u) << "exactly one demo document";
  const platform::json::Value& demo = docs->as_array()[0];
  EXPECT_EQ(demo.find("title")->as_string(), "Demo");
  EXPECT_EQ(testing_support::read_file(in.data() / "assets/images" / demo.find("id")->as_string() / "fig.png"),
            kDemoPicture);
}

}  // namespace ctest_support
