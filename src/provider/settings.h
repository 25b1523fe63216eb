// The settings of one configured provider beyond its name, endpoint, model
// and key, one typed field per setting. The configuration writes them; the
// factory of each client kind reads the ones it knows and ignores the rest.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "netclient/proxy_spec.h"

namespace quillmar::provider {

// Each field names its configuration key and the client kinds that read it
// (chat: the chat-completions client; messages: the Anthropic Messages
// client; responses: the Responses client). An empty string, false or zero
// means the setting was not given.
struct Settings {
  // "api_key_env", "api_key_source" (all): where the key came from, for
  // messages that tell the user how to fix it.
  std::string ApiKeyEnv;
  std::string ApiKeySource;
  // "effort" (all): the reasoning effort asked for.
  std::string Effort;
  // "reasoning_protocol" (all): a vendor dialect forced on or ("none") off.
  std::string ReasoningProtocol;
  // "request_url" (all): the full URL requests are posted to.
  std::string RequestUrl;
  // "chat_url" (chat): the chat-completions URL when no request URL is given.
  std::string ChatUrl;
  // "headers" (chat, messages): custom request headers.
  std::map<std::string, std::string> Headers;
  // "extra_body" (chat): top-level fields added to each request body.
  std::map<std::string, nlohmann::json> ExtraBody;
  // "vision" (all): the model takes images (catalog facts win).
  bool Vision = false;
  // "vision_detail" (chat): "low" or "high".
  std::string VisionDetail;
  // "max_output_tokens" (all): the output budget; zero leaves it to the client.
  int64_t MaxOutputTokens = 0;
  // "thinking" (chat, messages): the thinking switch.
  std::string Thinking;
  // "supported_efforts" (chat): the efforts the model accepts.
  std::vector<std::string> SupportedEfforts;
  // "proxy_spec" (all): how requests reach the vendor; the zero setting is
  // mode "auto".
  netclient::ProxySpec Proxy;
  // "web_search" (messages, responses): the vendor's own web search.
  bool WebSearch = false;
  // "client_web_search" (messages, responses): the program's web-search tool.
  bool ClientWebSearch = false;
  // "auth_header" (messages): send the key as a bearer Authorization header.
  bool AuthHeader = false;
  // "reject_redirects" (messages, responses): a redirect reply is returned
  // as it is instead of followed.
  bool RejectRedirects = false;
  // "mode" (responses): "stateful" or "stateless".
  std::string Mode;
  // "stateful" (responses): used when mode names neither.
  std::optional<bool> Stateful;
};

}  // namespace quillmar::provider
