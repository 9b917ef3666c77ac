// Self-update: versions, minisign signatures, the manifest, and checking,
// downloading and installing against a loopback update server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "loopback_server.h"
#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/process.h"
#include "shell/window_update.h"
#include "test_support.h"

namespace {

namespace up = shell::window::update;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::TempDir;

// Every pair is compared in both directions, so an order that holds one way only fails here too.
// The table also fixes three reading rules: a leading `v` is accepted, build metadata after `+`
// does not count, and a pre-release sorts below its release, so 0.2.13 < 0.2.14-beta < 0.2.14.
TEST(UpdateVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    // The exact result, -1, 0 or 1, not just its sign. Numeric pre-release parts compare as
    // numbers, so beta.2 is below beta.11 although it sorts after it as text, and a numeric part
    // is below a word, as in alpha.1 < alpha.beta.
    int order;
  } cases[] = {
      {"0.2.13", "0.2.13", 0},       {"0.2.14", "0.2.13", 1},         {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},       {"v0.2.14", "0.2.13", 1},        {"0.2.13+build.7", "0.2.13", 0},
      {"0.2.14-beta", "0.2.14", -1}, {"0.2.14-beta", "0.2.13", 1},    {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
  };
  for (const auto& c : cases) {
    auto a = up::parse_version(c.a);
    auto b = up::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(up::compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(up::compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Too few or too many parts, leading zeros, letters in a number, empty pre-release parts and
  // non-ASCII text are refused, and the error quotes the input unchanged.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3-é"}) {
    auto r = up::parse_version(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid version `" + std::string(bad) + "`");
  }
}

// An Ed25519 key made with the openssl tool, and the minisign files that
// carry it and its signatures.
class SigningKey {
 public:
  // On failure the constructor returns early with `public_` still empty, which is what `usable()`
  // reports. Tests must ask that before they use the key.
  SigningKey() {
    auto openssl = platform::process::find_in_path("openssl");
    if (!openssl) return;
    tool_ = openssl->string();
    const std::string key = (dir_ / "key.pem").string();
    auto made = testing_support::run_command(tool_ + " genpkey -algorithm ed25519 -out " + key + " && " + tool_ +
                                             " pkey -in " + key + " -pubout -outform DER");
    if (made.status != 0 || made.out.size() < 32) return;
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes, and the minisign
    // format needs just those, so the header before them is dropped.
    public_ = made.out.substr(made.out.size() - 32);
    id_ = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  }
  bool usable() const { return !public_.empty(); }

  // The public key file in base64, as the build setting holds it.
  std::string setting(const std::string& id = {}) const {
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42 bytes. This line is encoded once by
    // itself and again as part of the whole file. Passing an `id` changes these bytes but not the
    // comment text.
    const std::string line = platform::base64::encode("Ed" + (id.empty() ? id_ : id) + public_);
    return platform::base64::encode("untrusted comment: minisign public key 0807060504030201\n" + line + "\n");
  }

  // The signature file of `data` in base64, as the manifest carries it.
  std::string signature(std::string_view data, bool prehashed = false,
                        const std::string& trusted = "timestamp:1700000000\tfile:vorelle",
                        const std::string& claimed_trusted = "") const {
    // Plain mode signs the data itself. Prehashed mode signs its 64-byte BLAKE2b digest instead,
    // and the tag in the file changes from `Ed` to `ED` so that the verifier knows which to
    // compute.
    std::string signed_data(data);
    if (prehashed) {
      const auto digest = platform::crypto::blake2b512(data);
      signed_data.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    const std::string sig = sign(signed_data);
    // The second signature covers the first one plus the trusted comment, binding the two
    // together. It uses `trusted` even when the file shows `claimed_trusted`, which is how a test
    // gets an altered comment next to an otherwise valid signature.
    const std::string global = sign(sig + trusted);
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             platform::base64::encode((prehashed ? "ED" : "Ed") + id_ + sig) + "\n" +
                             "trusted comment: " + (claimed_trusted.empty() ? trusted : claimed_trusted) + "\n" +
                             platform::base64::encode(global) + "\n";
    return platform::base64::encode(file);
  }

 private:
  // Although const, this rewrites `in.bin` on each call, so calls on one key must not overlap.
  // `-rawin` hands over the message itself rather than a digest made beforehand.
  std::string sign(const std::string& bytes) const {
    testing_support::write_file(dir_ / "in.bin", bytes);
    auto r = testing_support::run_command(tool_ + " pkeyutl -sign -rawin -inkey " + (dir_ / "key.pem").string() +
                                          " -in " + (dir_ / "in.bin").string());
    return r.out;
  }
  TempDir dir_;
  std::string tool_, public_, id_;
};

TEST(UpdateSignatures, MinisignChecks) {
  SigningKey key;
  if (!key.usable()) GTEST_SKIP() << "the openssl tool is missing or cannot make Ed25519 keys";
  auto pk = up::parse_public_key(key.setting());
  ASSERT_TRUE(pk) << pk.error();
  const std::string data = "the new program's bytes";
  struct Case {
    const char* name;
    // An empty `error` means the signature must be accepted. In the altered comment case the data
    // signature is still good, so the refusal can come only from the second signature. `%` is
    // character 37, hence the number in the base64 error.
    std::string data, signature, error;
  } cases[] = {
      {"signed", data, key.signature(data), ""},
      {"prehashed", data, key.signature(data, true), ""},
      {"other data", data + "!", key.signature(data), "the update's signature does not match its content"},
      {"altered trusted comment", data, key.signature(data, false, "timestamp:1", "timestamp:2"),
       "the update signature's trusted comment does not match"},
      {"not base64", data, "%%%%", "invalid update signature: Invalid symbol 37, offset 0."},
      {"not a signature file", data, platform::base64::encode("hello\n"),
       "invalid update signature: not a minisign signature file"},
  };
  for (const auto& c : cases) {
    auto r = up::verify_signature(*pk, c.data, c.signature);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
  }
  // Same key bytes under a different id: the signature would verify mathematically, so this shows
  // that the id is compared as well.
  auto other = up::parse_public_key(key.setting(std::string("\x09\x09\x09\x09\x09\x09\x09\x09", 8)));
  ASSERT_TRUE(other);
  auto r = up::verify_signature(*other, data, key.signature(data));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update was signed with another key");
}

TEST(UpdateSignatures, PublicKeySettingForms) {
  // Parsing needs no real key, so made-up bytes do and the test runs without openssl. The distinct
  // fill values reveal a wrong offset between id and key.
  const std::string raw = "Ed" + std::string(8, '\x07') + std::string(32, '\x2a');
  const std::string line = platform::base64::encode(raw);
  // Accepted forms are the whole key file in base64 and the bare key line, which is encoded once.
  for (const std::string& setting :
       {platform::base64::encode("untrusted comment: minisign public key 07\n" + line + "\n"), line}) {
    auto k = up::parse_public_key(setting);
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->id[0], 7);
    EXPECT_EQ(k->key[31], 0x2a);
  }
  // 42 bytes, the right length, so the wrong algorithm tag is what gets it refused. `RW` is how
  // `Ed` begins once encoded, but here it stands in the decoded bytes.
  auto bad = up::parse_public_key(platform::base64::encode("RW" + std::string(40, 'x')));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid update public key: not a minisign Ed25519 key");
}

// The entry is filed under `platform_key()`, so the tests find it on the platform they run on.
// Strings go through the JSON writer, which adds the quotes and escapes.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  std::string out = R"({"version":)";
  platform::json::write_string(out, version);
  out += R"(,"notes":"Fixes.","pub_date":"2025-01-02T03:04:05Z","platforms":{")";
  out += std::string(up::platform_key()) + R"(":{"signature":)";
  platform::json::write_string(out, signature);
  out += R"(,"url":)";
  platform::json::write_string(out, url);
  // A second entry with different values, so that picking the wrong platform shows up in the url
  // and signature.
  out += "},\"darwin-aarch64\":{\"signature\":\"x\",\"url\":\"https://x\"}}}";
  return out;
}

TEST(UpdateManifest, ThisPlatformsEntry) {
  auto m = up::parse_manifest(manifest("0.3.0", "https://u/f", "c2ln"), up::platform_key());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.3.0");
  EXPECT_EQ(m->url, "https://u/f");
  EXPECT_EQ(m->signature, "c2ln");
  EXPECT_EQ(m->notes.value_or(""), "Fixes.");
  auto none = up::parse_manifest(manifest("0.3.0", "https://u/f", "c2ln"), "windows-x86_64");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the update manifest has no file for windows-x86_64");
  // The missing field is known only once the object closes, so the error points at the final
  // brace, the 28th character.
  auto bad = up::parse_manifest(R"({"notes":"x","platforms":{}})", up::platform_key());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid update manifest: missing field `version` at line 1 column 28");
}

// An update server on 127.0.0.1 serving the manifest and the file.
class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!key_.usable()) GTEST_SKIP() << "the openssl tool is missing or cannot make Ed25519 keys";
    // The handler reads `manifest_` and `file_` at request time, so a test can change what is
    // served while the server runs.
    server_ = std::make_unique<LoopbackServer>([this](const RecordedRequest& r) {
      if (r.target == "/updater-latest.json") return Reply::json(200, manifest_);
      if (r.target == "/vorelle-0.3.0") return Reply::text(200, file_);
      return Reply::text(404, "");
    });
    // Must follow the server's creation, because the manifest contains its base URL.
    reset();
  }
  // A signed 0.3.0 on offer, the old program in place.
  void reset() {
    file_ = "#!/bin/sh\necho new\n";
    // Signs the current `file_`, so the content has to be set first.
    manifest_ = manifest("0.3.0", server_->base_url() + "/vorelle-0.3.0", key_.signature(file_));
    testing_support::write_file(dir_ / "vorelle", "old program");
  }
  up::Settings settings() const {
    up::Settings s;
    s.endpoint = server_->base_url() + "/updater-latest.json";
    s.pubkey = key_.setting();
    s.current_version = "0.2.13";
    s.install_target = dir_ / "vorelle";
    s.require_https = false;  // the loopback server speaks plain HTTP
    return s;
  }
  // The key keeps its files in its own directory, so `dir_` holds nothing but the installed
  // program.
  SigningKey key_;
  TempDir dir_;
  std::string file_, manifest_;
  // Declared last and so destroyed first, while the strings its handler reads still exist.
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(UpdateServer, CheckOffersOnlyANewerVersion) {
  up::Updater updater(settings());
  auto offered = updater.check();
  ASSERT_TRUE(offered) << offered.error();
  // Two layers: the outer result tells whether the check worked, the inner optional whether there
  // is something to offer.
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ(platform::json::to_json(**offered),
            R"({"version":"0.3.0","currentVersion":"0.2.13","date":"2025-01-02T03:04:05Z","body":"Fixes."})");
  // The same version, an older one, and a pre-release of the current one, which sorts below it.
  // None is an error; the offer is just empty.
  for (const char* version : {"0.2.13", "0.2.12", "0.2.13-rc.1"}) {
    manifest_ = manifest(version, server_->base_url() + "/vorelle-0.3.0", key_.signature(file_));
    auto same = up::Updater(settings()).check();
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(same->has_value()) << version;
  }
}

