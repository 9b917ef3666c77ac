// The document commands through the real executable, with their own
// XDG_CONFIG_HOME.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/json.h"
#include "test_support.h"

namespace {

using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

// Successive invokes on one Home are separate processes that share data only through its
// directory.
struct Home {
  TempDir tmp;
  testing_support::RunResult invoke(const std::string& name, const std::string& args = "{}") const {
    // Started in the temporary home, where no templates folder (and so no
    // demo document) is found.
    return run_command("cd " + sh_quote(tmp.path().string()) + " && env XDG_CONFIG_HOME=" +
                       sh_quote(tmp.path().string()) + " " + VORELLE_TEST_BIN +
                       " invoke " + name + " " + sh_quote(args));
  }
};

TEST(DocumentCommands, WriteAndReadADocument) {
  Home h;
  auto created = h.invoke("create_document");
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  ASSERT_TRUE(std::regex_match(created.out, std::regex("\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"\n")))
      << created.out;
  EXPECT_TRUE(std::filesystem::exists(h.tmp / "Vorelle" / "stories.sqlite"));
  // Skips the opening JSON quote; a UUID has 32 hex digits and 4 hyphens, 36 characters.
  const std::string id = created.out.substr(1, 36);
  const std::string quoted_id = "\"" + id + "\"";

  // The doubled backslashes are JSON escapes inside a raw string, so the content holds
  // \documentclass with a single one. Only the body counts as words: "Some words here." gives 3,
  // and the \title text goes into the title field.
  auto saved = h.invoke("update_document_content",
                        R"({"id":)" + quoted_id +
                            R"(,"content":"\\documentclass{article}\\title{My Paper}\\begin{document}Some words here.\\end{document}"})");
  EXPECT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(saved.out, "null\n");

  auto listed = h.invoke("list_documents");
  ASSERT_EQ(listed.status, 0) << listed.out;
  auto list = platform::json::parse(listed.out);
  ASSERT_TRUE(list.ok() && list->is_array() && list->as_array().size() == 1u) << listed.out;
  const auto& item = list->as_array()[0];
  EXPECT_EQ(item.find("title")->as_string(), "My Paper");
  EXPECT_EQ(item.find("word_count")->as_uint(), 3u);
  EXPECT_EQ(item.find("content"), nullptr);

  // Tags are trimmed and compared without regard to case, and the first spelling is kept, so the
  // three forms of Physics leave one.
  auto tags = h.invoke("set_document_tags", R"({"id":)" + quoted_id + R"(,"tags":["Physics"," physics ","PHYSICS","Optics"]})");
  EXPECT_EQ(tags.status, 0);
  EXPECT_EQ(tags.out, "[\"Physics\",\"Optics\"]\n");

  // A refused command exits with 1 and prints its error as a JSON string on standard output. The
  // state read afterwards still has the default style, so nothing was stored.
  auto style = h.invoke("save_document_citation_state",
                        R"({"id":)" + quoted_id + R"(,"content":"x","style":"author-year","references":[],"occurrences":[]})");
  EXPECT_EQ(style.status, 1);
  EXPECT_EQ(style.out, "\"Unsupported citation style\"\n");
  auto state = h.invoke("get_document_citation_state", R"({"id":)" + quoted_id + "}");
  EXPECT_EQ(state.out, "{\"style\":\"numeric\",\"references\":[],\"occurrences\":[]}\n");

  // Creation and one accepted save leave a single automatic version; the refused citation save
  // adds none.
  auto versions = h.invoke("list_document_versions", R"({"id":)" + quoted_id + "}");
  ASSERT_EQ(versions.status, 0);
  EXPECT_TRUE(std::regex_match(versions.out,
                               std::regex(R"(\[\{"id":1,"name":"","reason":"automatic","createdAt":[0-9]+\}\]\n)")))
      << versions.out;

  // A missing document is a null answer for a read but an error for a delete.
  EXPECT_EQ(h.invoke("get_document", R"({"id":"missing"})").out, "null\n");
  EXPECT_EQ(h.invoke("delete_document", R"({"id":"missing"})").out, "\"Story not found: missing\"\n");
}

TEST(DocumentCommands, MalformedRecordsAreRefusedBeforeTheCall) {
  Home h;
  const std::string reference =
      R"({"id":"r","documentId":"d","sourceDocumentId":"s","title":"t","authors":[],"year":12.0,)"
      R"("metadataConfirmed":false,"orderIndex":0,"createdAt":0,"updatedAt":0})";
  auto r = h.invoke("save_document_citation_state",
                    R"({"id":"d","content":"x","style":"apa","references":[)" + reference + R"(],"occurrences":[]})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\"invalid args `references` for command `save_document_citation_state`: "
            "invalid type: floating point `12.0`, expected i32\"\n");
  // The database file does not exist, so the arguments are decoded before the store is opened.
  // That is also why the year is reported and not the document "d", which was never created.
  EXPECT_FALSE(std::filesystem::exists(h.tmp / "Vorelle" / "stories.sqlite"));
}

}  // namespace
