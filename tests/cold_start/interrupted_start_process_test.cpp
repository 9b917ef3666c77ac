// First starts of the real executable that are killed part-way, or that run
// beside another start on the same fresh data folder: whatever happens, the
// user ends up with both template libraries, their imports offered, whole
// template folders and one demo document with its picture.

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "cold_start/pause_points.h"
#include "install.h"

namespace {

namespace pp = cold_start::pause_points;
using ctest_support::expect_seeded;
using ctest_support::Install;
using testing_support::Child;

// Every step of a first start, in the order it reaches them.
const std::vector<std::string> kSteps = {
    std::string(pp::kMarkerWritten),   std::string(pp::kCopyingTemplate), std::string(pp::kTemplateInPlace),
    std::string(pp::kLibraryCreated),  std::string(pp::kLibrariesSelected), std::string(pp::kCachesSeeded),
    std::string(pp::kPendingWritten),  std::string(pp::kMarkerRemoved),  std::string(pp::kDemoImagesCopied),
    std::string(pp::kDemoStored),
};

std::string paused_at(const std::string& step) { return "VORELLE_TEST_COLD_START_PAUSE=" + step; }

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr const char* kEvent = "{\"event\":\"cold-start-import\",\"payload\":";
constexpr const char* kWaiting = "[cold_start] waiting for another start's first-run seeding (";

TEST(InterruptedFirstStart, TheNextStartFinishesWhatAKilledOneBegan) {
  for (const std::string& step : kSteps) {
    SCOPED_TRACE("killed at " + step);
    Install in;
    {
      Child first(in.command("get_pending_cold_start_imports", "{}", paused_at(step)));
      ASSERT_TRUE(first.wait_for_err("[cold_start] paused at " + step + "\n")) << first.err();
      ::kill(first.pid(), SIGKILL);
      EXPECT_EQ(first.finish().status, -1);
    }
    auto next = in.invoke("get_pending_cold_start_imports");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, in.pending_list() + "\n") << next.err;
    expect_seeded(in);
  }
}

// The second start arrives while the first one is at each step in turn: it
// waits for the first, then finds its libraries and selection in place,
// seeds nothing of its own, and the front end is told once.
TEST(OverlappingFirstStarts, TheSecondWaitsAndFindsTheWorkDone) {
  for (const std::string& step : kSteps) {
    SCOPED_TRACE("second start while the first is at " + step);
    Install in;
    Child first(in.command("get_pending_cold_start_imports", "{}", paused_at(step)));
    ASSERT_TRUE(first.wait_for_err("[cold_start] paused at " + step + "\n")) << first.err();
    Child second(in.command("get_selected_paper_libraries"));
    ASSERT_TRUE(second.wait_for_err(kWaiting)) << second.err();
    first.close_input();
    const auto one = first.finish();
    const auto two = second.finish();
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(one.out, in.pending_list() + "\n");
    EXPECT_EQ(two.out, "[\"template-chemistry\",\"template-materials\"]\n") << two.err;
    EXPECT_EQ(count_of(one.err, kEvent), 1u);
    EXPECT_EQ(count_of(two.err, kEvent), 0u);
    EXPECT_EQ(count_of(two.err, "[cold_start] copied template"), 0u) << two.err;
    expect_seeded(in);
  }
}

TEST(OverlappingFirstStarts, PairsStartedTogetherSeedOnce) {
  for (int pair = 0; pair < 20; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    Install in;
    Child a(in.command("get_pending_cold_start_imports"));
    Child b(in.command("get_pending_cold_start_imports"));
    const auto ra = a.finish();
    const auto rb = b.finish();
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    // The list is handed to one front end; the other is told there is none.
    const std::string list = in.pending_list() + "\n";
    EXPECT_TRUE((ra.out == list && rb.out == "[]\n") || (ra.out == "[]\n" && rb.out == list))
        << ra.out << rb.out;
    EXPECT_EQ(count_of(ra.err + rb.err, kEvent), 1u);
    expect_seeded(in);
  }
}

}  // namespace
