// The library lifecycle commands through the real executable, each test with
// its own XDG_CONFIG_HOME: creation, listing, selection across processes,
// the data question, refused names, clearing the legacy library and the
// start-up's clean-up of stale folder-import flags.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "platform/json.h"
#include "test_support.h"
#include "vector_db/storage.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

struct Home {
  TempDir tmp;
  // The folder the program makes for itself below XDG_CONFIG_HOME. Tests that prepare files before
  // the first call must create it themselves.
  fs::path data() const { return tmp / "Vorelle"; }
  // The program starts in the temporary home, where no templates folder is
  // found, so its data folder holds only what the test makes.
  std::string cd() const { return "cd " + sh_quote(tmp.path().string()) + " && "; }
  // Runs one command in a new process, so consecutive calls share nothing but the files in this
  // home. The debug variable is removed so that a value in the developer's own environment can't
  // reach the program. Arguments are shell-quoted and may hold any JSON text.
  testing_support::RunResult invoke(const std::string& name, const std::string& args = "{}") const {
    return run_command(cd() + "env -u VORELLE_DEBUG_LIBRARY_SELECTION XDG_CONFIG_HOME=" + sh_quote(tmp.path().string()) +
                       " " + VORELLE_TEST_BIN + " invoke " + name + " " + sh_quote(args));
  }
  // Every path below the temporary home, relative to it.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      out.push_back(fs::relative(e.path(), tmp.path()).string());
    }
    // Directory iteration has no defined order; sorting makes two snapshots comparable with ==.
    // Only names are recorded, so a file that merely grows does not count as a difference.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Builds the argument object through the JSON writer, which the names with control characters,
// backslashes or a zero byte in these tests depend on. For "papers" the result is
// {"libraryName":"papers"}.
std::string name_arg(const std::string& name) {
  std::string out = "{\"libraryName\":";
  platform::json::write_string(out, name);
  return out + "}";
}

TEST(LibraryLifecycle, CreateListSelectAcrossProcesses) {
  Home h;
  auto r = h.invoke("create_paper_library", name_arg("papers"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "null\n");
  // The library's name goes into its file name: "papers" becomes vector_db_papers.sqlite.
  EXPECT_TRUE(fs::is_regular_file(h.data() / "vector_db_papers.sqlite"));

  r = h.invoke("list_registered_paper_libraries");
  EXPECT_EQ(r.out, "[\"papers\"]\n");

  r = h.invoke("set_selected_paper_libraries", "{\"libraries\":[\"papers\"]}");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "null\n");
  // The exact bytes matter here: two-space indentation and no newline at the end, unlike the
  // one-line answers on stdout.
  EXPECT_EQ(read_file(h.data() / "selected_libraries.json"), "[\n  \"papers\"\n]");

  // A new process restores the selection from the file.
  r = h.invoke("get_selected_paper_libraries");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[\"papers\"]\n");
  EXPECT_NE(r.err.find("[init_vector_db] Restored selected libraries from disk: [\"papers\"]\n"), std::string::npos)
      << r.err;

  // The library exists but holds no chunks, so the answer is false; existing alone is not enough.
  r = h.invoke("has_library_data", name_arg("papers"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "false\n");
}

TEST(LibraryLifecycle, WithoutAStoredSelectionEveryLibraryIsSelectedButNotWritten) {
  Home h;
  ASSERT_EQ(h.invoke("create_paper_library", name_arg("b")).status, 0);
  ASSERT_EQ(h.invoke("create_paper_library", name_arg("a")).status, 0);
  auto r = h.invoke("get_selected_paper_libraries");
  EXPECT_EQ(r.status, 0);
  // Cuts off the newline that ends the printed answer and parses the rest as JSON.
  auto list = platform::json::parse(r.out.substr(0, r.out.size() - 1));
  ASSERT_TRUE(list.ok()) << r.out;
  auto names = platform::json::Codec<std::vector<std::string>>::decode(*list);
  ASSERT_TRUE(names.ok());
  // The order of the default selection is left open, so the names are sorted before they are
  // compared.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  // Falling back to all libraries is worked out for the answer only; reading the selection must
  // not turn it into a stored one.
  EXPECT_FALSE(fs::exists(h.data() / "selected_libraries.json"));
}

TEST(LibraryLifecycle, NamesAreKeptAsGivenAndRefusedOnlyWhenBlank) {
  Home h;
  auto r = h.invoke("create_paper_library", name_arg("   "));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Library name cannot be empty\"\n");

  // The outer spaces belong to the name and show up in the file name as well. Only a name made of
  // nothing but blanks is refused.
  r = h.invoke("create_paper_library", name_arg(" Notes 論文 "));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(h.data() / "vector_db_ Notes 論文 .sqlite"));
  r = h.invoke("create_paper_library", name_arg(" Notes 論文 "));
  EXPECT_EQ(r.out, "null\n") << "an existing library: nothing changes";
  r = h.invoke("list_registered_paper_libraries");
  EXPECT_EQ(r.out, "[\" Notes 論文 \"]\n");

  // Without the outer spaces this is a different name, and no such library exists. The refused
  // selection must not leave a file behind, which the last check of this group confirms.
  r = h.invoke("set_selected_paper_libraries", "{\"libraries\":[\"Notes 論文\"]}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\"Library 'Notes 論文' does not exist\"\n");
  EXPECT_FALSE(fs::exists(h.data() / "selected_libraries.json"));

  // Asking about an unknown library is no error: the command succeeds and answers false.
  r = h.invoke("has_library_data", name_arg("unknown"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "false\n");
}

