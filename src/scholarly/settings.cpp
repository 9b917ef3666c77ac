/*
 * Gives the scholarly requests their addresses, identification, query encoding, HTTP clients and
 * diagnostic text. The endpoints live behind one process-wide seam that tests can fill.
 * service_client takes the host map from it through apply_host_map while building a client, so a
 * test has to set its endpoints before the client is made.
 */
#include "scholarly/settings.h"

#include <cstdio>
#include <cstdlib>

#include "platform/fs.h"

#include "platform/test_seam.h"
#include "platform/text.h"

namespace scholarly::settings {

namespace {
// Allocated on first use and never deleted, so code that runs during static destruction can still
// reach it.
platform::TestSeam<Endpoints>& seam() {
  static auto* s = new platform::TestSeam<Endpoints>();
  return *s;
}
}  // namespace

Endpoints endpoints() {
  // The lambda returns a copy, so the caller holds no reference into the seam.
  return seam().visit([](const Endpoints& e) { return e; }, Endpoints{});
}

void apply_host_map(platform::http::ClientOptions& options) { options.host_map = endpoints().host_map; }

std::string pmc_pdf_url(std::string_view pmcid) {
  return std::string(kPmcArticlePrefix) + std::string(pmcid) + "/pdf/";
}

std::string arxiv_pdf_url(std::string_view id) { return "https://arxiv.org/pdf/" + std::string(id) + ".pdf"; }

std::string openalex_user_agent() { return "Vorelle/0.1 (" + std::string(kProductWebAddress) + ")"; }

std::string ncbi_user_agent() {
  return "Vorelle/0.1 (" + std::string(kProductWebAddress) + "; " + std::string(kContactEmail) + ")";
}

void append_query(std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  static const char* hex = "0123456789ABCDEF";
  auto encode = [&](std::string_view s) {
    // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 stays within 0 to 15 as an
    // index into hex: byte 0xC3 becomes "%C3".
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        url += static_cast<char>(c);
      } else if (c == ' ') {
        url += '+';
      } else {
        url += '%';
        url += hex[c >> 4];
        url += hex[c & 15];
      }
    }
  };
  // Looked up once, before anything is appended: "/works" with a=1 and b=x&y becomes
  // "/works?a=1&b=x%26y". With no pairs the address stays as it was.
  bool first = url.find('?') == std::string::npos;
  for (const auto& [k, v] : pairs) {
    url += first ? '?' : '&';
    first = false;
    encode(k);
    url += '=';
    encode(v);
  }
}

std::string body_text(std::string_view bytes) { return platform::text::utf8_lossy(bytes); }

platform::Result<platform::http::Client> service_client(std::chrono::milliseconds total,
                                                       std::chrono::milliseconds connect) {
  platform::http::ClientOptions o;
  o.limits.total = total;
  o.limits.connect = connect;
  o.max_redirects = 10;
  apply_host_map(o);
  auto c = platform::http::Client::create(std::move(o));
  if (!c) return platform::err("HTTP client: " + c.error());
  return std::move(c).value();
}

std::string first_chars(std::string_view s, std::size_t n) {
  // prefix_bytes turns the character count into a byte length, which is what substr needs.
  return std::string(s.substr(0, platform::text::prefix_bytes(s, n)));
}

void diagnostic(std::string_view line) {
  // Text and line break go out in a single fwrite, so that lines of concurrent threads do not mix.
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::string quoted_prefix(std::string_view text, std::size_t max_chars) {
  return platform::fs::debug_quote(text.substr(0, platform::text::prefix_bytes(text, max_chars)));
}

std::string optional_quoted_prefix(const std::string* text, std::size_t max_chars) {
  return text ? "Some(" + quoted_prefix(*text, max_chars) + ")" : "None";
}

namespace testing {
void set_endpoints(Endpoints endpoints) { seam().set(std::move(endpoints)); }
void reset_endpoints() { seam().clear(); }
}  // namespace testing

}  // namespace scholarly::settings
