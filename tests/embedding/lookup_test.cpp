// Where the tokenizer file is found, and the model-hub fetch against a
// loopback server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "embedding/embedding.h"
#include "embedding/testing.h"
#include "loopback_server.h"
#include "util.h"

namespace fs = std::filesystem;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

namespace {

// When started as a child by the tests below, the binary runs init_model
// once, prints its outcome and ends before any test runs.
struct ChildMode {
  // The constructor of the global child_mode runs this during static initialisation, before main
  // and so before GoogleTest starts. Without the variable it returns at once and the binary
  // behaves as a normal test program.
  ChildMode() {
    const char* mode = std::getenv("VORELLE_EMBED_CHILD");
    if (!mode) return;
    // Only the value "batch" takes this path, which reaches model initialisation through
    // generate_embeddings_batch. Other values, such as the "1" that run_child passes by default,
    // fall through to init_model.
    if (std::string(mode) == "batch") {
      auto b = embedding::generate_embeddings_batch({"hello"}, 1);
      std::printf("RESULT:%s\n", b.ok() ? "ok" : b.error().c_str());
      // _Exit neither flushes stdio nor runs destructors, so without this flush the RESULT line
      // would be lost when stdout is a file, as it is in run_child.
      std::fflush(stdout);
      std::_Exit(0);
    }
    auto r = embedding::init_model();
    // A failure is reported in the text and not in the exit status, which stays 0. That lets
    // run_child treat a non-zero status as a crash or a shell problem.
    std::printf("RESULT:%s\n", r.ok() ? "ok" : r.error().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
} child_mode;

// The request path for the tokenizer on revision main, used to check requests and to build
// expected error messages. The cache folder for the same repository puts "models--" in front and
// turns the slash into "--", giving models--sentence-transformers--all-MiniLM-L6-v2.
const std::string kRepoPath = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/tokenizer.json";

// Puts the named environment variables back when the scope ends, also when an ASSERT leaves the
// test early. Create it before the first setenv, since the constructor takes the values to
// restore.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      const char* v = std::getenv(n.c_str());
      // The value is copied because a later setenv may invalidate the pointer from getenv. An
      // unset variable is kept as nullopt, apart from one set to the empty string, so that the
      // destructor can unset it again.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(names_[i].c_str());
      }
    }
  }

 private:
  std::vector<std::string> names_;
  // Runs parallel to names_: entry i holds the earlier value of names_[i].
  std::vector<std::optional<std::string>> saved_;
};

// The loaded model, the resource folder and the hub settings are shared by the whole process, so
// each test starts and ends by resetting them. Otherwise a tokenizer loaded by one test could
// answer for the next.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    embedding::testing::reset_model_state();
    embedding::set_resource_dir(std::nullopt);
    // Symbolic links are resolved here because the working directory comes back from the system in
    // resolved form. If the temporary folder lay behind a link, expected paths built from root_
    // would not match the candidates.
    root_ = fs::canonical(tmp_.path());
  }
  void TearDown() override {
    embedding::testing::reset_model_state();
    embedding::set_resource_dir(std::nullopt);
    // SetUp does not touch the hub settings, so this is what keeps a test's loopback endpoint and
    // temporary cache from reaching later tests.
    embedding::set_hub_settings(embedding::default_hub_settings());
  }
  // Builds settings with the cache under the test's own root and waits short enough for retries to
  // finish quickly. It only returns them: the caller must pass them to set_hub_settings before
  // creating a client or starting a download.
  embedding::HubSettings fast_hub(const std::string& endpoint) {
    embedding::HubSettings s;
    s.endpoint = endpoint;
    s.cache_dir = root_ / "hub";
    s.lookup_limit = std::chrono::milliseconds(2000);
    s.attempt_limits[0] = s.attempt_limits[1] = s.attempt_limits[2] = std::chrono::milliseconds(2000);
    s.retry_wait_unit = std::chrono::milliseconds(1);
    return s;
  }
  testutil::TempDir tmp_;
  fs::path root_;
};