// A refused name creates nothing, whichever command would make a file or a
// folder from it: names that would reach another path, control and
// bidirectional-control characters (which make a name look like another),
// and the names of what lives in a library's folders.
TEST(LibraryLifecycle, RefusedNamesCreateNothing) {
  Home h;
  ASSERT_EQ(h.invoke("list_registered_paper_libraries").status, 0);  // the data directory exists
  // Taken after the first start, so whatever the program creates on its own is already in the
  // snapshot and can't be blamed on a refused name.
  const auto before = h.tree();
  // The name with a zero byte needs its explicit length of 5; built from the bare literal it would
  // end at the zero byte and become "nul", which tests nothing. The blank name at the end is the
  // one that gets a different message.
  const std::vector<std::string> names = {
      "../escape", "../../escape", "a/b", "a\\b", "x..y", ".", "..", "tab\there", std::string("nul\0x", 5),
      "del\x7f", "a\u0085b", "\u202e", "a\u202ab", "a\u200eb", "a\u200fb", "\u2066x", "x\u2069", "\u061c",
      "web_downloads", "domain_labels.json", "info.json", "journal_rankings.json", "   "};
  // The commands that make a library's files or folders from its name, with
  // the rest of their arguments.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"create_paper_library", "\"libraryName\":"},
      {"ensure_library_web_download_dir", "\"libraryName\":"},
      {"download_pdfs_to_library", "\"items\":[],\"libraryName\":"},
      {"delete_web_paper_download_files", "\"paths\":[],\"libraryName\":"},
      {"set_history_keywords", "\"entries\":{},\"libraryName\":"},
      {"append_history_keywords", "\"newEntries\":{},\"libraryName\":"},
      {"set_domain_labels", "\"labels\":[],\"ts\":1,\"libraryKey\":"},
  };
  // All combinations go to one serving process, one request per line, instead of starting a
  // process for each. The first line is
  // {"id":1,"cmd":"create_paper_library","args":{"libraryName":"../escape"}}.
  std::string lines;
  // Keyed by id, so the comparison does not depend on the order in which the answers arrive.
  std::map<int, std::string> wanted;  // id -> answer line
  int id = 0;
  for (const auto& [command, args] : commands) {
    for (const std::string& name : names) {
      std::string quoted;
      platform::json::write_string(quoted, name);
      lines += "{\"id\":" + std::to_string(++id) + ",\"cmd\":\"" + command + "\",\"args\":{" + args + quoted +
               "}}\n";
      const bool blank = name == "   ";
      std::string answer = "{\"id\":" + std::to_string(id);
      // The labels of a key that can name no folder are dropped silently.
      if (command == "set_domain_labels" && (blank || name.find('\0') != std::string::npos)) {
        // Nothing is stored for such a key, but the caller still gets a success with null, so the
        // expected answer has no error field.
        answer += ",\"ok\":null}";
      } else {
        answer += ",\"error\":";
        // The message repeats the refused name, so it must be escaped by the same writer as the
        // request; a tab or zero byte pasted in raw would not be valid JSON.
        platform::json::write_string(answer,
                                     blank ? "Library name cannot be empty" : "Invalid library name for path: " + name);
        answer += "}";
      }
      wanted[id] = answer;
    }
  }
  // The requests are fed from a file inside the home. It has to be removed before the tree is
  // compared, or it would appear as a new path.
  testing_support::write_file(h.tmp / "in.txt", lines);
  auto r = run_command(h.cd() + "env XDG_CONFIG_HOME=" + sh_quote(h.tmp.path().string()) + " " + VORELLE_TEST_BIN +
                       " serve --stdio < " + sh_quote((h.tmp / "in.txt").string()));
  fs::remove(h.tmp / "in.txt");
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<int, std::string> answered;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) {
    auto v = platform::json::parse(line);
    ASSERT_TRUE(v && v->find("id") != nullptr) << line;
    // Keeps the whole line as printed, so the later comparison covers the exact text of each
    // answer and not only its fields.
    answered[static_cast<int>(v->find("id")->as_uint())] = line;
  }
  // Comparing the maps catches a wrong answer, a request without an answer and an answer with an
  // id that was not asked for.
  EXPECT_EQ(answered, wanted);
  // Only the log grows; nothing appears anywhere else, inside or outside.
  EXPECT_EQ(h.tree(), before);
  // The snapshot covers only the home itself, so the directory above it needs a check of its own
  // for the names that climb upwards.
  EXPECT_FALSE(fs::exists(h.tmp.path().parent_path() / "escape.sqlite"));
  EXPECT_EQ(h.invoke("list_registered_paper_libraries").out, "[]\n");

  // Letters of right-to-left scripts and joiners are no controls.
  for (const std::string& name :
       {std::string("\u05e9\u05dc\u05d5\u05dd"), std::string("a\u200db"), std::string("web_downloads2")}) {
    // These must be accepted. "web_downloads2" shows that a reserved name is refused only as a
    // whole and not as the start of a longer one.
    auto made = h.invoke("create_paper_library", name_arg(name));
    EXPECT_EQ(made.out, "null\n") << name;
  }
}

