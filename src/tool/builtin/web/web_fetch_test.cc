#include "tool/builtin/web/web_fetch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "testing/net/loopback_peers.h"

namespace quillmar::tool::web {
namespace {

// An HTTP/1.1 server on 127.0.0.1 that answers each request by its path
// with a scripted raw response and closes the connection.
class ScriptedServer {
 public:
  using Handler = std::function<std::string(const std::string& path)>;
  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
  }
  int Port() const { return listener_.Port(); }
  std::string Url(const std::string& path) const {
    return fmt::format("http://127.0.0.1:{}{}", Port(), path);
  }
  std::vector<std::string> Heads() {
    base::MutexLock lock(mu_);
    return heads_;
  }

 private:
  void Serve() {
    while (!stop_) {
      base::UniqueFd conn = listener_.Accept(std::chrono::milliseconds(50));
      if (!conn.Valid()) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(conn.Get(), buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        base::MutexLock lock(mu_);
        heads_.push_back(head);
      }
      size_t start = head.find(' ') + 1;
      std::string path = head.substr(start, head.find(' ', start) - start);
      std::string response = handler_(path);
      std::string_view rest = response;
      while (!rest.empty()) {
        ssize_t n = ::send(conn.Get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    }
  }

  Handler handler_;
  testing::net::Listener listener_;
  std::atomic<bool> stop_{false};
  base::Mutex mu_;  // guards heads_
  std::vector<std::string> heads_ GUARDED_BY(mu_);
  std::thread thread_;
};

std::string Reply(int status, std::string_view reason, std::string_view content_type,
                  std::string_view body, std::string_view extra = "") {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: {}\r\n",
                                status, reason, body.size());
  if (!content_type.empty()) out += fmt::format("Content-Type: {}\r\n", content_type);
  out += extra;
  out += "\r\n";
  out += body;
  return out;
}

// Names the tests resolve: public.test to the loopback server, the others
// into the local network.
WebFetchOptions TestOptions() {
  WebFetchOptions options;
  options.Proxy.Mode = "off";
  options.Guard.Resolve = [](const base::Context&,
                             const std::string& host) -> base::Result<std::vector<std::string>> {
    if (host == "public.test") return std::vector<std::string>{"127.0.0.1"};
    if (host == "metadata.test") return std::vector<std::string>{"169.254.169.254"};
    if (host == "split.test") return std::vector<std::string>{"127.0.0.1", "192.168.7.7"};
    return std::unexpected(base::Errorf("lookup {}: no such host", host));
  };
  options.Timeout = std::chrono::seconds(5);
  return options;
}

std::string Args(const std::string& url) { return nlohmann::json{{"url", url}}.dump(); }

TEST(WebFetchTest, BodiesComeBackAsText) {
  const std::string big(3 << 20, 'x');
  ScriptedServer server([&](const std::string& path) {
    if (path == "/page") {
      return Reply(200, "OK", "text/html; charset=utf-8",
                   "<html><title>T</title><p>Hello <a href=\"/x\">there</a>.</p>");
    }
    if (path == "/json") return Reply(200, "OK", "application/json", "  {\"a\": [1, 2]}\n\n");
    if (path == "/sniffed") return Reply(200, "OK", "text/plain", "<!DOCTYPE html><p>hi</p>");
    if (path == "/untyped") return Reply(200, "OK", "", "plain");
    if (path == "/blank") return Reply(200, "OK", "text/plain", " \n\t ");
    if (path == "/big") return Reply(200, "OK", "application/octet-stream", big);
    return Reply(404, "Not Found", "text/html", "<h1>Nothing here</h1>");
  });
  WebFetch fetch(TestOptions());
  struct Case {
    std::string Path;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"/page", "status 200 OK · text/html · 58 bytes\n\n# T\n\nHello there (/x)."},
      {"/json", "status 200 OK · application/json · 17 bytes\n\n{\"a\": [1, 2]}"},
      {"/sniffed", "status 200 OK · text/plain · 24 bytes\n\nhi"},
      {"/untyped", "status 200 OK ·  · 5 bytes\n\nplain"},
      {"/blank", "(empty body — status 200 OK)"},
      {"/missing", "status 404 Not Found · text/html · 21 bytes\n\n# Nothing here"},
  };
  for (const Case& c : cases) {
    auto got = fetch.Execute(base::Background(), Args(server.Url(c.Path)));
    ASSERT_TRUE(got) << c.Path << ": " << got.error().Message();
    EXPECT_EQ(*got, c.Want) << c.Path;
  }

