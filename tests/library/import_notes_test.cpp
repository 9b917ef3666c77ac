// Lines that hold for a whole import run are written once per run, however
// many PDFs the run stores.

#include "library/import/enrichment.h"
#include "import_support.h"
#include "scholarly/scholarly_support.h"

namespace {

using namespace importtest;
namespace en = library::import::enrichment;
using scholarly_test::ScopedEnv;

const std::string kMissingKey =
    "[OpenAlex] OPENALEX_API_KEY not set, skipping doi/cited_by_count enrichment for library";

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ImportNotes, SaidOnceWhileAnImportOfTheLibraryRuns) {
  EXPECT_TRUE(en::first_note_of_import("notes-a", "n"));  // no import runs: always said
  EXPECT_TRUE(en::first_note_of_import("notes-a", "n"));
  {
    en::FolderImportChunkPolicyGuard first("notes-a", "/nonexistent/vector_db_notes-a.sqlite");
    EXPECT_TRUE(en::first_note_of_import("notes-a", "n"));
    EXPECT_FALSE(en::first_note_of_import("notes-a", "n"));
    EXPECT_TRUE(en::first_note_of_import("notes-a", "other note"));
    EXPECT_TRUE(en::first_note_of_import("notes-b", "n"));  // another library
    {
      // An overlapping import of the same library belongs to the same span.
      en::FolderImportChunkPolicyGuard second("notes-a", "/nonexistent/vector_db_notes-a.sqlite");
      EXPECT_FALSE(en::first_note_of_import("notes-a", "n"));
    }
    EXPECT_FALSE(en::first_note_of_import("notes-a", "n"));
  }
  // The last import ended: the next one says it again.
  en::FolderImportChunkPolicyGuard next("notes-a", "/nonexistent/vector_db_notes-a.sqlite");
  EXPECT_TRUE(en::first_note_of_import("notes-a", "n"));
  next.finish();
  EXPECT_TRUE(en::first_note_of_import("notes-a", "n"));
}

class ImportNotesRun : public ImportTest {};

// Three PDFs, then two more in a second run of the same process: each run
// says the missing key once, and each enrichment still answers its error.
TEST_F(ImportNotesRun, TheMissingKeyOncePerRun) {
  ScopedEnv key("OPENALEX_API_KEY", std::nullopt);
  ScopedEnv skip("SKIP_JOURNAL_RANKING_LLM", "1");
  std::vector<std::string> first, second;
  for (int i = 0; i < 3; ++i)
    first.push_back(write_paper("a" + std::to_string(i) + ".pdf", "Paper A" + std::to_string(i), i).string());
  for (int i = 0; i < 2; ++i)
    second.push_back(write_paper("b" + std::to_string(i) + ".pdf", "Paper B" + std::to_string(i), 10 + i).string());

  for (const auto& paths : {first, second}) {
    ::testing::internal::CaptureStderr();
    auto r = imp::import_pdf_file_list_complete(request(paths), deps());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->size(), paths.size());
    EXPECT_EQ(count_of(err, kMissingKey), 1u) << err;
  }
  // On request, outside an import, the line comes with every call.
  ::testing::internal::CaptureStderr();
  auto manual = en::enrich_info_with_openalex("papers", library_dir() / "info.json", std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(manual.ok());
  EXPECT_TRUE(manual.error().starts_with("OPENALEX_API_KEY not set, skipping")) << manual.error();
  EXPECT_EQ(count_of(err, kMissingKey), 1u) << err;
}

}  // namespace