TEST_F(UpdateServer, DownloadChecksTheSignatureThenInstallReplacesTheProgram) {
  up::Updater updater(settings());
  std::vector<std::string> progress;
  // `download()` runs without a prior `check()` and reports its progress as JSON messages,
  // collected here in order.
  auto done = updater.download(app::Channel([&](const std::string& m) -> platform::Result<void> {
    progress.push_back(m);
    return {};
  }));
  ASSERT_TRUE(done) << done.error();
  // Guards the indexing below. The 19-byte file is expected as a single chunk, so the first
  // Progress message carries the full length.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), R"({"event":"Started","data":{"contentLength":)" + std::to_string(file_.size()) + "}}");
  EXPECT_EQ(progress[1], R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(file_.size()) + "}}");
  EXPECT_EQ(progress.back(), R"({"event":"Finished"})");
  // Downloading leaves the target untouched; `install()` on the same updater is what replaces it.
  EXPECT_EQ(testing_support::read_file(dir_ / "vorelle"), "old program");
  auto installed = updater.install();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing_support::read_file(dir_ / "vorelle"), file_);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "vorelle").c_str(), &st), 0);
  // The mask drops the file type bits. The new program has to be executable whatever mode the old
  // file had.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);  // no temporary file left
}

TEST_F(UpdateServer, RefusedUpdatesLeaveTheProgramAlone) {
  struct Case {
    const char* name;
    // Runs after `reset()` and may change the served data or this case's copy of the settings. The
    // tampered file keeps the signature of the original content. The older manifest carries a
    // useless signature, yet the error is about the version, so that is judged first.
    std::function<void(up::Settings&)> setup;
    std::string error;
  } cases[] = {
      {"tampered file",
       [&](up::Settings&) { file_ = "#!/bin/sh\necho evil\n"; },
       "Failed to download the update: the update's signature does not match its content"},
      {"plain HTTP",
       [&](up::Settings& s) { s.require_https = true; },
       "Failed to check for an update: only HTTPS addresses are used (" + server_->base_url() +
           "/updater-latest.json)"},
      {"no newer version",
       [&](up::Settings&) { manifest_ = manifest("0.2.13", server_->base_url() + "/vorelle-0.3.0", "x"); },
       "Failed to download the update: no newer version is offered"},
      {"a build from source", [&](up::Settings& s) { s.pubkey.clear(); },
       "self-update is not available for a build from source; pull and run scripts/setup"},
  };
  for (const auto& c : cases) {
    // Undoes what the previous case did to the file and manifest, so each case has a single cause
    // of refusal.
    reset();
    up::Settings s = settings();
    c.setup(s);
    up::Updater updater(s);
    auto r = updater.download(app::Channel());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // A refused download must leave nothing to install. Without a public key, `install()` gives
    // the same build-from-source message as `download()`.
    auto i = updater.install();
    ASSERT_FALSE(i) << c.name;
    EXPECT_EQ(i.error(), s.pubkey.empty() ? c.error : "Failed to install the update: nothing has been downloaded")
        << c.name;
    EXPECT_EQ(testing_support::read_file(dir_ / "vorelle"), "old program") << c.name;
  }
}

}  // namespace
