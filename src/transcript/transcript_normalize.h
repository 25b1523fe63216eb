// Repairs of a transcript's tool-call structure. A turn can stop between an
// assistant message's tool calls and their results, a call's arguments can
// be cut off inside their JSON, and results can carry names the model never
// gave. Provider mode gives what a vendor accepts (right before a request is
// encoded, and for prefix fingerprints); session mode, used when a session
// is loaded, repairs the same faults but keeps everything the user can see.
//
// Every function returns the input itself when nothing needs to change
// (decided without allocating); otherwise a new list. The input is never
// modified and must outlive the result.
#pragma once

#include <string_view>
#include <vector>

#include "transcript/message.h"
#include "transcript/message_list.h"

namespace quillmar::transcript {

// Content of the result put in for a tool call that has none.
inline constexpr std::string_view kInterruptedToolResult =
    "[no result: the previous turn was interrupted before this tool call completed]";

// In both modes: each assistant message with tool calls takes the directly
// following tool messages (not local-only) as its results; calls without a
// name take one from the results; arguments that are not valid JSON are
// closed (CloseTruncatedJSON).
//
// Provider mode: exactly one result per call, in call order (matched by id
// when the ids are distinct and present, else by position), with a
// placeholder for each call that has none; results that answer no call,
// stray tool messages and local-only messages are left out.
//
// Session mode: every message stays; a placeholder is appended after the
// results for each call left unanswered.
MessageList NormalizeMessages(const std::vector<transcript::Message>& messages, bool provider_mode);

// NormalizeMessages in provider mode.
MessageList NormalizeMessages(const std::vector<transcript::Message>& messages);
// The same, under the name the chat-completions encoder uses.
MessageList SanitizeToolPairing(const std::vector<transcript::Message>& messages);

// Folds each local-only message carrying a DecisionReceipt into the
// DecisionReceipts of the latest assistant message (not local-only) since the
// latest user message (not local-only), dropping the stand-alone message.
// Receipts with no such assistant message stay where they are.
MessageList AttachStandaloneDecisionReceipts(const std::vector<transcript::Message>& messages);

// What a loaded session keeps: AttachStandaloneDecisionReceipts, then
// NormalizeMessages in session mode.
MessageList NormalizeSessionMessages(const std::vector<transcript::Message>& messages);

}  // namespace quillmar::transcript
