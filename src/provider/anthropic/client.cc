#include "provider/anthropic/client.h"

#include "base/ascii.h"
#include "base/text.h"
#include "provider/anthropic/headers.h"
#include "provider/anthropic/http_transport.h"
#include "provider/anthropic/request_body.h"
#include "provider/anthropic/stream_reader.h"
#include "provider/capabilities.h"
#include "provider/registry.h"
#include "provider/send_with_retry.h"
#include "provider/tool_schema.h"
#include "provider/vendors.h"

namespace quillmar::provider::anthropic {

using namespace std::chrono_literals;

namespace {

std::string LowerTrim(std::string_view text) { return base::AsciiLower(base::TrimSpace(text)); }

std::string NormaliseBaseUrl(std::string_view configured) {
  std::string base(configured.empty() ? kDefaultBaseUrl : configured);
  while (base.ends_with('/')) base.pop_back();
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  if (base.empty()) base = kDefaultBaseUrl;
  return base;
}

bool HasImage(const std::vector<std::string>& modalities) {
  return std::find(modalities.begin(), modalities.end(), transcript::kModalityImage) !=
         modalities.end();
}

}  // namespace

base::Result<ProviderPtr> New(const Config& config) { return New(config, ClientOptions{}); }

base::Result<ProviderPtr> New(const Config& config, const ClientOptions& options) {
  const provider::Settings& given = config.Settings;
  Settings s;
  s.Name = config.Name.empty() ? std::string(kKind) : config.Name;
  if (config.Model.empty()) {
    return base::Failf("anthropic: model is required for provider {}", base::Quote(s.Name));
  }
  s.ApiKey = config.ApiKey;
  s.KeyEnv = given.ApiKeyEnv;
  s.KeySource = given.ApiKeySource;
  s.Model = config.Model;

  s.BaseUrl = NormaliseBaseUrl(config.BaseUrl);
  std::string request_url(base::TrimSpace(given.RequestUrl));
  s.RequestUrl = request_url.empty() ? s.BaseUrl + "/v1/messages" : request_url;

  s.DeepseekHost = IsDeepSeek(s.BaseUrl);
  std::string protocol = LowerTrim(given.ReasoningProtocol);
  s.Deepseek = protocol == "deepseek" ? true : protocol == "none" ? false : s.DeepseekHost;
  s.Thinking = LowerTrim(given.Thinking);
  s.Effort = LowerTrim(given.Effort);

  bool catalog_facts = config.ModelInfo.has_value();
  bool vision_wish = false;
  if (catalog_facts) {
    s.ModelInfo = *config.ModelInfo;
    vision_wish = HasImage(s.ModelInfo.InputModalities);
  } else {
    s.ModelInfo.InputModalities = {std::string(transcript::kModalityText)};
    vision_wish = given.Vision;
  }
  s.ModelInfo.Id = config.Model;
  s.Vision =
      DeepSeekImageInputAllowed(s.DeepseekHost, s.RequestUrl, s.Model, catalog_facts, vision_wish);
  if (s.Vision) {
    s.ModelInfo.InputModalities = {std::string(transcript::kModalityText),
                                   std::string(transcript::kModalityImage)};
  } else if (HasImage(s.ModelInfo.InputModalities)) {
    s.ModelInfo.InputModalities = {std::string(transcript::kModalityText)};
  }

  s.Search.NativeEnabled = given.WebSearch;
  s.Search.ClientEnabled = given.ClientWebSearch;
  s.Headers = CleanCustomHeaders(given.Headers);
  s.AuthHeader = given.AuthHeader;
  s.Mimo = IsMiMo(s.BaseUrl);
  s.NativeAnthropic = base::EqualFoldAscii(s.BaseUrl, kDefaultBaseUrl);

  if (given.MaxOutputTokens >= 1) {
    s.DefaultMaxTokens = given.MaxOutputTokens;
  } else if (s.DeepseekHost) {
    s.DefaultMaxTokens = 384000;
  } else if (s.Thinking == "adaptive" || s.Thinking == "enabled") {
    s.DefaultMaxTokens = AutoOutputBudget(true, s.Effort);
  } else {
    s.DefaultMaxTokens = 16384;
  }

  std::shared_ptr<http::Client> http = options.Http;
  if (!http) {
    // The key and every custom header stay with the configured endpoint.
    std::vector<std::string> sensitive = {"x-api-key"};
    for (const auto& [name, value] : s.Headers) sensitive.push_back(name);
    base::Result<std::unique_ptr<http::Client>> built =
        NewTransport(given.Proxy, given.RejectRedirects, std::move(sensitive));
    if (!built) return base::Fail(base::Wrap(built.error(), "anthropic: network"));
    http = std::move(*built);
  }

  s.IdentityHeaders = NewIdentityHeaders();
  s.MaxHeldBytes = options.MaxHeldBytes;
  s.IdleTimeout = options.IdleTimeout > base::Duration::zero() ? options.IdleTimeout : 300s;
  return std::make_shared<Client>(std::move(s), std::move(http), options.Clock);
}

void RegisterKind() {
  provider::Register(std::string(kKind), [](const Config& config) { return New(config); });
}

Client::Client(anthropic::Settings settings, std::shared_ptr<http::Client> http,
               const base::Clock* clock)
    : settings_(std::move(settings)), http_(std::move(http)), clock_(clock) {}

Client::~Client() = default;

provider::Capabilities Client::Capabilities() const {
  return {.ModelInfo = ModelInfo(),
          .RequiresToolCallReasoning = RequiresToolCallReasoning(),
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

void CloseIdleConnections(Client* client) {
  if (client != nullptr) client->CloseIdleConnections();
}

base::Result<base::Channel<transcript::Chunk>> Client::Stream(const base::Context& parent,
                                                              const Request& request) {
  base::Context ctx = WithRequestAttemptCounter(parent);
  base::Result<std::string> body = EncodeRequest(BuildRequest(*this, request));
  if (!body) return base::Fail(base::Wrapf(body.error(), "{}: marshal request", settings_.Name));

  bool files_beta = VisionRequestUsesFileId(request);
  auto shared_body = std::make_shared<const std::string>(std::move(*body));
  RequestBuilder build = [this, shared_body, files_beta](
                             const base::Context& attempt_ctx) -> base::Result<http::Request> {
    http::Request http_request;
    http_request.Method = "POST";
    http_request.Url = settings_.RequestUrl;
    http_request.Body = *shared_body;
    ApplyAttemptHeaders(attempt_ctx, settings_, files_beta, http_request);
    return http_request;
  };
  SendParams params{.Provider = settings_.Name,
                    .KeyEnv = settings_.KeyEnv,
                    .KeySource = settings_.KeySource,
                    .HasKey = !settings_.ApiKey.empty(),
                    .Authed = authed_.load(),
                    .Clock = clock_};
  base::Result<http::Response> response = SendWithRetry(ctx, *http_, build, params);
  if (!response) return base::Fail(AnnotateToolSchemaError(response.error(), request.Tools));

  authed_.store(true);
  base::Channel<transcript::Chunk> out;
  const base::Clock* clock = clock_ != nullptr ? clock_ : &base::SystemClock();
  base::Result<void> started = producers_.Start(
      ctx,
      [this, out, response = std::move(*response), clock](const base::Context& task_ctx) mutable {
        ReadStream(settings_, task_ctx, std::move(response), out, *clock);
      });
  if (!started) return base::Fail(started.error());
  return out;
}

}  // namespace quillmar::provider::anthropic
