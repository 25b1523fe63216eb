// The reasoning metadata of one streamed response that a later replay of the
// message needs (signature, id, status, thinking blocks, Responses reasoning
// items), bounded by the agent's reasoning byte limit: past the limit the
// reasoning is no longer replayable and the kept window restarts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/chunk.h"
#include "transcript/message.h"

namespace quillmar::agent::stream {

// The reasoning byte limit when the agent's option is 0; a negative limit
// means no limit.
inline constexpr int64_t kDefaultReasoningByteLimit = int64_t{8} << 20;

struct ReasoningStreamMeta {
  std::string Signature;        // the last non-empty signature of a chunk
  std::string ReasoningId;      // the last non-empty reasoning id
  std::string ReasoningStatus;  // the last non-empty reasoning status
  bool Replayable = true;       // false once the reasoning passed the limit
  // "empty" until reasoning arrives; then "complete", "truncated" or the
  // provider's own state.
  std::string ReasoningState;
  std::vector<transcript::ThinkingBlock> ThinkingBlocks;  // kept while replayable

  // Takes one reasoning chunk: appends its text to *reasoning and updates
  // the fields, bounding *reasoning by limit.
  void Ingest(std::string* reasoning, int64_t limit, const transcript::Chunk& chunk);
  // Takes one Responses item into items (replaced by its "id", else
  // appended) and returns the new list; a list whose replayable reasoning
  // items outgrow limit is emptied and the reasoning marked truncated.
  std::vector<transcript::RawJson> IngestResponsesItem(std::vector<transcript::RawJson> items,
                                                       const transcript::RawJson& item,
                                                       int64_t limit);

  bool operator==(const ReasoningStreamMeta&) const = default;
};

// The replayable flag after delta was appended to *reasoning: unchanged
// while *reasoning fits limit (or there is none); otherwise *reasoning
// restarts with delta cut after limit bytes (never inside a character) and
// the answer is false.
bool BoundReasoningReplay(std::string* reasoning, std::string_view delta, int64_t limit,
                          bool replayable);

}  // namespace quillmar::agent::stream