TEST_F(Lookup, CandidatesFromTheResourceFolderAndItsParents) {
  embedding::set_resource_dir(fs::path("/A/B/C"));
  auto list = embedding::find_bundled_tokenizer_candidates();
  std::vector<fs::path> want = {"/A/B/C/tokenizer.json", "/A/B/C/resources/tokenizer.json",
                                "/A/B/tokenizer.json",   "/A/B/resources/tokenizer.json",
                                "/A/tokenizer.json",     "/A/resources/tokenizer.json"};
  // Candidates for the working directory and the executable follow these six, so only the front of
  // the list is fixed here. The ASSERT also keeps begin() + 6 below from running past the end.
  ASSERT_GE(list.size(), want.size());
  EXPECT_EQ(std::vector<fs::path>(list.begin(), list.begin() + 6), want);
}

TEST_F(Lookup, WorkingDirectoryAndExecutableCandidatesWithoutDuplicates) {
  fs::path old = fs::current_path();
  // The working directory and the resource folder are made the same on purpose, so that two
  // sources yield the same path and the removal of duplicates is put to work.
  fs::current_path(root_);
  embedding::set_resource_dir(root_);
  auto list = embedding::find_bundled_tokenizer_candidates();
  // Restored before any check, so that a failure cannot leave later tests in a folder that is
  // about to be deleted.
  fs::current_path(old);

  fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  std::vector<fs::path> want;
  // Rebuilds the expected order: each folder gives its own tokenizer.json and then the one in its
  // resources subfolder, and a path already listed keeps its first position.
  auto add = [&](const fs::path& folder) {
    for (const fs::path& p : {folder / "tokenizer.json", folder / "resources" / "tokenizer.json"})
      if (std::find(want.begin(), want.end(), p) == want.end()) want.push_back(p);
  };
  add(root_);
  add(root_.parent_path());
  add(root_.parent_path().parent_path());
  add(root_ / "shell" / "resources");
  // Its first path, root_/resources/tokenizer.json, is already there from add(root_), so this call
  // adds just root_/resources/resources/tokenizer.json.
  add(root_ / "resources");
  add(exe_dir / "resources");
  // The ".." stays in the path as written. It is therefore a different entry from one built with
  // parent_path(), even where both lead to the same folder.
  add(exe_dir / ".." / "resources");
  add(exe_dir.parent_path() / "Resources");
  EXPECT_EQ(list, want);
  EXPECT_EQ(std::count(list.begin(), list.end(), root_ / "resources" / "tokenizer.json"), 1);
  // The test binary sits in build/, which counts as packaged.
  EXPECT_TRUE(embedding::is_likely_packaged_app());
}

TEST_F(Lookup, HubCacheRootFromTheEnvironment) {
  // The three steps below show the order HOME, then USERPROFILE, then the current folder. The same
  // order holds when a value is skipped for being invalid UTF-8.
  EnvGuard guard({"HOME", "USERPROFILE"});
  ::setenv("HOME", "/home/u", 1);
  ::setenv("USERPROFILE", "/win/u", 1);
  EXPECT_EQ(embedding::get_hf_cache_path(), fs::path("/home/u/.cache/huggingface/hub"));
  ::unsetenv("HOME");
  EXPECT_EQ(embedding::get_hf_cache_path(), fs::path("/win/u/.cache/huggingface/hub"));
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(embedding::get_hf_cache_path(), fs::path("./.cache/huggingface/hub"));
  // A value that is not valid UTF-8 counts as unset.
  ::setenv("HOME", "/home/\xff", 1);
  ::setenv("USERPROFILE", "/win/u", 1);
  EXPECT_EQ(embedding::get_hf_cache_path(), fs::path("/win/u/.cache/huggingface/hub"));
  ::setenv("USERPROFILE", "/win/\xfe", 1);
  EXPECT_EQ(embedding::get_hf_cache_path(), fs::path("./.cache/huggingface/hub"));
}

