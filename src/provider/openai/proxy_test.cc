// The chat client and the model list behind the network proxy setting: a
// stream and a model fetch through a real proxy program, a proxy that
// refuses the credentials, and settings refused when the client is built.
#include <gtest/gtest.h>

#include "base/context.h"
#include "netclient/proxy_spec.h"
#include "provider/failures.h"
#include "provider/fakevendor/server.h"
#include "provider/openai/client.h"
#include "provider/openai/model_fetch.h"
#include "testing/net/loopback_peers.h"
#include "testing/temp_dir.h"

namespace quillmar::provider::openai {
namespace {

namespace fv = fakevendor;
using netclient::ProxySpec;
using testing::net::kProxiedLoopbackHost;
using testing::net::ProxyCredentials;
using testing::net::ProxyProcess;

Config ChatConfig(std::string base_url, provider::Settings settings) {
  Config config;
  config.Name = "fake";
  config.BaseUrl = std::move(base_url);
  config.Model = "fake-model";
  config.ApiKey = "sk-test";
  config.Settings = std::move(settings);
  return config;
}

Request Ask(std::string text) {
  Request request;
  transcript::Message user;
  user.Role = std::string(transcript::kRoleUser);
  user.Content = std::move(text);
  request.Messages.push_back(std::move(user));
  return request;
}

class ChatProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::net::ProgramInstalled("tinyproxy")) {
      GTEST_SKIP() << testing::net::MissingProgramMessage("tinyproxy");
    }
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
    proxy_ = ProxyProcess::Tinyproxy(dir_, ProxyCredentials{"carol", "chat-pw"});
    ASSERT_TRUE(proxy_) << "tinyproxy did not start";
  }

  std::string VendorBase() const {
    return fmt::format("http://{}:{}/v1", kProxiedLoopbackHost, server_->Port());
  }

  ProxySpec Custom(std::string password) const {
    return ProxySpec{.Mode = "custom",
                     .Server = "127.0.0.1",
                     .Port = proxy_->Port(),
                     .Username = "carol",
                     .Password = std::move(password)};
  }

  quillmar::testing::TempDir dir_;
  std::unique_ptr<fv::Server> server_;
  std::unique_ptr<ProxyProcess> proxy_;
};

TEST_F(ChatProxyTest, StreamGoesThroughTheCustomProxy) {
  auto client = NewClient(ChatConfig(VendorBase(), {.Proxy = Custom("chat-pw")}));
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  auto channel = (*client)->Stream(base::Background(), Ask("Hi"));
  ASSERT_TRUE(channel.has_value()) << channel.error().Message() << "\n" << proxy_->Log();
  std::string text;
  std::optional<transcript::Chunk> last;
  while (std::optional<transcript::Chunk> chunk = channel->Recv()) {
    if (chunk->Type == transcript::kChunkText) text += chunk->Text;
    last = std::move(chunk);
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->Type, transcript::kChunkDone);
  EXPECT_EQ(text, "Hello from the fake vendor.");
  std::vector<fv::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The proxy marks what it forwards; the key still reaches the vendor.
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos)
      << requests[0].Header("Via");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "");
}

TEST_F(ChatProxyTest, ProxyRefusingTheCredentialsFailsTheRequest) {
  auto client = NewClient(ChatConfig(VendorBase(), {.Proxy = Custom("wrong-pw")}));
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  auto channel = (*client)->Stream(base::Background(), Ask("Hi"));
  // The proxy answers in the vendor's place; nothing reaches the vendor and
  // the proxy password shows nowhere.
  ASSERT_FALSE(channel.has_value());
  EXPECT_EQ(channel.error().Message().find("wrong-pw"), std::string::npos)
      << channel.error().Message();
  EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(ChatProxyTest, ModelListGoesThroughTheProxy) {
  auto ids = FetchModelsWithOptions(base::Background(), VendorBase(), "sk-test",
                                    FetchOptions{.Proxy = Custom("chat-pw")});
  ASSERT_TRUE(ids.has_value()) << ids.error().Message() << "\n" << proxy_->Log();
  EXPECT_EQ(*ids, std::vector<std::string>{"fake-model"});
  std::vector<fv::RecordedRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Path, "/v1/models");
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos);

  auto refused = FetchModelsWithOptions(base::Background(), VendorBase(), "sk-test",
                                        FetchOptions{.Proxy = Custom("wrong-pw")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST(ChatProxySettingTest, InvalidSettingsAreRefusedWhenBuilding) {
  struct Case {
    std::string Name;
    ProxySpec Setting;
    std::string ChatError;   // from building the chat client
    std::string FetchError;  // from fetching the model list
  };
  const Case cases[] = {
      {"port out of range", ProxySpec{.Mode = "custom", .Server = "proxy.test", .Port = 70000},
       "openai: network: network proxy port must be 1..65535",
       "fetch models: network: network proxy port must be 1..65535"},
      {"scheme not supported", ProxySpec{.Mode = " Custom ", .Url = "ftp://proxy.test:21"},
       "openai: network: network proxy_url scheme \"ftp\": must be http|https|socks5|socks5h",
       "fetch models: network: network proxy_url scheme \"ftp\": must be "
       "http|https|socks5|socks5h"},
      {"no server", ProxySpec{.Mode = "custom", .Port = 3128},
       "openai: network: network proxy server is required when proxy_mode = custom",
       "fetch models: network: network proxy server is required when proxy_mode = custom"},
  };
  for (const Case& c : cases) {
    auto client = NewClient(ChatConfig("https://llm.example.com/v1", {.Proxy = c.Setting}));
    ASSERT_FALSE(client.has_value()) << c.Name;
    EXPECT_EQ(client.error().Message(), c.ChatError) << c.Name;
    // Refused before anything is sent, so the unreachable host does not matter.
    auto fetched = FetchModelsWithOptions(base::Background(), "http://127.0.0.1:9/v1", "",
                                          {.Proxy = c.Setting});
    ASSERT_FALSE(fetched.has_value()) << c.Name;
    EXPECT_EQ(fetched.error().Message(), c.FetchError) << c.Name;
  }
  // Off, environment and automatic modes build without looking at anything.
  for (const char* mode : {"off", "env", "auto", ""}) {
    auto client = NewClient(ChatConfig("https://llm.example.com/v1",
                                       {.Proxy = ProxySpec{.Mode = mode, .Port = 70000}}));
    EXPECT_TRUE(client.has_value()) << mode << ": " << client.error().Message();
  }
}

}  // namespace
}  // namespace quillmar::provider::openai
