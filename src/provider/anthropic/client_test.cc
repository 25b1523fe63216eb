#include "provider/anthropic/client.h"

#include <gtest/gtest.h>

#include "netclient/proxy_spec.h"
#include "provider/anthropic/headers.h"
#include "provider/anthropic/request_body.h"
#include "provider/failures.h"
#include "provider/fakevendor/protocols.h"
#include "provider/fakevendor/server.h"
#include "provider/opencode_go.h"
#include "testing/net/loopback_peers.h"
#include "testing/temp_dir.h"

namespace quillmar::provider::anthropic {
namespace {

using namespace std::chrono_literals;
using fakevendor::Response;

// A transport that must never be used: construction and encoding tests.
class NoHttp : public http::Client {
 public:
  base::Result<http::Response> Do(const base::Context&, const http::Request&) override {
    return base::Fail(base::New("no network in this test"));
  }
};

std::shared_ptr<Client> MustNew(Config config, ClientOptions options = {}) {
  if (!options.Http && config.BaseUrl.find("127.0.0.1") == std::string::npos) {
    options.Http = std::make_shared<NoHttp>();
  }
  base::Result<ProviderPtr> made = New(config, options);
  EXPECT_TRUE(made.has_value()) << made.error().Message();
  if (!made) return nullptr;
  return std::dynamic_pointer_cast<Client>(*made);
}

TEST(AnthropicClientTest, Construction) {
  struct Case {
    const char* Name;
    Config Config;
    std::string BaseUrl;
    std::string RequestUrl;
    bool Native;
    bool Deepseek;
    int64_t MaxTokens;
  };
  const Case cases[] = {
      {"default",
       {.Model = "m"},
       "https://api.anthropic.com",
       "https://api.anthropic.com/v1/messages",
       true,
       false,
       16384},
      {"v1 and slash cut",
       {.BaseUrl = "https://gw.example/v1/", .Model = "m"},
       "https://gw.example",
       "https://gw.example/v1/messages",
       false,
       false,
       16384},
      {"only slashes",
       {.BaseUrl = "/v1", .Model = "m"},
       "https://api.anthropic.com",
       "https://api.anthropic.com/v1/messages",
       true,
       false,
       16384},
      {"request url verbatim",
       {.BaseUrl = "https://api.deepseek.com/anthropic",
        .Model = "m",
        .Settings = {.RequestUrl = "  https://relay.example/x  "}},
       "https://api.deepseek.com/anthropic",
       "https://relay.example/x",
       false,
       true,
       384000},
      {"deepseek host, dialect off",
       {.BaseUrl = "https://api.deepseek.com/anthropic",
        .Model = "m",
        .Settings = {.ReasoningProtocol = " NONE "}},
       "https://api.deepseek.com/anthropic",
       "https://api.deepseek.com/anthropic/v1/messages",
       false,
       false,
       384000},
      {"dialect forced elsewhere",
       {.BaseUrl = "https://gw.example",
        .Model = "m",
        .Settings = {.ReasoningProtocol = "deepseek"}},
       "https://gw.example",
       "https://gw.example/v1/messages",
       false,
       true,
       16384},
      {"adaptive max",
       {.Model = "m", .Settings = {.Effort = "max", .Thinking = "Adaptive"}},
       "https://api.anthropic.com",
       "https://api.anthropic.com/v1/messages",
       true,
       false,
       65536},
      {"enabled low",
       {.Model = "m", .Settings = {.Effort = "low", .Thinking = "enabled"}},
       "https://api.anthropic.com",
       "https://api.anthropic.com/v1/messages",
       true,
       false,
       32768},
      {"explicit max tokens",
       {.Model = "m", .Settings = {.MaxOutputTokens = 1000, .Thinking = "enabled"}},
       "https://api.anthropic.com",
       "https://api.anthropic.com/v1/messages",
       true,
       false,
       1000},
  };
  for (const Case& c : cases) {
    auto client = MustNew(c.Config);
    ASSERT_NE(client, nullptr) << c.Name;
    const Settings& s = client->Settings();
    EXPECT_EQ(s.BaseUrl, c.BaseUrl) << c.Name;
    EXPECT_EQ(s.RequestUrl, c.RequestUrl) << c.Name;
    EXPECT_EQ(s.NativeAnthropic, c.Native) << c.Name;
    EXPECT_EQ(s.Deepseek, c.Deepseek) << c.Name;
    EXPECT_EQ(client->OutputBudget(), c.MaxTokens) << c.Name;
    EXPECT_EQ(s.Name, "anthropic") << c.Name;
  }
}

TEST(AnthropicClientTest, ConstructionFailures) {
  struct Case {
    const char* Name;
    Config Config;
    std::string Message;
  };
  const Case cases[] = {
      {"no model", {.Name = "work"}, R"(anthropic: model is required for provider "work")"},
      // A proxy setting that cannot be honoured never turns into a direct
      // connection.
      {"custom proxy of an unknown scheme",
       {.Model = "m",
        .Settings = {.Proxy =
                         netclient::ProxySpec{
                             .Mode = "custom", .Type = "ftp", .Server = "p", .Port = 1}}},
       R"(anthropic: network: network proxy type "ftp": must be http|https|socks5|socks5h)"},
      {"custom proxy without a server",
       {.Model = "m",
        .Settings = {.Proxy = netclient::ProxySpec{.Mode = " Custom ", .Port = 8080}}},
       "anthropic: network: network proxy server is required when proxy_mode = custom"},
      {"custom proxy URL without a host",
       {.Model = "m",
        .Settings = {.Proxy = netclient::ProxySpec{.Mode = "custom", .Url = "http://:3128"}}},
       "anthropic: network: network proxy_url host is required"},
  };
  for (const Case& c : cases) {
    base::Result<ProviderPtr> made = New(c.Config);
    ASSERT_FALSE(made) << c.Name;
    EXPECT_EQ(made.error().Message(), c.Message) << c.Name;
  }
}

TEST(AnthropicClientTest, VisionAndModelInfo) {
  auto plain = MustNew({.Model = "m", .Settings = {.Vision = true}});
  EXPECT_TRUE(plain->Settings().Vision);
  EXPECT_EQ(plain->ModelInfo().InputModalities, (std::vector<std::string>{"text", "image"}));

  // Catalog facts win over the "vision" entry.
  auto facts =
      MustNew({.Model = "m",
               .Settings = {.Vision = true},
               .ModelInfo = transcript::ModelInfo{.Id = "other", .InputModalities = {"text"}}});
  EXPECT_FALSE(facts->Settings().Vision);
  EXPECT_EQ(facts->ModelInfo().Id, "m");

  // DeepSeek hosts take images only for the official vision model, even
  // with the DeepSeek dialect off.
  auto deepseek = MustNew({.BaseUrl = "https://api.deepseek.com/anthropic",
                           .Model = "deepseek-v4-pro",
                           .Settings = {.ReasoningProtocol = "none", .Vision = true}});
  EXPECT_FALSE(deepseek->Settings().Vision);
  EXPECT_EQ(deepseek->ModelInfo().InputModalities, (std::vector<std::string>{"text"}));
  auto vision = MustNew({.BaseUrl = "https://api.deepseek.com/anthropic",
                         .Model = "DeepSeek-V4-Flash-Vision-Exp",
                         .Settings = {.Vision = true}});
  EXPECT_TRUE(vision->Settings().Vision);
}

TEST(AnthropicClientTest, CustomHeaders) {
  std::map<std::string, std::string> in = {{" Authorization ", "x"}, {"ANTHROPIC-VERSION", "1"},
                                           {"x-api-key", "k"},       {"anthropic-beta", "b"},
                                           {"Accept", "a"},          {"content-type", "c"},
                                           {"  ", "blank name"},     {" X-Team ", "  blue  "},
                                           {"user-agent", "custom"}};
  EXPECT_EQ(CleanCustomHeaders(in),
            (std::map<std::string, std::string>{{"X-Team", "blue"}, {"user-agent", "custom"}}));
}

// ---- end to end against the fake vendor ---------------------------------------------

class AnthropicServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = fakevendor::Server::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Message();
    server_ = std::move(*started);
  }

