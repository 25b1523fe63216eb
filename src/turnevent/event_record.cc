#include "turnevent/event_record.h"

#include "base/error.h"
#include "eventwire/kind_names.h"
#include "eventwire/to_wire.h"
#include "eventwire/wire_json.h"

namespace quillmar::turnevent {

void EventRecord::Stamp(std::string_view turn_id, uint64_t sequence, std::string_view status) {
  event_.TurnId = std::string(turn_id);
  event_.Sequence = sequence;
  event_.Status = std::string(status);
}

std::string EventRecord::KindName() const {
  return std::string(eventwire::KindName(event_.Kind).value_or(""));
}

std::string EventRecord::AttemptId() const {
  if (event_.Kind == event::Kind::kStreamAttempt) return event_.StreamAttempt.ID;
  return event_.Tool.AttemptId;
}

bool EventRecord::IsStreamDelta() const {
  return event_.Kind == event::Kind::kText || event_.Kind == event::Kind::kReasoning;
}

base::Result<nlohmann::ordered_json> EventRecord::Wire() const {
  // Encoded by the wire form's own writer, so the ledger stores exactly what
  // front ends read, then parsed back keeping the key order.
  base::Result<std::string> text = eventwire::MarshalEvent(eventwire::ToWire(event_));
  if (!text) return base::Fail(text.error());
  try {
    return nlohmann::ordered_json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("wire event: {}", e.what()));
  }
}

std::unique_ptr<TurnEvent> EventRecordFactory::ToolResult(const DispatchedTool& tool,
                                                          std::string_view error_text) const {
  event::Event e;
  e.Kind = event::Kind::kToolResult;
  e.Tool.ID = tool.ID;
  e.Tool.Name = tool.Name;
  e.Tool.ResolvedName = tool.ResolvedName;
  e.Tool.CapabilityId = tool.CapabilityId;
  e.Tool.ReadOnly = tool.ReadOnly;
  e.Tool.Truncated = tool.Truncated;
  e.Tool.ParentId = tool.ParentId;
  e.Tool.Err = std::string(error_text);
  return std::make_unique<EventRecord>(std::move(e));
}

std::unique_ptr<TurnEvent> EventRecordFactory::TurnDone(std::string_view error_text) const {
  event::Event e;
  e.Kind = event::Kind::kTurnDone;
  e.Err = base::New(std::string(error_text));
  return std::make_unique<EventRecord>(std::move(e));
}

std::unique_ptr<TurnEvent> EventRecordFactory::TurnStatus(std::string_view status) const {
  event::Event e;
  e.Kind = event::Kind::kTurnStatus;
  e.Status = std::string(status);
  return std::make_unique<EventRecord>(std::move(e));
}

}  // namespace quillmar::turnevent
