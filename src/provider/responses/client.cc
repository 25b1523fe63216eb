#include "provider/responses/client.h"

#include <array>

#include "base/text.h"
#include "http/curl_client.h"
#include "netclient/http_client.h"
#include "provider/native_tool_search.h"
#include "provider/opencode_go.h"
#include "provider/reasoning_replay.h"
#include "provider/responses/request_body.h"
#include "provider/responses/stream_reader.h"
#include "provider/vendors.h"

namespace quillmar::provider::responses {
namespace {

using std::chrono::seconds;

constexpr base::Duration kDefaultIdleTimeout = seconds(300);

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
      netclient::NewTransport(netclient::HttpTimeouts{.dial = seconds(30),
                                                      .keep_alive = seconds(30),
                                                      .tls_handshake = seconds(15),
                                                      .response_header = seconds(300)},
                              config.Proxy);
  if (!options) return base::Fail(options.error());
  if (config.RejectRedirects) options->follow_redirects = false;
  // Authorization never follows a redirect to another host (the transport
  // drops it); neither does a key header, should a gateway route add one.
  options->sensitive_headers = {"api-key", "x-api-key"};
  return std::shared_ptr<http::Client>(std::make_shared<http::CurlClient>(std::move(*options)));
}

}  // namespace

std::string Config::mode() const {
  std::string m = base::ToLower(base::TrimSpace(Mode));
  if (m == "stateful" || m == "stateless") return m;
  if (Stateful) return *Stateful ? "stateful" : "stateless";
  return CapabilitiesOf(DetectVendor(BaseURL)).stateless ? "stateless" : "stateful";
}

std::shared_ptr<Client> New(Config config, ClientOptions options) {
  std::shared_ptr<Client> c(new Client());
  c->vendor_ = DetectVendor(config.BaseURL);
  c->caps_ = CapabilitiesOf(c->vendor_);
  std::string protocol = base::ToLower(base::TrimSpace(config.ReasoningProtocol));
  if (protocol == "deepseek" || protocol == "mimo") c->caps_.toolCallReasoning = true;

  if (config.MaxOutputTokens != 0) {
    c->maxOutputTokens_ = config.MaxOutputTokens;
  } else if (c->vendor_ == kVendorMiMo) {
    c->maxOutputTokens_ = AutoOutputBudget(config.Effort);
  } else if (c->vendor_ != kVendorDeepSeek && c->caps_.defaultMaxOutputTokens > 0) {
    c->maxOutputTokens_ = c->caps_.defaultMaxOutputTokens;
  }
  c->sessionCache_ = c->caps_.sessionCacheHeader;

  bool vision = config.Vision;
  if (config.ModelInfo) vision = config.ModelInfo->SupportsInput(transcript::ModalityImage);
  // The request URL as requests are posted to it (trimmed), so that blanks
  // around a DeepSeek URL cannot let images through to DeepSeek.
  c->vision_ =
      DeepSeekImageInputAllowed(c->vendor_ == kVendorDeepSeek, base::TrimSpace(config.RequestURL),
                                config.Model, config.ModelInfo.has_value(), vision);

  if (options.http) {
    c->http_ = std::move(options.http);
  } else if (base::Result<std::shared_ptr<http::Client>> http = BuildHttpClient(config)) {
    c->http_ = std::move(*http);
  } else {
    c->transportError_ = http.error();
  }

  c->baseURL_ = TrimTrailingSlashes(config.BaseURL);
  std::string request_url(base::TrimSpace(config.RequestURL));
  c->requestURL_ = request_url.empty() ? c->baseURL_ + "/responses" : request_url;

  c->modelInfo_ = config.ModelInfo.value_or(
      transcript::ModelInfo{.InputModalities = {std::string(transcript::ModalityText)}});
  c->modelInfo_.ID = config.Model;
  if (c->vision_) {
    c->modelInfo_.InputModalities = {std::string(transcript::ModalityText),
                                     std::string(transcript::ModalityImage)};
  } else if (c->modelInfo_.SupportsInput(transcript::ModalityImage)) {
    c->modelInfo_.InputModalities = {std::string(transcript::ModalityText)};
  }

  c->search_ =
      SearchPolicy{.NativeEnabled = config.WebSearch, .ClientEnabled = config.ClientWebSearch};
  c->identityHeaders_.Set("User-Agent", "Quillmar");
  c->identityHeaders_.Set("X-Opencode-Session", NewCacheSessionID());
  c->mode_ = config.mode();
  c->idleTimeout_ = options.idle_timeout.count() > 0 ? options.idle_timeout : kDefaultIdleTimeout;
  c->streamStateLimit_ =
      options.stream_state_limit > 0 ? options.stream_state_limit : kMaxStreamStateBytes;
  c->clock_ = options.clock != nullptr ? options.clock : &base::SystemClock();

  c->name_ = std::move(config.Name);
  c->apiKey_ = std::move(config.APIKey);
  c->keyEnv_ = std::move(config.APIKeyEnv);
  c->keySource_ = std::move(config.APIKeySource);
  c->model_ = std::move(config.Model);
  c->effort_ = std::move(config.Effort);
  return c;
}

