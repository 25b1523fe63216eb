// The model client for the Anthropic Messages protocol: the Anthropic API
// and every endpoint that speaks it (DeepSeek's Anthropic route, the
// OpenCode Go plan's anthropic route, Xiaomi MiMo, any configured base URL).
// Registered as the provider kind "anthropic"; the runtime builds it from a
// provider Config.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/thread_set.h"
#include "http/client.h"
#include "provider/provider.h"

namespace quillmar::provider::anthropic {

inline constexpr std::string_view kKind = "anthropic";
inline constexpr std::string_view kDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kFilesBeta = "files-api-2025-04-14";

// Overrides for tests; the zero value is what production uses.
struct ClientOptions {
  std::shared_ptr<http::Client> Http;  // instead of the proxy-aware client
  const base::Clock* Clock = nullptr;  // idle watchdog and retry waits
  base::Duration IdleTimeout{};        // instead of 300 s
  size_t MaxHeldBytes = 0;             // instead of the stream reader's bounds
};

// Builds a client; the factory of kind "anthropic".
[[nodiscard]] base::Result<ProviderPtr> New(const Config& config);
[[nodiscard]] base::Result<ProviderPtr> New(const Config& config, const ClientOptions& options);
// Registers the factory under "anthropic" in the process-wide table; called
// once at start-up (a second call stops the program: duplicate kind).
void RegisterKind();

// The client's fixed settings, read-only after construction.
struct Settings {
  http::Headers IdentityHeaders;
  std::string Name;
  std::string ApiKey;
  std::string KeyEnv;
  std::string KeySource;
  std::string BaseUrl;
  std::string RequestUrl;
  std::string Model;
  bool NativeAnthropic = false;
  bool Deepseek = false;      // DeepSeek's thinking dialect
  bool DeepseekHost = false;  // the base URL is a DeepSeek host
  std::string Thinking;
  std::string Effort;
  bool Vision = false;
  transcript::ModelInfo ModelInfo;
  bool Mimo = false;
  SearchPolicy Search;
  std::map<std::string, std::string> Headers;
  bool AuthHeader = false;
  int64_t DefaultMaxTokens = 0;
  base::Duration IdleTimeout{};
  size_t MaxHeldBytes = 0;  // 0: the stream reader's bounds
};

class Client final : public Provider,
                     public AssistantReasoningReplayPolicy,
                     public ReasoningReplayConverter {
 public:
  Client(anthropic::Settings settings, std::shared_ptr<http::Client> http,
         const base::Clock* clock);
  ~Client() override;

  std::string Name() const override { return settings_.Name; }
  // Encodes the request, sends it with retries and, once the endpoint has
  // accepted it, streams the answer from one reader task.
  [[nodiscard]] base::Result<base::Channel<transcript::Chunk>> Stream(
      const base::Context& ctx, const Request& request) override;

  provider::Capabilities Capabilities() const override;
  bool RequiresAssistantReasoningReplay(const transcript::Message& message) const override;
  std::optional<transcript::Message> ConvertReasoningReplay(
      const transcript::Message& message) const override;
  // The answers Capabilities gathers.
  transcript::ModelInfo ModelInfo() const;
  bool RequiresToolCallReasoning() const;
  bool AllowsEmptyReasoningFallback() const { return false; }
  std::string MissingToolCallReasoningWarningIdentity() const;
  provider::ReasoningReplayCapabilities ReasoningReplayCapabilities() const;
  int64_t OutputBudget() const { return settings_.DefaultMaxTokens; }
  bool SharesContextWindow() const { return settings_.Deepseek; }
  provider::ContextBudgetPolicy ContextBudgetPolicy() const;

  // Closes the kept-alive connections no stream is using, so that a client
  // left idle holds no sockets; streams in flight keep theirs.
  void CloseIdleConnections();

  const anthropic::Settings& Settings() const { return settings_; }
  // The request has been accepted once; authorisation failures are retried.
  bool Authed() const { return authed_.load(); }

  // Internal to the package: the thinking gate and the reasoning blocks of
  // an assistant message (reasoning_replay.cc).
  bool ThinkingGate() const;
  bool RequiresReceivedReasoning(const transcript::Message& message) const;

 private:
  anthropic::Settings settings_;
  std::shared_ptr<http::Client> http_;
  const base::Clock* clock_;
  std::atomic<bool> authed_{false};
  base::ThreadSet producers_;
};

// As the member, and nothing for an absent client.
void CloseIdleConnections(Client* client);

}  // namespace quillmar::provider::anthropic
