// Model lists from the fake vendor: URLs, statuses, size limit, modalities.
#include "provider/openai/model_fetch.h"

#include <gtest/gtest.h>

#include "provider/fakevendor/server.h"

namespace quillmar::provider::openai {
namespace {

namespace fv = fakevendor;

class ModelFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = fv::Server::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Message();
    server_ = std::move(*server);
  }
  base::Result<std::vector<transcript::ModelInfo>> Fetch(std::string base,
                                                         FetchOptions options = {}) {
    return FetchModelCatalogWithOptions(base::Background(), base, " sk-1 ", options);
  }
  std::unique_ptr<fv::Server> server_;
};

TEST_F(ModelFetchTest, UrlsAndKeyHeaders) {
  server_->Enqueue("/v1/models",
                   fv::Response::Json(200, R"({"data":[{"id":"b"},{"id":"B"},{"id":" a "}]})"));
  auto ids = FetchModelsWithOptions(base::Background(), server_->BaseUrl() + "/v1/", "sk-1",
                                    FetchOptions{.Headers = {{"X-Org", " o "}, {"Accept", "x"}}});
  ASSERT_TRUE(ids.has_value()) << ids.error().Message();
  EXPECT_EQ(*ids, (std::vector<std::string>{"B", "a", "b"}));
  auto request = server_->Requests().back();
  EXPECT_EQ(request.Method, "GET");
  EXPECT_EQ(request.Header("Authorization"), "Bearer sk-1");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.Header("X-Org"), "o");

  server_->Enqueue("/v1/models", fv::Response::Json(200, R"({"data":[]})"));
  ASSERT_TRUE(
      Fetch(server_->BaseUrl() + "/v1/models", FetchOptions{.AuthMode = "x-api-key"}).has_value());
  request = server_->Requests().back();
  EXPECT_EQ(request.Path, "/v1/models");
  EXPECT_EQ(request.Header("x-api-key"), "sk-1");
  EXPECT_EQ(request.Header("Authorization"), "");
}

TEST_F(ModelFetchTest, StatusFailuresAndSizeLimit) {
  server_->Enqueue("/models", fv::Response::Json(404, "not here"));
  auto miss = Fetch(server_->BaseUrl());
  ASSERT_FALSE(miss.has_value());
  EXPECT_TRUE(IsModelFetchEndpointMiss(miss.error()));

  server_->Enqueue("/models", fv::Response::Json(401, "  bad key \n"));
  auto denied = Fetch(server_->BaseUrl());
  ASSERT_FALSE(denied.has_value());
  EXPECT_FALSE(IsModelFetchEndpointMiss(denied.error()));
  EXPECT_EQ(denied.error().Message(), "fetch models: status 401: bad key");

  server_->Enqueue("/models", fv::Response::Json(500, std::string(600, 'e')));
  auto long_body = Fetch(server_->BaseUrl());
  EXPECT_EQ(long_body.error().Message(),
            "fetch models: status 500: " + std::string(512, 'e') + "...");

  std::string head = R"({"data":[{"id":"m"}],"pad":")";
  std::string exact = head + std::string(kModelListLimit - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kModelListLimit);
  server_->Enqueue("/models", fv::Response::Json(200, exact));
  auto accepted = Fetch(server_->BaseUrl());
  ASSERT_TRUE(accepted.has_value()) << accepted.error().Message();
  EXPECT_EQ(accepted->size(), 1u);
  server_->Enqueue("/models", fv::Response::Json(200, exact + " "));
  EXPECT_EQ(Fetch(server_->BaseUrl()).error().Message(),
            "fetch models: response too large (exceeds 2097152 bytes)");
}

TEST_F(ModelFetchTest, Modalities) {
  server_->Enqueue("/models", fv::Response::Json(200, R"({"data":[
      {"id":"caps","input_modalities":["IMAGE"," Text"]},
      {"id":"audio","input_modalities":["text","audio"]},
      {"id":"cap-vision","capabilities":{"vision":false}},
      {"id":"shadowed","modalities":{"output":["text"]},"supports_vision":true},
      {"id":"flag","vision":true},
      {"id":"dup","input_modalities":["text"]},
      {"id":"dup","input_modalities":["text","image"]},
      {"id":"dup","input_modalities":["text"]},
      {"id":"kept","input_modalities":["text","image"]},
      {"id":"kept"},
      {"id":""}, 7, {"name":"no id"}]})"));
  auto models = Fetch(server_->BaseUrl());
  ASSERT_TRUE(models.has_value()) << models.error().Message();
  std::map<std::string, std::vector<std::string>> got;
  for (const transcript::ModelInfo& m : *models) got[m.Id] = m.InputModalities;
  using V = std::vector<std::string>;
  EXPECT_EQ(got, (std::map<std::string, V>{{"audio", V{}},
                                           {"cap-vision", V{"text"}},
                                           {"caps", V{"text", "image"}},
                                           {"dup", V{}},
                                           {"flag", V{"text", "image"}},
                                           {"kept", V{"text", "image"}},
                                           {"shadowed", V{}}}));
}

}  // namespace
}  // namespace quillmar::provider::openai