  auto got = fetch.Execute(base::Background(), Args(server.Url("/big")));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->starts_with("status 200 OK · application/octet-stream · 1048576 bytes\n\n"))
      << got->substr(0, 100);
  EXPECT_EQ(got->size() - got->find("\n\n") - 2, kMaxFetchBodyBytes);

  std::string head = server.Heads().front();
  EXPECT_NE(head.find("User-Agent: quillmar-web-fetch/1.0\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Accept: text/html,text/plain,text/markdown,application/json,*/*;q=0.5\r\n"),
            std::string::npos)
      << head;
}

TEST(WebFetchTest, RefusesTheLocalNetworkOnEveryHop) {
  std::atomic<int> hops{0};
  int port = 0;
  ScriptedServer server([&](const std::string& path) -> std::string {
    if (path == "/to-metadata") {
      return Reply(302, "Found", "", "", "Location: http://169.254.169.254/latest/meta-data\r\n");
    }
    if (path == "/to-name") {
      return Reply(301, "Moved", "", "", "Location: http://metadata.test/\r\n");
    }
    if (path == "/to-mapped") {
      return Reply(307, "Temporary Redirect", "", "", "Location: http://[::ffff:10.0.0.1]/\r\n");
    }
    if (path.starts_with("/loop")) {
      ++hops;
      return Reply(302, "Found", "", "",
                   fmt::format("Location: http://public.test:{}/loop{}\r\n", port, hops.load()));
    }
    if (path.starts_with("/ten")) {
      // A chain of exactly ten redirects before the page.
      const int step = std::stoi(path.substr(4));
      if (step == 10) return Reply(200, "OK", "text/plain", "arrived");
      return Reply(302, "Found", "", "", fmt::format("Location: /ten{}\r\n", step + 1));
    }
    if (path == "/named") return Reply(200, "OK", "text/plain", "via name");
    return Reply(404, "Not Found", "", "");
  });
  port = server.Port();
  WebFetch fetch(TestOptions());

  struct Case {
    std::string Url;
    std::string WantInError;
  };
  const std::vector<Case> cases = {
      {server.Url("/to-metadata"),
       "refusing to fetch internal address 169.254.169.254 (resolves to 169.254.169.254)"},
      {server.Url("/to-name"),
       "refusing to fetch internal address metadata.test (resolves to 169.254.169.254)"},
      {server.Url("/to-mapped"),
       "refusing to fetch internal address ::ffff:10.0.0.1 (resolves to 10.0.0.1)"},
      {fmt::format("http://split.test:{}/named", port),
       "refusing to fetch internal address split.test (resolves to 192.168.7.7)"},
      {"http://[fe80::1]/", "refusing to fetch internal address fe80::1 (resolves to fe80::1)"},
      {server.Url("/loop"), "stopped after 11 redirects"},
  };
  for (const Case& c : cases) {
    auto got = fetch.Execute(base::Background(), Args(c.Url));
    ASSERT_FALSE(got) << c.Url << " gave " << *got;
    std::string message = got.error().Message();
    EXPECT_TRUE(message.starts_with("fetch " + c.Url + ": ")) << message;
    EXPECT_NE(message.find(c.WantInError), std::string::npos) << message;
  }
  // Ten redirects are followed; the eleventh fails the fetch.
  EXPECT_EQ(hops.load(), 11);
  auto ten = fetch.Execute(base::Background(), Args(server.Url("/ten0")));
  ASSERT_TRUE(ten) << ten.error().Message();
  EXPECT_EQ(*ten, "status 200 OK · text/plain · 7 bytes\n\narrived");

  // A name that resolves to loopback is dialled at the address checked.
  auto named =
      fetch.Execute(base::Background(), Args(fmt::format("http://public.test:{}/named", port)));
  ASSERT_TRUE(named) << named.error().Message();
  EXPECT_EQ(*named, "status 200 OK · text/plain · 8 bytes\n\nvia name");

  // Loopback is never allowed on the program's own ports.
  WebFetchOptions own = TestOptions();
  own.Guard.OwnPorts = {port};
  auto refused = WebFetch(own).Execute(base::Background(), Args(server.Url("/named")));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("refusing to fetch internal address 127.0.0.1"),
            std::string::npos)
      << refused.error().Message();
}

