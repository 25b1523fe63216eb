// Our URL parser against libcurl's, the parser of the connection itself,
// over hostile authorities. The proxy and host checks decide on the host our
// parser reads, and libcurl then connects to the host it reads: wherever
// both accept a URL the two hosts (and ports) must be the same, and a URL
// that libcurl refuses or reads otherwise must be refused by ours.
#include "urlutil/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/ascii.h"

namespace quillmar::urlutil {
namespace {

struct Authority {
  std::string Host;  // no brackets; an IPv6 zone follows a "%"
  std::string Port;  // decimal digits as written; "" for none
};

// The host and port libcurl connects to, read with the flags the transfer
// itself uses for CURLOPT_URL; nullopt when libcurl refuses the URL.
std::optional<Authority> ReadWithCurl(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
      return std::string();
    }
    std::string out(value);
    curl_free(value);
    return out;
  };
  Authority out{part(CURLUPART_HOST), part(CURLUPART_PORT)};
  if (out.Host.size() >= 2 && out.Host.front() == '[') {
    out.Host = out.Host.substr(1, out.Host.size() - 2);
    if (std::string zone = part(CURLUPART_ZONEID); !zone.empty()) out.Host += "%" + zone;
  }
  return out;
}

// The host and port our parser gives the checks; nullopt when it refuses the
// URL or leaves it without a host (no check then runs on it).
std::optional<Authority> ReadWithOurs(const std::string& text) {
  base::Result<Url> url = Parse(text);
  if (!url || url->Scheme.empty() || url->Hostname().empty()) return std::nullopt;
  return Authority{url->Hostname(), url->Port()};
}

// Hosts are the same name when they match without regard to ASCII case, or
// when both are IPv6 addresses (libcurl writes them in their shortest form)
// with the same bytes and zone.
bool SameHost(const std::string& a, const std::string& b) {
  if (base::AsciiLower(a) == base::AsciiLower(b)) return true;
  auto split = [](const std::string& host) {
    size_t percent = host.find('%');
    return std::pair(host.substr(0, percent),
                     percent == std::string::npos ? std::string() : host.substr(percent));
  };
  auto [address_a, zone_a] = split(a);
  auto [address_b, zone_b] = split(b);
  in6_addr bytes_a{}, bytes_b{};
  return zone_a == zone_b && inet_pton(AF_INET6, address_a.c_str(), &bytes_a) == 1 &&
         inet_pton(AF_INET6, address_b.c_str(), &bytes_b) == 1 &&
         std::memcmp(&bytes_a, &bytes_b, sizeof bytes_a) == 0;
}

bool SamePort(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a == b;
  return std::stol(a) == std::stol(b);
}

