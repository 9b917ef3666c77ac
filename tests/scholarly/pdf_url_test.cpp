// The checks every paper address passes: web-address parsing, the hosts and
// addresses refused, and the redirect policy.

#include <gtest/gtest.h>

#include <algorithm>

#include "scholarly/openalex/pdf_url.h"

namespace {

namespace pdf_url = scholarly::openalex::pdf_url;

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

// Local, private and reserved addresses, and the machine's own, are refused
// on every hop: written as the host of the first address, written as the
// host of a redirect target, and among the addresses a name resolves to.
// IPv6 forms that carry an IPv4 address are judged by the one they carry.
TEST(PdfUrl, LocalAndPrivateAddressesAreRefusedOnEveryHop) {
  // Stand-ins for this machine's interfaces: one public address of each kind.
  pdf_url::testing::set_own_addresses(std::vector<std::string>{"203.0.113.7", "2001:db8::7"});
  const struct {
    const char* host;      // as written in an address
    const char* resolved;  // the same address as the name service writes it
    bool refused;
  } cases[] = {
      {"10.1.2.3", "10.1.2.3", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.1", "127.0.0.1", true},
      {"2130706433", "127.0.0.1", true},
      {"0x7f.1", "127.0.0.1", true},
      {"0177.0.0.1", "127.0.0.1", true},
      {"172.16.0.1", "172.16.0.1", true},
      {"172.31.255.255", "172.31.255.255", true},
      {"192.168.1.1", "192.168.1.1", true},
      {"169.254.169.254", "169.254.169.254", true},
      {"100.64.0.1", "100.64.0.1", true},
      {"100.127.255.255", "100.127.255.255", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"0.1.2.3", "0.1.2.3", true},
      {"198.18.0.1", "198.18.0.1", true},
      {"198.19.255.255", "198.19.255.255", true},
      {"224.0.0.1", "224.0.0.1", true},
      {"239.255.255.250", "239.255.255.250", true},
      {"240.0.0.1", "240.0.0.1", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"203.0.113.7", "203.0.113.7", true},
      {"[::1]", "::1", true},
      {"[::]", "::", true},
      {"[fe80::1]", "fe80::1", true},
      {"[febf::1]", "febf::1", true},
      {"[fd00::1]", "fd00::1", true},
      {"[fc00::]", "fc00::", true},
      {"[2001:db8::7]", "2001:db8::7", true},
      {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1", true},
      {"[::ffff:8.8.8.8]", "::ffff:8.8.8.8", true},
      {"[::127.0.0.1]", "::127.0.0.1", true},
      {"[::ffff:0:127.0.0.1]", "::ffff:0:7f00:1", true},
      {"[64:ff9b::10.0.0.1]", "64:ff9b::a00:1", true},
      {"[64:ff9b::203.0.113.7]", "64:ff9b::cb00:7107", true},
      {"[2002:c0a8:101::1]", "2002:c0a8:101::1", true},
      {"[2002:7f00:1::]", "2002:7f00:1::", true},
      {"172.15.0.1", "172.15.0.1", false},
      {"172.32.0.1", "172.32.0.1", false},
      {"100.63.255.255", "100.63.255.255", false},
      {"100.128.0.1", "100.128.0.1", false},
      {"198.17.255.255", "198.17.255.255", false},
      {"198.20.0.1", "198.20.0.1", false},
      {"223.255.255.255", "223.255.255.255", false},
      {"8.8.8.8", "8.8.8.8", false},
      {"203.0.113.8", "203.0.113.8", false},
      {"[2001:db8::1]", "2001:db8::1", false},
      {"[fec0::1]", "fec0::1", false},
      {"[::8.8.8.8]", "::808:808", false},
      {"[::ffff:0:8.8.8.8]", "::ffff:0:808:808", false},
      {"[64:ff9b::8.8.8.8]", "64:ff9b::808:808", false},
      {"[2002:808:808::1]", "2002:808:808::1", false},
  };
  const std::string refusal = "Local or private PDF addresses are not allowed";
  auto policy = pdf_url::safe_pdf_redirect_policy(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string address = std::string("http://") + c.host + "/a.pdf";
    const std::string written = checked(address);
    auto hop = policy(address, {"https://a.example/0"});
    auto resolved = pdf_url::check_resolved_pdf_addresses("papers.example", {"93.184.216.34", c.resolved});
    if (c.refused) {
      EXPECT_EQ(written, refusal);
      EXPECT_EQ(hop.ok() ? "ok" : hop.error(), refusal);
      EXPECT_EQ(resolved.ok() ? "ok" : resolved.error(), refusal);
    } else {
      EXPECT_EQ(written.rfind("ok ", 0), 0u) << written;
      EXPECT_TRUE(hop.ok()) << hop.error();
      EXPECT_TRUE(resolved.ok()) << resolved.error();
    }
  }
  pdf_url::testing::set_own_addresses(std::nullopt);
}

// The machine's real interfaces are read: loopback is always among them.
TEST(PdfUrl, TheMachinesOwnAddressesAreListed) {
  const std::vector<std::string> own = platform::http::local_interface_addresses();
  EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
  for (const std::string& a : own) EXPECT_TRUE(pdf_url::is_local_or_private_address(a)) << a;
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
