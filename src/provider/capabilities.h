// Probes of a provider's Capabilities value, with the fixed answers for
// providers that do not say. An absent provider (nullptr) answers false or
// empty and nothing is called.
#pragma once

#include <string>
#include <string_view>

#include "provider/provider.h"

namespace quillmar::provider {

// The provider's RequiresToolCallReasoning answer.
bool RequiresToolCallReasoning(const Provider* provider);
// The provider's RequiresReasoningRoundTrip answer.
bool RequiresReasoningRoundTrip(const Provider* provider);
// The provider's WarnOnMissingToolCallReasoning answer when it gives one,
// else RequiresToolCallReasoning.
bool WarnOnMissingToolCallReasoning(const Provider* provider);
// 64 lower-case hex digits of SHA-256 identifying the provider, so that the
// missing-reasoning warning shows once per provider (it also scopes protocol
// recovery records): over the trimmed warning identity when the provider
// has a non-blank one, else over its implementation type name, one NUL byte
// and its trimmed name. "" for an absent provider.
std::string MissingToolCallReasoningWarningFingerprint(const Provider* provider);

// The window and output-limit policy of a provider: its own when it gives
// one; else a shared window when it shares one, and a positive output budget
// as both the automatic and the largest budget, the limit always sent in a
// shared window and omitted when safe otherwise.
ContextBudgetPolicy ResolveContextBudgetPolicy(const Provider* provider);
// Default output budget: 16,384 without reasoning; with it 65,536 for the
// efforts "high" and "max" (trimmed, any case), else 32,768.
int64_t AutoOutputBudget(bool reasoning, std::string_view effort);

// The name under which the implementation type of provider is known.
std::string ImplementationTypeName(const Provider& provider);

}  // namespace quillmar::provider
