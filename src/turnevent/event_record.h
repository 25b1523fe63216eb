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

class EventRecord : public TurnEvent {
 public:
  explicit EventRecord(event::Event event) : event_(std::move(event)) {}

  // Sets TurnId, Sequence and Status of the wrapped event.
  void Stamp(std::string_view turn_id, uint64_t sequence, std::string_view status) override;
  // Empty for an integer that names no kind.
  std::string KindName() const override;
  std::string ItemId() const override { return event_.ItemId; }
  std::string AttemptId() const override;
  std::string Source() const override { return event_.Source; }
  std::string Outcome() const override { return event_.Outcome; }
  bool IsStreamDelta() const override;
  // The wire form (eventwire::ToWire) with its keys in wire order.
  [[nodiscard]] base::Result<nlohmann::ordered_json> Wire() const override;

  // The event as stamped so far.
  const event::Event& Event() const { return event_; }

 private:
  event::Event event_;
};

class EventRecordFactory : public TurnEventFactory {
 public:
  std::unique_ptr<TurnEvent> ToolResult(const DispatchedTool& tool,
                                        std::string_view error_text) const override;
  std::unique_ptr<TurnEvent> TurnDone(std::string_view error_text) const override;
  std::unique_ptr<TurnEvent> TurnStatus(std::string_view status) const override;
};

}  // namespace quillmar::turnevent
