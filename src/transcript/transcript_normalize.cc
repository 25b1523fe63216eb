#include "transcript/transcript_normalize.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "transcript/json_repair.h"

namespace quillmar::transcript {
namespace {

using Results = std::span<const transcript::Message>;

bool IsToolGroupHead(const transcript::Message& m) {
  return !m.LocalOnly && m.Role == transcript::kRoleAssistant && !m.ToolCalls.empty();
}

bool IsGroupResult(const transcript::Message& m) {
  return !m.LocalOnly && m.Role == transcript::kRoleTool;
}

// The end (exclusive) of the run of results that directly follows index head.
size_t ResultRunEnd(const std::vector<transcript::Message>& messages, size_t head) {
  size_t end = head + 1;
  while (end < messages.size() && IsGroupResult(messages[end])) ++end;
  return end;
}

// True when the calls have ids, all distinct, so results can be matched by id.
bool HasDistinctIds(const std::vector<transcript::ToolCall>& calls) {
  if (calls.size() == 1) return !calls[0].Id.empty();
  std::unordered_set<std::string_view> seen;
  seen.reserve(calls.size());
  for (const transcript::ToolCall& call : calls) {
    if (call.Id.empty() || !seen.insert(call.Id).second) return false;
  }
  return true;
}

// Whether the group at head is already what a vendor accepts: one result per
// call, in order, with the call's id and name, and every call named and its
// arguments empty or valid JSON. Allocates nothing.
bool GroupIsWellFormed(const std::vector<transcript::Message>& messages, size_t head) {
  const std::vector<transcript::ToolCall>& calls = messages[head].ToolCalls;
  if (ResultRunEnd(messages, head) != head + 1 + calls.size()) return false;
  for (size_t k = 0; k < calls.size(); ++k) {
    const transcript::ToolCall& call = calls[k];
    const transcript::Message& result = messages[head + 1 + k];
    if (call.Name.empty() || result.ToolCallId != call.Id || result.Name != call.Name) return false;
    if (!call.Arguments.empty() && !ValidJson(call.Arguments)) return false;
  }
  return true;
}

bool AlreadyNormal(const std::vector<transcript::Message>& messages, bool provider_mode) {
  for (size_t i = 0; i < messages.size(); ++i) {
    const transcript::Message& m = messages[i];
    if (IsToolGroupHead(m)) {
      if (!GroupIsWellFormed(messages, i)) return false;
      i += m.ToolCalls.size();
      continue;
    }
    if (provider_mode && (m.LocalOnly || m.Role == transcript::kRoleTool)) return false;
  }
  return true;
}

transcript::Message Placeholder(const transcript::ToolCall& call) {
  transcript::Message m;
  m.Role = transcript::kRoleTool;
  m.ToolCallId = call.Id;
  m.Name = call.Name;
  m.Content = kInterruptedToolResult;
  return m;
}

// Gives calls without a name the name of their result: matched by id when
// the ids allow it (the last named result wins), else by position.
void FillMissingNames(std::vector<transcript::ToolCall>& calls, Results results) {
  if (HasDistinctIds(calls)) {
    std::unordered_map<std::string_view, std::string_view> names;
    for (const transcript::Message& result : results) {
      if (!result.Name.empty()) names[result.ToolCallId] = result.Name;
    }
    for (transcript::ToolCall& call : calls) {
      if (!call.Name.empty()) continue;
      if (auto it = names.find(call.Id); it != names.end()) call.Name = it->second;
    }
    return;
  }
  for (size_t k = 0; k < calls.size() && k < results.size(); ++k) {
    if (calls[k].Name.empty()) calls[k].Name = results[k].Name;
  }
}

// The assistant message with named calls and closed arguments.
transcript::Message RepairCalls(const transcript::Message& assistant, Results results) {
  transcript::Message out = assistant;
  const bool unnamed = std::any_of(out.ToolCalls.begin(), out.ToolCalls.end(),
                                   [](const transcript::ToolCall& c) { return c.Name.empty(); });
  if (unnamed) FillMissingNames(out.ToolCalls, results);
  for (transcript::ToolCall& call : out.ToolCalls) {
    if (!call.Arguments.empty() && !ValidJson(call.Arguments)) {
      call.Arguments = CloseTruncatedJson(call.Arguments);
    }
  }
  return out;
}

// Provider mode: exactly one result per call, in call order.
void AppendPairedResults(std::vector<transcript::Message>& out,
                         const std::vector<transcript::ToolCall>& calls, Results results) {
  if (HasDistinctIds(calls)) {
    std::unordered_map<std::string_view, const transcript::Message*> by_id;
    for (const transcript::Message& result : results) by_id[result.ToolCallId] = &result;
    for (const transcript::ToolCall& call : calls) {
      auto it = by_id.find(call.Id);
      if (it == by_id.end()) {
        out.push_back(Placeholder(call));
        continue;
      }
      transcript::Message result = *it->second;
      result.Name = call.Name;
      out.push_back(std::move(result));
    }
    return;
  }
  for (size_t k = 0; k < calls.size(); ++k) {
    if (k >= results.size()) {
      out.push_back(Placeholder(calls[k]));
      continue;
    }
    transcript::Message result = results[k];
    result.ToolCallId = calls[k].Id;
    result.Name = calls[k].Name;
    out.push_back(std::move(result));
  }
}

// Session mode: every result as it was, then placeholders for unanswered calls.
void AppendSessionResults(std::vector<transcript::Message>& out,
                          const std::vector<transcript::ToolCall>& calls, Results results) {
  out.insert(out.end(), results.begin(), results.end());
  if (HasDistinctIds(calls)) {
    std::unordered_set<std::string_view> answered;
    for (const transcript::Message& result : results) answered.insert(result.ToolCallId);
    for (const transcript::ToolCall& call : calls) {
      if (!answered.contains(call.Id)) out.push_back(Placeholder(call));
    }
    return;
  }
  for (size_t k = results.size(); k < calls.size(); ++k) out.push_back(Placeholder(calls[k]));
}

std::vector<transcript::Message> Rebuild(const std::vector<transcript::Message>& messages,
                                         bool provider_mode) {
  std::vector<transcript::Message> out;
  out.reserve(messages.size());
  size_t i = 0;
  while (i < messages.size()) {
    const transcript::Message& m = messages[i];
    if (m.LocalOnly) {
      if (!provider_mode) out.push_back(m);
      ++i;
      continue;
    }
    if (IsToolGroupHead(m)) {
      const size_t end = ResultRunEnd(messages, i);
      const Results results(messages.data() + i + 1, end - i - 1);
      // Taken from the repaired message: names filled from the results are
      // the ones results are paired under.
      out.push_back(RepairCalls(m, results));
      const std::vector<transcript::ToolCall> calls = out.back().ToolCalls;
      if (provider_mode) {
        AppendPairedResults(out, calls, results);
      } else {
        AppendSessionResults(out, calls, results);
      }
      i = end;
      continue;
    }
    if (m.Role != transcript::kRoleTool || !provider_mode) out.push_back(m);
    ++i;
  }
  return out;
}

bool NeedsReceiptAttachment(const std::vector<transcript::Message>& messages) {
  bool remembered = false;
  for (const transcript::Message& m : messages) {
    if (!m.LocalOnly && m.Role == transcript::kRoleUser) {
      remembered = false;
    } else if (!m.LocalOnly && m.Role == transcript::kRoleAssistant) {
      remembered = true;
    } else if (m.LocalOnly && m.DecisionReceipt && remembered) {
      return true;
    }
  }
  return false;
}

}  // namespace

MessageList NormalizeMessages(const std::vector<transcript::Message>& messages,
                              bool provider_mode) {
  if (AlreadyNormal(messages, provider_mode)) return MessageList::Unchanged(messages);
  return MessageList::Changed(Rebuild(messages, provider_mode));
}

MessageList NormalizeMessages(const std::vector<transcript::Message>& messages) {
  return NormalizeMessages(messages, true);
}

MessageList SanitizeToolPairing(const std::vector<transcript::Message>& messages) {
  return NormalizeMessages(messages, true);
}

MessageList AttachStandaloneDecisionReceipts(const std::vector<transcript::Message>& messages) {
  if (!NeedsReceiptAttachment(messages)) return MessageList::Unchanged(messages);
  std::vector<transcript::Message> out;
  out.reserve(messages.size());
  // Index in out of the remembered assistant message.
  std::optional<size_t> assistant;
  for (const transcript::Message& m : messages) {
    if (!m.LocalOnly && m.Role == transcript::kRoleUser) {
      assistant.reset();
    } else if (!m.LocalOnly && m.Role == transcript::kRoleAssistant) {
      assistant = out.size();
    } else if (m.LocalOnly && m.DecisionReceipt && assistant) {
      out[*assistant].DecisionReceipts.push_back(*m.DecisionReceipt);
      continue;
    }
    out.push_back(m);
  }
  return MessageList::Changed(std::move(out));
}

MessageList NormalizeSessionMessages(const std::vector<transcript::Message>& messages) {
  MessageList attached = AttachStandaloneDecisionReceipts(messages);
  if (!attached.Changed()) return NormalizeMessages(messages, false);
  MessageList normalized = NormalizeMessages(*attached, false);
  // An unchanged result refers to attached's own list, which ends here.
  if (!normalized.Changed()) return attached;
  return normalized;
}

}  // namespace quillmar::transcript
