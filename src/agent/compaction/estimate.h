// The cheap local token estimate of a message list that fold planning and
// the summariser use: about one token per character, counted over what a
// model reads of each message. Local-only messages and pinned-context
// revisions cost nothing (the latter travel outside folds).
//
// The request-token estimate of a whole model request is a different,
// calibrated number that the turn loop provides.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "session/shared_message_list.h"
#include "transcript/message.h"

namespace quillmar::agent::compaction {

// 0 for empty text; else the larger of its characters (each invalid byte
// one) and a quarter of its bytes, rounded up.
int64_t EstimateTextTokens(std::string_view text);
// The estimate of one message.
int64_t EstimateMessageTokens(const transcript::Message& message);
// The sum over messages.
int64_t EstimateMessagesTokens(std::span<const transcript::Message> messages);

// EstimateMessagesTokens over the successive snapshots of one session,
// paying only for what changed since the previous call: messages a session
// handed out are never changed or moved, so a snapshot that shares the
// previous one's storage reuses every estimate of that part, and any other
// snapshot reuses the estimates of the leading messages equal to the
// previous snapshot's. Not synchronised: one owner calls it.
class IncrementalTokenEstimator {
 public:
  int64_t Estimate(const session::SharedMessages& messages);

 private:
  session::SharedMessages last_;
  // prefix_[i]: the estimate of the first i messages of last_.
  std::vector<int64_t> prefix_{0};
};

}  // namespace quillmar::agent::compaction
