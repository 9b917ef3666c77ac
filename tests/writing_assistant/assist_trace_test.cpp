// The writing-assist trace commands in this process, over a temporary data
// directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "command_call.h"
#include "test_support.h"
#include "vector_db/vector_db.h"

namespace {

namespace fs = std::filesystem;
using testing_support::call_fails;
using testing_support::call_ok;
using testing_support::read_file;

class WritingAssistTrace : public ::testing::Test {
 protected:
  void SetUp() override { app::set_app_data_dir(tmp_.path()); }
  fs::path folder() const { return tmp_ / "writing_assist_trace"; }
  std::string write(const std::string& id_json, const std::string& payload_json) {
    return call_ok("write_writing_assist_trace", R"({"documentId":)" + id_json + R"(,"payload":)" + payload_json + "}");
  }
  std::string read(const std::string& id_json) {
    return call_ok("read_writing_assist_trace", R"({"documentId":)" + id_json + "}");
  }
  testing_support::TempDir tmp_;
};

TEST_F(WritingAssistTrace, ReadingANeverWrittenTraceAnswersNullAndMakesTheFolder) {
  EXPECT_EQ(read(R"("doc-1")"), "null");
  EXPECT_TRUE(fs::is_directory(folder()));
}

TEST_F(WritingAssistTrace, PayloadIsStoredByteForByte) {
  // Not JSON, with a line break and a non-ASCII character: stored as given.
  EXPECT_EQ(write(R"("a.b")", R"("{not json\n\u00e9")"), "null");
  EXPECT_EQ(read_file(folder() / "a_b.json"), "{not json\n\xC3\xA9");
  // "a b" and "a_b" name the same trace.
  EXPECT_EQ(read(R"("a b")"), "\"{not json\\n\xC3\xA9\"");
  EXPECT_EQ(write(R"("a_b")", R"("second")"), "null");
  EXPECT_EQ(read(R"("a.b")"), R"("second")");
  // Nothing but the trace files stays in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(WritingAssistTrace, EmptyPayloadAndEmptyId) {
  EXPECT_EQ(write(R"("")", R"("")"), "null");
  EXPECT_TRUE(fs::is_regular_file(folder() / "unknown.json"));
  EXPECT_EQ(read(R"("")"), R"("")");
}

TEST_F(WritingAssistTrace, AFileInThePlaceOfTheFolderIsReported) {
  testing_support::write_file(folder(), "not a folder");
  const std::string e = call_fails("read_writing_assist_trace", R"({"documentId":"d"})");
  EXPECT_EQ(e.rfind("create writing_assist_trace: ", 0), 0u) << e;
}

}  // namespace
