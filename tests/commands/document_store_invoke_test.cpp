// Chat sessions, document images and writing-assist traces through the real
// executable, each run with its own XDG_CONFIG_HOME.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base64.h"
#include "platform/image_codec.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

// Each test builds its own Home, so what one test stores is not seen by another.
struct Home {
  TempDir tmp;
  fs::path data() const { return tmp / "Vorelle"; }
  // `env_prefix` goes between env and the program (extra variables, -u NAME).
  testing_support::RunResult invoke(const std::string& name, const std::string& args,
                                    const std::string& env_prefix = "") const {
    // env reads options such as -u before its NAME=value words, so `env_prefix` has to stand ahead
    // of XDG_CONFIG_HOME. The JSON is quoted because it passes through a shell.
    return run_command("env " + env_prefix + " XDG_CONFIG_HOME=" + sh_quote(tmp.path().string()) + " " +
                       VORELLE_TEST_BIN + " invoke " + name + " " + sh_quote(args));
  }
};

TEST(DocumentStoreInvoke, ChatSession) {
  Home h;
  EXPECT_EQ(h.invoke("create_chat_session", R"({"id":"s1"})").out, "null\n");
  EXPECT_EQ(h.invoke("append_chat_message",
                     R"({"appendChatMessageArgs":{"id":"m1","sessionId":"s1","role":"user","content":"hi"}})")
                .out,
            "null\n");
  const std::string get = R"({"getChatSessionMessagesArgs":{"sessionId":"s1"}})";
  auto listed = h.invoke("get_chat_session_messages", get);
  ASSERT_EQ(listed.status, 0) << listed.out;
  // Just the start is compared, because the created_at value changes from run to run.
  EXPECT_TRUE(listed.out.starts_with(R"([{"id":"m1","session_id":"s1","role":"user","content":"hi","created_at":)"))
      << listed.out;

  // The role is checked by the database: the answer carries the text of a CHECK constraint. The
  // unchanged listing afterwards shows that no row was added.
  auto refused = h.invoke("append_chat_message",
                          R"({"appendChatMessageArgs":{"id":"m2","sessionId":"s1","role":"system","content":"x"}})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "\"Failed to append_chat_message: CHECK constraint failed: role IN ('user','assistant')\"\n");
  EXPECT_EQ(h.invoke("get_chat_session_messages", get).out, listed.out);
}

TEST(DocumentStoreInvoke, DocumentImages) {
  Home h;
  const std::string args = R"({"documentId":"doc-1","requestedName":"My Figure (1).png","base64Data":"aGk="})";
  // The space and both parentheses each become an underscore, so "My Figure (1)" turns into
  // "My_Figure__1_". Saving the same name again puts _2 before the extension and keeps the first
  // file.
  EXPECT_EQ(h.invoke("save_document_asset_base64", args).out, "\"assets/My_Figure__1_.png\"\n");
  EXPECT_EQ(h.invoke("save_document_asset_base64", args).out, "\"assets/My_Figure__1__2.png\"\n");
  const fs::path folder = h.data() / "assets" / "images" / "doc-1";
  EXPECT_TRUE(fs::is_regular_file(folder / "My_Figure__1_.png"));
  EXPECT_TRUE(fs::is_regular_file(folder / "My_Figure__1__2.png"));

  const fs::path text = h.tmp / "notes.txt";
  testing_support::write_file(text, "private notes");
  auto refused = h.invoke("save_document_asset",
                          R"({"documentId":"doc-1","sourcePath":")" + text.string() + R"("})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "\"Unsupported image type: .txt\"\n");
  // Still the two files saved above, so the refused text file was not copied in.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST(DocumentStoreInvoke, ClipboardWithoutAToolFailsAfterDecoding) {
  Home h;
  TempDir empty_path;
  const std::uint8_t px[4] = {0, 0, 0, 255};
  const std::string png = platform::base64::encode(*platform::image::encode_png({px, 1, 1}));
  // With both display variables gone and PATH naming an empty folder, no clipboard tool can be
  // found, whatever the machine has installed. VORELLE_TEST_BIN must therefore be a path, since
  // env could not find a bare name.
  const std::string env = "-u DISPLAY -u WAYLAND_DISPLAY PATH=" + sh_quote(empty_path.path().string());
  auto r = h.invoke("copy_image_base64_to_clipboard", R"({"base64Data":")" + png + R"("})", env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"clipboard: no clipboard tool (wl-copy for Wayland or xclip for X11)\"\n");
  // Bytes that are no image fail before any tool is looked for.
  auto bad = h.invoke("copy_image_base64_to_clipboard", R"({"base64Data":"aGk="})", env);
  EXPECT_EQ(bad.out, "\"decode image: unsupported image format\"\n");
}

TEST(DocumentStoreInvoke, WritingAssistTrace) {
  Home h;
  // The payload is a string that holds JSON, and the file gets that text unescaped. The dot in the
  // id becomes an underscore in the file name.
  EXPECT_EQ(h.invoke("write_writing_assist_trace", R"({"documentId":"a.b","payload":"{\"steps\":[]}"})").out, "null\n");
  const fs::path folder = h.data() / "writing_assist_trace";
  EXPECT_EQ(testing_support::read_file(folder / "a_b.json"), R"({"steps":[]})");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no .tmp left
  // A document without a trace is answered with null and not with an error message.
  EXPECT_EQ(h.invoke("read_writing_assist_trace", R"({"documentId":"unknown-doc"})").out, "null\n");
}

}  // namespace
