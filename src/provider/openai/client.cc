#include "provider/openai/client.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "http/curl_client.h"
#include "netclient/http_client.h"
#include "provider/chunk_batch.h"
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
  return base::EqualFoldAscii(id, "deepseek-v4-flash") ||
         base::EqualFoldAscii(id, "deepseek-v4-pro") || IsOfficialDeepSeekVisionModel(id);
}

base::Result<std::shared_ptr<http::Client>> NewHttpClient(const Settings& s,
                                                          const netclient::ProxySpec& proxy) {
  using std::chrono::seconds;
  // Replies may take long to start while the model thinks, so the headers
  // get five minutes; there is no limit on the whole exchange.
  const netclient::HttpTimeouts timeouts{.Dial = seconds(30),
                                         .KeepAlive = seconds(30),
                                         .TlsHandshake = seconds(15),
                                         .ResponseHeader = seconds(300)};
  base::Result<http::CurlClientOptions> options = netclient::NewTransport(timeouts, proxy);
  if (!options) return base::Fail(options.error());
  // The key and any custom header (which may carry a credential of its own)
  // stay with the configured endpoint when a reply redirects elsewhere.
  options->SensitiveHeaders = {"api-key", "x-api-key"};
  for (const auto& [name, value] : s.Headers) options->SensitiveHeaders.push_back(name);
  return std::shared_ptr<http::Client>(std::make_shared<http::CurlClient>(std::move(*options)));
}

}  // namespace

base::Result<std::shared_ptr<Client>> NewClient(const Config& config, ClientOptions options) {
  std::string name = config.Name.empty() ? std::string("openai") : config.Name;
  if (config.BaseUrl.empty()) {
    return base::Failf("openai: base_url is required for provider {}", base::Quote(config.Name));
  }
  if (config.Model.empty()) {
    return base::Failf("openai: model is required for provider {}", base::Quote(config.Name));
  }
  const provider::Settings& given = config.Settings;
  Settings s;
  s.Name = name;
  s.ApiKey = config.ApiKey;
  s.KeyEnv = given.ApiKeyEnv;
  s.KeySource = given.ApiKeySource;
  s.Effort = Normal(given.Effort);
  if (s.Effort == "auto") s.Effort.clear();
  s.Protocol = detail::NormalizeReasoningProtocol(given.ReasoningProtocol);
  const std::string& base_url = config.BaseUrl;
  const std::string& p = s.Protocol;
  s.KimiK3 = p == "kimi-k3" || (IsKimiApi(base_url) &&
                                base::EqualFoldAscii(base::TrimSpace(config.Model), "kimi-k3"));

  detail::EffortInputs inputs;
  if (s.KimiK3) {
    inputs.List = {"low", "high", "max"};
    inputs.ExplicitList = true;
  } else {
    inputs.List = given.SupportedEfforts;
    for (const std::string& entry : given.SupportedEfforts) {
      std::string normal = Normal(entry);
      if (!normal.empty() && normal != "auto") inputs.ExplicitList = true;
    }
  }

  s.ChatUrl = ResolveChatUrl(given.RequestUrl, given.ChatUrl, base_url);
  s.PrefixChatUrl = DeepSeekPrefixChatUrl(s.ChatUrl);

  s.Headers = CleanCustomHeaders(given.Headers);
  s.ExtraBody = CleanExtraBody(given.ExtraBody);
  s.ModelInfo = config.ModelInfo ? *config.ModelInfo : transcript::ModelInfo{};
  if (!config.ModelInfo) s.ModelInfo.InputModalities = {std::string(transcript::kModalityText)};
  s.ModelInfo.Id = config.Model;
  bool declared_vision =
      config.ModelInfo ? config.ModelInfo->SupportsInput(transcript::kModalityImage) : given.Vision;
  s.Vision = DeepSeekImageInputAllowed(IsDeepSeek(base_url), s.ChatUrl, config.Model,
                                       config.ModelInfo.has_value(), declared_vision);
  if (s.Vision) {
    s.ModelInfo.InputModalities = {std::string(transcript::kModalityText),
                                   std::string(transcript::kModalityImage)};
  } else if (s.ModelInfo.SupportsInput(transcript::kModalityImage)) {
    s.ModelInfo.InputModalities = {std::string(transcript::kModalityText)};
  }
  std::string detail = Normal(given.VisionDetail);
  if (detail == "low" || detail == "high") s.VisionDetail = detail;
  s.MaxOutputTokens = given.MaxOutputTokens;

  s.Deepseek = p == "deepseek" || (p.empty() && IsDeepSeek(base_url));
  s.Minimax = p.empty() && IsMiniMax(base_url);
  s.Zhipu = p == "glm" || (p.empty() && IsZhipu(base_url));
  s.Longcat = p.empty() && IsLongCat(base_url);
  inputs.OllamaCloud = p.empty() && IsOllamaCloud(base_url);
  s.Mimo = IsMiMo(base_url);
  inputs.DeepseekV4 = IsDeepSeekV4Model(config.Model);
  std::string thinking = Normal(given.Thinking);
  if (thinking == "enabled" || thinking == "disabled") s.ThinkingType = thinking;

  if (base::Result<void> ok = detail::ValidateEffort(s, inputs); !ok) return base::Fail(ok.error());
  s.RequestEfforts = detail::RequestEffortVocabulary(s, inputs);

  s.IdentityHeaders = {{"User-Agent", "Quillmar"}, {"X-Opencode-Session", NewCacheSessionId()}};
  std::string_view trimmed_base = base_url;
  while (trimmed_base.ends_with('/')) trimmed_base.remove_suffix(1);
  s.BaseUrl = std::string(trimmed_base);
  s.ConfiguredBaseUrl = base_url;
  s.ConfiguredModel = config.Model;
  s.Model = NormalizeModelId(base_url, config.Model);
  if (options.IdleTimeout > base::Duration::zero()) s.IdleTimeout = options.IdleTimeout;

  std::shared_ptr<http::Client> http = options.Http;
  if (!http) {
    base::Result<std::shared_ptr<http::Client>> built = NewHttpClient(s, given.Proxy);
    if (!built) return base::Fail(base::Wrap(built.error(), "openai: network"));
    http = std::move(*built);
  }
  const base::Clock& clock = options.Clock != nullptr ? *options.Clock : base::SystemClock();
  return std::make_shared<Client>(std::move(s), std::move(http), clock);
}

