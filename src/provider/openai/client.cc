#include "provider/openai/client.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "http/curl_client.h"
#include "netclient/http_client.h"
#include "provider/openai/effort.h"
#include "provider/openai/endpoints.h"
#include "provider/openai/reasoning_policy.h"
#include "provider/openai/request_encoding.h"
#include "provider/openai/stream_reader.h"
#include "provider/opencode_go.h"
#include "provider/registry.h"
#include "provider/send_with_retry.h"
#include "provider/tool_schema.h"
#include "provider/vendors.h"

namespace quillmar::provider::openai {

namespace {

using detail::Settings;

std::string Normal(std::string_view text) { return base::ToLower(base::TrimSpace(text)); }

std::map<std::string, std::string> CleanCustomHeaders(
    const std::map<std::string, std::string>& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [raw_key, raw_value] : headers) {
    std::string key(base::TrimSpace(raw_key));
    std::string value(base::TrimSpace(raw_value));
    if (key.empty() || value.empty()) continue;
    std::string lower = base::AsciiLower(key);
    if (lower == "host" || lower == "accept" || lower == "content-type" ||
        lower == "authorization") {
      continue;
    }
    out[key] = value;
  }
  return out;
}

nlohmann::json CleanExtraBody(const std::map<std::string, nlohmann::json>& extra_body) {
  static constexpr std::string_view kReserved[] = {"model",
                                                   "messages",
                                                   "tools",
                                                   "stream",
                                                   "stream_options",
                                                   "temperature",
                                                   "max_tokens",
                                                   "max_completion_tokens",
                                                   "max_output_tokens",
                                                   "reasoning_effort",
                                                   "thinking"};
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [raw_key, value] : extra_body) {
    std::string key(base::TrimSpace(raw_key));
    if (key.empty()) continue;
    std::string lower = base::ToLower(key);
    if (std::find(std::begin(kReserved), std::end(kReserved), lower) != std::end(kReserved))
      continue;
    out[key] = value;
  }
  if (out.empty()) return nullptr;
  return out;
}

bool IsDeepSeekV4Model(std::string_view model) {
  std::string_view id = base::TrimSpace(model);
  return base::EqualFoldAscii(id, "deepseek-v4-flash") || base::EqualFoldAscii(id, "deepseek-v4-pro") ||
         IsOfficialDeepSeekVisionModel(id);
}

base::Result<std::shared_ptr<http::Client>> NewHTTPClient(const Settings& s,
                                                          const netclient::ProxySpec& proxy) {
  using std::chrono::seconds;
  // Replies may take long to start while the model thinks, so the headers
  // get five minutes; there is no limit on the whole exchange.
  const netclient::HttpTimeouts timeouts{.dial = seconds(30),
                                         .keep_alive = seconds(30),
                                         .tls_handshake = seconds(15),
                                         .response_header = seconds(300)};
  base::Result<http::CurlClientOptions> options = netclient::NewTransport(timeouts, proxy);
  if (!options) return base::Fail(options.error());
  // The key and any custom header (which may carry a credential of its own)
  // stay with the configured endpoint when a reply redirects elsewhere.
  options->sensitive_headers = {"api-key", "x-api-key"};
  for (const auto& [name, value] : s.headers) options->sensitive_headers.push_back(name);
  return std::shared_ptr<http::Client>(std::make_shared<http::CurlClient>(std::move(*options)));
}

}  // namespace

