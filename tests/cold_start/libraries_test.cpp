// The first-run seeding of template libraries: the three situations, the
// copy rules, the pending list and the event.

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

#include <functional>
#include <map>

#include "cold_start/libraries.h"
#include "platform/fs.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
namespace cl = cold_start::libraries;
using ctest_support::capture_stderr;
using ctest_support::ColdStartTest;
using ctest_support::contains;
using testing_support::read_file;
using testing_support::write_file;

class Seeding : public ColdStartTest {
 protected:
  // Hands the result back unchecked, because several tests expect the seeding to fail and compare
  // its error text.
  platform::Result<void> seed(std::string& err, bool emit = true) {
    return capture_stderr([&] { return cl::ensure_cold_start_libraries(app(), emit); }, err);
  }
  std::vector<std::string> libraries() {
    auto l = vector_db::list_libraries();
    EXPECT_TRUE(l.ok());
    return l.ok() ? *l : std::vector<std::string>{};
  }
  // Spells out the exact JSON of one entry, name before directory_path and no spaces, so that the
  // pending file and the event can be compared byte for byte. The path goes in unescaped, which
  // holds as long as it has no quote or backslash.
  std::string pending_entry(const std::string& name) const {
    return R"({"name":")" + name + R"(","directory_path":")" + (a() / "templates" / name).string() + R"("})";
  }
  // Written by a seeding run for the front end and removed once it has been read successfully.
  fs::path pending() const { return a() / "cold_start_pending.json"; }
  // A JSON array of template names that stays while a seeding is unfinished; a run that finds it
  // carries on even though libraries already exist.
  fs::path marker() const { return a() / "cold_start_in_progress.json"; }
  // Every file below `dir` by its relative path, with its content.
  static std::map<std::string, std::string> files_of(const fs::path& dir) {
    // Comparing two of these maps checks the set of paths and the contents together; empty folders
    // do not show up in them.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path());
    }
    return out;
  }
};

TEST_F(Seeding, FirstRunCopiesCreatesSelectsAndAnnounces) {
  // Made in the order b, a, while the lists expected below are in name order.
  template_dir("template-b");
  template_dir("template-a", {"x.pdf", "sub/y.pdf"});
  // Two things that are not libraries: the folder is passed over with a log line, the plain file
  // without one.
  fs::create_directories(t() / "documents");
  write_file(t() / "notes.txt", "not a library");

  std::string err;
  auto r = seed(err);
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(read_file(a() / "templates/template-a/sub/y.pdf"), "%PDF-1.4 template-a/sub/y.pdf\n");
  EXPECT_TRUE(fs::is_regular_file(a() / "templates/template-b/paper.pdf"));
  EXPECT_FALSE(fs::exists(a() / "templates/notes.txt"));
  EXPECT_FALSE(fs::exists(a() / "templates/documents"));
  EXPECT_EQ(libraries(), (std::vector<std::string>{"template-a", "template-b"}));
  EXPECT_EQ(*vector_db::get_selected_libraries(), (std::vector<std::string>{"template-a", "template-b"}));

  // One string serves for both the pending file and the event payload, which must agree whichever
  // of them the front end uses.
  const std::string expected = "[" + pending_entry("template-a") + "," + pending_entry("template-b") + "]";
  EXPECT_EQ(read_file(pending()), expected);
  ASSERT_EQ(host().events.size(), 1u);
  EXPECT_EQ(host().events[0].first, "cold-start-import");
  EXPECT_EQ(host().events[0].second, expected);

  EXPECT_TRUE(contains(err, "[cold_start] ensure_cold_start_libraries: list_libraries() = []\n")) << err;
  EXPECT_TRUE(contains(err, "[cold_start] skip non-paper-template dir \"documents\" (not a bundled library)\n"));
  EXPECT_TRUE(contains(err, "[cold_start] copied template: template-a -> " + (a() / "templates/template-a").string()));
  EXPECT_TRUE(contains(err, "[cold_start] wrote " + pending().string() +
                                " (2 library/ies) for frontend to run import\n"));
  EXPECT_FALSE(contains(err, "notes.txt"));
  // Nothing of the staging copies or the marker stays behind.
  for (const auto& e : fs::directory_iterator(a() / "templates"))
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Seeding, OnlyFoldersNamedTemplateDashAreLibraries) {
  struct Case {
    const char* name;
    bool library;
  } cases[] = {{"template-", true}, {"template-x", true}, {"template", false}, {"Template-x", false},
               {"templates-x", false}};
  // The rule is a case-sensitive prefix including the dash. "template-" passes with nothing after
  // it, "template" lacks the dash, "Template-x" differs in case, and "templates-x" has an s where
  // the dash should be.
  for (const auto& c : cases) template_dir(c.name);
  std::string err;
  ASSERT_TRUE(seed(err).ok());
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(a() / "templates" / c.name), c.library) << c.name;
    if (!c.library) {
      EXPECT_TRUE(contains(err, std::string("skip non-paper-template dir \"") + c.name + "\" (not a bundled library)"))
          << c.name;
    }
  }
  EXPECT_EQ(libraries(), (std::vector<std::string>{"template-", "template-x"}));
}

