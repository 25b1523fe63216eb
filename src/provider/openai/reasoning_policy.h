// What the chat client's vendors expect back of earlier reasoning: DeepSeek
// in thinking mode the reasoning of turns that called tools, Zhipu GLM and
// Kimi K3 reasoning on every turn, others nothing. Internal; the client's
// capability answers and the request encoder both use these.
#pragma once

#include <string>

#include "provider/openai/settings.h"
#include "provider/provider.h"
#include "transcript/message.h"

namespace quillmar::provider::openai::detail {

// Whether assistant tool calls must carry their reasoning back: DeepSeek, or
// thinking turned on explicitly (outside Zhipu and Kimi K3), unless thinking
// is turned off.
bool RequiresToolCallReasoning(const Settings& s);
// Whether a Zhipu GLM model thinks: its thinking type (or, when unset, its
// effort) is anything but "disabled".
bool GlmThinkingEnabled(const Settings& s);
// Whether a missing reasoning text may be replayed as an empty field.
bool AllowsEmptyReasoningFallback(const Settings& s);
// Whether the vendor wants every reasoning text sent back (Kimi K3, thinking GLM).
bool RequiresReasoningRoundTrip(const Settings& s);
// Whether a tool call without reasoning deserves a warning: the reasoning is
// required and the model is one known to send it.
bool WarnOnMissingToolCallReasoning(const Settings& s);
// The key under which that warning is given once per configuration.
std::string MissingToolCallReasoningWarningIdentity(const Settings& s);
// How reasoning is replayed to a chat-completions endpoint.
provider::ReasoningReplayCapabilities ReplayCapabilities(const Settings& s);
// Whether an assistant message must be replayed with its reasoning.
bool RequiresAssistantReasoningReplay(const Settings& s, const transcript::Message& message);

}  // namespace quillmar::provider::openai::detail