TEST_F(Lookup, PathsAreComparedComponentByComponent) {
  // Seven spellings go in and four stay: the first four reduce to the same components, so only the
  // first of them is kept, and the rest follow in the order they were pushed.
  std::vector<fs::path> list;
  for (const char* p : {"/a/b/tokenizer.json", "/a/./b/tokenizer.json", "/a//b/tokenizer.json", "/a/b/./tokenizer.json",
                        "/a/b/../b/tokenizer.json", "a/b/tokenizer.json", "./a/b/tokenizer.json"})
    embedding::push_unique_path(list, p);
  // "." inside a path and doubled separators are no components; ".." and a
  // leading "." are.
  EXPECT_EQ(list, (std::vector<fs::path>{"/a/b/tokenizer.json", "/a/b/../b/tokenizer.json", "a/b/tokenizer.json",
                                         "./a/b/tokenizer.json"}));

  // A resource folder written with a "." lists its parents by their
  // components, and the working directory's resources folder only once.
  fs::path old = fs::current_path();
  fs::current_path(root_);
  // Taken literally, the parent of root_/./res/. would be root_/./res, and entries 2 and 3 would
  // name res again. With the dots ignored, entries 0 and 1 belong to res, 2 and 3 to root_, and 4
  // to the parent of root_.
  embedding::set_resource_dir(root_ / "." / "res" / ".");
  auto candidates = embedding::find_bundled_tokenizer_candidates();
  fs::current_path(old);
  ASSERT_GE(candidates.size(), 6u);
  EXPECT_EQ(candidates[2], root_ / "tokenizer.json");
  EXPECT_EQ(candidates[3], root_ / "resources" / "tokenizer.json");
  EXPECT_EQ(candidates[4], root_.parent_path() / "tokenizer.json");
  // This path comes up twice, once through root_ as parent of the resource folder and once through
  // the resources folder of the working directory.
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), root_ / "resources" / "tokenizer.json"), 1);
}

TEST_F(Lookup, CachedTokenizerInAnySnapshot) {
  fs::path cache = root_ / "hub";
  // A cache folder that does not exist yet gives no result rather than an error.
  EXPECT_EQ(embedding::find_cached_tokenizer(cache), std::nullopt);
  fs::path snaps = cache / "models--sentence-transformers--all-MiniLM-L6-v2" / "snapshots";
  // The snapshot aaa stays empty for the rest of the test, so the last check also shows that a
  // snapshot without the file does not end the search.
  fs::create_directories(snaps / "aaa");
  EXPECT_EQ(embedding::find_cached_tokenizer(cache), std::nullopt);
  testutil::write_file(snaps / "bbb" / "tokenizer.json", "{}");
  EXPECT_EQ(embedding::find_cached_tokenizer(cache), snaps / "bbb" / "tokenizer.json");
}

TEST_F(Lookup, ResourceFolderFileIsLoaded) {
  testutil::write_file(root_ / "res" / "tokenizer.json", testutil::small_tokenizer_json());
  embedding::set_resource_dir(root_ / "res");
  auto r = embedding::init_model();
  ASSERT_TRUE(r.ok()) << r.error();
  // Empty text still yields a vector, and its first number differs between tokenizer files, which
  // makes it a cheap way to tell which one was loaded.
  auto v = embedding::generate_embedding("");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)[0], 0.0082249912f);  // the small file, not the real one
}

