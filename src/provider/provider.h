// The provider contract: every model backend is a Provider (a name and one
// streaming call), chosen per session through a Resolver. Backends differ in
// small ways: each says so in one Capabilities value, which callers read
// through the probes of capabilities.h and reasoning_replay.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/result.h"
#include "provider/budget_modes.h"
#include "provider/request.h"
#include "provider/settings.h"
#include "transcript/chunk.h"
#include "transcript/message.h"
#include "transcript/model_info.h"

namespace quillmar::provider {

// ---- what a provider can do ---------------------------------------------------

struct ContextBudgetPolicy {
  ContextWindowMode WindowMode = ContextWindowMode::kUnknown;
  int64_t AutoOutputTokens = 0;  // the output budget the program picks by itself
  int64_t MaxOutputTokens = 0;   // the largest output budget allowed
  OutputLimitMode LimitMode = OutputLimitMode::kOmitWhenSafe;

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

// What a provider can do and asks of the code that drives it, in one value.
// The defaults describe a provider with no special needs. An empty optional
// means the provider does not say, and the probe that reads the field falls
// back to its own rule.
struct Capabilities {
  // The model served, with its catalog facts.
  std::optional<transcript::ModelInfo> ModelInfo;
  // Reasoning must go back with the messages that called tools, or with
  // every assistant message.
  bool RequiresToolCallReasoning = false;
  bool RequiresReasoningRoundTrip = false;
  // Whether a tool-calling message without reasoning is worth a warning;
  // unset: RequiresToolCallReasoning.
  std::optional<bool> WarnOnMissingToolCallReasoning;
  // Scopes that warning and protocol recovery records; blank: the
  // implementation type and name (MissingToolCallReasoningWarningFingerprint).
  std::string MissingToolCallReasoningWarningIdentity;
  // The window and output-limit policy; unset: derived from the two below.
  std::optional<provider::ContextBudgetPolicy> ContextBudgetPolicy;
  bool SharesContextWindow = false;
  int64_t OutputBudget = 0;  // zero: none of its own
  std::optional<provider::SharedWindowInputPolicy> SharedWindowInputPolicy;
  provider::ReasoningReplayCapabilities ReasoningReplay;
  bool AllowsEmptyReasoningFallback = false;
  bool NativeToolSearchAvailable = false;
  std::optional<bool> SupportsTools;
};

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
  // The configured provider's name, for messages and logs.
  virtual std::string Name() const = 0;
  // Starts streaming the reply to request, as stated above.
  [[nodiscard]] virtual base::Result<base::Channel<transcript::Chunk>> Stream(
      const base::Context& ctx, const Request& request) = 0;
  // What the provider can do; asked at every probe, so an answer may follow
  // the provider's state. The default: nothing special.
  virtual provider::Capabilities Capabilities() const { return {}; }
};

using ProviderPtr = std::shared_ptr<Provider>;

// Lists selectable models and returns the provider for a selection.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The models that may be selected.
  virtual std::vector<transcript::Descriptor> Catalog() const = 0;
  // The provider serving selection, or why there is none.
  [[nodiscard]] virtual base::Result<ProviderPtr> Resolve(
      const transcript::Selection& selection) const = 0;
};

// What a factory receives.
struct Config {
  std::string Name;  // the configured provider's name
  std::string BaseUrl;
  std::string Model;   // the vendor's model id
  std::string ApiKey;  // may be empty
  provider::Settings Settings;
  std::optional<transcript::ModelInfo> ModelInfo;
};

// ---- per-message reasoning decisions ---------------------------------------------
// These answer for one message, so they stay interfaces of their own that
// reasoning_replay.h probes, rather than fields of Capabilities.

class AssistantReasoningReplayPolicy {
 public:
  virtual ~AssistantReasoningReplayPolicy() = default;
  // Whether message, an assistant turn, must be sent back with its reasoning.
  virtual bool RequiresAssistantReasoningReplay(const transcript::Message& message) const = 0;
};

class ReasoningReplayConverter {
 public:
  virtual ~ReasoningReplayConverter() = default;
  // A form of the message this vendor can replay; nullopt when there is none.
  virtual std::optional<transcript::Message> ConvertReasoningReplay(
      const transcript::Message& message) const = 0;
};

}  // namespace quillmar::provider