base::Result<ProviderPtr> New(const Config& config) {
  base::Result<std::shared_ptr<Client>> client = NewClient(config);
  if (!client) return base::Fail(client.error());
  return ProviderPtr(std::move(*client));
}

void RegisterProvider(FactoryRegistry& registry) { registry.Register("openai", New); }

void RegisterProvider() { RegisterProvider(DefaultRegistry()); }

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

transcript::ModelInfo Client::ModelInfo() const { return settings_.ModelInfo; }

void Client::CloseIdleConnections() {
  if (http_) http_->CloseIdleConnections();
}

provider::ContextBudgetPolicy Client::ContextBudgetPolicy() const {
  provider::ContextBudgetPolicy policy;
  if (std::optional<OpenCodeGoModelLimits> limits =
          LookupOfficialOpenCodeGo("openai", settings_.BaseUrl, settings_.Model)) {
    policy.WindowMode = ContextWindowMode::kShared;
    policy.AutoOutputTokens = limits->MaxOutput;
    policy.MaxOutputTokens = limits->MaxOutput;
    policy.LimitMode = OutputLimitMode::kAlways;
  } else if (IsDeepSeek(settings_.BaseUrl)) {
    policy.WindowMode = ContextWindowMode::kShared;
    policy.AutoOutputTokens = 384000;
    policy.MaxOutputTokens = 384000;
    policy.LimitMode = OutputLimitMode::kOmitWhenSafe;
  } else if (settings_.KimiK3 && IsKimiApi(settings_.BaseUrl)) {
    policy.WindowMode = ContextWindowMode::kShared;
    policy.AutoOutputTokens = 131072;
    policy.MaxOutputTokens = 131072;
    policy.LimitMode = OutputLimitMode::kAlways;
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
  if (!body) return base::Fail(base::Wrapf(body.error(), "{}: marshal request", settings_.Name));
  base::Context counted = WithRequestAttemptCounter(ctx);
  base::Result<http::Response> response =
      SendChat(counted, settings_.ChatUrl, request.Tools, *body);
  if (!response) return base::Fail(response.error());
  base::Channel<transcript::Chunk> out;
  std::shared_ptr<http::Body> reply = response->Body;
  std::optional<Request> continued;
  if (!settings_.PrefixChatUrl.empty()) continued = request;
  // The task runs under the caller's context; its first pass reports the
  // attempts of this request, a continuation counts its own.
  base::Result<void> started = producers_.Start(
      ctx, [this, reply, out, continued, counted](const base::Context& reader_ctx) {
        ReadAnswer(reader_ctx, WithRequestAttemptCounterOf(reader_ctx, counted), reply, out,
                   continued ? &*continued : nullptr);
      });
  if (!started) return base::Fail(started.error());
  return out;
}

base::Result<http::Response> Client::SendChat(const base::Context& counted, const std::string& url,
                                              const std::vector<ToolSchema>& tools,
                                              const std::string& body) {
  SendParams params;
  params.Provider = settings_.Name;
  params.KeyEnv = settings_.KeyEnv;
  params.KeySource = settings_.KeySource;
  params.HasKey = !settings_.ApiKey.empty();
  params.Authed = authed_.load();
  const detail::Settings& s = settings_;
  RequestBuilder build = [&s, &url,
                          &body](const base::Context& attempt) -> base::Result<http::Request> {
    return detail::BuildHttpRequest(attempt, s, url, body);
  };
  base::Result<http::Response> response = SendWithRetry(counted, *http_, build, params);
  if (!response) return base::Fail(AnnotateToolSchemaError(response.error(), tools));
  authed_.store(true);
  return response;
}

void Client::ReadAnswer(const base::Context& ctx, const base::Context& counted,
                        std::shared_ptr<http::Body> reply,
                        const base::Channel<transcript::Chunk>& out, const Request* request) {
  ChunkBatch batch(ctx, out);
  if (request == nullptr) {
    detail::StreamOnce(counted, settings_, reply, batch, clock_);
  } else {
    ReadWithPrefixContinuation(ctx, counted, std::move(reply), batch, *request);
  }
  (void)batch.Flush();
  out.Close();
}

}  // namespace quillmar::provider::openai
