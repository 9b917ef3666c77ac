#pragma once
// Shared pieces of the scholarly search tests: the endpoints aimed at a
// loopback server with 127.0.0.1 admitted as a paper host, environment
// variables set for one test, and PDF bodies made to measure.

#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scholarly/openalex/pdf_url.h"
#include "scholarly/settings.h"
#include "loopback_server.h"

namespace scholarly_test {

namespace settings = scholarly::settings;

// While alive, every scholarly endpoint points at the server, the given
// names resolve through the clients' host map, and a paper address written
// with the host 127.0.0.1 is admitted.
class LoopbackEndpoints {
 public:
  explicit LoopbackEndpoints(const testing_support::LoopbackServer& server,
                             std::vector<platform::http::HostAddresses> host_map = {}) {
    settings::Endpoints e;
    e.openalex_api = server.base_url();
    e.openalex_search_proxy = server.base_url() + "/api/openalex/search";
    e.eutils = server.base_url() + "/entrez/eutils";
    e.host_map = std::move(host_map);
    settings::testing::set_endpoints(std::move(e));
    scholarly::openalex::pdf_url::testing::admit_loopback_host(true);
  }
  ~LoopbackEndpoints() {
    settings::testing::reset_endpoints();
    scholarly::openalex::pdf_url::testing::admit_loopback_host(false);
  }
  LoopbackEndpoints(const LoopbackEndpoints&) = delete;
  LoopbackEndpoints& operator=(const LoopbackEndpoints&) = delete;
};

// Sets (or, with nothing, removes) an environment variable until the end
// of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The lines of a diagnostic text that begin with `tag` ("[OpenAlex]"), in
// order, without their line feeds.
inline std::vector<std::string> tagged_lines(const std::string& text, std::string_view tag) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.starts_with(tag)) out.push_back(std::move(line));
    pos = end + 1;
  }
  return out;
}

// A body of exactly `size` bytes (at least 14) that passes the PDF tests:
// "%PDF-" first, "%%EOF" last.
inline std::string pdf_body(std::size_t size) {
  std::string head = "%PDF-1.4\n";
  std::string tail = "\n%%EOF";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A real PDF whose pages hold the given lines of Helvetica text.
inline std::string text_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> objects;
  const std::size_t n = pages.size();
  // 1: catalog, 2: pages, 3: font, then a page and its content per page.
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    std::string content = "BT /F1 10 Tf 12 TL 50 740 Td\n";
    for (const std::string& line : pages[i]) {
      std::string escaped;
      for (char c : line) {
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
      }
      content += "(" + escaped + ") Tj T*\n";
    }
    content += "ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace scholarly_test
