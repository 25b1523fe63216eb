// The provider contract: every model backend is a Provider (a name and one
// streaming call), chosen per session through a Resolver. Backends differ in
// small ways, each a one-method capability interface that callers probe with
// the functions of capabilities.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/result.h"
#include "provider/chunk.h"
#include "provider/message.h"
#include "provider/model_info.h"
#include "provider/request.h"
#include "provider/settings.h"

namespace quillmar::provider {

// A model backend.
//
// Stream builds the vendor request, sends it (with the retries of
// SendWithRetry) and returns only once the vendor has accepted it; before
// that every failure is returned as a typed failure and no channel. After
// it, exactly one producer task sends chunks in the order their content
// arrived and ends with one ChunkDone (after any usage chunks), or one
// ChunkError (only Responses-item chunks may follow it), or nothing when
// ctx ended. Every send waits for the consumer or the end of ctx, so a
// cancelled consumer never leaves the producer blocked; the producer closes
// the channel exactly once, after its last send. Consumers read until the
// channel is closed. Stream may be called again for another request.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string Name() const = 0;
  [[nodiscard]] virtual base::Result<base::Channel<Chunk>> Stream(const base::Context& ctx,
                                                                  const Request& request) = 0;
};

using ProviderPtr = std::shared_ptr<Provider>;

// Lists selectable models and returns the provider for a selection.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::vector<Descriptor> Catalog() const = 0;
  [[nodiscard]] virtual base::Result<ProviderPtr> Resolve(const Selection& selection) const = 0;
};

// What a factory receives.
struct Config {
  std::string Name;  // the configured provider's name
  std::string BaseURL;
  std::string Model;   // the vendor's model id
  std::string APIKey;  // may be empty
  provider::Settings Settings;
  std::optional<provider::ModelInfo> ModelInfo;
};

// ---- context budget and replay records ----------------------------------------

struct ContextBudgetPolicy {
  ContextWindowMode WindowMode = ContextWindowMode::Unknown;
  int64_t AutoOutputTokens = 0;  // the output budget the program picks by itself
  int64_t MaxOutputTokens = 0;   // the largest output budget allowed
  OutputLimitMode LimitMode = OutputLimitMode::OmitWhenSafe;

  bool operator==(const ContextBudgetPolicy&) const = default;
};

struct ReasoningReplayCapabilities {
  std::string Format;  // "chat-completions", "anthropic-thinking" or "responses-items"
  bool RequireSignature = false;
  std::string EmptyFallback;  // "empty-field" or empty

  bool operator==(const ReasoningReplayCapabilities&) const = default;
};

// Which replayed parts of the history count as input against a shared window.
struct SharedWindowInputPolicy {
  bool ReplaysOrdinaryReasoning = false;
  bool ReplaysResponsesItems = false;

  bool operator==(const SharedWindowInputPolicy&) const = default;
};

// Kept by the Anthropic and Responses clients.
struct SearchPolicy {
  bool NativeEnabled = false;  // the vendor's server-side web search
  bool ClientEnabled = false;  // the program's own web-search tool

  bool operator==(const SearchPolicy&) const = default;
};

// ---- optional capability interfaces (one method each) ---------------------------

class AssistantReasoningReplayPolicy {
 public:
  virtual ~AssistantReasoningReplayPolicy() = default;
  virtual bool RequiresAssistantReasoningReplay(const Message& message) const = 0;
};

class ContextBudgetPolicyProvider {
 public:
  virtual ~ContextBudgetPolicyProvider() = default;
  virtual provider::ContextBudgetPolicy ContextBudgetPolicy() const = 0;
};

class EmptyReasoningFallbackPolicy {
 public:
  virtual ~EmptyReasoningFallbackPolicy() = default;
  virtual bool AllowsEmptyReasoningFallback() const = 0;
};

class MissingToolCallReasoningWarningIdentityPolicy {
 public:
  virtual ~MissingToolCallReasoningWarningIdentityPolicy() = default;
  virtual std::string MissingToolCallReasoningWarningIdentity() const = 0;
};

class MissingToolCallReasoningWarningPolicy {
 public:
  virtual ~MissingToolCallReasoningWarningPolicy() = default;
  virtual bool WarnOnMissingToolCallReasoning() const = 0;
};

class ModelInfoProvider {
 public:
  virtual ~ModelInfoProvider() = default;
  virtual provider::ModelInfo ModelInfo() const = 0;
};

class OutputBudgetProvider {
 public:
  virtual ~OutputBudgetProvider() = default;
  virtual int64_t OutputBudget() const = 0;
};

class ReasoningCapabilitiesProvider {
 public:
  virtual ~ReasoningCapabilitiesProvider() = default;
  virtual provider::ReasoningReplayCapabilities ReasoningReplayCapabilities() const = 0;
};

class ReasoningReplayConverter {
 public:
  virtual ~ReasoningReplayConverter() = default;
  // A form of the message this vendor can replay; nullopt when there is none.
  virtual std::optional<Message> ConvertReasoningReplay(const Message& message) const = 0;
};

class ReasoningRoundTripPolicy {
 public:
  virtual ~ReasoningRoundTripPolicy() = default;
  virtual bool RequiresReasoningRoundTrip() const = 0;
};

class SharedWindowInputPolicyProvider {
 public:
  virtual ~SharedWindowInputPolicyProvider() = default;
  virtual provider::SharedWindowInputPolicy SharedWindowInputPolicy() const = 0;
};

class SharedWindowOutputProvider {
 public:
  virtual ~SharedWindowOutputProvider() = default;
  virtual bool SharesContextWindow() const = 0;
};

class ToolCallReasoningPolicy {
 public:
  virtual ~ToolCallReasoningPolicy() = default;
  virtual bool RequiresToolCallReasoning() const = 0;
};

class ToolSupportProvider {
 public:
  virtual ~ToolSupportProvider() = default;
  virtual bool SupportsTools() const = 0;
};

class NativeToolSearchProvider {
 public:
  virtual ~NativeToolSearchProvider() = default;
  virtual bool NativeToolSearchAvailable() const = 0;
};

}  // namespace quillmar::provider
