// ToWire: the single conversion from the in-memory Event to its wire form,
// carrying the fields common to every kind and only the fields of the
// event's kind. Usage that still lacks a cost quote is priced here without
// a quote context.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "event/event.h"
#include "eventwire/wire_event.h"

namespace quillmar::eventwire {

Event ToWire(const event::Event& event);

// The pieces of ToWire, for callers that convert one record.
Guardian ToWireGuardian(const event::GuardianResult& result);
// "required" is true unless the question is marked Optional; its Required
// flag is not consulted.
Ask ToWireAsk(std::string_view id, const std::vector<event::AskQuestion>& questions);
bool AskQuestionRequired(const event::AskQuestion& question);
std::optional<CacheDiagnostics> ToWireCacheDiagnostics(
    const std::optional<event::CacheDiagnostics>& diagnostics);
std::optional<ExtensionSurface> ToWireExtensionSurface(
    const std::optional<event::ExtensionSurfacePayload>& payload);
DecisionReceipt ToWireDecisionReceipt(const transcript::DecisionReceipt& receipt);
MCPInteraction ToWireMCPInteraction(const event::MCPInteraction& interaction);
// Citations whose id, source and note are all empty are left out.
std::vector<MemoryCitation> ToWireMemoryCitations(
    const std::vector<transcript::MemoryCitation>& citations);

}  // namespace quillmar::eventwire
