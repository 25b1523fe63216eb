// Builders and a readable summary of message lists for the transcript tests.
#pragma once

#include <string>
#include <vector>

#include "provider/message.h"

namespace quillmar::provider::testutil {

inline ToolCall Call(std::string id, std::string name, std::string arguments = "{}") {
  ToolCall call;
  call.ID = std::move(id);
  call.Name = std::move(name);
  call.Arguments = std::move(arguments);
  return call;
}

inline Message User(std::string text) {
  Message m;
  m.Role = "user";
  m.Content = std::move(text);
  return m;
}

inline Message Assistant(std::string text, std::vector<ToolCall> calls = {}) {
  Message m;
  m.Role = "assistant";
  m.Content = std::move(text);
  m.ToolCalls = std::move(calls);
  return m;
}

inline Message Result(std::string id, std::string name, std::string text = "ok") {
  Message m;
  m.Role = "tool";
  m.ToolCallID = std::move(id);
  m.Name = std::move(name);
  m.Content = std::move(text);
  return m;
}

inline Message LocalOnly(Message m) {
  m.LocalOnly = true;
  return m;
}

inline Message Receipt(std::string id) {
  Message m;
  m.Role = "user";
  m.LocalOnly = true;
  m.DecisionReceipt = DecisionReceipt{std::move(id), "approval", "", "", "allowed"};
  return m;
}

// One line per message: role, local-only mark, text, calls or the answered
// call, receipts.
inline std::string Summary(const Message& m) {
  std::string out = m.Role;
  if (m.LocalOnly) out += "(local)";
  if (m.Role == "tool") out += " " + m.ToolCallID + "/" + m.Name;
  if (!m.Content.empty()) out += " " + m.Content;
  for (const ToolCall& c : m.ToolCalls) out += " [" + c.ID + "/" + c.Name + " " + c.Arguments + "]";
  for (const DecisionReceipt& r : m.DecisionReceipts) out += " +" + r.ID;
  return out;
}

inline std::vector<std::string> Summary(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(Summary(m));
  return out;
}

}  // namespace quillmar::provider::testutil