TEST(LibraryLifecycle, HasLibraryDataCountsTheStoredChunks) {
  Home h;
  fs::create_directories(h.data());
  const fs::path db = h.data() / "vector_db_papers.sqlite";
  // The database is prepared directly through the storage layer before the program first runs, so
  // the program has to find the library from its file.
  ASSERT_TRUE(vector_db::storage::init_db(db).ok());
  // store_chunks takes a chunk map as well; the test needs only what ends up in the database and
  // does not look at the map again.
  vector_db::ChunkMap scratch;
  vector_db::VectorChunk c;
  c.id = "c1";
  c.document_id = "d1";
  c.content = "text";
  c.embedding = {1.0f, 0.0f};
  ASSERT_TRUE(vector_db::storage::store_chunks(db, scratch, {c}, false).ok());
  auto r = h.invoke("has_library_data", name_arg("papers"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "true\n");
  // Differs only in its first letter's case, and so names a library that does not exist.
  r = h.invoke("has_library_data", name_arg("Papers"));
  EXPECT_EQ(r.out, "false\n") << "names are exact";
}

TEST(LibraryLifecycle, ClearVectorDbEmptiesTheLegacyLibrary) {
  Home h;
  fs::create_directories(h.data());
  // The legacy library's file has no library name in it, unlike the vector_db_<name>.sqlite files
  // of the others.
  const fs::path legacy = h.data() / "vector_db.sqlite";
  ASSERT_TRUE(vector_db::storage::init_db(legacy).ok());
  vector_db::ChunkMap scratch;
  vector_db::VectorChunk c;
  c.id = "c1";
  c.document_id = "d1";
  c.content = "text";
  c.embedding = {1.0f};
  ASSERT_TRUE(vector_db::storage::store_chunks(legacy, scratch, {c}, false).ok());
  // Makes sure there is something to clear; without this the zero further down could hold even if
  // nothing had been stored.
  ASSERT_EQ(*vector_db::storage::count_vector_chunks(legacy), 1u);

  auto r = h.invoke("clear_vector_db");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_NE(r.err.find("Vector database cleared\n"), std::string::npos) << r.err;
  // Read from the file after the program has ended, so the rows are gone from disk and not just
  // from the memory of that process.
  EXPECT_EQ(*vector_db::storage::count_vector_chunks(legacy), 0u);
  EXPECT_EQ(h.invoke("has_library_data", name_arg("default")).out, "false\n");

  // Without a legacy library there is nothing on disk to clear.
  Home empty;
  r = empty.invoke("clear_vector_db");
  EXPECT_EQ(r.out, "null\n");
  EXPECT_FALSE(fs::exists(empty.data() / "vector_db.sqlite"));
}

TEST(LibraryLifecycle, StartUpClearsAStaleFolderImportFlag) {
  Home h;
  fs::create_directories(h.data());
  const fs::path db = h.data() / "vector_db_papers.sqlite";
  ASSERT_TRUE(vector_db::storage::init_db(db).ok());
  // Stands for an import that was cut short: the flag is on, but no process is importing.
  ASSERT_TRUE(vector_db::storage::set_folder_import_in_progress(db, true).ok());
  // Any command would do, since the flag is cleared while the program starts and not by the
  // listing.
  auto r = h.invoke("list_registered_paper_libraries");
  EXPECT_EQ(r.status, 0);
  // Cleared before the registry's timing line.
  const auto cleared = r.err.find("[vector_db] cleared stale folder_import_in_progress for \"papers\"\n");
  // Has to hold before the comparison below: a missing line gives npos, which is no position in
  // the text.
  ASSERT_NE(cleared, std::string::npos) << r.err;
  EXPECT_LT(cleared, r.err.find("[startup] init_vector_db done in "));
  // The key has no value at all afterwards; it is not kept with a value that means false.
  EXPECT_EQ(*vector_db::storage::get_library_kv(db, "folder_import_in_progress"), std::nullopt);
}

TEST(LibraryLifecycle, ReadFileReachesALibrarysRecordedRoot) {
  Home h;
  // Lies outside the program's home, so a file in it can be readable only because of the root
  // recorded for the library.
  TempDir folder;
  testing_support::write_file(folder / "lib/paper.txt", "inside the library");
  testing_support::write_file(folder / "other/notes.txt", "outside");
  fs::create_directories(h.data());
  const fs::path db = h.data() / "vector_db_papers.sqlite";
  ASSERT_TRUE(vector_db::storage::init_db(db).ok());
  // The recorded root is the canonical path, so it stays comparable with resolved file paths even
  // where the temporary directory is reached through a symbolic link.
  ASSERT_TRUE(vector_db::storage::set_library_root(db, fs::canonical(folder / "lib").string()).ok());
  auto path_arg = [](const fs::path& p) {
    std::string s = "{\"path\":";
    platform::json::write_string(s, p.string());
    return s + "}";
  };

  // The answer is the file's content in Base64, here of "inside the library", printed as a JSON
  // string.
  auto r = h.invoke("read_file_as_base64", path_arg(folder / "lib/paper.txt"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "\"aW5zaWRlIHRoZSBsaWJyYXJ5\"\n");
  // This file sits in a folder next to the library's root, below the same parent. Recording "lib"
  // must open that folder alone and not its surroundings.
  r = h.invoke("read_file_as_base64", path_arg(folder / "other/notes.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Read access denied for path outside app or library data: "), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The warm-up thread loads the selected libraries beside the first calls; a
// serving process lives long enough to see it finish.
TEST(LibraryLifecycle, StartUpWarmsTheSelectedLibraries) {
  Home h;
  fs::create_directories(h.data());
  const fs::path db = h.data() / "vector_db_papers.sqlite";
  ASSERT_TRUE(vector_db::storage::init_db(db).ok());
  // Written before the process starts, because the selection is restored from this file at
  // start-up and decides what the warm-up loads.
  testing_support::write_file(h.data() / "selected_libraries.json", "[\"papers\"]");
  // A child process that stays open between requests; the one-shot invoke could end before the
  // warm-up thread has finished.
  testing_support::Child serve(h.cd() + "env XDG_CONFIG_HOME=" + sh_quote(h.tmp.path().string()) + " " + VORELLE_TEST_BIN +
                               " serve --stdio");
  serve.write("{\"id\":1,\"cmd\":\"get_selected_paper_libraries\",\"args\":{}}\n");
  // Both waits come before finish(). The answer and the warm-up are produced side by side, so
  // either may be done first, and closing too early could lose the last log lines.
  EXPECT_TRUE(serve.wait_for_out_lines(1)) << serve.out();
  EXPECT_TRUE(serve.wait_for_err("[startup] warmup_libraries_sync finished in ")) << serve.err();
  auto r = serve.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"id\":1,\"ok\":[\"papers\"]}\n");
  const auto loading = r.err.find("[warmup_libraries_sync] loading libraries: [\"papers\"]\n");
  const auto loaded = r.err.find("[warmup_libraries_sync] loaded library \"papers\" in ");
  const auto finished = r.err.find("[startup] warmup_libraries_sync finished in ");
  // npos is the largest possible position, so a missing line would pass as "later" in the
  // comparisons below. These checks rule that out first.
  ASSERT_NE(loading, std::string::npos) << r.err;
  ASSERT_NE(loaded, std::string::npos) << r.err;
  ASSERT_NE(finished, std::string::npos) << r.err;
  EXPECT_LT(r.err.find("[startup] app started, log file: "), loading);
  EXPECT_LT(loading, loaded);
  EXPECT_LT(loaded, finished);
  // The search starts at the "loaded library" line, so text of the same form printed earlier can't
  // satisfy it.
  EXPECT_NE(r.err.find("ms disk_only_index=false\n", loaded), std::string::npos) << r.err;
}

TEST(LibraryLifecycle, DeletingTheLastLibraryKeepsTheTemplatesFromComingBack) {
  Home h;
  ASSERT_EQ(h.invoke("create_paper_library", name_arg("a")).status, 0);
  ASSERT_EQ(h.invoke("create_paper_library", name_arg("papers")).status, 0);
  // Gives "papers" a side-file folder under libraries/. Library "a" gets none, so the two
  // deletions below report different lists of paths.
  ASSERT_EQ(h.invoke("set_history_keywords", "{\"libraryName\":\"papers\",\"entries\":{}}").status, 0);
  const fs::path flag = h.data() / "skip_template_library_cold_start.flag";

  // Only the database is listed, since "a" has no folder of its own. With "papers" still there,
  // the flag must not be written yet.
  auto r = h.invoke("delete_paper_library", name_arg("a"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"removed_from_manager\":true,\"deleted_paths\":[\"" + (h.data() / "vector_db_a.sqlite").string() +
                       "\"]}\n");
  EXPECT_FALSE(fs::exists(flag)) << "one library is left";
  EXPECT_EQ(h.invoke("list_paper_libraries").out, "[\"papers\"]\n");

  r = h.invoke("delete_paper_library", name_arg("papers"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The order is part of the expectation: first the database, then the library's folder.
  EXPECT_EQ(r.out, "{\"removed_from_manager\":true,\"deleted_paths\":[\"" +
                       (h.data() / "vector_db_papers.sqlite").string() + "\",\"" +
                       (h.data() / "libraries" / "papers").string() + "\"]}\n");
  // Written once no library is left, so that an empty list is not taken for a first start.
  EXPECT_EQ(read_file(flag), "1");
  EXPECT_EQ(h.invoke("list_paper_libraries").out, "[]\n");
}

TEST(LibraryLifecycle, OpenAlexStatusSaysOnlyWhetherTheKeyIsSet) {
  Home h;
  const std::string unset =
      "{\"apiKeyConfigured\":false,\"enrichmentNote\":\"OPENALEX_API_KEY is not set: enrich_info_with_openalex is "
      "skipped; info.json usually has no cited_by_count \u2014 frontend cards show undefined, not OpenAlex 'real "
      "zero'.\"}\n";
  const std::string set =
      "{\"apiKeyConfigured\":true,\"enrichmentNote\":\"OPENALEX_API_KEY is set: after each PDF is written to "
      "info.json, the app queries OpenAlex for that entry only (see stderr [OpenAlex]). A final journal-ranking LLM "
      "pass runs once when the folder import batch finishes.\"}\n";
  struct Case {
    const char* env;
    // A reference to one of the two strings above, which must therefore outlive the table. A key
    // made only of spaces expects the same text as a missing one.
    const std::string& out;
  } cases[] = {{"env -u OPENALEX_API_KEY", unset}, {"env OPENALEX_API_KEY='  '", unset},
               {"env OPENALEX_API_KEY=secret-value", set}};
  for (const auto& c : cases) {
    // Builds its own command line, because invoke has no way to set or remove the key. The env
    // text is inserted unquoted so that the shell splits it into words.
    auto r = run_command(h.cd() + c.env + " XDG_CONFIG_HOME=" + sh_quote(h.tmp.path().string()) + " " +
                         VORELLE_TEST_BIN + " invoke get_openalex_debug_status");
    EXPECT_EQ(r.status, 0) << c.env;
    EXPECT_EQ(r.out, c.out) << c.env;
    // The exact comparison above already keeps the key's value out of stdout; this covers the log
    // on stderr.
    EXPECT_EQ(r.err.find("secret-value"), std::string::npos);
  }
}

TEST(LibraryLifecycle, SideFileCommandsDecodeTheirRecords) {
  Home h;
  // No library "papers" has been created here. The keyword history is a separate file and does not
  // need the library's database.
  auto r = h.invoke("set_history_keywords",
                    "{\"libraryName\":\"papers\",\"entries\":{\"k\":{\"term\":\"k\",\"similarTerms\":[]}}}");
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(read_file(h.data() / "libraries" / "papers" / "history_keywords.json"),
            "{\n  \"k\": {\n    \"term\": \"k\",\n    \"similarTerms\": []\n  }\n}");

  // The entry lacks similarTerms, so the call fails while its arguments are decoded, and the
  // message names both the argument and the missing field.
  r = h.invoke("append_history_keywords", "{\"libraryName\":\"papers\",\"newEntries\":{\"k\":{\"term\":\"k\"}}}");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\"invalid args `newEntries` for command `append_history_keywords`: missing field `similarTerms`\"\n");
  EXPECT_EQ(h.invoke("get_domain_labels", "{\"libraryKey\":\" \"}").out, "null\n");
  // The time stamp is unsigned, so -1 is refused. The check after it shows that the refusal came
  // before any file was written.
  r = h.invoke("set_domain_labels", "{\"libraryKey\":\"papers\",\"labels\":[\"x\"],\"ts\":-1}");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(fs::exists(h.data() / "libraries" / "papers" / "domain_labels.json"));
}

}  // namespace
