#include "provider/transcript_projection.h"

#include <algorithm>

namespace quillmar::provider {
namespace {

bool HasSourcesStatus(const transcript::Message& message) {
  return std::any_of(
      message.ServerSearch.begin(), message.ServerSearch.end(),
      [](const transcript::ServerSearchCall& call) { return !call.SourcesStatus.empty(); });
}

bool HasWriteIntents(const transcript::Message& message) {
  return std::any_of(message.ToolCalls.begin(), message.ToolCalls.end(),
                     [](const transcript::ToolCall& call) { return !call.WriteIntents.empty(); });
}

bool NeedsProjection(const transcript::Message& m, bool keep_tool_facts, bool keep_origin) {
  if (m.LocalOnly || !m.ProtocolRecovery.empty() || HasSourcesStatus(m)) return true;
  if (!m.RawContent.empty() || !m.ProviderContent.empty()) return true;
  if (m.DecisionReceipt || !m.DecisionReceipts.empty() || m.VisionSummary || m.McpApp) return true;
  if (!keep_origin && !m.Origin.empty()) return true;
  if (!keep_tool_facts && (HasWriteIntents(m) || m.ToolExecution || !m.ToolRunState.empty())) {
    return true;
  }
  return false;
}

transcript::Message Project(const transcript::Message& source, bool keep_tool_facts,
                            bool keep_origin) {
  transcript::Message m = source;
  if (!m.ProviderContent.empty()) {
    m.Content = std::move(m.ProviderContent);
    m.ProviderContent.clear();
  }
  m.RawContent.clear();
  m.ProtocolRecovery.clear();
  if (!keep_origin) m.Origin.clear();
  m.DecisionReceipt.reset();
  m.DecisionReceipts.clear();
  m.McpApp.reset();
  m.VisionSummary.reset();
  if (!keep_tool_facts) {
    for (transcript::ServerSearchCall& call : m.ServerSearch) call.SourcesStatus.clear();
    m.ToolExecution.reset();
    m.ToolRunState.clear();
    for (transcript::ToolCall& call : m.ToolCalls) call.WriteIntents.clear();
  }
  return m;
}

}  // namespace

transcript::MessageList ProjectMessages(const std::vector<transcript::Message>& messages,
                                        bool keep_tool_facts, bool keep_origin) {
  const bool any = std::any_of(messages.begin(), messages.end(), [&](const transcript::Message& m) {
    return NeedsProjection(m, keep_tool_facts, keep_origin);
  });
  if (!any) return transcript::MessageList::Unchanged(messages);

  std::vector<transcript::Message> out;
  out.reserve(messages.size());
  for (const transcript::Message& m : messages) {
    if (m.LocalOnly) continue;
    if (NeedsProjection(m, keep_tool_facts, keep_origin)) {
      out.push_back(Project(m, keep_tool_facts, keep_origin));
    } else {
      out.push_back(m);
    }
  }
  return transcript::MessageList::Changed(std::move(out));
}

}  // namespace quillmar::provider
