// Native tool search: large tool sets offered lazily, the vendor loading a
// deferred schema only when the model asks for it; and the first-party host
// tests that decide where vendor-only request fields may be sent. The agent
// calls the first two when it builds a sampling request; the Messages and
// Responses clients call the host tests.
#pragma once

#include <string_view>
#include <vector>

#include "provider/provider.h"

namespace quillmar::provider {

// The process-wide switch, off at start. Nothing in the program turns it on
// yet, so native tool search is never applied; tests flip it.
void SetNativeToolSearchSwitch(bool on);
bool NativeToolSearchSwitch();

// True only with the switch on and a provider whose capabilities say
// NativeToolSearchAvailable.
bool NativeToolSearchEnabled(const Provider* provider);

// With native tool search off for the provider, or no deferred schemas, the
// tools as given (moved through, not copied); otherwise the tools followed by each deferred schema
// whose name is new (first of a name wins), marked Deferred.
std::vector<ToolSchema> ApplyNativeToolSearch(std::vector<ToolSchema> tools,
                                              const std::vector<ToolSchema>& deferred,
                                              const Provider* provider);

// The URL's host is the vendor's API host or under the vendor's domain.
bool IsFirstPartyOpenAi(std::string_view url);
bool IsFirstPartyAnthropic(std::string_view url);

}  // namespace quillmar::provider