  std::shared_ptr<Client> NewClient(provider::Settings settings = {}, ClientOptions options = {}) {
    return MustNew({.Name = "fake-anthropic",
                    .BaseUrl = server_->BaseUrl(),
                    .Model = "claude-test",
                    .ApiKey = "sk-test",
                    .Settings = std::move(settings)},
                   std::move(options));
  }

  static std::vector<transcript::Chunk> Drain(base::Channel<transcript::Chunk> channel) {
    std::vector<transcript::Chunk> chunks;
    while (std::optional<transcript::Chunk> chunk = channel.Recv())
      chunks.push_back(std::move(*chunk));
    return chunks;
  }

  std::unique_ptr<fakevendor::Server> server_;
};

Request SimpleRequest() {
  Request request;
  request.Messages = {{.Role = "system", .Content = "Be brief."},
                      {.Role = "user", .Content = "hi"}};
  return request;
}

TEST_F(AnthropicServerTest, HeadersAndBodyOfEveryAttempt) {
  server_->Enqueue("/v1/messages", Response::Json(503, "{}"));
  auto client =
      NewClient({.Headers = {{"x-team", " blue "}, {"x-api-key", "stolen"}}}, {.IdleTimeout = 5s});
  Request request = SimpleRequest();
  request.Messages.push_back({.Role = "user", .Images = {"file-api-abc_1"}});
  auto channel = client->Stream(base::Background(), request);
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  std::vector<transcript::Chunk> chunks = Drain(*channel);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back().Type, transcript::kChunkDone);

  std::vector<fakevendor::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Body, requests[1].Body);
  for (const auto& recorded : requests) {
    EXPECT_EQ(recorded.Method, "POST");
    EXPECT_EQ(recorded.Path, "/v1/messages");
    EXPECT_EQ(recorded.Header("Content-Type"), "application/json");
    EXPECT_EQ(recorded.Header("Accept"), "text/event-stream");
    EXPECT_EQ(recorded.Header("x-api-key"), "sk-test");
    EXPECT_EQ(recorded.Header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(recorded.Header("anthropic-beta"), "files-api-2025-04-14");
    EXPECT_EQ(recorded.Header("X-Team"), "blue");
    EXPECT_EQ(recorded.Header("Authorization"), "");
  }
  EXPECT_EQ(
      requests[0].Body,
      R"({"model":"claude-test","max_tokens":16384,"system":[{"type":"text","text":"Be brief.","cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":[{"type":"text","text":"hi","cache_control":{"type":"ephemeral"}}]}],"stream":true})"
      "\n");
  EXPECT_TRUE(client->Authed());
}

