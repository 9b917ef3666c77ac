// The plain PDF path on crafted files: clear errors instead of a crash, and
// PDF jobs on threads with room for deep work.

#include <gtest/gtest.h>
#include <pthread.h>

#include "pdf_writer.h"
#include "platform/runtime.h"
#include "test_support.h"
#include "pdf_import/jobs.h"
#include "utils/pdf.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::write_file;
namespace up = utils::pdf;

// The operations report the same cause behind their own prefixes. The embedded information has no
// place for an error and comes back empty, so the title job at the end succeeds with no title.
TEST(CraftedPdfFiles, ADeepPageTreeIsAnErrorOfEveryOperation) {
  TempDir tmp;
  const std::string path = (tmp / "deep.pdf").string();
  write_file(path, testing_support::chained_page_tree_pdf(24000));  // 1.7 MB
  const std::string why = "page tree nested more than 256 levels deep";

  auto count = up::get_pdf_page_count(path);
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(), "Failed to load PDF: " + why);
  auto pages = up::extract_text_by_pages(path);
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error(), "Failed to extract text by pages: " + why);
  up::PdfEmbeddedInfo info = up::get_pdf_embedded_info(path);
  EXPECT_FALSE(info.title || info.author || info.subject);

  auto timed = pdf_import::jobs::extract_text_by_pages_with_timeout(path, 60s);
  ASSERT_FALSE(timed.ok());
  // Failed means the job ended by itself with the parser's error; the 60 seconds leave room for
  // that.
  EXPECT_EQ(timed.error().kind(), up::TimedPdfWorkError::Kind::Failed);
  EXPECT_EQ(timed.error().to_import_reason(), "Failed to extract text by pages: " + why);
  auto title = pdf_import::jobs::get_pdf_embedded_title_with_timeout(path, 60s);
  ASSERT_TRUE(title.ok());
  EXPECT_EQ(title.value(), std::nullopt);
}

TEST(CraftedPdfFiles, PdfJobsRunOnALargeStack) {
  // A PDF job gets the application context thread's 8 MiB, not the
  // platform's default.
  auto stack = up::run_pdf_work_with_timeout("pdf-text-extract", 60s, []() -> platform::Result<std::size_t> {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the job measures the stack it was really
    // given. On success the attributes have to be destroyed, which is why the size is copied out
    // first.
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return platform::err("no thread attributes");
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
  });
  ASSERT_TRUE(stack.ok()) << stack.error().to_import_reason();
  // A lower bound rather than equality, so a platform that grants more than was asked for still
  // passes.
  EXPECT_GE(stack.value(), platform::runtime::kLargeStackBytes);
}

}  // namespace