TEST_F(Seeding, AHiddenFolderFailsTheWholeSeeding) {
  template_dir("template-a");
  // Other foreign folders are skipped, but a name starting with a dot is an error. It stops the
  // run before the valid template-a is copied, so no marker, library or pending list is left
  // either.
  fs::create_directories(t() / ".cache");
  std::string err;
  auto r = seed(err);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid library dir name: Some(\".cache\")");
  EXPECT_FALSE(fs::exists(a() / "templates/template-a")) << "nothing is copied before the name is refused";
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_TRUE(libraries().empty());
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(host().events.empty());
}

TEST_F(Seeding, CopiesArePassedOverAndOnlyNewOnesListed) {
  template_dir("template-a");
  template_dir("template-b");
  // An empty folder is enough to count as an existing copy: without a marker, presence decides and
  // not content. With a marker the same folder would be compared with the shipped one and copied
  // again.
  fs::create_directories(a() / "templates/template-a");
  std::string err;
  ASSERT_TRUE(seed(err).ok());
  EXPECT_TRUE(contains(err, "[cold_start] skip template template-a (already exists)\n"));
  EXPECT_FALSE(fs::exists(a() / "templates/template-a/paper.pdf")) << "an existing copy is never completed";
  // template-a gets no library and no pending entry, although its folder is there, because only
  // folders copied by this run are taken further.
  EXPECT_EQ(libraries(), (std::vector<std::string>{"template-b"}));
  EXPECT_EQ(read_file(pending()), "[" + pending_entry("template-b") + "]");
}

TEST_F(Seeding, NothingNewMeansNoLibraryNoPendingNoEvent) {
  template_dir("template-a");
  fs::create_directories(a() / "templates/template-a");
  std::string err;
  // Having nothing new to import is a success, not an error; the run ends before it creates a
  // library or writes a list.
  ASSERT_TRUE(seed(err).ok());
  EXPECT_TRUE(contains(err, "[cold_start] no template subdirs found, skipping import\n"));
  EXPECT_TRUE(libraries().empty());
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(host().events.empty());
}

TEST_F(Seeding, TheSkipFlagKeepsTemplatesAway) {
  template_dir("template-a");
  ASSERT_TRUE(cl::mark_skip_template_library_cold_start().ok());
  std::string err;
  ASSERT_TRUE(seed(err).ok());
  EXPECT_TRUE(contains(err, "[cold_start] skip template library reseed (user previously removed all libraries)\n"));
  // The flag is honoured before any copying, so not even the parent folder of the copies appears.
  EXPECT_FALSE(fs::exists(a() / "templates"));
  EXPECT_TRUE(libraries().empty());
}

TEST_F(Seeding, ExistingLibrariesStopEverythingWhateverTheFlag) {
  template_dir("template-a");
  // The library need not come from a template; one of any name ends the seeding when there is no
  // marker.
  ASSERT_TRUE(vector_db::create_library("papers").ok());
  std::string err;
  ASSERT_TRUE(seed(err).ok());
  EXPECT_TRUE(contains(err, "[cold_start] skip (already have 1 library/ies)\n"));
  EXPECT_FALSE(fs::exists(a() / "templates"));
  EXPECT_TRUE(host().events.empty());
}

