// The checks every paper address passes: web-address parsing, the hosts and
// addresses refused, and the redirect policy.

#include <gtest/gtest.h>

#include "commands/openalex_search/pdf_url.h"

namespace {

namespace pdf_url = commands::openalex_search::pdf_url;

std::string checked(const std::string& url) {
  auto r = pdf_url::validate_remote_pdf_url(url);
  return r.ok() ? "ok " + r->href() : r.error();
}

TEST(PdfUrl, AddressesAreParsedAsBrowsersParseThem) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://Example.COM/a.pdf", "ok https://example.com/a.pdf"},
      {"  https://example.com:443/a b.pdf?x=\"1\"#frag \n", "ok https://example.com/a%20b.pdf?x=%221%22#frag"},
      {"http:\\\\example.com\\dir\\a.pdf", "ok http://example.com/dir/a.pdf"},
      {"http://exa\tmple.com", "ok http://example.com/"},
      {"https://B\u00fccher.example/a.pdf", "ok https://xn--bcher-kva.example/a.pdf"},
      {"http://example.com:8080", "ok http://example.com:8080/"},
      {"http://[2001:DB8::1]/x", "ok http://[2001:db8::1]/x"},
      {"http://93.184.216.34./x", "ok http://93.184.216.34/x"},
      {"http://@example.com/", "ok http://example.com/"},
      {"example.com/a.pdf", "Invalid PDF URL: relative URL without a base"},
      {"http://", "Invalid PDF URL: empty host"},
      {"http://user@/x", "Invalid PDF URL: empty host"},
      {"http://example.com:99999/", "Invalid PDF URL: invalid port number"},
      {"http://example.com:8a/", "Invalid PDF URL: invalid port number"},
      {"http://[::1/", "Invalid PDF URL: invalid IPv6 address"},
      {"http://1.2.3.4.5/", "Invalid PDF URL: invalid IPv4 address"},
      {"http://1.2.3.256/", "Invalid PDF URL: invalid IPv4 address"},
      {"http://ex%00ample.com/", "Invalid PDF URL: invalid domain character"},
      {"http://a<b.com/", "Invalid PDF URL: invalid domain character"},
      {"http://xn--a.example/", "Invalid PDF URL: invalid international domain name"},
      {"ftp://example.com/a.pdf", "PDF URL must use HTTP or HTTPS"},
      {"file:///etc/passwd", "PDF URL must use HTTP or HTTPS"},
      {"mailto:a@b.c", "PDF URL must use HTTP or HTTPS"},
      {"http://user:pass@example.com/a.pdf", "PDF URL credentials are not allowed"},
      {"http://user@example.com/a.pdf", "PDF URL credentials are not allowed"},
      {"http://:pw@example.com/a.pdf", "PDF URL credentials are not allowed"},
      {"http://LOCALHOST/a.pdf", "Local PDF hosts are not allowed"},
      {"http://localhost./a.pdf", "Local PDF hosts are not allowed"},
      {"http://files.localhost/a.pdf", "Local PDF hosts are not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c.in), c.want) << c.in;
}

// Inputs on which a simpler reading of addresses goes astray; browsers'
// reading decides, and it is also what the client is handed.
TEST(PdfUrl, BrowsersReadingDecidesTheHardCases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      // a port is a number, whatever its leading zeros
      {"http://example.com:000080/a.pdf", "ok http://example.com/a.pdf"},
      {"http://example.com:0008080/a.pdf", "ok http://example.com:8080/a.pdf"},
      // dot segments are resolved, also when encoded
      {"http://example.com/a/../b/./c.pdf", "ok http://example.com/b/c.pdf"},
      {"http://example.com/a/%2e%2E/c.pdf", "ok http://example.com/c.pdf"},
      // "^" in a path is encoded; bytes that are no UTF-8 read as U+FFFD
      {"http://example.com/a^b.pdf", "ok http://example.com/a%5Eb.pdf"},
      {"http://example.com/\xFF.pdf", "ok http://example.com/%EF%BF%BD.pdf"},
      // the host ends at the first backslash, so the client never sees "evil.example"
      {"http://example.com\\@evil.example/a.pdf", "ok http://example.com/@evil.example/a.pdf"},
      // an IPv6 address with a dotted tail is written in hexadecimal
      {"http://[::93.184.216.34]/a.pdf", "ok http://[::5db8:d822]/a.pdf"},
      // a name that IDNA maps to nothing is an invalid name, not a missing host
      {"http://%C2%AD/a.pdf", "Invalid PDF URL: invalid international domain name"},
      // other schemes are parsed too before their scheme is refused
      {"foo://a b/a.pdf", "Invalid PDF URL: invalid domain character"},
      {"file://a b/a.pdf", "Invalid PDF URL: invalid domain character"},
      {"file://server/a.pdf", "PDF URL must use HTTP or HTTPS"},
  };
  for (const auto& c : cases) EXPECT_EQ(checked(c.in), c.want) << c.in;
}