TEST_F(Lookup, ParentsResourcesFolderIsACandidate) {
  testutil::write_file(root_ / "a" / "resources" / "tokenizer.json", testutil::small_tokenizer_json());
  fs::create_directories(root_ / "a" / "b");
  embedding::set_resource_dir(root_ / "a" / "b");
  // The file is the fourth candidate: a/b/tokenizer.json, a/b/resources/tokenizer.json and
  // a/tokenizer.json come first and do not exist.
  ASSERT_EQ(embedding::find_bundled_tokenizer(), root_ / "a" / "resources" / "tokenizer.json");
  ASSERT_TRUE(embedding::init_model().ok());
  EXPECT_EQ(embedding::generate_embedding("").value()[0], 0.0082249912f);
}

TEST_F(Lookup, BrokenBundledFileIsAnErrorEvenWithAGoodCache) {
  EnvGuard guard({"HOME"});
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  // A usable copy in the hub cache, so the error below can only mean that a bundled file, once
  // found, is decisive and its parse failure does not lead on to the cache.
  testutil::write_file(root_ / "home" / ".cache" / "huggingface" / "hub" /
                           "models--sentence-transformers--all-MiniLM-L6-v2" / "snapshots" / "x" / "tokenizer.json",
                       testutil::small_tokenizer_json());
  testutil::write_file(root_ / "res" / "tokenizer.json", "{broken");
  embedding::set_resource_dir(root_ / "res");
  auto r = embedding::init_model();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to load tokenizer: invalid JSON in tokenizer file");
  EXPECT_FALSE(embedding::testing::has_model_state());
  // A failure is not remembered: fixing the file lets the next call succeed.
  testutil::write_file(root_ / "res" / "tokenizer.json", testutil::small_tokenizer_json());
  EXPECT_TRUE(embedding::init_model().ok());
}

// No model is loaded when the threads start, so generate_embedding has to initialise it itself
// while several callers arrive together.
TEST_F(Lookup, ConcurrentFirstCallsBothSucceed) {
  testutil::write_file(root_ / "res" / "tokenizer.json", testutil::small_tokenizer_json());
  embedding::set_resource_dir(root_ / "res");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto v = embedding::generate_embedding("hello");
      // The threads only count successes. The check waits until all of them are joined, when the
      // count is final.
      if (v.ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

// ---------------------------------------------------------------- the hub client

TEST_F(Lookup, HubClientFetchesIntoTheCacheOnce) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target != kRepoPath) return Reply::text(404, "");
    return Reply::text(200, testutil::small_tokenizer_json(), {{"X-Repo-Commit", "abc123"}});
  });
  embedding::set_hub_settings(fast_hub(server.base_url()));
  // The client is created after set_hub_settings, so it works with the loopback endpoint and the
  // temporary cache.
  auto client = embedding::HubClient::create();
  ASSERT_TRUE(client.ok()) << client.error();
  auto path = client->get(embedding::kTokenizerRepo, "tokenizer.json", std::chrono::milliseconds(2000));
  ASSERT_TRUE(path.ok()) << path.error();
  // The X-Repo-Commit header of the reply names the snapshot folder, here abc123.
  EXPECT_EQ(*path, root_ / "hub" / "models--sentence-transformers--all-MiniLM-L6-v2" / "snapshots" / "abc123" /
                       "tokenizer.json");
  EXPECT_EQ(embedding::find_cached_tokenizer(root_ / "hub"), *path);
  auto again = client->get(embedding::kTokenizerRepo, "tokenizer.json", std::chrono::milliseconds(2000));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *path);
  // Still one request after two calls: the second get was answered from the cache.
  EXPECT_EQ(server.request_count(), 1u);

  // This name is not in the cache, so the request does reach the server, and the handler's 404
  // comes back as an error with the full URL.
  auto missing = client->get(embedding::kTokenizerRepo, "other.json", std::chrono::milliseconds(2000));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "HTTP status 404 for " + server.base_url() + "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/other.json");
}