base::Result<ProviderPtr> NewFromConfig(const provider::Config& provider_config) {
  Config config;
  config.Name = provider_config.Name;
  config.BaseURL = provider_config.BaseURL;
  config.Model = provider_config.Model;
  config.APIKey = provider_config.APIKey;
  config.ModelInfo = provider_config.ModelInfo;
  const provider::Settings& given = provider_config.Settings;
  config.Effort = given.Effort;
  config.Mode = given.Mode;
  config.WebSearch = given.WebSearch;
  config.Stateful = given.Stateful;
  config.APIKeyEnv = given.ApiKeyEnv;
  config.APIKeySource = given.ApiKeySource;
  config.MaxOutputTokens = given.MaxOutputTokens;
  config.RequestURL = given.RequestUrl;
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
  transcript::ModelInfo copy = modelInfo_;
  copy.InputModalities = std::vector<std::string>(modelInfo_.InputModalities);
  return copy;
}

bool Client::SharesContextWindow() const { return vendor_ == kVendorDeepSeek; }

provider::SharedWindowInputPolicy Client::SharedWindowInputPolicy() const {
  bool deepseek = vendor_ == kVendorDeepSeek;
  return {.ReplaysOrdinaryReasoning = deepseek, .ReplaysResponsesItems = deepseek};
}

provider::ContextBudgetPolicy Client::ContextBudgetPolicy() const {
  if (std::optional<OpenCodeGoModelLimits> limits =
          LookupOfficialOpenCodeGo(OpenCodeGoResponses, baseURL_, model_);
      limits && limits->MaxOutput > 0) {
    return {.WindowMode = ContextWindowMode::Shared,
            .AutoOutputTokens = limits->MaxOutput,
            .MaxOutputTokens = limits->MaxOutput,
            .LimitMode = OutputLimitMode::Always};
  }
  if (vendor_ == kVendorDeepSeek) {
    return {.WindowMode = ContextWindowMode::Shared,
            .AutoOutputTokens = 384000,
            .MaxOutputTokens = 384000,
            .LimitMode = OutputLimitMode::OmitWhenSafe};
  }
  return {};
}

bool Client::NativeToolSearchAvailable() const {
  return IsFirstPartyOpenAI(baseURL_) && NativeToolSearchModel(model_);
}

provider::ReasoningReplayCapabilities Client::ReasoningReplayCapabilities() const {
  return {.Format = "responses-items",
          .RequireSignature = false,
          .EmptyFallback = ReasoningActive() ? "omit-item" : ""};
}

bool Client::ReasoningActive() const {
  return caps_.toolCallReasoning && !ReasoningDisabled(effort_);
}

bool Client::WarnOnMissingToolCallReasoning() const {
  return ReasoningActive() && !caps_.singleSegmentReasoning &&
         base::ToLower(base::TrimSpace(model_)).find("flash") == std::string::npos;
}

std::string Client::MissingToolCallReasoningWarningIdentity() const {
  std::string out = "responses";
  for (std::string_view part :
       {std::string_view(name_), std::string_view(requestURL_), std::string_view(model_),
        std::string_view(vendor_), std::string_view(mode_), std::string_view(effort_)}) {
    out += '\0';
    out += base::TrimSpace(part);
  }
  return out;
}

bool Client::RequiresAssistantReasoningReplay(const transcript::Message& message) const {
  for (const transcript::RawJSON& item : message.ResponsesItems) {
    if (IsReplayableResponsesReasoning(item)) return true;
  }
  return ReasoningActive() && (!message.ToolCalls.empty() || !message.ReasoningContent.empty());
}

SendParams Client::SendParameters() const {
  return SendParams{.provider = name_,
                    .key_env = keyEnv_,
                    .key_source = keySource_,
                    .has_key = !apiKey_.empty(),
                    .authed = authed_.load(),
                    .clock = clock_};
}

void Client::ResetContext() { SetContinuation("", ""); }

std::pair<std::string, std::string> Client::Continuation() const {
  std::lock_guard lock(mu_);
  return {lastResponseID_, expectedPrefixDigest_};
}

void Client::RememberResponse(const std::string& response_id,
                              const std::vector<transcript::Message>& conversation) {
  std::lock_guard lock(mu_);
  lastResponseID_ = response_id;
  expectedPrefixDigest_ = ConversationDigest(*this, conversation);
}

void Client::SetContinuation(std::string response_id, std::string digest) {
  std::lock_guard lock(mu_);
  lastResponseID_ = std::move(response_id);
  expectedPrefixDigest_ = std::move(digest);
}

}  // namespace quillmar::provider::responses
