// Builders and a readable summary of message lists for the transcript tests.
#pragma once

#include <string>
#include <vector>

#include "transcript/message.h"

namespace quillmar::transcript::testutil {

inline transcript::ToolCall Call(std::string id, std::string name, std::string arguments = "{}") {
  transcript::ToolCall call;
  call.Id = std::move(id);
  call.Name = std::move(name);
  call.Arguments = std::move(arguments);
  return call;
}

inline transcript::Message User(std::string text) {
  transcript::Message m;
  m.Role = "user";
  m.Content = std::move(text);
  return m;
}

inline transcript::Message Assistant(std::string text,
                                     std::vector<transcript::ToolCall> calls = {}) {
  transcript::Message m;
  m.Role = "assistant";
  m.Content = std::move(text);
  m.ToolCalls = std::move(calls);
  return m;
}

inline transcript::Message Result(std::string id, std::string name, std::string text = "ok") {
  transcript::Message m;
  m.Role = "tool";
  m.ToolCallId = std::move(id);
  m.Name = std::move(name);
  m.Content = std::move(text);
  return m;
}

inline transcript::Message LocalOnly(transcript::Message m) {
  m.LocalOnly = true;
  return m;
}

inline transcript::Message Receipt(std::string id) {
  transcript::Message m;
  m.Role = "user";
  m.LocalOnly = true;
  m.DecisionReceipt = transcript::DecisionReceipt{std::move(id), "approval", "", "", "allowed"};
  return m;
}

// One line per message: role, local-only mark, text, calls or the answered
// call, receipts.
inline std::string Summary(const transcript::Message& m) {
  std::string out = m.Role;
  if (m.LocalOnly) out += "(local)";
  if (m.Role == "tool") out += " " + m.ToolCallId + "/" + m.Name;
  if (!m.Content.empty()) out += " " + m.Content;
  for (const transcript::ToolCall& c : m.ToolCalls)
    out += " [" + c.Id + "/" + c.Name + " " + c.Arguments + "]";
  for (const transcript::DecisionReceipt& r : m.DecisionReceipts) out += " +" + r.Id;
  return out;
}

inline std::vector<std::string> Summary(const std::vector<transcript::Message>& messages) {
  std::vector<std::string> out;
  for (const transcript::Message& m : messages) out.push_back(Summary(m));
  return out;
}

}  // namespace quillmar::transcript::testutil
