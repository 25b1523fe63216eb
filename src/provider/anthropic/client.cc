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

std::string NormaliseBaseURL(std::string_view configured) {
  std::string base(configured.empty() ? kDefaultBaseURL : configured);
  while (base.ends_with('/')) base.pop_back();
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  if (base.empty()) base = kDefaultBaseURL;
  return base;
}

bool HasImage(const std::vector<std::string>& modalities) {
  return std::find(modalities.begin(), modalities.end(), transcript::ModalityImage) !=
         modalities.end();
}

}  // namespace

base::Result<ProviderPtr> New(const Config& config) { return New(config, ClientOptions{}); }

base::Result<ProviderPtr> New(const Config& config, const ClientOptions& options) {
  const provider::Settings& given = config.Settings;
  Settings s;
  s.name = config.Name.empty() ? std::string(kKind) : config.Name;
  if (config.Model.empty()) {
    return base::Failf("anthropic: model is required for provider {}", base::Quote(s.name));
  }
  s.apiKey = config.APIKey;
  s.keyEnv = given.ApiKeyEnv;
  s.keySource = given.ApiKeySource;
  s.model = config.Model;

  s.baseURL = NormaliseBaseURL(config.BaseURL);
  std::string request_url(base::TrimSpace(given.RequestUrl));
  s.requestURL = request_url.empty() ? s.baseURL + "/v1/messages" : request_url;

  s.deepseekHost = IsDeepSeek(s.baseURL);
  std::string protocol = LowerTrim(given.ReasoningProtocol);
  s.deepseek = protocol == "deepseek" ? true : protocol == "none" ? false : s.deepseekHost;
  s.thinking = LowerTrim(given.Thinking);
  s.effort = LowerTrim(given.Effort);

  bool catalog_facts = config.ModelInfo.has_value();
  bool vision_wish = false;
  if (catalog_facts) {
    s.modelInfo = *config.ModelInfo;
    vision_wish = HasImage(s.modelInfo.InputModalities);
  } else {
    s.modelInfo.InputModalities = {std::string(transcript::ModalityText)};
    vision_wish = given.Vision;
  }
  s.modelInfo.ID = config.Model;
  s.vision =
      DeepSeekImageInputAllowed(s.deepseekHost, s.requestURL, s.model, catalog_facts, vision_wish);
  if (s.vision) {
    s.modelInfo.InputModalities = {std::string(transcript::ModalityText),
                                   std::string(transcript::ModalityImage)};
  } else if (HasImage(s.modelInfo.InputModalities)) {
    s.modelInfo.InputModalities = {std::string(transcript::ModalityText)};
  }

  s.search.NativeEnabled = given.WebSearch;
  s.search.ClientEnabled = given.ClientWebSearch;
  s.headers = CleanCustomHeaders(given.Headers);
  s.authHeader = given.AuthHeader;
  s.mimo = IsMiMo(s.baseURL);
  s.nativeAnthropic = base::EqualFoldAscii(s.baseURL, kDefaultBaseURL);

  if (given.MaxOutputTokens >= 1) {
    s.defaultMaxTokens = given.MaxOutputTokens;
  } else if (s.deepseekHost) {
    s.defaultMaxTokens = 384000;
  } else if (s.thinking == "adaptive" || s.thinking == "enabled") {
    s.defaultMaxTokens = AutoOutputBudget(true, s.effort);
  } else {
    s.defaultMaxTokens = 16384;
  }

  std::shared_ptr<http::Client> http = options.http;
  if (!http) {
    // The key and every custom header stay with the configured endpoint.
    std::vector<std::string> sensitive = {"x-api-key"};
    for (const auto& [name, value] : s.headers) sensitive.push_back(name);
    base::Result<std::unique_ptr<http::Client>> built =
        NewTransport(given.Proxy, given.RejectRedirects, std::move(sensitive));
    if (!built) return base::Fail(base::Wrap(built.error(), "anthropic: network"));
    http = std::move(*built);
  }

  s.identityHeaders = NewIdentityHeaders();
  s.maxHeldBytes = options.max_held_bytes;
  s.idleTimeout = options.idle_timeout > base::Duration::zero() ? options.idle_timeout : 300s;
  return std::make_shared<Client>(std::move(s), std::move(http), options.clock);
}

void RegisterKind() {
  provider::Register(std::string(kKind), [](const Config& config) { return New(config); });
}

Client::Client(Settings settings, std::shared_ptr<http::Client> http, const base::Clock* clock)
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

transcript::ModelInfo Client::ModelInfo() const { return settings_.modelInfo; }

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
  if (!body) return base::Fail(base::Wrapf(body.error(), "{}: marshal request", settings_.name));

  bool files_beta = VisionRequestUsesFileID(request);
  auto shared_body = std::make_shared<const std::string>(std::move(*body));
  RequestBuilder build = [this, shared_body, files_beta](
                             const base::Context& attempt_ctx) -> base::Result<http::Request> {
    http::Request http_request;
    http_request.method = "POST";
    http_request.url = settings_.requestURL;
    http_request.body = *shared_body;
    ApplyAttemptHeaders(attempt_ctx, settings_, files_beta, http_request);
    return http_request;
  };
  SendParams params{.provider = settings_.name,
                    .key_env = settings_.keyEnv,
                    .key_source = settings_.keySource,
                    .has_key = !settings_.apiKey.empty(),
                    .authed = authed_.load(),
                    .clock = clock_};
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
