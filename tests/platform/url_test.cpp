#include "platform/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace url = platform::url;

// Input and the normalised URL a browser would make of it; an empty
// expectation means the input is refused.
struct Case {
  const char* input;
  const char* href;
};

TEST(Url, AbsoluteUrlsAreNormalisedAsBrowsersDo) {
  const Case cases[] = {
      // scheme and host case, the empty path, white space around
      {" HTTPS://Example.COM?q=1#f ", "https://example.com/?q=1#f"},
      {"\t\nhttp://example.com/a\tb\n", "http://example.com/ab"},
      // backslashes and missing or extra slashes of special schemes
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"https:example.org", "https://example.org/"},
      {"https://////example.com///", "https://example.com///"},
      // default ports are dropped, others kept
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:80/x", "https://example.com:80/x"},
      {"http://example.com:0008080", "http://example.com:8080/"},
      {"http://example.com:/", "http://example.com/"},
      // dot segments, also encoded
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://EXAMPLE.com/../x", "https://example.com/x"},
      {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
      {"http://example.com/a/..", "http://example.com/"},
      // percent-encoding per component
      {"https://example.org/foo bar?a b#c d", "https://example.org/foo%20bar?a%20b#c%20d"},
      {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", "https://example/%?%#%"},
      {"http://example.com/\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://example.com/%C3%A9?%C3%A9#%C3%A9"},
      {"http://example.com/'?'", "http://example.com/'?%27"},
      // international domain names (UTS #46, non-transitional)
      {"http://B\xC3\x9C" "CHER.example/", "http://xn--bcher-kva.example/"},
      {"https://fa\xC3\x9F.example", "https://xn--fa-hia.example/"},
      {"http://\xE2\x98\x95.example", "http://xn--53h.example/"},
      {"http://ex%41mple.com", "http://example.com/"},
      {"http://example.com./", "http://example.com./"},
      // IPv4 in its historical forms
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://10.0.0.1./", "http://10.0.0.1/"},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"http://0/", "http://0.0.0.0/"},
      // full-width digits and dots map to an address too
      {"http://\xEF\xBC\x91\xEF\xBC\x99\xEF\xBC\x92\xE3\x80\x82\xEF\xBC\x91\xEF\xBC\x96\xEF\xBC\x98.0.1/", "http://192.168.0.1/"},
      {"http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com", "http://googoo.com/"},
      // IPv6
      {"http://[0:0::1]/", "http://[::1]/"},
      {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]:8080", "http://[2001:db8::1:0:0:1]:8080/"},
      {"http://[::]", "http://[::]/"},
      {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/"},
      // credentials are kept (callers refuse them)
      {"http://user:pa%20ss@example.com/", "http://user:pa%20ss@example.com/"},
      {"http://a@b@example.com/", "http://a%40b@example.com/"},
      {"http://:secret@example.com/", "http://:secret@example.com/"},
      // other schemes
      {"ftp://files.example.com:21/a", "ftp://files.example.com/a"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file://localhost/x", "file:///x"},
      {"file:///C|/demo", "file:///C:/demo"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"urn:isbn:9780307476463", "urn:isbn:9780307476463"},
      {"git://GitHub.com/x.git", "git://GitHub.com/x.git"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      // refused
      {"a b", ""},
      {"example.com/x", ""},
      {"/relative/path", ""},
      {"", ""},
      {"http://", ""},
      {"http://user@/x", ""},
      {"https://ex ample.org/", ""},
      {"https://example.com:demo", ""},
      {"http://example.com:65536/", ""},
      {"http://[www.example.com]/", ""},
      {"http://[::1/", ""},
      {"http://[1:2:3:4:5:6:7:8:9]/", ""},
      {"http://example^example/", ""},
      {"http://exa%25mple/", ""},
      {"http://09/", ""},
      {"http://example.255/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://256.0.0.1/", ""},
      {"http://xn--/", ""},
      {"http://%FF.example/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input);
    if (*c.href == '\0') {
      EXPECT_FALSE(u) << u->href();
    } else {
      ASSERT_TRUE(u) << u.error();
      EXPECT_EQ(u->href(), c.href);
    }
  }
}

TEST(Url, ComponentsOfAParsedUrl) {
  auto u = url::parse("HTTPS://us%65r:p%40ss@Example.COM:8443/a/b?x=1&y#frag");
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "us%65r");
  EXPECT_EQ(u->password, "p%40ss");
  EXPECT_TRUE(u->includes_credentials());
  ASSERT_TRUE(u->host.has_value());
  EXPECT_EQ(u->host->kind, url::HostKind::Domain);
  EXPECT_EQ(u->hostname(), "example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->port_or_default(), 8443);
  EXPECT_EQ(u->pathname(), "/a/b");
  EXPECT_EQ(u->query, "x=1&y");
  EXPECT_EQ(u->fragment, "frag");

  auto plain = url::parse("http://example.com");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->port.has_value());
  EXPECT_EQ(plain->port_or_default(), 80);
  EXPECT_FALSE(plain->includes_credentials());
  EXPECT_FALSE(plain->query.has_value());
  EXPECT_EQ(plain->pathname(), "/");

  auto v4 = url::parse("http://0x0A.1.0x2.3/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->host->kind, url::HostKind::Ipv4);
  EXPECT_EQ(v4->host->ipv4, 0x0A010203u);

  auto v6 = url::parse("http://[fe80::1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host->kind, url::HostKind::Ipv6);
  EXPECT_EQ(v6->host->ipv6[0], 0xfe80);
  EXPECT_EQ(v6->host->ipv6[7], 1);
  EXPECT_EQ(v6->hostname(), "[fe80::1]");

  auto mail = url::parse("mailto:a@b");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_FALSE(mail->host.has_value());
  EXPECT_EQ(mail->opaque_path, "a@b");
}

TEST(Url, ErrorsNameTheCause) {
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"a b", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://example.com:99999", "invalid port number"},
      {"http://example.com:8o", "invalid port number"},
      {"http://exa mple.com", "invalid domain character"},
      {"http://1.2.3.999", "invalid IPv4 address"},
      {"http://[1::2::3]", "invalid IPv6 address"},
      {"http://a\xE2\x80\x8D" "b.example", "invalid international domain name"},
      // a name that maps to nothing fails as a name, not as a missing host
      {"http://%C2%AD/", "invalid international domain name"},
      {"http://\xC2\xAD/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), c.error);
  }
}

TEST(Url, RelativeReferencesResolveAgainstABase) {
  auto base = url::parse("https://example.com/dir/page?x#y");
  ASSERT_TRUE(base);
  const Case cases[] = {
      {"other", "https://example.com/dir/other"},
      {"../up", "https://example.com/up"},
      {"/abs?q", "https://example.com/abs?q"},
      {"?only", "https://example.com/dir/page?only"},
      {"#frag", "https://example.com/dir/page?x#frag"},
      {"", "https://example.com/dir/page?x"},
      {"//other.example/p", "https://other.example/p"},
      {"\\\\other.example\\p", "https://other.example/p"},
      {"https:rel", "https://example.com/dir/rel"},
      {"http://10.0.0.1/", "http://10.0.0.1/"},
      {"hello:world", "hello:world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto u = url::parse(c.input, *base);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->href(), c.href);
  }
  auto opaque = url::parse("mailto:a@b");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(url::parse("x", *opaque));
  auto frag = url::parse("#top", *opaque);
  ASSERT_TRUE(frag) << frag.error();
  EXPECT_EQ(frag->href(), "mailto:a@b#top");
}

TEST(Url, DefaultPorts) {
  EXPECT_EQ(url::default_port("http"), 80);
  EXPECT_EQ(url::default_port("https"), 443);
  EXPECT_EQ(url::default_port("ws"), 80);
  EXPECT_EQ(url::default_port("wss"), 443);
  EXPECT_EQ(url::default_port("ftp"), 21);
  EXPECT_FALSE(url::default_port("file").has_value());
  EXPECT_FALSE(url::default_port("mailto").has_value());
}

}  // namespace
