#pragma once
// The generated corpus of papers shared by the PDF benchmarks (one- and
// two-column papers from scripts/gen_pdf_fixtures.py, at least 200 pages, plus
// one long two-column paper), poppler's pdftotext run as a child process per
// file, and the word helpers of the agreement figures. Set
// VORELLE_BENCH_PDF_CORPUS to a folder to reuse a corpus.

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pdf_plain_text.h"
#include "platform/unicode.h"

extern char** environ;

namespace bench_pdf {

namespace fs = std::filesystem;

struct Corpus {
  std::string long_paper;  // one long two-column paper: no per-file start-up in the comparison
  std::size_t long_pages = 0;
  std::vector<std::string> paths;
  std::vector<std::string> bytes;
  std::size_t pages = 0;
  std::string error;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const Corpus& corpus() {
  static Corpus* c = [] {
    auto* c = new Corpus();
    fs::path dir;
    if (const char* env = std::getenv("VORELLE_BENCH_PDF_CORPUS"); env && *env) {
      dir = env;
    } else {
      dir = fs::temp_directory_path() / "vorelle-bench-pdf-corpus";  // reused between runs
    }
    if (!fs::exists(dir) || fs::is_empty(dir)) {
      std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_pdf_fixtures.py corpus '" +
                        dir.string() + "' 240 >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        c->error = "corpus generator failed (needs /usr/bin/python3 with reportlab)";
        return c;
      }
    }
    fs::path long_paper = dir / "onefile" / "long_paper.pdf";
    if (!fs::exists(long_paper)) {
      fs::create_directories(long_paper.parent_path());
      std::string cmd = std::string("/usr/bin/python3 ") + VORELLE_SOURCE_DIR + "/scripts/gen_pdf_fixtures.py onefile '" +
                        long_paper.string() + "' 240 >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        c->error = "corpus generator failed (needs /usr/bin/python3 with reportlab)";
        return c;
      }
    }
    c->long_paper = long_paper.string();
    if (auto pages = platform::pdf_plain_text::extract_pages(slurp(long_paper)); pages.ok())
      c->long_pages = pages.value().size();
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".pdf") c->paths.push_back(e.path().string());
    std::sort(c->paths.begin(), c->paths.end());
    for (const std::string& p : c->paths) {
      c->bytes.push_back(slurp(p));
      auto pages = platform::pdf_plain_text::extract_pages(c->bytes.back());
      if (pages.ok()) c->pages += pages.value().size();
    }
    return c;
  }();
  return *c;
}

// Runs pdftotext on one file and returns its output (pages end with "\f").
inline bool run_pdftotext(const std::string& path, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  const char* argv[] = {"pdftotext", "-q", path.c_str(), "-", nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "pdftotext", &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    if (out) out->append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Words of a page text, composed (NFC): pdftotext writes an accent it joins
// to a letter as a combining mark after it, the same text in another form.
inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> w;
  std::istringstream in(platform::unicode::nfc(text));
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

inline std::size_t lcs(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Words common to both, in any order.
inline std::size_t common_words(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::size_t n = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) {
      ++n, ++i, ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return n;
}

// Word agreement of two page lists: 2 × (words common in order) / (words of
// both), summed over pages; `common_any` adds the words common in any order,
// which leaves the two readers' block order aside.
inline double page_list_agreement(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                  std::size_t* common = nullptr, std::size_t* total = nullptr,
                                  std::size_t* common_any = nullptr) {
  std::size_t c = 0, t = 0, any = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    auto x = words_of(i < a.size() ? a[i] : "");
    auto y = words_of(i < b.size() ? b[i] : "");
    c += 2 * lcs(x, y);
    if (common_any) any += 2 * common_words(x, y);
    t += x.size() + y.size();
  }
  if (common_any) *common_any += any;
  if (common) *common += c;
  if (total) *total += t;
  return t ? static_cast<double>(c) / static_cast<double>(t) : 1.0;
}

// pdftotext's pages of one file (its output ends each page with "\f").
inline bool pdftotext_pages(const std::string& path, std::vector<std::string>* pages) {
  std::string ref;
  if (!run_pdftotext(path, &ref)) return false;
  std::size_t start = 0;
  for (std::size_t p; (p = ref.find('\f', start)) != std::string::npos; start = p + 1)
    pages->push_back(ref.substr(start, p - start));
  return true;
}

// Wall-clock seconds of one call of `f`.
template <class F>
double seconds_of(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of three passes of `f`.
template <class F>
double best_of_three(F f) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, seconds_of(f));
  return best;
}

// Processor seconds the whole process (every thread) spent in one call of
// `f`: on a machine shared with other work this moves far less than the
// wall clock does.
template <class F>
double cpu_seconds_of(F f) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double start = now();
  f();
  return now() - start;
}

// The best of `passes` passes of `a` over the best of as many of `b`, in
// processor time, the passes taken in turn.
template <class A, class B>
double best_ratio(A a, B b, int passes = 5) {
  double best_a = 1e300, best_b = 1e300;
  for (int i = 0; i < passes; ++i) {
    best_a = std::min(best_a, cpu_seconds_of(a));
    best_b = std::min(best_b, cpu_seconds_of(b));
  }
  return best_a / best_b;
}

}  // namespace bench_pdf
