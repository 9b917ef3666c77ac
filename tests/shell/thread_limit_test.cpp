// The stdio bridge in a process at its thread limit (RLIMIT_NPROC): a burst
// of slow requests still gets one real answer a line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pdf_fixtures.h"
#include "platform/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::sh_quote;

// The thread limit counts every process of the real user and never stops
// root. Root runs the server as a user id of its own (so that no other
// process counts against the limit); anyone else runs it in a user
// namespace of its own, where the count starts afresh. Empty, with `why`
// set, when neither is possible here.
std::string limited_prefix(int threads, std::string* why) {
  std::string prefix;
  if (::geteuid() == 0) {
    const std::string uid = std::to_string(200000 + ::getpid() % 100000);
    prefix = "setpriv --reuid=" + uid + " --regid=" + uid + " --clear-groups ";
  } else {
    prefix = "unshare --user --map-root-user ";
  }
  prefix += "prlimit --nproc=" + std::to_string(threads) + " -- ";
  // A limit of one leaves no room for a child: if the shell can still start
  // one, the limit does not take effect here.
  auto probe = run_command(prefix.substr(0, prefix.find("prlimit")) + "prlimit --nproc=1 -- /bin/sh -c " +
                           sh_quote("/bin/true && echo started"));
  if (probe.out.find("started") != std::string::npos || probe.err.find("fork") == std::string::npos) {
    *why = "the thread limit cannot be made to take effect here (setpriv or unshare --user refused, or the "
           "limit is not enforced): " + probe.out + probe.err;
    return {};
  }
  return prefix;
}

// A folder in the system's temporary directory that every user may enter
// and write, removed at the end.
class OpenFolder {
 public:
  OpenFolder() {
    std::string templ = (fs::temp_directory_path() / "vorelle-open-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
    fs::permissions(path_, fs::perms::all);
  }
  ~OpenFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

TEST(StdioHost, AnswersEveryLineAtTheThreadLimit) {
  REQUIRE_PDF_FIXTURES(fixtures);
  // Room for the start-up and a few workers, far fewer than the burst asks for.
  std::string why;
  const std::string prefix = limited_prefix(8, &why);
  if (prefix.empty()) GTEST_SKIP() << why;

  // Everything the server runs, reads or writes must be open to the other
  // user, also when the build lies in a folder only its owner may enter (a
  // fresh clone in a private temporary folder): the program is copied into
  // a folder of the system's temporary directory that everyone may enter.
  OpenFolder home;
  fs::copy_file(fixtures / "standard_fonts.pdf", home / "paper.pdf");
  fs::permissions(home / "paper.pdf", fs::perms::all);
  const fs::path program = home / "vorelle";
  fs::copy_file(VORELLE_TEST_BIN, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);

  std::string path_json;
  platform::json::write_string(path_json, (home / "paper.pdf").string());
  constexpr int kRequests = 60;
  std::string burst;
  for (int i = 1; i <= kRequests; ++i) {
    if (i % 10 == 0) {
      burst += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"write_app_log\",\"args\":{\"message\":\"m\"}}\n";
    } else {
      burst += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"read_pdf_citation_metadata\",\"args\":{\"filePath\":" +
               path_json + "}}\n";
    }
  }

  // Started in the open folder, where no templates folder is found.
  testing_support::Child serve("cd " + sh_quote(home.path().string()) + " && " + prefix + "env XDG_CONFIG_HOME=" + sh_quote(home.path().string()) + " " +
                               sh_quote(program.string()) + " serve --stdio");
  // One call first, so that a worker of each pool is running when the burst
  // comes; the burst's jobs then wait for them whenever no further thread
  // can start, and every call gets its real answer.
  const std::string first = std::to_string(kRequests + 1);
  serve.write("{\"id\":" + first + ",\"cmd\":\"read_pdf_citation_metadata\",\"args\":{\"filePath\":" + path_json +
              "}}\n");
  ASSERT_TRUE(serve.wait_for_out("{\"id\":" + first + ",")) << serve.err();
  serve.write(burst);
  auto r = serve.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  // The limit took effect: threads were refused.
  EXPECT_NE(r.err.find("[runtime] Failed to start a "), std::string::npos) << r.err;

  const std::string metadata =
      "{\"title\":\"Graphene quantum dots for imaging\",\"author\":\"Jane Doe\",\"subject\":\"Materials\","
      "\"total_pages\":2}";
  std::map<int, int> answers;  // id -> how many answers
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    auto v = platform::json::parse(line);
    ASSERT_TRUE(v.ok() && v->is_object() && v->find("id") != nullptr) << line;
    const int id = std::stoi(platform::json::to_compact(*v->find("id")));
    ++answers[id];
    const auto* ok = v->find("ok");
    ASSERT_NE(ok, nullptr) << line;
    EXPECT_EQ(platform::json::to_compact(*ok), id % 10 == 0 ? "null" : metadata) << line;
  }
  for (int i = 1; i <= kRequests + 1; ++i) EXPECT_EQ(answers[i], 1) << "request " << i << "\n" << r.err;
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kRequests + 1));
}

}  // namespace
