#include "provider/file_upload.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "http/curl_client.h"
#include "http/net_errors.h"
#include "provider/fakevendor/server.h"

namespace quillmar::provider {
namespace {

using namespace std::chrono_literals;
namespace fv = fakevendor;

constexpr std::string_view kKey = "sk-upload-5c1d";
using namespace std::string_view_literals;
constexpr std::string_view kBytes = "\x89PNG\r\n\x1a\n\0binary\r\n--not-a-boundary"sv;

std::string Bytes() { return std::string(kBytes.data(), kBytes.size()); }

// The body a well-formed upload of Bytes() under the given name carries,
// with the boundary the request announced.
std::string ExpectedBody(const std::string& boundary, const std::string& quoted_name) {
  return "--" + boundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"purpose\"\r\n\r\n"
         "user_data\r\n--" +
         boundary +
         "\r\n"
         "Content-Disposition: form-data; name=\"file\"; filename=\"" +
         quoted_name +
         "\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         Bytes() + "\r\n--" + boundary + "--\r\n";
}

std::string BoundaryOf(const fv::RecordedRequest& request) {
  constexpr std::string_view kPrefix = "multipart/form-data; boundary=";
  std::string type = request.Header("Content-Type");
  return type.starts_with(kPrefix) ? type.substr(kPrefix.size()) : "";
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
    server_->SetFallback([this](const fv::RecordedRequest&) { return reply_; });
  }

  base::Result<std::string> Upload(std::string_view base_url, std::string_view kind,
                                   bool bearer = false, std::string_view name = "shot.png",
                                   std::string_view key = kKey) {
    return UploadUserDataFile(base::Background(), base_url, key, bearer, kind, name, Bytes(), {},
                              &client_);
  }