// Local and private hosts are refused as written, in every form the web
// reads as an IP address.
TEST(PdfUrl, LocalAndPrivateAddressesAreRefused) {
  const char* refused[] = {
      "10.1.2.3",        "127.0.0.1",       "127.1",          "2130706433",     "0x7f.1",       "0177.0.0.1",
      "172.16.0.1",      "172.31.255.255",  "192.168.1.1",    "169.254.169.254", "0.0.0.0",      "255.255.255.255",
      "100.64.0.1",      "100.127.255.255", "[::1]",          "[::]",           "[fe80::1]",    "[fd00::1]",
      "[fc00::]",        "[::ffff:127.0.0.1]", "[::ffff:8.8.8.8]", "[febf::1]",
  };
  for (const char* host : refused)
    EXPECT_EQ(checked(std::string("http://") + host + "/a.pdf"), "Local or private PDF addresses are not allowed")
        << host;
  const char* allowed[] = {"172.15.0.1", "172.32.0.1", "100.63.255.255", "100.128.0.1", "8.8.8.8", "[2001:db8::1]",
                           "[fec0::1]"};
  for (const char* host : allowed)
    EXPECT_EQ(checked(std::string("http://") + host + "/a.pdf").rfind("ok ", 0), 0u) << host;
}

// The loopback seam admits the host written as 127.0.0.1 and nothing else.
TEST(PdfUrl, TheTestSeamAdmitsOnlyTheLiteralLoopbackHost) {
  pdf_url::testing::admit_loopback_host(true);
  EXPECT_EQ(checked("http://127.0.0.1:8080/a.pdf"), "ok http://127.0.0.1:8080/a.pdf");
  EXPECT_EQ(checked("http://127.0.0.2/a.pdf"), "Local or private PDF addresses are not allowed");
  EXPECT_TRUE(pdf_url::check_resolved_pdf_addresses("127.0.0.1", {"127.0.0.1"}).ok());
  auto named = pdf_url::check_resolved_pdf_addresses("papers.example", {"127.0.0.1"});
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error(), "Local or private PDF addresses are not allowed");
  pdf_url::testing::admit_loopback_host(false);
  EXPECT_EQ(checked("http://127.0.0.1:8080/a.pdf"), "Local or private PDF addresses are not allowed");
}

TEST(PdfUrl, ResolvedAddressesAreJudgedAllTogether) {
  EXPECT_TRUE(pdf_url::check_resolved_pdf_addresses("papers.example", {"93.184.216.34", "2001:db8::1"}).ok());
  for (std::vector<std::string> addresses : std::vector<std::vector<std::string>>{
           {"93.184.216.34", "10.0.0.1"}, {"::ffff:10.0.0.1"}, {"100.64.1.1"}, {"not an address"}}) {
    auto r = pdf_url::check_resolved_pdf_addresses("papers.example", addresses);
    ASSERT_FALSE(r.ok()) << addresses.front();
    EXPECT_EQ(r.error(), "Local or private PDF addresses are not allowed");
  }
}

TEST(PdfUrl, TheRedirectPolicyCountsTheChainAndChecksEachTarget) {
  auto policy = pdf_url::safe_pdf_redirect_policy(10);
  std::vector<std::string> visited;
  for (int i = 0; i < 9; ++i) {
    visited.push_back("https://a.example/" + std::to_string(i));
    EXPECT_TRUE(policy("https://a.example/next.pdf", visited).ok()) << i;
  }
  visited.push_back("https://a.example/9");
  auto tenth = policy("https://a.example/next.pdf", visited);
  ASSERT_FALSE(tenth.ok());
  EXPECT_EQ(tenth.error(), "too many PDF redirects");
  auto private_target = policy("http://10.0.0.1/a.pdf", {"https://a.example/0"});
  ASSERT_FALSE(private_target.ok());
  EXPECT_EQ(private_target.error(), "Local or private PDF addresses are not allowed");
  auto ftp = pdf_url::safe_pdf_redirect_policy(8)("ftp://a.example/a.pdf", {"https://a.example/0"});
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error(), "PDF URL must use HTTP or HTTPS");
}

}  // namespace
