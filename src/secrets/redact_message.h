// Redaction of transcript messages. Works on the provider's message record
// (or any record with the same fields) without this package depending on
// the provider package: the free-text fields are redacted in a copy, every
// other field is copied unchanged.
#pragma once

#include <vector>

#include "secrets/redact.h"

namespace quillmar::secrets {

template <class Message>
Message RedactMessage(const Message& message) {
  Message copy = message;
  copy.content = Redact(copy.content);
  copy.reasoning_content = Redact(copy.reasoning_content);
  copy.original = Redact(copy.original);
  // The lists are fresh copies, so the caller's message keeps its own.
  for (auto& call : copy.tool_calls) {
    call.arguments = Redact(call.arguments);
    call.diff = Redact(call.diff);
  }
  for (auto& citation : copy.memory_citations) citation.note = Redact(citation.note);
  return copy;
}

template <class Message>
std::vector<Message> RedactMessages(const std::vector<Message>& messages) {
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const Message& message : messages) out.push_back(RedactMessage(message));
  return out;
}

}  // namespace quillmar::secrets