  std::unique_ptr<fv::Server> server_;
  fv::Response reply_ = fv::Response::Json(200, R"({"id":"file-api-7Hq2","object":"file"})");
  http::CurlClient client_;
};

TEST_F(UploadTest, EndpointAndHeadersByKind) {
  struct Case {
    const char* Name;
    std::string BaseSuffix;
    const char* Kind;
    bool Bearer;
    const char* Path;
    const char* KeyHeader;
    std::string KeyValue;
    bool Beta;
  };
  const std::string key(kKey);
  const Case cases[] = {
      {"openai with /v1/", "/v1/", "openai", false, "/files", "Authorization", "Bearer " + key,
       false},
      {"other kind, bearer switch ignored", "/api/v1", "deepseek", true, "/api/files",
       "Authorization", "Bearer " + key, false},
      {"plain base with blanks and slashes", "// ", "openai", false, "/files", "Authorization",
       "Bearer " + key, false},
      {"anthropic with /v1/", "/v1/", "anthropic", false, "/v1/files", "x-api-key", key, true},
      {"anthropic kind any case", "", " Anthropic ", false, "/v1/files", "x-api-key", key, true},
      {"anthropic with bearer", "/proxy", "anthropic", true, "/proxy/v1/files", "Authorization",
       "Bearer " + key, true},
  };
  for (const Case& c : cases) {
    size_t before = server_->RequestCount();
    base::Result<std::string> id =
        Upload(" " + server_->BaseUrl() + c.BaseSuffix, c.Kind, c.Bearer);
    ASSERT_TRUE(id) << c.Name << ": " << id.error().Message();
    EXPECT_EQ(*id, "file-api-7Hq2") << c.Name;
    std::vector<fv::RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.Name;
    const fv::RecordedRequest& request = requests.back();
    EXPECT_EQ(request.Method, "POST") << c.Name;
    EXPECT_EQ(request.Path, c.Path) << c.Name;
    EXPECT_EQ(request.Header(c.KeyHeader), c.KeyValue) << c.Name;
    EXPECT_EQ(
        request.Header(std::string(c.KeyHeader) == "x-api-key" ? "Authorization" : "x-api-key"), "")
        << c.Name;
    EXPECT_EQ(request.Header("anthropic-beta"), c.Beta ? "files-api-2025-04-14" : "") << c.Name;
    std::string boundary = BoundaryOf(request);
    EXPECT_GE(boundary.size(), 32u) << c.Name << ": " << request.Header("Content-Type");
    EXPECT_EQ(request.Body, ExpectedBody(boundary, "shot.png")) << c.Name;
  }
  // Every upload has a boundary of its own.
  std::vector<fv::RecordedRequest> requests = server_->Requests();
  EXPECT_NE(BoundaryOf(requests[0]), BoundaryOf(requests[1]));
}

TEST_F(UploadTest, FileNamesCannotReachThePartHeaders) {
  struct Case {
    const char* Name;
    std::string FileName;
    std::string Sent;  // as quoted in the part header
  };
  const Case cases[] = {
      {"windows path", "C:\\Users\\me\\Pictures\\shot 1.png", "shot 1.png"},
      {"empty", "", "image.png"},
      {"only slashes", "///", "image.png"},
      {"quote", "a\"b.png", "a\\\"b.png"},
      {"header injection", "x.png\"\r\nContent-Type: text\r\n\r\n<script>",
       "x.png\\\"%0D%0AContent-Type: text%0D%0A%0D%0A<script>"},
      {"line feed and nul", std::string("a\nb\0c.png", 9), "a%0Ab%00c.png"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> id = Upload(server_->BaseUrl(), "openai", false, c.FileName);
    ASSERT_TRUE(id) << c.Name << ": " << id.error().Message();
    const fv::RecordedRequest request = server_->Requests().back();
    EXPECT_EQ(request.Body, ExpectedBody(BoundaryOf(request), c.Sent)) << c.Name;
  }
}

TEST_F(UploadTest, Replies) {
  const std::string key(kKey);
  struct Case {
    const char* Name;
    fv::Response Reply;
    std::string Want;  // the id, or the error text
    bool Ok;
  };
  const Case cases[] = {
      {"id with blanks", fv::Response::Json(201, R"({"id":" file-api-x1 \n"})"), "file-api-x1",
       true},
      {"id of another form", fv::Response::Json(200, R"({"id":"file-abc123"})"),
       "files api: missing file_id", false},
      {"no id", fv::Response::Json(200, R"({"object":"file"})"), "files api: missing file_id",
       false},
      {"id not a string", fv::Response::Json(200, R"({"id":7})"), "files api: missing file_id",
       false},
      {"not json", fv::Response::Json(200, "<html>ok</html>"), "files api: missing file_id", false},
      {"vendor refusal", fv::Response::Json(400, "  {\"error\":\"too large\"}\n"),
       "files api: HTTP 400: {\"error\":\"too large\"}", false},
      {"refusal echoing the key", fv::Response::Json(401, "bad key " + key + ", retry"),
       "files api: HTTP 401: bad key [redacted], retry", false},
  };
  for (const Case& c : cases) {
    reply_ = c.Reply;
    base::Result<std::string> id = Upload(server_->BaseUrl(), "openai");
    if (c.Ok) {
      ASSERT_TRUE(id) << c.Name << ": " << id.error().Message();
      EXPECT_EQ(*id, c.Want) << c.Name;
    } else {
      ASSERT_FALSE(id) << c.Name << ": " << *id;
      EXPECT_EQ(id.error().Message(), c.Want) << c.Name;
    }
  }
}

TEST_F(UploadTest, ReplyBodyIsReadUpToOneMebibyte) {
  reply_ = fv::Response::Json(500, std::string(3 * 1024 * 1024, 'e'));
  base::Result<std::string> id = Upload(server_->BaseUrl(), "openai");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "files api: HTTP 500: " + std::string(1024 * 1024, 'e'));
}

TEST_F(UploadTest, RefusedBeforeSending) {
  struct Case {
    const char* Name;
    std::string BaseUrl;
    std::string Key;
    size_t Size;
    std::string Want;
  };
  const std::string base = server_->BaseUrl();
  const Case cases[] = {
      {"no bytes", base, std::string(kKey), 0, "files api image must be between 1 byte and 64 MiB"},
      {"too many bytes", base, std::string(kKey), kMaxUploadBytes + 1,
       "files api image must be between 1 byte and 64 MiB"},
      {"blank key", base, " \t\n", 10, "files api: missing api key"},
      {"blank base url", " / ", std::string(kKey), 10, "files api: empty base url"},
      {"key with a line break", base, "sk-1\r\nX-Injected: yes", 10,
       "files api: Post \"" + base + "/files\": invalid header field value for \"Authorization\""},
      {"file scheme", "file:///etc", std::string(kKey), 10,
       "files api: Post \"file:///etc/files\": unsupported protocol scheme \"file\""},
  };
  for (const Case& c : cases) {
    std::string data(c.Size, 'x');
    base::Result<std::string> id = UploadUserDataFile(base::Background(), c.BaseUrl, c.Key, false,
                                                      "openai", "a.png", data, {}, &client_);
    ASSERT_FALSE(id) << c.Name;
    EXPECT_EQ(id.error().Message(), c.Want) << c.Name;
  }
  EXPECT_EQ(server_->RequestCount(), 0u);
}

// Answers every request with a fixed reply and keeps the request; no network.
class RecordingClient : public http::Client {
 public:
  class StringBody : public http::Body {
   public:
    explicit StringBody(std::string text) : text_(std::move(text)) {}
    base::Result<size_t> Read(std::span<char> buffer) override {
      size_t n = std::min(buffer.size(), text_.size() - offset_);
      std::copy_n(text_.data() + offset_, n, buffer.data());
      offset_ += n;
      return n;
    }
    void Close() override {}

