#include "provider/responses/client.h"

#include <array>

#include "base/text.h"
#include "http/curl_client.h"
#include "netclient/http_client.h"
#include "provider/idle_watchdog.h"
#include "provider/native_tool_search.h"
#include "provider/opencode_go.h"
#include "provider/reasoning_replay.h"
#include "provider/responses/request_body.h"
#include "provider/responses/stream_reader.h"
#include "provider/vendors.h"

namespace quillmar::provider::responses {
namespace {

using std::chrono::seconds;

std::string TrimTrailingSlashes(std::string_view url) {
  std::string out(base::TrimSpace(url));
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool NativeToolSearchModel(std::string_view model) {
  std::string id = base::ToLower(base::TrimSpace(model));
  return id.starts_with("gpt-5.4") || id.starts_with("gpt-5.5") || id.starts_with("gpt-5.6");
}

// The HTTP client of the settings; fails only for an unusable proxy setting.
base::Result<std::shared_ptr<http::Client>> BuildHttpClient(const Config& config) {
  base::Result<http::CurlClientOptions> options =
      netclient::NewTransport(netclient::HttpTimeouts{.Dial = seconds(30),
                                                      .KeepAlive = seconds(30),
                                                      .TlsHandshake = seconds(15),
                                                      .ResponseHeader = seconds(300)},
                              config.Proxy);
  if (!options) return base::Fail(options.error());
  if (config.RejectRedirects) options->FollowRedirects = false;
  // Authorization never follows a redirect to another host (the transport
  // drops it); neither does a key header, should a gateway route add one.
  options->SensitiveHeaders = {"api-key", "x-api-key"};
  return std::shared_ptr<http::Client>(std::make_shared<http::CurlClient>(std::move(*options)));
}

}  // namespace

std::string Config::EffectiveMode() const {
  std::string m = base::ToLower(base::TrimSpace(Mode));
  if (m == "stateful" || m == "stateless") return m;
  if (Stateful) return *Stateful ? "stateful" : "stateless";
  return CapabilitiesOf(DetectVendor(BaseUrl)).Stateless ? "stateless" : "stateful";
}

std::shared_ptr<Client> New(Config config, ClientOptions options) {
  std::shared_ptr<Client> c(new Client());
  c->vendor_ = DetectVendor(config.BaseUrl);
  c->caps_ = CapabilitiesOf(c->vendor_);
  std::string protocol = base::ToLower(base::TrimSpace(config.ReasoningProtocol));
  if (protocol == "deepseek" || protocol == "mimo") c->caps_.ToolCallReasoning = true;

  if (config.MaxOutputTokens != 0) {
    c->max_output_tokens_ = config.MaxOutputTokens;
  } else if (c->vendor_ == kVendorMiMo) {
    c->max_output_tokens_ = AutoOutputBudget(config.Effort);
  } else if (c->vendor_ != kVendorDeepSeek && c->caps_.DefaultMaxOutputTokens > 0) {
    c->max_output_tokens_ = c->caps_.DefaultMaxOutputTokens;
  }
  c->session_cache_ = c->caps_.SessionCacheHeader;

  bool vision = config.Vision;
  if (config.ModelInfo) vision = config.ModelInfo->SupportsInput(transcript::kModalityImage);
  // The request URL as requests are posted to it (trimmed), so that blanks
  // around a DeepSeek URL cannot let images through to DeepSeek.
  c->vision_ =
      DeepSeekImageInputAllowed(c->vendor_ == kVendorDeepSeek, base::TrimSpace(config.RequestUrl),
                                config.Model, config.ModelInfo.has_value(), vision);

  if (options.Http) {
    c->http_ = std::move(options.Http);
  } else if (base::Result<std::shared_ptr<http::Client>> http = BuildHttpClient(config)) {
    c->http_ = std::move(*http);
  } else {
    c->transport_error_ = http.error();
  }

  c->base_url_ = TrimTrailingSlashes(config.BaseUrl);
  std::string request_url(base::TrimSpace(config.RequestUrl));
  c->request_url_ = request_url.empty() ? c->base_url_ + "/responses" : request_url;

  c->model_info_ = config.ModelInfo.value_or(
      transcript::ModelInfo{.InputModalities = {std::string(transcript::kModalityText)}});
  c->model_info_.Id = config.Model;
  if (c->vision_) {
    c->model_info_.InputModalities = {std::string(transcript::kModalityText),
                                      std::string(transcript::kModalityImage)};
  } else if (c->model_info_.SupportsInput(transcript::kModalityImage)) {
    c->model_info_.InputModalities = {std::string(transcript::kModalityText)};
  }

  c->search_ =
      SearchPolicy{.NativeEnabled = config.WebSearch, .ClientEnabled = config.ClientWebSearch};
  c->identity_headers_.Set("User-Agent", "Quillmar");
  c->identity_headers_.Set("X-Opencode-Session", NewCacheSessionId());
  c->mode_ = config.EffectiveMode();
  c->idle_timeout_ = IdleLimit(options.IdleTimeout);
  c->stream_state_limit_ =
      options.StreamStateLimit > 0 ? options.StreamStateLimit : kMaxStreamStateBytes;
  c->clock_ = options.Clock != nullptr ? options.Clock : &base::SystemClock();

  c->name_ = std::move(config.Name);
  c->api_key_ = std::move(config.ApiKey);
  c->key_env_ = std::move(config.ApiKeyEnv);
  c->key_source_ = std::move(config.ApiKeySource);
  c->model_ = std::move(config.Model);
  c->effort_ = std::move(config.Effort);
  return c;
}

base::Result<ProviderPtr> NewFromConfig(const provider::Config& provider_config) {
  Config config;
  config.Name = provider_config.Name;
  config.BaseUrl = provider_config.BaseUrl;
  config.Model = provider_config.Model;
  config.ApiKey = provider_config.ApiKey;
  config.ModelInfo = provider_config.ModelInfo;
  const provider::Settings& given = provider_config.Settings;
  config.Effort = given.Effort;
  config.Mode = given.Mode;
  config.WebSearch = given.WebSearch;
  config.Stateful = given.Stateful;
  config.ApiKeyEnv = given.ApiKeyEnv;
  config.ApiKeySource = given.ApiKeySource;
  config.MaxOutputTokens = given.MaxOutputTokens;
  config.RequestUrl = given.RequestUrl;
  config.Proxy = given.Proxy;
  config.ReasoningProtocol = given.ReasoningProtocol;
  config.Vision = given.Vision;
  config.ClientWebSearch = given.ClientWebSearch;
  config.RejectRedirects = given.RejectRedirects;
  std::shared_ptr<Client> client = New(std::move(config));
  if (client->TransportError())
    return base::Fail(base::Wrap(client->TransportError(), "responses"));
  return ProviderPtr(std::move(client));
}

void RegisterFactories(FactoryRegistry& registry) {
  for (const char* kind : {"responses", "dashscope-responses"})
    registry.Register(kind, NewFromConfig);
}

Client::~Client() = default;

void Client::CloseIdleConnections() {
  if (http_) http_->CloseIdleConnections();
}

provider::Capabilities Client::Capabilities() const {
  return {.ModelInfo = ModelInfo(),
          .RequiresToolCallReasoning = RequiresToolCallReasoning(),
          .WarnOnMissingToolCallReasoning = WarnOnMissingToolCallReasoning(),
          .MissingToolCallReasoningWarningIdentity = MissingToolCallReasoningWarningIdentity(),
          .ContextBudgetPolicy = ContextBudgetPolicy(),
          .SharesContextWindow = SharesContextWindow(),
          .OutputBudget = OutputBudget(),
          .SharedWindowInputPolicy = SharedWindowInputPolicy(),
          .ReasoningReplay = ReasoningReplayCapabilities(),
          .AllowsEmptyReasoningFallback = AllowsEmptyReasoningFallback(),
          .NativeToolSearchAvailable = NativeToolSearchAvailable()};
}

transcript::ModelInfo Client::ModelInfo() const {
  transcript::ModelInfo copy = model_info_;
  copy.InputModalities = std::vector<std::string>(model_info_.InputModalities);
  return copy;
}

bool Client::SharesContextWindow() const { return vendor_ == kVendorDeepSeek; }

provider::SharedWindowInputPolicy Client::SharedWindowInputPolicy() const {
  bool deepseek = vendor_ == kVendorDeepSeek;
  return {.ReplaysOrdinaryReasoning = deepseek, .ReplaysResponsesItems = deepseek};
}

provider::ContextBudgetPolicy Client::ContextBudgetPolicy() const {
  if (std::optional<OpenCodeGoModelLimits> limits =
          LookupOfficialOpenCodeGo(kOpenCodeGoResponses, base_url_, model_);
      limits && limits->MaxOutput > 0) {
    return {.WindowMode = ContextWindowMode::kShared,
            .AutoOutputTokens = limits->MaxOutput,
            .MaxOutputTokens = limits->MaxOutput,
            .LimitMode = OutputLimitMode::kAlways};
  }
  if (vendor_ == kVendorDeepSeek) {
    return {.WindowMode = ContextWindowMode::kShared,
            .AutoOutputTokens = 384000,
            .MaxOutputTokens = 384000,
            .LimitMode = OutputLimitMode::kOmitWhenSafe};
  }
  return {};
}

bool Client::NativeToolSearchAvailable() const {
  return IsFirstPartyOpenAi(base_url_) && NativeToolSearchModel(model_);
}

provider::ReasoningReplayCapabilities Client::ReasoningReplayCapabilities() const {
  return {.Format = "responses-items",
          .RequireSignature = false,
          .EmptyFallback = ReasoningActive() ? "omit-item" : ""};
}

bool Client::ReasoningActive() const {
  return caps_.ToolCallReasoning && !ReasoningDisabled(effort_);
}

bool Client::WarnOnMissingToolCallReasoning() const {
  return ReasoningActive() && !caps_.SingleSegmentReasoning &&
         base::ToLower(base::TrimSpace(model_)).find("flash") == std::string::npos;
}

std::string Client::MissingToolCallReasoningWarningIdentity() const {
  std::string out = "responses";
  for (std::string_view part :
       {std::string_view(name_), std::string_view(request_url_), std::string_view(model_),
        std::string_view(vendor_), std::string_view(mode_), std::string_view(effort_)}) {
    out += '\0';
    out += base::TrimSpace(part);
  }
  return out;
}

bool Client::RequiresAssistantReasoningReplay(const transcript::Message& message) const {
  for (const transcript::RawJson& item : message.ResponsesItems) {
    if (IsReplayableResponsesReasoning(item)) return true;
  }
  return ReasoningActive() && (!message.ToolCalls.empty() || !message.ReasoningContent.empty());
}

SendParams Client::SendParameters() const {
  return SendParams{.Provider = name_,
                    .KeyEnv = key_env_,
                    .KeySource = key_source_,
                    .HasKey = !api_key_.empty(),
                    .Authed = authed_.load(),
                    .Clock = clock_};
}

void Client::ResetContext() { SetContinuation("", ""); }

std::pair<std::string, std::string> Client::Continuation() const {
  base::MutexLock lock(mu_);
  return {last_response_id_, expected_prefix_digest_};
}

void Client::RememberResponse(const std::string& response_id,
                              const std::vector<transcript::Message>& conversation) {
  base::MutexLock lock(mu_);
  last_response_id_ = response_id;
  // Only a stateful client continues from a previous response, so only it
  // compares digests; a stateless one is spared encoding the conversation.
  expected_prefix_digest_ = mode_ == "stateful" ? ConversationDigest(*this, conversation) : "";
}

void Client::SetContinuation(std::string response_id, std::string digest) {
  base::MutexLock lock(mu_);
  last_response_id_ = std::move(response_id);
  expected_prefix_digest_ = std::move(digest);
}

}  // namespace quillmar::provider::responses
