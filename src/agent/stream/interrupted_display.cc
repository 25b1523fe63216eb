#include "agent/stream/interrupted_display.h"

#include <set>
#include <string>

#include "base/text.h"

namespace quillmar::agent::stream {
namespace {

constexpr std::string_view kLocalOnlyName = "__quillmar_local_only__";

}  // namespace

transcript::Message InterruptedDisplayMessage(std::string_view text, std::string_view reasoning,
                                              std::span<const transcript::ToolCall> calls,
                                              bool pending, int64_t work_duration_ms) {
  transcript::Message message;
  message.Role = transcript::kRoleTool;
  message.ToolCallId = kLocalOnlyName;
  message.Name = kLocalOnlyName;
  message.LocalOnly = true;
  message.Content = text;
  message.ReasoningContent = reasoning;
  message.WorkDurationMs = work_duration_ms;

  transcript::InterruptedTurnRecovery recovery;
  recovery.Pending = pending ? 1 : 0;
  std::set<std::string, std::less<>> seen;
  for (const transcript::ToolCall& call : calls) {
    const std::string name(base::TrimSpace(call.Name));
    std::string key = call.Id;
    key.push_back('\0');
    key += name;
    if (!seen.insert(std::move(key)).second) continue;
    transcript::ToolCall kept;
    kept.Id = call.Id;
    kept.Name = name;
    message.ToolCalls.push_back(std::move(kept));
    if (name.empty()) continue;
    recovery.InterruptedTools.push_back(name);
    transcript::InterruptedToolSummary summary;
    summary.Id = call.Id;
    summary.Name = name;
    recovery.NotStartedTools.push_back(std::move(summary));
  }
  recovery.DroppedPartialText = !base::TrimSpace(text).empty();
  recovery.DroppedPartialReasoning = !base::TrimSpace(reasoning).empty();
  message.InterruptedTurn = std::move(recovery);
  return message;
}

void RecordInterruptedDisplay(session::Session& session, std::string_view text,
                              std::string_view reasoning,
                              std::span<const transcript::ToolCall> calls, bool pending,
                              int64_t work_duration_ms) {
  session.Add(InterruptedDisplayMessage(text, reasoning, calls, pending, work_duration_ms));
}

}  // namespace quillmar::agent::stream
