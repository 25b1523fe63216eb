// The Responses-protocol model client: one JSON request posted to one URL,
// answered by a stream of server-sent events. It serves OpenAI and the
// Responses routes of DashScope, DeepSeek, Xiaomi MiMo, StepFun and the
// OpenCode Go plan, and can continue a conversation from the previous
// response instead of resending it (stateful continuation).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/thread_set.h"
#include "http/client.h"
#include "netclient/proxy_spec.h"
#include "provider/provider.h"
#include "provider/registry.h"
#include "provider/responses/vendor.h"
#include "provider/send_with_retry.h"

namespace quillmar::provider::responses {

// Everything a client is made from.
struct Config {
  std::string Name;
  std::string ApiKey;
  std::string BaseUrl;
  std::string Model;
  std::optional<transcript::ModelInfo> ModelInfo;
  std::string Effort;
  std::string Mode;              // "stateful", "stateless" or empty
  std::optional<bool> Stateful;  // used when Mode names neither
  bool WebSearch = false;        // the vendor's own web search is offered
  netclient::ProxySpec Proxy;    // how requests reach the vendor
  std::string ApiKeyEnv;
  std::string ApiKeySource;
  std::string RequestUrl;  // empty: the base URL followed by "/responses"
  int64_t MaxOutputTokens = 0;
  std::string ReasoningProtocol;  // "deepseek" or "mimo": tool calls carry reasoning
  bool Vision = false;            // the model takes images (catalog facts win)
  bool ClientWebSearch = false;   // the program's own web-search tool is offered
  bool RejectRedirects = false;   // a redirect reply is returned, not followed

  // "stateful" or "stateless".
  std::string EffectiveMode() const;
};

// Knobs for tests; production clients use the defaults.
struct ClientOptions {
  // Replaces the HTTP client built from the settings.
  std::shared_ptr<http::Client> Http;
  // Stream idle limit; 300 s when zero.
  base::Duration IdleTimeout{};
  const base::Clock* Clock = nullptr;  // the system clock when null
  // Bytes of text, reasoning, arguments and items one stream may hold;
  // kMaxStreamStateBytes when zero.
  size_t StreamStateLimit = 0;
};

class Client;

// Builds a client. It never fails: a client whose proxy setting cannot be
// used fails every Stream with the reason (TransportError) instead of
// reaching the vendor some other way.
std::shared_ptr<Client> New(Config config, ClientOptions options = {});
// The factory of the kinds "responses" and "dashscope-responses": copies the
// provider settings the client reads into a Config. An unusable proxy
// setting fails here.
[[nodiscard]] base::Result<ProviderPtr> NewFromConfig(const provider::Config& config);
// Registers NewFromConfig under "responses" and "dashscope-responses".
void RegisterFactories(FactoryRegistry& registry);

class Client final : public Provider, public AssistantReasoningReplayPolicy {
 public:
  ~Client() override;

  std::string Name() const override { return name_; }
  [[nodiscard]] base::Result<base::Channel<transcript::Chunk>> Stream(
      const base::Context& ctx, const Request& request) override;

  provider::Capabilities Capabilities() const override;
  bool RequiresAssistantReasoningReplay(const transcript::Message& message) const override;
  // The answers Capabilities gathers.
  transcript::ModelInfo ModelInfo() const;
  int64_t OutputBudget() const { return max_output_tokens_; }
  bool SharesContextWindow() const;
  provider::SharedWindowInputPolicy SharedWindowInputPolicy() const;
  provider::ContextBudgetPolicy ContextBudgetPolicy() const;
  bool NativeToolSearchAvailable() const;
  provider::ReasoningReplayCapabilities ReasoningReplayCapabilities() const;
  bool RequiresToolCallReasoning() const { return ReasoningActive(); }
  bool AllowsEmptyReasoningFallback() const { return ReasoningActive(); }
  bool WarnOnMissingToolCallReasoning() const;
  std::string MissingToolCallReasoningWarningIdentity() const;

  // Remembers a completed response and, for a stateful client, the digest
  // of the conversation that ended with it, computed under the lock so
  // concurrent streams cannot pair one stream's id with another's digest.
  void RememberResponse(const std::string& response_id,
                        const std::vector<transcript::Message>& conversation);
  // Forgets the previous response: the next request sends the whole conversation.
  void ResetContext();
  // Closes the pooled connections no request is using; nothing without an
  // HTTP client.
  void CloseIdleConnections();

  // Read-only facts, for the request encoder and tests.
  const std::string& Vendor() const { return vendor_; }
  const std::string& Mode() const { return mode_; }
  const std::string& RequestUrl() const { return request_url_; }
  const std::string& BaseUrl() const { return base_url_; }
  const std::string& Model() const { return model_; }
  const std::string& Effort() const { return effort_; }
  const VendorCapabilities& Caps() const { return caps_; }
  const SearchPolicy& Search() const { return search_; }
  bool Vision() const { return vision_; }
  const http::Headers& IdentityHeaders() const { return identity_headers_; }
  // The continuation pair, read together.
  std::pair<std::string, std::string> Continuation() const;
  // The "Authorization" value of every request (sent even without a key).
  std::string Authorization() const { return "Bearer " + api_key_; }
  // The credential facts SendWithRetry reports failures with.
  SendParams SendParameters() const;
  http::Client& Http() const { return *http_; }
  // Why the client has no HTTP client (an unusable proxy setting); empty
  // when it has one.
  const base::Error& TransportError() const { return transport_error_; }

 private:
  friend std::shared_ptr<Client> New(Config config, ClientOptions options);
  friend class StreamReader;
  Client() = default;

  // The vendor wants tool-call reasoning and the effort does not turn it off.
  bool ReasoningActive() const;
  // Sets the continuation pair (both empty to clear it).
  void SetContinuation(std::string response_id, std::string digest);

  http::Headers identity_headers_;
  std::string name_;
  std::string api_key_;
  std::string key_env_;
  std::string key_source_;
  std::string base_url_;
  std::string request_url_;
  std::string model_;
  std::string effort_;
  std::string vendor_;
  std::string mode_;
  VendorCapabilities caps_;
  bool session_cache_ = false;
  SearchPolicy search_;
  int64_t max_output_tokens_ = 0;
  bool vision_ = false;
  transcript::ModelInfo model_info_;
  std::shared_ptr<http::Client> http_;
  // Why no HTTP client could be built from the settings (an unusable proxy
  // setting); every request then fails with it rather than going direct.
  base::Error transport_error_;
  base::Duration idle_timeout_{};
  const base::Clock* clock_ = nullptr;
  size_t stream_state_limit_ = 0;
  std::atomic<bool> authed_{false};

  mutable base::Mutex mu_;  // guards lastResponseID_ and expectedPrefixDigest_
  std::string last_response_id_ GUARDED_BY(mu_);
  std::string expected_prefix_digest_ GUARDED_BY(mu_);

  // Last: destroyed first, so every reader task has ended before the
  // fields it reads go away.
  base::ThreadSet producers_;
};

}  // namespace quillmar::provider::responses
