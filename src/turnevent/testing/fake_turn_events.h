// Turn events for the ledger tests: an event whose kind, tool, text and
// error a test sets, and the factory of the events that recovery appends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "turnevent/turn_event.h"

namespace quillmar::turnevent::fakes {

using Json = nlohmann::ordered_json;

class FakeEvent : public TurnEvent {
 public:
  explicit FakeEvent(std::string kind, Json tool = nullptr, std::string text = "")
      : Kind(std::move(kind)), Tool(std::move(tool)), Text(std::move(text)) {}
  void Stamp(std::string_view turn_id, uint64_t sequence, std::string_view status) override {
    TurnId = turn_id;
    Sequence = sequence;
    Status = status;
  }
  std::string KindName() const override { return Kind; }
  std::string ItemId() const override { return {}; }
  std::string AttemptId() const override { return {}; }
  std::string Source() const override { return "executor"; }
  std::string Outcome() const override { return OutcomeText; }
  bool IsStreamDelta() const override { return Kind == "text" || Kind == "reasoning"; }
  base::Result<Json> Wire() const override {
    Json wire{{"kind", Kind}, {"turnId", TurnId}, {"seq", Sequence}, {"status", Status}};
    if (!Text.empty()) wire["text"] = Text;
    if (!Tool.is_null()) wire["tool"] = Tool;
    if (!Error.empty()) wire["err"] = Error;
    return wire;
  }

  std::string Kind;
  Json Tool;
  std::string Text;
  std::string Error;
  std::string OutcomeText;
  std::string TurnId;
  uint64_t Sequence = 0;
  std::string Status;
};

class FakeFactory : public TurnEventFactory {
 public:
  std::unique_ptr<TurnEvent> ToolResult(const DispatchedTool& tool,
                                        std::string_view error_text) const override {
    auto e = std::make_unique<FakeEvent>(
        "tool_result", Json{{"id", tool.ID}, {"name", tool.Name}, {"readOnly", tool.ReadOnly}});
    e->Error = error_text;
    return e;
  }
  std::unique_ptr<TurnEvent> TurnDone(std::string_view error_text) const override {
    auto e = std::make_unique<FakeEvent>("turn_done");
    e->Error = error_text;
    return e;
  }
  std::unique_ptr<TurnEvent> TurnStatus(std::string_view) const override {
    return std::make_unique<FakeEvent>("turn_status");
  }
};

}  // namespace quillmar::turnevent::fakes