// A FIFO or a device in place of the ref that names the cached revision is
// not read: the file is fetched again and a real ref takes its place.
TEST_F(Lookup, SpecialFileInPlaceOfTheRefIsNotRead) {
  LoopbackServer server([](const RecordedRequest&) {
    return Reply::text(200, testutil::small_tokenizer_json(), {{"X-Repo-Commit", "abc123"}});
  });
  embedding::set_hub_settings(fast_hub(server.base_url()));
  const fs::path repo = root_ / "hub" / "models--sentence-transformers--all-MiniLM-L6-v2";
  int fetched = 0;
  for (const auto& c : testing_support::kSpecialFiles) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo);
    // The snapshot is already complete, so the special file in place of refs/main is the only
    // reason for a new fetch.
    testutil::write_file(repo / "snapshots" / "abc123" / "tokenizer.json", testutil::small_tokenizer_json());
    c.make(repo / "refs" / "main");
    // Opening a FIFO for reading blocks until a writer appears, so the call gets a time limit in
    // case the ref is opened after all.
    auto path = testing_support::within(std::chrono::seconds(60), [] {
      return embedding::HubClient::create()->get(embedding::kTokenizerRepo, "tokenizer.json",
                                                 std::chrono::milliseconds(2000));
    });
    ASSERT_TRUE(path.ok()) << path.error();
    // Each kind of special file must cost exactly one more request; the count runs on because all
    // of them share one server.
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(++fetched));
    // symlink_status does not follow links, so a link to a regular file would not pass as a real
    // ref.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(repo / "refs" / "main")));
    EXPECT_EQ(testing_support::read_file(repo / "refs" / "main"), "abc123");
  }
}

TEST_F(Lookup, HubRevisionNeverBecomesAPathOutsideTheCache) {
  LoopbackServer server([](const RecordedRequest&) {
    // Joined to the snapshots folder, this value would climb past the repository folder and hub to
    // root_/escape, the path checked at the end. The snapshot is stored under main instead.
    return Reply::text(200, "{}", {{"X-Repo-Commit", "../../../escape"}});
  });
  embedding::set_hub_settings(fast_hub(server.base_url()));
  auto path = embedding::HubClient::create()->get(embedding::kTokenizerRepo, "tokenizer.json",
                                                  std::chrono::milliseconds(2000));
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->parent_path().filename(), "main");
  EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(Lookup, DownloadRetriesUntilTheThirdAttempt) {
  // Captured by reference in the handler, so it is declared before the server and outlives it.
  std::atomic<int> calls{0};
  LoopbackServer server([&](const RecordedRequest&) {
    // Calls 1 and 2 get a 500 and call 3 gets the file, which uses up the last of the three
    // attempts.
    if (++calls < 3) return Reply::text(500, "");
    return Reply::text(200, testutil::small_tokenizer_json());
  });
  embedding::set_hub_settings(fast_hub(server.base_url()));
  auto path = embedding::download_tokenizer_with_retry();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(server.request_count(), 3u);
  // A successful download also loads the model, so no init_model call is needed before the
  // embedding below.
  EXPECT_TRUE(embedding::testing::has_model_state());
  EXPECT_EQ(embedding::generate_embedding("").value()[0], 0.0082249912f);
}

TEST_F(Lookup, DownloadGivesUpAfterThreeAttempts) {
  LoopbackServer failing([](const RecordedRequest&) { return Reply::text(503, ""); });
  embedding::set_hub_settings(fast_hub(failing.base_url()));
  auto r = embedding::download_tokenizer_with_retry();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to download tokenizer after 3 attempts. Last error: Download error: HTTP status 503 for " +
                           failing.base_url() + kRepoPath +
                           ". Please check your internet connection and try again.");
  EXPECT_EQ(failing.request_count(), 3u);

  LoopbackServer hanging([](const RecordedRequest&) { return Reply::silent(); });
  auto settings = fast_hub(hanging.base_url());
  // With 100 ms for each attempt, three timeouts take about 0.3 seconds. The message counts in
  // whole seconds, which is why it says "0 seconds".
  for (auto& limit : settings.attempt_limits) limit = std::chrono::milliseconds(100);
  embedding::set_hub_settings(settings);
  r = embedding::download_tokenizer_with_retry();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to download tokenizer after 3 attempts. Last error: Download timeout after 0 seconds. Please check "
            "your internet connection and try again.");
  EXPECT_FALSE(embedding::testing::has_model_state());
}

