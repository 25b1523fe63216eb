#include "agent/textsink/nested_sink.h"

namespace quillmar::agent::textsink {

NestedSink::NestedSink(std::string parent_id, std::shared_ptr<event::Sink> parent)
    : event::AuditForwarder(std::move(parent)), parent_id_(std::move(parent_id)) {}

void NestedSink::Emit(const event::Event& event) {
  if (Inner == nullptr) return;
  switch (event.Kind) {
    case event::Kind::kToolDispatch:
    case event::Kind::kToolResult:
    case event::Kind::kToolProgress:
    case event::Kind::kToolResultPreview: {
      // A copy: other sub-agents may emit through the same parent at once.
      event::Event forwarded = event;
      forwarded.Tool.ParentId = parent_id_;
      forwarded.Tool.ID = parent_id_ + "/" + event.Tool.ID;
      Inner->Emit(forwarded);
      return;
    }
    case event::Kind::kUsage: {
      event::Event forwarded = event;
      if (forwarded.UsageSource.empty()) forwarded.UsageSource = "subagent";
      Inner->Emit(forwarded);
      return;
    }
    default:
      // The child's text, reasoning, notices and turn events stay its own.
      return;
  }
}

std::shared_ptr<event::Sink> NewNestedSink(std::string parent_id,
                                           std::shared_ptr<event::Sink> parent) {
  if (parent == nullptr) return event::NoopSink();
  return std::make_shared<NestedSink>(std::move(parent_id), std::move(parent));
}

}  // namespace quillmar::agent::textsink
