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
inline constexpr std::string_view kDefaultBaseURL = "https://api.anthropic.com";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kFilesBeta = "files-api-2025-04-14";

// Overrides for tests; the zero value is what production uses.
struct ClientOptions {
  std::shared_ptr<http::Client> http;  // instead of the proxy-aware client
  const base::Clock* clock = nullptr;  // idle watchdog and retry waits
  base::Duration idle_timeout{};       // instead of 300 s
  size_t max_held_bytes = 0;           // instead of the stream reader's bounds
};

// Builds a client; the factory of kind "anthropic".
[[nodiscard]] base::Result<ProviderPtr> New(const Config& config);
[[nodiscard]] base::Result<ProviderPtr> New(const Config& config, const ClientOptions& options);
// Registers the factory under "anthropic" in the process-wide table; called
// once at start-up (a second call stops the program: duplicate kind).
void RegisterKind();

// The client's fixed settings, read-only after construction.
struct Settings {
  http::Headers identityHeaders;
  std::string name;
  std::string apiKey;
  std::string keyEnv;
  std::string keySource;
  std::string baseURL;
  std::string requestURL;
  std::string model;
  bool nativeAnthropic = false;
  bool deepseek = false;      // DeepSeek's thinking dialect
  bool deepseekHost = false;  // the base URL is a DeepSeek host
  std::string thinking;
  std::string effort;
  bool vision = false;
  transcript::ModelInfo modelInfo;
  bool mimo = false;
  SearchPolicy search;
  std::map<std::string, std::string> headers;
  bool authHeader = false;
  int64_t defaultMaxTokens = 0;
  base::Duration idleTimeout{};
  size_t maxHeldBytes = 0;  // 0: the stream reader's bounds
};

class Client final : public Provider,
                     public AssistantReasoningReplayPolicy,
                     public ReasoningReplayConverter {
 public:
  Client(Settings settings, std::shared_ptr<http::Client> http, const base::Clock* clock);
  ~Client() override;

  std::string Name() const override { return settings_.name; }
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
  int64_t OutputBudget() const { return settings_.defaultMaxTokens; }
  bool SharesContextWindow() const { return settings_.deepseek; }
  provider::ContextBudgetPolicy ContextBudgetPolicy() const;

  // Closes the kept-alive connections no stream is using, so that a client
  // left idle holds no sockets; streams in flight keep theirs.
  void CloseIdleConnections();

  const Settings& settings() const { return settings_; }
  // The request has been accepted once; authorisation failures are retried.
  bool authed() const { return authed_.load(); }

  // Internal to the package: the thinking gate and the reasoning blocks of
  // an assistant message (reasoning_replay.cc).
  bool ThinkingGate() const;
  bool RequiresReceivedReasoning(const transcript::Message& message) const;

 private:
  Settings settings_;
  std::shared_ptr<http::Client> http_;
  const base::Clock* clock_;
  std::atomic<bool> authed_{false};
  base::ThreadSet producers_;
};

// As the member, and nothing for an absent client.
void CloseIdleConnections(Client* client);

}  // namespace quillmar::provider::anthropic
