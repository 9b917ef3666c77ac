/*
 * Finds, downloads and installs a newer build of the program. The state is the last offered
 * manifest and the last verified file, both kept in one process-wide Updater behind a mutex. A
 * check fills the first, a download uses it and fills the second, and an install writes the second
 * over the executable and clears it. Downloaded bytes are kept only after verify_signature accepts
 * them. Network transfers run without the lock, while the version, signature and manifest helpers
 * are free functions without state of their own.
 */
#include "shell/window_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "platform/base64.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "shell/context.h"

#ifndef VORELLE_UPDATE_ENDPOINT
#define VORELLE_UPDATE_ENDPOINT "https://update.vorelle.app/updater-latest.json"
#endif
#ifndef VORELLE_UPDATE_PUBKEY
#define VORELLE_UPDATE_PUBKEY ""
#endif

namespace shell::window::update {

namespace json = platform::json;
using platform::err;
using platform::Result;

Settings built_in_settings() {
  Settings s;
  s.endpoint = VORELLE_UPDATE_ENDPOINT;
  s.pubkey = VORELLE_UPDATE_PUBKEY;
  s.current_version = context::app_context().version;
  s.install_target = context::executable_path().value_or(std::filesystem::path());
  s.http.limits.connect = std::chrono::seconds(10);
  s.http.max_redirects = 5;
  return s;
}

// ------------------------------------------------------------ versions

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // Nineteen digits at most keep the sum below in range, as 9999999999999999999 is less than 2^64;
  // a 20-digit number is refused even if it would fit. A lone "0" passes, "01" does not.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// version parser relies on this to refuse missing numbers. The parts are views into the caller's
// text, which has to outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

// Peels off a leading v, the build metadata and the pre-release until the three numbers are left.
// "v1.4.0-rc.2+b-7" becomes 1.4.0 with the identifiers "rc" and "2".
Result<Version> parse_version(std::string_view text) {
  const std::string invalid = "invalid version `" + std::string(text) + "`";
  std::string_view s = text;
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // This cut comes before the search for the dash, since build metadata may contain one: in
  // "1.4.0+b-7" the dash does not start a pre-release.
  s = s.substr(0, s.find('+'));
  Version v;
  const std::size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(s.substr(dash + 1), '.')) {
      if (id.empty()) return err(invalid);
      for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return err(invalid);
      }
      // A numeric identifier obeys the same rule as the core numbers, so "rc.01" is refused;
      // compare_versions depends on the absence of leading zeros.
      if (all_digits(id) && !number(id)) return err(invalid);
      v.pre_release.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  const auto core = split(s, '.');
  if (core.size() != 3) return err(invalid);
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return err(invalid);
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// The pre-release parts count only when all three numbers are equal. 1.0.0-rc precedes 1.0.0-rc.1,
// that precedes 1.0.0-rc.10, and all of them precede 1.0.0.
int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version with a pre-release precedes the release itself.
  if (a.pre_release.empty() || b.pre_release.empty()) return cmp(a.pre_release.empty(), b.pre_release.empty());
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    int c = 0;
    if (xn && yn) {
      // Without leading zeros the longer number is the larger one, so no conversion is needed: "9"
      // precedes "10" because 1 digit is fewer than 2. Equal lengths compare as text.
      c = x.size() != y.size() ? cmp(x.size(), y.size()) : x.compare(y);
    } else if (xn != yn) {
      c = xn ? -1 : 1;  // numeric identifiers precede alphanumeric ones
    } else {
      c = x.compare(y);
    }
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return cmp(a.pre_release.size(), b.pre_release.size());
}

// ------------------------------------------------------------ signatures

