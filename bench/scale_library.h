#pragma once
// Libraries of real-size papers for the benchmarks at scale, and a client of
// `vorelle serve --stdio` to measure them as the front end reaches them.
//
// Papers are made of sentences of real articles (the PDF vignettes and
// manuals of Debian's documentation packages, fetched by
// `scripts/real_papers --articles` into VORELLE_BENCH_ARTICLES or
// /tmp/vorelle-real-articles), drawn at random, about 90 chunks each (the
// size of an article of about 12 pages), chunked as the import chunks, with
// stand-in vectors, written through the storage module as the import writes
// them, and summarised in the library's info.json as the import summarises
// them. A library is made once under /tmp/vorelle-bench-scale/ and reused.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chunking/chunking.h"
#include "platform/json.h"
#include "platform/sqlite.h"
#include "vector_db/chunk_terms.h"
#include "vector_db/chunk_vectors.h"
#include "vector_db/storage.h"

extern char** environ;

namespace bench_scale {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline fs::path articles_dir() {
  if (const char* env = std::getenv("VORELLE_BENCH_ARTICLES"); env && *env) return env;
  return "/tmp/vorelle-real-articles";
}

inline std::vector<fs::path> article_pdfs() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(articles_dir(), ec)) {
    if (e.path().extension() == ".pdf") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The sentences of the real articles: pieces between ". " of 40 to 400
// bytes, line breaks made spaces, mostly letters.
inline const std::vector<std::string>& sentences() {
  static auto* s = [] {
    auto* out = new std::vector<std::string>();
    for (const auto& pdf : article_pdfs()) {
      std::string text = run_capture("pdftotext -q '" + pdf.string() + "' - 2>/dev/null");
      for (char& c : text) {
        if (c == '\n' || c == '\f' || c == '\r') c = ' ';
      }
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find(". ", start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start + 1);
        start = end + 2;
        if (piece.size() < 40 || piece.size() > 400) continue;
        std::size_t letters = 0;
        for (unsigned char c : piece) letters += std::isalpha(c) || c == ' ' || c >= 0x80;
        if (letters * 10 < piece.size() * 8) continue;
        out->push_back(std::move(piece));
      }
    }
    return out;
  }();
  return *s;
}

constexpr std::size_t kDims = 384;
constexpr std::size_t kPagesPerPaper = 12;
constexpr std::size_t kPageBytes = 4000;  // about 7.5 chunks a page

struct Library {
  fs::path data;     // the application data folder ($XDG_CONFIG_HOME/Vorelle)
  fs::path db;       // its library database
  std::string name;
  std::size_t chunks = 0;
  std::string error;
};