TEST_F(Seeding, MissingTemplatesFailWithTheLookupError) {
  fs::remove_all(t());
  // A working folder with no templates beside it or above it.
  fs::create_directories(scratch() / "cwd");
  const fs::path before = fs::current_path();
  fs::current_path(scratch() / "cwd");
  std::string err;
  auto r = seed(err);
  // The working folder belongs to the whole process. It is restored before the assertions because
  // a failing ASSERT returns at once and would leave later tests in the scratch folder.
  fs::current_path(before);
  ASSERT_FALSE(r.ok());
  // Only the start is compared, as the rest of the message lists the other places that were tried.
  EXPECT_TRUE(r.error().starts_with("templates not found. Tried: VORELLE_TEMPLATES_ROOT: " + t().string()))
      << r.error();
}

TEST_F(Seeding, TheCommandSeedsWithoutEventAndHandsOverTheList) {
  template_dir("template-a");
  std::string err;
  // The caller receives the list as the return value, so no event is sent and the pending file is
  // used up on the way. A second call finds the library already made and returns an empty list.
  auto r = capture_stderr([&] { return cl::resume_first_run_seeding(app()); }, err);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], (cl::ColdStartLibrary{"template-a", (a() / "templates/template-a").string()}));
  EXPECT_TRUE(host().events.empty());
  EXPECT_FALSE(fs::exists(pending()));
  auto again = capture_stderr([&] { return cl::resume_first_run_seeding(app()); }, err);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

// ------------------------------------------------------------ faults mended

TEST_F(Seeding, ACopyThatFailsLeavesNothingSoTheNextRunCopiesAgain) {
  template_dir("template-a", {"a.pdf", "b.pdf"});
  // The link points to a file that does not exist, so copying the template fails part-way through.
  fs::create_symlink(t() / "gone.pdf", t() / "template-a/broken.pdf");
  std::string err;
  auto r = seed(err);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Copy " + (t() / "template-a").string() + " -> " +
                                    (a() / "templates/template-a").string() + ": Failed to copy "))
      << r.error();
  // The final name must not exist after a failure, since a later run without a marker would take a
  // partial folder for a finished copy.
  EXPECT_FALSE(fs::exists(a() / "templates/template-a"));
  EXPECT_TRUE(fs::is_empty(a() / "templates")) << "no staging copy stays";
  EXPECT_TRUE(libraries().empty());

  fs::remove(t() / "template-a/broken.pdf");
  ASSERT_TRUE(seed(err).ok());
  EXPECT_TRUE(fs::is_regular_file(a() / "templates/template-a/b.pdf"));
  EXPECT_EQ(libraries(), (std::vector<std::string>{"template-a"}));
}

TEST_F(Seeding, ALeftoverStagingFolderOfAKilledRunIsReplaced) {
  template_dir("template-a");
  // A copy is built under the name .template-a.partial beside its final place. This leftover must
  // be thrown away and not merged, or half.pdf would end up in the finished template.
  write_file(a() / "templates/.template-a.partial/half.pdf", "half");
  std::string err;
  ASSERT_TRUE(seed(err).ok());
  EXPECT_TRUE(fs::is_regular_file(a() / "templates/template-a/paper.pdf"));
  EXPECT_FALSE(fs::exists(a() / "templates/template-a/half.pdf"));
  EXPECT_FALSE(fs::exists(a() / "templates/.template-a.partial"));
}

TEST_F(Seeding, ALinkCycleInsideATemplateEnds) {
  template_dir("template-a", {"sub/x.pdf"});
  // The link leads from sub back to template-a, so following it would give sub/up/sub/up and so on
  // without end.
  fs::create_directory_symlink("..", t() / "template-a/sub/up");
  // This link points to a folder that does not contain it, so it is no cycle: its files are copied
  // under again/.
  fs::create_directory_symlink(t() / "template-a/sub", t() / "template-a/again");
  std::string err;
  auto r = seed(err);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_regular_file(a() / "templates/template-a/sub/x.pdf"));
  EXPECT_TRUE(fs::is_regular_file(a() / "templates/template-a/again/x.pdf")) << "a link to a folder is copied";
  // The link that closes the cycle is left out of the copy and logged; the run still succeeds.
  EXPECT_FALSE(fs::exists(a() / "templates/template-a/sub/up"));
  EXPECT_TRUE(contains(err, "(link cycle)"));
}

