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

bool RequiresToolCallReasoning(const Settings& s);
bool GlmThinkingEnabled(const Settings& s);
bool AllowsEmptyReasoningFallback(const Settings& s);
bool RequiresReasoningRoundTrip(const Settings& s);
bool WarnOnMissingToolCallReasoning(const Settings& s);
std::string MissingToolCallReasoningWarningIdentity(const Settings& s);
provider::ReasoningReplayCapabilities ReplayCapabilities(const Settings& s);
bool RequiresAssistantReasoningReplay(const Settings& s, const transcript::Message& message);

}  // namespace quillmar::provider::openai::detail
