// The model list of an OpenAI-compatible provider ("GET <base>/models"):
// ids and, where the vendor says so, whether each model accepts images.
// The configuration layer, the setup wizard, the command line and the web
// API discover models with it, trying candidate URLs and telling a URL with
// no list (IsModelFetchEndpointMiss) from a real failure.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "http/client.h"
#include "netclient/proxy_spec.h"
#include "transcript/model_info.h"

namespace quillmar::provider::openai {

struct FetchOptions {
  std::map<std::string, std::string> Headers;  // custom headers, cleaned before use
  std::string AuthMode;        // "bearer", "x-api-key", or "" for the chat client's own rule
  netclient::ProxySpec Proxy;  // the proxy of the fetch
  // The transport for tests; when null, one is built from Proxy.
  std::shared_ptr<http::Client> Http;
};

// A reply other than 200: "fetch models: status <n>: <body>".
class ModelFetchStatusError : public base::ErrorBase {
 public:
  ModelFetchStatusError(int status, std::string body) : Status(status), Body(std::move(body)) {}
  // The text above, the body trimmed of white space.
  std::string Message() const override;
  int Status = 0;
  std::string Body;  // trimmed, cut to 512 characters
};

inline constexpr size_t kModelListLimit = 2 * 1024 * 1024;

// The provider's models sorted by id, with their input modalities where known.
[[nodiscard]] base::Result<std::vector<transcript::ModelInfo>> FetchModelCatalogWithOptions(
    const base::Context& ctx, const std::string& base_url, const std::string& api_key,
    const FetchOptions& options);
// Their ids, in the same order.
[[nodiscard]] base::Result<std::vector<std::string>> FetchModelsWithOptions(
    const base::Context& ctx, const std::string& base_url, const std::string& api_key,
    const FetchOptions& options);
// The failure says the URL has no model list (status 404 or 405).
bool IsModelFetchEndpointMiss(const base::Error& err);

}  // namespace quillmar::provider::openai