TEST_F(Lookup, DownloadStopsWhenTheClientCannotBeCreated) {
  // A regular file stands where the parent folder of the cache should be, so the folder cannot be
  // created. The error is about creating the client and not about three failed attempts.
  testutil::write_file(root_ / "file", "x");
  auto settings = fast_hub("http://127.0.0.1:9");
  settings.cache_dir = root_ / "file" / "hub";
  embedding::set_hub_settings(settings);
  auto r = embedding::download_tokenizer_with_retry();
  ASSERT_FALSE(r.ok());
  // Only the start is compared, because the reason that follows the colon comes from the system.
  // rfind with position 0 gives 0 exactly when the text begins with the prefix.
  EXPECT_EQ(r.error().rfind("Failed to create HF API for retry: cannot create the hub cache " +
                                (root_ / "file" / "hub").string() + ": ",
                            0),
            0u)
      << r.error();
}

// ---------------------------------------------------------------- whole resolutions in a child process

// Runs a copy of this binary from `exe_folder` (a fresh folder under the
// test root) in `cwd`, with HOME and the hub endpoint set; answers the
// child's RESULT line.
std::string run_child(const fs::path& root, const std::string& exe_folder, const std::string& endpoint,
                      const std::string& mode = "1", const fs::path& stderr_file = "/dev/null") {
  // The folder name is part of the test: whether the child counts as packaged or as a development
  // build depends on where its executable sits.
  fs::path dir = root / exe_folder;
  fs::create_directories(dir);
  fs::path exe = dir / "child";
  // A real copy is needed, since /proc/self/exe in the child would resolve a symbolic link back to
  // the build folder.
  fs::copy_file("/proc/self/exe", exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all);
  fs::create_directories(root / "work");
  fs::path out = root / "child.out";
  // Paths and the endpoint are put in single quotes without escaping, so they must not contain
  // one, and mode must be a plain word.
  std::string cmd = "cd '" + (root / "work").string() + "' && env -u USERPROFILE -u VORELLE_VERBOSE_EMBEDDING HOME='" +
                    (root / "home").string() + "' HF_ENDPOINT='" + endpoint + "' VORELLE_EMBED_CHILD=" + mode + " '" +
                    exe.string() + "' > '" + out.string() + "' 2>'" + stderr_file.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string line;
  // Other output is skipped; substr(7) drops the seven characters of "RESULT:".
  while (std::getline(in, line))
    if (line.rfind("RESULT:", 0) == 0) return line.substr(7);
  return "<no result>";
}

TEST_F(Lookup, PackagedAppWithoutAnyCopyNamesEveryPlaceTried) {
  std::string got = run_child(root_, "pkg", "http://127.0.0.1:9");
  const fs::path w = root_ / "work", e = root_ / "pkg";
  // The child sets no resource folder, so only the working directory and the executable supply
  // candidates: five folders with two paths each, in search order.
  std::vector<fs::path> tried = {w / "shell" / "resources" / "tokenizer.json",
                                 w / "shell" / "resources" / "resources" / "tokenizer.json",
                                 w / "resources" / "tokenizer.json",
                                 w / "resources" / "resources" / "tokenizer.json",
                                 e / "resources" / "tokenizer.json",
                                 e / "resources" / "resources" / "tokenizer.json",
                                 e / ".." / "resources" / "tokenizer.json",
                                 e / ".." / "resources" / "resources" / "tokenizer.json",
                                 root_ / "Resources" / "tokenizer.json",
                                 root_ / "Resources" / "resources" / "tokenizer.json"};
  std::string list;
  for (const auto& p : tried) list += (list.empty() ? "" : " | ") + p.string();
  EXPECT_EQ(got, "Bundled tokenizer not found in packaged app. Tried: " + list +
                     ". Cache dir: " + (root_ / "home" / ".cache" / "huggingface" / "hub").string());
}

