// Redaction of transcript messages (transcript::Message). A template over the
// record's fields, so that every process launch (which filters its
// environment here) does not link the provider package: the free-text
// fields are redacted in a copy, every other field is copied unchanged.
#pragma once

#include <vector>

#include "secrets/redact.h"

namespace quillmar::secrets {

template <class Message>
Message RedactMessage(const Message& message) {
  Message copy = message;
  copy.Content = Redact(copy.Content);
  copy.ReasoningContent = Redact(copy.ReasoningContent);
  copy.Original = Redact(copy.Original);
  // The lists are fresh copies, so the caller's message keeps its own.
  for (auto& call : copy.ToolCalls) {
    call.Arguments = Redact(call.Arguments);
    call.Diff = Redact(call.Diff);
  }
  for (auto& citation : copy.MemoryCitations) citation.Note = Redact(citation.Note);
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
