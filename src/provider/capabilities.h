// Probes of the optional capability interfaces of a provider, with the
// fixed answers for providers that lack them. An absent provider (nullptr)
// answers false or empty and nothing is called.
#pragma once

#include <string>
#include <string_view>

#include "provider/provider.h"

namespace quillmar::provider {

// The provider's ToolCallReasoningPolicy answer; false without one.
bool RequiresToolCallReasoning(const Provider* provider);
// The provider's ReasoningRoundTripPolicy answer; false without one.
bool RequiresReasoningRoundTrip(const Provider* provider);
// The MissingToolCallReasoningWarningPolicy answer, else RequiresToolCallReasoning.
bool WarnOnMissingToolCallReasoning(const Provider* provider);
// 64 lower-case hex digits of SHA-256 identifying the provider, so that the
// missing-reasoning warning shows once per provider (it also scopes protocol
// recovery records): over the trimmed warning identity when the provider
// has a non-blank one, else over its implementation type name, one NUL byte
// and its trimmed name. "" for an absent provider.
std::string MissingToolCallReasoningWarningFingerprint(const Provider* provider);

// The window and output-limit policy of a provider.
ContextBudgetPolicy ResolveContextBudgetPolicy(const Provider* provider);
// Default output budget: 16,384 without reasoning; with it 65,536 for the
// efforts "high" and "max" (trimmed, any case), else 32,768.
int64_t AutoOutputBudget(bool reasoning, std::string_view effort);

// The name under which the implementation type of provider is known.
std::string ImplementationTypeName(const Provider& provider);

}  // namespace quillmar::provider
