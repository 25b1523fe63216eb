// What of a stored transcript a model may see. The transcript keeps
// local-only markers, receipts, display texts and tool facts beside what was
// said; requests, token estimates and conversation fingerprints are built
// from the projection, which leaves those out.
#pragma once

#include <vector>

#include "transcript/message.h"
#include "transcript/message_list.h"

namespace quillmar::provider {

// Leaves out local-only messages; sends ProviderContent (older transcripts)
// as Content; clears RawContent, ProtocolRecovery, decision receipts, MCP App
// views and vision summaries. Unless keep_tool_facts, also tool execution
// facts, run states, call write intents and search source statuses; unless
// keep_origin, the origin of user messages. Requests, estimates and
// fingerprints pass false for both; context compaction's checkpoints pass
// true for both.
//
// Returns the input itself when no message needs a change (decided without
// allocating); otherwise a new list in which the changed messages are the
// copies. The input must outlive the result.
transcript::MessageList ProjectMessages(const std::vector<transcript::Message>& messages,
                                        bool keep_tool_facts, bool keep_origin);

}  // namespace quillmar::provider