TEST_F(Lookup, FailedInitialisationOfABatchRunIsAlwaysLogged) {
  // Verbose logging is off in the child; the failure line is written anyway.
  std::string got = run_child(root_, "pkg", "http://127.0.0.1:9", "batch", root_ / "child.err");
  EXPECT_EQ(got.rfind("Bundled tokenizer not found in packaged app. Tried: ", 0), 0u) << got;
  std::string err = testing_support::read_file(root_ / "child.err");
  const std::string head = "[embedding] model initialization failed in ";
  const auto at = err.find(head);
  ASSERT_NE(at, std::string::npos) << err;
  const auto ms = err.find("ms: ", at);
  ASSERT_NE(ms, std::string::npos) << err;
  // In "failed in 12ms: Bundled ..." this cuts out "12". The offset ms + 4 further down skips "ms:
  // " to reach the error text, which must equal the one on stdout.
  const std::string digits = err.substr(at + head.size(), ms - at - head.size());
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  EXPECT_EQ(err.substr(ms + 4, got.size()), got);
  // The packaged-app error itself is also always written.
  EXPECT_NE(err.find("[embedding] " + got + "\n"), std::string::npos) << err;
}

TEST_F(Lookup, PackagedAppUsesTheHubCacheWithoutNetwork) {
  // Only the snapshot file is written and no refs/main, so the copy must be found by looking
  // through the snapshots.
  testutil::write_file(root_ / "home" / ".cache" / "huggingface" / "hub" /
                           "models--sentence-transformers--all-MiniLM-L6-v2" / "snapshots" / "s1" / "tokenizer.json",
                       testutil::small_tokenizer_json());
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, ""); });
  EXPECT_EQ(run_child(root_, "pkg", server.base_url()), "ok");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Lookup, DevelopmentBuildFetchesFromTheHub) {
  LoopbackServer server([](const RecordedRequest& request) {
    if (request.target != kRepoPath) return Reply::text(404, "");
    return Reply::text(200, testutil::small_tokenizer_json(), {{"X-Repo-Commit", "c0ffee"}});
  });
  // The child does not use fast_hub: it gets the endpoint from HF_ENDPOINT and its cache from
  // HOME, which is why the file is expected under root_/home.
  EXPECT_EQ(run_child(root_, "release", server.base_url()), "ok");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, kRepoPath);
  EXPECT_TRUE(fs::exists(root_ / "home" / ".cache" / "huggingface" / "hub" /
                         "models--sentence-transformers--all-MiniLM-L6-v2" / "snapshots" / "c0ffee" /
                         "tokenizer.json"));
}

}  // namespace

namespace {

TEST_F(Lookup, OnlyExactlyDebugOrReleaseIsADevelopmentBuild) {
  LoopbackServer server([](const RecordedRequest&) { return Reply::text(200, testutil::small_tokenizer_json()); });
  struct Case {
    const char* folder;
    bool downloads;
  } cases[] = {{"debug", true}, {"Debug", false}, {"MacOS", false}};
  for (const auto& c : cases) {
    std::error_code ec;
    // Without this, the copy that the debug case downloads would sit in the cache and the later
    // cases would answer "ok" instead of the packaged-app error.
    std::filesystem::remove_all(root_ / "home", ec);
    std::string got = run_child(root_, c.folder, server.base_url());
    if (c.downloads) {
      EXPECT_EQ(got, "ok") << c.folder;
    } else {
      EXPECT_EQ(got.rfind("Bundled tokenizer not found in packaged app. Tried: ", 0), 0u) << c.folder << ": " << got;
    }
  }
  // One request over all three runs: only the debug case went to the server.
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
