// Whether and how an assistant message's reasoning can go back to the
// provider with later requests. Some vendors insist on getting reasoning back
// (always, or for messages that called tools) and reject a history where it
// is missing or damaged; these rules decide per message and project a
// transcript prefix into a form the current provider accepts, converting,
// stripping or dropping reasoning. The agent turn loop applies them before
// every request and when recovering from a rejected replay; the Anthropic
// client projects what it sends; the Responses client keeps its items with
// the item operations below.
//
// Every probe treats an absent provider (nullptr) as one without any
// capability.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "provider/provider.h"
#include "transcript/message.h"
#include "transcript/message_list.h"

namespace quillmar::provider {

// Replay decisions.
inline constexpr std::string_view kReplayDirect = "direct";          // send as stored
inline constexpr std::string_view kReplayCompatible = "compatible";  // convert, or empty fallback
inline constexpr std::string_view kReplayRecover = "recover";  // the history must be recovered
inline constexpr std::string_view kReplayReject = "reject";    // must not be sent

// Replay formats a provider can declare.
inline constexpr std::string_view kReplayFormatChatCompletions = "chat-completions";
inline constexpr std::string_view kReplayFormatAnthropicThinking = "anthropic-thinking";
inline constexpr std::string_view kReplayFormatResponsesItems = "responses-items";

// ---- capability probes ----------------------------------------------------------

// The provider's ReasoningReplay capabilities (the empty record without a
// provider).
ReasoningReplayCapabilities ReplayCapabilities(const Provider* provider);
// Whether this assistant message's reasoning must go back: the provider's
// AssistantReasoningReplayPolicy when it has one, else a required round trip
// for every message, or for messages with tool calls when tool-call
// reasoning is required.
bool RequiresAssistantReasoningReplay(const Provider* provider, const transcript::Message& message);
// The provider's AllowsEmptyReasoningFallback answer.
bool AllowsEmptyReasoningFallback(const Provider* provider);
// The provider's own replayable form of an assistant message whose
// reasoning is finished and in an acceptable state; nullopt when the
// provider has no ReasoningReplayConverter or it finds no form.
std::optional<transcript::Message> CompatibleReplayMessage(const Provider* provider,
                                                           const transcript::Message& message);

// ---- decisions ------------------------------------------------------------------

// Whether the stored reasoning can be replayed in the provider's format.
bool HasReplayableReasoning(const Provider* provider, const transcript::Message& message);
// One of the Replay* decisions. complete says the message came from a stream
// that ended normally.
std::string_view DecideReasoningReplay(const Provider* provider, bool complete,
                                       const transcript::Message& message);
// True when the decision for a complete message is direct or compatible.
bool CanReplayAssistantMessage(const Provider* provider, const transcript::Message& message);

// ---- projections ----------------------------------------------------------------
// Each returns the input itself when nothing changed (changed() false), else
// a new list. The input is never modified and must outlive the result.

// Replaces each of the first n messages that the provider can convert
// (CompatibleReplayMessage) by its converted form. n is clamped to the list.
transcript::MessageList ProjectCompatibleReplay(const Provider* provider,
                                                const std::vector<transcript::Message>& messages,
                                                int64_t n);
// Makes the whole list acceptable: converts what can be converted; an
// assistant message whose reasoning is required but can be sent neither as
// stored nor compatibly loses its reasoning, tool calls, Responses items and
// searches (or is left out when it has no text), together with the tool
// results that directly follow it.
transcript::MessageList ProjectReplaySafeMessages(const Provider* provider,
                                                  const std::vector<transcript::Message>& messages);
// Drops all reasoning of the assistant messages (their state becomes
// "incomplete") and then makes messages whose provider still requires
// reasoning plain text, or drops them with their tool results.
transcript::MessageList ProjectReasoningStrippedMessages(
    const Provider* provider, const std::vector<transcript::Message>& messages);
// The same for the first n messages; the input itself when n is negative or
// larger than the list.
transcript::MessageList ProjectReasoningStrippedMessagesPrefix(
    const Provider* provider, const std::vector<transcript::Message>& messages, int64_t n);

// ---- Responses items ------------------------------------------------------------

// True for a finished "reasoning" item that carries encrypted content, or
// content or a summary (any value but null). False when the item does not
// decode as a JSON object.
bool IsReplayableResponsesReasoning(std::string_view item);
// Replaces the first item with the same non-empty "id" by item, else
// appends item.
std::vector<transcript::RawJson> UpsertResponsesItem(std::vector<transcript::RawJson> items,
                                                     const transcript::RawJson& item);
// The items whose "type" is not "reasoning", in order; items that do not
// decode stay.
std::vector<transcript::RawJson> WithoutResponsesReasoning(
    const std::vector<transcript::RawJson>& items);

}  // namespace quillmar::provider