TEST_F(AnthropicServerTest, BearerKeyAndNoBetaWithoutFileImages) {
  auto client = NewClient({.AuthHeader = true});
  auto channel = client->Stream(base::Background(), SimpleRequest());
  ASSERT_TRUE(channel.has_value());
  Drain(*channel);
  auto recorded = server_->Requests().at(0);
  EXPECT_EQ(recorded.Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(recorded.Header("x-api-key"), "");
  EXPECT_EQ(recorded.Header("anthropic-beta"), "");
}

TEST_F(AnthropicServerTest, RejectedRequestReturnsTypedFailureAndNoChannel) {
  server_->Enqueue("/v1/messages",
                   Response::Json(401, fakevendor::AnthropicErrorJson("authentication_error",
                                                                      "invalid x-api-key")));
  auto client = NewClient();
  auto rejected = client->Stream(base::Background(), SimpleRequest());
  ASSERT_FALSE(rejected);
  const AuthError* auth = base::As<AuthError>(rejected.error());
  ASSERT_NE(auth, nullptr) << rejected.error().Message();
  EXPECT_EQ(auth->Status, 401);
  EXPECT_EQ(rejected.error().Message().find("sk-test"), std::string::npos);
  EXPECT_FALSE(client->Authed());
}

TEST_F(AnthropicServerTest, UnencodableRequestIsNeverSent) {
  auto client = NewClient();
  Request request = SimpleRequest();
  request.Tools = {{.Name = "broken", .Parameters = "{not json"}};
  auto result = client->Stream(base::Background(), request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Message().starts_with("fake-anthropic: marshal request: "))
      << result.error().Message();
  EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(AnthropicServerTest, CredentialsNeverFollowARedirectToAnotherHost) {
  auto other = fakevendor::Server::Start();
  ASSERT_TRUE(other.has_value());
  std::string elsewhere = "http://localhost:" + std::to_string((*other)->Port()) + "/v1/messages";
  server_->Enqueue("/v1/messages", Response::Json(307, "{}").Header("Location", elsewhere));
  auto client = NewClient({.Headers = {{"X-Tenant-Token", "t"}}});
  auto channel = client->Stream(base::Background(), SimpleRequest());
  ASSERT_TRUE(channel.has_value()) << channel.error().Message();
  Drain(*channel);
  ASSERT_EQ((*other)->RequestCount(), 1u);
  auto moved = (*other)->Requests()[0];
  EXPECT_EQ(moved.Header("x-api-key"), "");
  EXPECT_EQ(moved.Header("Authorization"), "");
  EXPECT_EQ(moved.Header("X-Tenant-Token"), "");
  EXPECT_EQ(moved.Header("anthropic-version"), "2023-06-01");  // not a credential
}

TEST_F(AnthropicServerTest, RejectRedirectsReturnsTheRedirect) {
  server_->Enqueue("/v1/messages",
                   Response::Json(307, "{}").Header("Location", server_->BaseUrl() + "/elsewhere"));
  auto client = NewClient({.RejectRedirects = true});
  auto result = client->Stream(base::Background(), SimpleRequest());
  ASSERT_FALSE(result);
  const ApiError* api = base::As<ApiError>(result.error());
  ASSERT_NE(api, nullptr) << result.error().Message();
  EXPECT_EQ(api->Status, 307);
  EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST_F(AnthropicServerTest, ComplaintAboutAToolPositionNamesOurTool) {
  server_->Enqueue("/v1/messages",
                   Response::Json(400, fakevendor::AnthropicErrorJson(
                                           "invalid_request_error",
                                           "tool 1 function parameters: invalid schema")));
  auto client = NewClient();
  Request request = SimpleRequest();
  request.Tools = {{.Name = "read"}, {.Name = "mcp__git__log"}};
  auto result = client->Stream(base::Background(), request);
  ASSERT_FALSE(result);
  const ApiError* api = base::As<ApiError>(result.error());
  ASSERT_NE(api, nullptr) << result.error().Message();
  EXPECT_EQ(api->Status, 400);
  EXPECT_EQ(
      api->ToolContext,
      R"(Provider tool 1 maps to Quillmar tool "mcp__git__log" (MCP server "git", tool "log").)");
}

// The plan's routes expect a user agent and a prompt-cache session: the
// session's key when the context carries one, else the client's own.
TEST_F(AnthropicServerTest, OpenCodeGoRequestsCarryIdentityHeaders) {
  auto make = [&](std::string base_url, provider::Settings settings = {}) {
    settings.RequestUrl = server_->BaseUrl() + "/v1/messages";
    base::Result<ProviderPtr> made = New(
        {.BaseUrl = std::move(base_url), .Model = "minimax-m2.7", .Settings = std::move(settings)});
    EXPECT_TRUE(made) << made.error().Message();
    return made ? std::dynamic_pointer_cast<Client>(*made) : nullptr;
  };
  auto send = [&](Client& client, const base::Context& ctx) {
    auto channel = client.Stream(ctx, SimpleRequest());
    EXPECT_TRUE(channel) << channel.error().Message();
    if (channel) Drain(*channel);
    std::vector<fakevendor::RecordedRequest> requests = server_->Requests();
    return requests.empty() ? fakevendor::RecordedRequest{} : requests.back();
  };
  const std::string plan = "https://opencode.ai/zen/go";
  auto first = make(plan);
  auto second = make(plan);
  fakevendor::RecordedRequest a1 = send(*first, base::Background());
  fakevendor::RecordedRequest a2 = send(*first, base::Background());
  fakevendor::RecordedRequest b = send(*second, base::Background());
  EXPECT_EQ(a1.Header("User-Agent"), "Quillmar");
  std::string session = a1.Header("x-opencode-session");
  EXPECT_EQ(session.size(), 9u + 26u) << session;
  EXPECT_TRUE(session.starts_with("quillmar-")) << session;
  EXPECT_EQ(session.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 9), std::string::npos)
      << session;
  EXPECT_EQ(a2.Header("x-opencode-session"), session);  // one per client
  EXPECT_NE(b.Header("x-opencode-session"), session);   // fresh for each client

  base::Context cached = WithCacheSession(base::Background(), "session-1");
  EXPECT_EQ(send(*first, cached).Header("x-opencode-session"), CacheSessionKey(cached));

  auto custom = make(plan, {.Headers = {{"User-Agent", "mine"}}});
  EXPECT_EQ(send(*custom, base::Background()).Header("User-Agent"), "mine");

  auto elsewhere = make("https://gw.example");
  fakevendor::RecordedRequest other = send(*elsewhere, base::Background());
  EXPECT_EQ(other.Header("x-opencode-session"), "");
  EXPECT_EQ(other.Header("User-Agent"), "");
}

TEST_F(AnthropicServerTest, ClosingIdleConnectionsMakesTheNextRequestDialAnew) {
  auto client = NewClient();
  auto rejected = [&] {
    server_->Enqueue("/v1/messages",
                     Response::Json(400, fakevendor::AnthropicErrorJson("invalid_request_error",
                                                                        "bad request")));
    EXPECT_FALSE(client->Stream(base::Background(), SimpleRequest()));
  };
  rejected();
  rejected();
  EXPECT_EQ(server_->ConnectionCount(), 1u);  // kept alive and reused
  client->CloseIdleConnections();
  rejected();
  EXPECT_EQ(server_->ConnectionCount(), 2u);
  rejected();
  EXPECT_EQ(server_->ConnectionCount(), 2u);

  // Nothing to close for an absent client or one without an HTTP client.
  CloseIdleConnections(nullptr);
  Client without_http(Settings{}, nullptr, nullptr);
  without_http.CloseIdleConnections();
}

// The proxy setting reaches the wire: a stream through a real proxy that
// asks for credentials, and the same proxy refusing a wrong password.
TEST_F(AnthropicServerTest, StreamsThroughTheConfiguredProxy) {
  if (!testing::net::ProgramInstalled("tinyproxy")) {
    GTEST_SKIP() << testing::net::MissingProgramMessage("tinyproxy");
  }
  quillmar::testing::TempDir dir;
  std::unique_ptr<testing::net::ProxyProcess> proxy = testing::net::ProxyProcess::Tinyproxy(
      dir, testing::net::ProxyCredentials{"alice", "tiny-pw"});
  ASSERT_TRUE(proxy) << "tinyproxy did not start";
  // Loopback addresses are never proxied; this host is not one to the proxy
  // rules, and the proxy's connection to it reaches the fake vendor.
  std::string vendor = std::string("http://") + testing::net::kProxiedLoopbackHost + ":" +
                       std::to_string(server_->Port());
  auto through = [&](const std::string& password) {
    netclient::ProxySpec spec{.Mode = "custom",
                              .Server = "127.0.0.1",
                              .Port = proxy->Port(),
                              .Username = "alice",
                              .Password = password};
    base::Result<ProviderPtr> made = New({.BaseUrl = vendor,
                                          .Model = "claude-test",
                                          .ApiKey = "sk-test",
                                          .Settings = {.Proxy = spec}});
    EXPECT_TRUE(made) << made.error().Message();
    return made ? *made : nullptr;
  };

  ProviderPtr client = through("tiny-pw");
  ASSERT_NE(client, nullptr);
  auto channel = client->Stream(base::Background(), SimpleRequest());
  ASSERT_TRUE(channel) << channel.error().Message() << "\n" << proxy->Log();
  std::vector<transcript::Chunk> chunks = Drain(*channel);
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back().Type, transcript::kChunkDone);
  std::vector<fakevendor::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The proxy names itself on what it forwards.
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos)
      << requests[0].Header("Via");
  EXPECT_EQ(requests[0].Header("x-api-key"), "sk-test");
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "");

  ProviderPtr refusing = through("wrong-pw");
  ASSERT_NE(refusing, nullptr);
  auto refused = refusing->Stream(base::Background(), SimpleRequest());
  // tinyproxy answers a forwarded request it refuses with 401 or 407.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().find("wrong-pw"), std::string::npos);
  EXPECT_EQ(server_->RequestCount(), 1u);
}

}  // namespace
}  // namespace quillmar::provider::anthropic
