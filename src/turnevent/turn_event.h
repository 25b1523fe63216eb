// What the turn-event ledger needs of an event, so that it stays independent
// of the event record's own package: the session wires an adapter over its
// event type. A factory makes the events the ledger appends by itself when it
// closes what a previous process left open.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillmar::turnevent {

class TurnEvent {
 public:
  virtual ~TurnEvent() = default;
  // Sets the turn id, sequence and status the ledger gave the event.
  virtual void Stamp(std::string_view turn_id, uint64_t sequence, std::string_view status) = 0;
  // The wire name of the event's kind ("tool_dispatch").
  virtual std::string KindName() const = 0;
  virtual std::string ItemId() const = 0;
  // The stream attempt's id for a stream-attempt event, else the attempt id
  // of the event's tool.
  virtual std::string AttemptId() const = 0;
  virtual std::string Source() const = 0;
  // Why a turn ended short; recorded in the terminal summary.
  virtual std::string Outcome() const = 0;
  // Reasoning and text deltas.
  virtual bool IsStreamDelta() const = 0;
  // The event's wire form as an object, keys in their wire order.
  [[nodiscard]] virtual base::Result<nlohmann::ordered_json> Wire() const = 0;
};

// A tool call that was dispatched and never answered, as read from the
// dispatch record's wire event.
struct DispatchedTool {
  std::string ID;
  std::string Name;
  std::string ResolvedName;
  std::string CapabilityId;
  bool ReadOnly = false;
  bool Truncated = false;
  std::string ParentId;
};

class TurnEventFactory {
 public:
  virtual ~TurnEventFactory() = default;
  // A "tool_result" for the tool, failed with error_text.
  virtual std::unique_ptr<TurnEvent> ToolResult(const DispatchedTool& tool,
                                                std::string_view error_text) const = 0;
  // A "turn_done" that failed with error_text.
  virtual std::unique_ptr<TurnEvent> TurnDone(std::string_view error_text) const = 0;
  // A "turn_status" event with the given status.
  virtual std::unique_ptr<TurnEvent> TurnStatus(std::string_view status) const = 0;
};

}  // namespace quillmar::turnevent