namespace {

// The lines of a text, without their line breaks.
std::vector<std::string> text_lines(std::string_view text) {
  // Empty lines are dropped only at the end, so the line positions that verify_signature indexes
  // do not shift.
  std::vector<std::string> lines;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Result<std::string> decode_b64(std::string_view text, std::string_view what) {
  auto bytes = platform::base64::decode(platform::text::trim(text));
  if (!bytes) return err("invalid " + std::string(what) + ": " + bytes.error());
  return bytes;
}

// Does not check the range: the caller has to make sure that from + N bytes exist, which the users
// here do by testing the exact length first.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::string_view bytes, std::size_t from) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[from + i]);
  return out;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view setting) {
  auto decoded = decode_b64(setting, "update public key");
  if (!decoded) return decoded.take_error();
  std::string key_bytes = *decoded;
  // A minisign key has 42 bytes: 2 of algorithm, 8 of key id and 32 of key. That length means the
  // setting was the key line alone; otherwise the decoded bytes are read as the file's text, whose
  // key line is base64 once more.
  if (key_bytes.size() != 42) {
    // The whole key file: its comment line, then the key line.
    std::optional<std::string> line;
    for (const std::string& l : text_lines(*decoded)) {
      if (!l.starts_with("untrusted comment:")) {
        line = l;
        break;
      }
    }
    if (!line) return err("invalid update public key: no key line");
    auto inner = decode_b64(*line, "update public key");
    if (!inner) return inner.take_error();
    key_bytes = *inner;
  }
  if (key_bytes.size() != 42 || key_bytes.compare(0, 2, "Ed") != 0)
    return err("invalid update public key: not a minisign Ed25519 key");
  return PublicKey{take<8>(key_bytes, 2), take<32>(key_bytes, 10)};
}

// Two signatures have to hold: one over the data, and a global one over the first signature and
// the trusted comment. The four lines used are the untrusted comment, the signature, the trusted
// comment and the global signature.
Result<void> verify_signature(const PublicKey& key, std::string_view data, std::string_view signature) {
  auto file = decode_b64(signature, "update signature");
  if (!file) return file.take_error();
  const std::vector<std::string> lines = text_lines(*file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return err("invalid update signature: not a minisign signature file");
  auto sig = decode_b64(lines[1], "update signature");
  if (!sig) return sig.take_error();
  auto global = decode_b64(lines[3], "update signature");
  if (!global) return global.take_error();
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64. These lengths keep the take calls below in range.
  if (sig->size() != 74 || global->size() != 64) return err("invalid update signature: wrong length");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return err("invalid update signature: unknown algorithm");
  if (take<8>(*sig, 2) != key.id) return err("the update was signed with another key");
  const auto sig_bytes = take<64>(*sig, 10);
  bool valid;
  // "ED" marks a prehashed signature, made over the 64-byte BLAKE2b-512 digest; "Ed" marks one
  // made over the data itself.
  if (algorithm == "ED") {
    const auto digest = platform::crypto::blake2b512(data);
    valid = platform::crypto::ed25519_verify(key.key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                                             sig_bytes);
  } else {
    valid = platform::crypto::ed25519_verify(key.key, data, sig_bytes);
  }
  if (!valid) return err("the update's signature does not match its content");
  // The signed text is the 64 raw signature bytes followed by the comment without its prefix, so a
  // comment taken from another signature file fails here.
  const std::string signed_comment = sig->substr(10, 64) + lines[2].substr(kTrusted.size());
  if (!platform::crypto::ed25519_verify(key.key, signed_comment, take<64>(*global, 0)))
    return err("the update signature's trusted comment does not match");
  return {};
}

// ------------------------------------------------------------ the manifest

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

namespace {

struct PlatformEntry {
  std::string signature, url;
};
// The unnamed pointer carries no data; its type selects this overload. The numbers passed to
// required are positions in the name list.
Result<PlatformEntry> decode_json(const json::Value& v, PlatformEntry*) {
  json::RecordReader r("struct PlatformEntry", {"signature", "url"});
  if (auto ok = r.read(v); !ok) return ok.take_error();
  PlatformEntry e;
  if (auto ok = r.required(0, e.signature); !ok) return ok.take_error();
  if (auto ok = r.required(1, e.url); !ok) return ok.take_error();
  return e;
}

struct ManifestRecord {
  std::string version;
  std::optional<std::string> notes, pub_date;
  std::map<std::string, PlatformEntry> platforms;
};
Result<ManifestRecord> decode_json(const json::Value& v, ManifestRecord*) {
  json::RecordReader r("struct Manifest", {"version", "notes", "pub_date", "platforms"});
  if (auto ok = r.read(v); !ok) return ok.take_error();
  ManifestRecord m;
  if (auto ok = r.required(0, m.version); !ok) return ok.take_error();
  if (auto ok = r.optional(1, m.notes); !ok) return ok.take_error();
  if (auto ok = r.optional(2, m.pub_date); !ok) return ok.take_error();
  if (auto ok = r.required(3, m.platforms); !ok) return ok.take_error();
  return m;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
  auto record = json::decode_text<ManifestRecord>(text);
  if (!record) return err("invalid update manifest: " + record.error());
  auto entry = record->platforms.find(std::string(platform));
  if (entry == record->platforms.end())
    return err("the update manifest has no file for " + std::string(platform));
  return Manifest{record->version, record->notes, record->pub_date, entry->second.url, entry->second.signature};
}

void write_json(std::string& out, const UpdateInfo& info) {
  json::ObjectWriter w(out);
  w.field("version", info.version);
  w.field("currentVersion", info.current_version);
  w.omittable("date", info.date);
  w.omittable("body", info.body);
  w.end();
}

// ------------------------------------------------------------ the operations

namespace {

constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
// The file is gathered in memory, because its signature covers it as a whole; this limit bounds
// that buffer.
constexpr std::uint64_t kMaxUpdateBytes = 1024ull * 1024 * 1024;

Result<void> https_only(const Settings& s, const std::string& url, std::string_view what) {
  if (s.require_https && !url.starts_with("https://"))
    return err(std::string(what) + ": only HTTPS addresses are used (" + platform::http::loggable_url(url) + ")");
  return {};
}

// `data_json` is inserted as it stands and has to be valid JSON already; an empty one leaves out
// the data member, as for Finished.
std::string progress_message(std::string_view event, std::string_view data_json) {
  std::string s = "{\"event\":";
  json::write_string(s, event);
  if (!data_json.empty()) s.append(",\"data\":").append(data_json);
  s += '}';
  return s;
}

// Writes `bytes` over `target` as an executable file: a sibling temporary
// file, flushed, then renamed over it, so the target is never half written.
Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  // The temporary file shares the target's directory because rename cannot cross file systems. The
  // random part keeps two installs from choosing the same name.
  const std::filesystem::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + platform::uuid::new_v4() + ".update");
  int fd = platform::fs::open_fd(temp, O_WRONLY | O_CREAT | O_EXCL, 0755);
  if (fd < 0) return err("Failed to install the update: " + platform::fs::os_error_text(errno));
  // From here `e` keeps the first error and each later step runs only while it is 0. It is copied
  // from errno at once, since close and unlink may change errno.
  int e = platform::fs::write_all(fd, bytes);
  // The mode given to open is reduced by the umask; this sets 0755 in full.
  if (e == 0 && ::fchmod(fd, 0755) != 0) e = errno;
  // The contents have to reach the disk before the rename gives them the target's name, or a power
  // loss could leave an incomplete program there.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  ::close(fd);
  if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return err("Failed to install the update: " + platform::fs::os_error_text(e));
  }
  return {};
}

}  // namespace