TEST(UrlLibcurlTest, HostileAuthoritiesReadAlikeOrRefused) {
  struct Case {
    const char* Url;
    bool OursAccepts;
  };
  const Case cases[] = {
      {"http://example.com/", true},
      {"HTTPS://API.Example.COM:8443/v1", true},
      {"http://example.com./", true},
      {"http://ex_ample.com/", true},
      {"http://ex~ample.com/", true},
      // Backslashes and "@" in the authority.
      {"http://a\\b@c/", false},
      {"http://evil.example\\@good.example/", false},
      {"http://good.example\\@evil.example/", false},
      {"http://evil.example\\good.example/", false},
      {"http:\\\\evil.example/", false},
      {"http://a@b@c/", false},
      {"http://user:pass@good.example@evil.example/", false},
      {"http://user@good.example:80@evil.example/", false},
      {"http://user:pass@good.example/", true},
      {"http://user:pa:ss@good.example/", true},
      {"http://@good.example/", true},
      {"http://:@good.example/", true},
      {"http://evil.example%2f@good.example/", true},
      {"http://u%40ser@good.example/", true},
      {"http://good.example%40evil.example/", false},
      {"https://good.example#@evil.example/", true},
      {"https://good.example?@evil.example/", true},
      {"https://good.example.evil.example/", true},
      // Brackets.
      {"http://[::1]/", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0::1]/", true},
      {"http://[::FFFF:1]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[fe80::1%25eth0]/", true},
      {"http://[fe80::1%eth0]/", false},
      {"http://[fe80::1%25]/", false},
      {"http://[fe80::1%25e%74h0]/", false},
      {"http://[::1/", false},
      {"http://::1/", false},
      {"http://[127.0.0.1]/", false},
      {"http://[v1.x]/", false},
      {"http://[::1]x/", false},
      {"http://[::1]]/", false},
      {"http://[1::2::3]/", false},
      {"http://[1:2:3:4:5:6:7:8:9]/", false},
      {"http://[::1]:80:90/", false},
      // Percent-encoded and Unicode hosts.
      {"http://%65vil.example/", false},
      {"http://a%2eb/", false},
      {"http://a%25b/", false},
      {"http://a%00b/", false},
      {"http://%C3%A9.example/", true},
      {"http://\xC3\xA9.example/", true},
      {"http://xn--9ca.example/", true},
      {"http://\xC3\x89xample.com/", false},  // upper case: mapped to lower
      {"http://api\xE3\x80\x82openai\xE3\x80\x82"
       "com/",
       false},                                                             // ideographic full stops
      {"http://\xEF\xBC\xA1\xEF\xBC\xB0\xEF\xBC\xA9.openai.com/", false},  // fullwidth letters
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", false},       // fullwidth digits
      {"http://ex\xE2\x80\x8B"
       "ample.com/",
       false},                              // zero width space: ignored
      {"http://\xEF\xAC\x80.com/", false},  // a ligature: mapped to "ff"
      {"http://\xFF.com/", false},
      // Embedded IPv4 forms: libcurl reads each of these as an address.
      {"http://127.0.0.1/", true},
      {"http://0.0.0.0/", true},
      {"http://255.255.255.255/", true},
      {"http://0x7f.1/", false},
      {"http://0x7f000001/", false},
      {"http://2130706433/", false},
      {"http://017700000001/", false},
      {"http://127.1/", false},
      {"http://127.0.1/", false},
      {"http://0177.0.0.1/", false},
      {"http://127.0.0.01/", false},
      {"http://010.0.0.1/", false},
      {"http://1.2.65535/", false},
      {"http://4294967296/", false},
      {"http://123/", false},
      {"http://1.2.3.4.5/", false},
      {"http://256.0.0.1/", false},
      {"http://1..2.3/", false},
      {"http://127.0.0.1./", false},
      {"http://a.123/", false},
      {"http://123.a/", true},
      {"http://1e1.example/", true},
      // Ports.
      {"http://host:0/", true},
      {"http://host:65535/", true},
      {"http://host:/", true},
      {"http://host:65536/", false},
      {"http://host:99999/", false},
      {"http://host:080/", false},
      {"http://host:-1/", false},
      {"http://host:+80/", false},
      {"http://host:0x50/", false},
      {"http://host: 80/", false},
      {"http://host:80:81/", false},
      {"http://host:8a/", false},
      // Characters libcurl refuses in a name.
      {"http://exa<mple.com/", false},
      {"http://exa\"mple.com/", false},
      {"http://exa|mple.com/", false},
      {"http://ex*ample.com/", false},
      {"http://ex!ample.com/", false},
      {"http://ex$ample.com/", false},
      {"http://ex&ample.com/", false},
      {"http://ex'ample.com/", false},
      {"http://ex(ample.com/", false},
      {"http://ex;ample.com/", false},
      {"http://ex=ample.com/", false},
      {"http://ex+ample.com/", false},
      {"http://ex,ample.com/", false},
      // Authorities our checks do not read at all.
      {"http:///example.com/", false},
      {"http:/example.com/", false},
      {"http:example.com/", false},
      {"//example.com/", false},
  };
  int agreed = 0;
  for (const Case& c : cases) {
    std::optional<Authority> ours = ReadWithOurs(c.Url);
    EXPECT_EQ(ours.has_value(), c.OursAccepts) << c.Url;
    if (!ours) continue;
    std::optional<Authority> curl = ReadWithCurl(c.Url);
    if (!curl) {
      ADD_FAILURE() << c.Url << ": ours reads host " << ours->Host << ", libcurl refuses";
      continue;
    }
    EXPECT_TRUE(SameHost(ours->Host, curl->Host))
        << c.Url << ": ours " << ours->Host << ", libcurl " << curl->Host;
    EXPECT_TRUE(SamePort(ours->Port, curl->Port))
        << c.Url << ": ours port " << ours->Port << ", libcurl " << curl->Port;
    ++agreed;
  }
  EXPECT_GT(agreed, 20);
}

}  // namespace
}  // namespace quillmar::urlutil