TEST(WebFetchTest, ArgumentErrors) {
  WebFetch fetch(TestOptions());
  struct Case {
    std::string Args;
    std::string Want;
  };
  const std::vector<Case> cases = {
      {"[]", "invalid args: json: cannot unmarshal array into args"},
      {R"({"url": 5})", "invalid args: json: cannot unmarshal number into args.url of type string"},
      {R"({"URL": 5})", "invalid args: json: cannot unmarshal number into args.url of type string"},
      {"{",
       "invalid args: parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {"{}", "url is required"},
      {R"({"url": ""})", "url is required"},
      {R"({"url": "ftp://example.com/x"})", "url must be an absolute http(s) address"},
      {R"({"url": "example.com"})", "url must be an absolute http(s) address"},
  };
  for (const Case& c : cases) {
    auto got = fetch.Execute(base::Background(), c.Args);
    ASSERT_FALSE(got) << c.Args;
    EXPECT_EQ(got.error().Message(), c.Want) << c.Args;
  }
}

TEST(WebFetchTest, SchemeIsComparedAfterLowerCasing) {
  ScriptedServer server([](const std::string&) { return Reply(200, "OK", "text/plain", "up"); });
  WebFetch fetch(TestOptions());
  auto got =
      fetch.Execute(base::Background(), Args(fmt::format("HTTP://127.0.0.1:{}/", server.Port())));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "status 200 OK · text/plain · 2 bytes\n\nup");
}

}  // namespace
}  // namespace quillmar::tool::web

namespace quillmar::tool::web {
namespace {

// An http target too goes through the proxy's CONNECT tunnel: the proxy
// learns the host and port, never the request.
TEST(WebFetchTest, ThroughAProxyOnlyLiteralAddressesAreRefused) {
  testing::net::FakeConnectProxy proxy(
      {.Reply = "HTTP/1.1 200 Connection established\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nproxied"});
  WebFetchOptions options = TestOptions();
  options.Proxy = {.Mode = "custom", .Url = fmt::format("http://127.0.0.1:{}", proxy.Port())};
  WebFetch fetch(options);

  // The proxy resolves names, so a name that would resolve inside is sent.
  auto named = fetch.Execute(base::Background(), Args("http://metadata.test/latest"));
  ASSERT_TRUE(named) << named.error().Message();
  EXPECT_EQ(*named, "status 200 OK · text/plain · 7 bytes\n\nproxied");
  EXPECT_TRUE(proxy.RequestHead().starts_with("CONNECT metadata.test:80 HTTP/1.1\r\n"))
      << proxy.RequestHead();

  auto literal = fetch.Execute(base::Background(), Args("http://169.254.169.254/latest"));
  ASSERT_FALSE(literal);
  EXPECT_NE(literal.error().Message().find(
                "refusing to fetch internal address 169.254.169.254 (resolves to 169.254.169.254)"),
            std::string::npos)
      << literal.error().Message();
}

// An https page is fetched over TLS, its certificate checked against the
// authorities the client trusts.
TEST(WebFetchTest, HttpsPagesComeOverTls) {
  quillmar::testing::TempDir dir;
  testing::net::TestCertificate cert = testing::net::MakeTestCertificate(dir);
  ScriptedServer server([](const std::string& path) {
    return Reply(200, "OK", "text/html", "<html><p>secure " + path + "</p>");
  });
  testing::net::TlsFront front(cert, server.Port());
  const std::string url = fmt::format("https://127.0.0.1:{}/page", front.Port());

  WebFetchOptions trusting = TestOptions();
  trusting.CaFile = cert.CertPemPath;
  auto got = WebFetch(trusting).Execute(base::Background(), Args(url));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "status 200 OK · text/html · 25 bytes\n\nsecure /page");
  ASSERT_EQ(server.Heads().size(), 1u);
  EXPECT_TRUE(server.Heads()[0].starts_with("GET /page HTTP/1.1\r\n")) << server.Heads()[0];

  // Without the test authority the certificate is refused, nothing is read.
  auto untrusted = WebFetch(TestOptions()).Execute(base::Background(), Args(url));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Message().starts_with("fetch " + url + ": "))
      << untrusted.error().Message();
  const std::vector<std::string> heads = server.Heads();
  EXPECT_EQ(std::count_if(heads.begin(), heads.end(),
                          [](const std::string& head) { return head.starts_with("GET "); }),
            1);
}

}  // namespace
}  // namespace quillmar::tool::web