   private:
    std::string text_;
    size_t offset_ = 0;
  };

  base::Result<http::Response> Do(const base::Context&, const http::Request& request) override {
    Requests.push_back(request);
    return http::Response{.Status = 200,
                          .Body = std::make_shared<StringBody>(R"({"id":"file-api-big"})")};
  }
  std::vector<http::Request> Requests;
};

TEST(UploadSizeTest, TheLargestUploadIsSentWhole) {
  RecordingClient client;
  std::string largest(kMaxUploadBytes, 'x');
  base::Result<std::string> id =
      UploadUserDataFile(base::Background(), "https://files.example", kKey, false, "openai",
                         "big.png", largest, {}, &client);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, "file-api-big");
  ASSERT_EQ(client.Requests.size(), 1u);
  const http::Request& request = client.Requests[0];
  EXPECT_EQ(request.Url, "https://files.example/files");
  const std::string& body = request.Body;
  size_t start = body.find("\r\n\r\nxxxx");
  ASSERT_NE(start, std::string::npos);
  start += 4;
  size_t end = body.find("\r\n--", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(end - start, kMaxUploadBytes);
}

TEST_F(UploadTest, DefaultClientKeepsTheKeyFromOtherHosts) {
  auto other = fv::Server::Start();
  ASSERT_TRUE(other) << other.error().Message();
  (*other)->SetFallback([](const fv::RecordedRequest&) {
    return fv::Response::Json(200, R"({"id":"file-api-moved"})");
  });
  reply_ = fv::Response::Json(307, "").Header("Location", (*other)->BaseUrl() + "/v1/files");
  base::Result<std::string> id = UploadUserDataFile(base::Background(), server_->BaseUrl(), kKey,
                                                    false, "anthropic", "a.png", Bytes(), {});
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, "file-api-moved");
  ASSERT_EQ(server_->RequestCount(), 1u);
  EXPECT_EQ(server_->Requests()[0].Header("x-api-key"), kKey);
  ASSERT_EQ((*other)->RequestCount(), 1u);
  EXPECT_EQ((*other)->Requests()[0].Header("x-api-key"), "");
}

