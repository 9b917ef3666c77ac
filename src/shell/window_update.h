#pragma once
// Self-update: the manifest "updater-latest.json" at the update endpoint
// names the newest version with its download address and minisign
// signature; a newer version than this program's is downloaded, checked
// against the built-in public key and written over the program's file.
//
// The endpoint and the public key are build settings (VORELLE_UPDATE_ENDPOINT,
// VORELLE_UPDATE_PUBKEY). A build without a key is a build from source,
// which does not install itself: every operation answers kNotAvailable.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/result.h"
#include "shell/host.h"

namespace shell::window::update {

inline constexpr std::string_view kNotAvailable =
    "self-update is not available for a build from source; pull and run scripts/setup";

struct Settings {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // the minisign public key file in standard base64; empty: a build from source
  std::string current_version;
  std::filesystem::path install_target;  // the file an install replaces
  platform::http::ClientOptions http;
  bool require_https = true;  // the manifest and the download travel over HTTPS only
};

// The settings this program was built with; the running executable is the
// install target.
Settings built_in_settings();

// ------------------------------------------------------------ versions

// A semantic version (a leading "v" is accepted; build metadata is ignored).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
};
platform::Result<Version> parse_version(std::string_view text);
// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare_versions(const Version& a, const Version& b);

// ------------------------------------------------------------ signatures

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the key from the setting: the public key file in base64, or the
// key line of that file alone.
platform::Result<PublicKey> parse_public_key(std::string_view setting);

// Checks a minisign signature (the signature file in base64, as the
// manifest carries it) of `data`: made with this key, over the data (or its
// BLAKE2b-512 digest for a prehashed signature), with its trusted comment
// intact.
platform::Result<void> verify_signature(const PublicKey& key, std::string_view data, std::string_view signature);

// ------------------------------------------------------------ the manifest

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of this platform's file
  std::string signature;  // of this platform's file
};

// The manifest's key for this system ("linux-x86_64").
std::string_view platform_key();

platform::Result<Manifest> parse_manifest(std::string_view text, std::string_view platform);

// An available update as the page receives it.
struct UpdateInfo {
  static constexpr std::string_view kRecordName = "UpdateInfo";
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
};
// {"version":…,"currentVersion":…,"date":…,"body":…}, absent members left out.
void write_json(std::string& out, const UpdateInfo& info);

// ------------------------------------------------------------ the operations

class Updater {
 public:
  explicit Updater(Settings settings) : s_(std::move(settings)) {}

  // The newer version the manifest offers, or nothing when this program is
  // up to date.
  platform::Result<std::optional<UpdateInfo>> check();
  // Fetches the offered file (checking first when no check found one) and
  // keeps it once its signature holds. `progress` receives JSON texts:
  // {"event":"Started","data":{"contentLength":N or null}}, then
  // {"event":"Progress","data":{"chunkLength":N}} per piece, then
  // {"event":"Finished"}.
  platform::Result<void> download(const Channel& progress);
  // Writes the downloaded file over the install target (executable, in one
  // rename).
  platform::Result<void> install();

 private:
  platform::Result<void> available() const;
  Settings s_;
  std::mutex m_;
  std::optional<Manifest> offered_;
  std::optional<std::string> downloaded_;
};

// The operations of the page, on the process's updater.
platform::Result<std::optional<UpdateInfo>> check();
platform::Result<void> download(Channel on_event);
platform::Result<void> install();
platform::Result<void> download_and_install(Channel on_event);

}  // namespace shell::window::update