// One paper: its pages of sentences.
template <class Rng>
std::vector<std::string> paper_pages(Rng& rng) {
  const auto& pool = sentences();
  std::vector<std::string> pages;
  for (std::size_t p = 0; p < kPagesPerPaper; ++p) {
    std::string page;
    while (page.size() < kPageBytes) {
      page += pool[rng() % pool.size()];
      page += (rng() % 6 == 0) ? "\n\n" : " ";
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

template <class Rng>
std::vector<float> stand_in_vector(Rng& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(kDims);
  float norm = 0;
  for (auto& x : v) {
    x = normal(rng);
    norm += x * x;
  }
  norm = std::sqrt(norm);
  for (auto& x : v) x /= norm;
  return v;
}

// A library `name` of `papers` papers under `root`/`name`, made when missing.
inline Library library(const std::string& name, std::size_t papers) {
  Library lib;
  lib.name = name;
  const fs::path root = fs::path("/tmp/vorelle-bench-scale") / (name + "-" + std::to_string(papers));
  lib.data = root / "config" / "Vorelle";
  lib.db = lib.data / ("vector_db_" + name + ".sqlite");
  const fs::path done = root / "done";
  if (fs::exists(done)) {
    std::ifstream in(done);
    in >> lib.chunks;
    // A library made before the terms index (or an earlier form of it)
    // has it built here, once, as a user's library is on its first search.
    const auto t0 = Clock::now();
    auto conn = platform::sqlite::Connection::open(lib.db.string());
    if (conn && !vector_db::chunk_terms::table_exists(*conn)) {
      if (auto r = vector_db::chunk_terms::build(lib.db); !r) lib.error = r.error();
      std::fprintf(stderr, "terms index of %zu chunks built in %.1f s\n", lib.chunks,
                   std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // A library made before the vectors were kept apart has them moved, once.
    if (conn && vector_db::storage::init_db(lib.db) && !vector_db::chunk_vectors::all_apart(*conn)) {
      const auto t1 = Clock::now();
      if (auto r = vector_db::chunk_vectors::migrate(lib.db); !r) lib.error = r.error();
      std::fprintf(stderr, "vectors of %zu chunks moved apart in %.1f s\n", lib.chunks,
                   std::chrono::duration<double>(Clock::now() - t1).count());
    }
    return lib;
  }
  if (sentences().size() < 1000) {
    lib.error = "no real articles in " + articles_dir().string() + ": run scripts/real_papers --articles";
    return lib;
  }
  fs::remove_all(root);
  const fs::path pdfs = root / "papers";
  fs::create_directories(pdfs);
  fs::create_directories(lib.data / "libraries" / name);
  std::mt19937 rng(static_cast<unsigned>(papers));
  std::string info = "{";
  for (std::size_t p = 0; p < papers; ++p) {
    const std::string doc = "pdf-" + std::to_string(p);
    const fs::path pdf = pdfs / ("paper-" + std::to_string(p) + ".pdf");
    { std::ofstream(pdf) << "%PDF-1.4\n"; }  // the listing resolves real files
    const auto pages = paper_pages(rng);
    std::string full;
    std::vector<vector_db::VectorChunk> chunks;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      auto cut = chunking::chunk_text(pages[i], static_cast<std::uint32_t>(i + 1), doc, full.size(), std::nullopt);
      for (auto& c : cut) {
        vector_db::VectorChunk v;
        v.id = std::move(c.id);
        v.document_id = doc;
        v.content = std::move(c.content);
        v.page_number = c.page_number;
        v.chunk_index = static_cast<std::uint32_t>(chunks.size());
        v.start_index = c.start_index;
        v.end_index = c.end_index;
        v.context_before = std::move(c.context_before);
        v.context_after = std::move(c.context_after);
        v.embedding = stand_in_vector(rng);
        chunks.push_back(std::move(v));
      }
      full += pages[i];
      full += "\n\n";
    }
    lib.chunks += chunks.size();
    const std::string title = pages[0].substr(0, pages[0].find(' ', 60));
    vector_db::storage::DocumentFileStats stats{"fp-" + std::to_string(p), 9, 0};
    auto stored = vector_db::storage::replace_document_atomically(lib.db, pdfs, doc, pdf, title,
                                                                   static_cast<std::uint32_t>(pages.size()), stats,
                                                                   chunks, full);
    if (!stored) {
      lib.error = stored.error();
      return lib;
    }
    if (p > 0) info += ",";
    info += "\"paper-" + std::to_string(p) + ".pdf\":" +
            platform::json::to_compact(platform::json::Value(platform::json::Object{
                {"title", platform::json::Value(title)},
                {"abstract", platform::json::Value(pages[0].substr(0, 1200))},
                {"doi", platform::json::Value("10.1000/bench." + std::to_string(p))},
                {"cited_by_count", platform::json::Value(static_cast<std::int64_t>(p % 97))},
                {"journal", platform::json::Value("Journal of Statistical Software")},
                {"publication_year", platform::json::Value(static_cast<std::int64_t>(2000 + p % 24))},
            }));
  }
  info += "}";
  { std::ofstream(lib.data / "libraries" / name / "info.json") << info; }
  (void)vector_db::storage::set_library_root(lib.db, pdfs.string());
  std::ofstream(done) << lib.chunks;
  return lib;
}

// Queries a user types: one to four consecutive words of a sentence (runs
// of letters), as they stand there.
inline std::vector<std::string> queries(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const auto& pool = sentences();
  std::vector<std::string> out;
  while (out.size() < n) {
    const std::string& s = pool[rng() % pool.size()];
    std::vector<std::string> words;
    std::string w;
    for (char c : s) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        w.push_back(c);
      } else if (c == ' ' || !w.empty()) {
        if (!w.empty()) words.push_back(w);
        w.clear();
        if (c != ' ') words.push_back("");  // punctuation ends a run of words
      }
    }
    if (words.size() < 5) continue;
    const std::size_t len = 1 + out.size() % 4;
    const std::size_t at = rng() % (words.size() - len);
    std::string q;
    bool whole = true;
    for (std::size_t i = 0; i < len; ++i) {
      whole = whole && !words[at + i].empty() && (len > 1 || words[at + i].size() >= 3);
      q += (i ? " " : "") + words[at + i];
    }
    if (whole) out.push_back(q);
  }
  return out;
}

// ------------------------------------------------------------ the server

// The lines of a pipe, as a client reads them: 64 KiB a read, each byte
// looked at once (an answer of megabytes comes in many reads), into a buffer
// kept between lines.
class LineReader {
 public:
  // The next line without its break; empty at the end or on an error.
  std::string read_line(int fd) {
    for (;;) {
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buffer_.size();
      char buf[1 << 16];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line break
};

class Server {
 public:
  // `build/vorelle serve --stdio` with its data folder under `data`'s parent
  // as XDG_CONFIG_HOME, and `extra_env` ("NAME=value") set.
  Server(const fs::path& data, std::vector<std::string> extra_env = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + data.parent_path().string(),
                                    "HOME=" + data.parent_path().parent_path().string(), "PATH=/usr/bin:/bin"};
    for (auto& e : extra_env) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "vorelle").string();
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("serve"), const_cast<char*>("--stdio"), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The pipe the answers come through.
  int answer_fd() const { return from_; }

  // One call: the answer line (`{"id":…,"ok":…}` or `{"id":…,"error":…}`).
  std::string call(const std::string& cmd, const std::string& args_json) {
    const std::string id = std::to_string(++next_id_);
    const std::string line = "{\"id\":" + id + ",\"cmd\":\"" + cmd + "\",\"args\":" + args_json + "}\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    const std::string prefix = "{\"id\":" + id + ",";
    for (;;) {
      std::string answer = read_line();
      if (answer.empty()) return answer;
      if (answer.compare(0, prefix.size(), prefix) == 0) return answer;
    }
  }

  // The server's resident memory in KiB.
  long rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
  }

 private:
  std::string read_line() { return reader_.read_line(from_); }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int next_id_ = 0;
  LineReader reader_;
};

inline std::string json_text(const std::string& s) {
  return platform::json::to_compact(platform::json::Value(s));
}

// Percentiles of a sample (it is sorted).
inline double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

inline double load_average() {
  double l = 0;
  std::ifstream("/proc/loadavg") >> l;
  return l;
}

}  // namespace bench_scale