TEST_F(Seeding, TheEventGoesOutEvenWhenThePendingWriteFails) {
  template_dir("template-a");
  std::string err;
  {
    // The write's temporary file cannot be made.
    platform::fs::testing::ScopedPathFailure refused(pending(), EACCES,
                                                     platform::fs::testing::ScopedPathFailure::Scope::TemporaryOf);
    // The failed write costs a log line and leaves the marker in place, but the run returns
    // success and sends its event. The fault ends with this block, so the later run can write.
    ASSERT_TRUE(seed(err).ok());
  }
  EXPECT_TRUE(contains(err, "[cold_start] write pending file failed: ")) << err;
  ASSERT_EQ(host().events.size(), 1u);
  EXPECT_EQ(host().events[0].second, "[" + pending_entry("template-a") + "]");
  // A missing pending file reads as an empty list, not as an error.
  auto list = capture_stderr([] { return cl::get_pending_cold_start_imports(); }, err);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());

  // The seeding is not done until the front end can fetch its list: the
  // next run writes it and tells the front end again.
  EXPECT_TRUE(fs::exists(marker()));
  // The library from the first run exists by now and would normally stop the seeding; the marker
  // overrides that. The events add up over both runs, hence the 2 below.
  ASSERT_TRUE(seed(err).ok());
  EXPECT_EQ(read_file(pending()), "[" + pending_entry("template-a") + "]");
  EXPECT_EQ(host().events.size(), 2u);
  EXPECT_FALSE(fs::exists(marker()));
}

