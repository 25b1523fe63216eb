#include "eventwire/kind_names.h"

#include "eventwire/wire_json.h"

namespace quillmar::eventwire {

const std::array<std::string_view, event::kKindCount>& KindNames() {
  static constexpr std::array<std::string_view, event::kKindCount> kNames = {
      "turn_started",         // 0
      "reasoning",            // 1
      "text",                 // 2
      "message",              // 3
      "tool_dispatch",        // 4
      "tool_result",          // 5
      "usage",                // 6
      "notice",               // 7
      "phase",                // 8
      "approval_request",     // 9
      "ask_request",          // 10
      "turn_done",            // 11
      "compaction_started",   // 12
      "compaction_done",      // 13
      "tool_progress",        // 14
      "mcp_surface_ready",    // 15
      "retrying",             // 16
      "steer",                // 17
      "guardian_assessment",  // 18
      "extension_surface",    // 19
      "extension_status",     // 20
      "stream_attempt",       // 21
      "context_maintenance",  // 22
      "workspace_changed",    // 23
      "turn_phase",           // 24
      "completion_summary",   // 25
      "tool_result_preview",  // 26
      "turn_status",          // 27
      "prompt_answered",      // 28
      "mcp_interaction",      // 29
      "session_changed",      // 30
  };
  return kNames;
}

std::optional<std::string_view> KindName(event::Kind kind) {
  const int index = static_cast<int>(kind);
  if (index < 0 || index >= event::kKindCount) return std::nullopt;
  return KindNames()[index];
}

bool WireKindIsRecoverable(std::string_view kind) {
  return kind == "text" || kind == "reasoning" || kind == "tool_progress" ||
         kind == "stream_attempt";
}

bool EventMustReachMirror(const Event& event) {
  if (event.Kind == "turn_done" || event.Kind == "session_changed") return true;
  if (event.Kind != "notice") return false;
  return event.Code == "session_reclaimed" || event.Code == "session_taken_over" ||
         event.Code == "background_job_finished" || event.Code == "session_reclaim_requested";
}

bool FrameMustReachMirror(std::string_view frame) {
  base::Result<Event> event = UnmarshalEvent(frame);
  return event && EventMustReachMirror(*event);
}

}  // namespace quillmar::eventwire