// The client an upload makes for itself honours the proxy the environment
// names: the upload to a host nobody can resolve reaches the vendor only
// through the proxy.
TEST_F(UploadTest, DefaultClientGoesThroughTheEnvironmentsProxy) {
  const char* saved = std::getenv("HTTP_PROXY");
  std::string saved_value = saved != nullptr ? saved : "";
  ::setenv("HTTP_PROXY", server_->BaseUrl().c_str(), 1);
  base::Result<std::string> id = UploadUserDataFile(base::Background(), "http://files.invalid",
                                                    kKey, false, "openai", "a.png", Bytes(), {});
  if (saved != nullptr) {
    ::setenv("HTTP_PROXY", saved_value.c_str(), 1);
  } else {
    ::unsetenv("HTTP_PROXY");
  }
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, "file-api-7Hq2");
  EXPECT_EQ(server_->RequestCount(), 1u);
}

// The user's own proxy setting, not only the environment's, carries the
// upload: a host nobody can resolve is reached through the chosen proxy.
TEST_F(UploadTest, DefaultClientGoesThroughTheUsersProxy) {
  const netclient::ProxySpec custom{.Mode = "custom", .Url = server_->BaseUrl()};
  base::Result<std::string> id = UploadUserDataFile(
      base::Background(), "http://files.invalid", kKey, false, "openai", "a.png", Bytes(), custom);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, "file-api-7Hq2");
  ASSERT_EQ(server_->RequestCount(), 1u);

  // Switched off, the upload goes direct and the name does not resolve.
  base::Result<std::string> direct =
      UploadUserDataFile(base::Background(), "http://files.invalid", kKey, false, "openai", "a.png",
                         Bytes(), netclient::ProxySpec{.Mode = "off"});
  ASSERT_FALSE(direct);
  EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST_F(UploadTest, TransportFailureAndCancellation) {
  std::string closed_base = server_->BaseUrl();
  server_->Close();
  base::Result<std::string> id = Upload(closed_base, "openai");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Message().starts_with("files api: ")) << id.error().Message();
  EXPECT_TRUE(base::As<http::NetError>(id.error())) << id.error().Message();

  // A listener that never answers: the request waits for its reply head.
  base::UniqueFd silent(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(silent.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent.Get(), 4), 0);
  getsockname(silent.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  std::string silent_base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto started = std::chrono::steady_clock::now();
  id = UploadUserDataFile(ctx, silent_base, kKey, false, "openai", "a.png", Bytes(), {});
  canceller.join();
  silent.Reset();
  ASSERT_FALSE(id);
  EXPECT_TRUE(base::Is(id.error(), base::kErrCanceled)) << id.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(CleanUploadFileNameTest, LastElement) {
  struct Case {
    std::string Name;
    std::string Want;
  };
  const Case cases[] = {
      {"shot.png", "shot.png"},
      {"  /home/me/shot.png \n", "shot.png"},
      {"C:\\Users\\me\\shot.png", "shot.png"},
      {"dir/sub/", "sub"},
      {"dir\\sub\\\\", "sub"},
      {"", "image.png"},
      {" ", "image.png"},
      {".", "image.png"},
      {"/", "image.png"},
      {"\\\\\\", "image.png"},
      {"a/.", "image.png"},
      {"..", ".."},
      {std::string(600, 'n'), std::string(512, 'n')},
      // 511 ASCII bytes and a two-byte character: the character is dropped whole.
      {std::string(511, 'n') + "é.png", std::string(511, 'n')},
      {std::string(510, 'n') + "é.png", std::string(510, 'n') + "é"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanUploadFileName(c.Name), c.Want) << c.Name.substr(0, 40);
  }
}

}  // namespace
}  // namespace quillmar::provider
