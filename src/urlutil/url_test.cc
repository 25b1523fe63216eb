#include "urlutil/url.h"

#include <gtest/gtest.h>

namespace quillmar::urlutil {
namespace {

TEST(ParseTest, Parts) {
  struct Case {
    const char* Text;
    const char* Scheme;
    const char* User;
    const char* Password;
    const char* Host;
    const char* Hostname;
    const char* Port;
    const char* Path;
    const char* Query;
    const char* Fragment;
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
    SCOPED_TRACE(c.Text);
    base::Result<Url> url = Parse(c.Text);
    ASSERT_TRUE(url) << url.error().Message();
    EXPECT_EQ(url->Scheme, c.Scheme);
    if (c.User == nullptr) {
      EXPECT_FALSE(url->User);
    } else {
      ASSERT_TRUE(url->User);
      EXPECT_EQ(url->User->Username, c.User);
      EXPECT_EQ(url->User->HasPassword, c.Password != nullptr);
      if (c.Password != nullptr) {
        EXPECT_EQ(url->User->Password, c.Password);
      }
    }
    EXPECT_EQ(url->Host, c.Host);
    EXPECT_EQ(url->Hostname(), c.Hostname);
    EXPECT_EQ(url->Port(), c.Port);
    EXPECT_EQ(url->Path, c.Path);
    EXPECT_EQ(url->RawQuery, c.Query);
    EXPECT_EQ(url->Fragment, c.Fragment);
  }
}

TEST(ParseTest, OpaqueUrn) {
  base::Result<Url> url = Parse("urn:quillmar:tool-schema#/definitions/a");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->Scheme, "urn");
  EXPECT_EQ(url->Opaque, "quillmar:tool-schema");
  EXPECT_EQ(url->Fragment, "/definitions/a");
  EXPECT_EQ(url->String(), "urn:quillmar:tool-schema#/definitions/a");
}

TEST(ParseTest, RefusesWithoutRepeatingTheUrl) {
  struct Case {
    const char* Text;
    const char* Secret;  // must not show in the error
  };
  const Case cases[] = {
      {"http://user:s3cret@host:port/", "s3cret"},     // port not numeric
      {"http://user:s3cret@ho st/", "s3cret"},         // space in host
      {"http://user:s3cret@host/%zz", "s3cret"},       // bad escape
      {"http://user:s3cret@host/\r\nX: y", "s3cret"},  // control characters
      {":s3cret", "s3cret"},                           // missing scheme
      {"http://user:s3cret@[::1/", "s3cret"},          // unclosed bracket
      {"http://user:s3cret@a%0D%0Ab/", "s3cret"},      // escaped line break in host
      {"http://user:s3cret@a%2Fb/", "s3cret"},         // escaped slash in host
      // A "/" in the password ends the authority there, so the password's
      // head reads as a port.
      {"http://user:s3cret/x@host/", "s3cret"},
      {"http://user:s3%zzcret@host/", "%zz"},  // bad escape inside the password
      {"http://us%zzer:pw@host/", "%zz"},      // bad escape inside the user name
  };
  for (const Case& c : cases) {
    base::Result<Url> url = Parse(c.Text);
    ASSERT_FALSE(url) << c.Text;
    EXPECT_EQ(url.error().Message().find(c.Secret), std::string::npos) << url.error().Message();
  }
}

TEST(ParseTest, EscapedPathKeepsTheWrittenForm) {
  struct Case {
    const char* Text;
    const char* Escaped;
  };
  const Case cases[] = {
      {"http://h/a%2Fb/c", "/a%2Fb/c"},  // an escaped slash stays escaped
      {"http://h/a b", "/a%20b"},        // a space gets escaped
      {"http://h/IMG.PNG?x=1", "/IMG.PNG"},
      {"http://h/%41", "/%41"},
  };
  for (const Case& c : cases) {
    base::Result<Url> url = Parse(c.Text);
    ASSERT_TRUE(url) << c.Text;
    EXPECT_EQ(url->EscapedPath(), c.Escaped) << c.Text;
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
    const char* Ref;
    const char* Want;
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
    base::Result<Url> ref = Parse(c.Ref);
    ASSERT_TRUE(ref) << c.Ref;
    EXPECT_EQ(ResolveReference(*base_url, *ref).String(), c.Want) << c.Ref;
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
