#include "provider/openai/model_fetch.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "http/curl_client.h"
#include "netclient/http_client.h"
#include "provider/openai/endpoints.h"
#include "provider/openai/request_encoding.h"

namespace quillmar::provider::openai {

namespace {

using nlohmann::json;

constexpr size_t kFetchBodyChars = 512;
constexpr base::Duration kModelFetchTimeout = std::chrono::seconds(10);

std::string TruncateFetchBody(std::string_view body) {
  body = base::TrimSpace(body);
  // Cut after 512 code points, never inside a character.
  size_t offset = 0;
  size_t count = 0;
  while (offset < body.size() && count < kFetchBodyChars) {
    unsigned char lead = static_cast<unsigned char>(body[offset]);
    size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    offset = std::min(body.size(), offset + width);
    ++count;
  }
  if (offset >= body.size()) return std::string(body);
  return std::string(body.substr(0, offset)) + "...";
}

std::vector<std::string> DecodeModalities(const json& value) {
  if (!value.is_array() || value.empty()) return {};
  std::vector<std::string> out;
  for (const json& entry : value) {
    if (!entry.is_string()) return {};
    std::string modality = base::ToLower(base::TrimSpace(entry.get<std::string>()));
    if (modality != "text" && modality != "image") return {};
    if (std::find(out.begin(), out.end(), modality) == out.end()) out.push_back(modality);
  }
  if (out == std::vector<std::string>{"image", "text"}) out = {"text", "image"};
  return out;
}

std::vector<std::string> DecodeVisionBool(const json& value) {
  if (!value.is_boolean()) return {};
  if (value.get<bool>()) return {"text", "image"};
  return {"text"};
}

std::vector<std::string> ParseModalities(const json& model) {
  if (auto it = model.find("input_modalities"); it != model.end()) return DecodeModalities(*it);
  if (auto it = model.find("modalities"); it != model.end()) {
    if (!it->is_object()) return {};
    auto input = it->find("input");
    return input == it->end() ? std::vector<std::string>{} : DecodeModalities(*input);
  }
  if (auto it = model.find("capabilities"); it != model.end()) {
    if (!it->is_object()) return {};
    if (auto input = it->find("input_modalities"); input != it->end())
      return DecodeModalities(*input);
    if (auto vision = it->find("vision"); vision != it->end()) return DecodeVisionBool(*vision);
    return {};
  }
  for (const char* key : {"supports_vision", "vision"}) {
    if (auto it = model.find(key); it != model.end()) return DecodeVisionBool(*it);
  }
  return {};
}

bool SameModalities(const std::vector<std::string>& earlier, const std::vector<std::string>& next) {
  if (earlier.size() != next.size()) return false;
  for (const std::string& value : earlier) {
    if (std::find(next.begin(), next.end(), value) == next.end()) return false;
  }
  return true;
}

void ApplyModelFetchApiKeyHeader(http::Headers& headers, const std::string& mode,
                                 std::string_view base_url, std::string_view key) {
  key = base::TrimSpace(key);
  if (key.empty()) return;
  if (mode == "bearer") {
    headers.Set("Authorization", "Bearer " + std::string(key));
  } else if (mode == "x-api-key") {
    headers.Set("x-api-key", std::string(key));
  } else {
    detail::ApplyApiKeyHeader(headers, base_url, key);
  }
}

std::map<std::string, std::string> CleanHeaders(const std::map<std::string, std::string>& raw) {
  std::map<std::string, std::string> out;
  for (const auto& [raw_key, raw_value] : raw) {
    std::string key(base::TrimSpace(raw_key));
    std::string value(base::TrimSpace(raw_value));
    std::string lower = base::AsciiLower(key);
    if (key.empty() || value.empty() || lower == "host" || lower == "accept" ||
        lower == "content-type" || lower == "authorization") {
      continue;
    }
    out[key] = value;
  }
  return out;
}

}  // namespace

std::string ModelFetchStatusError::Message() const {
  return fmt::format("fetch models: status {}: {}", Status, base::TrimSpace(Body));
}

bool IsModelFetchEndpointMiss(const base::Error& err) {
  const auto* status = base::As<ModelFetchStatusError>(err);
  return status != nullptr && (status->Status == 404 || status->Status == 405);
}

base::Result<std::vector<transcript::ModelInfo>> FetchModelCatalogWithOptions(
    const base::Context& ctx, const std::string& base_url, const std::string& api_key,
    const FetchOptions& options) {
  std::map<std::string, std::string> headers = CleanHeaders(options.Headers);
  std::shared_ptr<http::Client> http = options.Http;
  if (!http) {
    base::Result<http::CurlClientOptions> transport = netclient::NewTransport({}, options.Proxy);
    if (!transport) return base::Fail(base::Wrap(transport.error(), "fetch models: network"));
    // The key and the custom headers stay with the provider's host when a
    // reply redirects elsewhere.
    transport->SensitiveHeaders = {"api-key", "x-api-key"};
    for (const auto& [name, value] : headers) transport->SensitiveHeaders.push_back(name);
    http = std::make_shared<http::CurlClient>(std::move(*transport));
  }
  // The whole fetch, reading the reply included.
  auto [limited, cancel] = base::WithTimeout(ctx, kModelFetchTimeout);
  struct CancelOnExit {
    base::CancelFunc& Cancel;
    ~CancelOnExit() { Cancel(); }
  } cancel_on_exit{cancel};

  std::string url = base_url;
  while (url.ends_with('/')) url.pop_back();
  if (!url.ends_with("/models")) url += "/models";
  http::Request request;
  request.Method = "GET";
  request.Url = url;
  ApplyModelFetchApiKeyHeader(request.Headers, options.AuthMode, base_url, api_key);
  request.Headers.Set("Accept", "application/json");
  for (const auto& [name, value] : headers)
    request.Headers.Set(detail::CanonicalHeaderKey(name), value);

  base::Result<http::Response> response = http->Do(limited, request);
  if (!response) return base::Fail(base::Wrap(response.error(), "fetch models: request failed"));
  struct CloseOnExit {
    http::Body& Body;
    ~CloseOnExit() { Body.Close(); }
  } close_body{*response->Body};
  base::Result<std::string> body = http::ReadBody(*response->Body, kModelListLimit + 1);
  if (!body) return base::Fail(base::Wrap(body.error(), "fetch models: read response"));
  if (body->size() > kModelListLimit) {
    return base::Failf("fetch models: response too large (exceeds {} bytes)", kModelListLimit);
  }
  if (response->Status != 200) {
    return base::Fail(
        base::Make<ModelFetchStatusError>(response->Status, TruncateFetchBody(*body)));
  }
  base::Result<json> doc = base::ParseJson(*body);
  if (!doc) return base::Fail(base::Wrap(doc.error(), "fetch models: decode response"));
  if (!doc->is_object()) return base::Failf("fetch models: decode response: not an object");
  json data = json::array();
  if (auto it = doc->find("data"); it != doc->end() && !it->is_null()) {
    if (!it->is_array())
      return base::Failf("fetch models: decode response: \"data\" is not a list");
    data = *it;
  }

  std::map<std::string, transcript::ModelInfo> by_id;
  std::set<std::string> conflicting;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;
    auto id_it = entry.find("id");
    if (id_it == entry.end() || !id_it->is_string()) continue;
    std::string id = NormalizeModelId(base_url, id_it->get<std::string>());
    if (id.empty()) continue;
    transcript::ModelInfo info;
    info.Id = id;
    info.InputModalities = ParseModalities(entry);
    auto earlier = by_id.find(id);
    if (earlier != by_id.end()) {
      if (conflicting.count(id) != 0) {
        info.InputModalities.clear();
      } else if (!info.InputModalities.empty() && !earlier->second.InputModalities.empty()) {
        if (!SameModalities(earlier->second.InputModalities, info.InputModalities)) {
          conflicting.insert(id);
          info.InputModalities.clear();
        }
      } else if (info.InputModalities.empty()) {
        info.InputModalities = earlier->second.InputModalities;
      }
    }
    by_id[id] = std::move(info);
  }
  std::vector<transcript::ModelInfo> out;
  out.reserve(by_id.size());
  for (auto& [id, info] : by_id) out.push_back(std::move(info));
  return out;
}

base::Result<std::vector<std::string>> FetchModelsWithOptions(const base::Context& ctx,
                                                              const std::string& base_url,
                                                              const std::string& api_key,
                                                              const FetchOptions& options) {
  base::Result<std::vector<transcript::ModelInfo>> catalog =
      FetchModelCatalogWithOptions(ctx, base_url, api_key, options);
  if (!catalog) return base::Fail(catalog.error());
  std::vector<std::string> ids;
  for (const transcript::ModelInfo& info : *catalog) ids.push_back(info.Id);
  return ids;
}

}  // namespace quillmar::provider::openai
