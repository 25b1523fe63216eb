// The chat-completions client: the Provider of kind "openai" for every
// endpoint that speaks the OpenAI-compatible chat-completions protocol over
// server-sent events (DeepSeek, the default vendor, among them). One client
// serves one configured model of one provider entry and is shared by all
// turns of a session.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/thread_set.h"
#include "http/client.h"
#include "provider/openai/settings.h"
#include "provider/provider.h"
#include "provider/registry.h"

namespace quillmar::provider {
class ChunkBatch;
}  // namespace quillmar::provider

namespace quillmar::provider::openai {

// Construction hooks for tests and benchmarks; the defaults are what New uses.
struct ClientOptions {
  std::shared_ptr<http::Client> Http;  // built from the configuration when null
  base::Duration IdleTimeout{};        // the stream idle limit; 300 s when zero
  const base::Clock* Clock = nullptr;  // the watchdog's clock; the system clock when null
};

class Client final : public Provider,
                     public AssistantReasoningReplayPolicy,
                     public std::enable_shared_from_this<Client> {
 public:
  Client(detail::Settings settings, std::shared_ptr<http::Client> http, const base::Clock& clock);
  ~Client() override;

  std::string Name() const override { return settings_.Name; }
  // Sends the request and returns the channel its reader task feeds; fails
  // at once (no channel, no task) when the request is not accepted.
  [[nodiscard]] base::Result<base::Channel<transcript::Chunk>> Stream(
      const base::Context& ctx, const Request& request) override;

  provider::Capabilities Capabilities() const override;
  bool RequiresAssistantReasoningReplay(const transcript::Message& message) const override;
  // The answers Capabilities gathers.
  transcript::ModelInfo ModelInfo() const;
  int64_t OutputBudget() const { return settings_.MaxOutputTokens; }
  bool SharesContextWindow() const { return settings_.Deepseek; }
  provider::ContextBudgetPolicy ContextBudgetPolicy() const;
  bool RequiresToolCallReasoning() const;
  bool AllowsEmptyReasoningFallback() const;
  bool RequiresReasoningRoundTrip() const;
  bool WarnOnMissingToolCallReasoning() const;
  std::string MissingToolCallReasoningWarningIdentity() const;
  provider::ReasoningReplayCapabilities ReasoningReplayCapabilities() const;

  // Closes the pooled connections no stream is using, so that the next
  // request dials anew; streams in flight keep their connections.
  void CloseIdleConnections();

  const detail::Settings& Settings() const { return settings_; }

  // Sends one encoded request to url under a context that counts its
  // attempts; used by Stream and by the prefix continuation.
  [[nodiscard]] base::Result<http::Response> SendChat(const base::Context& counted,
                                                      const std::string& url,
                                                      const std::vector<ToolSchema>& tools,
                                                      const std::string& body);

 private:
  // The reader task: reads the reply into out and closes it; with request
  // (DeepSeek prefix URLs only) an answer cut off by the output limit is
  // continued once in the same task. counted is ctx with the attempt
  // counter of the request that got reply.
  void ReadAnswer(const base::Context& ctx, const base::Context& counted,
                  std::shared_ptr<http::Body> reply, const base::Channel<transcript::Chunk>& out,
                  const Request* request);
  // Reads reply and, when the answer stops at the output limit, asks once
  // for its continuation with the text so far as a prefix; both passes
  // reach out as one stream.
  void ReadWithPrefixContinuation(const base::Context& ctx, base::Context counted,
                                  std::shared_ptr<http::Body> reply, ChunkBatch& out,
                                  const Request& request);

  const detail::Settings settings_;
  std::shared_ptr<http::Client> http_;
  const base::Clock& clock_;
  std::atomic<bool> authed_{false};
  // Last, so that it is destroyed first: its producers read the members above.
  base::ThreadSet producers_;
};

// Builds a client from a provider configuration (the settings marked "chat"
// in provider/settings.h); fails on a missing base URL or model, on an effort
// the vendor does not accept and on a proxy setting that cannot be used.
[[nodiscard]] base::Result<ProviderPtr> New(const Config& config);
[[nodiscard]] base::Result<std::shared_ptr<Client>> NewClient(const Config& config,
                                                              ClientOptions options = {});

// Registers New as the factory of kind "openai" (once, at start-up), in the
// given table or the process-wide one.
void RegisterProvider(FactoryRegistry& registry);
void RegisterProvider();

}  // namespace quillmar::provider::openai
