// The turn-event ledger's view of the run's own event record: EventRecord
// wraps an event::Event and gives the ledger its stamps, envelope facts and
// wire form; EventRecordFactory makes the events the ledger appends when it
// closes what a previous process left open. The session controller appends
// EventRecords; the ledger itself only knows the TurnEvent interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "event/event.h"
#include "turnevent/turn_event.h"

namespace quillmar::turnevent {

// A TurnEvent over an event::Event.
class EventRecord : public TurnEvent {
 public:
  explicit EventRecord(event::Event event) : event_(std::move(event)) {}

  // Sets TurnId, Sequence and Status of the wrapped event.
  void Stamp(std::string_view turn_id, uint64_t sequence, std::string_view status) override;
  // Empty for an integer that names no kind.
  std::string KindName() const override;
  // The event's own ItemId, Source and Outcome.
  std::string ItemId() const override { return event_.ItemId; }
  std::string Source() const override { return event_.Source; }
  std::string Outcome() const override { return event_.Outcome; }
  // The stream attempt's ID for kStreamAttempt, else Tool.AttemptId.
  std::string AttemptId() const override;
  // kText and kReasoning events.
  bool IsStreamDelta() const override;
  // The wire form (eventwire::ToWire) with its keys in wire order.
  [[nodiscard]] base::Result<nlohmann::ordered_json> Wire() const override;

  // The event as stamped so far.
  const event::Event& Event() const { return event_; }

 private:
  event::Event event_;
};

// Makes the ledger's closing events as EventRecords.
class EventRecordFactory : public TurnEventFactory {
 public:
  // A kToolResult carrying the tool's identity and flags, Tool.Err set to
  // error_text.
  std::unique_ptr<TurnEvent> ToolResult(const DispatchedTool& tool,
                                        std::string_view error_text) const override;
  // A kTurnDone whose Err reads error_text.
  std::unique_ptr<TurnEvent> TurnDone(std::string_view error_text) const override;
  // A kTurnStatus with Status set.
  std::unique_ptr<TurnEvent> TurnStatus(std::string_view status) const override;
};

}  // namespace quillmar::turnevent