Result<void> Updater::available() const {
  if (s_.pubkey.empty()) return err(std::string(kNotAvailable));
  return {};
}

Result<std::optional<UpdateInfo>> Updater::check() {
  if (auto ok = available(); !ok) return ok.take_error();
  const std::string context = "Failed to check for an update";
  if (auto ok = https_only(s_, s_.endpoint, context); !ok) return ok.take_error();
  auto client = platform::http::Client::create(s_.http);
  if (!client) return err(context + ": " + client.error());
  auto got = client->fetch(platform::http::Request{"GET", s_.endpoint, {}, {}});
  if (!got) return err(context + ": " + got.failure().text());
  if (got->status < 200 || got->status > 299)
    return err(context + ": the update server answered " + platform::http::status_text(got->status));
  if (got->body.size() > kMaxManifestBytes) return err(context + ": the manifest is too large");
  auto manifest = parse_manifest(got->body, platform_key());
  if (!manifest) return err(context + ": " + manifest.error());
  auto offered = parse_version(manifest->version);
  if (!offered) return err(context + ": " + offered.error());
  auto current = parse_version(s_.current_version);
  if (!current) return err(context + ": " + current.error());
  // The lock is taken only now, after the network exchange, so a slow server does not hold up the
  // other operations.
  std::lock_guard<std::mutex> lock(m_);
  if (compare_versions(*offered, *current) <= 0) {
    offered_.reset();
    return std::optional<UpdateInfo>();
  }
  offered_ = *manifest;
  // A kept file may belong to an earlier offer, so it is dropped, even if the same version is
  // offered again. After a check that finds an update, download has to run before install.
  downloaded_.reset();
  return std::optional<UpdateInfo>(UpdateInfo{manifest->version, s_.current_version, manifest->pub_date, manifest->notes});
}

