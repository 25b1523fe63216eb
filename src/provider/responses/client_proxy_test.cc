// A Responses client whose setting names a custom proxy talks to the vendor
// through that proxy: a real tinyproxy that demands credentials, in front
// of the fake vendor.
#include <gtest/gtest.h>

#include "provider/fakevendor/server.h"
#include "provider/responses/client.h"
#include "testing/net/loopback_peers.h"
#include "testing/temp_dir.h"

namespace quillmar::provider::responses {
namespace {

using testing::net::ProxyCredentials;
using testing::net::ProxyProcess;

class ProxiedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::net::ProgramInstalled("tinyproxy")) {
      GTEST_SKIP() << testing::net::MissingProgramMessage("tinyproxy");
    }
    base::Result<std::unique_ptr<fakevendor::Server>> server = fakevendor::Server::Start();
    ASSERT_TRUE(server.has_value());
    server_ = std::move(*server);
    proxy_ = ProxyProcess::Tinyproxy(dir_, ProxyCredentials{"alice", "tiny-pw"});
    ASSERT_TRUE(proxy_) << "tinyproxy did not start";
  }

  base::Result<ProviderPtr> Make(const std::string& password) {
    provider::Config config;
    config.Name = "proxied";
    // Loopback names and addresses the proxy chooser recognises are always
    // reached directly; this host is not one of them, so the request goes
    // to the proxy, whose connection to it reaches the fake vendor.
    config.BaseUrl = std::string("http://") + testing::net::kProxiedLoopbackHost + ":" +
                     std::to_string(server_->Port()) + "/v1";
    config.Model = "fake-model";
    config.ApiKey = "sk-test";
    config.Settings.Proxy = netclient::ProxySpec{.Mode = "custom",
                                                 .Server = "127.0.0.1",
                                                 .Port = proxy_->Port(),
                                                 .Username = "alice",
                                                 .Password = password};
    return NewFromConfig(config);
  }

  quillmar::testing::TempDir dir_;
  std::unique_ptr<fakevendor::Server> server_;
  std::unique_ptr<ProxyProcess> proxy_;
};

Request Hello() {
  return Request{.Messages = {transcript::Message{.Role = "user", .Content = "hi"}}};
}

TEST_F(ProxiedStreamTest, StreamsThroughTheProxy) {
  base::Result<ProviderPtr> client = Make("tiny-pw");
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  base::Result<base::Channel<transcript::Chunk>> stream =
      (*client)->Stream(base::Background(), Hello());
  ASSERT_TRUE(stream.has_value()) << stream.error().Message() << "\n" << proxy_->Log();
  std::string text;
  std::optional<transcript::ChunkType> last;
  while (std::optional<transcript::Chunk> chunk = stream->Recv()) {
    if (chunk->Type == transcript::kChunkText) text += chunk->Text;
    if (chunk->Type == transcript::kChunkError) ADD_FAILURE() << chunk->Extra().Err.Message();
    last = chunk->Type;
  }
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(last, transcript::kChunkDone);
  ASSERT_EQ(server_->RequestCount(), 1u);
  EXPECT_EQ(server_->Requests()[0].Header("Authorization"), "Bearer sk-test");
  // The proxy sees the credentials for itself and passes none of them on.
  EXPECT_EQ(server_->Requests()[0].Header("Proxy-Authorization"), "");
}

TEST_F(ProxiedStreamTest, ProxyRefusalIsTheStreamsFailure) {
  // With a password the proxy refuses, nothing reaches the vendor: the
  // proxy is really in the path, and a refusal is never bypassed.
  base::Result<ProviderPtr> client = Make("wrong-pw");
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  base::Result<base::Channel<transcript::Chunk>> stream =
      (*client)->Stream(base::Background(), Hello());
  ASSERT_FALSE(stream.has_value()) << proxy_->Log();
  EXPECT_EQ(stream.error().Message().find("wrong-pw"), std::string::npos)
      << stream.error().Message();
  EXPECT_EQ(server_->RequestCount(), 0u);
}

}  // namespace
}  // namespace quillmar::provider::responses