base::Result<std::shared_ptr<Client>> NewClient(const Config& config, ClientOptions options) {
  std::string name = config.Name.empty() ? std::string("openai") : config.Name;
  if (config.BaseURL.empty()) {
    return base::Failf("openai: base_url is required for provider {}", base::Quote(config.Name));
  }
  if (config.Model.empty()) {
    return base::Failf("openai: model is required for provider {}", base::Quote(config.Name));
  }
  const provider::Settings& given = config.Settings;
  Settings s;
  s.name = name;
  s.apiKey = config.APIKey;
  s.keyEnv = given.ApiKeyEnv;
  s.keySource = given.ApiKeySource;
  s.effort = Normal(given.Effort);
  if (s.effort == "auto") s.effort.clear();
  s.protocol = detail::NormalizeReasoningProtocol(given.ReasoningProtocol);
  const std::string& base_url = config.BaseURL;
  const std::string& P = s.protocol;
  s.kimiK3 =
      P == "kimi-k3" || (IsKimiAPI(base_url) && base::EqualFoldAscii(base::TrimSpace(config.Model), "kimi-k3"));

  detail::EffortInputs inputs;
  if (s.kimiK3) {
    inputs.list = {"low", "high", "max"};
    inputs.explicitList = true;
  } else {
    inputs.list = given.SupportedEfforts;
    for (const std::string& entry : given.SupportedEfforts) {
      std::string normal = Normal(entry);
      if (!normal.empty() && normal != "auto") inputs.explicitList = true;
    }
  }

  s.chatURL = ResolveChatURL(given.RequestUrl, given.ChatUrl, base_url);
  s.prefixChatURL = DeepSeekPrefixChatURL(s.chatURL);

  s.headers = CleanCustomHeaders(given.Headers);
  s.extraBody = CleanExtraBody(given.ExtraBody);
  s.modelInfo = config.ModelInfo ? *config.ModelInfo : transcript::ModelInfo{};
  if (!config.ModelInfo) s.modelInfo.InputModalities = {std::string(transcript::ModalityText)};
  s.modelInfo.ID = config.Model;
  bool declared_vision =
      config.ModelInfo ? config.ModelInfo->SupportsInput(transcript::ModalityImage) : given.Vision;
  s.vision = DeepSeekImageInputAllowed(IsDeepSeek(base_url), s.chatURL, config.Model,
                                       config.ModelInfo.has_value(), declared_vision);
  if (s.vision) {
    s.modelInfo.InputModalities = {std::string(transcript::ModalityText),
                                   std::string(transcript::ModalityImage)};
  } else if (s.modelInfo.SupportsInput(transcript::ModalityImage)) {
    s.modelInfo.InputModalities = {std::string(transcript::ModalityText)};
  }
  std::string detail = Normal(given.VisionDetail);
  if (detail == "low" || detail == "high") s.visionDetail = detail;
  s.maxOutputTokens = given.MaxOutputTokens;

  s.deepseek = P == "deepseek" || (P.empty() && IsDeepSeek(base_url));
  s.minimax = P.empty() && IsMiniMax(base_url);
  s.zhipu = P == "glm" || (P.empty() && IsZhipu(base_url));
  s.longcat = P.empty() && IsLongCat(base_url);
  inputs.ollamaCloud = P.empty() && IsOllamaCloud(base_url);
  s.mimo = IsMiMo(base_url);
  inputs.deepseekV4 = IsDeepSeekV4Model(config.Model);
  std::string thinking = Normal(given.Thinking);
  if (thinking == "enabled" || thinking == "disabled") s.thinkingType = thinking;

  if (base::Result<void> ok = detail::ValidateEffort(s, inputs); !ok) return base::Fail(ok.error());
  s.requestEfforts = detail::RequestEffortVocabulary(s, inputs);

  s.identityHeaders = {{"User-Agent", "Quillmar"},
                       {"X-Opencode-Session", NewCacheSessionID()}};
  std::string_view trimmed_base = base_url;
  while (trimmed_base.ends_with('/')) trimmed_base.remove_suffix(1);
  s.baseURL = std::string(trimmed_base);
  s.configuredBaseURL = base_url;
  s.configuredModel = config.Model;
  s.model = NormalizeModelID(base_url, config.Model);
  if (options.idle_timeout > base::Duration::zero()) s.idleTimeout = options.idle_timeout;

  std::shared_ptr<http::Client> http = options.http;
  if (!http) {
    base::Result<std::shared_ptr<http::Client>> built = NewHTTPClient(s, given.Proxy);
    if (!built) return base::Fail(base::Wrap(built.error(), "openai: network"));
    http = std::move(*built);
  }
  const base::Clock& clock = options.clock != nullptr ? *options.clock : base::SystemClock();
  return std::make_shared<Client>(std::move(s), std::move(http), clock);
}

base::Result<ProviderPtr> New(const Config& config) {
  base::Result<std::shared_ptr<Client>> client = NewClient(config);
  if (!client) return base::Fail(client.error());
  return ProviderPtr(std::move(*client));
}

void RegisterProvider() { provider::Register("openai", New); }

Client::Client(detail::Settings settings, std::shared_ptr<http::Client> http,
               const base::Clock& clock)
    : settings_(std::move(settings)), http_(std::move(http)), clock_(clock) {}

Client::~Client() = default;

provider::Capabilities Client::Capabilities() const {
  return {.ModelInfo = ModelInfo(),
          .RequiresToolCallReasoning = RequiresToolCallReasoning(),
          .RequiresReasoningRoundTrip = RequiresReasoningRoundTrip(),
          .WarnOnMissingToolCallReasoning = WarnOnMissingToolCallReasoning(),
          .MissingToolCallReasoningWarningIdentity = MissingToolCallReasoningWarningIdentity(),
          .ContextBudgetPolicy = ContextBudgetPolicy(),
          .SharesContextWindow = SharesContextWindow(),
          .OutputBudget = OutputBudget(),
          .ReasoningReplay = ReasoningReplayCapabilities(),
          .AllowsEmptyReasoningFallback = AllowsEmptyReasoningFallback()};
}

