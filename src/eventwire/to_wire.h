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

// The wire form of an event.
Event ToWire(const event::Event& event);

// The pieces of ToWire, for callers that convert one record.
// The guardian's verdict; its usage is priced like a usage event's when pricing is known.
Guardian ToWireGuardian(const event::GuardianResult& result);
// "required" is true unless the question is marked Optional; its Required
// flag is not consulted.
Ask ToWireAsk(std::string_view id, const std::vector<event::AskQuestion>& questions);
// Whether the wire form marks the question required.
bool AskQuestionRequired(const event::AskQuestion& question);
// The prompt-cache facts as the wire form carries them; nullopt stays nullopt.
std::optional<CacheDiagnostics> ToWireCacheDiagnostics(
    const std::optional<event::CacheDiagnostics>& diagnostics);
// The extension surface with its one view; nullopt stays nullopt.
std::optional<ExtensionSurface> ToWireExtensionSurface(
    const std::optional<event::ExtensionSurfacePayload>& payload);
// The decision receipt's id, kind, tool, subject and outcome.
DecisionReceipt ToWireDecisionReceipt(const transcript::DecisionReceipt& receipt);
// The MCP request as it is; the wire form holds the same record.
McpInteraction ToWireMcpInteraction(const event::McpInteraction& interaction);
// Citations whose id, source and note are all empty are left out.
std::vector<MemoryCitation> ToWireMemoryCitations(
    const std::vector<transcript::MemoryCitation>& citations);

}  // namespace quillmar::eventwire