// Copies the offer under the lock and transfers without it. Results of progress sends are
// discarded, so a page that no longer listens does not stop the download.
Result<void> Updater::download(const Channel& progress) {
  if (auto ok = available(); !ok) return ok.take_error();
  std::optional<Manifest> manifest;
  {
    std::lock_guard<std::mutex> lock(m_);
    manifest = offered_;
  }
  if (!manifest) {
    // check() locks the same non-recursive mutex, which is why the block above has to release it
    // first.
    auto found = check();
    if (!found) return found.take_error();
    if (!*found) return err("Failed to download the update: no newer version is offered");
    std::lock_guard<std::mutex> lock(m_);
    manifest = offered_;
  }
  const std::string context = "Failed to download the update";
  auto key = parse_public_key(s_.pubkey);
  if (!key) return err(context + ": " + key.error());
  if (auto ok = https_only(s_, manifest->url, context); !ok) return ok.take_error();
  auto client = platform::http::Client::create(s_.http);
  if (!client) return err(context + ": " + client.error());
  auto exchange = client->open(platform::http::Request{"GET", manifest->url, {}, {}});
  if (!exchange) return err(context + ": " + exchange.failure().text());
  if (exchange->status() < 200 || exchange->status() > 299)
    return err(context + ": the update server answered " + platform::http::status_text(exchange->status()));
  auto length = exchange->header("content-length");
  (void)progress.send(progress_message("Started", "{\"contentLength\":" + (length ? *length : "null") + "}"));
  std::string bytes;
  for (;;) {
    auto piece = exchange->next_piece();
    if (!piece) return err(context + ": " + piece.failure().text());
    if (!*piece) break;
    bytes += **piece;
    if (bytes.size() > kMaxUpdateBytes) return err(context + ": the file is too large");
    (void)progress.send(progress_message("Progress", "{\"chunkLength\":" + std::to_string((*piece)->size()) + "}"));
  }
  // Verification needs the complete body, and it comes before Finished so that the page is not
  // told of success for a refused file.
  if (auto ok = verify_signature(*key, bytes, manifest->signature); !ok) return err(context + ": " + ok.error());
  (void)progress.send(progress_message("Finished", ""));
  std::lock_guard<std::mutex> lock(m_);
  downloaded_ = std::move(bytes);
  return {};
}

Result<void> Updater::install() {
  if (auto ok = available(); !ok) return ok.take_error();
  // Held while the file is written, so a check() on another thread cannot drop the bytes in use.
  std::lock_guard<std::mutex> lock(m_);
  if (!downloaded_) return err("Failed to install the update: nothing has been downloaded");
  if (s_.install_target.empty()) return err("Failed to install the update: the program's own path is unknown");
  if (auto ok = replace_executable(s_.install_target, *downloaded_); !ok) return ok;
  // Cleared only on success: after a failed write install() can be tried again without a new
  // download.
  downloaded_.reset();
  return {};
}

namespace {

Updater& process_updater() {
  // Created on the first call and never destroyed, so calls still running at exit find it. The
  // page's operations share it, which is how install() sees what download() kept.
  static Updater* updater = new Updater(built_in_settings());
  return *updater;
}

}  // namespace

Result<std::optional<UpdateInfo>> check() { return process_updater().check(); }
Result<void> download(Channel on_event) { return process_updater().download(on_event); }
Result<void> install() { return process_updater().install(); }
Result<void> download_and_install(Channel on_event) {
  // Stopping here keeps a file from an earlier download from being installed when this one fails.
  if (auto ok = process_updater().download(on_event); !ok) return ok;
  return process_updater().install();
}

}  // namespace shell::window::update
