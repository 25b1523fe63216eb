#include "urlutil/url.h"

#include <gtest/gtest.h>

namespace quillmar::urlutil {
namespace {

TEST(ParseTest, Parts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM:8443/a/b?x=1#frag", "https", nullptr, nullptr, "Example.COM:8443",
       "Example.COM", "8443", "/a/b", "x=1", "frag"},
      {"http://user:p%40ss@proxy:3128", "http", "user", "p@ss", "proxy:3128", "proxy", "3128", "",
       "", ""},
      {"socks5://u@[::1]:1080", "socks5", "u", nullptr, "[::1]:1080", "::1", "1080", "", "", ""},
      {"http://[fe80::1]/", "http", nullptr, nullptr, "[fe80::1]", "fe80::1", "", "/", "", ""},
      {"/relative/path?q", "", nullptr, nullptr, "", "", "", "/relative/path", "q", ""},
      {"#foo", "", nullptr, nullptr, "", "", "", "", "", "foo"},
      {"http://h/a%20b", "http", nullptr, nullptr, "h", "h", "", "/a b", "", ""},
      {"https://h/a?b#c%2Fd", "https", nullptr, nullptr, "h", "h", "", "/a", "b", "c/d"},
      {"http://%C3%A9.example/", "http", nullptr, nullptr, "\xC3\xA9.example", "\xC3\xA9.example",
       "", "/", "", ""},
      {"http://[fe80::1%25en0]:80/", "http", nullptr, nullptr, "[fe80::1%en0]:80", "fe80::1%en0",
       "80", "/", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Url> url = Parse(c.text);
    ASSERT_TRUE(url) << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme);
    if (c.user == nullptr) {
      EXPECT_FALSE(url->user);
    } else {
      ASSERT_TRUE(url->user);
      EXPECT_EQ(url->user->username, c.user);
      EXPECT_EQ(url->user->has_password, c.password != nullptr);
      if (c.password != nullptr) {
        EXPECT_EQ(url->user->password, c.password);
      }
    }
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->Hostname(), c.hostname);
    EXPECT_EQ(url->Port(), c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->raw_query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
}

TEST(ParseTest, OpaqueUrn) {
  base::Result<Url> url = Parse("urn:quillmar:tool-schema#/definitions/a");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "urn");
  EXPECT_EQ(url->opaque, "quillmar:tool-schema");
  EXPECT_EQ(url->fragment, "/definitions/a");
  EXPECT_EQ(url->String(), "urn:quillmar:tool-schema#/definitions/a");
}

TEST(ParseTest, RefusesWithoutRepeatingTheUrl) {
  const char* bad[] = {
      "http://user:s3cret@host:port/",     // port not numeric
      "http://user:s3cret@ho st/",         // space in host
      "http://user:s3cret@host/%zz",       // bad escape
      "http://user:s3cret@host/\r\nX: y",  // control characters
      ":s3cret",                           // missing scheme
      "http://user:s3cret@[::1/",          // unclosed bracket
      "http://user:s3cret@a%0D%0Ab/",      // escaped line break in host
      "http://user:s3cret@a%2Fb/",         // escaped slash in host
  };
  for (const char* text : bad) {
    base::Result<Url> url = Parse(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().Message().find("s3cret"), std::string::npos) << url.error().Message();
  }
}

TEST(ParseTest, EscapedPathKeepsTheWrittenForm) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"http://h/a%2Fb/c", "/a%2Fb/c"},  // an escaped slash stays escaped
      {"http://h/a b", "/a%20b"},        // a space gets escaped
      {"http://h/IMG.PNG?x=1", "/IMG.PNG"},
      {"http://h/%41", "/%41"},
  };
  for (const Case& c : cases) {
    base::Result<Url> url = Parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->EscapedPath(), c.escaped) << c.text;
  }
}

TEST(ParseTest, StringRoundTrips) {
  const char* texts[] = {
      "http://user:pass@host:80/a/b?c=d#e",
      "https://h/zen/go/v1",
      "urn:x:y",
      "/a/b",
      "http://[::1]:8080/",
      "https://h/a?",
  };
  for (const char* text : texts) {
    base::Result<Url> url = Parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->String(), text);
  }
}

TEST(ResolveReferenceTest, Rfc3986Examples) {
  base::Result<Url> base_url = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base_url);
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"g", "http://a/b/c/g"},      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},    {"/g", "http://a/g"},
      {"//g", "http://g"},          {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},  {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},  {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},       {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},        {"../g", "http://a/b/g"},
      {"../..", "http://a/"},       {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},    {"g..", "http://a/b/c/g.."},
      {"./g/.", "http://a/b/c/g/"}, {"g/../h", "http://a/b/c/h"},
      {"http:g", "http:g"},
  };
  for (const Case& c : cases) {
    base::Result<Url> ref = Parse(c.ref);
    ASSERT_TRUE(ref) << c.ref;
    EXPECT_EQ(ResolveReference(*base_url, *ref).String(), c.want) << c.ref;
  }
}

TEST(ResolveReferenceTest, FragmentAgainstUrn) {
  base::Result<Url> base_url = Parse("urn:quillmar:tool-schema");
  base::Result<Url> ref = Parse("#/$defs/a");
  ASSERT_TRUE(base_url && ref);
  EXPECT_EQ(ResolveReference(*base_url, *ref).String(), "urn:quillmar:tool-schema#/$defs/a");
}

}  // namespace
}  // namespace quillmar::urlutil