// A marker left by a run that died: what it names is made whole and
// announced, whatever the copies and libraries already there say.
TEST_F(Seeding, TheMarkerOfAnUnfinishedRunIsFinished) {
  // Each case gives the marker's raw text, a function that builds what the dead run left, the
  // libraries expected afterwards and a piece of the log. A marker that cannot be parsed, or that
  // names a path, falls back to every shipped template. A readable one is followed exactly: in the
  // last case template-b is shipped but not named, so it is not made, and template-gone is
  // dropped.
  struct Case {
    const char* what;
    const char* marker;
    std::function<void()> leftover;
    std::vector<std::string> made;
    const char* line;
  } cases[] = {
      {"a copy cut short",
       R"(["template-a","template-b"])",
       [this] {
         // x.pdf is shorter than the shipped file and sub is empty, so the copy is incomplete. The
         // library already exists, which shows that the run neither stops at it nor fails on
         // creating it again.
         fs::create_directories(a() / "templates/template-a/sub");
         write_file(a() / "templates/template-a/x.pdf", "%PDF");
         ASSERT_TRUE(vector_db::create_library("template-a").ok());
       },
       {"template-a", "template-b"},
       "[cold_start] template template-a is incomplete; copying it again\n"},
      {"whole copies and libraries made",
       R"(["template-a","template-b"])",
       [this] {
         // Made with the same copy function as a real run, so the folder matches the shipped one
         // and is kept as it is.
         ASSERT_TRUE(cl::copy_dir_recursive(t() / "template-a", a() / "templates/template-a").ok());
         ASSERT_TRUE(vector_db::create_library("template-a").ok());
       },
       {"template-a", "template-b"},
       "[cold_start] template template-a already copied\n"},
      {"an unreadable marker",
       "[\"template-a\"",
       [] {},
       {"template-a", "template-b"},
       "[cold_start] unreadable first-run seeding marker ("},
      {"a marker naming a path",
       R"(["template-../../x"])",
       [] {},
       {"template-a", "template-b"},
       "[cold_start] unreadable first-run seeding marker (not a template name: \"template-../../x\"); taking every template\n"},
      {"a template no longer shipped",
       R"(["template-a","template-gone"])",
       [] {},
       {"template-a"},
       "[cold_start] template template-gone is no longer shipped; left out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The test framework has already called SetUp once and will call TearDown once at the end.
    // Starting each case with TearDown and following it with SetUp keeps those calls in pairs, and
    // the folders are removed between the two so that no case sees the files of the one before.
    TearDown();
    fs::remove_all(a());
    fs::remove_all(t());
    SetUp();
    host().events.clear();
    template_dir("template-a", {"x.pdf", "sub/y.pdf"});
    template_dir("template-b");
    write_file(marker(), c.marker);
    // Runs after SetUp because it creates libraries in the fresh data folder. An ASSERT inside the
    // function only leaves the function, so the case goes on after a failure there.
    c.leftover();

    std::string err;
    auto r = seed(err);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(contains(err, c.line)) << err;
    EXPECT_EQ(libraries(), c.made);
    EXPECT_EQ(*vector_db::get_selected_libraries(), c.made);
    std::string expected;
    for (const auto& name : c.made) {
      // Paths and contents must equal the shipped template, so stale, missing or shortened files
      // all show up here.
      EXPECT_EQ(files_of(a() / "templates" / name), files_of(t() / name)) << name;
      // The comma goes before every entry but the first, which gives "A,B" for two names and "A"
      // for one.
      expected += (expected.empty() ? "" : ",") + pending_entry(name);
    }
    EXPECT_EQ(read_file(pending()), "[" + expected + "]");
    ASSERT_EQ(host().events.size(), 1u);
    EXPECT_EQ(host().events[0].second, "[" + expected + "]");
    EXPECT_FALSE(fs::exists(marker()));
  }
}

// ------------------------------------------------------------ the pending list

class Pending : public Seeding {};

// The keys are in reverse order and one is unknown: order does not matter when reading, and extra
// fields are ignored.
TEST_F(Pending, ReadOnceThenGone) {
  write_file(pending(), R"([{"directory_path":"/d/x","name":"template-x","extra":1}])");
  std::string err;
  auto first = capture_stderr([] { return cl::get_pending_cold_start_imports(); }, err);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, (std::vector<cl::ColdStartLibrary>{{"template-x", "/d/x"}}));
  EXPECT_EQ(err, "[cold_start] get_pending_cold_start_imports returning 1 library(ies)\n");
  // The file goes with the first successful read, so the same imports are not handed out twice.
  EXPECT_FALSE(fs::exists(pending()));
  auto second = cl::get_pending_cold_start_imports();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->empty());
}

TEST_F(Pending, AnUnreadableFileStaysAndFailsEveryTime) {
  struct Case {
    const char* text;
    const char* starts;
  } cases[] = {
      {"[{\"name\":\"a\"", "Parse pending: "},
      {R"([{"name":"a","name":"b","directory_path":"/d"}])", "Parse pending: duplicate field `name`"},
      {R"([{"name":"a"}])", "Parse pending: missing field `directory_path`"},
  };
  for (const auto& c : cases) {
    write_file(pending(), c.text);
    // The second call shows that a failed read has not removed the file; otherwise it would
    // succeed with an empty list.
    for (int call = 0; call < 2; ++call) {
      auto r = cl::get_pending_cold_start_imports();
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    }
    EXPECT_EQ(read_file(pending()), c.text);
  }
}

TEST_F(Pending, NeedsTheDataDirectory) {
  // Clears the registry's data folder, without which neither reading the list nor seeding can find
  // its files.
  vector_db::testing::reset_registry();
  auto r = cl::get_pending_cold_start_imports();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "App data directory not set");
  std::string err;
  auto seeded = seed(err);
  EXPECT_FALSE(seeded.ok());
}

TEST(ColdStartLibraryJson, KeysInOrder) {
  // The accented letter is written as plain UTF-8 and the slashes are not escaped.
  EXPECT_EQ(platform::json::to_json(cl::ColdStartLibrary{"template-a", "/x/\u00e9"}),
            R"({"name":"template-a","directory_path":"/x/é"})");
}

}  // namespace