transcript::ModelInfo Client::ModelInfo() const { return settings_.modelInfo; }

void Client::CloseIdleConnections() {
  if (http_) http_->CloseIdleConnections();
}

provider::ContextBudgetPolicy Client::ContextBudgetPolicy() const {
  provider::ContextBudgetPolicy policy;
  if (std::optional<OpenCodeGoModelLimits> limits =
          LookupOfficialOpenCodeGo("openai", settings_.baseURL, settings_.model)) {
    policy.WindowMode = ContextWindowMode::Shared;
    policy.AutoOutputTokens = limits->MaxOutput;
    policy.MaxOutputTokens = limits->MaxOutput;
    policy.LimitMode = OutputLimitMode::Always;
  } else if (IsDeepSeek(settings_.baseURL)) {
    policy.WindowMode = ContextWindowMode::Shared;
    policy.AutoOutputTokens = 384000;
    policy.MaxOutputTokens = 384000;
    policy.LimitMode = OutputLimitMode::OmitWhenSafe;
  } else if (settings_.kimiK3 && IsKimiAPI(settings_.baseURL)) {
    policy.WindowMode = ContextWindowMode::Shared;
    policy.AutoOutputTokens = 131072;
    policy.MaxOutputTokens = 131072;
    policy.LimitMode = OutputLimitMode::Always;
  }
  return policy;
}

bool Client::RequiresToolCallReasoning() const {
  return detail::RequiresToolCallReasoning(settings_);
}
bool Client::AllowsEmptyReasoningFallback() const {
  return detail::AllowsEmptyReasoningFallback(settings_);
}
bool Client::RequiresReasoningRoundTrip() const {
  return detail::RequiresReasoningRoundTrip(settings_);
}
bool Client::WarnOnMissingToolCallReasoning() const {
  return detail::WarnOnMissingToolCallReasoning(settings_);
}
std::string Client::MissingToolCallReasoningWarningIdentity() const {
  return detail::MissingToolCallReasoningWarningIdentity(settings_);
}
provider::ReasoningReplayCapabilities Client::ReasoningReplayCapabilities() const {
  return detail::ReplayCapabilities(settings_);
}
bool Client::RequiresAssistantReasoningReplay(const transcript::Message& message) const {
  return detail::RequiresAssistantReasoningReplay(settings_, message);
}

base::Result<base::Channel<transcript::Chunk>> Client::Stream(const base::Context& ctx,
                                                              const Request& request) {
  detail::ChatRequest chat = detail::BuildRequest(settings_, request);
  base::Result<std::string> body = detail::MarshalChatRequest(chat);
  if (!body) return base::Fail(base::Wrapf(body.error(), "{}: marshal request", settings_.name));
  base::Result<base::Channel<transcript::Chunk>> inner =
      OpenStream(ctx, settings_.chatURL, request.Tools, *body);
  if (!inner || settings_.prefixChatURL.empty()) return inner;
  base::Channel<transcript::Chunk> outer;
  base::Result<void> started =
      producers_.Start(ctx, [this, inner = *inner, outer, request](const base::Context& relay_ctx) {
        RelayWithPrefixContinuation(relay_ctx, inner, outer, request);
      });
  if (!started) return base::Fail(started.error());
  return outer;
}

base::Result<base::Channel<transcript::Chunk>> Client::OpenStream(
    const base::Context& ctx, const std::string& url, const std::vector<ToolSchema>& tools,
    const std::string& body) {
  base::Context counted = WithRequestAttemptCounter(ctx);
  SendParams params;
  params.provider = settings_.name;
  params.key_env = settings_.keyEnv;
  params.key_source = settings_.keySource;
  params.has_key = !settings_.apiKey.empty();
  params.authed = authed_.load();
  const detail::Settings& s = settings_;
  RequestBuilder build = [&s, &url,
                          &body](const base::Context& attempt) -> base::Result<http::Request> {
    return detail::BuildHTTPRequest(attempt, s, url, body);
  };
  base::Result<http::Response> response = SendWithRetry(counted, *http_, build, params);
  if (!response) return base::Fail(AnnotateToolSchemaError(response.error(), tools));
  authed_.store(true);
  base::Channel<transcript::Chunk> out;
  std::shared_ptr<http::Body> reply = response->body;
  base::Result<void> started =
      producers_.Start(counted, [this, reply, out](const base::Context& reader_ctx) {
        detail::StreamOnce(reader_ctx, settings_, reply, out, clock_);
      });
  if (!started) return base::Fail(started.error());
  return out;
}

}  // namespace quillmar::provider::openai
