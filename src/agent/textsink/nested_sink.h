// The sink a sub-agent run emits into: its tool and usage events reach the
// parent's sink under the parent's call, everything else of the child (text,
// reasoning, notices, turn events) stays out of the parent's view. Audit
// records pass through unchanged.
#pragma once

#include <memory>
#include <string>

#include "event/audit_forwarder.h"
#include "event/sink.h"

namespace quillmar::agent::textsink {

class NestedSink : public event::Sink, public event::AuditForwarder {
 public:
  // parent_id: the parent's tool call that runs the sub-agent.
  NestedSink(std::string parent_id, std::shared_ptr<event::Sink> parent);

  // Tool events get ParentId = parent_id and the id "<parent_id>/<id>";
  // usage events without a usage source get "subagent"; the rest is dropped.
  void Emit(const event::Event& event) override;

 private:
  std::string parent_id_;
};

// A NestedSink over parent; the discarding sink when parent is null.
std::shared_ptr<event::Sink> NewNestedSink(std::string parent_id,
                                           std::shared_ptr<event::Sink> parent);

}  // namespace quillmar::agent::textsink
